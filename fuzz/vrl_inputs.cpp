// The local inputs of vector-vrl: the bytes read as an events file and as
// an enrichment table.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/local/vector_vrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)qm::parse_vrl_events("events.json", input);
  (void)qm::parse_enrichment_table(input);
  return 0;
}
