/*
 * Implements the pure judgements declared for spec values: trimming, host allow-lists,
 * language-tag shape, version completion, time-zone lookup, file-name rules, star patterns, URL
 * hosts and parameter forms. host_allowed passes both sides through host_key before host_matches
 * compares them. trim_white_space decodes UTF-8 so that white space is judged by character, and it
 * feeds both host_key and parse_vector_version.
 */
#include "spec/checks/value_checks.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "base/unicode.h"

namespace qm::spec {
namespace {

#include "spec/checks/time_zone_names.inc"

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_scalar_param_value(const Json& value) {
  return value.is_string() || value.is_number() || value.is_boolean();
}

// A host or host pattern made comparable: trimmed, trailing dots dropped,
// ASCII letters lowered.
std::string host_key(std::string_view text) {
  // With " b.c.. " the trim gives "b.c..", and the dot loop gives "b.c"; only A to Z are lowered,
  // so "Ä" stays as written.
  text = trim_white_space(text);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool host_matches(std::string_view pattern, std::string_view host) {
  // For "*.b.c" rest is ".b.c": "a.b.c" is longer and ends with it, while "b.c" and "ab.c" are not
  // longer than rest, so neither matches.
  if (pattern.starts_with("*.")) {
    const std::string_view rest = pattern.substr(1);  // keeps the dot
    return host.size() > rest.size() && host.ends_with(rest);
  }
  return pattern == host;
}

bool is_forbidden_file_name_char(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  return std::u32string_view(U"\"/\\:*?<>|").find(c) != std::u32string_view::npos;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t pos = start;
    auto c = decode_utf8(text, pos);
    if (!c || !unicode::is_white_space(*c)) break;
    start = pos;
  }
  text.remove_prefix(start);
  // Walk forward so that multi-byte characters are decoded whole; the end is
  // just past the last character that is not white space.
  size_t end = 0;
  // An undecodable byte counts as not white space, as it does in the first loop. end only moves
  // past characters that are not white space, so an all-white text yields end 0 and the empty
  // view. The loop relies on decode_utf8 advancing pos on each call.
  for (size_t pos = 0; pos < text.size();) {
    auto c = decode_utf8(text, pos);
    if (!c || !unicode::is_white_space(*c)) end = pos;
  }
  return text.substr(0, end);
}

std::optional<std::string> secret_ref_of_value(const Json& value) {
  if (!value.is_object() || value.size() != 1) return {};
  auto it = value.find("secretRef");
  if (it == value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool host_allowed(std::span<const std::string> patterns, std::string_view host) {
  const std::string key = host_key(host);
  // A host that normalises to nothing, such as " . ", is never allowed, and patterns that
  // normalise to nothing are skipped.
  if (key.empty()) return false;
  for (const std::string& pattern : patterns) {
    const std::string prepared = host_key(pattern);
    if (!prepared.empty() && host_matches(prepared, key)) return true;
  }
  return false;
}

bool is_bcp47_tag(std::string_view text) {
  if (text.size() > 35) return false;
  // The first subtag must be 2 to 3 or 5 to 8 letters, and later ones 1 to 8 letters or digits.
  // "zh-Hant-TW" passes, while "en-" fails on the empty subtag after its dash.
  bool first = true;
  size_t start = 0;
  while (true) {
    const size_t dash = text.find('-', start);
    const std::string_view subtag =
        text.substr(start, dash == std::string_view::npos ? dash : dash - start);
    if (first) {
      const size_t n = subtag.size();
      if (n < 2 || n == 4 || n > 8 || !std::all_of(subtag.begin(), subtag.end(), is_ascii_letter))
        return false;
    } else if (subtag.empty() || subtag.size() > 8 ||
               !std::all_of(subtag.begin(), subtag.end(),
                            [](char c) { return is_ascii_letter(c) || is_ascii_digit(c); })) {
      return false;
    }
    if (dash == std::string_view::npos) return true;
    first = false;
    start = dash + 1;
  }
}

std::optional<SemVersion> parse_vector_version(std::string_view text) {
  text = trim_white_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  if (auto version = parse_semver(text); version.ok()) return std::move(version).value();
  const size_t cut = text.find_first_of("+-");
  const std::string_view core = text.substr(0, cut);
  const std::string_view suffix = cut == std::string_view::npos ? "" : text.substr(cut);
  std::string completed;
  // For "0.39-nightly" the core "0.39" has one dot and becomes "0.39.0-nightly", and "1" becomes
  // "1.0.0". Two or more dots already had their chance in the strict parse above, so they fail
  // here.
  switch (std::count(core.begin(), core.end(), '.')) {
    case 0:
      completed = fmt::format("{}.0.0{}", core, suffix);
      break;
    case 1:
      completed = fmt::format("{}.0{}", core, suffix);
      break;
    default:
      return {};
  }
  // The completed text is parsed strictly again, so leading zeros or an empty suffix after "-" are
  // still refused.
  auto version = parse_semver(completed);
  if (!version.ok()) return {};
  return std::move(version).value();
}

bool is_known_time_zone(std::string_view name) {
  if (name.empty() || name.starts_with('/') || name.find("..") != std::string_view::npos)
    return false;
  // binary_search needs kTimeZoneNames sorted by byte order; the match is exact, so letter case
  // and trailing spaces count.
  return std::binary_search(std::begin(kTimeZoneNames), std::end(kTimeZoneNames), name);
}

std::optional<std::string> check_spec_file_name(std::string_view name) {
  // Length counts decoded characters, not bytes, and is checked before every other rule.
  const size_t length = count_scalars(name);
  if (length < 1 || length > 128)
    return fmt::format("file name {} is not 1 to 128 characters", quoted(name));
  for (size_t pos = 0; pos < name.size();) {
    const char32_t c = decode_utf8(name, pos).value_or(U'\uFFFD');
    if (is_forbidden_file_name_char(c))
      return fmt::format("file name {} has {}, which a file name cannot have", quoted(name),
                         quoted_char(c));
  }
  if (name.front() == '.' || name.front() == ' ' || name.back() == '.' || name.back() == ' ')
    return fmt::format("file name {} starts or ends with a dot or space", quoted(name));
  if (name.find('.') == std::string_view::npos)
    return fmt::format("file name {} has no extension (orders.csv, logo.png)", quoted(name));
  return {};
}

bool star_pattern_matches(std::string_view pattern, std::string_view name) {
  const size_t first_star = pattern.find('*');
  if (first_star == std::string_view::npos) return pattern == name;
  const size_t last_star = pattern.rfind('*');
  const std::string_view head = pattern.substr(0, first_star);
  const std::string_view tail = pattern.substr(last_star + 1);
  // Head and tail must fit without overlapping: "ab*ba" against "aba" needs 4 bytes and gets 3.
  if (name.size() < head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail))
    return false;
  // The middle parts, leftmost first, in what lies between head and tail.
  std::string_view rest = name.substr(head.size(), name.size() - head.size() - tail.size());
  std::string_view middle =
      last_star > first_star ? pattern.substr(first_star + 1, last_star - first_star - 1) : "";
  // Each middle part is matched at its leftmost place after the previous one. With "*x*x*" and
  // "x", the first part takes the only x and the second is not found.
  while (!middle.empty()) {
    const size_t star = middle.find('*');
    const std::string_view part = middle.substr(0, star);
    const size_t at = rest.find(part);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + part.size());
    middle = star == std::string_view::npos ? std::string_view() : middle.substr(star + 1);
  }
  return true;
}

bool is_http_url(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

bool is_param_identifier(std::string_view text) {
  if (text.empty() || text.size() > 63 || is_ascii_digit(text.front())) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '$';
  });
}

bool is_allowed_param_value(const Json& value) {
  if (!value.is_array()) return is_scalar_param_value(value);
  return std::all_of(value.begin(), value.end(), is_scalar_param_value);
}

std::string url_host(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  std::string_view authority = url.substr(scheme_end + 3);
  // The authority ends at the first /, ? or #, so an @ in a query or fragment never counts as user
  // information.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // User information is dropped up to the last @, so "a@b@host" gives "host".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 address is returned without its brackets; if "]" is missing, the rest of the
  // authority is taken.
  if (authority.starts_with('[')) {
    authority.remove_prefix(1);
    return std::string(authority.substr(0, authority.find(']')));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace qm::spec
