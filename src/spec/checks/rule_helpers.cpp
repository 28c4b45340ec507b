/*
 * Helpers the rule sets share. report builds a finding from a code, message and file, sets its
 * path and appends it to the list, while the predicates and check_duration_at_most judge text
 * forms the same way for every kind that calls them.
 */
#include "spec/checks/rule_helpers.h"

#include <algorithm>

#include "base/text.h"
#include "base/unicode.h"
#include "core/duration.h"

namespace qm::spec {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void report(Diagnostics& out, std::string_view file, std::string_view code, std::string message,
            std::string_view path) {
  push_diagnostic(out, with_path(make_diagnostic_fmt(code, std::move(message), file), path));
}

bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_test_name_pattern(std::string_view text) {
  // 253 bounds bytes, not characters, and the empty check is needed because all_of accepts an
  // empty range.
  if (text.empty() || text.size() > 253) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '.' || c == '-' || c == '*';
  });
}

bool is_label_text(std::string_view text) {
  size_t count = 0;
  bool visible = false;
  // count grows once per decoded character, so a multi-byte character counts once; text of 128
  // characters passes, and the 129th character meets count == 128 and fails.
  for (size_t pos = 0; pos < text.size(); ++count) {
    // A byte that is not UTF-8 counts as one character that is no blank.
    const char32_t c = decode_utf8(text, pos).value_or(U'\uFFFD');
    if (count == 128 || is_control_char(c)) return false;
    if (!unicode::is_white_space(c)) visible = true;
  }
  return visible;
}

void check_duration_at_most(Diagnostics& out, std::string_view file, std::string_view path,
                            std::string_view text, uint64_t max_seconds, std::string_view code,
                            std::string_view message) {
  auto duration = parse_duration(text);
  if (!duration) {
    report(out, file, "spec.invalid_duration", "invalid duration " + quoted(text), path);
    return;
  }
  // Example: max_seconds 300 with "300.5s" gives seconds 300 and nanos above zero, so it is
  // reported, while "300s" passes.
  if (duration->seconds > max_seconds || (duration->seconds == max_seconds && duration->nanos > 0))
    report(out, file, code, std::string(message), path);
}

}  // namespace qm::spec
