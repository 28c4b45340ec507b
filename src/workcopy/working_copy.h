// The working copy: a directory of spec files with `.quillmesh/base.json`
// (the revision it was taken from and the change set it was submitted to)
// and `.quillmesh/base/` (that revision's files exactly as delivered). This
// and revision_move.h are the only code that reads or writes `.quillmesh`.
//
// Nothing below the root is written or removed through a symbolic link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/os/dir.h"
#include "base/os/file_names.h"

namespace qm {

// Spec path -> file text (UTF-8), in byte order of the path.
using SpecFiles = std::map<std::string, std::string>;
// Spec path -> the tree's text (added or modified) or none (deleted).
using FileChanges = std::map<std::string, std::optional<std::string>>;

struct ChangeSetRef {
  std::string id;
  int64_t number = 0;
  std::optional<std::string> state;  // as last seen
};

struct BaseInfo {
  int64_t revision = 0;
  std::optional<ChangeSetRef> change_set;
};

struct WorkingCopy {
  std::filesystem::path root;  // as reached, never normalised
  BaseInfo base;
};

// ---- base.json

// Pretty JSON, members in the order revision, change_set (only when one is
// recorded; id, number, state when there is one), with a final line feed.
std::string base_info_text(const BaseInfo& info);
// Strict: one object, `revision` an integer within 64 bits (no fraction or
// exponent), no member twice, nothing after the object; unknown members are
// ignored and a null or absent `change_set` means none.
Result<BaseInfo> parse_base_info(std::string_view text);
// {id, number, state when there is one}.
Json change_set_ref_to_json(const ChangeSetRef& ref);

// ---- Finding

// The start directory or its nearest ancestor (lexically) holding the
// regular file `.quillmesh/base.json`; none when no directory does. An
// unreadable or unparsable base.json is an error naming it after "reading".
// A respelling cut short there is finished first
// (finish_interrupted_respelling), for every command that finds the copy.
Result<std::optional<WorkingCopy>> find_working_copy(const std::filesystem::path& start);
// find_working_copy, with "not in a working copy (run `quillctl spec pull`
// first)" when there is none. A working copy half-way between two revisions
// (an interrupted pull or rebase, revision_move.h) is refused with the
// command that finishes the move.
Result<WorkingCopy> require_working_copy(const std::filesystem::path& start);

// ---- Scans

// The spec files below `dir`: names beginning with "." and symbolic links
// are skipped (never followed or read), only `*.toml` files (exact case)
// whose relative path is a valid spec path are read. Empty when `dir` is not
// a directory. A file that is not UTF-8 fails with "reading {path}: stream
// did not contain valid UTF-8".
Result<SpecFiles> scan_working_copy_files(const std::filesystem::path& dir);
// The base copy `<root>/.quillmesh/base`.
Result<SpecFiles> read_base_copy(const WorkingCopy& wc);
// The tree at the root.
Result<SpecFiles> scan_working_tree(const WorkingCopy& wc);

// Reads tree files one at a time, each as a write or a removal at its spec
// path reaches it: folder by folder from the root, each name as the file
// system takes it (where names ignore letter case, in any case), never by
// a short name and never through a link. Paths read in order share the
// folder last opened.
class TreeFileReader {
 public:
  explicit TreeFileReader(std::filesystem::path root) : root_(std::move(root)) {}

  struct File {
    std::string stored;  // its path as the disk spells it, "/" between components
    std::string bytes;
  };
  // The regular file `path` reaches; none when nothing is there, or no
  // regular file (a folder, a link). Read failures carry "reading {path}".
  Result<std::optional<File>> read(std::string_view path);

 private:
  std::filesystem::path root_;
  // The folder of the last path read, as asked ("" or ending in "/"), as
  // stored, and open; none when that path reached no folder.
  std::optional<std::string> folder_;
  std::string stored_folder_;
  std::optional<os::Dir> dir_;
};

// Whether a tree text counts as its base text: equal bytes, or a tree text
// whose canonical form equals the base text byte for byte.
bool same_spec_text(std::string_view path, std::string_view tree_text, std::string_view base_text);
// The overlay: every tree file that differs from its base (parsing only
// those whose bytes differ), and every base file the tree lacks (none).
// Refuses a working copy half-way between two revisions. A file that is
// not UTF-8 fails as in scan_working_copy_files.
Result<FileChanges> working_copy_changes(const WorkingCopy& wc);

// Which base texts a comparison keeps: those of the changed paths, or all.
enum class BaseTexts { changed, all };
// What a tree file that is not UTF-8 does to a comparison: fails it as in
// scan_working_copy_files, or is reported and the rest compared. A base
// file that is not UTF-8 always fails it.
enum class NotUtf8 { fail, report };

struct WorkingCopyComparison {
  FileChanges changes;  // as working_copy_changes gives them
  // The base copy's texts of the changed paths it holds (a changed path it
  // lacks was added) and of those in `not_utf8`, or of every path with
  // BaseTexts::all.
  SpecFiles base;
  // With NotUtf8::report, the tree files that are not UTF-8, in path order:
  // present, if unreadable, they are neither changes nor deletions.
  std::vector<std::string> not_utf8;
};

// The overlay and the base texts a report of it needs, with every file of
// the tree and of the base copy read once, side by side, and no other text
// held: what `status` and `diff` cost grows with the changes, not with the
// size of the copy. Refuses a working copy half-way between two revisions,
// before reading any file.
Result<WorkingCopyComparison> compare_working_copy(const WorkingCopy& wc, BaseTexts keep,
                                                   NotUtf8 not_utf8 = NotUtf8::fail);

// ---- Paths

// `path` with the components of `base` taken off its front (the whole path
// when it does not begin with them), joined with "/" (U+FFFD for bytes that
// are not UTF-8).
std::string relative_spec_path(const std::filesystem::path& base, const std::filesystem::path& path);
// A path argument as a spec path relative to the root, worked out lexically
// (links are not resolved); empty for the root itself. Outside the root:
// "{argument} is outside the working copy {root}"; on Windows a path that
// reaches the root through a short (8.3) name, or a root found through
// one, is inside all the same. The path is then spelt by
// typed_path_spelling from what it reaches in the tree and in the base copy
// (os::stored_names).
Result<std::string> spec_path_in_working_copy(const WorkingCopy& wc, const std::filesystem::path& cwd,
                                              const std::filesystem::path& argument);
// The spelling of a typed path (relative to the root, "/" between
// components) given the entries it reaches in each of the tree and the
// base copy, in that order, each as os::stored_names gives them; as far as
// the scans would take them (folders, and a spec file at the end). The
// longest leading part that any of them reaches is spelt as typed when one
// of them spells it so, else as the first to reach it spells it; the rest
// stays as typed. Where names are told apart byte for byte every spelling
// is the one typed, so this is the typed path.
std::string typed_path_spelling(std::string_view typed, const std::vector<std::vector<os::Dir::Entry>>& reached);

// Fails when two of `paths` would be one file or folder on this file system
// (on Windows, names that differ only in letter case): "{lead} {a} and {b},
// which differ only in letter case, and Windows cannot tell them apart", or
// "…, in which {folder} and {folder} differ …" when their folders meet.
// Elsewhere it never fails.
Status refuse_paths_named_alike(const std::vector<std::string_view>& paths, std::string_view lead);

// Fails, on Windows, when one of `paths` holds a name Windows cannot store as
// spelt: "{lead} {path}, which Windows cannot store as spelt: {why}", the
// why of os windows_name_problem, or, for a name that may be the short name
// of another name in the same folder of `paths`, "{name} may be the short
// name of {other}". Elsewhere every such name can be stored: it never fails.
Status refuse_unstorable_paths(const std::vector<std::string_view>& paths, std::string_view lead);

// Where names ignore letter case (Windows), the tree's own files under the
// base copy's spelling: a tree file one name with a base path but spelt
// otherwise (the user renamed a folder or the file by case) is that base
// file, and `working` gets it under the base's spelling; so does a file the
// scan could not take for a spec file (a.TOML for a.toml). Elsewhere
// nothing changes.
Status take_tracked_files_spelt_otherwise(const WorkingCopy& wc, const SpecFiles& base, SpecFiles& working);

// Before a file of a revision is written under `path` in the tree, once
// the write is checked (tree_plan.h): where names ignore letter case
// (Windows), the tree may hold it, or a folder on its way, under another
// spelling. Fails as refuse_paths_named_alike ("the working copy would
// hold …") should the tree then hold two spec paths one in case; otherwise
// gives the folders, with all they hold, and the file the spelling of
// `path` (os::give_spelling), so that the file written is `path`. A
// respelling cut short is finished by the next command that finds the
// working copy (finish_interrupted_respelling). Elsewhere nothing is
// looked at.
Status respell_tree_path(const WorkingCopy& wc, std::string_view path);

// Every folder on the way of `paths` ("a" and "a/b" of a/b/c.toml), each
// once in any spelling (where names ignore letter case, the first spelling
// met), for with_folders_spelt_as.
using FolderSpellings = std::set<std::string, PathNameLess>;
FolderSpellings folders_of(const std::vector<std::string_view>& paths);

// The working copy's own entries that a restore of `path` may find spelt
// otherwise on disk (Windows), as a plan of the restore takes them
// (tree_plan.h): the file `path`, when the base copy holds it in any
// spelling or the tree holds a file spelt just so (the user named it); and
// the folders on its way that the base copy holds in any spelling. A file
// stored in another spelling that is neither, one the user made or one no
// scan takes for a spec file (a.TOML beside a.toml), is the user's, and so
// is such a folder. Only the entries on the way of `path` are looked at.
// Elsewhere names are told apart byte for byte and nothing is looked at:
// none.
struct OwnEntries {
  std::vector<std::string> files;
  FolderSpellings folders;
};
OwnEntries restore_own_entries(const WorkingCopy& wc, std::string_view path);

// Finishes the respelling respell_tree_path left unfinished at `root`, if
// one was recorded (find_working_copy does, for every command).
Status finish_interrupted_respelling(const std::filesystem::path& root);

// `path` with the longest folder on its way that `folders` holds spelt as
// there: where names ignore letter case, the path the file has once those
// folders are respelt. Elsewhere `path` as it is.
std::string with_folders_spelt_as(std::string_view path, const FolderSpellings& folders);

// Whether a selection of spec paths holds `path`: every path when there is
// no filter; else a path equal to a filter or below it ("layers" and
// "layers/" hold "layers/a.toml", never "layers2/a.toml"). The root's own
// filter, the empty path, holds every path.
bool path_matches_filters(std::string_view path, const std::set<std::string>& filters);

// ---- Writes

// base.json, replaced atomically.
Status write_base_info(const WorkingCopy& wc);
// Removes the base copy (a link there as a link) and writes `files` into it.
Status replace_base_copy(const WorkingCopy& wc, const SpecFiles& files);
// Brings `dir` to `revision`: creates it, deletes the tree files the old base
// copy had and `files` lacks, writes every file, replaces the base copy and
// writes base.json with `change_set`. Files never in a base copy stay. An
// interruption is finished by finish_recorded_move (revision_move.h).
Result<WorkingCopy> write_pulled_tree(const std::filesystem::path& dir, int64_t revision,
                                      const SpecFiles& files,
                                      std::optional<ChangeSetRef> change_set = std::nullopt);
// How a removal takes a name the disk stores in other letter case
// (Windows), the file's or a folder's on its way: as another name, which
// leaves the file alone; or as the file's own, once a plan (tree_plan.h)
// has found the file the working copy's.
enum class StoredSpelling { exact, any };
// Writes the text, or with none removes the tree file, in any spelling:
// for a write or removal whose plan has been checked.
Status apply_file_change(const WorkingCopy& wc, const std::string& path,
                         const std::optional<std::string>& text);
// Unlinks the file (never a directory; a link as a link; a file behind a
// linked directory, or one reached by a short name, counts as absent, and
// so does one stored in other spelling unless `spelling` is any), then
// removes the directories this left empty, up to but never including the
// root.
Status remove_tree_file(const std::filesystem::path& root, std::string_view path,
                        StoredSpelling spelling = StoredSpelling::exact);

}  // namespace qm
