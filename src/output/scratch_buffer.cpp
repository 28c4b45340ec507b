/*
 * Appended bytes collect in pending_. Once a MiB waits, spill moves them to a scratch file made on
 * the first spill. If no file can be made, pending_ keeps growing and ends up holding every byte.
 * Reads go through read_range, which spills first when there is a file, so the file then holds
 * everything.
 */
#include "output/scratch_buffer.h"

#include <algorithm>

namespace qm {

namespace {

constexpr size_t kSpillAt = size_t{1} << 20;

}  // namespace

Status ScratchBuffer::append(std::string_view bytes) {
  pending_.append(bytes);
  size_ += bytes.size();
  return pending_.size() >= kSpillAt ? spill() : Status{};
}

Status ScratchBuffer::spill() {
  if (!tried_file_) {
    tried_file_ = true;
    if (auto made = ScratchFile::create()) file_.emplace(std::move(*made));
  }
  // With no file, the bytes stay in pending_, which still starts at offset 0. The memory branch of
  // read_range depends on that.
  if (!file_) return {};
  TRY(file_->append(pending_));
  // One large piece does not keep its room for the small ones after it.
  if (pending_.capacity() > 2 * kSpillAt) pending_ = std::string();
  pending_.clear();
  return {};
}

Status ScratchBuffer::read_back(const std::function<Status(std::string_view)>& each) {
  return read_range(0, size_, each, kSpillAt);
}

Status ScratchBuffer::read_back_lines(const std::function<Status(std::string_view)>& each) {
  std::string lines;
  TRY(read_back([&](std::string_view piece) -> Status {
    // With no line feed in the piece, rfind gives npos, and npos + 1 wraps to 0. So end is 0,
    // nothing is handed on, and the whole piece waits in lines.
    const size_t end = piece.rfind('\n') + 1;
    lines.append(piece.substr(0, end));
    if (end != 0) {
      TRY(each(lines));
      lines.clear();
    }
    lines.append(piece.substr(end));
    return {};
  }));
  return lines.empty() ? Status{} : each(lines);
}

Status ScratchBuffer::read_range(uint64_t from, uint64_t to, const std::function<Status(std::string_view)>& each,
                                 size_t piece) {
  if (file_) {
    TRY(spill());
    return file_->read_range(from, to, each, piece);
  }
  // Here pending_ holds everything appended, so the offsets index it directly, clamped to its
  // size.
  to = std::min<uint64_t>(to, pending_.size());
  if (from >= to) return {};
  std::string_view rest = std::string_view(pending_).substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  for (; !rest.empty(); rest.remove_prefix(std::min(rest.size(), piece))) TRY(each(rest.substr(0, piece)));
  return {};
}

}  // namespace qm
