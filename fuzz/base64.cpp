// The base64 decoder on any text: what it accepts encodes back to the same
// text, as it accepts exactly what the encoder writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/digest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = qm::base64_decode(text);
  if (decoded && qm::base64_encode(*decoded) != text) std::abort();
  return 0;
}
