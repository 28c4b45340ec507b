// The lint's walk over whatever the tokenizer makes of arbitrary bytes, in
// every mode, with and without a declaration: no crash, no hang. The compile
// step is left out: the walk must hold on token lists no engine accepted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "testscript/lint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view script(reinterpret_cast<const char*>(data), size);
  auto tokens = qm::tokenize_script(script);
  if (!tokens) return 0;
  const qm::TestDeclaration declaration{{"user"}, {"a.txt"}};
  for (qm::TestMode mode : {qm::TestMode::browser, qm::TestMode::desktop, qm::TestMode::unknown}) {
    qm::lint_script_tokens(*tokens, std::nullopt, mode);
    qm::lint_script_tokens(*tokens, declaration, mode);
  }
  return 0;
}
