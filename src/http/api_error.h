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
};

ApiError parse_api_error(const ApiResponse& response);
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
