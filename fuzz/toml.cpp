// The TOML reader on arbitrary bytes, in both versions and with comments
// collected; what it accepts must also survive the writer and read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "toml/toml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool v11 : {false, true}) {
    qm::toml::ParseOptions options;
    options.toml_1_1 = v11;
    options.collect_decor = true;
    auto doc = qm::toml::parse(text, options);
    if (!doc) {
      const auto* e = doc.error().find<qm::toml::ParseError>();
      if (!e || e->offset > text.size()) __builtin_trap();
      (void)qm::toml::locate(text, e->offset);
      continue;
    }
    std::string out = qm::toml::write(doc->root);
    auto again = qm::toml::parse(out, options);
    if (!again || qm::toml::write(again->root) != out) __builtin_trap();
    (void)qm::toml::to_json(doc->root);
  }
  return 0;
}
