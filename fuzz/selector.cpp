// The short selector form as typed on a command line, then matched and
// written back; anything that parses must also read back from its JSON form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/selector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto selector = qm::parse_selector_short_form(text);
  if (!selector) return 0;
  qm::LabelMap labels{{"a", "1"}, {"host.name", "Web-01"}, {"n", "-42"}};
  qm::selector_matches(*selector, labels);
  auto again = qm::parse_selector_table(qm::selector_to_json(*selector));
  if (!again || !(*again == *selector)) std::abort();
  return 0;
}
