// A Telegraf configuration text through the whole conversion into a layer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "importers/telegraf/telegraf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const qm::spec::ImportOptions options{"admins", "layers/imported", std::nullopt, 400};
  (void)qm::importers::merge_telegraf_plugin_tables("fuzz.conf", "imported-fuzz",
                                                    "layers/imported/fuzz.toml", text, options);
  return 0;
}
