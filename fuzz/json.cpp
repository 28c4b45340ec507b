// The JSON reader on hostile text: no crash, and whatever it accepts writes
// out as text that reads back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = qm::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  for (const std::string& text : {qm::json::dump(*value), qm::json::dump_pretty(*value)}) {
    auto again = qm::json::parse(text);
    if (!again || qm::json::dump(*again) != qm::json::dump(*value)) std::abort();
  }
  return 0;
}
