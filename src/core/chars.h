// Character-level helpers shared by the core parsers (not part of the
// folder's public interface).
#pragma once

#include <cstddef>
#include <string_view>

namespace qm::core {

// A byte that does not start a valid UTF-8 sequence decodes to this base
// plus the byte, so it matches nothing but itself and the wildcards, and
// no two different inputs decode alike.
inline constexpr char32_t kInvalidByteBase = 0x110000;

// The character at text[pos], advancing pos past it. An invalid sequence
// yields one pseudo-character per byte.
char32_t next_char(std::string_view text, size_t& pos);

// Unicode's White_Space property.
bool is_white_space(char32_t c);

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace qm::core
