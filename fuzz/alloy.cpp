// The Alloy parser and the import on arbitrary bytes: no crash, no leak,
// every refusal positioned; what parses prints back as text that parses
// to the same print.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "importers/alloy/alloy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = qm::importers::parse_alloy_source(text);
  if (!file) {
    if (!file.error().find<qm::importers::AlloySyntaxError>()) __builtin_trap();
    return 0;
  }
  std::string printed = qm::importers::render_alloy_statements(file->body);
  auto again = qm::importers::parse_alloy_source(printed);
  if (!again || qm::importers::render_alloy_statements(again->body) != printed) __builtin_trap();

  const qm::spec::ImportOptions options{"admins", "layers/imported", std::nullopt, 400};
  (void)qm::importers::convert_alloy_source("config.alloy", text, options);
  return 0;
}
