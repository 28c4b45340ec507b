// What a pull, a rebase or a restore will do to the working tree, checked
// whole against the disk before anything is recorded or written, so that a
// move that could not be finished is never begun.
//
// Every file the plan writes or removes, and every folder on its way, is
// looked up as the file system takes the name (on Windows in any letter
// case, and by a short name), and must be: a folder where a folder goes, a
// file or nothing where a file goes, and reached through no link. Where the
// disk spells an entry otherwise than the path (Windows), the write would
// land on it or rename it: it must then be the working copy's own, a file
// of the base copy or the one the user named, or a folder the base copy
// holds; the user's other files and folders are never written over or
// renamed. An entry spelt as the path is met as on any system. Last, no
// file or folder the move replaces, removes or renames (with a folder it
// respells or removes, everything below it) may be held open by another
// program so that the step would fail (Windows).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/os/dir.h"
#include "workcopy/working_copy.h"

namespace qm {

struct TreePlan {
  std::filesystem::path root;  // the tree, as shown in messages
  // Who writes, as the messages name it: "r5" ("r5 writes a.toml there"),
  // "the restore".
  std::string who;
  // The files written, and those removed (before the writes), by spec path.
  std::vector<std::string_view> writes;
  std::vector<std::string_view> removes;
  // The working copy's own files and folders, each in any spelling: the
  // base copy's files (and a file the user named), and the folders the
  // base copy holds.
  std::vector<std::string_view> own_files;
  FolderSpellings own_folders;
  // The plan finishes a move cut short: what that move made is its own. A
  // folder on the way of the files the plan writes, holding nothing but
  // such files and folders so made, is the move's work, and stands in the
  // way of none of its removals (what those files hold is the caller's to
  // check, file by file, against what the move writes).
  bool finishing = false;
};

// The tree as a plan sees it, one folder at a time.
class TreeView {
 public:
  virtual ~TreeView() = default;
  // The entry `name` reaches in `folder` (as stored: "" for the root, else
  // ending in "/"), as os::entry_reached gives it; none when nothing is
  // there.
  virtual Result<std::optional<os::Dir::Entry>> reached(const std::string& folder, const std::string& name) = 0;
  // Everything `folder` holds.
  virtual Result<std::vector<os::Dir::Entry>> list(const std::string& folder) = 0;
  // Whether another program holds the file or folder `name` in `folder`
  // open so that `step` cannot be done to it, as os::Dir::held_open tells;
  // where this process is in a folder so asked, it leaves it first.
  virtual Result<bool> held(const std::string& folder, const std::string& name, os::HeldStep step) = 0;
  // Whether a write may replace the link `name` in `folder`, as
  // check_write_target decides it: only one that leads to a regular file;
  // else the error names the link and where it leads.
  virtual Status link_replaceable(const std::string& folder, const std::string& name) = 0;
};

// Fails, before anything is changed, when an entry the plan meets is not as
// above. A link on the way fails as the write would: "writing {path}:
// refusing to write through a symbolic link: \"{name}\" is a symbolic link"
// (or "removing …: refusing to remove through …"). The other entries are
// named together: "the file {entry} stands where {who} writes {path}", "the
// folder {entry} stands where …", "{entry} is no file of the working copy,
// and {who} writes {path} there" (or "no folder"), "{entry} is reached by
// its short name {name}, and …", "{link error}, and {who} writes {path}
// there" for a link at the last name that leads anywhere but to a regular
// file (one that does is replaced), "{entry} is not a regular file, and …"
// for a named pipe, a socket or a device there, then ": move or remove it
// (them), then run the command again". A file the plan removes does not
// stand in the way of a write, nor does a folder whose every file it
// removes (an empty one when a removal lies below it: the removal prunes
// it). When finishing, neither does the move's own folder stand where a
// file is removed: the removal leaves it be. When all of them pass, the
// files the plan writes over or removes, the folders it respells and those
// it removes to write a file in their place, with every file and folder
// below them, that another program holds are named together:
// "{root/entry} is in use by another program", then ": close it (them),
// then run the command again". Gives the folders stored in other letter
// case that the move will give the plan's spelling, as stored ("/" between
// components).
Result<std::vector<std::string>> check_tree_plan(TreeView& tree, const TreePlan& plan);
// The same against the tree at plan.root (nothing there passes).
Status check_tree_plan(const TreePlan& plan);

// Fails as check_tree_plan does for held entries when another program holds
// one of `entries` below `root` ("/" between components) or, for a folder,
// anything below it: the working copy's own files and folders that a step
// replaces, removes or renames (the base copy, base.json), asked before
// the step is recorded. An entry that is not there passes. Elsewhere than
// on Windows nothing is looked at.
Status refuse_held_entries(const std::filesystem::path& root, const std::vector<std::string>& entries);

}  // namespace qm
