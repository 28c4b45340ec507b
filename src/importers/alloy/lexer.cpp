// The Alloy lexer: one forward pass over the bytes, looking at most two
// bytes ahead except where a comment or raw string searches for its end.
#include <fmt/format.h>

#include "base/text.h"
#include "base/unicode.h"
#include "importers/alloy/alloy.h"

namespace qm::importers {

// The "line:column: message" form is used both as the Error text and by the parser's error_at, so
// lexer and parser errors read the same way.
std::string AlloySyntaxError::text() const { return fmt::format("{}:{}: {}", line, column, message); }

AlloySyntaxError alloy_error_at(std::string_view source, size_t offset, std::string message) {
  size_t p = std::min(offset, source.size());
  while (p > 0 && p < source.size() && (static_cast<unsigned char>(source[p]) & 0xC0) == 0x80) --p;
  std::string_view before = source.substr(0, p);
  size_t line_start = before.rfind('\n');
  uint32_t line = 1;
  for (char c : before) line += c == '\n';
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  auto column = static_cast<uint32_t>(1 + count_scalars(before.substr(line_start)));
  return {std::move(message), line, column};
}

namespace {

// The formatted text becomes the message, and the AlloySyntaxError rides along as a payload so
// callers can still read its line and column.
Error syntax_error(std::string_view source, size_t offset, std::string message) {
  AlloySyntaxError e = alloy_error_at(source, offset, std::move(message));
  std::string text = e.text();
  return Error::with_payload(std::move(text), std::move(e));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns -1 for any non-hex character. escape_digits rejects that along with any digit at or
// above its base, so '8' fails an octal escape.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// These are tried before kOneCharOps, so the longest operator wins: "<==" lexes as "<=" then "=".
constexpr std::string_view kTwoCharOps[] = {"==", "!=", "<=", ">=", "&&", "||"};
// There is no '&' or '|' here, so a lone one is an illegal character. '/' only reaches this list
// when it is not followed by '/' or '*', which run() takes as comments first.
constexpr std::string_view kOneCharOps = "{}[]()=,.:<>!+-*/%^";

class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(source) {}

  // The pre-pass reports the first bad sequence at its own offset before any token exists. The
  // main loop then alternates whitespace, comments and one token at a time. It ends only by
  // returning an error or the finished list, which always closes with a single Eof.
  Result<AlloyTokens> run() {
    // Strings and comments copy bytes unchecked; only whole UTF-8 keeps
    // every decoded text valid.
    for (size_t pos = 0; pos < src_.size();) {
      if (static_cast<unsigned char>(src_[pos]) < 0x80) {
        ++pos;
        continue;
      }
      size_t at = pos;
      // On success decode_utf8 advances pos past the character, and the scan resumes there.
      if (!decode_utf8(src_, pos)) return syntax_error(src_, at, "invalid UTF-8");
    }
    // Configurations average well over four bytes a token.
    out_.tokens.reserve(src_.size() / 4 + 1);
    while (true) {
      skip_whitespace();
      if (p_ >= src_.size()) {
        // Eof is always marked as following a line break, whatever came before it, and its start
        // and end both equal the source size.
        out_.tokens.push_back({AlloyTokenKind::Eof, {}, src_.size(), src_.size(), true});
        return std::move(out_);
      }
      if (src_[p_] == '/' && p_ + 1 < src_.size() && src_[p_ + 1] == '/') {
        line_comment();
        continue;
      }
      if (src_[p_] == '/' && p_ + 1 < src_.size() && src_[p_ + 1] == '*') {
        // A failure ends the whole run; the tokens gathered so far are not returned.
        TRY(block_comment());
        continue;
      }
      TRY(token());
    }
  }

 private:
  // Skips space, tab, form feed and '\r'. Only '\n' marks the next token as starting a line. A
  // vertical tab is not skipped, so it reaches token() as an illegal character.
  void skip_whitespace() {
    while (p_ < src_.size()) {
      char c = src_[p_];
      if (c == '\n') {
        newline_ = true;
      } else if (c != ' ' && c != '\t' && c != '\f' && c != '\r') {
        return;
      }
      ++p_;
    }
  }

  // Records the span [start, p_), so p_ must already be past the token. Clearing newline_ means
  // only the first token after a break gets the mark.
  void push(AlloyTokenKind kind, std::string text, size_t start) {
    out_.tokens.push_back({kind, std::move(text), start, p_, newline_});
    newline_ = false;
  }

  // Stores the text after "//", with one leading space and all trailing Unicode white space
  // removed, keyed by the offset of "//". It stops at the '\n' without consuming it, so
  // skip_whitespace still sets newline_. Example: "//  two" keeps " two", and "// note  \r" keeps
  // "note".
  void line_comment() {
    size_t start = p_;
    size_t end = src_.find('\n', p_);
    if (end == std::string_view::npos) end = src_.size();
    std::string_view text = src_.substr(p_ + 2, end - p_ - 2);
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // Trailing white space by the Unicode property: walk back over whole
    // characters.
    size_t keep = text.size();
    while (keep > 0) {
      size_t q = keep - 1;
      while (q > 0 && (static_cast<unsigned char>(text[q]) & 0xC0) == 0x80) --q;
      size_t pos = q;
      auto c = decode_utf8(text, pos);
      // The walk stops when the character does not end exactly at keep or is not white space. The
      // source was validated up front, so decoding here is expected to succeed.
      if (!c || pos != keep || !unicode::is_white_space(*c)) break;
      keep = q;
    }
    out_.comments.push_back({start, std::string(text.substr(0, keep))});
    p_ = end;
  }

  Status block_comment() {
    size_t close = src_.find("*/", p_ + 2);
    if (close == std::string_view::npos) return syntax_error(src_, p_, "comment not terminated");
    // A block comment that spans lines counts as a line break for the next token. The comment's
    // text is not recorded.
    if (src_.substr(p_, close - p_).find('\n') != std::string_view::npos) newline_ = true;
    p_ = close + 2;
    return {};
  }

  Status token() {
    size_t start = p_;
    char c = src_[p_];
    // A non-ASCII character can only start an identifier. Anything else, such as a byte order mark
    // or a no-break space, is reported with its code point.
    if (static_cast<unsigned char>(c) >= 0x80) {
      size_t pos = p_;
      auto cp = decode_utf8(src_, pos);
      if (!cp) return syntax_error(src_, p_, "invalid UTF-8");
      if (unicode::is_alphabetic(*cp)) return identifier();
      return syntax_error(src_, p_, "illegal character " + quoted_char(*cp));
    }
    if (is_ascii_letter(c) || c == '_') return identifier();
    // A '.' followed by a digit starts a number, so "a.5" lexes as identifier "a" then number
    // ".5", and "1.2.3" as "1.2" then ".3".
    if (is_digit(c) || (c == '.' && p_ + 1 < src_.size() && is_digit(src_[p_ + 1]))) return number();
    if (c == '"') return quoted_string();
    if (c == '`') return raw_string();
    for (std::string_view op : kTwoCharOps) {
      if (op[0] == c && p_ + 1 < src_.size() && op[1] == src_[p_ + 1]) {
        p_ += 2;
        push(AlloyTokenKind::Punct, std::string(op), start);
        return {};
      }
    }
    if (kOneCharOps.find(c) != std::string_view::npos) {
      ++p_;
      push(AlloyTokenKind::Punct, std::string(1, c), start);
      return {};
    }
    return syntax_error(src_, p_, "illegal character " + quoted_char(static_cast<unsigned char>(c)));
  }

  // Continues over ASCII letters, digits and '_', and over non-ASCII characters that are
  // alphabetic or numeric, so "x²" is one identifier. It stops at the first other character and
  // leaves it for token().
  Status identifier() {
    size_t start = p_;
    while (p_ < src_.size()) {
      char c = src_[p_];
      if (is_ascii_letter(c) || is_digit(c) || c == '_') {
        ++p_;
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x80) break;
      size_t pos = p_;
      auto cp = decode_utf8(src_, pos);
      if (!cp || !(unicode::is_alphabetic(*cp) || unicode::is_numeric(*cp))) break;
      p_ = pos;
    }
    push(AlloyTokenKind::Ident, std::string(src_.substr(start, p_ - start)), start);
    return {};
  }

  void digits() {
    while (p_ < src_.size() && is_digit(src_[p_])) ++p_;
  }

  // Reads digits, an optional fraction that may be empty (as in "1."), and an optional exponent
  // that needs at least one digit after an optional sign. Example: for "1else" it reads "1", takes
  // the 'e', finds 'l' and fails at the number's start. For "10s" it stops before the 's'.
  Status number() {
    size_t start = p_;
    digits();
    if (p_ < src_.size() && src_[p_] == '.') {
      ++p_;
      digits();
    }
    if (p_ < src_.size() && (src_[p_] == 'e' || src_[p_] == 'E')) {
      ++p_;
      if (p_ < src_.size() && (src_[p_] == '+' || src_[p_] == '-')) ++p_;
      if (p_ >= src_.size() || !is_digit(src_[p_])) return syntax_error(src_, start, "exponent has no digits");
      digits();
    }
    push(AlloyTokenKind::Number, std::string(src_.substr(start, p_ - start)), start);
    return {};
  }

  // Reads exactly `count` digits of `base` after the escape letter.
  Result<uint32_t> escape_digits(size_t backslash, size_t count, int base) {
    // Errors point at the backslash. p_ moves one byte per digit, so on success it sits just past
    // the escape. Eight hex digits at most always fit in uint32_t.
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i, ++p_) {
      int d = p_ < src_.size() ? hex_value(src_[p_]) : -1;
      if (d < 0 || d >= base) return syntax_error(src_, backslash, "illegal character in escape sequence");
      value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    }
    return value;
  }

  // Raw bytes, including tab and '\r', are copied as they are. A '\n' or the end of input before
  // the closing quote fails at the opening quote.
  Status quoted_string() {
    size_t start = p_++;
    std::string value;
    while (true) {
      if (p_ >= src_.size() || src_[p_] == '\n') return syntax_error(src_, start, "string literal not terminated");
      char c = src_[p_];
      if (c == '"') {
        ++p_;
        break;
      }
      if (c != '\\') {
        value += c;
        ++p_;
        continue;
      }
      // Errors inside an escape are reported at the backslash, not at the string's start.
      size_t backslash = p_++;
      if (p_ >= src_.size()) return syntax_error(src_, start, "string literal not terminated");
      char e = src_[p_];
      switch (e) {
        case '"': value += '"'; ++p_; continue;
        case '\\': value += '\\'; ++p_; continue;
        case 'a': value += '\a'; ++p_; continue;
        case 'b': value += '\b'; ++p_; continue;
        case 'f': value += '\f'; ++p_; continue;
        case 'n': value += '\n'; ++p_; continue;
        case 'r': value += '\r'; ++p_; continue;
        case 't': value += '\t'; ++p_; continue;
        case 'v': value += '\v'; ++p_; continue;
        default: break;
      }
      uint32_t code = 0;
      bool byte = true;
      if (e == 'x') {
        ++p_;
        code = TRY(escape_digits(backslash, 2, 16));
      } else if (e >= '0' && e <= '7') {
        code = TRY(escape_digits(backslash, 3, 8));
      } else if (e == 'u' || e == 'U') {
        ++p_;
        code = TRY(escape_digits(backslash, e == 'u' ? 4 : 8, 16));
        byte = false;
      } else {
        return syntax_error(src_, backslash, "unknown escape sequence");
      }
      if (byte && code > 0x7F) return syntax_error(src_, backslash, "byte escapes above 0x7f are not supported");
      if (!byte && ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF))
        return syntax_error(src_, backslash, "escape sequence is invalid Unicode code point");
      append_utf8(value, static_cast<char32_t>(code));
    }
    push(AlloyTokenKind::String, std::move(value), start);
    return {};
  }

  // Takes everything up to the next backtick, newlines included, with no escapes, and drops every
  // '\r', so "a\r\nb" becomes "a\nb". Line breaks inside the literal do not set newline_.
  Status raw_string() {
    size_t start = p_;
    size_t close = src_.find('`', p_ + 1);
    if (close == std::string_view::npos) return syntax_error(src_, start, "raw string literal not terminated");
    std::string value;
    for (char c : src_.substr(p_ + 1, close - p_ - 1))
      if (c != '\r') value += c;
    p_ = close + 1;
    push(AlloyTokenKind::String, std::move(value), start);
    return {};
  }

  std::string_view src_;
  size_t p_ = 0;
  // Starts true so the first token counts as beginning a line.
  bool newline_ = true;
  AlloyTokens out_;
};

}  // namespace

Result<AlloyTokens> tokenize_alloy(std::string_view source) { return Lexer(source).run(); }

}  // namespace qm::importers
