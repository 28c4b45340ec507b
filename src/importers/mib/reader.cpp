// The reading half: characters into tokens, tokens into definitions, and a
// definition's clauses into the attributes of an object.
#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "base/unicode.h"
#include "importers/mib/mib.h"
#include "importers/mib/scan.h"

namespace qm {

// These words end a clause in clause_after. Each is an upper-case word of 5 to 13 characters,
// which is_clause_keyword checks before searching the list.
const std::vector<std::string_view> MIB_CLAUSE_KEYWORDS = {
    "SYNTAX",       "ACCESS",       "STATUS",   "DEFVAL",       "MODULE",   "DESCRIPTION", "MAX-ACCESS",
    "MIN-ACCESS",   "ENTERPRISE",   "UNITS",    "INDEX",        "OBJECTS",  "REFERENCE",   "VARIABLES",
    "DISPLAY-HINT", "LAST-UPDATED", "ORGANIZATION", "CONTACT-INFO", "AUGMENTS", "REVISION", "NOTIFICATIONS",
};

// read_oid_value treats a leading name(number) pair as the parent only when its name is in this
// list.
const std::vector<MibRoot> MIB_ROOTS = {
    {"ccitt", "0"},
    {"iso", "1"},
    {"joint-iso-ccitt", "2"},
    {"zeroDotZero", "0.0"},
    {"org", "1.3"},
    {"dod", "1.3.6"},
    {"internet", "1.3.6.1"},
    {"directory", "1.3.6.1.1"},
    {"mgmt", "1.3.6.1.2"},
    {"mib-2", "1.3.6.1.2.1"},
    {"system", "1.3.6.1.2.1.1"},
    {"interfaces", "1.3.6.1.2.1.2"},
    {"transmission", "1.3.6.1.2.1.10"},
    {"experimental", "1.3.6.1.3"},
    {"private", "1.3.6.1.4"},
    {"enterprises", "1.3.6.1.4.1"},
    {"security", "1.3.6.1.5"},
    {"snmpV2", "1.3.6.1.6"},
    {"snmpDomains", "1.3.6.1.6.1"},
    {"snmpProxys", "1.3.6.1.6.2"},
    {"snmpModules", "1.3.6.1.6.3"},
};

namespace {

using Kind = MibToken::Kind;

// ---- Lexer

// One character of the text: its scalar value and where the next begins.
// Bytes that are not UTF-8 (only a caller that skipped the lossy decoding
// hands those in) read as U+FFFD.
struct Cursor {
  std::string_view text;
  size_t pos = 0;
  // Counts line feeds passed over, starting at 1 for the first line.
  uint32_t line = 1;

  bool done() const { return pos >= text.size(); }
  // Returns '\0' past the end, so two- and three-byte look-aheads need no bounds check.
  char byte(size_t ahead = 0) const { return pos + ahead < text.size() ? text[pos + ahead] : '\0'; }

  // Requires !done(). ASCII is read inline; other bytes are decoded on a copy of pos, so the
  // cursor itself does not move.
  char32_t peek(size_t* next) const {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      *next = pos + 1;
      return c;
    }
    size_t p = pos;
    std::optional<char32_t> scalar = decode_utf8(text, p);
    *next = p;
    return scalar.value_or(U'\uFFFD');
  }
  // Moves to `to`, counting the line feeds passed over.
  void advance_to(size_t to) {
    // Clamped so that a target one past the end, as after an unclosed quote, stops at the text's
    // end.
    to = std::min(to, text.size());
    line += static_cast<uint32_t>(std::count(text.begin() + static_cast<ptrdiff_t>(pos),
                                             text.begin() + static_cast<ptrdiff_t>(to), '\n'));
    pos = to;
  }
};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

bool is_ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return is_ascii_word_char(static_cast<char>(c));
  return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

bool is_white_space(char32_t c) {
  // ASCII white space is the blank plus tab through carriage return: tab, LF, VT, FF and CR.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return unicode::is_white_space(c);
}

bool is_single_symbol(char c) {
  switch (c) {
    case '(': case ')': case ',': case ';': case '[': case ']': case '{': case '}': case '|': return true;
    default: return false;
  }
}

}  // namespace

std::vector<MibToken> lex_mib_text(std::string_view text) {
  std::vector<MibToken> out;
  mib_detail::lex_mib_text_into(text, out);
  return out;
}

// Tokens view `text`, which must outlive `out`. `out` is cleared first, so one buffer can serve
// several texts.
void mib_detail::lex_mib_text_into(std::string_view text, std::vector<MibToken>& out) {
  out.clear();
  out.reserve(text.size() / 6);  // about what MIB text gives
  Cursor cur{text};
  auto emit = [&](Kind kind, std::string_view token_text, uint32_t line) {
    out.push_back(MibToken{kind, line, token_text});
  };
  while (!cur.done()) {
    char b = cur.byte();
    // ASCII blanks are handled by byte without decoding; only '\n' adds to the line count.
    if (b == ' ' || (b >= '\t' && b <= '\r')) {  // the common case first
      cur.line += b == '\n';
      ++cur.pos;
      continue;
    }
    uint32_t line = cur.line;
    if (b == '"') {
      // A quoted text runs to the next double quote, line breaks included, with no escapes;
      // unclosed, it runs to the end. advance_to counts the line feeds inside it.
      size_t close = text.find('"', cur.pos + 1);
      size_t end = close == std::string_view::npos ? text.size() : close;
      emit(Kind::Text, text.substr(cur.pos + 1, end - cur.pos - 1), line);
      cur.advance_to(end + 1);
      continue;
    }
    if (b == '\'') {
      // A quoted binary or hex string becomes the placeholder word "''" with its contents dropped,
      // so a value like '00'H reads as one word.
      emit(Kind::Word, "''", line);
      size_t close = text.find('\'', cur.pos + 1);
      if (close == std::string_view::npos) {
        cur.advance_to(text.size());
        continue;
      }
      // The radix letter after the string goes with it, whatever it is.
      cur.advance_to(close + 1);
      if (!cur.done()) {
        size_t next = 0;
        // peek gives the end of one whole character, so a non-ASCII radix letter is skipped in
        // full.
        cur.peek(&next);
        cur.advance_to(next);
      }
      continue;
    }
    if (b == '-' && cur.byte(1) == '-') {
      // A comment ends at the line's end or at the next pair of hyphens.
      size_t p = cur.pos + 2;
      while (p < text.size() && text[p] != '\n' && !(text[p] == '-' && p + 1 < text.size() && text[p + 1] == '-'))
        ++p;
      // An unterminated comment ends at the text's end. A newline end consumes the newline, and a
      // "--" end consumes both hyphens, so "-- a -- x" leaves " x" to lex.
      cur.advance_to(p >= text.size() ? p : text[p] == '\n' ? p + 1 : p + 2);
      continue;
    }
    if (b == '.' && cur.byte(1) == '.') {
      // "0..255" lexes as "0", "..", "255", because '.' ends the word and is caught here.
      emit(Kind::Symbol, "..", line);
      cur.pos += 2;
      continue;
    }
    if (b == ':' && cur.byte(1) == ':' && cur.byte(2) == '=') {
      emit(Kind::Symbol, "::=", line);
      cur.pos += 3;
      continue;
    }
    if (is_single_symbol(b)) {
      emit(Kind::Symbol, text.substr(cur.pos, 1), line);
      ++cur.pos;
      continue;
    }
    size_t next = 0;
    char32_t c = cur.peek(&next);
    if (is_white_space(c)) {
      cur.advance_to(next);
      continue;
    }
    // A single hyphen joins a word, as in MAX-ACCESS or mib-2, but a double hyphen ends it so a
    // comment can start. Non-ASCII letters and digits continue it, so "ifTable--x" gives ifTable
    // and then a comment.
    if (is_word_char(c)) {
      size_t start = cur.pos;
      size_t p = next;
      while (p < text.size()) {
        if (text[p] == '-') {
          if (p + 1 < text.size() && text[p + 1] == '-') break;
          ++p;
          continue;
        }
        if (is_ascii_word_char(text[p])) {
          ++p;
          continue;
        }
        if (static_cast<unsigned char>(text[p]) < 0x80) break;
        // A fresh Cursor at p decodes one non-ASCII character without moving cur.
        Cursor at{text, p};
        size_t after = 0;
        if (!is_word_char(at.peek(&after))) break;
        p = after;
      }
      emit(Kind::Word, text.substr(start, p - start), line);
      cur.pos = p;
      continue;
    }
    // Reached only because '-' is not a word character, so "(-1..10)" yields the word "-1".
    if (b == '-' && is_ascii_digit(cur.byte(1))) {
      // A signed number, as in a range bound.
      size_t p = cur.pos + 1;
      while (p < text.size() && is_ascii_digit(text[p])) ++p;
      emit(Kind::Word, text.substr(cur.pos, p - cur.pos), line);
      cur.pos = p;
      continue;
    }
    // Any other character, ASCII punctuation or non-ASCII, is skipped one character at a time.
    cur.advance_to(next);  // anything else carries no meaning here
  }
}

namespace {

// ---- Definitions

struct Macro {
  std::string_view label;
  MibKind kind;
};

// "OBJECT IDENTIFIER" is recognised apart: it takes two words and "::=".
constexpr std::string_view kObjectIdentifier = "OBJECT IDENTIFIER";
// OBJECT-TYPE maps to Scalar only as a fallback; read_clause_sight turns it into a table or row
// from its clauses.
constexpr Macro kMacros[] = {
    {"MODULE-IDENTITY", MibKind::Node},           {"OBJECT-IDENTITY", MibKind::Node},
    {"OBJECT-TYPE", MibKind::Scalar},             {"NOTIFICATION-TYPE", MibKind::Notification},
    {"TRAP-TYPE", MibKind::Notification},         {"OBJECT-GROUP", MibKind::Conformance},
    {"NOTIFICATION-GROUP", MibKind::Conformance}, {"MODULE-COMPLIANCE", MibKind::Conformance},
    {"AGENT-CAPABILITIES", MibKind::Conformance},
};

const Macro* find_macro(std::string_view word) {
  // Every macro label is an upper-case word of 9 to 18 characters; most words are not.
  if (word.size() < 9 || word.size() > 18 || word[0] < 'A' || word[0] > 'Z') return nullptr;
  for (const Macro& m : kMacros)
    if (m.label == word) return &m;
  return nullptr;
}

bool is_root_name(std::string_view name) {
  return std::any_of(MIB_ROOTS.begin(), MIB_ROOTS.end(), [&](const MibRoot& r) { return r.name == name; });
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_ascii_digit);
}

enum class Number : uint8_t { Fits, TooLarge, NotNumber };

// A word of ASCII digits as an unsigned 32-bit number.
Number parse_sub_id(const MibToken& t, uint32_t& value) {
  if (t.kind != Kind::Word || !all_ascii_digits(t.text)) return Number::NotNumber;
  auto [ptr, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), value);
  (void)ptr;
  // Since every byte is a digit, any from_chars error means the value is above 4294967295. For
  // example "4294967296" gives TooLarge.
  return ec == std::errc() ? Number::Fits : Number::TooLarge;
}

// The value's parent and sub-identifiers into `def`, the sub-identifiers
// through `sub_ids`, which is emptied first.
void read_oid_value(std::span<const MibToken> value, mib_detail::DefinitionSight& def,
                    std::vector<uint32_t>& sub_ids) {
  sub_ids.clear();
  size_t k = 0;
  while (k < value.size()) {
    const MibToken& t = value[k];
    if (t.kind != Kind::Word) {
      ++k;
      continue;
    }
    uint32_t n = 0;
    Number plain = parse_sub_id(t, n);
    if (plain != Number::NotNumber) {
      // An oversized number still takes its place, as 0, so later positions stay right, and the
      // definition is flagged.
      sub_ids.push_back(plain == Number::Fits ? n : 0);
      def.oversized |= plain == Number::TooLarge;
      ++k;
      continue;
    }
    // k += 4 skips the name, "(", the number and ")". For example { iso(1) org(3) 6 } gives parent
    // iso and sub_ids 3, 6, because iso's own number is dropped.
    if (k + 1 < value.size() && value[k + 1].is_symbol("(")) {
      // name(number): the number counts, the name only as a root at the start.
      Number named = k + 2 < value.size() ? parse_sub_id(value[k + 2], n) : Number::NotNumber;
      if (named == Number::Fits) {
        if (k == 0 && is_root_name(t.text)) def.parent = t.text;
        else sub_ids.push_back(n);
      }
      def.oversized |= named == Number::TooLarge;
      k += 4;
      continue;
    }
    // A plain name counts only in first place, as the parent: { system 3 } gives parent system and
    // sub_ids 3. Later plain names are ignored.
    if (k == 0) def.parent = t.text;
    ++k;
  }
  def.sub_ids = sub_ids;
}

size_t find_symbol(const std::vector<MibToken>& tokens, size_t from, std::string_view symbol) {
  for (size_t i = from; i < tokens.size(); ++i)
    if (tokens[i].is_symbol(symbol)) return i;
  // Not found returns tokens.size(), which callers compare with n.
  return tokens.size();
}

}  // namespace

std::optional<MibReadStop> mib_detail::scan_mib_definitions(std::string_view file, std::string_view text,
                                                            std::vector<MibToken>& tokens,
                                                            const ScanHandlers& handlers) {
  lex_mib_text_into(text, tokens);
  // The file name stands as the module until a DEFINITIONS header names one.
  std::string_view module = file;
  std::vector<uint32_t> sub_ids;
  const size_t n = tokens.size();
  size_t i = 0;
  while (i < n) {
    const MibToken& t = tokens[i];
    // The word just before DEFINITIONS names the module, and each module is reported, so a file
    // with several modules reports each one.
    if (t.kind == Kind::Word && i + 1 < n && tokens[i + 1].is_word("DEFINITIONS")) {
      module = t.text;
      handlers.module(module);
    }
    if (t.is_word("IMPORTS")) {
      size_t semi = find_symbol(tokens, i + 1, ";");
      // An unterminated IMPORTS stops the whole scan; a terminated one is skipped, so its names
      // yield no definitions.
      if (semi == n) return MibReadStop{std::string(file), t.line, "IMPORTS"};
      i = semi + 1;
      continue;
    }
    std::string_view label;
    size_t clause_start = 0;
    // A definition starts with a lower-case word followed by a macro word. For OBJECT IDENTIFIER
    // the "::=" must follow at once, and clause_start sits on it, so the clauses are empty.
    if (t.kind == Kind::Word && is_ascii_lower(t.text[0]) && i + 1 < n && tokens[i + 1].kind == Kind::Word) {
      const MibToken& macro = tokens[i + 1];
      if (macro.text == "OBJECT") {
        if (i + 3 < n && tokens[i + 2].is_word("IDENTIFIER") && tokens[i + 3].is_symbol("::=")) {
          label = kObjectIdentifier;
          clause_start = i + 3;
        }
      } else if (const Macro* m = find_macro(macro.text)) {
        label = m->label;
        clause_start = i + 2;
      }
    }
    if (label.empty()) {
      ++i;
      continue;
    }
    size_t assign = find_symbol(tokens, clause_start, "::=");
    // A definition with no "::=" anywhere after it stops the scan with the macro's label.
    if (assign == n) return MibReadStop{std::string(file), t.line, std::string(label)};
    // A value not in braces is skipped, and the scan resumes after "::=".
    if (assign + 1 >= n || !tokens[assign + 1].is_symbol("{")) {
      i = assign + 1;
      continue;
    }
    // With no "}" left, close is n, so the value runs to the end and the loop ends after this
    // definition.
    size_t close = find_symbol(tokens, assign + 2, "}");
    DefinitionSight def;
    def.module = module;
    def.name = t.text;
    def.macro = label;
    // The clauses are the tokens between the macro word and "::=", still viewing `tokens`, which
    // the next lex call overwrites.
    def.clauses = std::span(tokens).subspan(clause_start, assign - clause_start);
    read_oid_value(std::span(tokens).subspan(assign + 2, close - (assign + 2)), def, sub_ids);
    handlers.definition(def);
    i = close + 1;
  }
  return std::nullopt;
}

// Copies each sight into an owning MibDefinition. Returns the definitions read before any stop,
// and sets *stop only when a pointer is given.
std::vector<MibDefinition> read_mib_definitions(const MibSource& source, std::vector<std::string>& modules,
                                                std::optional<MibReadStop>* stop) {
  std::vector<MibToken> tokens;
  std::vector<MibDefinition> out;
  std::optional<MibReadStop> stopped = mib_detail::scan_mib_definitions(
      source.name, source.text, tokens,
      {.module = [&](std::string_view module) { modules.emplace_back(module); },
       .definition =
           [&](const mib_detail::DefinitionSight& d) {
             MibDefinition def;
             def.module = d.module;
             def.name = d.name;
             def.sub_ids.assign(d.sub_ids.begin(), d.sub_ids.end());
             def.clauses.assign(d.clauses.begin(), d.clauses.end());
             if (d.parent) def.parent = std::string(*d.parent);
             def.macro = d.macro;
             def.oversized = d.oversized;
             out.push_back(std::move(def));
           }});
  if (stop) *stop = std::move(stopped);
  return out;
}

namespace {

bool is_clause_keyword(const MibToken& t) {
  // Every keyword is an upper-case word of 5 to 13 letters; most words are not.
  if (t.kind != Kind::Word || t.text.size() < 5 || t.text.size() > 13 || t.text[0] < 'A' || t.text[0] > 'Z')
    return false;
  return std::find(MIB_CLAUSE_KEYWORDS.begin(), MIB_CLAUSE_KEYWORDS.end(), t.text) != MIB_CLAUSE_KEYWORDS.end();
}

int depth_effect(const MibToken& t) {
  if (t.kind != Kind::Symbol) return 0;
  if (t.text == "(" || t.text == "{") return 1;
  if (t.text == ")" || t.text == "}") return -1;
  return 0;
}

// The syntax clause as one line of text, spaced the way MIBs write it:
// "OCTET STRING (SIZE (0..255))", "INTEGER { up(1), down(2) }".
void render_syntax(std::span<const MibToken> tokens, std::string& out) {
  out.clear();
  for (const MibToken& t : tokens) {
    bool text = t.kind == Kind::Text;
    std::string_view piece = t.text;
    bool tight = !text && (piece == ".." || piece == ")" || piece == ",");
    // No blank goes at the start, after "(" or after "..". So "0", "..", "255" join into "0..255".
    tight = tight || out.empty() || out.back() == '(' || (out.size() >= 2 && out.ends_with(".."));
    if (!tight && !text && piece == "(") {
      size_t space = out.rfind(' ');
      size_t segment = space == std::string::npos ? 0 : space + 1;
      // "(" sticks to a word that starts lower-case, as in up(1), but not to one like STRING or
      // SIZE.
      tight = segment < out.size() && is_ascii_lower(out[segment]);
    }
    if (!tight) out += ' ';
    // Quoted text tokens get their quotes back.
    if (text) out += '"';
    out += piece;
    if (text) out += '"';
  }
}

// The first token of a clause when it is of the kind wanted.
std::optional<std::string_view> first_of(const std::optional<std::span<const MibToken>>& clause, Kind kind) {
  // UNITS "" still yields a present empty string, because the token's kind, not its length,
  // decides.
  if (!clause || clause->empty() || clause->front().kind != kind) return std::nullopt;
  return clause->front().text;
}

std::vector<std::string> words_of(std::span<const MibToken> clause) {
  std::vector<std::string> out;
  for (const MibToken& t : clause)
    if (mib_detail::is_index_word(t)) out.emplace_back(t.text);
  return out;
}

bool has_index_word(std::span<const MibToken> clause) {
  return std::any_of(clause.begin(), clause.end(), mib_detail::is_index_word);
}

// Turns each run of white space, ASCII or Unicode, into one blank and drops leading and trailing
// blanks: " d " becomes "d".
void collapse_white_space(std::string_view text, std::string& out) {
  out.clear();
  size_t pos = 0;
  size_t run = 0;  // start of the pending run of non-blank characters
  auto flush = [&](size_t end) {
    if (end == run) return;
    if (!out.empty()) out += ' ';
    out.append(text.substr(run, end - run));
  };
  while (pos < text.size()) {
    size_t start = pos;
    char32_t c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) ++pos;
    else c = decode_utf8(text, pos).value_or(U'\uFFFD');
    if (is_white_space(c)) {
      flush(start);
      run = pos;
    }
  }
  flush(pos);
}

// The clause of the keyword at `at`.
std::span<const MibToken> clause_after(std::span<const MibToken> clauses, size_t at) {
  // A keyword at the very end gives an empty clause rather than no clause.
  size_t start = at + 1;
  if (start == clauses.size()) return clauses.subspan(start, 0);
  // Depth starts from the first token's own effect. A keyword ends the clause only at depth zero,
  // so keywords inside braces or parentheses stay in.
  int depth = depth_effect(clauses[start]);
  size_t end = start + 1;
  for (; end < clauses.size(); ++end) {
    if (depth == 0 && is_clause_keyword(clauses[end])) break;
    depth += depth_effect(clauses[end]);
  }
  return clauses.subspan(start, end - start);
}

// The keywords an object's attributes come from, found in one pass.
enum Clause : uint8_t { Syntax, MaxAccess, Access, Units, Description, Index, Augments, kClauseCount };
// In the same order as the Clause enum, which indexes this array.
constexpr std::string_view kClauseNames[kClauseCount] = {"SYNTAX", "MAX-ACCESS", "ACCESS", "UNITS",
                                                         "DESCRIPTION", "INDEX", "AUGMENTS"};

}  // namespace

std::optional<std::span<const MibToken>> find_mib_clause(std::span<const MibToken> clauses,
                                                        std::string_view keyword) {
  for (size_t i = 0; i < clauses.size(); ++i)
    if (clauses[i].kind == Kind::Word && clauses[i].text == keyword) return clause_after(clauses, i);
  return std::nullopt;
}

void mib_detail::read_clause_sight(std::span<const MibToken> clauses, std::string_view macro, ClauseSight& out) {
  std::optional<std::span<const MibToken>> found[kClauseCount];
  for (size_t i = 0; i < clauses.size(); ++i) {
    const MibToken& t = clauses[i];
    // Skips non-upper-case words before the name comparisons; the first occurrence of each keyword
    // wins.
    if (t.kind != Kind::Word || t.text[0] < 'A' || t.text[0] > 'Z') continue;
    for (int k = 0; k < kClauseCount; ++k)
      if (!found[k] && t.text == kClauseNames[k]) found[k] = clause_after(clauses, i);
  }
  out.has_syntax = found[Syntax].has_value();
  if (out.has_syntax) render_syntax(*found[Syntax], out.syntax);
  // MAX-ACCESS wins over ACCESS when both are present.
  out.access = first_of(found[MaxAccess] ? found[MaxAccess] : found[Access], Kind::Word);
  out.units = first_of(found[Units], Kind::Text);
  std::optional<std::string_view> description;
  // The description is read and collapsed only when the caller set want_description beforehand.
  if (out.want_description) description = first_of(found[Description], Kind::Text);
  out.has_description = description.has_value();
  if (description) collapse_white_space(*description, out.description);
  out.index = found[Index].value_or(std::span<const MibToken>());
  out.augments = found[Augments].value_or(std::span<const MibToken>());

  // Kind is decided in this order: OBJECT IDENTIFIER gives Node, and a macro other than
  // OBJECT-TYPE keeps its own kind. Otherwise SEQUENCE OF gives Table, and an INDEX or AUGMENTS
  // word gives Row. This function never yields Column.
  if (macro == kObjectIdentifier) {
    out.kind = MibKind::Node;
  } else if (const Macro* m = find_macro(macro); m && m->kind != MibKind::Scalar) {
    out.kind = m->kind;
  } else if (out.has_syntax && out.syntax.size() >= 11 && out.syntax.starts_with("SEQUENCE OF")) {
    out.kind = MibKind::Table;
  } else if (has_index_word(out.index) || has_index_word(out.augments)) {
    out.kind = MibKind::Row;
  } else {
    out.kind = MibKind::Scalar;
  }
}

// Turns the sight's views into owned strings and word lists for callers that keep the result.
MibClauses read_mib_clauses(const MibDefinition& definition) {
  mib_detail::ClauseSight sight;
  mib_detail::read_clause_sight(definition.clauses, definition.macro, sight);
  MibClauses out;
  if (sight.has_syntax) out.syntax = std::move(sight.syntax);
  if (sight.access) out.access = std::string(*sight.access);
  if (sight.units) out.units = std::string(*sight.units);
  if (sight.has_description) out.description = std::move(sight.description);
  out.index = words_of(sight.index);
  out.augments = words_of(sight.augments);
  out.kind = sight.kind;
  return out;
}

}  // namespace qm
