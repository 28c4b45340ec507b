// Output that must wait until a listing is whole, kept on disk rather than
// in memory: a listing of a million rows costs a page's worth of memory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"

namespace qm {

// Bytes appended in many small pieces and read back once, in order. They go
// to a ScratchFile in writes of about a MiB; where no scratch file can be
// made, they are held in memory instead.
class ScratchBuffer {
 public:
  Status append(std::string_view bytes);
  bool empty() const { return size_ == 0; }
  // The bytes appended so far.
  uint64_t size() const { return size_; }
  // Everything appended, from the start, in pieces of at most a MiB.
  Status read_back(const std::function<Status(std::string_view)>& each);
  // The same, in pieces that each end at a line feed, but for the last
  // when the text does not end with one: for text written out as it was
  // taken in, where a character cut in two between pieces would show as
  // two bad bytes on a terminal.
  Status read_back_lines(const std::function<Status(std::string_view)>& each);
  // The bytes from offset `from` up to `to`, in pieces of at most `piece`
  // bytes; nothing may be appended after.
  Status read_range(uint64_t from, uint64_t to, const std::function<Status(std::string_view)>& each,
                    size_t piece);

 private:
  Status spill();

  bool tried_file_ = false;
  std::optional<ScratchFile> file_;
  std::string pending_;  // not in the file yet; everything, without one
  uint64_t size_ = 0;
};

}  // namespace qm
