// Asks QuickJS whether a test script compiles, without running it. The
// script is compiled as a global script named "test.js" in a fresh engine
// instance (64 MiB memory limit) that is released afterwards, so nothing of
// one check is visible to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <quickjs.h>

namespace qm {

struct CompileError {
  bool has_line = false;
  uint32_t line = 0;  // meaningful only when has_line is set
  std::string message;

  bool operator==(const CompileError&) const = default;
};

// The whole check: creates the engine instance, compiles `script` and
// releases the instance. None when the script compiles.
std::optional<CompileError> check_script_compiles(std::string_view script);

// Compiles `text` (NUL-terminated, `length` bytes without the terminator)
// in `ctx` and throws the result away unrun. None when it compiles.
std::optional<CompileError> compile_test_script(JSContext* ctx, const char* text, size_t length);

// Describes an exception value taken from `ctx`; does not release it.
CompileError format_js_exception(JSContext* ctx, JSValueConst exception);

}  // namespace qm
