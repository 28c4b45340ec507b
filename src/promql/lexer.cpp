/*
 * Turns a PromQL expression into tokens one at a time, each holding its byte offsets and a view of
 * its text in the input. next picks a mode from brace_open_: inside braces lex_inside_braces reads
 * label names, matcher operators, strings and commas; otherwise lex_statement reads operators,
 * numbers, words and brackets, and while bracket_open_ is set it reads digits as durations and a
 * letter or colon as the subquery colon. The mode flags and paren_depth_ change only as the tokens
 * that open and close them are produced, so the sequence of next calls alone decides the mode. The
 * first error is sticky: every later next returns it again.
 */
#include "promql/lexer.h"

#include <fmt/format.h>

#include <utility>

#include "base/text.h"

namespace qm::promql {
namespace {

// Used as the lookahead past the end of input; no case in either switch matches it.
constexpr char kEof = 0;  // a NUL byte in the input is refused like any stray character

// ASCII only: a byte of 0x80 or above is never a letter, so non-ASCII text outside strings is
// refused as an unexpected character.
bool is_alpha(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Keyword {
  std::string_view word;
  Tok type;
};

// Keywords are matched case-insensitively. "inf" and "nan" are numbers.
constexpr Keyword kKeywords[] = {
    {"and", Tok::land},
    {"or", Tok::lor},
    {"unless", Tok::lunless},
    {"atan2", Tok::atan2},
    {"sum", Tok::sum},
    {"avg", Tok::avg},
    {"count", Tok::count},
    {"min", Tok::min},
    {"max", Tok::max},
    {"group", Tok::group},
    {"stddev", Tok::stddev},
    {"stdvar", Tok::stdvar},
    {"topk", Tok::topk},
    {"bottomk", Tok::bottomk},
    {"count_values", Tok::count_values},
    {"quantile", Tok::quantile},
    {"offset", Tok::offset},
    {"by", Tok::by},
    {"without", Tok::without},
    {"on", Tok::on},
    {"ignoring", Tok::ignoring},
    {"group_left", Tok::group_left},
    {"group_right", Tok::group_right},
    {"bool", Tok::bool_},
    {"start", Tok::start},
    {"end", Tok::end},
    {"inf", Tok::number},
    {"nan", Tok::number},
};

// Folds only ASCII capitals in word, and lower must already be lowercase: ("SUM", "sum") is true,
// ("Sum", "su") fails on length.
bool equals_lower(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Returns 16 for any non-hex character, so callers need only test the result against their base:
// '8' passes for base 16 but not for base 8.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 16;
}

}  // namespace

// Both ranges depend on the order of Tok in lexer.h: sum through quantile and add through atan2
// must stay contiguous.
bool is_aggregator(Tok t) { return t >= Tok::sum && t <= Tok::quantile; }
bool is_binary_operator(Tok t) { return t >= Tok::add && t <= Tok::atan2; }

// The test order matters: aggregators and keywords both lie at or after Tok::by, so aggregators
// are caught first. For example, "+" gives <op:+>, "by" gives <by>, and "(" or "=~" gives the text
// in double quotes.
std::string describe(const Token& t) {
  switch (t.type) {
    case Tok::eof: return "end of input";
    case Tok::error: return std::string(t.text);
    case Tok::identifier: return "identifier " + quoted(t.text);
    case Tok::metric_identifier: return "metric identifier " + quoted(t.text);
    case Tok::number: return "number " + quoted(t.text);
    case Tok::string: return "string " + quoted(t.text);
    case Tok::duration: return "duration " + quoted(t.text);
    default: break;
  }
  if (is_binary_operator(t.type)) return fmt::format("<op:{}>", t.text);
  if (is_aggregator(t.type)) return fmt::format("<aggr:{}>", t.text);
  if (t.type >= Tok::by) return fmt::format("<{}>", t.text);
  return fmt::format("\"{}\"", t.text);
}

// The text runs from start to the current pos_, so callers advance pos_ past the token before
// calling.
Token Lexer::make(Tok type, size_t start) const {
  return Token{type, static_cast<uint32_t>(start), static_cast<uint32_t>(pos_),
               in_.substr(start, pos_ - start)};
}

// The error token's text is a view into message_; this holds up because after a failure next
// returns early and fail is not reached again.
Token Lexer::fail(size_t start, std::string message) {
  failed_ = true;
  message_ = std::move(message);
  return Token{Tok::error, static_cast<uint32_t>(start), static_cast<uint32_t>(pos_), message_};
}

Token Lexer::next() {
  // After a failure every call returns an empty-span error at pos_ with the same message.
  if (failed_) return Token{Tok::error, static_cast<uint32_t>(pos_), static_cast<uint32_t>(pos_), message_};
  return brace_open_ ? lex_inside_braces() : lex_statement();
}

// Comments run from "#" to the end of the line, inside braces as well.
void Lexer::skip_space_and_comments() {
  // Alternates between skipping whitespace and skipping comments until neither applies; a comment
  // stops before its newline, which the next round consumes as whitespace.
  for (;;) {
    while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
    if (pos_ >= in_.size() || in_[pos_] != '#') return;
    while (pos_ < in_.size() && in_[pos_] != '\n' && in_[pos_] != '\r') ++pos_;
  }
}

// The character at `start`, whole even when it takes several bytes.
Token Lexer::fail_character(size_t start, std::string_view what) {
  size_t end = start;
  // On success end moves past one whole character; for a broken sequence the message quotes just
  // the one byte.
  if (!decode_utf8(in_, end)) end = start + 1;
  // Putting pos_ back to start makes the error token end where it begins.
  pos_ = start;
  return fail(start, fmt::format("{}: {}", what, quoted(in_.substr(start, end - start))));
}

Token Lexer::lex_statement() {
  skip_space_and_comments();
  size_t start = pos_;
  if (pos_ >= in_.size()) {
    // An open brace never reaches this point, since inside braces lex_inside_braces reports its
    // own end-of-input error.
    if (paren_depth_ != 0) return fail(start, "unclosed left parenthesis");
    if (bracket_open_) return fail(start, "unclosed left bracket");
    return make(Tok::eof, start);
  }
  char c = in_[pos_++];
  char peek = pos_ < in_.size() ? in_[pos_] : kEof;
  switch (c) {
    case ',': return make(Tok::comma, start);
    case '*': return make(Tok::mul, start);
    case '/': return make(Tok::div, start);
    case '%': return make(Tok::mod, start);
    case '+': return make(Tok::add, start);
    case '-': return make(Tok::sub, start);
    case '^': return make(Tok::pow, start);
    case '@': return make(Tok::at, start);
    case '=':
      if (peek == '=') { ++pos_; return make(Tok::eqlc, start); }
      // Outside braces "=~" is meaningless, so it is refused instead of becoming "=" followed by a
      // stray "~".
      if (peek == '~') return fail(start, "unexpected character after '=': '~'");
      return make(Tok::eql, start);
    case '!':
      if (peek == '=') { ++pos_; return make(Tok::neq, start); }
      return fail(start, "unexpected character after '!'");
    case '<':
      if (peek == '=') { ++pos_; return make(Tok::lte, start); }
      return make(Tok::lss, start);
    case '>':
      if (peek == '=') { ++pos_; return make(Tok::gte, start); }
      return make(Tok::gtr, start);
    case '"':
    case '\'':
    case '`': return lex_string(start, c);
    case '(':
      ++paren_depth_;
      return make(Tok::left_paren, start);
    case ')':
      // A ")" with no matching "(" drives the depth to -1, as in ")1".
      if (--paren_depth_ < 0) return fail(start, "unexpected right parenthesis ')'");
      return make(Tok::right_paren, start);
    case '{':
      brace_open_ = true;
      return make(Tok::left_brace, start);
    // An open brace switches modes, so a "}" seen here never closes one.
    case '}': return fail(start, "unexpected character: '}'");
    case '[':
      // Brackets do not nest; got_colon_ is reset so each bracket pair may hold one colon.
      if (bracket_open_) return fail(start, "unexpected left bracket '['");
      bracket_open_ = true;
      got_colon_ = false;
      return make(Tok::left_bracket, start);
    case ']':
      if (!bracket_open_) return fail(start, "unexpected right bracket ']'");
      bracket_open_ = false;
      return make(Tok::right_bracket, start);
    default: break;
  }
  // ".5" counts as a number, while a lone "." falls through to the unexpected-character error;
  // pos_ is rewound because scanning starts at the first character.
  if (is_digit(c) || (c == '.' && is_digit(peek))) {
    pos_ = start;
    return lex_number_or_duration(start);
  }
  if (is_alpha(c) || c == ':') {
    // Between brackets a letter or colon can only be the subquery colon;
    // Prometheus reads any of them as one, so "[5m a]" is a subquery too.
    if (bracket_open_) {
      // A second colon in one bracket pair, as in "[5m:1m:]", is refused.
      if (got_colon_) return fail(start, "unexpected colon ':'");
      got_colon_ = true;
      return make(Tok::colon, start);
    }
    return lex_word(start);
  }
  return fail_character(start, "unexpected character");
}

Token Lexer::lex_inside_braces() {
  skip_space_and_comments();
  size_t start = pos_;
  if (pos_ >= in_.size()) return fail(start, "unexpected end of input inside braces");
  char c = in_[pos_++];
  char peek = pos_ < in_.size() ? in_[pos_] : kEof;
  // Label names take letters, digits and "_" but no colon, and keywords are not looked up here, so
  // "{by=\"x\"}" reads by as a plain identifier.
  if (is_alpha(c)) {
    while (pos_ < in_.size() && is_alnum(in_[pos_])) ++pos_;
    return make(Tok::identifier, start);
  }
  switch (c) {
    case ',': return make(Tok::comma, start);
    case '"':
    case '\'':
    case '`': return lex_string(start, c);
    case '=':
      if (peek == '~') { ++pos_; return make(Tok::eql_regex, start); }
      return make(Tok::eql, start);
    case '!':
      if (peek == '~') { ++pos_; return make(Tok::neq_regex, start); }
      if (peek == '=') { ++pos_; return make(Tok::neq, start); }
      return fail(start, "unexpected character after '!' inside braces");
    // Braces do not nest.
    case '{': return fail(start, "unexpected left brace '{'");
    case '}':
      brace_open_ = false;
      return make(Tok::right_brace, start);
    default: return fail_character(start, "unexpected character inside braces");
  }
}

Token Lexer::lex_word(size_t start) {
  while (pos_ < in_.size() && (is_alnum(in_[pos_]) || in_[pos_] == ':')) ++pos_;
  std::string_view word = in_.substr(start, pos_ - start);
  // Keywords are tried before the word is classified: "Sum" becomes Tok::sum and "Inf" a number.
  // No keyword holds a colon, so a word with one is always a metric identifier.
  for (const Keyword& k : kKeywords)
    if (equals_lower(word, k.word)) return make(k.type, start);
  return make(word.find(':') == std::string_view::npos ? Tok::identifier : Tok::metric_identifier,
              start);
}

// Digits, an optional fraction and exponent, or a hexadecimal integer. The
// number must not run into a letter or digit (then it may be a duration).
bool Lexer::scan_number() {
  auto accept_run = [&](bool hex) {
    while (pos_ < in_.size() && (hex ? digit_value(in_[pos_]) < 16 : is_digit(in_[pos_]))) ++pos_;
  };
  bool hex = false;
  // The pos_ + 1 test makes sure both bytes exist; "0x" is only recognised as a prefix here.
  if (pos_ + 1 < in_.size() && in_[pos_] == '0' && (in_[pos_ + 1] == 'x' || in_[pos_ + 1] == 'X')) {
    pos_ += 2;
    hex = true;
  }
  accept_run(hex);
  // A fraction is scanned in hex mode as well; parse_number later refuses any hex literal that is
  // not all hex digits, such as "0x1.8".
  if (pos_ < in_.size() && in_[pos_] == '.') {
    ++pos_;
    accept_run(hex);
  }
  // Only reached in decimal mode, since in hex mode "e" is a digit. An exponent with no digits,
  // like "1e", is accepted here and refused by parse_number.
  if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    accept_run(false);
  }
  // False when the number runs into a letter or digit, leaving pos_ there: for "5m" it stops at
  // "m", and the caller then tries a duration.
  return pos_ >= in_.size() || !is_alnum(in_[pos_]);
}

// The rest of a duration after its first digits: unit letters and further
// digit runs. The units' order is checked when the duration is parsed.
bool Lexer::accept_remaining_duration() {
  auto accept = [&](std::string_view set) {
    if (pos_ < in_.size() && set.find(in_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  };
  // The first unit is required; the optional "s" turns "m" into "ms". Trace of "1h30m":
  // scan_number took "1", then "h", the digit run "30", then "m", and the end of input gives true.
  if (!accept("smhdwy")) return false;
  accept("s");
  while (accept("0123456789")) {
    while (accept("0123456789")) {
    }
    // After the first unit "y" is no longer accepted, so "1d1y" fails here, while an out-of-order
    // sequence such as "1m1h" lexes and is refused by parse_duration.
    if (!accept("smhdw")) return false;
    accept("s");
  }
  return pos_ >= in_.size() || !is_alnum(in_[pos_]);
}

Token Lexer::lex_number_or_duration(size_t start) {
  if (bracket_open_) {
    // Between brackets a bare number is an error: "[5]" reports a missing unit.
    if (scan_number()) return fail(start, "missing unit character in duration");
    if (accept_remaining_duration()) return make(Tok::duration, start);
    return fail(start, fmt::format("bad duration syntax: {}", quoted(in_.substr(start, pos_ - start))));
  }
  if (scan_number()) return make(Tok::number, start);
  // Outside brackets a duration is still a token, as in "offset 5m". "1.5h" lexes as a duration
  // too, and parse_duration refuses the ".".
  if (accept_remaining_duration()) return make(Tok::duration, start);
  return fail(start, fmt::format("bad number or duration syntax: {}",
                                 quoted(in_.substr(start, pos_ - start))));
}

// pos_ is just past the opening quote. Raw strings end only at a backtick and may span lines;
// quoted strings end at a newline. UTF-8 is checked in both.
Token Lexer::lex_string(size_t start, char quote) {
  for (;;) {
    if (pos_ >= in_.size())
      return fail(start, quote == '`' ? "unterminated raw string" : "unterminated quoted string");
    char c = in_[pos_];
    if (c == quote) {
      ++pos_;
      return make(Tok::string, start);
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      size_t at = pos_;
      auto scalar = decode_utf8(in_, pos_);
      // U+FFFD is refused as well: Prometheus cannot tell it from a broken sequence.
      if (!scalar || *scalar == 0xFFFD) {
        // pos_ is put back so the error points at the first byte of the bad sequence.
        pos_ = at;
        return fail(at, "invalid UTF-8 rune");
      }
      continue;
    }
    ++pos_;
    if (quote == '`') continue;
    if (c == '\n') return fail(start, "unterminated quoted string");
    if (c != '\\') continue;
    if (pos_ >= in_.size()) return fail(start, "escape sequence not terminated");
    char e = in_[pos_++];
    int digits = 0;
    int base = 16;
    uint32_t max = 0x10FFFF;
    switch (e) {
      // Single-letter escapes and "\\" need no digits. An escaped quote counts only for the
      // string's own quote character, so "\'" inside double quotes is an unknown escape.
      case 'a': case 'b': case 'f': case 'n': case 'r': case 't': case 'v': case '\\':
        continue;
      case 'x': digits = 2; max = 255; break;
      case 'u': digits = 4; break;
      case 'U': digits = 8; break;
      default:
        if (e == quote) continue;
        if (e >= '0' && e <= '7') {
          // Stepping back lets the digit loop read the first octal digit too; three digits in all,
          // so "\377" is 255 and passes while "\400" is 256 and is refused.
          --pos_;
          digits = 3;
          base = 8;
          max = 255;
          break;
        }
        // Stepping back onto the escape letter makes the message quote it, as with "q" for "\q".
        --pos_;
        return fail_character(pos_, "unknown escape sequence");
    }
    uint32_t value = 0;
    for (int i = 0; i < digits; ++i) {
      if (pos_ >= in_.size()) return fail(start, "escape sequence not terminated");
      int d = digit_value(in_[pos_]);
      // The error points at the offending character itself; in base 8, "8" and "9" give values of
      // at least 8 and are refused.
      if (d >= base) return fail(pos_, "illegal character in escape sequence");
      // At most eight hex digits, 32 bits, so value cannot overflow.
      value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
      ++pos_;
    }
    if (value > max || (value >= 0xD800 && value < 0xE000))
      return fail(start, "escape sequence is an invalid Unicode code point");
  }
}

}  // namespace qm::promql
