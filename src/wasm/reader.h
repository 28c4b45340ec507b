// A bounds-checked cursor over module bytes: LEB128 integers (including the
// padded forms linkers emit, refusing unused high bits), bytes, names.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "base/error.h"

namespace qm::wasm {

class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, size_t base = 0) : bytes_(bytes), base_(base) {}

  bool at_end() const { return pos_ >= bytes_.size(); }
  size_t pos() const { return pos_; }
  size_t offset() const { return base_ + pos_; }  // within the whole module
  size_t remaining() const { return bytes_.size() - pos_; }
  const uint8_t* here() const { return bytes_.data() + pos_; }

  Error error(const std::string& what) const;

  Result<uint8_t> byte() {
    if (pos_ >= bytes_.size()) return error("unexpected end");
    return bytes_[pos_++];
  }
  // The next byte where the caller has seen that one is left.
  uint8_t next_byte() { return bytes_[pos_++]; }
  Result<std::span<const uint8_t>> take(size_t n) {
    if (n > remaining()) return error("unexpected end");
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  // One-byte integers (most indices and constants) skip the general
  // decoder.
  [[gnu::always_inline]] Result<uint32_t> u32() {
    if (pos_ < bytes_.size() && bytes_[pos_] < 0x80) return bytes_[pos_++];
    return long_u32();
  }
  Result<uint64_t> u64() { return uleb(64); }
  [[gnu::always_inline]] Result<int32_t> s32() {
    if (pos_ < bytes_.size() && bytes_[pos_] < 0x80)
      return static_cast<int32_t>(static_cast<uint32_t>(bytes_[pos_++]) << 25) >> 25;
    return long_s32();
  }
  Result<int64_t> s64() {
    uint64_t v = TRY(sleb(64));
    return static_cast<int64_t>(v);
  }
  Result<int64_t> s33() {
    uint64_t v = TRY(sleb(33));
    return static_cast<int64_t>(v);
  }
  Result<uint32_t> fixed32() {
    auto s = TRY(take(4));
    uint32_t v;
    std::memcpy(&v, s.data(), 4);
    return v;
  }
  Result<uint64_t> fixed64() {
    auto s = TRY(take(8));
    uint64_t v;
    std::memcpy(&v, s.data(), 8);
    return v;
  }
  // A length-prefixed UTF-8 name.
  Result<std::string> name();
  // A count that must not exceed `limit` nor the bytes left (each item
  // takes at least one byte), so an absurd count fails before allocating.
  Result<uint32_t> count(uint32_t limit, const char* what);

 private:
  Result<uint32_t> long_u32();
  Result<int32_t> long_s32();
  Result<uint64_t> uleb(int bits);
  Result<uint64_t> sleb(int bits);

  std::span<const uint8_t> bytes_;
  size_t base_;
  size_t pos_ = 0;
};

}  // namespace qm::wasm
