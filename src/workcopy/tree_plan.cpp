#include "workcopy/tree_plan.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "base/os/file_names.h"
#include "base/os/path.h"
#include "base/text.h"

namespace qm {
namespace fs = std::filesystem;

namespace {

std::string display(const fs::path& p) { return path_to_native_utf8(p); }

// The entries one step or another replaces, removes or renames, asked
// together whether another program holds them, so that the refusal names
// every one at once.
class HeldEntries {
 public:
  explicit HeldEntries(TreeView& tree) : tree_(tree) {}

  // A file, as stored. An entry taken already keeps its step: the
  // strictest, removal, is taken first.
  void file(std::string path, os::HeldStep step) { entries_.emplace(std::move(path), step); }

  // A folder, as stored, with everything below it: a folder renamed or
  // removed takes it all along, and any entry held there keeps it from
  // going. One below a folder already taken is not walked again.
  Status folder(const std::string& path, os::HeldStep step) {
    if (!entries_.emplace(path, step).second) return {};
    std::vector<std::string> stack = {path + "/"};
    while (!stack.empty()) {
      const std::string current = std::move(stack.back());
      stack.pop_back();
      for (const os::Dir::Entry& entry : TRY(tree_.list(current))) {
        if (entry.kind == os::EntryKind::Directory) {
          if (entries_.emplace(current + entry.name, step).second) stack.push_back(current + entry.name + "/");
        } else if (entry.kind == os::EntryKind::File) {
          entries_.emplace(current + entry.name, step);
        }
      }
    }
    return {};
  }

  // Fails naming those held, in path order: "{root/entry} is in use by
  // another program", then ": close it (them), then run the command again".
  Status refuse(const fs::path& root) {
    std::string held;
    size_t count = 0;
    for (const auto& [path, step] : entries_) {
      const size_t slash = path.rfind('/');
      const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
      if (!TRY(tree_.held(folder, path.substr(folder.size()), step))) continue;
      (held += held.empty() ? "" : "; ") +=
          fmt::format("{} is in use by another program", display(root / path_from_utf8(path)));
      ++count;
    }
    if (count == 0) return {};
    return Error(fmt::format("{}: close {}, then run the command again", held, count == 1 ? "it" : "them"));
  }

 private:
  TreeView& tree_;
  std::map<std::string, os::HeldStep> entries_;  // as stored, and what is done to each
};

// The walk of one plan: each path in turn, one name at a time, the entries
// met named once however many paths meet them.
class PlanCheck {
 public:
  PlanCheck(TreeView& tree, const TreePlan& plan) : tree_(tree), plan_(plan) {
    own_files_.insert(plan.own_files.begin(), plan.own_files.end());
    for (std::string_view path : plan.removes) removed_.emplace(path);
    if (plan.finishing) written_.insert(plan.writes.begin(), plan.writes.end());
  }

  Result<std::vector<std::string>> run() {
    for (std::string_view path : plan_.removes) TRY(walk(path, false));
    for (std::string_view path : plan_.writes) TRY(walk(path, true));
    if (!problems_.empty()) {
      std::string all;
      for (const std::string& problem : problems_) (all += all.empty() ? "" : "; ") += problem;
      return Error(fmt::format("{}: move or remove {}, then run the command again", all,
                               problems_.size() == 1 ? "it" : "them"));
    }
    TRY(refuse_held_files());
    return std::move(respelt_);
  }

 private:
  Status walk(std::string_view path, bool write) {
    const std::string_view verb = write ? "writes" : "removes";
    std::string folder;  // as stored, "" or ending in "/"
    for (size_t start = 0;;) {
      const size_t slash = path.find('/', start);
      const bool last = slash == std::string_view::npos;
      const std::string name(path.substr(start, last ? std::string_view::npos : slash - start));
      std::optional<os::Dir::Entry> entry = TRY(tree_.reached(folder, name));
      if (!entry) return {};
      const std::string stored = folder + entry->name;
      auto problem = [&](std::string text) {
        if (named_.insert(stored).second) problems_.push_back(std::move(text));
      };
      if (!same_path_text(entry->name, name)) {
        problem(fmt::format("{} is reached by its short name {}, and {} {} {} there", stored, name, plan_.who, verb,
                            path));
        return {};
      }
      if (last) {
        if (entry->kind == os::EntryKind::Directory) {
          // A file turned into a folder: once the move has made the folder,
          // the removal of the file leaves it be.
          if (write ? !TRY(emptied(stored + "/")) : !TRY(made(stored + "/")))
            problem(fmt::format("the folder {} stands where {} {} {}", stored, plan_.who, verb, path));
          else if (write)
            removed_folders_.insert(stored);  // the move's own folder, where a file is removed, stays
        } else if (stored != path && !own_files_.count(path)) {
          problem(fmt::format("{} is no file of the working copy, and {} {} {} there", stored, plan_.who, verb, path));
        } else if (entry->kind == os::EntryKind::File) {
          touched_.insert(stored);
        } else if (write) {
          // The write replaces what stands here: a link only when it leads
          // to a regular file, a named pipe, a socket or a device never.
          // Found now, not half-way through the move.
          if (entry->kind == os::EntryKind::Link) {
            if (Status replaceable = tree_.link_replaceable(folder, entry->name); !replaceable)
              problem(fmt::format("{}, and {} {} {} there", replaceable.error().chain(), plan_.who, verb, path));
          } else {
            problem(fmt::format("{} is not a regular file, and {} {} {} there", stored, plan_.who, verb, path));
          }
        }
        return {};
      }
      if (entry->kind == os::EntryKind::Link)
        return Error(fmt::format("{} is a symbolic link", quoted(entry->name)))
            .context(write ? "refusing to write through a symbolic link" : "refusing to remove through a symbolic link")
            .context(fmt::format("{} {}", write ? "writing" : "removing", display(plan_.root / path_from_utf8(path))));
      if (entry->kind != os::EntryKind::Directory) {
        // Nothing to remove below a file; nothing in the way of a write
        // once the plan has removed it.
        if (write && !removed_.count(stored))
          problem(fmt::format("the file {} stands where {} {} {}", stored, plan_.who, verb, path));
        return {};
      }
      // A folder spelt otherwise takes the write's spelling, with all it
      // holds: only one of the working copy's own may.
      if (write && entry->name != name) {
        if (!plan_.own_folders.count(stored)) {
          problem(fmt::format("{} is no folder of the working copy, and {} {} {} there", stored, plan_.who, verb,
                              path));
          return {};
        }
        if (respelt_set_.insert(stored).second) respelt_.push_back(stored);
      }
      folder = stored + "/";
      start = slash + 1;
    }
  }

  // Whether the folder (as stored, ending in "/") holds nothing but files
  // the plan removes and folders so emptied, each with a removal below it:
  // the removals then take it away, as they take away every folder they
  // leave empty (a removal cut short may have left it empty already). An
  // empty folder no removal reaches is the user's.
  Result<bool> emptied(const std::string& folder) {
    return holds_only(folder, removed_);
  }

  // When finishing, whether the folder (as stored, ending in "/") is the
  // move's own work: it lies on the way of the files the plan writes and
  // holds nothing but those files and folders so made. A move cut short
  // may have made a folder and not yet its file.
  Result<bool> made(const std::string& folder) { return holds_only(folder, written_); }

  // Whether every file below `folder` is one of `files`, and each folder
  // there, `folder` itself included, has one of `files` below it.
  Result<bool> holds_only(const std::string& folder, const std::set<std::string, PathNameLess>& files) {
    auto reaches = [&](const std::string& below) {
      auto next = files.lower_bound(below);
      return next != files.end() && next->size() > below.size() &&
             same_path_text(std::string_view(*next).substr(0, below.size()), below);
    };
    std::vector<std::string> stack = {folder};
    while (!stack.empty()) {
      const std::string current = std::move(stack.back());
      stack.pop_back();
      if (!reaches(current)) return false;
      for (const os::Dir::Entry& entry : TRY(tree_.list(current))) {
        if (entry.kind == os::EntryKind::Directory) stack.push_back(current + entry.name + "/");
        else if (entry.kind != os::EntryKind::File || !files.count(current + entry.name)) return false;
      }
    }
    return true;
  }

  // Fails naming the files and folders the move replaces, removes or
  // renames that another program holds open so that the step would fail:
  // found now, before the move is recorded, rather than half-way through
  // it.
  Status refuse_held_files() {
    HeldEntries held(tree_);
    for (const std::string& folder : removed_folders_) TRY(held.folder(folder, os::HeldStep::remove));
    for (const std::string& file : touched_) held.file(file, os::HeldStep::remove);
    for (const std::string& folder : respelt_) TRY(held.folder(folder, os::HeldStep::rename));
    return held.refuse(plan_.root);
  }

  TreeView& tree_;
  const TreePlan& plan_;
  std::set<std::string_view, PathNameLess> own_files_;
  std::set<std::string, PathNameLess> removed_;
  std::set<std::string, PathNameLess> written_;  // when finishing
  std::vector<std::string> problems_;
  std::set<std::string> named_;  // the entries named, as stored
  std::vector<std::string> respelt_;
  std::set<std::string> respelt_set_;
  // The files, as stored, that the move replaces or removes in their place.
  std::set<std::string> touched_;
  // The folders, as stored, that the move removes to write a file there.
  std::set<std::string> removed_folders_;
};

// The tree on disk, opened folder by folder from the root, never through a
// link.
class DiskTree final : public TreeView {
 public:
  DiskTree(fs::path root, os::Dir top) : root_(std::move(root)) { folders_.emplace("", std::move(top)); }

  Result<std::optional<os::Dir::Entry>> reached(const std::string& folder, const std::string& name) override {
    const os::Dir* dir = TRY(open(folder));
    return os::entry_reached(*dir, name);
  }

  Result<std::vector<os::Dir::Entry>> list(const std::string& folder) override {
    const os::Dir* dir = TRY(open(folder));
    return dir->list().context("reading " + display(root_ / path_from_utf8(folder)));
  }

  Result<bool> held(const std::string& folder, const std::string& name, os::HeldStep step) override {
    if (!os::kOpenFilesMayBeHeld) return false;  // no folder opened for nothing
    // Where this process is in it, it leaves it now, for good: the step
    // that renames or removes the folder needs it gone.
    os::leave_folder(root_ / path_from_utf8(folder + name));
    const os::Dir* dir = TRY(open(folder));
    return dir->held_open(name, step);
  }

  Status link_replaceable(const std::string& folder, const std::string& name) override {
    return check_write_target(root_ / path_from_utf8(folder + name));
  }

 private:
  Result<const os::Dir*> open(const std::string& folder) {
    auto found = folders_.find(folder);
    if (found != folders_.end()) return &found->second;
    // "a/b/": its parent "a/" and its name "b".
    const size_t slash = folder.rfind('/', folder.size() - 2);
    const std::string parent = slash == std::string::npos ? "" : folder.substr(0, slash + 1);
    const std::string name = folder.substr(parent.size(), folder.size() - parent.size() - 1);
    const os::Dir* above = TRY(open(parent));
    os::Dir dir = TRY(above->open_child(name).context("reading " + display(root_ / path_from_utf8(folder))));
    // Only the folders on the way to this one stay open: a revision of
    // thousands of folders would otherwise hold a descriptor for each.
    // Paths come in order, so the next one mostly shares this way.
    std::erase_if(folders_, [&](const auto& open) { return !folder.starts_with(open.first); });
    return &folders_.emplace(folder, std::move(dir)).first->second;
  }

  fs::path root_;
  // The root ("") and the folders on the way to the last one opened.
  std::map<std::string, os::Dir> folders_;
};

}  // namespace

Result<std::vector<std::string>> check_tree_plan(TreeView& tree, const TreePlan& plan) {
  return PlanCheck(tree, plan).run();
}

namespace {

// The tree on disk at `root`; none when nothing is there.
Result<std::optional<DiskTree>> open_disk_tree(const fs::path& root) {
  Result<os::Dir> top = os::Dir::open(root);
  if (!top) {
    if (os::errno_of(top.error()) == ENOENT) return std::optional<DiskTree>();
    return std::move(top).error();
  }
  return std::optional<DiskTree>(std::in_place, root, std::move(*top));
}

}  // namespace

Status check_tree_plan(const TreePlan& plan) {
  std::optional<DiskTree> tree = TRY(open_disk_tree(plan.root));
  if (tree) TRY(check_tree_plan(*tree, plan));
  return {};
}

Status refuse_held_entries(const fs::path& root, const std::vector<std::string>& entries) {
  if (!os::kOpenFilesMayBeHeld) return {};
  std::optional<DiskTree> tree = TRY(open_disk_tree(root));
  if (!tree) return {};
  HeldEntries held(*tree);
  for (const std::string& entry : entries) {
    const os::EntryKind kind = TRY(os::path_kind(root / path_from_utf8(entry)));
    if (kind == os::EntryKind::Directory) TRY(held.folder(entry, os::HeldStep::remove));
    else if (kind == os::EntryKind::File) held.file(entry, os::HeldStep::remove);
  }
  return held.refuse(root);
}

}  // namespace qm
