// UTF-8 and the quoted form used in messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

bool is_valid_utf8(std::string_view text);
// Decodes the scalar at text[pos], advancing pos; nullopt (pos advanced past
// the longest start of a sequence that could still have been valid, at least
// one byte) when the bytes there are not valid UTF-8.
std::optional<char32_t> decode_utf8(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t scalar);
// Number of Unicode scalar values; invalid sequences count one each.
size_t count_scalars(std::string_view text);
// Valid UTF-8 with U+FFFD in place of each invalid sequence.
std::string lossy_utf8(std::string_view text);

// Equal bytes once A-Z are taken as a-z on both sides; every other byte,
// those of non-ASCII letters included, must match as it is.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
// The text without the Unicode white space (line terminators included) at
// its end; bytes that are not UTF-8 are never white space.
std::string_view trim_end_white_space(std::string_view text);
// The text without ASCII white space (space, \t, \r, \n, \f, \v) at
// either end, as configuration file readers see blanks.
std::string_view trim_ascii_blanks(std::string_view text);
// The text without the "/" characters at its end: a server URL or a folder
// to which "/more" is appended.
std::string_view without_trailing_slashes(std::string_view text);

// The whole text as a decimal from 0 to 2^32-1, one leading "+" allowed;
// none for anything else (empty, a sign alone, blanks, out of range).
std::optional<uint32_t> parse_u32(std::string_view text);

// A size in messages: "256 MiB", "64 KiB" or "1000 bytes".
std::string size_text(uint64_t bytes);

// The text between double quotes, with `"` and `\` escaped, \t \r \n \0,
// and invisible or unusual characters as \u{hex}.
std::string quoted(std::string_view text);
// For std::string arguments, argument-dependent lookup also finds
// std::quoted, which would win over the string_view overload.
inline std::string quoted(const std::string& text) { return quoted(std::string_view(text)); }
inline std::string quoted(std::string& text) { return quoted(std::string_view(text)); }
inline std::string quoted(const char* text) { return quoted(std::string_view(text)); }
// One character between single quotes: the same escapes, except that `'` is
// escaped and `"` is not.
std::string quoted_char(char32_t c);

}  // namespace qm
