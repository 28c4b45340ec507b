#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/files_internal.h"
#include "base/os/path.h"
#include "base/text.h"
#include "base/uuid.h"

namespace qm {

namespace {

// With no mode, the folders get the system's own (0777 under the umask).
std::error_code create_directories_with_mode(const std::filesystem::path& dir, std::optional<unsigned> mode) {
  std::filesystem::path so_far;
  for (const auto& part : dir) {
    so_far /= part;
    if (Status made = mode ? os::make_directory_with_mode(so_far, *mode) : os::make_directory(so_far, 0777); !made) {
      // A part that is there already is no failure, whatever the system
      // said of it: Windows refuses to create a drive's root with "access
      // denied" rather than "exists".
      int code = os::errno_of(made.error());
      if (code != EEXIST && !os::leads_to(so_far, os::EntryKind::Directory))
        return {code ? code : EIO, std::generic_category()};
    }
  }
  if (!os::leads_to(so_far, os::EntryKind::Directory)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace

std::error_code create_private_directories(const std::filesystem::path& dir) {
  return create_directories_with_mode(dir, 0700);
}

std::error_code create_readable_directories(const std::filesystem::path& dir) {
  return create_directories_with_mode(dir, 0755);
}

std::error_code make_directories(const std::filesystem::path& dir) {
  return create_directories_with_mode(dir, std::nullopt);
}

std::string safe_path_component(std::string_view name) {
  std::string out;
  size_t pos = 0;
  while (pos < name.size()) {
    size_t start = pos;
    std::optional<char32_t> c = decode_utf8(name, pos);
    std::string_view piece = name.substr(start, pos - start);
    bool unsafe = !c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F) || *c == '/' || *c == '\\';
    if (unsafe) piece = "_";
    if (out.size() + piece.size() > kSafeComponentMax) break;
    out += piece;
  }
  if (out.empty() || out == "." || out == "..") return "unnamed";
  return out;
}

std::optional<std::string> safe_path_component_if_named(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return safe_path_component(name);
}

namespace {

std::string wait_text(std::chrono::milliseconds wait) {
  return wait.count() % 1000 == 0 ? fmt::format("{}s", wait.count() / 1000) : fmt::format("{}ms", wait.count());
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  std::filesystem::path lock = path;
  lock += ".lock";
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    // The exclusive create is the lock: of processes trying at once, one
    // makes the file and the others find it there.
    Result<os::NewFile> made = os::create_new_file(lock, 0600);
    if (made) return FileLock(std::move(lock));
    if (os::errno_of(made.error()) != EEXIST)
      return std::move(made).error().context("creating " + files_detail::display(lock));
    if (std::chrono::steady_clock::now() >= deadline)
      return Error(fmt::format("waited {} for the lock {}: another quillctl is changing {}; if none is running, "
                               "delete the lock",
                               wait_text(wait), files_detail::display(lock), files_detail::display(path)));
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

FileLock::~FileLock() {
  if (!lock_.empty()) (void)os::remove_path(lock_);
}

Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_size) {
  return os::read_regular_file(path, max_size).context("reading " + files_detail::display(path));
}

namespace files_detail {

std::string display(const std::filesystem::path& p) { return path_to_native_utf8(p); }

constexpr size_t kTempTagLength = 12;  // the last group of a UUID

namespace {

// Whether `name` is the name of a temporary file of `target` (of any file
// when none).
bool is_copy_of(const std::string& name, std::optional<std::string_view> target) {
  std::optional<std::string> of = temp_file_target(name);
  return of && (!target || same_path_text(*of, *target));
}

// The regular files in `dir` named as temporary files of `target` (of any
// file when none).
std::vector<std::string> copies_in(const os::Dir& dir, std::optional<std::string_view> target) {
  std::vector<std::string> copies;
  if (Result<std::vector<os::Dir::Entry>> entries = dir.list())
    for (os::Dir::Entry& entry : *entries)
      if (entry.kind == os::EntryKind::File && is_copy_of(entry.name, target)) copies.push_back(std::move(entry.name));
  return copies;
}

// Removes those that no write holds: what killed writes left.
void remove_unheld_copies(const os::Dir& dir, std::optional<std::string_view> target) {
  for (const std::string& name : copies_in(dir, target)) (void)dir.remove_unheld(name);
}

// Removes the temporary file `name` in `dir` unless a write holds it; true
// when it is gone or no longer a file to look at again.
bool remove_if_killed(const os::Dir& dir, const std::string& name) {
  if (dir.remove_unheld(name)) return true;
  Result<os::EntryKind> kind = dir.kind(name);
  return kind && *kind != os::EntryKind::File;
}

// The temporary files each folder held when this process first wrote a
// file into it, taken away one target at a time as its files are written.
// Listing the folder for every write would cost time growing with the
// square of its files when many are written into it, so each folder is
// listed once: what a write killed since then left goes at the next run.
// The folders last written are kept, and kept open (no other folder can
// then take the identity by which they are found).
class KilledCopies {
 public:
  void remove(const os::Dir& dir, const std::string& target) {
    std::lock_guard hold(mutex_);
    auto folder = std::find_if(folders_.begin(), folders_.end(),
                               [&](const Folder& known) { return known.dir.is_same_folder(dir); });
    if (folder == folders_.end()) {
      Result<os::Dir> kept = dir.duplicate();
      if (!kept) return remove_unheld_copies(dir, target);
      if (folders_.size() == kFolders) folders_.pop_front();
      folders_.push_back({std::move(*kept), copies_in(dir, std::nullopt)});
      folder = std::prev(folders_.end());
    }
    std::erase_if(folder->copies,
                  [&](const std::string& name) { return is_copy_of(name, target) && remove_if_killed(dir, name); });
  }

 private:
  static constexpr size_t kFolders = 16;
  struct Folder {
    os::Dir dir;
    std::vector<std::string> copies;
  };
  std::mutex mutex_;
  std::deque<Folder> folders_;
};

KilledCopies& killed_copies() {
  static KilledCopies copies;
  return copies;
}

}  // namespace

Result<TempFile> create_temp_beside(const os::Dir& dir, const std::string& name, unsigned mode) {
  killed_copies().remove(dir, name);
  for (int attempt = 0;; ++attempt) {
    TempFile temp;
    temp.name = fmt::format(".{}.{}.tmp", name, uuid_v4().substr(36 - kTempTagLength));
    Result<os::NewFile> made = dir.create_held(temp.name, mode, temp.hold);
    if (made) {
      temp.file = std::move(*made);
      return temp;
    }
    // EAGAIN: another write took the new file for a killed one's.
    const int code = os::errno_of(made.error());
    if ((code != EEXIST && code != EAGAIN) || attempt >= 8) return std::move(made).error();
  }
}

Status fill_temp(const os::Dir& dir, TempFile& temp, std::string_view contents, bool flush) {
  Status st = temp.file.write_all(contents);
  if (st.ok() && flush) st = temp.file.sync();
  if (st.ok()) st = temp.file.close();
  if (!st.ok()) {
    temp.file.reset();
    (void)dir.remove_file(temp.name);
  }
  return st;
}

Error already_exists() { return Error::with_payload("the file already exists", OsError{EEXIST}); }

std::string link_text(const std::filesystem::path& at, std::string_view target) {
  return fmt::format("the link {} leads to {}", display(at), target);
}

Error leads_to_no_file(const std::string& via) { return Error(via + ", which is not a regular file"); }

Error leads_to_no_folder(const std::string& via) { return Error(via + ", which is not a folder"); }

Error leads_to_nothing(const std::string& via, bool image) {
  return Error::with_payload(via + (image ? ", which the image lacks" : ", which is not there"), OsError{ENOENT})
      .attach(DanglingLink{});
}

}  // namespace files_detail

namespace {

// Whether a write may replace an entry of `kind`: nothing, or a regular
// file; a link when `link` (the platform's check_link_end of its path, or
// an image's walk) passes it. A folder fails with EISDIR, a named pipe, a
// socket or a device with "not a regular file".
Status check_replaceable(os::EntryKind kind, const std::function<Status()>& link) {
  switch (kind) {
    case os::EntryKind::Link: return link();
    case os::EntryKind::Directory: return Error::from_errno(EISDIR);
    case os::EntryKind::Other: return os::refused_file_error();
    case os::EntryKind::Missing:
    case os::EntryKind::File: break;
  }
  return {};
}

// The same for what stands at `name` in the open folder `dir`.
Status check_replaceable(const os::Dir& dir, const std::string& name, const std::function<Status()>& link) {
  return check_replaceable(TRY(dir.kind(name)), link);
}

}  // namespace

namespace files_detail {

Status put_in_place(const os::Dir& dir, TempFile& temp, const std::string& name, bool overwrite, bool flush) {
  Status moved = dir.rename(temp.name, name, overwrite);
  // The file has its name, or goes now: nothing is left to hold (and on
  // Windows the mark would keep the next write from replacing it).
  temp.hold.release();
  if (!moved) {
    (void)dir.remove_file(temp.name);
    return os::errno_of(moved.error()) == EEXIST ? already_exists() : std::move(moved).error();
  }
  if (flush) dir.sync();
  return {};
}

}  // namespace files_detail

namespace {

using namespace files_detail;

Error refused(std::string_view why) { return Error(std::string(why)); }

// The folder `part` of `dir`, made when missing; a symbolic link there is
// refused, never followed.
Result<os::Dir> enter_folder(const os::Dir& dir, const std::string& part) {
  Result<os::Dir> next = dir.open_child(part);
  if (!next && os::errno_of(next.error()) == ENOENT) {
    Status made = dir.make_child(part);
    if (!made && os::errno_of(made.error()) != EEXIST) return std::move(made).error();
    next = dir.open_child(part);
  }
  if (!next) {
    Result<os::EntryKind> kind = dir.kind(part);
    if (kind && *kind == os::EntryKind::Link)
      return refused(fmt::format("{} is a symbolic link", quoted(part)))
          .context("refusing to write through a symbolic link");
    return std::move(next).error();
  }
  return next;
}

// The "/"-separated parts of a relative path that stays below its folder;
// none when it is empty or absolute or has an empty, "." or ".." part. On
// Windows a backslash separates too and a colon (a drive, a data stream of
// another file) is refused.
std::optional<std::vector<std::string>> plain_parts(std::string_view relative) {
  std::vector<std::string> parts;
  if (relative.empty() || relative.front() == '/') return std::nullopt;
#ifdef _WIN32
  constexpr std::string_view kSeparators = "/\\";
  if (relative.find(':') != std::string_view::npos) return std::nullopt;
#else
  constexpr std::string_view kSeparators = "/";
#endif
  for (size_t start = 0;;) {
    size_t end = relative.find_first_of(kSeparators, start);
    std::string_view part = relative.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.emplace_back(part);
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

Error not_plain() { return Error("refusing a path that is empty, absolute or has \".\" or \"..\" parts"); }

Status write_below(const std::filesystem::path& folder, const std::filesystem::path& relative,
                   std::string_view contents, bool overwrite, unsigned mode, bool flush) {
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
    return refused("an absolute path leads outside the folder");
  std::vector<std::string> parts;
  for (const std::filesystem::path& part : relative) {
    std::string text = path_to_utf8(part);
    if (text.empty() || text == ".") continue;
    if (text == "..") return refused("a \"..\" leads outside the folder");
    parts.push_back(std::move(text));
  }
  if (parts.empty()) return refused("no file name");

  os::Dir dir = TRY(os::Dir::open(folder));
  for (size_t i = 0; i + 1 < parts.size(); ++i) dir = TRY(enter_folder(dir, parts[i]));

  const std::string& name = parts.back();
  Result<os::EntryKind> kind = dir.kind(name);
  if (kind && *kind != os::EntryKind::Missing) {
    if (!overwrite) return already_exists();
    TRY(check_replaceable(dir, name, [&] { return check_link_end(folder / relative); }));
  }
  TempFile temp = TRY(create_temp_beside(dir, name, mode));
  TRY(fill_temp(dir, temp, contents, flush));
  return put_in_place(dir, temp, name, overwrite, flush);
}

}  // namespace

std::optional<std::string> temp_file_target(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() < 1 + 1 + 1 + kTempTagLength + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix))
    return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 1 - kSuffix.size());
  std::string_view tag = rest.substr(rest.size() - kTempTagLength);
  for (char c : tag)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  rest.remove_suffix(kTempTagLength);
  if (rest.size() < 2 || rest.back() != '.') return std::nullopt;
  rest.remove_suffix(1);
  return std::string(rest);
}

void remove_temp_files(const std::filesystem::path& dir, std::optional<std::string_view> target) {
  if (Result<os::Dir> opened = os::Dir::open(dir)) remove_unheld_copies(*opened, target);
}

namespace files_detail {

Status write_private_in(const os::Dir& dir, const std::string& name, std::string_view contents, unsigned mode,
                        std::optional<uint32_t> group) {
  // A name of its own: a fixed one would be taken away or renamed by
  // another process writing the same file at the same moment.
  TempFile temp = TRY(create_temp_beside(dir, name, 0600));
  // Owner-only whatever the umask, before the first byte of content.
  Status st = make_owner_only(temp.file);
  if (st.ok()) st = temp.file.write_all(contents);
  if (st.ok()) st = temp.file.sync();
  if (st.ok()) st = give_mode(temp.file, mode, group);
  if (st.ok()) st = temp.file.close();
  if (!st.ok()) {
    // No half-written copy of a credential stays behind.
    temp.file.reset();
    (void)dir.remove_file(temp.name);
    return st;
  }
  return put_in_place(dir, temp, name, true);
}

}  // namespace files_detail

Status write_private_file(const std::filesystem::path& path, std::string_view contents, unsigned mode,
                          std::optional<uint32_t> group) {
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty())
    if (std::error_code ec = create_readable_directories(parent)) return Error::from_errno(ec.value());
  os::Dir dir = TRY(os::Dir::open(parent.empty() ? std::filesystem::path(".") : parent));
  const std::string name = path_to_utf8(path.filename());
  TRY(check_replaceable(dir, name, [&] { return check_link_end(path); }));
  return write_private_in(dir, name, contents, mode, group);
}

namespace {

// What stands at `at`, the link itself for a link; nothing when a file
// stands on its way, which a walk up then meets.
Result<os::EntryKind> kind_on_way(const std::filesystem::path& at) {
  Result<os::EntryKind> kind = os::path_kind(at);
  if (!kind && os::errno_of(kind.error()) == ENOTDIR) return os::EntryKind::Missing;
  return kind;
}

// The nearest of `dir` and the folders on its way that is there decides
// whether files could be written into `dir` (those missing below it would
// be made). A file there is named, unless it is `dir` itself and `name_dir`
// is false.
Status check_folder_on_way(const std::filesystem::path& dir, bool name_dir) {
  for (std::filesystem::path at = dir; !at.empty(); at = at.parent_path()) {
    switch (TRY(kind_on_way(at))) {
      case os::EntryKind::Missing: break;
      case os::EntryKind::Directory: return {};
      case os::EntryKind::Link: return check_link_folder(at);
      case os::EntryKind::File:
      case os::EntryKind::Other:
        // Where a folder goes: the write could make none there.
        if (at == dir && !name_dir) return Error::from_errno(ENOTDIR);
        return Error::from_errno(ENOTDIR).context(display(at));
    }
    if (!at.has_relative_path()) break;
  }
  return {};
}

}  // namespace

Status check_write_target(const std::filesystem::path& path) {
  const os::EntryKind kind = TRY(kind_on_way(path));
  if (kind != os::EntryKind::Missing) return check_replaceable(kind, [&] { return check_link_end(path); });
  const std::filesystem::path folder = path.parent_path();
  return folder.empty() ? Status() : check_folder_on_way(folder, true);
}

Status check_write_folder(const std::filesystem::path& dir) { return check_folder_on_way(dir, false); }

Status write_file_under(const std::filesystem::path& folder, const std::filesystem::path& relative,
                        std::string_view contents, bool overwrite, unsigned mode, bool flush) {
  return write_below(folder, relative, contents, overwrite, mode, flush)
      .context("writing " + display(folder / relative));
}

Status write_file_creating_dirs(const std::filesystem::path& base, std::string_view relative,
                                std::string_view contents) {
  if (!plain_parts(relative)) return not_plain().context("writing " + display(base / path_from_utf8(relative)));
  if (std::error_code ec = make_directories(base)) return Error::from_errno(ec.value());
  // Thousands of these make one pull: flushing each to disk would cost
  // seconds for what the next pull can simply write again.
  return write_file_under(base, path_from_utf8(relative), contents, true, 0666, false);
}

Result<FileTreeWriter> FileTreeWriter::open(const std::filesystem::path& base) {
  if (std::error_code ec = make_directories(base))
    return Error::from_errno(ec.value()).context("writing " + display(base));
  return FileTreeWriter(base, TRY(os::Dir::open(base).context("writing " + display(base))));
}

Status FileTreeWriter::write(std::string_view relative, std::string_view contents) {
  std::optional<std::vector<std::string>> parts = plain_parts(relative);
  Status written = parts ? write_parts(*parts, contents) : Status(not_plain());
  if (written) return written;
  return std::move(written).context("writing " + display(base_ / path_from_utf8(relative)));
}

Status FileTreeWriter::write_parts(const std::vector<std::string>& parts, std::string_view contents) {
  std::string folder;
  for (size_t i = 0; i + 1 < parts.size(); ++i) (folder += parts[i]) += '/';
  if (folder_ != folder) {
    folder_.reset();
    os::Dir dir = TRY(base_dir_.duplicate());
    for (size_t i = 0; i + 1 < parts.size(); ++i) dir = TRY(enter_folder(dir, parts[i]));
    folder_dir_ = std::move(dir);
    folder_ = std::move(folder);
  }
  const std::string& name = parts.back();
  Result<os::NewFile> file = folder_dir_.create_new(name, 0666);
  if (!file) {
    // What is there goes, a link as a link, when a write may replace it; a
    // folder, a special file or a link to anything but a regular file stays
    // and fails the write. (Windows refuses to create over a folder with
    // "access denied", not "exists".)
    TRY(check_replaceable(folder_dir_, name, [&] { return check_link_end(base_ / path_from_utf8(*folder_ + name)); }));
    if (Status removed = folder_dir_.remove_file(name); !removed && os::errno_of(removed.error()) != ENOENT)
      return removed;
    file = folder_dir_.create_new(name, 0666);
  }
  if (!file) return std::move(file).error();
  TRY(file->write_all(contents));
  return file->close();
}

Status rewrite_file(const std::filesystem::path& path, std::string_view contents, unsigned mode) {
  return files_detail::rewrite(path, contents, mode).context("writing " + display(path));
}

namespace {

#ifndef _WIN32
// As many links as Linux follows for one path before it gives up (ELOOP).
constexpr size_t kMaxLinks = 40;
#endif

// One component still to walk, and the link whose text it came from (an
// index into the links met so far; none for the path itself).
struct Step {
  std::string name;
  std::optional<size_t> link;
};

// A link met on the way: where it stands, as messages name it, and its text.
struct MetLink {
  std::filesystem::path at;
  std::string target;
};

// "the link {at} leads to {target}" of a link met.
std::string via_text(const MetLink& link) { return link_text(link.at, link.target); }

// A link that leads where the image holds nothing, named with where it
// leads: the system's own "No such file or directory" would name only the
// first missing folder there, which the user never typed. Missing as any
// file is (ENOENT).
Error dangling_link_error(const MetLink& link, bool image) { return leads_to_nothing(via_text(link), image); }

#ifndef _WIN32
// A link of a process's own met on the way (a descriptor of its, whatever
// it holds open): named by the link whose text led there, else by where it
// stands.
Error process_link_error(const std::optional<MetLink>& via, const std::filesystem::path& at) {
  if (via) return Error(via_text(*via) + ", a process's descriptor");
  return Error(display(at) + " is a process's descriptor");
}
#endif

// Puts the components of `text` on `pending`, the first on top; empty and
// "." components say nothing and are left out.
void push_steps(std::vector<Step>& pending, std::string_view text, std::optional<size_t> link) {
  std::vector<Step> steps;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find_first_of(kPathSeparators, start), text.size());
    std::string_view part = text.substr(start, end - start);
    if (!part.empty() && part != ".") steps.push_back({std::string(part), link});
    start = end + 1;
  }
  pending.insert(pending.end(), std::make_move_iterator(steps.rbegin()), std::make_move_iterator(steps.rend()));
}

}  // namespace

std::filesystem::path RootFolder::shown(std::string_view path) const {
  while (!path.empty() && kPathSeparators.find(path.front()) != std::string_view::npos) path.remove_prefix(1);
  return root_ / path_from_utf8(path);
}

Result<RootFolder::Place> RootFolder::locate(std::string_view path, bool follow_last, bool make_folders) const {
  Result<os::Dir> top = os::Dir::open(root_);
  if (!top && make_folders && os::errno_of(top.error()) == ENOENT) {
    if (std::error_code ec = create_readable_directories(root_)) return Error::from_errno(ec.value());
    top = os::Dir::open(root_);
  }
  if (!top) return std::move(top).error();

  std::vector<os::Dir> folders;  // from the root to the folder reached
  folders.push_back(std::move(*top));
  // Whether the folder stands for an image rather than this machine's own
  // "/": what a link that leads to nothing is said to lack.
  const auto image = [&] {
    std::optional<os::FileIdentity> self = folders.front().identity(".");
    return !(self && self == folders.front().identity(".."));
  };
  std::filesystem::path reached = root_;  // the same as a path, for messages
  std::vector<MetLink> links;             // each link met
  std::vector<Step> pending;
  push_steps(pending, path, std::nullopt);
  while (!pending.empty()) {
    Step step = std::move(pending.back());
    pending.pop_back();
    if (step.name == "..") {
      if (folders.size() > 1) {
        folders.pop_back();
        reached = reached.parent_path();
        continue;
      }
      // Only the top of the file system is its own parent: there ".." stays
      // where it is, for us as for every other program.
      std::optional<os::FileIdentity> self = folders.front().identity(".");
      if (self && self == folders.front().identity("..")) continue;
      const std::string what = step.link ? fmt::format("the link {} to {}", display(links[*step.link].at),
                                                       quoted(links[*step.link].target))
                                         : quoted("..");
      return Error(fmt::format("refusing {}: it leads above {}", what, display(root_)));
    }
    const os::Dir& dir = folders.back();
    const bool last = pending.empty();
    if (last && !follow_last) return Place{std::move(folders.back()), std::move(step.name), std::nullopt, std::nullopt};
    const std::filesystem::path at = reached / path_from_utf8(step.name);
    const os::EntryKind kind = TRY(dir.kind(step.name));
    if (kind == os::EntryKind::Link) {
#ifdef _WIN32
      return Error(fmt::format("refusing the link {}: links below {} are not followed on Windows", display(at),
                               display(root_)));
#else
      // Whatever such a link leads to, it is another program's: a write
      // through it lands in that program's stream, a read takes its input.
      if (dir.holds_process_links())
        return process_link_error(step.link ? std::optional<MetLink>(links[*step.link]) : std::nullopt, at);
      if (links.size() >= kMaxLinks) return Error::from_errno(ELOOP).context(display(at));
      std::string target = TRY(dir.read_link(step.name).context(display(at)));
      links.push_back({at, target});
      if (target.starts_with('/')) {
        // Absolute in the image: from its "/", which is this folder.
        folders.resize(1);
        reached = root_;
      }
      push_steps(pending, target, links.size() - 1);
      continue;
#endif
    }
    if (last) {
      std::optional<Error> dangling;
      std::optional<std::string> via;
      if (step.link) via = via_text(links[*step.link]);
      if (kind == os::EntryKind::Missing && step.link) dangling = dangling_link_error(links[*step.link], image());
      return Place{std::move(folders.back()), std::move(step.name), std::move(dangling), std::move(via)};
    }
    if (kind == os::EntryKind::Missing) {
      // Where a link led is worth naming; a folder of the path itself is
      // named well enough by the path in the caller's context.
      if (step.link) return dangling_link_error(links[*step.link], image());
      if (!make_folders) return os::missing_folder_error();
      if (Status made = dir.make_child_with_mode(step.name, 0755); !made && os::errno_of(made.error()) != EEXIST)
        return std::move(made).error().context(display(at));
    }
    // Never through a link: one put at the name since it was looked at
    // fails here (ELOOP) rather than leading elsewhere.
    os::Dir next = TRY(dir.open_child(step.name).context(display(at)));
    folders.push_back(std::move(next));
    reached = at;
  }
  // The path names the folder reached itself, through the last link met
  // when there was one.
  std::optional<std::string> via;
  if (!links.empty()) via = via_text(links.back());
  return Place{std::move(folders.back()), ".", std::nullopt, std::move(via)};
}

std::optional<std::string> RootFolder::within(const std::filesystem::path& path) const {
  const std::optional<os::FileIdentity> top = os::file_identity(root_);
  if (!top) return std::nullopt;
  std::vector<std::string> below;  // the components after `at`, last first
  for (std::filesystem::path at = path;;) {
    if (os::file_identity(at) == top) {
      std::string inside;
      for (auto part = below.rbegin(); part != below.rend(); ++part) (inside += '/') += *part;
      return inside.empty() ? "/" : inside;
    }
    if (!at.has_relative_path()) return std::nullopt;
    const std::filesystem::path name = at.filename();
    if (!name.empty()) below.push_back(path_to_utf8(name));  // none after a final separator
    at = at.parent_path();
  }
}

Result<std::optional<RootFolder::Place>> RootFolder::locate_existing(std::string_view path, bool follow_last) const {
  if (Result<os::Dir> top = os::Dir::open(root_); !top) {
    // A folder that is not there is made by the write; a link to nothing
    // or anything but a folder is not.
    const os::EntryKind kind = TRY(os::path_kind(root_));
    if (kind == os::EntryKind::Missing) return std::optional<Place>();
    return std::move(top).error().context(display(root_));
  }
  Result<Place> place = locate(path, follow_last, false);
  if (!place) {
    // A folder missing on the way, not where a link leads, is made by the
    // write, with all below it.
    if (os::errno_of(place.error()) == ENOENT && !place.error().has<DanglingLink>()) return std::optional<Place>();
    return std::move(place).error();
  }
  return std::optional<Place>(std::move(*place));
}

Status RootFolder::check_write(std::string_view path) const {
  std::optional<Place> place = TRY(locate_existing(path, false));
  if (!place) return {};
  return check_name(path, *place);
}

Status RootFolder::check_folder(std::string_view path) const {
  std::optional<Place> place = TRY(locate_existing(path, true));
  if (!place) return {};
  if (place->dangling) return std::move(*place->dangling);
  const os::EntryKind kind = TRY(place->dir.kind(place->name));
  if (kind == os::EntryKind::Missing || kind == os::EntryKind::Directory) return {};
  if (place->via) return leads_to_no_folder(*place->via);
  return Error::from_errno(ENOTDIR);
}

Status RootFolder::check_name(std::string_view path, const Place& place) const {
  return check_replaceable(place.dir, place.name, [&]() -> Status {
    // Replaced or followed, a link is written over only where it leads to
    // a regular file: what the image means to be there (a pipe a service
    // reads, a device, a file it lacks) is never replaced by a file of ours.
    Place end = TRY(locate(path, true, false));
    if (end.dangling) return std::move(*end.dangling);
    if (TRY(end.dir.kind(end.name)) == os::EntryKind::File) return {};
    return leads_to_no_file(end.via.value_or("the link " + display(shown(path))));
  });
}

Result<std::string> RootFolder::read_file(std::string_view path) const {
  Result<Place> place = locate(path, true, false);
  Result<std::string> text = !place             ? Result<std::string>(std::move(place).error())
                             : place->dangling ? Result<std::string>(std::move(*place->dangling))
                                               : place->dir.read_regular_file(place->name, kMaxFileSize);
  if (!text) return std::move(text).error().context("reading " + display(shown(path)));
  return text;
}

bool RootFolder::is_directory(std::string_view path) const {
  Result<Place> place = locate(path, true, false);
  if (!place) return false;
  Result<os::EntryKind> kind = place->dir.kind(place->name);
  return kind && *kind == os::EntryKind::Directory;
}

std::optional<os::FileIdentity> RootFolder::identity(std::string_view path, bool follow_last) const {
  Result<Place> place = locate(path, follow_last, false);
  if (!place) return std::nullopt;
  return place->dir.identity(place->name);
}

Status RootFolder::write_private_file(std::string_view path, std::string_view contents, unsigned mode,
                                      std::optional<uint32_t> group) const {
  Place place = TRY(locate(path, false, true));
  TRY(check_name(path, place));
  return write_private_in(place.dir, place.name, contents, mode, group);
}

Status RootFolder::rewrite_file(std::string_view path, std::string_view contents, unsigned mode) const {
  Result<Place> place = locate(path, true, false);
  Status written = !place          ? Status(std::move(place).error())
                   : place->dangling ? Status(std::move(*place->dangling))
                                     : rewrite_in(place->dir, place->name, contents, mode);
  return std::move(written).context("writing " + display(shown(path)));
}

}  // namespace qm
