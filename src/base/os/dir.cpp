// The parts of the folder calls that both platforms share.
#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/digest.h"
#include "base/os/dir.h"
#include "base/os/path.h"
#include "base/text.h"

namespace qm::os {

std::string respelling_name(std::string_view spelling) {
  // ".respelling-" is 12 characters and 16 hex digits follow, so every such name is 28 characters
  // long.
  return ".respelling-" + hex(sha256(spelling)).substr(0, 16);
}

bool is_entry(const std::filesystem::path& path, EntryKind kind) {
  Result<EntryKind> found = path_kind(path);
  // A failed look gives false, the same as a different kind.
  return found && *found == kind;
}

bool leads_to(const std::filesystem::path& path, EntryKind kind) {
  Result<EntryKind> found = followed_kind(path);
  return found && *found == kind;
}

Error refused_file_error(std::optional<uint64_t> max_size) {
  // With no bound the message is "not a regular file". Either way the RefusedFile payload is what
  // callers test for.
  return Error::with_payload(max_size ? "larger than " + size_text(*max_size) : "not a regular file", RefusedFile{});
}

namespace {

// The folder holding `path`, open, and the name of `path` in it.
Result<std::pair<Dir, std::string>> parent_and_name(const std::filesystem::path& path) {
  // A bare name such as "a.txt" has an empty parent, which is opened as ".".
  const std::filesystem::path parent = path.parent_path();
  Dir dir = TRY(Dir::open(parent.empty() ? std::filesystem::path(".") : parent));
  return std::pair(std::move(dir), path_to_utf8(path.filename()));
}

// ENOTDIR covers a file standing where a folder of the path was expected.
bool missing(const Error& e) { return errno_of(e) == ENOENT || errno_of(e) == ENOTDIR; }

// A removal, where an entry gone meanwhile is no failure.
Status unless_gone(Status removed) {
  // Only ENOENT is forgiven: something removed between the look and the removal.
  if (!removed && errno_of(removed.error()) != ENOENT) return removed;
  return {};
}

}  // namespace

Status remove_path(const std::filesystem::path& path) {
  Result<std::pair<Dir, std::string>> place = parent_and_name(path);
  if (!place) return missing(place.error()) ? Status() : Status(std::move(place).error());
  const auto& [dir, name] = *place;
  const EntryKind kind = TRY(dir.kind(name));
  // kind does not follow links, so a link goes through remove_file as a link.
  if (kind == EntryKind::Missing) return {};
  return unless_gone(kind == EntryKind::Directory ? dir.remove_dir(name) : dir.remove_file(name));
}

Status remove_tree_in(const Dir& dir, const std::string& name) {
  const EntryKind kind = TRY(dir.kind(name));
  if (kind == EntryKind::Missing) return {};
  if (kind != EntryKind::Directory) return unless_gone(dir.remove_file(name));
  {
    // sub is closed at the end of the block, before its own folder is removed. Any child's failure
    // stops the walk.
    Dir sub = TRY(dir.open_child(name));
    for (const Dir::Entry& child : TRY(sub.list())) TRY(remove_tree_in(sub, child.name));
  }
  return unless_gone(dir.remove_dir(name));
}

Status remove_tree(const std::filesystem::path& path) {
  Result<std::pair<Dir, std::string>> place = parent_and_name(path);
  if (!place) return missing(place.error()) ? Status() : Status(std::move(place).error());
  return remove_tree_in(place->first, place->second);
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
      // Reading more than max_size bytes refuses the file. With max 100, a 101st byte makes length
      // 101 and the read fails.
      if (length > max_size) return refused_file_error(max_size);
      // Doubling is capped at max_size + 1, so at most one byte past the bound is ever held: size
      // 10 and max 30 grow the buffer 11, 22, 31.
      text.resize(static_cast<size_t>(std::min<uint64_t>(max_size + 1, 2 * text.size())));
    }
    const size_t got = TRY(read_some(text.data() + length, text.size() - length));
    if (got == 0) break;
    length += got;
  }
  // Trims the spare room that was never filled.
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
