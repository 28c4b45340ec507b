#include "wasm/reader.h"

#include <fmt/format.h>

#include "base/text.h"

namespace qm::wasm {

Error Reader::error(const std::string& what) const {
  return Error(fmt::format("{} at offset {:#x}", what, offset()));
}

// The multi-byte forms, out of line so the one-byte case stays small
// enough to inline.
Result<uint32_t> Reader::long_u32() {
  uint64_t v = TRY(uleb(32));
  return static_cast<uint32_t>(v);
}

Result<int32_t> Reader::long_s32() {
  uint64_t v = TRY(sleb(32));
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

Result<uint64_t> Reader::uleb(int bits) {
  const int max_bytes = (bits + 6) / 7;
  uint64_t result = 0;
  for (int i = 0;; ++i) {
    if (pos_ >= bytes_.size()) return error("unexpected end");
    uint8_t b = bytes_[pos_++];
    if (i == max_bytes - 1) {
      int used = bits - 7 * i;
      if (b & 0x80) return error("integer representation too long");
      if (used < 7 && (b >> used) != 0) return error("integer too large");
      result |= static_cast<uint64_t>(b) << (7 * i);
      return result;
    }
    result |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) return result;
  }
}

Result<uint64_t> Reader::sleb(int bits) {
  const int max_bytes = (bits + 6) / 7;
  uint64_t result = 0;
  for (int i = 0;; ++i) {
    if (pos_ >= bytes_.size()) return error("unexpected end");
    uint8_t b = bytes_[pos_++];
    int shift = 7 * i;
    if (i == max_bytes - 1) {
      int used = bits - shift;
      if (b & 0x80) return error("integer representation too long");
      if (used < 7) {
        // The bits past the value must all repeat its sign bit.
        uint8_t sign = (b >> (used - 1)) & 1;
        uint8_t rest = static_cast<uint8_t>((b & 0x7f) >> used);
        uint8_t expect = sign ? static_cast<uint8_t>(0x7f >> used) : 0;
        if (rest != expect) return error("integer too large");
      }
      result |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (shift + 7 < 64 && (b & 0x40)) result |= ~uint64_t{0} << (shift + 7);
      return result;
    }
    result |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) {
      if (b & 0x40) result |= ~uint64_t{0} << (shift + 7);
      return result;
    }
  }
}

Result<std::string> Reader::name() {
  uint32_t n = TRY(u32());
  auto s = TRY(take(n));
  std::string text(reinterpret_cast<const char*>(s.data()), s.size());
  if (!is_valid_utf8(text)) return error("malformed UTF-8 encoding");
  return text;
}

Result<uint32_t> Reader::count(uint32_t limit, const char* what) {
  uint32_t n = TRY(u32());
  if (n > limit) return error(fmt::format("too many {} ({})", what, n));
  if (n > remaining()) return error("unexpected end");
  return n;
}

}  // namespace qm::wasm
