// The module scanner on arbitrary bytes: no crash, no hang; a scan either
// fails with at least one error or gives imports whose offsets lie inside
// the source, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "testscript/module_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  auto result = qm::parse_module_statements(source);
  if (const auto* errors = std::get_if<std::vector<qm::ModuleError>>(&result)) {
    if (errors->empty()) std::abort();
    return 0;
  }
  uint64_t previous = 0;
  for (const qm::ModuleImport& i : std::get<qm::ModuleScan>(result).imports) {
    if (i.start < previous || i.start >= i.end || i.end > size) std::abort();
    previous = i.end;
  }
  return 0;
}
