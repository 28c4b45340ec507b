// The base.json reader on hostile text: no crash, and whatever it accepts
// is written back as text that reads to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workcopy/working_copy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto info = qm::parse_base_info(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!info) return 0;
  std::string text = qm::base_info_text(*info);
  auto again = qm::parse_base_info(text);
  if (!again || qm::base_info_text(*again) != text) std::abort();
  return 0;
}
