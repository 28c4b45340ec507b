/*
 * Builds tar archive bytes for tests and wraps them in gzip. tar_header lays out one 512-byte
 * ustar header at fixed offsets through put and put_octal, and fills in the checksum last.
 * TarBuilder appends each header and its block-padded content to one string, and its long-name and
 * PAX helpers are built on add. GzipWriter keeps one deflate stream open across add calls until
 * finish flushes it.
 */
#include "support/tar_writer.h"

#include <cstring>
#include <stdexcept>

#include <zlib.h>

namespace qm::test {
namespace {

// Writes at most length bytes over the same number of bytes, so the block keeps its size; a
// shorter text leaves the rest of the field as it was.
void put(std::string& block, size_t offset, size_t length, std::string_view text) {
  block.replace(offset, std::min(length, text.size()), text.substr(0, length));
}

void put_octal(std::string& block, size_t offset, size_t length, unsigned long long value) {
  char buf[32];
  // Zero-padded to length-1 digits with the last byte left NUL: 0644 in an 8-byte field becomes
  // "0000644" and a NUL.
  std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(length - 1), value);
  put(block, offset, length - 1, buf);
}

std::string padded(std::string_view content) {
  std::string out(content);
  // Rounds up to whole 512-byte blocks: 513 bytes become 1024, and empty content stays empty.
  out.resize((out.size() + 511) / 512 * 512, '\0');
  return out;
}

}  // namespace

std::string tar_header(const TarMember& m) {
  std::string block(512, '\0');
  put(block, 0, 100, m.name);
  put_octal(block, 100, 8, 0644);
  put_octal(block, 108, 8, 0);
  put_octal(block, 116, 8, 0);
  if (m.base256_size) {
    // Base-256 form: the high bit of the first byte marks it, and bytes 125 to 135 hold the size
    // big-endian, lowest byte last.
    block[124] = static_cast<char>(0x80);
    unsigned long long size = m.content.size();
    for (int i = 11; i >= 1; --i, size >>= 8) block[124 + static_cast<size_t>(i)] = static_cast<char>(size & 0xff);
  } else {
    put_octal(block, 124, 12, m.content.size());
  }
  put_octal(block, 136, 12, 0);
  block[156] = m.type;
  if (m.gnu_magic) {
    put(block, 257, 8, std::string_view("ustar  \0", 8));
  } else {
    put(block, 257, 6, std::string_view("ustar\0", 6));
    put(block, 263, 2, "00");
    put(block, 345, 155, m.prefix);
  }
  // The checksum is summed with its own field counted as eight spaces.
  block.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  if (m.bad_checksum) ++sum;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06o", sum);
  std::memcpy(&block[148], buf, 7);  // six digits, NUL, and the space kept
  return block;
}

TarBuilder& TarBuilder::add(const TarMember& member) {
  out_ += tar_header(member);
  out_ += padded(member.content);
  return *this;
}

TarBuilder& TarBuilder::gnu_long_name(std::string_view name) {
  std::string data(name);
  data.push_back('\0');
  return add(TarMember{.name = "././@LongLink", .content = data, .type = 'L', .gnu_magic = true});
}

TarBuilder& TarBuilder::pax(const std::vector<std::pair<std::string, std::string>>& records, char type) {
  std::string data;
  for (const auto& [key, value] : records) {
    std::string body = " " + key + "=" + value + "\n";
    // The length counts its own digits.
    size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    // For key "path" and value "a" the body is 8 bytes, so the record is "9 path=a\n"; a 98-byte
    // body tries 99 and 100 before settling on 101.
    data += std::to_string(length) + body;
  }
  return add(TarMember{.name = "PaxHeader", .content = data, .type = type});
}

TarBuilder& TarBuilder::raw(std::string_view bytes) {
  out_ += bytes;
  return *this;
}

TarBuilder& TarBuilder::end() {
  out_.append(1024, '\0');
  return *this;
}

GzipWriter::GzipWriter() : z_(std::make_unique<z_stream>()) {
  // 16 + MAX_WBITS asks zlib for a gzip header and trailer instead of the zlib wrapper.
  if (deflateInit2(z_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
}

GzipWriter::~GzipWriter() { deflateEnd(z_.get()); }

void GzipWriter::pump(std::string_view data, bool finish) {
  z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z_->avail_in = static_cast<uInt>(data.size());
  char buf[65536];
  int rc;
  // A full output buffer means deflate may hold more, so it runs again; when finishing it also
  // keeps running until Z_STREAM_END.
  do {
    z_->next_out = reinterpret_cast<Bytef*>(buf);
    z_->avail_out = sizeof buf;
    rc = deflate(z_.get(), finish ? Z_FINISH : Z_NO_FLUSH);
    out_.append(buf, sizeof buf - z_->avail_out);
  } while (z_->avail_out == 0 || (finish && rc != Z_STREAM_END));
}

void GzipWriter::add(std::string_view data) { pump(data, false); }

std::string GzipWriter::finish() {
  pump({}, true);
  return std::move(out_);
}

std::string gzip_repeated(std::string_view chunk, size_t times) {
  GzipWriter writer;
  for (size_t i = 0; i < times; ++i) writer.add(chunk);
  return writer.finish();
}

std::string gzip(std::string_view data) { return gzip_repeated(data, 1); }

}  // namespace qm::test
