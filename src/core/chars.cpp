#include "core/chars.h"

#include "base/text.h"

namespace qm::core {

char32_t next_char(std::string_view text, size_t& pos) {
  unsigned char first = static_cast<unsigned char>(text[pos]);
  if (first < 0x80) {
    ++pos;
    return first;
  }
  size_t start = pos;
  if (auto c = decode_utf8(text, pos)) return *c;
  pos = start + 1;
  return kInvalidByteBase + first;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t at = pos;
    if (!is_white_space(next_char(text, pos))) {
      if (begin == text.size()) begin = at;
      end = pos;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace qm::core
