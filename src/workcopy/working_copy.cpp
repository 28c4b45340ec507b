#include "workcopy/working_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "spec/spec_file.h"
#include "workcopy/revision_move.h"

namespace qm {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMetaDir = ".quillmesh";
constexpr std::string_view kBaseDir = ".quillmesh/base";

std::string display(const fs::path& p) { return p.string(); }

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The entries of an open directory, "." and ".." left out; owns the
// descriptor it was made from.
class Listing {
 public:
  struct Entry {
    std::string name;
    unsigned char type;  // DT_*, DT_UNKNOWN when the file system does not say
  };
  static Result<Listing> open(Fd fd) {
    DIR* d = ::fdopendir(fd.get());
    if (!d) return Error::from_errno(errno);
    fd.release();
    return Listing(d);
  }
  Listing(Listing&& other) noexcept : d_(std::exchange(other.d_, nullptr)) {}
  Listing& operator=(Listing&&) = delete;
  ~Listing() {
    if (d_) ::closedir(d_);
  }
  int fd() const { return ::dirfd(d_); }
  // None at the end.
  Result<std::optional<Entry>> next() {
    for (;;) {
      errno = 0;
      struct dirent* entry = ::readdir(d_);
      if (!entry) {
        if (errno != 0) return Error::from_errno(errno);
        return std::optional<Entry>();
      }
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") return std::optional<Entry>(Entry{std::string(name), entry->d_type});
    }
  }

 private:
  explicit Listing(DIR* d) : d_(d) {}
  DIR* d_;
};

std::vector<std::string> split_spec_path(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    parts.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// ---- base.json

Result<int64_t> required_int64(const Json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end()) return Error(fmt::format("missing member `{}{}`", where, key));
  std::optional<int64_t> n = json::as_int64(*it);
  if (!n) return Error(fmt::format("`{}{}` is not an integer within the signed 64-bit range", where, key));
  return *n;
}

Result<ChangeSetRef> parse_change_set(const Json& v) {
  if (!v.is_object()) return Error("`change_set` is not an object");
  ChangeSetRef ref;
  auto id = v.find("id");
  if (id == v.end()) return Error("missing member `change_set.id`");
  if (!id->is_string()) return Error("`change_set.id` is not a string");
  ref.id = id->get<std::string>();
  ref.number = TRY(required_int64(v, "number", "change_set."));
  auto state = v.find("state");
  if (state != v.end() && !state->is_null()) {
    if (!state->is_string()) return Error("`change_set.state` is not a string");
    ref.state = state->get<std::string>();
  }
  return ref;
}

}  // namespace

std::string base_info_text(const BaseInfo& info) {
  std::string out = fmt::format("{{\n  \"revision\": {}", info.revision);
  if (const auto& cs = info.change_set) {
    out += fmt::format(",\n  \"change_set\": {{\n    \"id\": {},\n    \"number\": {}", json::dump(Json(cs->id)),
                       cs->number);
    if (cs->state) out += fmt::format(",\n    \"state\": {}", json::dump(Json(*cs->state)));
    out += "\n  }";
  }
  out += "\n}\n";
  return out;
}

Result<BaseInfo> parse_base_info(std::string_view text) {
  Json doc = TRY(json::parse_unique_keys(text));
  if (!doc.is_object()) return Error("expected a JSON object");
  BaseInfo info;
  info.revision = TRY(required_int64(doc, "revision", ""));
  auto cs = doc.find("change_set");
  if (cs != doc.end() && !cs->is_null()) info.change_set = TRY(parse_change_set(*cs));
  return info;
}

Json change_set_ref_to_json(const ChangeSetRef& ref) {
  Json out = {{"id", ref.id}, {"number", ref.number}};
  if (ref.state) out["state"] = *ref.state;
  return out;
}

// ---- Finding

Result<std::optional<WorkingCopy>> find_working_copy(const fs::path& start) {
  fs::path candidate = start;
  for (;;) {
    fs::path file = candidate / kMetaDir / "base.json";
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) {
      std::string text = TRY(read_file(file));
      Result<BaseInfo> info = parse_base_info(text);
      if (!info) return std::move(info).error().context("reading " + display(file));
      return std::optional<WorkingCopy>(WorkingCopy{candidate, std::move(*info)});
    }
    if (!candidate.has_relative_path()) return std::optional<WorkingCopy>();
    fs::path parent = candidate.parent_path();
    if (parent == candidate || parent.empty()) return std::optional<WorkingCopy>();
    candidate = std::move(parent);
  }
}

Result<WorkingCopy> require_working_copy(const fs::path& start) {
  std::optional<WorkingCopy> wc = TRY(find_working_copy(start));
  if (wc) {
    TRY(refuse_half_moved(wc->root));
    return std::move(*wc);
  }
  // A first pull that did not finish leaves its record but no base.json.
  for (fs::path candidate = start;;) {
    TRY(refuse_half_moved(candidate));
    fs::path parent = candidate.parent_path();
    if (!candidate.has_relative_path() || parent == candidate || parent.empty()) break;
    candidate = std::move(parent);
  }
  return Error("not in a working copy (run `quillctl spec pull` first)");
}

// ---- Scans

namespace {

// The file's bytes; whether they are UTF-8 is the caller's to check.
Result<std::string> read_spec_file_at(int dir, const std::string& name, const fs::path& shown) {
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return Error::from_errno(errno).context("reading " + display(shown));
  std::string text;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno).context("reading " + display(shown));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

struct PendingDir {
  Fd fd;
  fs::path path;      // as shown in messages
  std::string relative;  // spec path prefix, "" or ending in "/"
};

}  // namespace

Result<SpecFiles> scan_working_copy_files(const fs::path& dir, std::vector<std::string>* not_utf8) {
  SpecFiles files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  std::vector<PendingDir> stack;
  {
    // The scanned directory itself may be reached through a link.
    Fd top(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) return Error::from_errno(errno).context("reading " + display(dir));
    stack.push_back({std::move(top), dir, ""});
  }
  while (!stack.empty()) {
    PendingDir current = std::move(stack.back());
    stack.pop_back();
    Result<Listing> opened = Listing::open(std::move(current.fd));
    if (!opened) return std::move(opened).error().context("reading " + display(current.path));
    Listing& listing = *opened;
    int dfd = listing.fd();
    while (std::optional<Listing::Entry> entry = TRY(listing.next())) {
      const std::string& name = entry->name;
      if (name.empty() || name.front() == '.') continue;
      unsigned char type = entry->type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_LNK) continue;
      if (type == DT_DIR) {
        fs::path sub = current.path / name;
        Fd fd(::openat(dfd, name.c_str(), kDirFlags));
        if (fd.get() < 0) return Error::from_errno(errno).context("reading " + display(sub));
        stack.push_back({std::move(fd), std::move(sub), current.relative + lossy_utf8(name) + "/"});
        continue;
      }
      if (name.size() <= 4 || !name.ends_with(".toml")) continue;
      if (type != DT_REG) continue;
      std::string spec_path = current.relative + lossy_utf8(name);
      if (!spec::is_valid_spec_path(spec_path)) continue;
      std::string text = TRY(read_spec_file_at(dfd, name, current.path / name));
      if (is_valid_utf8(text)) {
        files.insert_or_assign(std::move(spec_path), std::move(text));
      } else if (not_utf8) {
        not_utf8->push_back(std::move(spec_path));
      } else {
        return Error("stream did not contain valid UTF-8").context("reading " + display(current.path / name));
      }
    }
  }
  if (not_utf8) std::sort(not_utf8->begin(), not_utf8->end());
  return files;
}

Result<SpecFiles> read_base_copy(const WorkingCopy& wc) { return scan_working_copy_files(wc.root / kBaseDir); }

Result<SpecFiles> scan_working_tree(const WorkingCopy& wc) { return scan_working_copy_files(wc.root); }

bool same_spec_text(std::string_view path, std::string_view tree_text, std::string_view base_text) {
  if (tree_text == base_text) return true;
  spec::SpecTextResult parsed = spec::parse_spec_text(path, tree_text);
  const std::string* canonical = std::get_if<std::string>(&parsed);
  return canonical && *canonical == base_text;
}

Result<FileChanges> working_copy_changes(const WorkingCopy& wc, std::vector<std::string>* not_utf8) {
  // Half-way between two revisions, the tree differs from the base copy in
  // files nobody changed.
  TRY(refuse_half_moved(wc.root));
  SpecFiles base = TRY(read_base_copy(wc));
  SpecFiles tree = TRY(scan_working_copy_files(wc.root, not_utf8));
  // Present, if unreadable: not deleted.
  if (not_utf8)
    for (const std::string& path : *not_utf8) base.erase(path);
  FileChanges changes;
  for (auto& [path, text] : tree) {
    auto it = base.find(path);
    if (it != base.end() && same_spec_text(path, text, it->second)) continue;
    changes.emplace(path, std::move(text));
  }
  for (const auto& [path, text] : base)
    if (!tree.count(path)) changes.emplace(path, std::nullopt);
  return changes;
}

// ---- Paths

namespace {

// "." dropped, ".." takes off the component before it (nothing at the root).
fs::path lexically_normalised(const fs::path& p) {
  std::vector<fs::path> parts;
  fs::path root = p.root_path();
  for (const fs::path& part : p.relative_path()) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (root.empty()) parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  fs::path out = root;
  for (const fs::path& part : parts) out /= part;
  return out;
}

std::string join_components(fs::path::const_iterator it, fs::path::const_iterator end) {
  std::string out;
  for (; it != end; ++it) {
    std::string part = it->string();
    if (part.empty()) continue;  // the empty last element of "a/b/"
    if (!out.empty() && out.back() != '/') out += '/';
    out += lossy_utf8(part);  // a root "/" stays a leading "/"
  }
  return out;
}

// The components of `path` after those of `base`; none when it does not
// begin with them.
std::optional<fs::path::const_iterator> after_prefix(const fs::path& base, const fs::path& path) {
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b) {
    if (b->empty()) continue;
    if (p == path.end() || *p != *b) return std::nullopt;
    ++p;
  }
  return p;
}

}  // namespace

std::string relative_spec_path(const fs::path& base, const fs::path& path) {
  std::optional<fs::path::const_iterator> rest = after_prefix(base, path);
  return join_components(rest ? *rest : path.begin(), path.end());
}

Result<std::string> spec_path_in_working_copy(const WorkingCopy& wc, const fs::path& cwd, const fs::path& argument) {
  fs::path target = lexically_normalised(cwd / argument);
  fs::path root = lexically_normalised(wc.root);
  std::optional<fs::path::const_iterator> rest = after_prefix(root, target);
  if (!rest) return Error(fmt::format("{} is outside the working copy {}", display(argument), display(wc.root)));
  return join_components(*rest, target.end());
}

bool path_matches_filters(std::string_view path, const std::set<std::string>& filters) {
  if (filters.empty()) return true;
  for (std::string_view filter : filters) {
    if (path == filter) return true;
    while (!filter.empty() && filter.back() == '/') filter.remove_suffix(1);
    if (filter.empty()) return true;
    if (path.size() > filter.size() && path.starts_with(filter) && path[filter.size()] == '/') return true;
  }
  return false;
}

// ---- Writes

namespace {

// Opens the directory `parts` below `dir` without following a link; with
// `create`, missing directories are made. Fails with the errno value.
Result<Fd> open_dir_below(int dir, const std::vector<std::string>& parts, bool create) {
  Fd current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return Error::from_errno(errno);
  for (const std::string& part : parts) {
    Fd next(::openat(current.get(), part.c_str(), kDirFlags));
    if (next.get() < 0 && errno == ENOENT && create) {
      if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return Error::from_errno(errno);
      next = Fd(::openat(current.get(), part.c_str(), kDirFlags));
    }
    if (next.get() < 0) return Error::from_errno(errno);
    current = std::move(next);
  }
  return current;
}

// Removes `name` in `dir` with everything below it; a link is removed as a
// link, never followed.
Status remove_all_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return Error::from_errno(errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return Error::from_errno(errno);
    return {};
  }
  Fd sub(::openat(dir, name.c_str(), kDirFlags));
  if (sub.get() < 0) return Error::from_errno(errno);
  {
    Listing listing = TRY(Listing::open(std::move(sub)));
    std::vector<std::string> names;
    while (std::optional<Listing::Entry> entry = TRY(listing.next())) names.push_back(std::move(entry->name));
    for (const std::string& child : names) TRY(remove_all_at(listing.fd(), child));
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return Error::from_errno(errno);
  return {};
}

Result<Fd> open_root(const fs::path& root) {
  Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return Error::from_errno(errno);
  return fd;
}

}  // namespace

Status write_base_info(const WorkingCopy& wc) {
  std::error_code ec;
  fs::create_directories(wc.root, ec);
  if (ec) return Error::from_errno(ec.value());
  // Replaced whole and flushed: a crash leaves the old record or the new one.
  return write_file_under(wc.root, std::string(kMetaDir) + "/base.json", base_info_text(wc.base), true);
}

Status replace_base_copy(const WorkingCopy& wc, const SpecFiles& files) {
  std::error_code ec;
  fs::create_directories(wc.root, ec);
  if (ec) return Error::from_errno(ec.value());
  Fd root = TRY(open_root(wc.root));
  Fd meta = TRY(open_dir_below(root.get(), {std::string(kMetaDir)}, true));
  TRY(remove_all_at(meta.get(), "base"));
  TRY(open_dir_below(meta.get(), {"base"}, true));
  for (const auto& [path, text] : files)
    TRY(write_file_creating_dirs(wc.root, std::string(kBaseDir) + "/" + path, text));
  return {};
}

Result<WorkingCopy> write_pulled_tree(const fs::path& dir, int64_t revision, const SpecFiles& files,
                                      std::optional<ChangeSetRef> change_set) {
  RevisionMove move;
  move.command = MoveCommand::pull;
  move.base = BaseInfo{revision, std::move(change_set)};
  for (const auto& [path, text] : TRY(scan_working_copy_files(dir / kBaseDir)))
    if (!files.count(path)) move.removed.push_back(path);
  for (const auto& [path, text] : files) move.from_revision.push_back(path);
  TRY(apply_revision_move(dir, move, files));
  return WorkingCopy{dir, std::move(move.base)};
}

Status apply_file_change(const WorkingCopy& wc, const std::string& path, const std::optional<std::string>& text) {
  if (text) return write_file_creating_dirs(wc.root, path, *text);
  return remove_tree_file(wc.root, path);
}

Status remove_tree_file(const fs::path& root, std::string_view path) {
  std::vector<std::string> parts = split_spec_path(path);
  std::string name = parts.back();
  parts.pop_back();
  Fd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return errno == ENOENT ? Status() : Status(Error::from_errno(errno));
  // The directories on the way down, each opened without following a link;
  // the walk stops where one is missing or is a link.
  std::vector<Fd> dirs;
  dirs.push_back(std::move(top));
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == "..") break;
    Fd next(::openat(dirs.back().get(), part.c_str(), kDirFlags));
    if (next.get() < 0) break;
    dirs.push_back(std::move(next));
  }
  if (dirs.size() == parts.size() + 1 && !name.empty() && name != "." && name != "..") {
    struct stat st {};
    if (::fstatat(dirs.back().get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
        ::unlinkat(dirs.back().get(), name.c_str(), 0) != 0 && errno != ENOENT)
      return Error::from_errno(errno);
  }
  // Prune the directories this left empty, deepest first; a directory that
  // still holds anything stops the walk. The root is never removed.
  for (size_t i = dirs.size() - 1; i > 0; --i)
    if (::unlinkat(dirs[i - 1].get(), parts[i - 1].c_str(), AT_REMOVEDIR) != 0) break;
  return {};
}

}  // namespace qm
