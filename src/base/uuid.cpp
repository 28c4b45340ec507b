/*
 * Generates random version-4 UUID text and recognizes the four accepted UUID text forms. uuid_v4
 * fills 16 random bytes, stamps the version and variant bits, and prints them as lower-case
 * hyphenated hex. is_uuid_text chooses a form by the text's length alone, and the hyphenated,
 * braced and URN forms all reuse is_hyphenated_uuid for their 36-character core.
 */
#include "base/uuid.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/os/crypto.h"
#include "base/text.h"

namespace qm {

std::string uuid_v4() {
  uint8_t b[16];
  os::random_bytes(b, sizeof b);
  // Keeps the low nibble and sets the high nibble to 4, so the first digit of the third group
  // (index 14 of the text) always reads '4'.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  // Forces the top two bits to 10, so the first digit of the fourth group is 8, 9, a or b.
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  // 32 hex digits plus 4 hyphens plus the terminating null.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return out;
}

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Hyphens at 8, 13, 18 and 23 give the 8-4-4-4-12 grouping; every other position must be a hex
    // digit of either case.
    bool hyphen_here = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_here ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

}  // namespace

bool is_uuid_text(std::string_view text) {
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  // The length picks the only form that could match: 38 is 36 plus two braces, 45 is the
  // 9-character prefix plus 36.
  switch (text.size()) {
    case 32:
      for (char c : text)
        if (!is_hex_digit(c)) return false;
      return true;
    case 36:
      return is_hyphenated_uuid(text);
    case 38:
      return text.front() == '{' && text.back() == '}' && is_hyphenated_uuid(text.substr(1, 36));
    case 45:
      return equal_ignoring_ascii_case(text.substr(0, kUrnPrefix.size()), kUrnPrefix) &&
             is_hyphenated_uuid(text.substr(kUrnPrefix.size()));
    default:
      return false;
  }
}

}  // namespace qm
