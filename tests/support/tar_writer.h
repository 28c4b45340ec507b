// A small tar writer for tests of the archive reader: ustar headers with
// every field the reader looks at under the test's control, GNU long names,
// PAX records, and gzip around the result.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct z_stream_s;

namespace qm::test {

struct TarMember {
  std::string name{};      // the 100-byte name field (cut when longer)
  std::string content{};
  char type = '0';
  std::string prefix{};    // the ustar prefix field
  bool gnu_magic = false;  // "ustar  \0" instead of "ustar\0" "00"
  bool base256_size = false;
  bool bad_checksum = false;
};

class TarBuilder {
 public:
  TarBuilder& add(const TarMember& member);
  TarBuilder& file(std::string name, std::string content) {
    return add(TarMember{.name = std::move(name), .content = std::move(content)});
  }
  // A GNU 'L' entry: `name` is written as given plus one terminating NUL.
  TarBuilder& gnu_long_name(std::string_view name);
  // A PAX 'x' (or 'g') entry holding the records in order.
  TarBuilder& pax(const std::vector<std::pair<std::string, std::string>>& records, char type = 'x');
  TarBuilder& raw(std::string_view bytes);
  // The two zero blocks that end an archive.
  TarBuilder& end();
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

// One 512-byte header for `member` (its content not included).
std::string tar_header(const TarMember& member);
// A gzip member compressed as the data comes, so that a large archive is
// never held uncompressed.
class GzipWriter {
 public:
  GzipWriter();
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;
  void add(std::string_view data);
  std::string finish();

 private:
  void pump(std::string_view data, bool finish);
  std::unique_ptr<z_stream_s> z_;
  std::string out_;
};

// A gzip member (RFC 1952) holding `data`.
std::string gzip(std::string_view data);
// A gzip member holding `chunk` `times` over, compressed as it goes.
std::string gzip_repeated(std::string_view chunk, size_t times);

}  // namespace qm::test
