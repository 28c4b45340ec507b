// The grammar: one procedure per rule over the bytes, no tokenizer and no
// memo. A rule either succeeds and advances, or fails and leaves the
// position where it began; every failure point records what it expected,
// and only the texts recorded at the furthest offset are kept, so the
// message names what could have come next where the parse got furthest.
#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>

#include "importers/logstash/lscl.h"
#include "importers/logstash/parser.h"

namespace qm::importers {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_word(char c) { return is_letter(c) || is_digit(c) || c == '_'; }
bool is_name_char(char c) { return is_word(c) || c == '-'; }

}  // namespace

// Keeps only the failures at the furthest offset reached. A record behind it is ignored, one
// beyond it replaces the whole list, and one at it is added unless the same text and quoting are
// already there. For example, with furthest 10 holding "{", a record at 12 leaves only the new
// text, and a record at 8 changes nothing.
void record_lscl_expected(LsclParser& p, uint64_t offset, std::string_view text, bool quoted) {
  if (offset < p.furthest) return;
  if (offset > p.furthest) {
    p.furthest = offset;
    p.expected.clear();
  }
  LsclParser::Expected entry{text, quoted};
  if (std::find(p.expected.begin(), p.expected.end(), entry) == p.expected.end()) p.expected.push_back(entry);
}

// A failed match never moves the position, so callers need not restore it. The literal is recorded
// as quoted, so the error message shows it in double quotes.
bool match_lscl_literal(LsclParser& p, std::string_view literal) {
  if (p.source.substr(p.pos).starts_with(literal)) {
    p.pos += literal.size();
    return true;
  }
  record_lscl_expected(p, p.pos, literal, true);
  return false;
}

namespace {

using Items = std::vector<LsclItem>;

bool at_end(const LsclParser& p) { return p.pos >= p.source.size(); }
char peek(const LsclParser& p) { return at_end(p) ? '\0' : p.source[p.pos]; }

// Entering one level of nesting once its opening token has matched; past
// the limit the whole parse stops with an error at that token instead of
// recursing further.
class Nest {
 public:
  // The guard is created before the opening token is tried. Only enter() raises the depth, and the
  // destructor lowers it again only then, so a rule that fails before its token leaves the depth
  // unchanged.
  explicit Nest(LsclParser& p) : p_(p) {}
  ~Nest() {
    if (entered_) --p_.depth;
  }
  Nest(const Nest&) = delete;
  Nest& operator=(const Nest&) = delete;
  // The depth is raised even when the limit is passed, so the destructor's decrement stays
  // balanced. too_deep keeps only the first offset, and value, rvalue, expression and item refuse
  // at once while it is set, so the whole parse unwinds.
  bool enter(uint64_t at) {
    entered_ = true;
    if (++p_.depth <= kLsclMaxDepth) return true;
    if (!p_.too_deep) p_.too_deep = at;
    return false;
  }

 private:
  LsclParser& p_;
  bool entered_ = false;
};

// Needs at least one blank character. It does not read comments.
bool whitespace(LsclParser& p) {
  uint64_t start = p.pos;
  while (!at_end(p) && is_blank(peek(p))) ++p.pos;
  if (p.pos > start) return true;
  record_lscl_expected(p, p.pos, "[ \\t\\r\\n]");
  return false;
}

// Reads one or more comment lines, each optionally preceded by blanks, and consumes each line's
// ending. A comment that runs to the end of the source needs no newline. A carriage return not
// followed by a newline rejects that comment, and the position goes back to before its leading
// blanks. The result is true when at least one comment was read.
bool comment(LsclParser& p) {
  bool any = false;
  for (;;) {
    uint64_t start = p.pos;
    while (!at_end(p) && is_blank(peek(p))) ++p.pos;
    if (!match_lscl_literal(p, "#")) {
      p.pos = start;
      return any;
    }
    while (!at_end(p) && peek(p) != '\r' && peek(p) != '\n') ++p.pos;
    if (peek(p) == '\r') {
      if (p.pos + 1 < p.source.size() && p.source[p.pos + 1] == '\n') {
        p.pos += 2;
      } else {
        record_lscl_expected(p, p.pos, "[\\n]");
        p.pos = start;
        return any;
      }
    } else if (peek(p) == '\n') {
      ++p.pos;
    }
    any = true;
  }
}

}  // namespace

// Alternates comments and blanks until neither applies. It then records both as what could follow,
// so an error at this point lists them; the "#" text already carries its quotes and is stored
// unquoted.
void skip_lscl_whitespace(LsclParser& p) {
  while (comment(p) || whitespace(p)) {
  }
  record_lscl_expected(p, p.pos, "\"#\"");
  record_lscl_expected(p, p.pos, "[ \\t\\r\\n]");
}

namespace {

void ws(LsclParser& p) { skip_lscl_whitespace(p); }

// `pass` again and again until it fails; the failing pass gives back what
// it consumed (the *, ? and chain forms of the grammar).
template <class F>
bool attempt(LsclParser& p, F&& pass) {
  // Restores the position only when the pass fails, so the fail path in repeat() never leaves a
  // partial match behind.
  uint64_t before = p.pos;
  if (pass()) return true;
  p.pos = before;
  return false;
}
template <class F>
void repeat(LsclParser& p, F&& pass) {
  while (attempt(p, pass)) {
  }
}

// Each rule below restores the position itself when it fails.
struct Mark {
  LsclParser& p;
  uint64_t start;
  // Captures the position at construction; fail() returns to it and always gives false, so a rule
  // can write "return m.fail()".
  explicit Mark(LsclParser& parser) : p(parser), start(parser.pos) {}
  bool fail() const {
    p.pos = start;
    return false;
  }
};

// A string's raw content: a backslash before the string's own quote pairs
// with it, anything else (a lone backslash too) is content.
bool string_with(LsclParser& p, char quote, std::string& content) {
  // The content is the raw text between the quotes, and escapes are left in place: for "a\"b" it
  // is the four bytes a\"b. The expected text names the quote character in the other kind of
  // quote.
  Mark m(p);
  if (peek(p) != quote) {
    record_lscl_expected(p, p.pos, quote == '"' ? "'\"'" : "\"'\"");
    return false;
  }
  ++p.pos;
  uint64_t begin = p.pos;
  while (!at_end(p)) {
    char c = peek(p);
    if (c == '\\' && p.pos + 1 < p.source.size() && p.source[p.pos + 1] == quote) {
      p.pos += 2;
    } else if (c == quote) {
      content.assign(p.source.substr(begin, p.pos - begin));
      ++p.pos;
      return true;
    } else {
      ++p.pos;
    }
  }
  // An unterminated string records its closing quote at the end of the source, so the error points
  // there and not at the opening quote.
  record_lscl_expected(p, p.source.size(), quote == '"' ? "'\"'" : "\"'\"");
  return m.fail();
}

bool string(LsclParser& p, std::string& content, char& quote) {
  if (string_with(p, '"', content)) {
    quote = '"';
    return true;
  }
  if (string_with(p, '\'', content)) {
    quote = '\'';
    return true;
  }
  return false;
}

// Same scan as a string delimited by slashes; the text is not kept, only the position moves past
// the closing slash.
bool regexp(LsclParser& p) {
  Mark m(p);
  if (!match_lscl_literal(p, "/")) return false;
  while (!at_end(p)) {
    char c = peek(p);
    if (c == '\\' && p.pos + 1 < p.source.size() && p.source[p.pos + 1] == '/') {
      p.pos += 2;
    } else if (c == '/') {
      ++p.pos;
      return true;
    } else {
      ++p.pos;
    }
  }
  record_lscl_expected(p, p.source.size(), "'/'");
  return m.fail();
}

// Needs at least two characters, a letter or underscore followed by a word character, so a lone
// "x" is not a bareword.
bool bareword(LsclParser& p, std::string& text) {
  Mark m(p);
  if (at_end(p) || !(is_letter(peek(p)) || peek(p) == '_')) {
    record_lscl_expected(p, p.pos, "[A-Za-z_]");
    return false;
  }
  ++p.pos;
  if (at_end(p) || !is_word(peek(p))) {
    record_lscl_expected(p, p.pos, "[A-Za-z0-9_]");
    return m.fail();
  }
  while (!at_end(p) && is_word(peek(p))) ++p.pos;
  text.assign(p.source.substr(m.start, p.pos - m.start));
  return true;
}

// Optional minus, digits, then an optional dot with any digits, so "1." is taken whole. The "-" is
// recorded when absent so that errors at a digit position list it too.
bool number(LsclParser& p, std::string& text) {
  Mark m(p);
  if (peek(p) == '-')
    ++p.pos;
  else
    record_lscl_expected(p, p.pos, "\"-\"");
  if (at_end(p) || !is_digit(peek(p))) {
    record_lscl_expected(p, p.pos, "[0-9]");
    return m.fail();
  }
  while (!at_end(p) && is_digit(peek(p))) ++p.pos;
  if (peek(p) == '.') {
    ++p.pos;
    while (!at_end(p) && is_digit(peek(p))) ++p.pos;
  }
  text.assign(p.source.substr(m.start, p.pos - m.start));
  return true;
}

// A run of letters, digits, underscores and hyphens, or else a quoted string. In the quoted case
// the text is the raw source including both quotes; attribute() strips them.
bool name(LsclParser& p, std::string& text) {
  uint64_t start = p.pos;
  while (!at_end(p) && is_name_char(peek(p))) ++p.pos;
  if (p.pos > start) {
    text.assign(p.source.substr(start, p.pos - start));
    return true;
  }
  record_lscl_expected(p, p.pos, "[A-Za-z0-9_-]");
  std::string content;
  char quote = 0;
  if (!string(p, content, quote)) return false;
  text.assign(p.source.substr(start, p.pos - start));
  return true;
}

// One or more bracketed segments, each non-empty and free of brackets and commas. "[a][b]" reads
// whole, and "[a][]" stops after "[a]" with the empty segment left unread.
bool selector(LsclParser& p) {
  Mark m(p);
  bool any = false;
  for (;;) {
    uint64_t element = p.pos;
    if (!match_lscl_literal(p, "[")) break;
    uint64_t begin = p.pos;
    while (!at_end(p) && peek(p) != ']' && peek(p) != '[' && peek(p) != ',') ++p.pos;
    if (p.pos == begin) {
      record_lscl_expected(p, p.pos, "[^\\]\\[,]");
      p.pos = element;
      break;
    }
    if (!match_lscl_literal(p, "]")) {
      p.pos = element;
      break;
    }
    any = true;
  }
  return any ? true : m.fail();
}

bool value(LsclParser& p, LsclValue& out);
bool plugin(LsclParser& p, LsclPlugin& out, bool as_value);

// The nesting level is entered only after "[", so the offset stored on overflow is the bracket.
// Elements are separated by commas. A trailing comma makes the array fail, because the retried
// element gives the comma back and "]" is not found there. The elements are cleared on failure so
// that the caller's vector holds nothing from a partial read.
bool array(LsclParser& p, std::vector<LsclValue>& elements) {
  Mark m(p);
  Nest nest(p);
  if (!match_lscl_literal(p, "[")) return false;
  if (!nest.enter(m.start)) return m.fail();
  ws(p);
  LsclValue first;
  if (value(p, first)) {
    elements.push_back(std::move(first));
    repeat(p, [&] {
      ws(p);
      LsclValue next;
      if (!match_lscl_literal(p, ",") || (ws(p), !value(p, next))) return false;
      elements.push_back(std::move(next));
      return true;
    });
  }
  ws(p);
  if (!match_lscl_literal(p, "]")) {
    elements.clear();
    return m.fail();
  }
  return true;
}

// Number is tried before bareword and string, so a key such as 10 is kept as a number.
bool hash_key(LsclParser& p, LsclHashKey& key) {
  if (number(p, key.text)) {
    key.kind = LsclHashKey::Kind::number;
    return true;
  }
  if (bareword(p, key.text)) {
    key.kind = LsclHashKey::Kind::bareword;
    return true;
  }
  if (string(p, key.text, key.quote)) {
    key.kind = LsclHashKey::Kind::quoted_string;
    return true;
  }
  return false;
}

bool hash_entry(LsclParser& p, LsclHashEntry& entry) {
  Mark m(p);
  if (!hash_key(p, entry.key)) return false;
  ws(p);
  if (!match_lscl_literal(p, "=>")) return m.fail();
  ws(p);
  if (!value(p, entry.value)) return m.fail();
  return true;
}

// Entries are separated by blanks only, not commas. On failure the entries are cleared for the
// same reason as the elements of an array.
bool hash(LsclParser& p, std::vector<LsclHashEntry>& entries) {
  Mark m(p);
  Nest nest(p);
  if (!match_lscl_literal(p, "{")) return false;
  if (!nest.enter(m.start)) return m.fail();
  ws(p);
  LsclHashEntry first;
  if (hash_entry(p, first)) {
    entries.push_back(std::move(first));
    repeat(p, [&] {
      ws(p);
      LsclHashEntry next;
      if (!hash_entry(p, next)) return false;
      entries.push_back(std::move(next));
      return true;
    });
  }
  ws(p);
  if (!match_lscl_literal(p, "}")) {
    entries.clear();
    return m.fail();
  }
  return true;
}

// The plugin form is tried first, so a name followed by "{" is a codec-style block. Otherwise
// plugin() restores the position and the scalar forms follow. Each alternative writes its field
// only on success, so a failed one leaves nothing in out.
bool value(LsclParser& p, LsclValue& out) {
  if (p.too_deep) return false;
  using K = LsclValue::Kind;
  {
    LsclPlugin pl;
    if (plugin(p, pl, true)) {
      out.kind = K::plugin;
      out.plugin.push_back(std::move(pl));
      return true;
    }
  }
  if (bareword(p, out.text)) {
    out.kind = K::bareword;
    return true;
  }
  if (string(p, out.text, out.quote)) {
    out.kind = K::quoted_string;
    return true;
  }
  if (number(p, out.text)) {
    out.kind = K::number;
    return true;
  }
  if (array(p, out.elements)) {
    out.kind = K::array;
    return true;
  }
  if (hash(p, out.entries)) {
    out.kind = K::hash;
    return true;
  }
  return false;
}

// The position is taken before the name. A quoted name loses only its surrounding quotes here, and
// any escapes inside stay as written.
bool attribute(LsclParser& p, LsclAttribute& out) {
  Mark m(p);
  out.position = p.pos;
  if (!name(p, out.name)) return false;
  if (!out.name.empty() && (out.name[0] == '"' || out.name[0] == '\''))
    out.name = out.name.substr(1, out.name.size() - 2);
  ws(p);
  if (!match_lscl_literal(p, "=>")) return m.fail();
  ws(p);
  if (!value(p, out.value)) return m.fail();
  return true;
}

// A plugin written as a value (a codec block) is one level of nesting; a
// plugin item is not, its branches are.
bool plugin(LsclParser& p, LsclPlugin& out, bool as_value) {
  // Attributes after the first need at least one blank character right after the previous value. A
  // comment may follow that blank, but "1# c" with no blank ends the attribute list, and the
  // plugin then fails unless "}" comes next.
  Mark m(p);
  Nest nest(p);
  out.position = p.pos;
  if (!name(p, out.name)) return false;
  ws(p);
  uint64_t open = p.pos;
  if (!match_lscl_literal(p, "{")) return m.fail();
  // Only a plugin used as a value enters a nesting level, at its "{".
  if (as_value && !nest.enter(open)) return m.fail();
  ws(p);
  LsclAttribute first;
  if (attribute(p, first)) {
    out.attributes.push_back(std::move(first));
    repeat(p, [&] {
      LsclAttribute next;
      if (!whitespace(p) || (ws(p), !attribute(p, next))) return false;
      out.attributes.push_back(std::move(next));
      return true;
    });
  }
  ws(p);
  if (!match_lscl_literal(p, "}")) {
    out.attributes.clear();
    return m.fail();
  }
  return true;
}

// ---- conditions

bool rvalue(LsclParser& p, LsclRvalue& out);

// Only the syntax of the arguments is checked: each argument overwrites the same discarded rvalue.
bool method_call(LsclParser& p) {
  Mark m(p);
  Nest nest(p);
  std::string ignored;
  if (!bareword(p, ignored)) return false;
  ws(p);
  uint64_t open = p.pos;
  if (!match_lscl_literal(p, "(")) return m.fail();
  // Calls nest in their arguments like parentheses do.
  if (!nest.enter(open)) return m.fail();
  ws(p);
  LsclRvalue arg;
  if (rvalue(p, arg))
    repeat(p, [&] {
      ws(p);
      return match_lscl_literal(p, ",") && (ws(p), rvalue(p, arg));
    });
  ws(p);
  if (!match_lscl_literal(p, ")")) return m.fail();
  return true;
}

// The order of the alternatives decides overlaps: a quoted string before a number, and a selector
// "[a]" before an array, which would also accept it. Array elements are parsed only to advance and
// are then dropped.
bool rvalue(LsclParser& p, LsclRvalue& out) {
  if (p.too_deep) return false;
  using K = LsclRvalue::Kind;
  out.position = p.pos;
  std::string text;
  char quote = 0;
  if (string(p, text, quote)) {
    out.kind = K::string;
  } else if (number(p, text)) {
    out.kind = K::number;
    out.text = std::move(text);
  } else if (selector(p)) {
    out.kind = K::selector;
  } else if (std::vector<LsclValue> dropped; array(p, dropped)) {
    out.kind = K::array;
  } else if (method_call(p)) {
    out.kind = K::method_call;
  } else if (regexp(p)) {
    out.kind = K::regexp;
  } else {
    return false;
  }
  return true;
}

bool condition(LsclParser& p, LsclCondition& out);

// Each parenthesis pair is one nesting level, counted at its "(".
bool inner_condition(LsclParser& p, LsclExpr& out) {
  Mark m(p);
  Nest nest(p);
  if (!match_lscl_literal(p, "(")) return false;
  if (!nest.enter(m.start)) return m.fail();
  ws(p);
  LsclCondition inner;
  if (!condition(p, inner)) return m.fail();
  ws(p);
  if (!match_lscl_literal(p, ")")) return m.fail();
  out.inner.push_back(std::move(inner));
  return true;
}

// Parenthesised and negated forms are tried first. Then come the binary forms, and a bare rvalue
// last. out is reset before each attempt, so no field from a failed alternative survives.
bool expression(LsclParser& p, LsclExpr& out) {
  if (p.too_deep) return false;
  using K = LsclExpr::Kind;
  const uint64_t start = p.pos;
  out = LsclExpr{};
  if (inner_condition(p, out)) {
    out.kind = K::paren;
    return true;
  }
  if (match_lscl_literal(p, "!")) {
    ws(p);
    if (inner_condition(p, out)) {
      out.kind = K::not_;
      return true;
    }
    if (selector(p)) {
      out.kind = K::not_selector;
      return true;
    }
    // A "!" followed by neither form is given back, and the binary alternatives read from the
    // original start.
    p.pos = start;
  }
  auto restart = [&] {
    p.pos = start;
    out = LsclExpr{};
  };
  // Each alternative reads its left operand afresh.
  auto binary = [&](auto&& middle) {
    restart();
    if (!rvalue(p, out.left)) return false;
    ws(p);
    if (!middle()) {
      restart();
      return false;
    }
    return true;
  };
  auto then_rvalue = [&] { return (ws(p), rvalue(p, out.right)); };
  if (binary([&] { return match_lscl_literal(p, "in") && then_rvalue(); })) {
    out.kind = K::in;
    return true;
  }
  if (binary([&] {
        return match_lscl_literal(p, "not ") && (ws(p), match_lscl_literal(p, "in")) &&
               then_rvalue();
      })) {
    out.kind = K::in;
    return true;
  }
  // Two-character operators are listed before "<" and ">", so "<=" is not read as "<" followed by
  // a stray "=".
  if (binary([&] {
        for (std::string_view op : {"==", "!=", "<=", ">=", "<", ">"})
          if (match_lscl_literal(p, op)) return then_rvalue();
        return false;
      })) {
    out.kind = K::compare;
    return true;
  }
  // The right side of a match is only checked for being a string or a regexp; it is not stored.
  if (binary([&] {
        if (!match_lscl_literal(p, "=~") && !match_lscl_literal(p, "!~")) return false;
        ws(p);
        std::string content;
        char quote = 0;
        return string(p, content, quote) || regexp(p);
      })) {
    out.kind = K::match;
    return true;
  }
  restart();
  if (rvalue(p, out.left)) {
    out.kind = K::rvalue;
    return true;
  }
  restart();
  return false;
}

// Each later expression follows an and, or, xor or nand operator, so operators always holds one
// fewer entry than expressions. An operator without a valid expression after it is given back by
// repeat().
bool condition(LsclParser& p, LsclCondition& out) {
  Mark m(p);
  out.position = p.pos;
  LsclExpr first;
  if (!expression(p, first)) return false;
  out.expressions.push_back(std::move(first));
  repeat(p, [&] {
    ws(p);
    std::string op;
    for (std::string_view candidate : {"and", "or", "xor", "nand"}) {
      if (match_lscl_literal(p, candidate)) {
        op = candidate;
        break;
      }
    }
    LsclExpr next;
    if (op.empty() || (ws(p), !expression(p, next))) return false;
    out.operators.push_back(std::move(op));
    out.expressions.push_back(std::move(next));
    return true;
  });
  return true;
}

bool items(LsclParser& p, Items& out);

// "{" _ items "}" after a clause head.
bool block(LsclParser& p, Items& body) {
  Mark m(p);
  if (!match_lscl_literal(p, "{")) return false;
  ws(p);
  items(p, body);
  if (!match_lscl_literal(p, "}")) {
    body.clear();
    return m.fail();
  }
  return true;
}

// The clause after its "if" (or "else" _ "if") and blanks.
bool clause_rest(LsclParser& p, Mark& m, LsclClause& out) {
  out.condition_position = p.pos;
  LsclCondition cond;
  if (!condition(p, cond)) return m.fail();
  out.condition_text.assign(
      p.source.substr(out.condition_position, p.pos - out.condition_position));
  ws(p);
  if (!block(p, out.body)) return m.fail();
  p.conditions.insert_or_assign(cond.position, std::move(cond));
  return true;
}

bool if_clause(LsclParser& p, LsclClause& out) {
  Mark m(p);
  if (!match_lscl_literal(p, "if")) return false;
  ws(p);
  return clause_rest(p, m, out);
}

bool else_if_clause(LsclParser& p, LsclClause& out) {
  Mark m(p);
  if (!match_lscl_literal(p, "else")) return false;
  ws(p);
  if (!match_lscl_literal(p, "if")) return m.fail();
  ws(p);
  return clause_rest(p, m, out);
}

// Only text starting with "if" enters a nesting level, so a plugin item costs none, while each
// if-chain nested inside a block costs one.
bool branch(LsclParser& p, LsclBranch& out) {
  Nest nest(p);
  if (p.source.substr(p.pos).starts_with("if") && !nest.enter(p.pos)) return false;
  LsclClause first;
  if (!if_clause(p, first)) return false;
  out.clauses.push_back(std::move(first));
  repeat(p, [&] {
    ws(p);
    LsclClause next;
    if (!else_if_clause(p, next)) return false;
    out.clauses.push_back(std::move(next));
    return true;
  });
  // A plain "else" is tried only after no further "else if" matches. If "else" is not followed by
  // a block, attempt() gives back the blanks and the word.
  attempt(p, [&] {
    ws(p);
    Items body;
    if (!match_lscl_literal(p, "else") || (ws(p), !block(p, body))) return false;
    out.else_body = std::move(body);
    return true;
  });
  return true;
}

// A branch is tried before a plugin, so text starting with "if" is first read as a condition.
bool item(LsclParser& p, LsclItem& out) {
  if (p.too_deep) return false;
  LsclBranch b;
  if (branch(p, b)) {
    out.node = std::move(b);
    return true;
  }
  LsclPlugin pl;
  if (plugin(p, pl, false)) {
    out.node = std::move(pl);
    return true;
  }
  return false;
}

// Always succeeds, with zero or more items; blanks and comments after each item are consumed.
bool items(LsclParser& p, Items& out) {
  for (;;) {
    LsclItem next;
    if (!item(p, next)) return true;
    ws(p);
    out.push_back(std::move(next));
  }
}

// The keyword is matched as a prefix, and the block must follow after blanks or the section fails
// back to its start.
bool section(LsclParser& p, LsclSection& out) {
  Mark m(p);
  if (match_lscl_literal(p, "input"))
    out.kind = LsclSectionKind::input;
  else if (match_lscl_literal(p, "filter"))
    out.kind = LsclSectionKind::filter;
  else if (match_lscl_literal(p, "output"))
    out.kind = LsclSectionKind::output;
  else
    return false;
  ws(p);
  if (!block(p, out.items)) return m.fail();
  return true;
}

}  // namespace

// Stops at the first text that is not a section and never fails itself. How far the position got,
// together with furthest and expected, shows where reading ended.
LsclConfig parse_lscl_sections(LsclParser& p) {
  LsclConfig config;
  repeat(p, [&] {
    ws(p);
    LsclSection s;
    if (!section(p, s)) return false;
    config.sections.push_back(std::move(s));
    return true;
  });
  ws(p);
  return config;
}

// The set sorts the texts by bytes and drops duplicates. Quoted entries gain double quotes here.
// For example, a quoted "}" and the blank class give: Expected one of "}", [ \t\r\n].
LsclError lscl_expected_error(const LsclParser& p) {
  std::set<std::string> shown;  // sorted, each once
  for (const LsclParser::Expected& e : p.expected)
    shown.insert(e.quoted ? "\"" + std::string(e.text) + "\"" : std::string(e.text));
  std::string list;
  for (const std::string& text : shown) {
    if (!list.empty()) list += ", ";
    list += text;
  }
  return lscl_error_at(p.source, p.furthest, "Expected one of " + list);
}

// The offset is clamped to the source size. An offset inside a multi-byte UTF-8 character moves
// back to that character's lead byte. line grows by one per newline before it, and column by one
// per character, not per byte, since the line start. For "ab\ncé" with offset 5, inside é, the
// error is placed at byte 4: one newline, then one character on that line.
LsclError lscl_error_at(std::string_view source, uint64_t offset, std::string message) {
  LsclError e;
  e.message = std::move(message);
  e.offset = offset > source.size() ? source.size() : offset;
  size_t at = e.offset;
  while (at > 0 && at < source.size() && (static_cast<unsigned char>(source[at]) & 0xC0) == 0x80)
    --at;
  size_t line_start = 0;
  for (size_t i = 0; i < at; ++i) {
    if (source[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  for (size_t i = line_start; i < at; ++i)
    if ((static_cast<unsigned char>(source[i]) & 0xC0) != 0x80) ++e.column;
  return e;
}

std::string LsclError::display() const {
  return fmt::format("{} at line {}, column {}", message, line, column);
}

// Without escapes the content is copied unchanged. With them, the recognised pairs become one
// character each: content a\"b gives a"b. A backslash at the very end is kept as it is.
std::string unescape_lscl_string(std::string_view content, bool escapes) {
  if (!escapes) return std::string(content);
  std::string out;
  out.reserve(content.size());
  for (size_t i = 0; i < content.size(); ++i) {
    char c = content[i];
    if (c != '\\' || i + 1 == content.size()) {
      out += c;
      continue;
    }
    char next = content[i + 1];
    switch (next) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case '\'': out += '\''; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      default:
        // Both stay; the next character is copied whole on its own turn.
        out += c;
        continue;
    }
    ++i;
  }
  return out;
}

}  // namespace qm::importers
