// URLs and texts shown with their passwords hidden: a redirect's Location
// and libcurl's messages are the server's and the environment's text. Any
// bytes must come back in linear time, never a crash, and a text without an
// '@' holds no password and comes back as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string url = qm::url_for_display(text);
  std::string in_text = qm::hide_url_passwords(text);
  if (text.find('@') == std::string_view::npos && (url != text || in_text != text)) std::abort();
  return 0;
}
