// The target format readers: the input as a format text, and as a TOML
// value read the way a template use's value is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "spec/loader.h"
#include "spec/target_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)qm::spec::parse_format_segments(input);
  auto document = qm::spec::load_spec_toml("v = " + std::string(input));
  if (document && document->contains("v")) (void)qm::spec::parse_target_format(document->at("v"));
  return 0;
}
