/*
 * Computes digests and text encodings. SHA-256 goes to the platform crypto layer, and hex writes
 * two lower-case digits per byte. base64 encoding maps each three bytes to four digits of
 * kAlphabet, padding a short tail with '='. Decoding looks each character up in kDecode, which the
 * compiler builds from the same alphabet. Full groups are written three bytes at a time, and only
 * the final group may be padded and checked for leftover bits.
 */
#include "base/digest.h"

#include <array>
#include <cstdint>
#include <cstdlib>

#include "base/os/crypto.h"

namespace qm {

std::string sha256(std::string_view data) { return os::sha256_digest(data); }

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_decode_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  // Each alphabet character maps to its index 0..63; every other byte, '=' included, stays -1.
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // For "foo", the bytes 0x66 0x6F 0x6F give n = 0x666F6F, whose sextets 25, 38, 61, 47 read
    // "Zm9v".
    uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // For the single byte "f", n = 0x660000, which gives digits 25 and 32, so "Zg==".
    uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return Error("invalid base64: length is not a multiple of 4");
  size_t padding = 0;
  // Only trailing '=' count as padding, so an '=' anywhere else fails the table lookup as -1.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  // Evidence and archives come through here by the megabyte: the bytes are
  // written in place, a whole group at a time.
  std::string out(text.size() / 4 * 3 - padding, '\0');
  char* to = out.data();
  auto invalid_at = [&](size_t i) {
    return Error("invalid base64: unexpected character at offset " + std::to_string(i));
  };
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    // Only the final group can have fewer than four digits; earlier groups holding '=' fall to the
    // invalid-character path.
    size_t used = last ? 4 - padding : 4;  // base64 digits in this group
    if (used == 4) {
      int a = kDecode[static_cast<unsigned char>(text[i])], b = kDecode[static_cast<unsigned char>(text[i + 1])];
      int c = kDecode[static_cast<unsigned char>(text[i + 2])], d = kDecode[static_cast<unsigned char>(text[i + 3])];
      // Valid values are 0..63, so the OR is negative only when one lookup gave -1; the rescan
      // then reports the first bad offset.
      if ((a | b | c | d) < 0) {
        for (size_t k = 0; k < 4; ++k)
          if (kDecode[static_cast<unsigned char>(text[i + k])] < 0) return invalid_at(i + k);
      }
      uint32_t n = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 |
                   static_cast<uint32_t>(c) << 6 | static_cast<uint32_t>(d);
      to[0] = static_cast<char>(n >> 16);
      to[1] = static_cast<char>(n >> 8);
      to[2] = static_cast<char>(n);
      to += 3;
      continue;
    }
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      int v = k < used ? kDecode[static_cast<unsigned char>(text[i + k])] : 0;
      if (v < 0) return invalid_at(i + k);
      n = n << 6 | static_cast<uint32_t>(v);
    }
    size_t produced = used - 1;  // 3 digits give 2 bytes, 2 give 1
    // The bits below the produced bytes must be zero. "Zh==" gives n = 25<<18 | 33<<12, whose low
    // 16 bits are nonzero, so it is refused; "Zg==" passes.
    if ((n & ((1u << (8 * (3 - produced))) - 1)) != 0) return Error("invalid base64: unused bits are not zero");
    // Bytes are taken from the top of n: first n>>16, then n>>8.
    for (size_t k = 0; k < produced; ++k) *to++ = static_cast<char>(n >> (16 - 8 * k));
  }
  return out;
}

}  // namespace qm
