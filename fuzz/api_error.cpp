// Problem bodies come from the server: any bytes must give an ApiError and
// printable lines, never a crash. The first byte picks the kind of reply
// (a problem, a proxy's HTML page, a redirect, a body cut in transfer).
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/api_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::ApiResponse response;
  response.status = 422;
  if (size > 0) {
    const uint8_t kind = data[0];
    ++data;
    --size;
    if (kind & 1) response.headers.emplace_back("content-type", "text/html");
    if (kind & 2) {
      response.status = 302;
      response.redirect_url = "https://example.test/login";
    }
    response.body_cut = (kind & 4) != 0;
  }
  response.body.assign(reinterpret_cast<const char*>(data), size);
  qm::ApiError error = qm::parse_api_error(response);
  std::string text = qm::api_error_text(error);
  for (const qm::Diagnostic& d : error.diagnostics) text += qm::format_diagnostic_line(d);
  for (const qm::Diagnostic& d : qm::diagnostics_from_value(error.body)) text += qm::format_diagnostic_line(d);
  return text.empty() ? 1 : 0;
}
