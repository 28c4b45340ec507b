// The glob compiler and matcher: the first line is the pattern, the rest the
// text it is matched against, both ways of case.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  std::string_view pattern = input.substr(0, newline);
  std::string_view text = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  auto compiled = qm::compile_glob(pattern);
  if (!compiled) return 0;
  qm::glob_match(*compiled, text, false);
  qm::glob_match(*compiled, text, true);
  return 0;
}
