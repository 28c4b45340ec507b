#include "http/api_error.h"

#include <array>

#include <fmt/format.h>

#include "base/json_access.h"
#include "base/text.h"
#include "base/url.h"

namespace qm {
namespace {

constexpr std::array<std::string_view, 4> kLevels = {"syntax", "spec", "schema", "sandbox"};
constexpr std::array<std::string_view, 3> kSeverities = {"error", "warning", "info"};
constexpr std::array<std::string_view, 12> kFields = {
    "level", "severity",   "code",          "message",       "file",          "path",
    "line",  "host",       "agent_kind",    "agent_version", "artifact_hash", "secret"};

// A name, or an object whose one member is that name holding null.
template <size_t N>
std::optional<size_t> read_choice(const Json& v, const std::array<std::string_view, N>& names) {
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = v.get_ptr<const std::string*>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = &v.begin().key();
  }
  if (!name) return std::nullopt;
  for (size_t i = 0; i < N; ++i)
    if (*name == names[i]) return i;
  return std::nullopt;
}

// Reads field `index` from `v` into `d`; false when the value does not fit.
bool read_field(Diagnostic& d, size_t index, const Json& v) {
  auto text = [&](std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  switch (index) {
    case 0: {
      auto l = read_choice(v, kLevels);
      if (!l) return false;
      d.level = static_cast<Level>(*l);
      return true;
    }
    case 1: {
      auto s = read_choice(v, kSeverities);
      if (!s) return false;
      d.severity = static_cast<Severity>(*s);
      return true;
    }
    case 2:
    case 3:
      if (!v.is_string()) return false;
      (index == 2 ? d.code : d.message) = v.get<std::string>();
      return true;
    case 4: return text(d.file);
    case 5: return text(d.path);
    case 6:
      if (v.is_null()) return true;
      if (v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX) {
        d.line = static_cast<uint32_t>(v.get<uint64_t>());
        return true;
      }
      return false;
    case 7: return text(d.host);
    case 8: return text(d.agent_kind);
    case 9: return text(d.agent_version);
    case 10: return text(d.artifact_hash);
    case 11: return text(d.secret);
  }
  return false;
}

}  // namespace

std::string_view level_name(Level level) { return kLevels[static_cast<size_t>(level)]; }
std::string_view severity_name(Severity severity) {
  return kSeverities[static_cast<size_t>(severity)];
}

std::optional<Diagnostic> diagnostic_from_value(const Json& value) {
  Diagnostic d;
  if (value.is_array()) {
    if (value.size() != kFields.size()) return std::nullopt;
    for (size_t i = 0; i < kFields.size(); ++i)
      if (!read_field(d, i, value[i])) return std::nullopt;
    return d;
  }
  if (!value.is_object()) return std::nullopt;
  // A JSON object value holds each member name once, so a field can only be
  // named twice in the text, where the JSON reader deals with it.
  bool seen_required[4] = {};
  for (const auto& [key, member] : value.items()) {
    for (size_t i = 0; i < kFields.size(); ++i) {
      if (key != kFields[i]) continue;
      if (!read_field(d, i, member)) return std::nullopt;
      if (i < 4) seen_required[i] = true;
    }
  }
  for (bool seen : seen_required)
    if (!seen) return std::nullopt;
  return d;
}

std::vector<Diagnostic> collect_diagnostics(const Json::array_t& values) {
  std::vector<Diagnostic> out;
  for (const Json& v : values)
    if (auto d = diagnostic_from_value(v)) out.push_back(std::move(*d));
  return out;
}

std::vector<Diagnostic> diagnostics_from_value(const Json& value) {
  if (!value.is_array()) return {};
  return collect_diagnostics(value.get_ref<const Json::array_t&>());
}

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

size_t find_ignoring_case(std::string_view text, std::string_view needle, size_t from) {
  for (size_t i = from; i + needle.size() <= text.size(); ++i)
    if (starts_with_ignoring_case(text.substr(i), needle)) return i;
  return std::string_view::npos;
}

bool is_redirect(const ApiResponse& response) {
  return response.status >= 300 && response.status <= 399 && !response.redirect_url.empty();
}

bool is_html(const ApiResponse& response) {
  for (const auto& [name, value] : response.headers)
    if (name == "content-type") return starts_with_ignoring_case(value, "text/html");
  std::string_view body = response.body;
  while (!body.empty() && (body.front() == ' ' || body.front() == '\t' || body.front() == '\r' || body.front() == '\n'))
    body.remove_prefix(1);
  return starts_with_ignoring_case(body, "<!doctype html") || starts_with_ignoring_case(body, "<html");
}

// The text of the page's <title>, white space folded and the common
// entities read; empty when there is none. A title that runs to the end of
// a page cut in transfer was cut with it.
std::string html_title(std::string_view page, bool page_cut) {
  size_t open = find_ignoring_case(page, "<title", 0);
  if (open == std::string_view::npos) return {};
  size_t start = page.find('>', open);
  if (start == std::string_view::npos) return {};
  size_t end = find_ignoring_case(page, "</title", ++start);
  std::string_view raw = page.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&apos;", '\''}, {"&nbsp;", ' '}};
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '&') {
      for (const auto& [entity, replacement] : kEntities) {
        if (raw.substr(i).starts_with(entity)) {
          c = replacement;
          i += entity.size() - 1;
          break;
        }
      }
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (end == std::string_view::npos && page_cut) out = hide_url_passwords_before_a_cut(out);
  return lossy_utf8(out);
}

// "N bytes", or "more than N bytes" for a body that was cut in transfer.
std::string body_size_text(size_t size, bool cut) {
  return fmt::format("{}{} bytes", cut ? "more than " : "", size);
}

// At most kMaxDetailBytes of the text, ended on a whole character, then "…"
// and the whole size: that of the body the text is, when it is one, as the
// server sent it. The text is cut only once its passwords are hidden: a cut
// that took away the '@' after one would leave its start for anyone to read
// ("http://u:PwCu…"). A text that came cut short (a body cut in transfer)
// may end so already, and hides what follows a ':' at its end too.
std::string cut_detail(std::string text, std::optional<size_t> body_size = std::nullopt, bool body_cut = false) {
  if (text.size() <= kMaxDetailBytes && !body_cut) return text;
  const size_t whole_size = body_size.value_or(text.size());
  text = body_cut ? hide_url_passwords_before_a_cut(text) : hide_url_passwords(text);
  if (text.size() <= kMaxDetailBytes && !body_cut) return text;
  size_t keep = std::min(text.size(), kMaxDetailBytes);
  while (keep > 0 && keep < text.size() && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  text.resize(keep);
  return fmt::format("{}\u2026 ({} in all)", text, body_size_text(whole_size, body_cut));
}

}  // namespace

std::string cut_for_message(std::string text) { return cut_detail(std::move(text)); }

bool is_problem_body(const Json& body) {
  return string_member(body, "title") || string_member(body, "detail") || string_member(body, "code");
}

Json body_as_json(std::string_view body) {
  if (auto parsed = json::parse(body); parsed.ok()) return std::move(parsed).value();
  return Json(lossy_utf8(body));
}

ApiError parse_api_error(const ApiResponse& response) {
  ApiError e;
  e.body = body_as_json(response.body);
  e.status = response.status;
  e.code = text_member(e.body, "code");
  e.title = optional_text_member(e.body, "title").value_or(fmt::format("HTTP {}", e.status));
  e.detail = optional_text_member(e.body, "detail");
  if (e.detail) {
    e.detail = cut_detail(std::move(*e.detail));
  } else if (is_redirect(response) && !is_problem_body(e.body)) {
    // libcurl makes a relative location absolute with the user information
    // of the request's URL.
    e.detail = fmt::format("redirected to {} (not followed)", url_for_display(lossy_utf8(response.redirect_url)));
  } else if (e.body.is_string() && !e.body.get_ref<const std::string&>().empty()) {
    if (!is_html(response)) {
      e.detail = cut_detail(e.body.get<std::string>(), response.body.size(), response.body_cut);
    } else if (std::string title = html_title(response.body, response.body_cut); !title.empty()) {
      e.detail = cut_detail(std::move(title));
    } else {
      e.detail = fmt::format("an HTML page of {}", body_size_text(response.body.size(), response.body_cut));
    }
  }
  // Stricter than collect_diagnostics: one unreadable finding voids the list.
  if (const Json& list = member(e.body, "diagnostics"); list.is_array()) {
    std::vector<Diagnostic> all = diagnostics_from_value(list);
    if (all.size() == list.size()) e.diagnostics = std::move(all);
  }
  return e;
}

std::string api_error_text(const ApiError& error) {
  std::string text = fmt::format("{} {}", error.status, error.detail ? *error.detail : error.title);
  if (!error.code.empty()) text += fmt::format(" ({})", error.code);
  return text;
}

Error api_error_value(ApiError error) {
  std::string text = api_error_text(error);
  return Error::with_payload(std::move(text), std::move(error));
}

std::string format_diagnostic_line(const Diagnostic& d) {
  std::string location;
  if (d.file) {
    location += *d.file;
    if (d.line) location += fmt::format(":{}", *d.line);
  }
  if (d.path) {
    if (!location.empty()) location += ' ';
    location += *d.path;
  }
  if (d.host) location += fmt::format(" [{}]", *d.host);
  if (d.agent_kind && d.agent_version)
    location += fmt::format(" [{} {}]", *d.agent_kind, *d.agent_version);
  if (location.empty())
    return fmt::format("{} [{}] {} ({})", severity_name(d.severity), level_name(d.level),
                       d.message, d.code);
  return fmt::format("{} [{}] {}: {} ({})", severity_name(d.severity), level_name(d.level),
                     location, d.message, d.code);
}

}  // namespace qm
