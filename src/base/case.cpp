#include "base/case.h"

#include <algorithm>
#include <optional>

#include "base/text.h"

namespace qm {

namespace {

struct CaseMapping {
  char32_t code;
  char32_t mapping[3];  // unused places 0
};

#include "base/case_tables.inc"

}  // namespace

std::string to_upper_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    std::optional<char32_t> c = decode_utf8(text, pos);
    if (!c) {
      out.append(text.substr(start, pos - start));
      continue;
    }
    auto it = std::lower_bound(std::begin(kUpperCaseMappings), std::end(kUpperCaseMappings), *c,
                               [](const CaseMapping& m, char32_t code) { return m.code < code; });
    if (it == std::end(kUpperCaseMappings) || it->code != *c) {
      append_utf8(out, *c);
      continue;
    }
    for (char32_t mapped : it->mapping)
      if (mapped != 0) append_utf8(out, mapped);
  }
  return out;
}

}  // namespace qm
