/*
 * Finds statement-level import and export statements in script source in two passes. Lexer turns
 * the UTF-8 source into code points with byte offsets, then into ModuleTokens carrying brace depth
 * and line, skipping whitespace and comments and failing on the first unterminated string,
 * comment, template or regular expression. StatementScan walks those tokens and treats "import" or
 * "export" as a statement only at brace depth 0 outside parentheses and brackets. It parses each
 * import into a ModuleImport and collects every error rather than stopping.
 * parse_module_statements chains the two passes, and script_is_module treats any failure as a
 * reason to send the modules.
 */
#include "testscript/module_scanner.h"

#include <set>

#include "base/text.h"
#include "base/unicode.h"
#include "core/types.h"
#include "spec/records/tests.h"

namespace qm {
namespace {

using Kind = ModuleTokenKind;

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c);
}
// Below U+00AA (U+00B2 for numerals) no Unicode lookup is made, so those code points never count
// as letters or digits here.
bool is_unicode_alnum(char32_t c) {
  return (c >= 0xAA && unicode::is_alphabetic(c)) || (c >= 0xB2 && unicode::is_numeric(c));
}
// Digits may continue an identifier but not begin one; a leading digit goes to the number branch
// of run().
bool is_ident_start(char32_t c) {
  return (is_ascii_alnum(c) && !is_ascii_digit(c)) || c == '$' || c == '_' ||
         (c >= 0xAA && unicode::is_alphabetic(c));
}
// A number runs on through letters, digits, '_' and '.', so 10n, 0x1F and 1.5 each become one
// Literal.
bool is_number_part(char32_t c) { return is_ascii_alnum(c) || c == '_' || c == '.' || is_unicode_alnum(c); }
bool is_ident_part(char32_t c) { return is_ascii_alnum(c) || c == '_' || c == '$' || is_unicode_alnum(c); }
// The engine ends a line comment at any of these; only a line feed counts
// a line.
bool ends_line_comment(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

// Keywords after which a '/' begins a regular expression; any other identifier before '/' means
// division, as in a / b.
bool regex_after_word(std::string_view word) {
  for (std::string_view w : {"do", "in", "of", "new", "case", "else", "void", "throw", "return",
                             "typeof", "delete", "default"})
    if (word == w) return true;
  return false;
}

ModuleError syntax(std::string message, uint32_t line) {
  return ModuleError{ModuleError::Syntax{std::move(message), line}};
}

// Single-use tokenizer: the constructor decodes the source and run() consumes it once, moving
// tokens_ out at the end.
class Lexer {
 public:
  explicit Lexer(std::string_view source) : size_(source.size()) {
    chars_.reserve(source.size());
    tokens_.reserve(source.size() / 4);  // about one token per four bytes
    for (size_t pos = 0; pos < source.size();) {
      const uint64_t offset = pos;
      const auto byte = static_cast<unsigned char>(source[pos]);
      if (byte < 0x80) {
        chars_.push_back({byte, offset});
        ++pos;
      } else {
        // On this branch pos advances only inside decode_utf8; a sequence it cannot decode becomes
        // U+FFFD but keeps its byte offset, so token offsets stay byte positions.
        chars_.push_back({decode_utf8(source, pos).value_or(U'\uFFFD'), offset});
      }
    }
  }

  // Each branch leaves pos_ past what it consumed. Order matters: comments are tested before
  // regex_may_start, and a '}' closing a "${" substitution is tested before punctuators so it
  // resumes the template instead of becoming a Punctuator.
  std::variant<std::vector<ModuleToken>, ModuleError> run() {
    while (pos_ < chars_.size()) {
      const char32_t c = chars_[pos_].c;
      std::optional<ModuleError> error;
      // Only a line feed advances line_; a lone '\r', U+2028 or U+2029 falls to the whitespace
      // branch, so a CRLF counts once.
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x80 && unicode::is_white_space(c))) {
        ++pos_;
      } else if (c == '"' || c == '\'') {
        error = string_literal(c);
      } else if (c == '/' && at(pos_ + 1) == '*') {
        error = block_comment();
      } else if (c == '/' && at(pos_ + 1) == '/') {
        while (pos_ < chars_.size() && !ends_line_comment(chars_[pos_].c)) ++pos_;
      } else if (c == '/' && regex_may_start()) {
        error = regular_expression();
      } else if (c == '`') {
        error = template_part();
      } else if (c == '}' && !templates_.empty() && templates_.back() == depth_) {
        templates_.pop_back();
        error = template_part();
      } else if (is_ident_start(c)) {
        const size_t begin = pos_;
        while (++pos_ < chars_.size() && is_ident_part(chars_[pos_].c)) {
        }
        emit(Kind::Identifier, begin, line_, text(begin, pos_));
      } else if (is_ascii_digit(c) || (c == '.' && is_ascii_digit(at(pos_ + 1)))) {
        const size_t begin = pos_;
        while (++pos_ < chars_.size() && is_number_part(chars_[pos_].c)) {
        }
        emit(Kind::Literal, begin, line_, {});
      } else {
        punctuator(c);
      }
      // The first lexical error ends tokenizing, and no tokens are returned with it.
      if (error) return *std::move(error);
    }
    return std::move(tokens_);
  }

 private:
  // A decoded code point with the byte offset of its first byte in the source.
  struct Char {
    char32_t c;
    uint64_t offset;
  };

  // U+0000 past the end: never a quote, digit, line feed or delimiter.
  char32_t at(size_t i) const { return i < chars_.size() ? chars_[i].c : U'\0'; }
  // Past the end it returns the source length, so a token reaching the end of input gets end equal
  // to the source size.
  uint64_t offset(size_t i) const { return i < chars_.size() ? chars_[i].offset : size_; }

  // Rebuilds text from decoded code points, so an undecodable sequence appears as U+FFFD rather
  // than as its source bytes.
  std::string text(size_t begin, size_t end) const {
    std::string out;
    for (size_t i = begin; i < end; ++i) append_utf8(out, chars_[i].c);
    return out;
  }

  // A token from character `begin` to the current position.
  void emit(Kind kind, size_t begin, uint32_t line, std::string value) {
    // Callers advance pos_ first, since the end offset comes from it. depth_ is read here, which
    // is why punctuator() emits before adjusting the depth.
    tokens_.push_back(ModuleToken{kind, std::move(value), offset(begin), offset(pos_), depth_, line});
  }

  // value holds the decoded text: \n, \r and \t become control characters, any other escaped
  // character stands for itself (\q gives q), and a backslash-newline continuation is dropped but
  // counted in escaped_lines.
  std::optional<ModuleError> string_literal(char32_t quote) {
    const size_t begin = pos_;
    const uint32_t line = line_;
    uint32_t escaped_lines = 0;
    std::string value;
    for (++pos_;; ++pos_) {
      if (pos_ >= chars_.size()) return syntax("unterminated string", line);
      char32_t c = chars_[pos_].c;
      if (c == quote) break;
      if (c == '\n') return syntax("unterminated string", line + escaped_lines);
      if (c == '\\') {
        if (++pos_ >= chars_.size()) return syntax("unterminated string", line);
        c = chars_[pos_].c;
        if (c == '\r' && at(pos_ + 1) == '\n') ++pos_;  // a Windows line end continues too
        // Reads chars_[pos_] rather than c because a CRLF continuation has already moved pos_ onto
        // the line feed.
        if (chars_[pos_].c == '\n') {
          ++escaped_lines;
          continue;
        }
        c = c == 'n' ? U'\n' : c == 'r' ? U'\r' : c == 't' ? U'\t' : c;
      }
      append_utf8(value, c);
    }
    ++pos_;
    emit(Kind::String, begin, line, std::move(value));
    // line_ grows only after emit so the token carries the line where the string began.
    line_ += escaped_lines;
    return std::nullopt;
  }

  std::optional<ModuleError> block_comment() {
    for (pos_ += 2; pos_ < chars_.size(); ++pos_) {
      if (chars_[pos_].c == '*' && at(pos_ + 1) == '/') {
        pos_ += 2;
        return std::nullopt;
      }
      if (chars_[pos_].c == '\n') ++line_;
    }
    return syntax("unterminated block comment", line_);
  }

  // Judges from the previous token alone. A value (String, Literal, closing ')', ']' or '}', or a
  // non-keyword identifier) means division. Any other punctuator allows a regular expression,
  // including the second '+' of "i++", since each '+' is its own token.
  bool regex_may_start() const {
    if (tokens_.empty()) return true;
    const ModuleToken& last = tokens_.back();
    switch (last.kind) {
      case Kind::Punctuator: return last.text != ")" && last.text != "]" && last.text != "}";
      case Kind::Identifier: return regex_after_word(last.text);
      case Kind::String:
      case Kind::Literal: return false;
    }
    return false;
  }

  // Inside a character class a '/' does not end the pattern, so /[/]x/ is one token, and a
  // backslash skips the next code point. Trailing letters and digits are taken as flags.
  std::optional<ModuleError> regular_expression() {
    const size_t begin = pos_;
    bool in_class = false;
    for (++pos_;; ++pos_) {
      if (pos_ >= chars_.size() || chars_[pos_].c == '\n')
        return syntax("unterminated regular expression", line_);
      const char32_t c = chars_[pos_].c;
      if (c == '\\') {
        ++pos_;
      } else if (c == '[') {
        in_class = true;
      } else if (c == ']') {
        in_class = false;
      } else if (c == '/' && !in_class) {
        break;
      }
    }
    while (++pos_ < chars_.size() && (is_ascii_alnum(chars_[pos_].c) || is_unicode_alnum(chars_[pos_].c))) {
    }
    emit(Kind::Literal, begin, line_, {});
    return std::nullopt;
  }

  // One part of a template literal, from its backquote or from the brace
  // closing a substitution, through the next backquote or "${".
  std::optional<ModuleError> template_part() {
    // On "${" it saves depth_ in templates_ without changing depth_, so the substitution's tokens
    // sit at the template's own depth and run() can tell which '}' resumes it. The token and any
    // error use the line where this part began.
    const size_t begin = pos_;
    const uint32_t line = line_;
    for (++pos_;; ++pos_) {
      if (pos_ >= chars_.size()) return syntax("unterminated template literal", line);
      const char32_t c = chars_[pos_].c;
      if (c == '\n') {
        ++line_;
      } else if (c == '\\') {
        ++pos_;  // a line feed escaped here is not counted; the lines of a template are never shown
      } else if (c == '`') {
        break;
      } else if (c == '$' && at(pos_ + 1) == '{') {
        ++pos_;
        templates_.push_back(depth_);
        break;
      }
    }
    // Steps past the closing backquote or the '{' of "${"; both belong to the Literal.
    ++pos_;
    emit(Kind::Literal, begin, line, {});
    return std::nullopt;
  }

  // Every punctuator is one code point except "..." and "?.". "?." is not taken before a digit, so
  // x?.5 lexes as '?' then .5, and operators such as "++" or "=>" come out as separate tokens.
  void punctuator(char32_t c) {
    const size_t begin = pos_;
    size_t length = 1;
    if (c == '.' && at(pos_ + 1) == '.' && at(pos_ + 2) == '.') length = 3;
    if (c == '?' && at(pos_ + 1) == '.' && !is_ascii_digit(at(pos_ + 2))) length = 2;
    pos_ += length;
    emit(Kind::Punctuator, begin, line_, text(begin, pos_));
    // Depth changes after emit, so "{" carries the outer depth and "}" the inner one, and a stray
    // '}' never takes it below 0.
    if (c == '{') ++depth_;
    if (c == '}' && depth_ > 0) --depth_;
  }

  std::vector<Char> chars_;
  // Source byte length, used as the offset of any position past the last code point.
  const uint64_t size_;
  // Index into chars_, not a byte offset.
  size_t pos_ = 0;
  uint32_t line_ = 1;
  uint64_t depth_ = 0;
  std::vector<uint64_t> templates_;  // brace depth at each open "${"
  std::vector<ModuleToken> tokens_;
};

// The walk over statement positions and the reading of import statements.
class StatementScan {
 public:
  // Holds a reference, so the token vector must outlive the scan.
  explicit StatementScan(const std::vector<ModuleToken>& tokens) : t_(tokens) {}

  // Parentheses and brackets are counted here, while braces come from each token's depth; a
  // keyword counts only when all three are zero. After an "export", or after an import that fails
  // to parse, scanning resumes at the next token, so later statements are still judged.
  std::variant<ModuleScan, std::vector<ModuleError>> run() {
    uint64_t parens = 0;
    uint64_t brackets = 0;
    for (size_t i = 0; i < t_.size();) {
      if (t_[i].depth == 0 && parens == 0 && brackets == 0 && statement_keyword(i)) {
        if (t_[i].text == "export") {
          errors_.emplace_back().value = ModuleError::ExportNotAllowed{t_[i].line};
          ++i;
          continue;
        }
        size_t next = i + 1;
        if (auto error = import_statement(next)) {
          errors_.push_back(*std::move(error));
          ++i;
        } else {
          // next points past the statement, so its tokens are not rescanned for parentheses.
          i = next;
        }
        continue;
      }
      if (punct(i, "(")) ++parens;
      if (punct(i, ")") && parens > 0) --parens;
      if (punct(i, "[")) ++brackets;
      if (punct(i, "]") && brackets > 0) --brackets;
      ++i;
    }
    // Any error discards the scan, including imports already read.
    if (!errors_.empty()) return std::move(errors_);
    return std::move(scan_);
  }

 private:
  bool kind(size_t i, Kind k) const { return i < t_.size() && t_[i].kind == k; }
  bool punct(size_t i, std::string_view text) const { return kind(i, Kind::Punctuator) && t_[i].text == text; }
  bool ident(size_t i, std::string_view text) const { return kind(i, Kind::Identifier) && t_[i].text == text; }

  // "import" or "export" where a statement may begin: not a property
  // (after "." or "?.", or as an object key), not a dynamic import or
  // import.meta. Depths are judged by the caller.
  bool statement_keyword(size_t i) const {
    if (!ident(i, "import") && !ident(i, "export")) return false;
    if (i > 0 && (punct(i - 1, ".") || punct(i - 1, "?."))) return false;
    if (punct(i + 1, ":") && i > 0 && (punct(i - 1, "{") || punct(i - 1, ","))) return false;
    return t_[i].text == "export" || !(punct(i + 1, "(") || punct(i + 1, "."));
  }

  // Reads the statement whose "import" is just before `k`, leaving `k`
  // after it.
  std::optional<ModuleError> import_statement(size_t& k) {
    // k starts on the token after "import". A String there is a side-effect import with no
    // bindings; otherwise a default identifier (optionally followed by ',' and a clause) or a
    // clause alone must precede "from" and the module String.
    const ModuleToken& keyword = t_[k - 1];
    ModuleImport record{{}, {}, keyword.start, 0, keyword.line};
    if (!kind(k, Kind::String)) {
      if (kind(k, Kind::Identifier)) {
        record.bindings.push_back({ImportBinding::Default{t_[k].text}});
        // k advances whether or not a ',' follows, so in "import a 'm'" it reaches the string and
        // the 'from' check fails.
        if (punct(++k, ",")) {
          if (auto error = import_clause(++k, record.bindings, keyword.line)) return error;
        }
      } else if (auto error = import_clause(k, record.bindings, keyword.line)) {
        return error;
      }
      if (!ident(k, "from")) return syntax("expected 'from' in import statement", keyword.line);
      if (!kind(++k, Kind::String)) return syntax("expected module name string after 'from'", keyword.line);
    }
    record.module = t_[k].text;
    record.end = t_[k].end;
    // end covers a trailing ';': import common from "common"; gives start 0 and end 28 rather than
    // 27.
    if (punct(++k, ";")) record.end = t_[k++].end;
    // The record is stored even when its name is rejected, but the resulting error discards the
    // whole scan.
    record_module_name(record.module, keyword.line);
    scan_.imports.push_back(std::move(record));
    return std::nullopt;
  }

  // A brace list or a namespace clause at `k`, leaving `k` after it.
  std::optional<ModuleError> import_clause(size_t& k, std::vector<ImportBinding>& bindings, uint32_t line) {
    // A trailing comma is accepted because the loop rechecks for '}' after each ',', so { a, b as
    // c, } gives a and c; an empty {} gives no bindings.
    if (punct(k, "*")) {
      if (!ident(++k, "as")) return syntax("expected 'as' after '*' in import statement", line);
      if (!kind(++k, Kind::Identifier)) return syntax("expected identifier after '* as'", line);
      bindings.push_back({ImportBinding::Namespace{t_[k++].text}});
      return std::nullopt;
    }
    if (!punct(k, "{")) return syntax("expected import bindings ({ ... }, * as ns, or default identifier)", line);
    ++k;
    while (!punct(k, "}")) {
      if (!kind(k, Kind::Identifier)) return syntax("expected exported name in import { ... }", line);
      // Without "as" the local name equals the imported one.
      ImportBinding::Named named{t_[k].text, t_[k].text};
      if (ident(++k, "as")) {
        if (!kind(++k, Kind::Identifier)) return syntax("expected local identifier after 'as'", line);
        named.local = t_[k++].text;
      }
      bindings.push_back({std::move(named)});
      if (punct(k, "}")) break;
      if (!punct(k, ",")) return syntax("expected ',' or '}' in import { ... }", line);
      ++k;
    }
    ++k;
    return std::nullopt;
  }

  void record_module_name(const std::string& name, uint32_t line) {
    if (!is_valid_name(SpecKind::TestModule, name)) {
      errors_.push_back(ModuleError{ModuleError::InvalidModuleName{name, line}});
      return;
    }
    // Rejected names never reach modules; seen_ keeps modules free of duplicates, in
    // first-appearance order.
    if (seen_.insert(name).second) scan_.modules.push_back(name);
  }

  const std::vector<ModuleToken>& t_;
  ModuleScan scan_;
  std::set<std::string> seen_;
  std::vector<ModuleError> errors_;
};

}  // namespace

std::variant<std::vector<ModuleToken>, ModuleError> tokenize_module_source(std::string_view source) {
  // A fresh Lexer per call, as run() moves its tokens out.
  return Lexer(source).run();
}

std::variant<ModuleScan, std::vector<ModuleError>> parse_module_statements(std::string_view source) {
  auto tokens = tokenize_module_source(source);
  // A lexical error becomes a one-element list, keeping the promise that an error list is never
  // empty.
  if (auto* error = std::get_if<ModuleError>(&tokens)) return std::vector<ModuleError>{std::move(*error)};
  return StatementScan(std::get<std::vector<ModuleToken>>(tokens)).run();
}

bool script_is_module(const spec::Test& test) {
  // Listed imports decide without scanning, so a broken script with imports still counts as a
  // module.
  if (!test.imports.empty()) return true;
  auto scan = parse_module_statements(test.script);
  const ModuleScan* found = std::get_if<ModuleScan>(&scan);
  // Any error (syntax, bad name or export) makes the script a module, as does any statement-level
  // import.
  return !found || !found->imports.empty();
}

}  // namespace qm
