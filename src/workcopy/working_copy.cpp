#include "workcopy/working_copy.h"

#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/os/dir.h"
#include "base/os/path.h"
#include "base/text.h"
#include "spec/spec_file.h"

namespace qm {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMetaDir = ".quillmesh";
constexpr std::string_view kBaseDir = ".quillmesh/base";

std::string display(const fs::path& p) { return path_to_utf8(p); }

int os_code(const Error& e) {
  const OsError* os = e.find<OsError>();
  return os ? os->code : 0;
}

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
  if (!wc) return Error("not in a working copy (run `quillctl spec pull` first)");
  return std::move(*wc);
}

// ---- Scans

namespace {

Result<std::string> read_spec_file_at(const os::Dir& dir, const std::string& name, const fs::path& shown) {
  std::string text = TRY(dir.read_file(name).context("reading " + display(shown)));
  if (!is_valid_utf8(text))
    return Error("stream did not contain valid UTF-8").context("reading " + display(shown));
  return text;
}

struct PendingDir {
  os::Dir dir;
  fs::path path;      // as shown in messages
  std::string relative;  // spec path prefix, "" or ending in "/"
};

}  // namespace

Result<SpecFiles> scan_working_copy_files(const fs::path& dir) {
  SpecFiles files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  std::vector<PendingDir> stack;
  {
    // The scanned directory itself may be reached through a link.
    os::Dir top = TRY(os::Dir::open(dir).context("reading " + display(dir)));
    stack.push_back({std::move(top), dir, ""});
  }
  while (!stack.empty()) {
    PendingDir current = std::move(stack.back());
    stack.pop_back();
    std::vector<os::Dir::Entry> entries = TRY(current.dir.list().context("reading " + display(current.path)));
    for (const os::Dir::Entry& entry : entries) {
      const std::string& name = entry.name;
      if (name.empty() || name.front() == '.') continue;
      if (entry.kind == os::EntryKind::Link) continue;
      if (entry.kind == os::EntryKind::Directory) {
        fs::path sub = current.path / path_from_utf8(name);
        os::Dir child = TRY(current.dir.open_child(name).context("reading " + display(sub)));
        stack.push_back({std::move(child), std::move(sub), current.relative + lossy_utf8(name) + "/"});
        continue;
      }
      if (name.size() <= 4 || !name.ends_with(".toml")) continue;
      if (entry.kind != os::EntryKind::File) continue;
      std::string spec_path = current.relative + lossy_utf8(name);
      if (!spec::is_valid_spec_path(spec_path)) continue;
      files.insert_or_assign(std::move(spec_path),
                             TRY(read_spec_file_at(current.dir, name, current.path / path_from_utf8(name))));
    }
  }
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

Result<FileChanges> working_copy_changes(const WorkingCopy& wc) {
  SpecFiles base = TRY(read_base_copy(wc));
  SpecFiles tree = TRY(scan_working_tree(wc));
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
    std::string part = path_to_generic_utf8(*it);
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
Result<os::Dir> open_dir_below(const os::Dir& dir, const std::vector<std::string>& parts, bool create) {
  os::Dir current = TRY(dir.duplicate());
  for (const std::string& part : parts) {
    Result<os::Dir> next = current.open_child(part);
    if (!next && os_code(next.error()) == ENOENT && create) {
      Status made = current.make_child(part);
      if (!made && os_code(made.error()) != EEXIST) return std::move(made).error();
      next = current.open_child(part);
    }
    current = TRY(std::move(next));
  }
  return current;
}

// Removes `name` in `dir` with everything below it; a link is removed as a
// link, never followed.
Status remove_all_at(const os::Dir& dir, const std::string& name) {
  os::EntryKind kind = TRY(dir.kind(name));
  if (kind == os::EntryKind::Missing) return {};
  if (kind != os::EntryKind::Directory) {
    Status removed = dir.remove_file(name);
    if (!removed && os_code(removed.error()) != ENOENT) return removed;
    return {};
  }
  {
    os::Dir sub = TRY(dir.open_child(name));
    std::vector<os::Dir::Entry> entries = TRY(sub.list());
    for (const os::Dir::Entry& child : entries) TRY(remove_all_at(sub, child.name));
  }
  Status removed = dir.remove_dir(name);
  if (!removed && os_code(removed.error()) != ENOENT) return removed;
  return {};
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
  os::Dir root = TRY(os::Dir::open(wc.root));
  os::Dir meta = TRY(open_dir_below(root, {std::string(kMetaDir)}, true));
  TRY(remove_all_at(meta, "base"));
  TRY(open_dir_below(meta, {"base"}, true));
  for (const auto& [path, text] : files)
    TRY(write_file_creating_dirs(wc.root, std::string(kBaseDir) + "/" + path, text));
  return {};
}

Result<WorkingCopy> write_pulled_tree(const fs::path& dir, int64_t revision, const SpecFiles& files) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::from_errno(ec.value());
  SpecFiles old_base = TRY(scan_working_copy_files(dir / kBaseDir));
  for (const auto& [path, text] : old_base)
    if (!files.count(path)) TRY(remove_tree_file(dir, path));
  for (const auto& [path, text] : files) TRY(write_file_creating_dirs(dir, path, text));
  WorkingCopy wc{dir, BaseInfo{revision, std::nullopt}};
  TRY(replace_base_copy(wc, files));
  TRY(write_base_info(wc));
  return wc;
}

Status apply_file_change(const WorkingCopy& wc, const std::string& path, const std::optional<std::string>& text) {
  if (text) return write_file_creating_dirs(wc.root, path, *text);
  return remove_tree_file(wc.root, path);
}

Status remove_tree_file(const fs::path& root, std::string_view path) {
  std::vector<std::string> parts = split_spec_path(path);
  std::string name = parts.back();
  parts.pop_back();
  Result<os::Dir> top = os::Dir::open(root);
  if (!top) return os_code(top.error()) == ENOENT ? Status() : Status(std::move(top).error());
  // The directories on the way down, each opened without following a link;
  // the walk stops where one is missing or is a link.
  std::vector<os::Dir> dirs;
  dirs.push_back(std::move(*top));
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == "..") break;
    Result<os::Dir> next = dirs.back().open_child(part);
    if (!next) break;
    dirs.push_back(std::move(*next));
  }
  if (dirs.size() == parts.size() + 1 && !name.empty() && name != "." && name != "..") {
    Result<os::EntryKind> kind = dirs.back().kind(name);
    if (kind && *kind != os::EntryKind::Missing && *kind != os::EntryKind::Directory) {
      Status removed = dirs.back().remove_file(name);
      if (!removed && os_code(removed.error()) != ENOENT) return removed;
    }
  }
  // Prune the directories this left empty, deepest first; a directory that
  // still holds anything stops the walk. The root is never removed.
  for (size_t i = dirs.size() - 1; i > 0; --i) {
    dirs.pop_back();  // a folder still held open cannot go on Windows
    if (!dirs[i - 1].remove_dir(parts[i - 1]).ok()) break;
  }
  return {};
}

}  // namespace qm
