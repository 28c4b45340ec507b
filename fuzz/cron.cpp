// The cron expression parser on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/cron.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto schedule = qm::parse_cron_expression(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)schedule;
  return 0;
}
