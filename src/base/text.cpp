#include "base/text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include <cstdio>

#include "base/unicode.h"

namespace qm {

// An invalid sequence ends at the first byte that cannot continue it (the
// "maximal subpart" rule), so lossy decoding gives one U+FFFD per such part
// as other decoders do, and a good character after a bad byte is kept.
std::optional<char32_t> decode_utf8(std::string_view s, size_t& pos) {
  // The caller must keep pos below s.size(); pos moves before any check, so even a bad lead byte
  // consumes one byte and every call makes progress.
  auto c = static_cast<unsigned char>(s[pos++]);
  if (c < 0x80) return c;
  int length;
  char32_t cp;
  // Only the second byte gets a narrowed range; the loop widens it back to 80..BF after it. With
  // E0 the second byte must be at least A0, which rules out three-byte forms of values below
  // U+0800.
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    cp = c & 0x0F;
    if (c == 0xE0) low = 0xA0;   // overlong
    // ED with a second byte above 9F would encode U+D800..U+DFFF.
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    cp = c & 0x07;
    if (c == 0xF0) low = 0x90;   // overlong
    // F4 followed by 90 or more would give values beyond U+10FFFF.
    if (c == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    // C0 and C1 could only start overlong forms; F5..FF and lone continuation bytes start nothing.
    return std::nullopt;
  }
  for (int i = 1; i < length; ++i) {
    // A truncated sequence leaves pos past the bytes read so far: "\xE2\x82" at the end is one
    // invalid part.
    if (pos >= s.size()) return std::nullopt;
    auto b = static_cast<unsigned char>(s[pos]);
    // The offending byte is not consumed, so the next call starts on it: in "\xF0\x9F\x98z" the
    // three bytes are one part and 'z' is kept.
    if (b < low || b > high) return std::nullopt;
    low = 0x80;
    high = 0xBF;
    // For C3 A9: cp starts as 3, then 3 << 6 | 0x29 gives 0xE9.
    cp = cp << 6 | (b & 0x3F);
    ++pos;
  }
  return cp;
}

bool is_valid_utf8(std::string_view s) {
  // Spec files and archives are nearly all ASCII: skip it eight bytes at a
  // time and decode only what lies beyond.
  const char* data = s.data();
  const size_t size = s.size();
  size_t pos = 0;
  while (pos < size) {
    for (uint64_t word; pos + 8 <= size; pos += 8) {
      std::memcpy(&word, data + pos, 8);
      // memcpy avoids an unaligned read, and the high-bit mask gives the same answer in either
      // byte order; the byte loop below then finds the exact position and handles a tail shorter
      // than eight bytes.
      if (word & 0x8080808080808080ull) break;
    }
    while (pos < size && static_cast<unsigned char>(data[pos]) < 0x80) ++pos;
    if (pos < size && !decode_utf8(s, pos)) return false;
  }
  return true;
}

// The length follows the value: 0xE9 is below 0x800, so it becomes 0xC0 | 3 and 0x80 | 0x29, the
// bytes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

size_t count_scalars(std::string_view s) {
  size_t n = 0;
  // Each call consumes at least one byte, so an invalid part counts as one, like a scalar.
  for (size_t pos = 0; pos < s.size(); ++n) decode_utf8(s, pos);
  return n;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string lossy_utf8(std::string_view s) {
  // Valid runs are copied whole: files of megabytes are mostly ASCII.
  std::string out;
  out.reserve(s.size());
  // run is the start of the bytes not yet copied; valid sequences stay inside it.
  size_t run = 0;
  for (size_t pos = 0; pos < s.size();) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t start = pos;
    if (decode_utf8(s, pos)) continue;
    // For "a\xffz": start is 1, "a" is copied, then U+FFFD, run becomes 2 and the final append
    // adds "z".
    out.append(s.substr(run, start - run));
    append_utf8(out, U'\uFFFD');
    run = pos;
  }
  out.append(s.substr(run));
  return out;
}

namespace {

// Appends one character as the quoted forms write it; `quote` is the
// delimiter, the only quote character that is escaped.
void append_quoted_char(std::string& out, char32_t cp, char quote) {
  // Named escapes come before the delimiter and hidden checks, so NUL always shows as \0.
  switch (cp) {
    case '\\': out += "\\\\"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case 0: out += "\\0"; return;
    default: break;
  }
  if (cp == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
  } else if (unicode::is_hidden(cp)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
    out += buf;
  } else {
    append_utf8(out, cp);
  }
}

}  // namespace

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t pos = 0; pos < s.size();) {
    auto c = decode_utf8(s, pos);
    append_quoted_char(out, c ? *c : U'\uFFFD', '"');
  }
  out += '"';
  return out;
}

std::string quoted_char(char32_t c) {
  std::string out = "'";
  append_quoted_char(out, c, '\'');
  out += '\'';
  return out;
}

std::string_view trim_ascii_blanks(std::string_view text) {
  constexpr std::string_view kAsciiBlanks = " \t\r\n\f\v";
  size_t begin = text.find_first_not_of(kAsciiBlanks);
  if (begin == std::string_view::npos) return {};
  // find_last_not_of cannot miss here, since begin found a non-blank.
  return text.substr(begin, text.find_last_not_of(kAsciiBlanks) - begin + 1);
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  // Only one '+' is removed; from_chars then rejects a second sign or a '-'.
  if (text.starts_with('+')) text.remove_prefix(1);
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // end must reach the end of the text, so "1x" fails; "4294967296" fails as out of range.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim_end_white_space(std::string_view text) {
  // end stays just after the last scalar or invalid part that is not white space: for "a \xff " it
  // is 3, giving "a \xff".
  size_t end = 0;
  for (size_t pos = 0; pos < text.size();) {
    std::optional<char32_t> c = decode_utf8(text, pos);
    if (!c || !unicode::is_white_space(*c)) end = pos;
  }
  return text.substr(0, end);
}

std::string size_text(uint64_t bytes) {
  // Only exact multiples take a larger unit: 3145728 gives "3 MiB", but 1536 is no multiple of
  // 1024 and gives "1536 bytes".
  if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace qm
