#include "base/case.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#include <wctype.h>
#endif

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

#ifdef _WIN32
// The system's invariant case mapping covers all of Unicode; a character
// whose lower case is not one UTF-16 unit of the same length stays as is.
char32_t to_lower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  wchar_t in[2];
  int n = 1;
  if (c >= 0x10000) {
    in[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    n = 2;
  } else {
    in[0] = static_cast<wchar_t>(c);
  }
  wchar_t out[2];
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, n, out, n, nullptr, nullptr, 0) != n) return c;
  if (n == 1) return (out[0] >= 0xD800 && out[0] < 0xE000) ? c : out[0];
  if (out[0] < 0xD800 || out[0] > 0xDBFF || out[1] < 0xDC00 || out[1] > 0xDFFF) return c;
  return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (static_cast<char32_t>(out[1]) - 0xDC00);
}
#else
// The C.UTF-8 locale's case tables cover all of Unicode; without it (a system
// without the locale) only ASCII letters change.
char32_t to_lower(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}
#endif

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
