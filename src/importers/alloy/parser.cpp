// The Alloy parser: recursive descent over the tokens, precedence climbing
// for binary operators. Expressions are classified, not built: a static
// value becomes a value tree, anything else keeps its source text and the
// references it uses. Every nesting step goes through Nest, so hostile
// input cannot exhaust the stack.
#include <fmt/format.h>

#include "base/text.h"
#include "base/unicode.h"
#include "importers/alloy/alloy.h"

namespace qm::importers {

// Default-constructed value. Each other factory sets kind and only the field that kind uses.
AlloyExpr AlloyExpr::null() { return {}; }

AlloyExpr AlloyExpr::of_bool(bool b) {
  AlloyExpr e;
  e.kind = Kind::Bool;
  e.boolean = b;
  return e;
}
AlloyExpr AlloyExpr::number(std::string text) {
  AlloyExpr e;
  e.kind = Kind::Number;
  e.text = std::move(text);
  return e;
}
AlloyExpr AlloyExpr::string(std::string text) {
  AlloyExpr e;
  e.kind = Kind::String;
  e.text = std::move(text);
  return e;
}
AlloyExpr AlloyExpr::array(std::vector<AlloyExpr> elements) {
  AlloyExpr e;
  e.kind = Kind::Array;
  e.elements = std::move(elements);
  return e;
}
AlloyExpr AlloyExpr::object(std::vector<AlloyEntry> entries) {
  AlloyExpr e;
  e.kind = Kind::Object;
  e.entries = std::move(entries);
  return e;
}
AlloyExpr AlloyExpr::reference(std::vector<std::string> path) {
  AlloyExpr e;
  e.kind = Kind::Reference;
  e.path = std::move(path);
  return e;
}
AlloyExpr AlloyExpr::expression(std::string raw, std::vector<std::vector<std::string>> refs) {
  AlloyExpr e;
  e.kind = Kind::Expression;
  e.text = std::move(raw);
  e.refs = std::move(refs);
  return e;
}

// Anything that is not an array, object or unresolved expression counts as scalar, references
// included.
bool AlloyExpr::is_scalar() const {
  return kind != Kind::Array && kind != Kind::Object && kind != Kind::Expression;
}

// Compares every field, not just those the kind uses. The factories leave unused fields at their
// defaults, so values built with them compare as expected.
bool operator==(const AlloyExpr& a, const AlloyExpr& b) {
  return a.kind == b.kind && a.boolean == b.boolean && a.text == b.text && a.elements == b.elements &&
         a.entries == b.entries && a.path == b.path && a.refs == b.refs;
}

// Applies the lexer's identifier rules to a whole string. The first character must be an ASCII
// letter, '_' or a non-ASCII alphabetic character; later ones may also be ASCII digits or Unicode
// numeric characters. Empty text and invalid UTF-8 are rejected. The parser uses this to check
// string block labels.
bool is_alloy_identifier(std::string_view text) {
  if (text.empty()) return false;
  bool first = true;
  for (size_t pos = 0; pos < text.size();) {
    auto c = decode_utf8(text, pos);
    if (!c) return false;
    bool ascii_ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || *c == '_' ||
                    (!first && *c >= '0' && *c <= '9');
    bool other_ok = *c >= 0x80 && (unicode::is_alphabetic(*c) || (!first && unicode::is_numeric(*c)));
    if (!ascii_ok && !other_ok) return false;
    first = false;
  }
  return true;
}

// Walks depth-first, appending each Reference path and each stored Expression's refs in source
// order. Object keys are not references, and duplicates are kept.
void collect_alloy_references(const AlloyExpr& expr, std::vector<std::vector<std::string>>& out) {
  switch (expr.kind) {
    case AlloyExpr::Kind::Array:
      for (const AlloyExpr& e : expr.elements) collect_alloy_references(e, out);
      break;
    case AlloyExpr::Kind::Object:
      for (const AlloyEntry& e : expr.entries) collect_alloy_references(e.value, out);
      break;
    case AlloyExpr::Kind::Reference: out.push_back(expr.path); break;
    case AlloyExpr::Kind::Expression: out.insert(out.end(), expr.refs.begin(), expr.refs.end()); break;
    default: break;
  }
}

// If the top level has a block labelled "quillmesh" and named "declare", the first such block
// supplies the statements; otherwise the file's top level does. Returns only the labelled blocks
// among them, as pointers into file that stay valid while file is unchanged.
std::vector<const AlloyBlock*> find_declare_block(const AlloyFile& file) {
  const std::vector<AlloyStatement>* body = &file.body;
  for (const AlloyStatement& s : file.body) {
    if (s.is_block && s.block.label == "quillmesh" && alloy_block_name(s.block) == "declare") {
      body = &s.block.body;
      break;
    }
  }
  std::vector<const AlloyBlock*> out;
  for (const AlloyStatement& s : *body)
    if (s.is_block && s.block.label) out.push_back(&s.block);
  return out;
}

namespace {

using Refs = std::vector<std::vector<std::string>>;

// start and end are byte offsets spanning the expression's tokens, so its raw text can be cut from
// the source.
struct ParsedExpr {
  Refs refs;                       // only when not static
  std::optional<AlloyExpr> value;  // the static value
  size_t start = 0;
  size_t end = 0;
};

// Consumes e. A dynamic expression's refs are moved out, so e must not be read again; a static one
// is walked with collect_alloy_references.
Refs references_of(ParsedExpr& e) {
  if (!e.value) return std::move(e.refs);
  Refs out;
  collect_alloy_references(*e.value, out);
  return out;
}

// When to is empty it takes the whole vector instead of pushing elements one by one.
void append(Refs& to, Refs from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  for (auto& r : from) to.push_back(std::move(r));
}

// Called after every operand, so the operator is matched by its bytes
// rather than by a chain of string comparisons.
int binary_level(const AlloyToken& t) {
  // A higher level binds tighter, so "a || b && c" groups as a || (b && c). Level 0 means the
  // token ends the expression.
  if (t.kind != AlloyTokenKind::Punct) return 0;
  const std::string& op = t.text;
  if (op.size() == 1) {
    switch (op[0]) {
      case '<':
      case '>': return 3;
      case '+':
      case '-': return 4;
      case '*':
      case '/':
      case '%': return 5;
      case '^': return 6;
      default: return 0;
    }
  }
  if (op.size() != 2) return 0;
  if (op == "||") return 1;
  if (op == "&&") return 2;
  if (op == "==" || op == "!=" || op == "<=" || op == ">=") return 3;
  return 0;
}

class Parser {
 public:
  // Takes over the lexer's output. The lexer always ends the tokens with Eof, so tokens_ is never
  // empty and cur() is always valid.
  Parser(std::string_view source, AlloyTokens tokens)
      : src_(source), tokens_(std::move(tokens.tokens)), comments_(std::move(tokens.comments)) {}

  Result<AlloyFile> run() {
    AlloyFile file;
    // Comments before the first token become file comments, so the first statement's leading
    // comments land here and not on that statement. With an empty body the Eof start is the source
    // size, so every comment goes here.
    size_t first = tokens_.front().start;
    while (next_comment_ < comments_.size() && comments_[next_comment_].offset < first)
      file.comments.push_back(std::move(comments_[next_comment_++].text));
    file.body = TRY(parse_body(false));
    return file;
  }

 private:
  // One level of nesting for as long as it lives; entering fails past the
  // limit.
  struct Nest {
    size_t& depth;
    // The constructor increments depth and the destructor undoes it, even when a TRY returns
    // early. check_depth then fails once depth_ exceeds kAlloyMaxDepth.
    explicit Nest(size_t& d) : depth(d) { ++depth; }
    ~Nest() { --depth; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
  };
  Status check_depth(size_t offset) const {
    if (depth_ > kAlloyMaxDepth)
      return error_at(offset, fmt::format("nesting deeper than {}", kAlloyMaxDepth));
    return {};
  }

  const AlloyToken& cur() const { return tokens_[index_]; }
  // Never moves past the last token, so at the end it keeps returning Eof and loops that call it
  // cannot run off the vector.
  const AlloyToken& advance() {
    const AlloyToken& t = tokens_[index_];
    if (index_ + 1 < tokens_.size()) ++index_;
    return t;
  }
  bool at_punct(std::string_view text) const {
    return cur().kind == AlloyTokenKind::Punct && cur().text == text;
  }

  Error error_at(size_t offset, std::string message) const {
    AlloySyntaxError e = alloy_error_at(src_, offset, std::move(message));
    std::string text = e.text();
    return Error::with_payload(std::move(text), std::move(e));
  }
  Error error_at_current(std::string message) const { return error_at(cur().start, std::move(message)); }

  static std::string describe(const AlloyToken& t) {
    switch (t.kind) {
      case AlloyTokenKind::Ident:
      case AlloyTokenKind::Punct: return quoted(t.text);
      case AlloyTokenKind::String: return "a string";
      case AlloyTokenKind::Number: return t.text;
      case AlloyTokenKind::Eof: break;
    }
    return "end of file";
  }

  // Returns the consumed token's end offset, which callers use as the end of the expression it
  // closes.
  Result<size_t> expect_punct(std::string_view text) {
    if (!at_punct(text)) return error_at_current(fmt::format("expected {}, got {}", text, describe(cur())));
    return advance().end;
  }

  Result<std::string> expect_identifier() {
    if (cur().kind != AlloyTokenKind::Ident)
      return error_at_current("expected an identifier, got " + describe(cur()));
    return advance().text;
  }

  // Comments arrive in offset order, so this takes every comment not yet claimed that starts
  // before offset.
  std::vector<std::string> comments_before(size_t offset) {
    std::vector<std::string> out;
    while (next_comment_ < comments_.size() && comments_[next_comment_].offset < offset)
      out.push_back(std::move(comments_[next_comment_++].text));
    return out;
  }

  // Reads statements until '}' inside a block (left for the caller to consume) or Eof at the top
  // level. Each statement after the first must start on a new line, so "a = 1 b = 2" fails while
  // "x { b = 1 }" is accepted. A dotted name followed by '=' is rejected. Otherwise the name, an
  // optional string label and a braced body form a block.
  Result<std::vector<AlloyStatement>> parse_body(bool inside_block) {
    std::vector<AlloyStatement> list;
    while (true) {
      const AlloyToken& t = cur();
      if (t.kind != AlloyTokenKind::Ident) {
        if (inside_block && t.kind == AlloyTokenKind::Punct && t.text == "}") return list;
        if (t.kind == AlloyTokenKind::Eof) {
          if (!inside_block) return list;
          return error_at(src_.size(), "expected }, got end of file");
        }
        return error_at_current("expected an attribute or a block, got " + describe(t));
      }
      if (!list.empty() && !t.newline_before) return error_at_current("expected a newline between statements");
      size_t first = t.start;
      // Only block statements keep these comments; for an attribute they are taken and then
      // dropped.
      std::vector<std::string> comments = comments_before(first);

      AlloyStatement s;
      std::vector<std::string> name{advance().text};
      while (at_punct(".")) {
        advance();
        name.push_back(TRY(expect_identifier()));
      }
      if (at_punct("=")) {
        if (name.size() > 1) return error_at(first, "attribute names cannot contain dots");
        advance();
        ParsedExpr value = TRY(parse_binary(0));
        s.name = std::move(name[0]);
        if (value.value) {
          s.value = std::move(*value.value);
        } else {
          s.value = AlloyExpr::expression(std::string(src_.substr(value.start, value.end - value.start)),
                                          std::move(value.refs));
        }
        list.push_back(std::move(s));
        continue;
      }
      s.is_block = true;
      if (cur().kind == AlloyTokenKind::String) {
        if (!is_alloy_identifier(cur().text))
          return error_at_current("expected block label to be a valid identifier, but got " + quoted(cur().text));
        s.block.label = advance().text;
      }
      size_t open = cur().start;
      TRY(expect_punct("{"));
      // The Nest lives until this iteration ends, covering the nested body and its closing brace.
      Nest nest(depth_);
      TRY(check_depth(open));
      s.block.body = TRY(parse_body(true));
      TRY(expect_punct("}"));
      s.block.comments = std::move(comments);
      s.block.name = std::move(name);
      list.push_back(std::move(s));
    }
  }

  // Precedence climbing. An operator at or above min_level is taken, and its right side is parsed
  // at level + 1, so equal levels group to the left within this loop. Any binary operation makes
  // the result dynamic, even "1 + 2", with refs from both sides in source order.
  Result<ParsedExpr> parse_binary(int min_level) {
    ParsedExpr left = TRY(parse_unary());
    while (true) {
      int level = binary_level(cur());
      if (level == 0 || level < min_level) return left;
      advance();
      ParsedExpr right;
      if (level == 6) {
        // "^" groups to the right: each right operand is one more level.
        Nest nest(depth_);
        // Only "^" recurses once per operator, so it is the only binary case that needs a depth
        // check.
        TRY(check_depth(cur().start));
        right = TRY(parse_binary(6));
      } else {
        right = TRY(parse_binary(level + 1));
      }
      ParsedExpr combined;
      combined.refs = references_of(left);
      append(combined.refs, references_of(right));
      combined.start = left.start;
      combined.end = right.end;
      left = std::move(combined);
    }
  }

  // Prefix "!" and "-" recurse, guarded by Nest. A minus in front of a static number folds into
  // the number's text, so "-5" stays static; every other prefix result is dynamic.
  Result<ParsedExpr> parse_unary() {
    if (at_punct("!") || at_punct("-")) {
      const AlloyToken& op = advance();
      bool minus = op.text == "-";
      size_t start = op.start;
      Nest nest(depth_);
      TRY(check_depth(start));
      ParsedExpr operand = TRY(parse_unary());
      ParsedExpr out;
      out.start = start;
      out.end = operand.end;
      if (minus && operand.value && operand.value->kind == AlloyExpr::Kind::Number) {
        out.value = AlloyExpr::number("-" + operand.value->text);
      } else {
        out.refs = references_of(operand);
      }
      return out;
    }
    // In the postfix steps, ".name" on a static reference extends its path, so "a.b.c" stays one
    // Reference; on any other static value it makes the result dynamic. Indexing always makes the
    // result dynamic.
    ParsedExpr e = TRY(parse_primary());
    while (true) {
      if (at_punct(".")) {
        advance();
        // Taken before expect_identifier consumes the token.
        size_t name_end = cur().end;
        std::string field = TRY(expect_identifier());
        if (e.value && e.value->kind == AlloyExpr::Kind::Reference) {
          e.value->path.push_back(std::move(field));
        } else if (e.value) {
          e.refs = references_of(e);
          e.value.reset();
        }
        e.end = name_end;
      } else if (at_punct("[")) {
        size_t open = advance().start;
        Nest nest(depth_);
        TRY(check_depth(open));
        ParsedExpr index = TRY(parse_binary(0));
        size_t close = TRY(expect_punct("]"));
        e.refs = references_of(e);
        e.value.reset();
        append(e.refs, references_of(index));
        e.end = close;
      } else if (at_punct("(")) {
        size_t open = advance().start;
        Nest nest(depth_);
        TRY(check_depth(open));
        Refs refs;
        // A called reference names a function, so "f(a, b)" reports [a] and [b] but not f.
        if (!(e.value && e.value->kind == AlloyExpr::Kind::Reference)) refs = references_of(e);
        while (!at_punct(")")) {
          ParsedExpr arg = TRY(parse_binary(0));
          append(refs, references_of(arg));
          // A comma is required between arguments and may also trail, so "f(a,)" is accepted. The
          // same holds for arrays and objects.
          if (!at_punct(")")) TRY(expect_punct(","));
        }
        e.end = advance().end;
        e.refs = std::move(refs);
        e.value.reset();
      } else {
        return e;
      }
    }
  }

  // Consumes one token. null, true and false become literals, and any other identifier becomes a
  // one-element reference.
  Result<ParsedExpr> parse_primary() {
    const AlloyToken& t = advance();
    ParsedExpr out;
    out.start = t.start;
    out.end = t.end;
    switch (t.kind) {
      case AlloyTokenKind::Ident:
        if (t.text == "null") {
          out.value = AlloyExpr::null();
        } else if (t.text == "true" || t.text == "false") {
          out.value = AlloyExpr::of_bool(t.text == "true");
        } else {
          out.value = AlloyExpr::reference({t.text});
        }
        return out;
      case AlloyTokenKind::Number: out.value = AlloyExpr::number(t.text); return out;
      case AlloyTokenKind::String: out.value = AlloyExpr::string(t.text); return out;
      case AlloyTokenKind::Punct: break;
      case AlloyTokenKind::Eof: return error_at(t.start, "expected an expression, got " + describe(t));
    }
    // Parentheses always make the result dynamic, so "(1)" is stored as the Expression "(1)".
    if (t.text == "(") {
      Nest nest(depth_);
      TRY(check_depth(out.start));
      ParsedExpr inner = TRY(parse_binary(0));
      out.end = TRY(expect_punct(")"));
      out.refs = references_of(inner);
      return out;
    }
    if (t.text == "[") {
      Nest nest(depth_);
      TRY(check_depth(out.start));
      std::vector<ParsedExpr> elements;
      while (!at_punct("]")) {
        elements.push_back(TRY(parse_binary(0)));
        if (!at_punct("]")) TRY(expect_punct(","));
      }
      out.end = advance().end;
      // An array is static only if every element is; otherwise only the gathered refs are kept.
      bool all_static = true;
      for (const ParsedExpr& e : elements) all_static = all_static && e.value.has_value();
      if (all_static) {
        std::vector<AlloyExpr> values;
        values.reserve(elements.size());
        for (ParsedExpr& e : elements) values.push_back(std::move(*e.value));
        out.value = AlloyExpr::array(std::move(values));
      } else {
        for (ParsedExpr& e : elements) append(out.refs, references_of(e));
      }
      return out;
    }
    if (t.text == "{") {
      Nest nest(depth_);
      TRY(check_depth(out.start));
      std::vector<std::pair<std::string, ParsedExpr>> entries;
      while (!at_punct("}")) {
        const AlloyToken& key = cur();
        // Keys may be identifiers or strings. They are not references, and duplicate keys are kept
        // in order.
        if (key.kind != AlloyTokenKind::Ident && key.kind != AlloyTokenKind::String)
          return error_at_current("expected an object key, got " + describe(key));
        std::string name = advance().text;
        TRY(expect_punct("="));
        entries.emplace_back(std::move(name), TRY(parse_binary(0)));
        if (!at_punct("}")) TRY(expect_punct(","));
      }
      out.end = advance().end;
      bool all_static = true;
      for (const auto& e : entries) all_static = all_static && e.second.value.has_value();
      if (all_static) {
        std::vector<AlloyEntry> values;
        values.reserve(entries.size());
        for (auto& [key, e] : entries) values.push_back({std::move(key), std::move(*e.value)});
        out.value = AlloyExpr::object(std::move(values));
      } else {
        for (auto& e : entries) append(out.refs, references_of(e.second));
      }
      return out;
    }
    // Any other punctuation, such as ")" or ",", cannot start an expression.
    return error_at(t.start, "expected an expression, got " + describe(t));
  }

  std::string_view src_;
  std::vector<AlloyToken> tokens_;
  std::vector<AlloyComment> comments_;
  // Index of the current token in tokens_.
  size_t index_ = 0;
  // Index of the first comment not yet given to the file or to a statement.
  size_t next_comment_ = 0;
  // Current nesting depth, maintained only through Nest.
  size_t depth_ = 0;
};

}  // namespace

// Lexer errors are returned unchanged, so both stages report the same "line:column: message" form.
Result<AlloyFile> parse_alloy_source(std::string_view source) {
  AlloyTokens tokens = TRY(tokenize_alloy(source));
  return Parser(source, std::move(tokens)).run();
}

// Returns the first attribute with that name in the block's own body, not in nested blocks, or
// nullptr if there is none.
const AlloyExpr* find_alloy_attribute(const AlloyBlock& block, std::string_view name) {
  for (const AlloyStatement& s : block.body)
    if (!s.is_block && s.name == name) return &s.value;
  return nullptr;
}

// Joins the name parts with '.', so {"a", "b"} gives "a.b" and an empty name gives "".
std::string alloy_block_name(const AlloyBlock& block) {
  std::string out;
  for (size_t i = 0; i < block.name.size(); ++i) {
    if (i > 0) out += '.';
    out += block.name[i];
  }
  return out;
}

}  // namespace qm::importers
