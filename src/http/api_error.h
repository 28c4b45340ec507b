// Failed replies and the findings they report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnostic.h"
#include "base/json.h"
#include "http/transport.h"

namespace qm {

std::string_view level_name(Level level);
std::string_view severity_name(Severity severity);

// A reply whose status is not a success. Travels as the payload of an Error
// whose message is api_error_text().
struct ApiError {
  uint16_t status = 0;
  std::string code;
  std::string title;
  std::optional<std::string> detail;
  std::vector<Diagnostic> diagnostics;
  Json body;
  // "GET https://host/api/v1/hosts" for a reply that holds no problem body
  // (a proxy's page, an empty body, a redirect): where the failure came
  // from, shown before any other line of it.
  std::optional<std::string> request;
};

// The detail is the problem's `detail` or, for a body that is not JSON, its
// text: an HTML page by its title alone, a redirect by where it points.
// Either is cut to a length fit for one message, its whole size said.
ApiError parse_api_error(const ApiResponse& response);
// Whether a reply's body, read as JSON, is a problem: an object with a
// string `title`, `detail` or `code`.
bool is_problem_body(const Json& body);
// The detail texts' longest length in bytes before they are cut.
inline constexpr size_t kMaxDetailBytes = 1000;
// The text when it is no longer, else its first kMaxDetailBytes ended on a
// whole character, "…" and the size of the whole: server text in a message.
// A text that must be cut has its passwords hidden first (the kept bytes
// are counted after, the size of the whole is the text's as given).
std::string cut_for_message(std::string text);
// "STATUS DETAIL-or-TITLE" and " (CODE)" when there is a code; one line.
std::string api_error_text(const ApiError& error);
// The error value carrying `error`.
Error api_error_value(ApiError error);

// One finding from an object with the twelve member names or from an array
// of exactly twelve values in field order; none when it does not read.
std::optional<Diagnostic> diagnostic_from_value(const Json& value);
// The readable findings of an array, in order; unreadable ones are skipped.
std::vector<Diagnostic> collect_diagnostics(const Json::array_t& values);
// collect_diagnostics of an array, else nothing.
std::vector<Diagnostic> diagnostics_from_value(const Json& value);

std::string format_diagnostic_line(const Diagnostic& diagnostic);

// A reply body as JSON: one document (blanks around it allowed), else a
// JSON string of the text with invalid UTF-8 replaced; empty gives "".
Json body_as_json(std::string_view body);

}  // namespace qm
