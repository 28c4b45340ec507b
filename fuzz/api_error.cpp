// Problem bodies come from the server: any bytes must give an ApiError and
// printable lines, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/api_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::ApiResponse response;
  response.status = 422;
  response.body.assign(reinterpret_cast<const char*>(data), size);
  qm::ApiError error = qm::parse_api_error(response);
  std::string text = qm::api_error_text(error);
  for (const qm::Diagnostic& d : error.diagnostics) text += qm::format_diagnostic_line(d);
  for (const qm::Diagnostic& d : qm::diagnostics_from_value(error.body)) text += qm::format_diagnostic_line(d);
  return text.empty() ? 1 : 0;
}
