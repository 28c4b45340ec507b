#include "output/scratch_buffer.h"

#include <algorithm>

namespace qm {

namespace {

constexpr size_t kSpillAt = size_t{1} << 20;

}  // namespace

Status ScratchBuffer::append(std::string_view bytes) {
  pending_.append(bytes);
  return pending_.size() >= kSpillAt ? spill() : Status{};
}

Status ScratchBuffer::spill() {
  if (!tried_file_) {
    tried_file_ = true;
    if (auto made = ScratchFile::create()) file_.emplace(std::move(*made));
  }
  if (!file_) return {};
  TRY(file_->append(pending_));
  // One large piece does not keep its room for the small ones after it.
  if (pending_.capacity() > 2 * kSpillAt) pending_ = std::string();
  pending_.clear();
  return {};
}

Status ScratchBuffer::read_back(const std::function<Status(std::string_view)>& each) {
  if (file_) {
    TRY(spill());
    return file_->read_back(each, kSpillAt);
  }
  for (std::string_view rest = pending_; !rest.empty(); rest.remove_prefix(std::min(rest.size(), kSpillAt)))
    TRY(each(rest.substr(0, kSpillAt)));
  return {};
}

}  // namespace qm
