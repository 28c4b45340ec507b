// The script tokenizer on arbitrary bytes: no crash, no hang, and every
// token it returns starts on a line that exists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "testscript/script_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view script(reinterpret_cast<const char*>(data), size);
  auto tokens = qm::tokenize_script(script);
  if (!tokens) return 0;
  uint32_t lines = 1;
  for (char c : script) lines += c == '\n';
  uint32_t previous = 1;
  for (const qm::ScriptToken& t : *tokens) {
    if (t.line < previous || t.line > lines) std::abort();
    previous = t.line;
  }
  return 0;
}
