/*
 * Decodes UTF-8 one character at a time, turning each byte of an invalid sequence into its own
 * pseudo-character, and builds white-space tests and trimming on that decoding.
 */
#include "core/chars.h"

#include "base/text.h"
#include "base/unicode.h"

namespace qm::core {

char32_t next_char(std::string_view text, size_t& pos) {
  unsigned char first = static_cast<unsigned char>(text[pos]);
  if (first < 0x80) {
    ++pos;
    return first;
  }
  size_t start = pos;
  if (auto c = decode_utf8(text, pos)) return *c;
  // On a failed decode, exactly one byte is consumed, whatever decode_utf8 left in pos, so the
  // next call starts at the following byte.
  pos = start + 1;
  return kInvalidByteBase + first;
}

bool is_white_space(char32_t c) {
  // Pseudo-characters of invalid bytes lie past U+10FFFF: never white space.
  return c < kInvalidByteBase && unicode::is_white_space(c);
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
