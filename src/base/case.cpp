#include "base/case.h"

#include <locale.h>
#include <wctype.h>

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

// The C.UTF-8 locale's case tables cover all of Unicode; without it (a system
// without the locale) only ASCII letters change.
char32_t to_lower(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

}  // namespace

std::string to_lower_simple(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    if (std::optional<char32_t> c = decode_utf8(text, pos))
      append_utf8(out, to_lower(*c));
    else
      out.append(text.substr(start, pos - start));
  }
  return out;
}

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
