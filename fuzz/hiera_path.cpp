// Hiera data-file patterns: the first line is the pattern, the rest the
// relative path it is matched against. A match must account for every
// variable with a value of at least one character and no "/".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "importers/hiera/hiera.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  std::string_view pattern = input.substr(0, newline);
  std::string_view text = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  auto segments = qm::importers::parse_hiera_path(pattern);
  size_t variables = 0;
  for (const auto& s : segments) variables += s.variable;
  std::vector<qm::importers::HieraCapture> captures;
  if (!qm::importers::match_hiera_path(segments, text, captures)) return 0;
  if (captures.size() != variables) __builtin_trap();
  for (const auto& c : captures)
    if (c.value.empty() || c.value.find('/') != std::string::npos) __builtin_trap();
  return 0;
}
