// The revision archive reader on hostile bytes: no crash, no hang, memory
// bounded by the decoding cap. The first byte chooses whether the rest is
// the gzip body itself or a tar stream that is gzipped here first, so that
// the tar reader is reached without the fuzzer having to forge deflate.
#include <cstdint>
#include <string>
#include <string_view>

#include <zlib.h>

#include "workcopy/archive.h"

namespace {

std::string gzip_fast(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return {};
  out.resize(z.total_out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    (void)qm::unpack_revision_archive(rest);
  } else {
    (void)qm::unpack_revision_archive(gzip_fast(rest));
  }
  return 0;
}
