// URLs and texts shown with their passwords hidden: a redirect's Location
// and libcurl's messages are the server's and the environment's text. Any
// bytes must come back in linear time, never a crash, and a text without an
// '@' holds no password and comes back as it was (one cut short, without a
// ':').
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
  // A text cut short: without a ':' there is no password to hide.
  std::string cut = qm::hide_url_passwords_before_a_cut(text);
  if (text.find(':') == std::string_view::npos && cut != text) std::abort();
  return 0;
}
