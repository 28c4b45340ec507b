#include "base/json_keys.h"

#include "base/text.h"

namespace qm {

// Json objects are std::maps ordered by std::string's comparison, which
// compares bytes as unsigned values: every Json is already in canonical order,
// and a copy is all it takes.
Json sort_json_keys(const Json& value) { return value; }

namespace {

bool is_plain_segment(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::string join_display_with_dots(const std::vector<std::string>& segments) {
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '.';
    out += is_plain_segment(segments[i]) ? segments[i] : quoted(segments[i]);
  }
  return out;
}

}  // namespace qm
