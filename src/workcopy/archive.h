// Revision archives: a gzip stream holding a tar archive, read in memory
// entry by entry into the spec files it holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "workcopy/working_copy.h"

namespace qm {

// Decoding stops here: a small body must not be able to grow without bound.
inline constexpr uint64_t kMaxArchiveDecodedBytes = uint64_t{512} << 20;

// One entry of a tar archive after its GNU and PAX extensions are applied:
// the raw type byte decides what it is ('0' and NUL are regular files).
struct TarEntry {
  char type = '0';
  std::string path;
  uint64_t size = 0;
};

// Sees an entry's header; returns whether its content is wanted. A wanted
// entry is then handed over with its whole content; an unwanted one is
// skipped without being held.
struct TarVisitor {
  std::function<Result<bool>(const TarEntry&)> want;
  std::function<Status(const TarEntry&, std::string content)> take;
};

// Walks the tar archive inside the gzip stream `body`, decoding as it goes:
// ustar headers with their checksums checked, octal and base-256 numbers,
// the ustar prefix, GNU long names ('L', and 'K' consumed), PAX extended
// headers ('x': path and size; 'g' skipped). Ends at a zero block or a clean
// end of input; a truncated header or entry, or more than
// kMaxArchiveDecodedBytes decoded, is an error.
Status walk_tar_gz(std::string_view body, const TarVisitor& visitor);

// The spec files of a revision archive: regular files only, each path a
// valid spec path, each text UTF-8, none also the folder of another; of two
// entries with one path the later wins. Nothing touches the disk.
Result<SpecFiles> unpack_revision_archive(std::string_view body);

}  // namespace qm
