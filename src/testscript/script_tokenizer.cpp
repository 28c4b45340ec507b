#include "testscript/script_tokenizer.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/unicode.h"

namespace qm {
namespace {

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Unicode Alphabetic or Numeric; ASCII, nearly all of a script, without
// the table look-up.
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c);
  return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}
bool is_ident_start(char32_t c) {
  return is_ascii_letter(c) || c == '$' || c == '_' || (c >= 0xAA && unicode::is_alphabetic(c));
}
bool is_ident_part(char32_t c) { return is_alphanumeric(c) || c == '_' || c == '$'; }
bool ends_line_comment(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

// Identifiers after which a slash begins an operand, not a division.
bool slash_starts_regex_after(std::string_view word) {
  for (std::string_view w : {"do", "in", "of", "new", "case", "else", "void", "throw", "return",
                             "typeof", "delete"})
    if (word == w) return true;
  return false;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out.push_back(byte);
      ++pos;
    } else {
      out.push_back(decode_utf8(text, pos).value_or(U'\uFFFD'));
    }
  }
  return out;
}

std::string encode(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

class Tokenizer {
 public:
  // About one token per four characters in typical scripts; reserving
  // saves most of the regrowth.
  explicit Tokenizer(std::string_view script) : s_(decode(script)) { tokens_.reserve(s_.size() / 4); }

  Result<std::vector<ScriptToken>> run() {
    while (pos_ < s_.size()) {
      char32_t c = s_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x80 && unicode::is_white_space(c))) {
        ++pos_;
      } else if (c == '"' || c == '\'') {
        TRY(string_literal(c));
      } else if (c == '/') {
        TRY(slash());
      } else if (c == '`') {
        TRY(template_chunk());
      } else if (c == '}' && !templates_.empty() && templates_.back() == depth_) {
        templates_.pop_back();
        TRY(template_chunk());
      } else if (is_ident_start(c)) {
        size_t start = pos_++;
        while (pos_ < s_.size() && is_ident_part(s_[pos_])) ++pos_;
        emit(ScriptTokenKind::Ident, encode(std::u32string_view(s_).substr(start, pos_ - start)));
      } else if (is_ascii_digit(c) || (c == '.' && is_ascii_digit(at(pos_ + 1)))) {
        ++pos_;
        while (pos_ < s_.size() && (is_alphanumeric(s_[pos_]) || s_[pos_] == '_' || s_[pos_] == '.'))
          ++pos_;
        emit(ScriptTokenKind::Other, {});
      } else {
        punctuation(c);
      }
    }
    return std::move(tokens_);
  }

 private:
  // The character at `i`, or U+0000 past the end (never a digit, quote or
  // line feed, so lookahead needs no separate bounds test).
  char32_t at(size_t i) const { return i < s_.size() ? s_[i] : U'\0'; }

  void emit(ScriptTokenKind kind, std::string text, uint32_t line) {
    tokens_.push_back(ScriptToken{kind, std::move(text), line});
  }
  void emit(ScriptTokenKind kind, std::string text) { emit(kind, std::move(text), line_); }

  static Error error(uint32_t line, std::string message) {
    std::string text = fmt::format("line {}: {}", line, message);
    return Error::with_payload(std::move(text), ScriptTokenError{line, std::move(message)});
  }

  Status string_literal(char32_t quote) {
    const uint32_t start = line_;
    uint32_t continuations = 0;
    std::u32string content;
    ++pos_;
    while (pos_ < s_.size()) {
      char32_t c = s_[pos_];
      if (c == quote) {
        ++pos_;
        break;
      }
      if (c == '\\') {
        if (pos_ + 1 == s_.size()) {
          content.push_back(c);
          ++pos_;
          break;
        }
        char32_t next = s_[pos_ + 1];
        if (next == '\r' && at(pos_ + 2) == '\n') {
          // A Windows line end continues the line as a bare line feed does.
          ++continuations;
          pos_ += 3;
          continue;
        }
        if (next == '\n')
          ++continuations;
        else
          content.push_back(next == 'n' ? U'\n' : next == 't' ? U'\t' : next);
        pos_ += 2;
        continue;
      }
      if (c == '\n') return error(start + continuations, "unterminated string");
      content.push_back(c);
      ++pos_;
    }
    emit(ScriptTokenKind::Str, encode(content), start);
    line_ = start + continuations;
    return {};
  }

  Status slash() {
    char32_t next = at(pos_ + 1);
    if (next == '*') {
      pos_ += 2;
      while (pos_ < s_.size() && !(s_[pos_] == '*' && at(pos_ + 1) == '/')) {
        if (s_[pos_] == '\n') ++line_;
        ++pos_;
      }
      pos_ = std::min(pos_ + 2, s_.size());
      return {};
    }
    if (next == '/') {
      // The engine ends a line comment at any line terminator, so code after
      // a lone carriage return or U+2028 runs; it must not hide from the
      // rules. The terminator itself is white space to the main loop.
      while (pos_ < s_.size() && !ends_line_comment(s_[pos_])) ++pos_;
      return {};
    }
    if (!regex_may_start()) {
      punctuation('/');
      return {};
    }
    ++pos_;
    bool in_class = false;
    while (pos_ < s_.size()) {
      char32_t c = s_[pos_];
      if (c == '/' && !in_class) {
        ++pos_;
        break;
      }
      if (c == '\n') return error(line_, "unterminated regular expression");
      if (c == '[') in_class = true;
      if (c == ']') in_class = false;
      pos_ += c == '\\' ? 2 : 1;
    }
    pos_ = std::min(pos_, s_.size());
    while (pos_ < s_.size() && is_alphanumeric(s_[pos_])) ++pos_;
    emit(ScriptTokenKind::Other, {});
    return {};
  }

  // Whether a slash here begins a regular expression rather than dividing,
  // judged by the token before it.
  bool regex_may_start() const {
    if (tokens_.empty()) return true;
    const ScriptToken& last = tokens_.back();
    switch (last.kind) {
      case ScriptTokenKind::Str:
      case ScriptTokenKind::Other: return false;
      case ScriptTokenKind::Punct: return last.text != ")" && last.text != "]" && last.text != "}";
      case ScriptTokenKind::Ident: return slash_starts_regex_after(last.text);
    }
    return false;
  }

  // From a backquote, or from the brace that closes a substitution, to the
  // next backquote or "${".
  Status template_chunk() {
    const uint32_t start = line_;
    uint32_t line = start;
    ++pos_;
    while (true) {
      if (pos_ >= s_.size()) return error(start, "unterminated template literal");
      char32_t c = s_[pos_];
      if (c == '\\') {
        if (at(pos_ + 1) == '\n') ++line;
        pos_ += 2;
      } else if (c == '\n') {
        ++line;
        ++pos_;
      } else if (c == '`') {
        ++pos_;
        break;
      } else if (c == '$' && at(pos_ + 1) == '{') {
        templates_.push_back(depth_);
        pos_ += 2;
        break;
      } else {
        ++pos_;
      }
    }
    emit(ScriptTokenKind::Other, {}, start);
    line_ = line;
    return {};
  }

  void punctuation(char32_t c) {
    if (c == '?' && at(pos_ + 1) == '.' && !is_ascii_digit(at(pos_ + 2))) {
      emit(ScriptTokenKind::Punct, "?.");
      pos_ += 2;
      return;
    }
    if (c == '{') ++depth_;
    if (c == '}' && depth_ > 0) --depth_;
    std::string text;
    append_utf8(text, c);
    emit(ScriptTokenKind::Punct, std::move(text));
    ++pos_;
  }

  const std::u32string s_;
  size_t pos_ = 0;
  uint32_t line_ = 1;
  uint32_t depth_ = 0;
  std::vector<uint32_t> templates_;  // brace depth at each open "${"
  std::vector<ScriptToken> tokens_;
};

}  // namespace

Result<std::vector<ScriptToken>> tokenize_script(std::string_view script) {
  return Tokenizer(script).run();
}

}  // namespace qm
