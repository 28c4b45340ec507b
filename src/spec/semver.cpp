/*
 * Parses and prints semantic versions. parse_semver first splits off build metadata after the
 * first "+", then the pre-release after the first remaining "-", checking each with
 * valid_identifiers, and reads the three dot-separated numbers with parse_number. semver_text
 * joins the fields back and leaves out an empty pre-release or build.
 */
#include "spec/semver.h"

#include <fmt/format.h>

namespace qm::spec {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// "0", or digits not starting with "0", that fit 64 bits.
std::optional<uint64_t> parse_number(std::string_view text) {
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) return {};
  uint64_t value = 0;
  for (char c : text) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // The test runs before multiplying, so the product never wraps: at value 1844674407370955161,
    // digit 5 still fits and digit 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return {};
    value = value * 10 + digit;
  }
  return value;
}

bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!is_identifier_char(c)) return false;
    // Only pre-release identifiers get this rule: "01" is refused, while "0", "0a" and "-01" pass.
    if (numeric_without_leading_zero && id.size() > 1 && id[0] == '0' && all_digits(id))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVersion> parse_semver(std::string_view text) {
  SemVersion out;
  // Build is cut first because it may itself hold "-". For example, 1.0.0+b-1 has build "b-1" and
  // no pre-release.
  const size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (!valid_identifiers(build, false)) return {};
    out.build = build;
    text = text.substr(0, plus);
  }
  const size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    const std::string_view pre = text.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return {};
    out.pre = pre;
    text = text.substr(0, dash);
  }
  uint64_t* parts[] = {&out.major, &out.minor, &out.patch};
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = i < 2 ? text.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return {};
    const auto number = parse_number(text.substr(0, dot));
    if (!number) return {};
    *parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return out;
}

std::string semver_text(const SemVersion& v) {
  std::string out = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  if (!v.pre.empty()) out.append("-").append(v.pre);
  if (!v.build.empty()) out.append("+").append(v.build);
  return out;
}

}  // namespace qm::spec
