// Any bytes: the PromQL parser answers with a tree or a message, never a
// crash, and in time linear in the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "promql/promql.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = qm::promql::parse(text);
  if (parsed) {
    // The tree's references must stay inside it.
    const auto& e = *parsed;
    if (e.root >= e.nodes.size()) __builtin_trap();
    for (uint32_t a : e.args)
      if (a >= e.nodes.size()) __builtin_trap();
  }
  return 0;
}
