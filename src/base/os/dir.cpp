// The parts of the folder calls that both platforms share.
#include <algorithm>

#include "base/os/dir.h"
#include "base/text.h"

namespace qm::os {

Error refused_file_error(std::optional<uint64_t> max_size) {
  return Error::with_payload(max_size ? "larger than " + size_text(*max_size) : "not a regular file", RefusedFile{});
}

namespace detail {

Status read_at_most_into(std::string& text, uint64_t size, uint64_t max_size,
                         const std::function<Result<size_t>(char* to, size_t most)>& read_some) {
  if (size > max_size) return refused_file_error(max_size);
  // One byte past the size tells a file that grew since it was looked at.
  text.resize(static_cast<size_t>(size) + 1);
  size_t length = 0;
  for (;;) {
    if (length == text.size()) {
      if (length > max_size) return refused_file_error(max_size);
      text.resize(static_cast<size_t>(std::min<uint64_t>(max_size + 1, 2 * text.size())));
    }
    const size_t got = TRY(read_some(text.data() + length, text.size() - length));
    if (got == 0) break;
    length += got;
  }
  text.resize(length);
  return {};
}

Result<std::string> read_at_most(uint64_t size, uint64_t max_size,
                                 const std::function<Result<size_t>(char* to, size_t most)>& read_some) {
  std::string text;
  TRY(read_at_most_into(text, size, max_size, read_some));
  return text;
}

}  // namespace detail

}  // namespace qm::os
