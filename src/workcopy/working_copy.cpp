#include "workcopy/working_copy.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json_access.h"
#include "base/os/dir.h"
#include "base/os/host.h"
#include "base/os/path.h"
#include "base/text.h"
#include "spec/spec_file.h"
#include "workcopy/revision_move.h"
#include "workcopy/tree_plan.h"

namespace qm {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMetaDir = ".quillmesh";
constexpr std::string_view kBaseDir = ".quillmesh/base";

std::string display(const fs::path& p) { return path_to_native_utf8(p); }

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
    if (os::leads_to(file, os::EntryKind::File)) {
      std::string text = TRY(read_file(file));
      Result<BaseInfo> info = parse_base_info(text);
      if (!info) return std::move(info).error().context("reading " + display(file));
      // Every command that works on the copy finds it here, and none must
      // see the tree with a name of ours hiding a folder or a file of it.
      TRY(finish_interrupted_respelling(candidate));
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

// A file's bytes into `text`, whose capacity is kept from one file to the
// next; a link is refused.
Status read_spec_file_into(const os::Dir& dir, const std::string& name, const fs::path& shown, std::string& text) {
  return dir.read_file_into(name, text).context("reading " + display(shown));
}

Status require_utf8(std::string_view text, const fs::path& shown) {
  if (is_valid_utf8(text)) return {};
  return Error("stream did not contain valid UTF-8").context("reading " + display(shown));
}

// What a scan looks at in one directory, by name: the subdirectories, and
// the regular files named `*.toml` (exact case). Names beginning with "."
// and symbolic links are left out (never followed or read).
struct DirEntries {
  std::vector<std::string> dirs;
  std::vector<std::string> files;
};

Result<DirEntries> list_scan_entries(const os::Dir& dir, const fs::path& shown) {
  std::vector<os::Dir::Entry> listing = TRY(dir.list().context("reading " + display(shown)));
  DirEntries entries;
  for (os::Dir::Entry& entry : listing) {
    std::string& name = entry.name;
    if (name.empty() || name.front() == '.') continue;
    if (entry.kind == os::EntryKind::Directory) entries.dirs.push_back(std::move(name));
    else if (entry.kind == os::EntryKind::File && name.size() > 5 && name.ends_with(".toml"))
      entries.files.push_back(std::move(name));
  }
  return entries;
}

// A directory of the scan, open.
struct PendingDir {
  os::Dir dir;
  fs::path path;         // as shown in messages
  std::string relative;  // spec path prefix, "" or ending in "/"
};

// The scanned directory itself may be reached through a link; none when it
// is not a directory.
Result<std::optional<PendingDir>> open_scan_root(const fs::path& dir) {
  if (!os::leads_to(dir, os::EntryKind::Directory)) return std::optional<PendingDir>();
  os::Dir top = TRY(os::Dir::open(dir).context("reading " + display(dir)));
  return std::optional<PendingDir>(PendingDir{std::move(top), dir, ""});
}

// Calls `each(folder, name, spec path)` for every spec file the scans take
// below `dir`: nothing when it is not a directory.
template <class Each>
Status walk_spec_files(const fs::path& dir, Each each) {
  std::optional<PendingDir> top = TRY(open_scan_root(dir));
  if (!top) return {};
  std::vector<PendingDir> stack;
  stack.push_back(std::move(*top));
  while (!stack.empty()) {
    PendingDir current = std::move(stack.back());
    stack.pop_back();
    DirEntries entries = TRY(list_scan_entries(current.dir, current.path));
    for (const std::string& name : entries.dirs) {
      std::string relative = current.relative + lossy_utf8(name) + "/";
      // No valid spec path lies below a prefix longer than a spec path.
      if (relative.size() > spec::kMaxSpecPathBytes) continue;
      fs::path sub = current.path / path_from_utf8(name);
      os::Dir child = TRY(current.dir.open_child(name).context("reading " + display(sub)));
      stack.push_back({std::move(child), std::move(sub), std::move(relative)});
    }
    for (const std::string& name : entries.files) {
      std::string spec_path = current.relative + lossy_utf8(name);
      if (spec::is_valid_spec_path(spec_path)) TRY(each(current, name, std::move(spec_path)));
    }
  }
  return {};
}

// The paths scan_working_copy_files would give, without reading a file.
Result<std::vector<std::string>> spec_paths_below(const fs::path& dir) {
  std::vector<std::string> paths;
  TRY(walk_spec_files(dir, [&](const PendingDir&, const std::string&, std::string spec_path) -> Status {
    paths.push_back(std::move(spec_path));
    return {};
  }));
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());  // names that were not UTF-8 may meet
  return paths;
}

}  // namespace

Result<SpecFiles> scan_working_copy_files(const fs::path& dir) {
  SpecFiles files;
  TRY(walk_spec_files(dir, [&](const PendingDir& folder, const std::string& name, std::string spec_path) -> Status {
    const fs::path shown = folder.path / path_from_utf8(name);
    std::string text;
    TRY(read_spec_file_into(folder.dir, name, shown, text));
    TRY(require_utf8(text, shown));
    files.insert_or_assign(std::move(spec_path), std::move(text));
    return {};
  }));
  return files;
}

Result<SpecFiles> read_base_copy(const WorkingCopy& wc) { return scan_working_copy_files(wc.root / kBaseDir); }

Result<SpecFiles> scan_working_tree(const WorkingCopy& wc) { return scan_working_copy_files(wc.root); }

Result<std::optional<TreeFileReader::File>> TreeFileReader::read(std::string_view path) {
  using Found = std::optional<File>;
  const size_t slash = path.rfind('/');
  const std::string_view folder = path.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
  // What a name reaches in `dir` as a write there would take it: the entry
  // stored in any letter case, never one whose short name it is.
  auto reached = [](const os::Dir& dir, const std::string& name) -> Result<std::optional<os::Dir::Entry>> {
    std::optional<os::Dir::Entry> entry = TRY(os::entry_reached(dir, name));
    if (entry && !same_path_text(entry->name, name)) entry.reset();
    return entry;
  };
  // The folder, as stored and open; none when the path reaches no folder.
  auto open_folder = [&]() -> Result<std::optional<os::Dir>> {
    stored_folder_.clear();
    Result<os::Dir> top = os::Dir::open(root_);
    if (!top && os::errno_of(top.error()) == ENOENT) return std::optional<os::Dir>();
    os::Dir dir = TRY(std::move(top).context("reading " + display(root_)));
    if (folder.empty()) return std::optional<os::Dir>(std::move(dir));
    for (const std::string& part : split_spec_path(folder.substr(0, folder.size() - 1))) {
      std::optional<os::Dir::Entry> entry = TRY(reached(dir, part));
      if (!entry || entry->kind != os::EntryKind::Directory) return std::optional<os::Dir>();
      stored_folder_ += entry->name + "/";
      dir = TRY(dir.open_child(entry->name).context("reading " + display(root_ / path_from_utf8(stored_folder_))));
    }
    return std::optional<os::Dir>(std::move(dir));
  };
  if (folder_ != folder) {
    folder_.reset();
    dir_ = TRY(open_folder());
    folder_ = std::string(folder);
  }
  if (!dir_) return Found();
  std::optional<os::Dir::Entry> entry = TRY(reached(*dir_, std::string(path.substr(folder.size()))));
  if (!entry || entry->kind != os::EntryKind::File) return Found();
  File file{stored_folder_ + entry->name, {}};
  TRY(read_spec_file_into(*dir_, entry->name, root_ / path_from_utf8(file.stored), file.bytes));
  return Found(std::move(file));
}

bool same_spec_text(std::string_view path, std::string_view tree_text, std::string_view base_text) {
  if (tree_text == base_text) return true;
  spec::SpecTextResult parsed = spec::parse_spec_text(path, tree_text);
  const std::string* canonical = std::get_if<std::string>(&parsed);
  return canonical && *canonical == base_text;
}

namespace {

// The tree and the base copy walked side by side, one directory of each at
// a time. The files of the directories walked are read in batches, by as
// many threads as there are CPUs to run them (at most 8; none of its own
// on one): opening, reading and closing two files for every spec file is
// most of the work, and it is all system calls, which run side by side.
// A reader compares the bytes only; the texts of changes (and, when asked,
// of the base copy) are copied out, and whether a text that differs counts
// as a change is decided afterwards, in path order, on this thread.
class Comparison {
 public:
  Comparison(BaseTexts keep, NotUtf8 not_utf8)
      : keep_(keep), not_utf8_(not_utf8), readers_(std::min(os::usable_cpus(), 8u)) {}

  Result<WorkingCopyComparison> run(std::optional<PendingDir> tree, std::optional<PendingDir> base) {
    stack_.push_back({std::move(tree), std::move(base)});
    while (!stack_.empty()) {
      Pair pair = std::move(stack_.back());
      stack_.pop_back();
      TRY(visit(pair));
      if (batch_.size() >= kBatchFiles || sides_.size() >= kBatchFolders) TRY(finish_batch());
    }
    TRY(finish_batch());
    // The batches follow the walk, not the path order.
    std::sort(result_.not_utf8.begin(), result_.not_utf8.end());
    return std::move(result_);
  }

 private:
  // A batch holds at most this many files, and the folders they are in
  // open.
  static constexpr size_t kBatchFiles = 4096;
  static constexpr size_t kBatchFolders = 64;

  struct Pair {
    std::optional<PendingDir> tree;
    std::optional<PendingDir> base;
  };
  struct Side {
    os::Dir dir;
    fs::path path;
  };
  struct File {
    const Side* tree = nullptr;  // none when the tree lacks the file
    const Side* base = nullptr;  // none when the base copy lacks it
    std::string name;
    std::string spec_path;
  };
  struct Read {
    Status status;
    bool same_bytes = false;
    bool not_utf8 = false;  // the tree's text, with NotUtf8::report
    std::string tree_text;  // when the texts differ and the tree's is UTF-8
    std::string base_text;  // when the texts differ, or every one with BaseTexts::all
  };
  struct Buffers {
    std::string tree;
    std::string base;
  };

  static Result<DirEntries> list_side(std::optional<PendingDir>& dir, std::unique_ptr<Side>& side) {
    if (!dir) return DirEntries();
    side = std::make_unique<Side>();
    side->dir = std::move(dir->dir);
    side->path = dir->path;
    DirEntries entries = TRY(list_scan_entries(side->dir, side->path));
    std::sort(entries.dirs.begin(), entries.dirs.end());
    std::sort(entries.files.begin(), entries.files.end());
    return entries;
  }

  // Calls `each(name, in_tree, in_base)` for the names of two sorted lists.
  template <class Each>
  static Status merge_names(const std::vector<std::string>& tree, const std::vector<std::string>& base, Each each) {
    size_t i = 0, j = 0;
    while (i < tree.size() || j < base.size()) {
      if (j == base.size() || (i < tree.size() && tree[i] < base[j])) {
        TRY(each(tree[i++], true, false));
      } else if (i == tree.size() || base[j] < tree[i]) {
        TRY(each(base[j++], false, true));
      } else {
        TRY(each(tree[i], true, true));
        ++i, ++j;
      }
    }
    return {};
  }

  static Result<std::optional<PendingDir>> open_below(const Side& side, const std::string& name,
                                                      const std::string& relative) {
    fs::path sub = side.path / path_from_utf8(name);
    os::Dir dir = TRY(side.dir.open_child(name).context("reading " + display(sub)));
    return std::optional<PendingDir>(PendingDir{std::move(dir), std::move(sub), relative});
  }

  Status visit(Pair& pair) {
    const std::string relative = pair.tree ? pair.tree->relative : pair.base->relative;
    std::unique_ptr<Side> tree, base;
    DirEntries tree_entries = TRY(list_side(pair.tree, tree));
    DirEntries base_entries = TRY(list_side(pair.base, base));
    TRY(merge_names(tree_entries.dirs, base_entries.dirs, [&](const std::string& name, bool in_tree, bool in_base) -> Status {
      std::string below = relative + lossy_utf8(name) + "/";
      // No valid spec path lies below a prefix longer than a spec path.
      if (below.size() > spec::kMaxSpecPathBytes) return {};
      Pair sub;
      if (in_tree) sub.tree = TRY(open_below(*tree, name, below));
      if (in_base) sub.base = TRY(open_below(*base, name, below));
      stack_.push_back(std::move(sub));
      return {};
    }));
    TRY(merge_names(tree_entries.files, base_entries.files, [&](const std::string& name, bool in_tree, bool in_base) -> Status {
      std::string spec_path = relative + lossy_utf8(name);
      if (spec::is_valid_spec_path(spec_path))
        batch_.push_back({in_tree ? tree.get() : nullptr, in_base ? base.get() : nullptr, name, std::move(spec_path)});
      return {};
    }));
    if (tree) sides_.push_back(std::move(tree));
    if (base) sides_.push_back(std::move(base));
    return {};
  }

  Read read(const File& file, Buffers& buffers) const {
    Read out;
    auto fail = [&](Status status) {
      out.status = std::move(status);
      return std::move(out);
    };
    if (file.tree) {
      const fs::path shown = file.tree->path / path_from_utf8(file.name);
      if (Status s = read_spec_file_into(file.tree->dir, file.name, shown, buffers.tree); !s) return fail(s);
      if (!is_valid_utf8(buffers.tree)) {
        if (not_utf8_ == NotUtf8::fail) return fail(require_utf8(buffers.tree, shown));
        out.not_utf8 = true;
      }
    }
    if (file.base) {
      const fs::path shown = file.base->path / path_from_utf8(file.name);
      if (Status s = read_spec_file_into(file.base->dir, file.name, shown, buffers.base); !s) return fail(s);
      out.same_bytes = file.tree && buffers.base == buffers.tree;
      // A base text equal to the tree's is as valid as the tree's; the base
      // copy is never let off.
      if (!out.same_bytes || out.not_utf8)
        if (Status s = require_utf8(buffers.base, shown); !s) return fail(s);
    }
    if (file.tree && !out.same_bytes && !out.not_utf8) out.tree_text = buffers.tree;
    if (file.base && (!out.same_bytes || keep_ == BaseTexts::all)) out.base_text = buffers.base;
    return out;
  }

  // Reads the batch, then takes its outcomes in order: the first failure
  // is the one reported, whichever reader met it first.
  Status finish_batch() {
    std::vector<Read> reads(batch_.size());
    std::atomic<size_t> next{0};
    auto reader = [&] {
      Buffers buffers;
      for (size_t i; (i = next.fetch_add(1)) < batch_.size();) reads[i] = read(batch_[i], buffers);
    };
    const size_t helpers = std::min<size_t>(readers_ - 1, batch_.size() / 16);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < helpers; ++t) threads.emplace_back(reader);
    reader();
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < batch_.size(); ++i) {
      File& file = batch_[i];
      Read& r = reads[i];
      TRY(std::move(r.status));
      if (r.not_utf8) {
        // Present, if unreadable: neither a change nor a deletion.
        if (file.base) result_.base.emplace(file.spec_path, std::move(r.base_text));
        result_.not_utf8.push_back(std::move(file.spec_path));
        continue;
      }
      const bool changed = !file.tree || !file.base || (!r.same_bytes && !same_spec_text(file.spec_path, r.tree_text, r.base_text));
      if (changed)
        result_.changes.emplace(file.spec_path, file.tree ? std::optional<std::string>(std::move(r.tree_text)) : std::nullopt);
      if (file.base && (changed || keep_ == BaseTexts::all))
        result_.base.emplace(std::move(file.spec_path), std::move(r.base_text));
    }
    batch_.clear();
    sides_.clear();
    return {};
  }

  BaseTexts keep_;
  NotUtf8 not_utf8_;
  unsigned readers_;
  std::vector<Pair> stack_;
  std::vector<File> batch_;
  std::vector<std::unique_ptr<Side>> sides_;  // the folders of the batch, open
  WorkingCopyComparison result_;
};

}  // namespace

Result<WorkingCopyComparison> compare_working_copy(const WorkingCopy& wc, BaseTexts keep, NotUtf8 not_utf8) {
  // Half-way between two revisions, the tree differs from the base copy in
  // files nobody changed.
  TRY(refuse_half_moved(wc.root));
  std::optional<PendingDir> tree = TRY(open_scan_root(wc.root));
  std::optional<PendingDir> base = TRY(open_scan_root(wc.root / kBaseDir));
  if (!tree && !base) return WorkingCopyComparison();
  return Comparison(keep, not_utf8).run(std::move(tree), std::move(base));
}

Result<FileChanges> working_copy_changes(const WorkingCopy& wc) {
  return std::move(TRY(compare_working_copy(wc, BaseTexts::changed)).changes);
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
    std::string part = path_to_generic_utf8(*it);
    if (part.empty()) continue;  // the empty last element of "a/b/"
    if (!out.empty() && out.back() != '/') out += '/';
    out += lossy_utf8(part);  // a root "/" stays a leading "/"
  }
  return out;
}

// The components of `path` after those of `base`; none when it does not
// begin with them. Components compare as the file system compares names:
// on Windows C:\Users\ADA\wc names the folder C:\Users\ada\wc.
std::optional<fs::path::const_iterator> after_prefix(const fs::path& base, const fs::path& path) {
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b) {
    if (b->empty()) continue;
    if (p == path.end() || !same_path_component(*p, *b)) return std::nullopt;
    ++p;
  }
  return p;
}

// The same where `path` reaches the folder `base` by way of a short (8.3)
// name, or `base` was reached by one: C:\PROGRA~1\wc\a.toml is a.toml of
// the copy C:\Program Files\wc. The leading parts of `path` are expanded,
// the shortest first, until one is `base`; the rest stays as given.
std::optional<fs::path::const_iterator> after_long_prefix(const fs::path& base, const fs::path& path) {
  const fs::path long_base = long_path_name(base);
  fs::path part;
  for (auto p = path.begin(); p != path.end();) {
    part /= *p++;
    const fs::path long_part = long_path_name(part);
    std::optional<fs::path::const_iterator> rest = after_prefix(long_base, long_part);
    if (rest && std::all_of(*rest, long_part.end(), [](const fs::path& c) { return c.empty(); })) return p;
  }
  return std::nullopt;
}

}  // namespace

std::string typed_path_spelling(std::string_view typed, const std::vector<std::vector<os::Dir::Entry>>& reached) {
  const std::vector<std::string> parts = split_spec_path(typed);
  // What each side reaches as its scan would take it: folders, and at the
  // end a spec file; a hidden name, a link or any other file ends it (a.TOML
  // is no spelling of the spec path a.toml).
  std::vector<std::vector<std::string_view>> spelt;
  size_t longest = 0;
  for (const std::vector<os::Dir::Entry>& entries : reached) {
    std::vector<std::string_view>& names = spelt.emplace_back();
    std::string path;
    for (const os::Dir::Entry& entry : entries) {
      if (names.size() == parts.size() || entry.name.empty() || entry.name.front() == '.') break;
      path += entry.name;
      if (entry.kind != os::EntryKind::Directory &&
          (entry.kind != os::EntryKind::File || !spec::is_valid_spec_path(path)))
        break;
      path += '/';
      names.push_back(entry.name);
    }
    longest = std::max(longest, names.size());
  }
  auto spells_as_typed = [&](const std::vector<std::string_view>& names) {
    return names.size() >= longest && std::equal(names.begin(), names.begin() + longest, parts.begin());
  };
  if (longest == 0 || std::any_of(spelt.begin(), spelt.end(), spells_as_typed)) return std::string(typed);
  const auto first =
      std::find_if(spelt.begin(), spelt.end(), [&](const auto& names) { return names.size() >= longest; });
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += i < longest ? std::string((*first)[i]) : parts[i];
  }
  return out;
}

std::string relative_spec_path(const fs::path& base, const fs::path& path) {
  std::optional<fs::path::const_iterator> rest = after_prefix(base, path);
  return join_components(rest ? *rest : path.begin(), path.end());
}

Result<std::string> spec_path_in_working_copy(const WorkingCopy& wc, const fs::path& cwd, const fs::path& argument) {
  fs::path target = lexically_normalised(cwd / argument);
  fs::path root = lexically_normalised(wc.root);
  std::optional<fs::path::const_iterator> rest = after_prefix(root, target);
  if (!rest) rest = after_long_prefix(root, target);
  if (!rest) return Error(fmt::format("{} is outside the working copy {}", display(argument), display(wc.root)));
  // Where names ignore letter case, LAYERS/WEB.toml reaches the file
  // layers/web.toml: spelt as stored, the path selects, fetches and removes
  // that file's spec path, not one of its own that no file has. A spelling
  // the base copy or the tree holds is that path, as everywhere else:
  // after a rename by case here, layers/web.toml is still the server's file.
  const std::string typed = join_components(*rest, target.end());
  return typed_path_spelling(typed, {os::stored_names(wc.root, typed), os::stored_names(wc.root / kBaseDir, typed)});
}

Status refuse_paths_named_alike(const std::vector<std::string_view>& paths, std::string_view lead) {
  std::optional<PathsNamedAlike> alike = paths_named_alike(paths);
  if (!alike) return {};
  const std::string which =
      alike->first_part == alike->first && alike->second_part == alike->second
          ? std::string("which")
          : fmt::format("in which {} and {}", alike->first_part, alike->second_part);
  return Error(fmt::format("{} {} and {}, {} differ only in letter case, and Windows cannot tell them apart", lead,
                           alike->first, alike->second, which));
}

FolderSpellings folders_of(const std::vector<std::string_view>& paths) {
  FolderSpellings folders;
  for (std::string_view path : paths)
    for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
      folders.emplace(path.substr(0, slash));
  return folders;
}

std::string with_folders_spelt_as(std::string_view path, const FolderSpellings& folders) {
  if (!kNamesIgnoreCase) return std::string(path);
  for (size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    auto found = folders.find(std::string(path.substr(0, slash)));
    if (found != folders.end()) return *found + std::string(path.substr(slash));
  }
  return std::string(path);
}

Status refuse_unstorable_paths(const std::vector<std::string_view>& paths, std::string_view lead) {
  if (!kWindowsFileNames) return {};
  auto refuse = [&](std::string_view path, std::string_view why) {
    return Error(fmt::format("{} {}, which Windows cannot store as spelt: {}", lead, path, why));
  };
  // The names in each folder ("" for the root, else ending in "/"), each
  // with the first path that has it.
  std::map<std::string_view, std::map<std::string_view, std::string_view>> folders;
  for (std::string_view path : paths) {
    for (size_t start = 0;;) {
      const size_t slash = path.find('/', start);
      const std::string_view name = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
      if (std::optional<std::string> why = windows_name_problem(name)) return refuse(path, *why);
      folders[path.substr(0, start)].emplace(name, path);
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  // Which of two such names is the other's short name depends on which the
  // system stores first; written in one move, either may be.
  for (const auto& [folder, names] : folders)
    for (const auto& [name, path] : names) {
      if (name.find('~') == std::string_view::npos) continue;
      for (const auto& other : names)
        if (may_be_short_name_of(name, other.first))
          return refuse(path, fmt::format("{} may be the short name of {}", quoted(name), quoted(other.first)));
    }
  return {};
}

namespace {

constexpr std::string_view kRespellingRecord = ".quillmesh/respelling.json";

}  // namespace

Status take_tracked_files_spelt_otherwise(const WorkingCopy& wc, const SpecFiles& base, SpecFiles& working) {
  if (!kNamesIgnoreCase) return {};
  // The base paths, found by any spelling.
  std::set<std::string_view, PathNameLess> base_names;
  for (const auto& entry : base) base_names.insert(entry.first);
  std::vector<std::pair<std::string, std::string>> renames;
  for (const auto& [path, text] : working) {
    auto found = base_names.find(path);
    if (!base.count(path) && found != base_names.end() && !working.count(std::string(*found)))
      renames.emplace_back(path, *found);
  }
  for (auto& [from, to] : renames) {
    auto node = working.extract(from);
    node.key() = std::move(to);
    working.insert(std::move(node));
  }
  // A base file the scan did not take under its own spelling, which the
  // tree holds in another.
  TreeFileReader tree(wc.root);
  for (const auto& [path, text] : base) {
    if (working.count(path)) continue;
    std::optional<TreeFileReader::File> found = TRY(tree.read(path));
    if (!found) continue;
    TRY(require_utf8(found->bytes, wc.root / path_from_utf8(found->stored)));
    working.emplace(path, std::move(found->bytes));
  }
  return {};
}

OwnEntries restore_own_entries(const WorkingCopy& wc, std::string_view path) {
  OwnEntries own;
  if (!kNamesIgnoreCase) return own;
  const std::vector<std::string> parts = split_spec_path(path);
  const std::vector<os::Dir::Entry> in_base = os::stored_names(wc.root / kBaseDir, path);
  // Whether the entries reached are the folders and the file of `path`, in
  // any letter case or, `as_spelt`, just so (a short name is neither).
  auto reach_file = [&](const std::vector<os::Dir::Entry>& reached, bool as_spelt) {
    if (reached.size() != parts.size() || reached.empty() || reached.back().kind != os::EntryKind::File) return false;
    for (size_t i = 0; i < parts.size(); ++i)
      if (as_spelt ? reached[i].name != parts[i] : !same_path_text(reached[i].name, parts[i])) return false;
    return true;
  };
  if (reach_file(in_base, false) || reach_file(os::stored_names(wc.root, path), true))
    own.files.emplace_back(path);
  std::string folder;
  for (size_t i = 0; i + 1 < parts.size() && i < in_base.size(); ++i) {
    if (in_base[i].kind != os::EntryKind::Directory || !same_path_text(in_base[i].name, parts[i])) break;
    folder += (i == 0 ? "" : "/") + in_base[i].name;
    own.folders.insert(folder);
  }
  return own;
}

Status respell_tree_path(const WorkingCopy& wc, std::string_view path) {
  if (!kNamesIgnoreCase) return {};
  // The tree as the write leaves it: the file replaced, whatever its
  // spelling, the folders on its way spelt as `path` spells them with all
  // they hold, and the rest as it is.
  std::vector<std::string> tree = TRY(spec_paths_below(wc.root));
  const FolderSpellings folders = folders_of({path});
  std::vector<std::string> others;
  for (const std::string& other : tree)
    if (!same_path_text(other, path)) others.push_back(with_folders_spelt_as(other, folders));
  std::vector<std::string_view> after = {path};
  after.insert(after.end(), others.begin(), others.end());
  TRY(refuse_paths_named_alike(after, "the working copy would hold"));
  // Recorded while the renames are made: one cut short is finished by the
  // next command (the record is all that tells a hidden name of ours from
  // a user's).
  TRY(write_file_under(wc.root, std::string(kRespellingRecord), json::dump(Json{{"path", std::string(path)}}) + "\n",
                       true));
  TRY(os::give_spelling(wc.root, path));
  return os::remove_path(wc.root / kRespellingRecord).context("removing " + display(wc.root / kRespellingRecord));
}

Status finish_interrupted_respelling(const fs::path& root) {
  const fs::path record = root / kRespellingRecord;
  if (!os::leads_to(record, os::EntryKind::File)) return {};
  std::string text = TRY(read_file(record));
  Result<Json> doc = json::parse_unique_keys(text);
  const std::string* path = doc ? string_member(*doc, "path") : nullptr;
  if (!path || !spec::is_valid_spec_path(*path))
    return Error("expected an object whose `path` is a spec path").context("reading " + display(record));
  TRY(os::give_spelling(root, *path));
  return os::remove_path(record).context("removing " + display(record));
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
Result<os::Dir> open_dir_below(const os::Dir& dir, const std::vector<std::string>& parts, bool create) {
  os::Dir current = TRY(dir.duplicate());
  for (const std::string& part : parts) {
    Result<os::Dir> next = current.open_child(part);
    if (!next && os::errno_of(next.error()) == ENOENT && create) {
      Status made = current.make_child(part);
      if (!made && os::errno_of(made.error()) != EEXIST) return std::move(made).error();
      next = current.open_child(part);
    }
    current = TRY(std::move(next));
  }
  return current;
}

}  // namespace

Status write_base_info(const WorkingCopy& wc) {
  if (std::error_code ec = make_directories(wc.root)) return Error::from_errno(ec.value());
  // Replaced whole and flushed: a crash leaves the old record or the new one.
  return write_file_under(wc.root, std::string(kMetaDir) + "/base.json", base_info_text(wc.base), true);
}

Status replace_base_copy(const WorkingCopy& wc, const SpecFiles& files) {
  if (std::error_code ec = make_directories(wc.root)) return Error::from_errno(ec.value());
  os::Dir root = TRY(os::Dir::open(wc.root));
  os::Dir meta = TRY(open_dir_below(root, {std::string(kMetaDir)}, true));
  TRY(os::remove_tree_in(meta, "base"));
  TRY(open_dir_below(meta, {"base"}, true));
  for (const auto& [path, text] : files)
    TRY(write_file_creating_dirs(wc.root, std::string(kBaseDir) + "/" + path, text));
  return {};
}

Result<WorkingCopy> write_pulled_tree(const fs::path& dir, int64_t revision, const SpecFiles& files,
                                      std::optional<ChangeSetRef> change_set) {
  RevisionMove move;
  move.command = MoveCommand::pull;
  move.base = BaseInfo{revision, std::move(change_set)};
  const std::vector<std::string> old_base = TRY(spec_paths_below(dir / kBaseDir));
  for (const std::string& path : old_base)
    if (!files.count(path)) move.removed.push_back(path);
  move.from_revision.reserve(files.size());
  for (const auto& [path, text] : files) move.from_revision.push_back(path);
  TreePlan plan;
  plan.root = dir;
  plan.who = fmt::format("r{}", revision);
  plan.writes.assign(move.from_revision.begin(), move.from_revision.end());
  plan.removes.assign(move.removed.begin(), move.removed.end());
  plan.own_files.assign(old_base.begin(), old_base.end());
  plan.own_folders = folders_of(plan.own_files);
  TRY(check_tree_plan(plan));
  TRY(apply_revision_move(dir, move, files));
  return WorkingCopy{dir, std::move(move.base)};
}

Status apply_file_change(const WorkingCopy& wc, const std::string& path, const std::optional<std::string>& text) {
  if (text) return write_file_creating_dirs(wc.root, path, *text);
  return remove_tree_file(wc.root, path, StoredSpelling::any);
}

Status remove_tree_file(const fs::path& root, std::string_view path, StoredSpelling spelling) {
  std::vector<std::string> parts = split_spec_path(path);
  std::string name = parts.back();
  parts.pop_back();
  Result<os::Dir> top = os::Dir::open(root);
  if (!top && os::errno_of(top.error()) == ENOENT) return {};
  if (!top) return std::move(top).error().context("removing " + display(root / path_from_utf8(path)));
  // The name `part` takes in `dir`: itself when it is stored so; where
  // names ignore letter case and `spelling` allows, the name stored in
  // other letter case that it reaches (never a long name by its short
  // one). None when there is no such entry: where names ignore letter
  // case, LAYERS/WEB.toml reaches layers/web.toml, which is another spec
  // path, and not one to remove unless the caller's plan found it the same.
  auto stored_as = [&](const os::Dir& dir, const std::string& part) -> std::optional<std::string> {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (dir.stores_name(part)) return part;
    if (spelling == StoredSpelling::exact) return std::nullopt;
    Result<std::optional<os::Dir::Entry>> entry = os::entry_reached(dir, part);
    if (!entry || !*entry || !same_path_text((*entry)->name, part)) return std::nullopt;
    return std::move((*entry)->name);
  };
  // The directories on the way down, each opened without following a link,
  // with their names as stored; the walk stops where one is missing or is
  // a link.
  std::vector<os::Dir> dirs;
  std::vector<std::string> names;
  dirs.push_back(std::move(*top));
  for (const std::string& part : parts) {
    std::optional<std::string> stored = stored_as(dirs.back(), part);
    if (!stored) break;
    Result<os::Dir> next = dirs.back().open_child(*stored);
    if (!next) break;
    dirs.push_back(std::move(*next));
    names.push_back(std::move(*stored));
  }
  if (dirs.size() == parts.size() + 1) {
    if (std::optional<std::string> stored = stored_as(dirs.back(), name)) {
      Result<os::EntryKind> kind = dirs.back().kind(*stored);
      if (kind && *kind != os::EntryKind::Missing && *kind != os::EntryKind::Directory) {
        Status removed = dirs.back().remove_file(*stored);
        if (!removed && os::errno_of(removed.error()) != ENOENT)
          return std::move(removed).context("removing " + display(root / path_from_utf8(path)));
      }
    }
  }
  // Prune the directories this left empty, deepest first; a directory that
  // still holds anything stops the walk. The root is never removed.
  for (size_t i = dirs.size() - 1; i > 0; --i) {
    dirs.pop_back();  // a folder still held open cannot go on Windows
    if (!dirs[i - 1].remove_dir(names[i - 1]).ok()) break;
  }
  return {};
}

}  // namespace qm
