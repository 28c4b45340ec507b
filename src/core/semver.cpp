/*
 * Parses semantic versions and version requirements and ranks versions by precedence. A small
 * cursor, Reader, does the byte-level work: numbers, dot-separated identifier lists and single
 * expected characters. Each failure names what was being read and shows the character at the read
 * position. parse_semver and parse_version_req each drive one Reader from the start of the text to
 * its end. read_comparator reads one comparator from the Reader shared across the list, and
 * compare_semver orders parsed versions field by field, handing identifier lists to
 * compare_identifiers.
 */
#include "core/semver.h"

#include <fmt/format.h>

namespace qm {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Identifier characters are ASCII letters, digits and '-'; a '.' or '+' ends an identifier, which
// is how the next segment or the build part is found.
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Messages name what was being read and show the offending character.
Error unexpected(std::string_view text, size_t pos, std::string_view reading) {
  if (pos >= text.size()) return Error(fmt::format("unexpected end of input while parsing {}", reading));
  return Error(fmt::format("unexpected character '{}' while parsing {}", text[pos], reading));
}

// Holds the text and a read position that only moves forward; fail reports the character at that
// position, or the end of input.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  // The at_end test keeps a request for NUL from matching at the end, where peek also returns NUL.
  bool eat(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }
  void skip_spaces() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
      ++pos_;
  }
  Error fail(std::string_view reading) const { return unexpected(text_, pos_, reading); }

  // Reads a run of ASCII digits. No digits at all is an error at the current character, and a run
  // longer than one digit that starts with '0' is rejected, so "0" passes and "01" does not.
  Result<uint64_t> number(std::string_view reading) {
    const size_t start = pos_;
    uint64_t value = 0;
    while (!at_end() && is_digit(peek())) {
      const uint64_t digit = static_cast<uint64_t>(peek() - '0');
      // value*10+digit would exceed UINT64_MAX exactly when value > (UINT64_MAX-digit)/10, so
      // "18446744073709551616" fails on its last digit instead of wrapping, while
      // "18446744073709551615" is accepted.
      if (value > (UINT64_MAX - digit) / 10)
        return Error(fmt::format("value out of range while parsing {}", reading));
      value = value * 10 + digit;
      ++pos_;
    }
    if (pos_ == start) return fail(reading);
    if (pos_ - start > 1 && text_[start] == '0')
      return Error(fmt::format("invalid leading zero in {}", reading));
    return value;
  }

  // Dot-separated identifiers; numeric ones of the pre-release take no
  // leading zero.
  Result<std::vector<std::string>> identifiers(std::string_view reading, bool numeric_rule) {
    std::vector<std::string> out;
    // At least one segment is read, and a segment with no identifier characters fails; this
    // rejects a trailing "-" or "+" and doubled dots such as "a..b".
    do {
      const size_t start = pos_;
      while (!at_end() && is_ident_char(peek())) ++pos_;
      if (pos_ == start) return Error(fmt::format("empty identifier segment in {}", reading));
      std::string_view ident = text_.substr(start, pos_ - start);
      bool numeric = true;
      for (char c : ident) numeric = numeric && is_digit(c);
      if (numeric_rule && numeric && ident.size() > 1 && ident[0] == '0')
        return Error(fmt::format("invalid leading zero in {}", reading));
      out.emplace_back(ident);
    } while (eat('.'));
    return out;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

bool is_wildcard(char c) { return c == '*' || c == 'x' || c == 'X'; }

// Reads an optional operator, white space, then one to three numbers; whatever follows is left in
// the Reader for the caller. Without an operator, op keeps its Caret default unless a wildcard
// makes it Wildcard.
Result<VersionComparator> read_comparator(Reader& r) {
  VersionComparator out;
  bool explicit_op = true;
  if (r.eat('=')) out.op = VersionOp::Exact;
  else if (r.eat('>')) out.op = r.eat('=') ? VersionOp::GreaterEq : VersionOp::Greater;
  else if (r.eat('<')) out.op = r.eat('=') ? VersionOp::LessEq : VersionOp::Less;
  else if (r.eat('~')) out.op = VersionOp::Tilde;
  else if (r.eat('^')) out.op = VersionOp::Caret;
  else explicit_op = false;
  r.skip_spaces();
  out.major = TRY(r.number("major version number"));
  if (r.eat('.')) {
    // A wildcard minor ends the comparator with minor and patch absent, and a following patch may
    // only be another wildcard: "1.x.X" parses and "1.*.3" fails at the 3.
    if (is_wildcard(r.peek())) {
      r.eat(r.peek());
      if (!explicit_op) out.op = VersionOp::Wildcard;
      if (r.eat('.') && !(is_wildcard(r.peek()) && r.eat(r.peek())))
        return r.fail("patch version number");
      return out;
    }
    out.minor = TRY(r.number("minor version number"));
    if (r.eat('.')) {
      if (is_wildcard(r.peek())) {
        r.eat(r.peek());
        if (!explicit_op) out.op = VersionOp::Wildcard;
        return out;
      }
      out.patch = TRY(r.number("patch version number"));
      // A pre-release is looked for only after a patch number, so in "1.2-rc" the '-' is left
      // unread and the requirement parser rejects it.
      if (r.eat('-')) out.pre = TRY(r.identifiers("pre-release identifier", true));
    }
  }
  return out;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// Numeric identifiers may be longer than any integer type (and, in build
// metadata, carry leading zeros): compare their digits without the zeros,
// first by count, then byte-wise.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Keeps at least the last character, so "000" becomes "0" rather than empty.
  auto strip = [](std::string_view t) {
    size_t zeros = 0;
    while (zeros + 1 < t.size() && t[zeros] == '0') ++zeros;
    return t.substr(zeros);
  };
  std::string_view da = strip(a), db = strip(b);
  // Without leading zeros, more digits means a larger value, and equal lengths compare byte-wise
  // in numeric order. "11" against "2" is greater on length; "7" against "007" ties on digits, and
  // the original lengths 1 and 3 make "7" lower.
  if (auto c = da.size() <=> db.size(); c != 0) return c;
  if (auto c = da.compare(db) <=> 0; c != 0) return c;
  return a.size() <=> b.size();
}

// Two numeric identifiers compare by value, a numeric one ranks below an alphanumeric one, and two
// alphanumeric ones compare byte-wise, so "ALPHA" ranks below "alpha".
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool na = all_digits(a[i]), nb = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) c = compare_numeric(a[i], b[i]);
    else if (na != nb) c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    else c = a[i].compare(b[i]) <=> 0;
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering compare_semver(const SemVersion& a, const SemVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases; otherwise an empty list is a
  // prefix and ranks lower, which is what build metadata wants.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

// The empty check gives its own message; otherwise each of major and minor must be followed by a
// dot, then come an optional pre-release and an optional build.
Result<SemVersion> parse_semver(std::string_view text) {
  if (text.empty()) return Error("empty string, expected a semver version");
  Reader r(text);
  SemVersion out;
  out.major = TRY(r.number("major version number"));
  if (!r.eat('.')) return r.fail("major version number");
  out.minor = TRY(r.number("minor version number"));
  if (!r.eat('.')) return r.fail("minor version number");
  out.patch = TRY(r.number("patch version number"));
  if (r.eat('-')) out.pre = TRY(r.identifiers("pre-release identifier", true));
  if (r.eat('+')) out.build = TRY(r.identifiers("build metadata", false));
  // Anything left fails at its first character, such as trailing space or the '.' of a fourth
  // number.
  if (!r.at_end()) return r.fail("version");
  return out;
}

// Leading and trailing white space is skipped. A lone "*" yields an empty comparator list, and any
// other text is comparators separated by commas.
Result<VersionReq> parse_version_req(std::string_view text) {
  Reader r(text);
  r.skip_spaces();
  if (r.at_end()) return Error("empty string, expected a semver version requirement");
  VersionReq out;
  // The bare '*' must be the whole requirement, so "*, 1" fails at the comma.
  if (r.eat('*')) {
    r.skip_spaces();
    if (!r.at_end()) return r.fail("version requirement");
    return out;
  }
  // Each round reads one comparator and then needs either the end or a comma. "1 2" fails at the
  // 2, and "1.2," fails at the end when the next comparator finds no major number.
  while (true) {
    out.comparators.push_back(TRY(read_comparator(r)));
    r.skip_spaces();
    if (r.at_end()) break;
    if (!r.eat(',')) return r.fail("version requirement");
    r.skip_spaces();
  }
  return out;
}

}  // namespace qm
