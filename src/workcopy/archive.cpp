#include "workcopy/archive.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <zlib.h>

#include "base/text.h"
#include "spec/spec_file.h"

namespace qm {
namespace {

constexpr size_t kBlock = 512;
// Long names and PAX records are held whole; nothing legitimate comes near.
constexpr uint64_t kMaxExtensionBytes = uint64_t{1} << 20;
constexpr uint64_t kMaxEntrySize = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

Error too_large() { return Error(fmt::format("archive larger than {} bytes", kMaxArchiveDecodedBytes)); }

// The decoded side of a gzip stream (one or more members, each with its
// CRC-32 and length trailer checked by zlib), read through a buffer.
class GzipReader {
 public:
  explicit GzipReader(std::string_view body) : rest_(body) {
    z_.zalloc = Z_NULL;
    z_.zfree = Z_NULL;
    z_.opaque = Z_NULL;
    // 16 + window bits: gzip framing only, no zlib or raw streams.
    ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzipReader() {
    if (ok_) inflateEnd(&z_);
  }
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Bytes ready in the buffer; empty only at the clean end of the stream.
  Result<std::string_view> peek() {
    if (pos_ == len_) TRY(fill());
    return std::string_view(buffer_.data() + pos_, len_ - pos_);
  }
  void consume(size_t n) { pos_ += n; }

  // Appends up to `n` bytes to `out`; fewer only at the end of the stream.
  Result<uint64_t> read_into(std::string& out, uint64_t n) {
    uint64_t done = 0;
    while (done < n) {
      std::string_view ready = TRY(peek());
      if (ready.empty()) break;
      size_t take = static_cast<size_t>(std::min<uint64_t>(ready.size(), n - done));
      out.append(ready.data(), take);
      consume(take);
      done += take;
    }
    return done;
  }

  // Drops up to `n` bytes; returns how many there were.
  Result<uint64_t> skip(uint64_t n) {
    uint64_t done = 0;
    while (done < n) {
      std::string_view ready = TRY(peek());
      if (ready.empty()) break;
      size_t take = static_cast<size_t>(std::min<uint64_t>(ready.size(), n - done));
      consume(take);
      done += take;
    }
    return done;
  }

  // Decodes what is left, so that the last trailer is checked too.
  Status drain() {
    for (;;) {
      std::string_view ready = TRY(peek());
      if (ready.empty()) return {};
      consume(ready.size());
    }
  }

 private:
  Status fill() {
    pos_ = len_ = 0;
    if (!ok_) return Error("gzip decoder could not start");
    while (len_ == 0) {
      if (ended_) {
        if (rest_.empty()) return {};
        // Another member follows.
        if (inflateReset(&z_) != Z_OK) return Error("gzip decoder could not restart");
        ended_ = false;
      }
      if (z_.avail_in == 0) {
        if (rest_.empty()) return Error("truncated gzip stream");
        size_t chunk = std::min<size_t>(rest_.size(), std::numeric_limits<uInt>::max());
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest_.data()));
        z_.avail_in = static_cast<uInt>(chunk);
        rest_.remove_prefix(chunk);
      }
      z_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
      z_.avail_out = static_cast<uInt>(buffer_.size());
      int rc = inflate(&z_, Z_NO_FLUSH);
      len_ = buffer_.size() - z_.avail_out;
      total_ += len_;
      if (total_ > kMaxArchiveDecodedBytes) return too_large();
      if (rc == Z_STREAM_END) {
        ended_ = true;
        // Input zlib was given but did not need belongs to the next member.
        if (z_.avail_in > 0) {
          rest_ = std::string_view(reinterpret_cast<const char*>(z_.next_in),
                                   z_.avail_in + rest_.size());
          z_.avail_in = 0;
        }
        continue;
      }
      if (rc == Z_BUF_ERROR && z_.avail_in == 0) continue;  // wants more input
      if (rc != Z_OK) {
        if (rc == Z_MEM_ERROR) return Error("gzip decoder out of memory");
        return Error(fmt::format("invalid gzip stream: {}", z_.msg ? z_.msg : "damaged data"));
      }
    }
    return {};
  }

  z_stream z_{};
  bool ok_ = false;
  bool ended_ = false;
  std::string_view rest_;
  std::array<char, 256 * 1024> buffer_{};
  size_t pos_ = 0;
  size_t len_ = 0;
  uint64_t total_ = 0;
};

// A NUL-terminated header field (the whole field when it has no NUL).
std::string_view field_text(const char* block, size_t offset, size_t length) {
  const char* start = block + offset;
  return std::string_view(start, strnlen(start, length));
}

// A numeric header field: octal digits (spaces and NULs around them), or
// base-256 when the high bit of the first byte is set.
Result<uint64_t> header_number(const char* block, size_t offset, size_t length, std::string_view what) {
  const auto* b = reinterpret_cast<const unsigned char*>(block + offset);
  auto bad = [&] { return Error(fmt::format("invalid {} in archive header", what)); };
  uint64_t value = 0;
  if (b[0] & 0x80) {
    if (b[0] & 0x40) return bad();  // negative
    value = b[0] & 0x3f;
    for (size_t i = 1; i < length; ++i) {
      if (value > (kMaxEntrySize >> 8)) return bad();
      value = value << 8 | b[i];
    }
    return value;
  }
  size_t i = 0;
  while (i < length && b[i] == ' ') ++i;
  for (; i < length && b[i] >= '0' && b[i] <= '7'; ++i) {
    if (value > (kMaxEntrySize >> 3)) return bad();
    value = value << 3 | static_cast<uint64_t>(b[i] - '0');
  }
  for (; i < length; ++i)
    if (b[i] != ' ' && b[i] != '\0') return bad();
  return value;
}

Status check_checksum(const char* block) {
  uint64_t stored = TRY(header_number(block, 148, 8, "checksum"));
  uint64_t sum = 0;
  int64_t signed_sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    bool in_field = i >= 148 && i < 156;
    unsigned char u = in_field ? ' ' : static_cast<unsigned char>(block[i]);
    sum += u;
    signed_sum += in_field ? ' ' : static_cast<signed char>(block[i]);
  }
  // Some old writers summed signed bytes.
  if (stored != sum && static_cast<int64_t>(stored) != signed_sum)
    return Error("archive header checksum mismatch");
  return {};
}

bool is_zero_block(const char* block) {
  return std::all_of(block, block + kBlock, [](char c) { return c == 0; });
}

struct PendingExtensions {
  std::optional<std::string> long_name;  // GNU 'L'
  std::optional<std::string> pax_path;
  std::optional<uint64_t> pax_size;
  bool any() const { return long_name || pax_path || pax_size; }
};

Result<uint64_t> pax_decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return Error("invalid size in PAX extended header");
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Error("invalid size in PAX extended header");
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > kMaxEntrySize) return Error("invalid size in PAX extended header");
  return value;
}

// Records "LENGTH KEY=VALUE\n"; LENGTH counts the whole record. A value is
// taken whole, NULs and line feeds included.
Status apply_pax(std::string_view data, PendingExtensions& pending) {
  const Error bad("invalid PAX extended header");
  while (!data.empty()) {
    size_t space = data.find(' ');
    if (space == 0 || space == std::string_view::npos || space > 19) return bad;
    uint64_t length = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return bad;
      length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    if (length <= space + 1 || length > data.size() || data[length - 1] != '\n') return bad;
    std::string_view record = data.substr(space + 1, length - space - 2);
    data.remove_prefix(length);
    size_t eq = record.find('=');
    if (eq == std::string_view::npos || eq == 0) return bad;
    std::string_view key = record.substr(0, eq);
    std::string_view value = record.substr(eq + 1);
    // An empty value takes the keyword back.
    if (key == "path") {
      if (value.empty()) pending.pax_path.reset();
      else pending.pax_path = std::string(value);
    } else if (key == "size") {
      if (value.empty()) pending.pax_size.reset();
      else pending.pax_size = TRY(pax_decimal(value));
    }
  }
  return {};
}

Status skip_exact(GzipReader& in, uint64_t n) {
  if (TRY(in.skip(n)) != n) return Error("truncated archive entry");
  return {};
}

uint64_t padding(uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

Result<std::string> read_extension(GzipReader& in, uint64_t size) {
  if (size > kMaxExtensionBytes)
    return Error(fmt::format("archive extended header larger than {} bytes", kMaxExtensionBytes));
  std::string data;
  if (TRY(in.read_into(data, size)) != size) return Error("truncated archive entry");
  TRY(skip_exact(in, padding(size)));
  return data;
}

// A file whose path is also a folder of another file's path ("a.toml" and
// "a.toml/b.toml") cannot be written beside it. Named here by both archive
// paths, before anything is written, rather than by a write that fails deep
// inside the working copy.
Status check_no_file_is_a_folder(const SpecFiles& files) {
  for (const auto& [path, text] : files) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      std::string folder = path.substr(0, slash);
      if (files.count(folder))
        return Error(fmt::format("the revision archive holds both {} and {}: one path cannot be a file and a folder",
                                 folder, path));
    }
  }
  return {};
}

}  // namespace

Status walk_tar_gz(std::string_view body, const TarVisitor& visitor) {
  if (body.empty()) return Error("invalid gzip stream: the body is empty");
  GzipReader in(body);
  PendingExtensions pending;
  std::string header;
  header.reserve(kBlock);
  for (;;) {
    header.clear();
    uint64_t got = TRY(in.read_into(header, kBlock));
    if (got == 0) break;  // a clean end without the zero blocks
    if (got < kBlock) return Error("truncated archive header");
    const char* block = header.data();
    if (is_zero_block(block)) break;
    TRY(check_checksum(block));

    char type = block[156];
    uint64_t size = TRY(header_number(block, 124, 12, "size"));
    if (type == 'L' || type == 'x') {
      std::string data = TRY(read_extension(in, size));
      if (type == 'L') {
        // The writer's terminating NULs end the name; a NUL before other
        // bytes stays in it and the path check refuses it.
        while (!data.empty() && data.back() == '\0') data.pop_back();
        pending.long_name = std::move(data);
      } else {
        TRY(apply_pax(data, pending));
      }
      continue;
    }
    if (type == 'K' || type == 'g') {
      // A long link name (links are never taken) or global records.
      if (size > kMaxArchiveDecodedBytes) return too_large();
      TRY(skip_exact(in, size + padding(size)));
      continue;
    }

    TarEntry entry;
    entry.type = type;
    if (pending.pax_path) {
      entry.path = std::move(*pending.pax_path);
    } else if (pending.long_name) {
      entry.path = std::move(*pending.long_name);
    } else {
      std::string_view name = field_text(block, 0, 100);
      // The POSIX magic has a prefix field; GNU's keeps other data there.
      bool posix = std::memcmp(block + 257, "ustar\0", 6) == 0;
      std::string_view prefix = posix ? field_text(block, 345, 155) : std::string_view();
      entry.path = prefix.empty() ? std::string(name) : fmt::format("{}/{}", prefix, name);
    }
    entry.size = pending.pax_size ? *pending.pax_size : size;
    pending = PendingExtensions{};
    if (entry.size > kMaxArchiveDecodedBytes) return too_large();

    if (TRY(visitor.want(entry))) {
      std::string content;
      content.reserve(static_cast<size_t>(std::min<uint64_t>(entry.size, uint64_t{1} << 20)));
      if (TRY(in.read_into(content, entry.size)) != entry.size) return Error("truncated archive entry");
      TRY(skip_exact(in, padding(entry.size)));
      TRY(visitor.take(entry, std::move(content)));
    } else {
      TRY(skip_exact(in, entry.size + padding(entry.size)));
    }
  }
  return in.drain();
}

Result<SpecFiles> unpack_revision_archive(std::string_view body) {
  SpecFiles files;
  TarVisitor visitor;
  visitor.want = [](const TarEntry& entry) -> Result<bool> {
    if (entry.type != '0' && entry.type != '\0') return false;
    if (!is_valid_utf8(entry.path))
      return Error(fmt::format("archive entry path is not valid UTF-8: {}", lossy_utf8(entry.path)));
    if (!spec::is_valid_spec_path(entry.path))
      return Error(fmt::format("archive contains an invalid path {}", entry.path));
    return true;
  };
  visitor.take = [&files](const TarEntry& entry, std::string content) -> Status {
    if (!is_valid_utf8(content)) return Error("stream did not contain valid UTF-8");
    files.insert_or_assign(entry.path, std::move(content));
    return {};
  };
  TRY(walk_tar_gz(body, visitor));
  TRY(check_no_file_is_a_folder(files));
  return files;
}

}  // namespace qm
