// Output that must wait until a listing is whole, kept on disk rather than
// in memory: a listing of a million rows costs a page's worth of memory.
#pragma once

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
  bool empty() const { return !file_ && pending_.empty(); }
  // Everything appended, from the start, in pieces of at most a MiB.
  Status read_back(const std::function<Status(std::string_view)>& each);

 private:
  Status spill();

  bool tried_file_ = false;
  std::optional<ScratchFile> file_;
  std::string pending_;  // not in the file yet; everything, without one
};

}  // namespace qm
