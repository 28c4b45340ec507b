#include "workcopy/revision_move.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/files.h"
#include "base/json_access.h"
#include "base/os/dir.h"
#include "base/os/path.h"
#include "spec/spec_file.h"
#include "workcopy/tree_plan.h"

namespace qm {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMetaDir = ".quillmesh";
constexpr std::string_view kBaseDir = ".quillmesh/base";
constexpr std::string_view kStagedDir = ".quillmesh/pending";
constexpr std::string_view kRecord = ".quillmesh/pending.json";

std::string display(const fs::path& p) { return path_to_native_utf8(p); }

Status step(const MoveStepHook& hook, std::string_view what) { return hook ? hook(what) : Status(); }

// The metadata folder's staged copy and base copy are removed and renamed
// by their paths, so the folder must not lead elsewhere.
Status check_meta_dir(const fs::path& root) {
  if (os::is_entry(root / kMetaDir, os::EntryKind::Link))
    return Error(fmt::format("refusing to write through a symbolic link: {}", display(root / kMetaDir)));
  return {};
}

// Removes `path` with everything below it; a link there goes as a link.
Status remove_folder(const fs::path& path) { return os::remove_tree(path).context("removing " + display(path)); }

// The temporary files that interrupted writes left in the working copy's
// own folder, when that is a folder and not a link.
void remove_meta_temp_files(const fs::path& root) {
  if (os::is_entry(root / kMetaDir, os::EntryKind::Directory)) remove_temp_files(root / kMetaDir);
}

// A staged copy or temporary file left where no move is recorded.
void remove_leftovers(const fs::path& root) {
  if (!os::is_entry(root / kMetaDir, os::EntryKind::Directory)) return;
  (void)remove_folder(root / kStagedDir);
  remove_meta_temp_files(root);
}

// The working copy's own entries that the rest of the move replaces,
// removes or renames: base.json, the record, a staged copy (renamed over
// the base copy, or a leftover removed) and, until the new copy is in, the
// old base copy, which goes whole. Asked before the move is recorded, or
// goes on once cut short, so that another program holding one (a backup
// or a search indexer, an editor) stops it before anything has changed.
Status refuse_held_own_entries(const fs::path& root, bool swapped) {
  std::vector<std::string> entries = {std::string(kMetaDir) + "/base.json", std::string(kRecord),
                                      std::string(kStagedDir)};
  if (!swapped) entries.emplace_back(kBaseDir);
  return refuse_held_entries(root, entries);
}

// ---- The record

std::string_view command_name(MoveCommand command) { return command == MoveCommand::pull ? "spec pull" : "rebase"; }

// What becomes of each tree file of the move, in path order: removed
// (`text` null, `from_revision` false), the revision's text, or a text of
// its own.
struct TreeFileFate {
  std::string_view path;
  bool from_revision = false;
  const std::string* text = nullptr;
};

std::vector<TreeFileFate> tree_file_fates(const RevisionMove& move) {
  std::vector<TreeFileFate> fates;
  fates.reserve(move.removed.size() + move.from_revision.size() + move.texts.size());
  for (const std::string& path : move.removed) fates.push_back({path});
  for (const std::string& path : move.from_revision) fates.push_back({path, true});
  for (const auto& [path, text] : move.texts) fates.push_back({path, false, &text});
  std::sort(fates.begin(), fates.end(), [](const TreeFileFate& a, const TreeFileFate& b) { return a.path < b.path; });
  return fates;
}

// The record as compact JSON, members in byte order. Written piece by
// piece rather than built as one value: a pull names every file of the
// revision.
std::string record_text(const RevisionMove& move, const RevisionMove::FoundFiles& found) {
  Json base = {{"revision", move.base.revision}};
  if (move.base.change_set) base["change_set"] = change_set_ref_to_json(*move.base.change_set);
  std::string out = fmt::format(R"({{"base":{},"command":{},"conflicts":{},"files":{{)", json::dump(base),
                                json::dump(Json(command_name(move.command))), json::dump(Json(move.conflicts)));
  bool first = true;
  for (const TreeFileFate& fate : tree_file_fates(move)) {
    if (!first) out += ',';
    first = false;
    out += json::dump(Json(fate.path));
    out += ':';
    out += fate.text ? json::dump(Json(*fate.text)) : fate.from_revision ? "true" : "null";
  }
  out += R"(},"found":{)";
  first = true;
  for (const auto& [path, digest] : found) {
    if (!first) out += ',';
    first = false;
    out += json::dump(Json(path));
    out += ':';
    out += digest ? json::dump(Json(*digest)) : "null";
  }
  out += '}';
  if (move.from) out += fmt::format(R"(,"from":{})", *move.from);
  out += "}\n";
  return out;
}

Result<std::string> record_path(const Json& value, std::string_view where) {
  const std::string* path = string_value(value);
  if (!path || !spec::is_valid_spec_path(*path)) return Error(fmt::format("`{}` holds an invalid path", where));
  return *path;
}

Result<RevisionMove> parse_record(std::string_view text) {
  Json doc = TRY(json::parse_unique_keys(text));
  if (!doc.is_object()) return Error("expected a JSON object");
  RevisionMove move;
  const std::string* command = string_member(doc, "command");
  if (command && *command == command_name(MoveCommand::pull)) move.command = MoveCommand::pull;
  else if (command && *command == command_name(MoveCommand::rebase)) move.command = MoveCommand::rebase;
  else return Error("`command` is neither \"spec pull\" nor \"rebase\"");
  const Json* base = find_member(doc, "base");
  if (!base) return Error("missing member `base`");
  move.base = TRY(parse_base_info(json::dump(*base)).context("`base`"));
  if (const Json* from = find_member(doc, "from")) {
    move.from = json::as_int64(*from);
    if (!move.from) return Error("`from` is not an integer within the signed 64-bit range");
  }
  const Json& conflicts = member(doc, "conflicts");
  if (!conflicts.is_array()) return Error("`conflicts` is not an array");
  for (const Json& path : conflicts) move.conflicts.push_back(TRY(record_path(path, "conflicts")));
  const Json& files = member(doc, "files");
  if (!files.is_object()) return Error("`files` is not an object");
  for (const auto& [path, what] : files.items()) {
    TRY(record_path(Json(path), "files"));
    if (what.is_null()) move.removed.push_back(path);
    else if (what == Json(true)) move.from_revision.push_back(path);
    else if (what.is_string()) move.texts.emplace(path, what.get<std::string>());
    else return Error(fmt::format("`files` holds neither null, true nor a text for {}", path));
  }
  if (const Json* found = find_member(doc, "found")) {
    if (!found->is_object()) return Error("`found` is not an object");
    RevisionMove::FoundFiles& files = move.found.emplace();
    for (const auto& [path, digest] : found->items()) {
      TRY(record_path(Json(path), "found"));
      if (digest.is_null()) files.emplace(path, std::nullopt);
      else if (digest.is_string()) files.emplace(path, digest.get<std::string>());
      else return Error(fmt::format("`found` holds neither null nor a digest for {}", path));
    }
  }
  return move;
}

// Where names ignore letter case, a folder the move writes into may be on
// disk in other letter case (the revision renamed it by case, or a first
// pull finds it there): files written into it would keep its old name, and
// their paths would not be the revision's. It takes the revision's spelling
// first, and everything else it holds goes with it. Renaming again what is
// already so spelt changes nothing, so a finished move does it again freely.
Status respell_folders(const fs::path& root, const RevisionMove& move) {
  if (!kNamesIgnoreCase) return {};
  std::set<std::string_view> folders;
  for (const TreeFileFate& fate : tree_file_fates(move)) {
    const size_t slash = fate.path.rfind('/');
    if ((fate.text || fate.from_revision) && slash != std::string_view::npos) folders.insert(fate.path.substr(0, slash));
  }
  for (std::string_view folder : folders) TRY(os::give_spelling(root, folder));
  return {};
}

// Step 3 and 4: the tree, the base copy, base.json, the record. `swapped`:
// the staged copy has already been renamed over the base copy. The files
// in `done` already hold their text, spelt as their path: they are left
// as they are.
Status finish_move(const fs::path& root, const RevisionMove& move, const SpecFiles& revision, bool swapped,
                   const MoveStepHook& hook, const std::set<std::string, std::less<>>& done = {}) {
  const fs::path staged = root / kStagedDir;
  // Each removal was checked to meet the working copy's own file, in
  // whatever spelling the disk holds it (a folder renamed by case, say),
  // before the move was recorded, and again before a cut move is finished.
  for (const std::string& path : move.removed) {
    TRY(step(hook, "remove " + path));
    TRY(remove_tree_file(root, path, StoredSpelling::any));
  }
  TRY(respell_folders(root, move));
  // Created in place, with no temporary file: a write cut short is done
  // again by the next run, which the record makes finish the move.
  FileTreeWriter tree = TRY(FileTreeWriter::open(root));
  for (const TreeFileFate& fate : tree_file_fates(move)) {
    if ((!fate.text && !fate.from_revision) || done.count(fate.path)) continue;
    TRY(step(hook, fmt::format("write {}", fate.path)));
    TRY(tree.write(fate.path, fate.text ? *fate.text : revision.at(std::string(fate.path))));
  }

  if (!swapped) {
    TRY(step(hook, "drop the old base copy"));
    TRY(remove_folder(root / kBaseDir));
    TRY(step(hook, "swap in the new base copy"));
    TRY(os::rename_replacing(staged, root / kBaseDir).context("renaming " + display(staged)));
  }
  TRY(step(hook, "base.json"));
  TRY(write_base_info(WorkingCopy{root, move.base}));
  TRY(step(hook, "drop the record"));
  TRY(os::remove_path(root / kRecord).context("removing " + display(root / kRecord)));
  remove_meta_temp_files(root);
  return {};
}

// What a record keeps of a file's bytes.
std::string found_digest(std::string_view bytes) { return hex(sha256(bytes)); }

// What the move found at each tree file it changes, read from the tree
// before the move is recorded.
Result<RevisionMove::FoundFiles> files_found(const fs::path& root, const RevisionMove& move) {
  RevisionMove::FoundFiles found;
  TreeFileReader tree(root);
  for (const TreeFileFate& fate : tree_file_fates(move)) {
    std::optional<TreeFileReader::File> file = TRY(tree.read(fate.path));
    found.emplace(fate.path, file ? std::optional<std::string>(found_digest(file->bytes)) : std::nullopt);
  }
  return found;
}

// Before a move cut short is finished: what it still has to write, rename
// or remove, checked against the disk (finish_recorded_move). The files that
// already hold their text, spelt as their path, which need no write again:
// so a finishing pass cut short in turn leaves at most one file part-written,
// as the first pass did.
Result<std::set<std::string, std::less<>>> check_unfinished_move(const fs::path& root, const RevisionMove& move,
                                                                 const SpecFiles& revision, bool swapped) {
  const std::string who = fmt::format("r{}", move.base.revision);
  const std::vector<TreeFileFate> fates = tree_file_fates(move);
  // The plan of the fresh move: the working copy's own entries are the
  // base copy's files and folders (the old ones until the new copy goes
  // in, and by then every file is written; the new one is `revision`) and
  // the files the move removes, which the old base copy held.
  SpecFiles old_base;
  if (!swapped) old_base = TRY(scan_working_copy_files(root / kBaseDir));
  const SpecFiles& base = swapped ? revision : old_base;
  TreePlan plan;
  plan.root = root;
  plan.who = who;
  for (const TreeFileFate& fate : fates)
    (fate.text || fate.from_revision ? plan.writes : plan.removes).push_back(fate.path);
  for (const auto& entry : base) plan.own_files.push_back(entry.first);
  plan.own_files.insert(plan.own_files.end(), plan.removes.begin(), plan.removes.end());
  plan.own_folders = folders_of(plan.own_files);
  // A folder the move made where a file was (a file turned into a folder)
  // is its own: the files in it are checked below as every file the move
  // writes.
  plan.finishing = true;
  Status planned = check_tree_plan(plan);

  // An older record kept nothing of what the move found: the old base copy
  // stands for it (what a move of an unchanged file finds), so a file edited
  // before the move counts as changed too; once the new one is in, no file
  // does.
  RevisionMove::FoundFiles from_base;
  if (!move.found && !swapped)
    for (const TreeFileFate& fate : fates) {
      auto text = base.find(std::string(fate.path));
      from_base.emplace(fate.path, text == base.end() ? std::nullopt : std::optional(found_digest(text->second)));
    }
  const RevisionMove::FoundFiles& found = move.found ? *move.found : from_base;

  // Where names ignore letter case, a file the move removes may be one it
  // writes under another spelling (a rename by case): the removal takes it
  // away, and it is written again whatever it holds, so it is checked as
  // the write.
  const std::set<std::string_view, PathNameLess> removed(move.removed.begin(), move.removed.end());
  std::set<std::string_view, PathNameLess> written;
  for (const TreeFileFate& fate : fates)
    if (fate.text || fate.from_revision) written.insert(fate.path);
  std::set<std::string, std::less<>> done;
  std::vector<std::string> changed;
  // The writes go in path order, one at a time: the first file holding
  // neither its text nor what the move found, but the beginning of its
  // text, is the one the cut fell on.
  bool cut_met = false;
  TreeFileReader tree(root);
  for (const TreeFileFate& fate : fates) {
    const bool writes = fate.text || fate.from_revision;
    if (!writes && written.count(fate.path)) continue;
    // Nothing there, or a link: nothing of the user's to lose.
    std::optional<TreeFileReader::File> now = TRY(tree.read(fate.path));
    if (!now) continue;
    const std::string_view text = fate.text ? std::string_view(*fate.text)
                                  : writes  ? std::string_view(revision.at(std::string(fate.path)))
                                            : std::string_view();
    if (writes && now->bytes == text) {
      if (now->stored == fate.path && !removed.count(fate.path)) done.emplace(fate.path);
      continue;
    }
    auto was = found.find(std::string(fate.path));
    if (was != found.end() && was->second == found_digest(now->bytes)) continue;
    if (writes && !cut_met && text.starts_with(now->bytes)) {
      cut_met = true;
      continue;
    }
    changed.push_back(fmt::format("{} changed after `{}` to {} was cut short, and {} {} it", fate.path,
                                  move_command_line(move.command), who, who, writes ? "writes" : "removes"));
  }
  if (changed.empty()) {
    TRY(std::move(planned));
    return done;
  }
  std::string message = planned ? "" : planned.error().chain() + "; ";
  for (size_t i = 0; i < changed.size(); ++i) (message += i ? "; " : "") += changed[i];
  message += fmt::format(": move {} elsewhere, then run the command again and bring the change back afterwards",
                         changed.size() == 1 ? "it" : "them");
  return Error(message);
}

}  // namespace

std::vector<std::string> RevisionMove::changed_paths() const {
  std::vector<std::string> out = removed;
  out.insert(out.end(), from_revision.begin(), from_revision.end());
  for (const auto& entry : texts) out.push_back(entry.first);
  std::sort(out.begin(), out.end());
  return out;
}

void add_tree_updates(RevisionMove& move, FileChanges updates, const SpecFiles& revision) {
  for (auto& [path, text] : updates) {
    auto given = revision.find(path);
    if (!text) move.removed.push_back(path);
    else if (given != revision.end() && given->second == *text) move.from_revision.push_back(path);
    else move.texts.insert_or_assign(path, std::move(*text));
  }
}

std::string move_command_line(MoveCommand command) { return fmt::format("quillctl {}", command_name(command)); }

Status apply_revision_move(const fs::path& root, const RevisionMove& move, const SpecFiles& revision,
                           const MoveStepHook& hook) {
  if (std::error_code ec = make_directories(root)) return Error::from_errno(ec.value());
  TRY(check_meta_dir(root));
  TRY(refuse_held_own_entries(root, false));
  remove_leftovers(root);
  const RevisionMove::FoundFiles found = TRY(files_found(root, move));

  // Steps 1 and 2. Until the record is written nothing the user sees has
  // changed, so a failure here takes the staged copy away again.
  auto stage_and_record = [&]() -> Status {
    // A folder made afresh, so each staged file is simply created: until
    // the record is written, a file cut short is thrown away with the rest.
    if (std::error_code ec = make_directories(root / kMetaDir))
      return Error::from_errno(ec.value()).context("writing " + display(root / kMetaDir));
    TRY(os::make_directory(root / kStagedDir, 0777).context("writing " + display(root / kStagedDir)));
    FileTreeWriter staged = TRY(FileTreeWriter::open(root / kStagedDir));
    for (const auto& [path, text] : revision) {
      TRY(step(hook, "stage " + path));
      TRY(staged.write(path, text));
    }
    TRY(step(hook, "record the move"));
    return write_file_under(root, kRecord, record_text(move, found), true);
  };
  if (Status staged = stage_and_record(); !staged.ok()) {
    (void)remove_folder(root / kStagedDir);
    // When a first pull made it, and it is empty.
    if (Result<os::Dir> meta = os::Dir::open(root)) (void)meta->remove_dir(std::string(kMetaDir));
    return staged;
  }
  return finish_move(root, move, revision, false, hook);
}

Result<std::optional<RevisionMove>> recorded_move(const fs::path& root) {
  const fs::path file = root / kRecord;
  Result<os::EntryKind> kind = os::followed_kind(file);
  if (!kind || *kind == os::EntryKind::Missing) return std::optional<RevisionMove>();
  std::string text = TRY(read_file(file));
  Result<RevisionMove> move = parse_record(text);
  if (!move) return std::move(move).error().context("reading " + display(file));
  return std::optional<RevisionMove>(std::move(*move));
}

Result<std::optional<RevisionMove>> finish_recorded_move(const fs::path& root, const MoveStepHook& hook) {
  std::optional<RevisionMove> move = TRY(recorded_move(root));
  if (!move) {
    remove_leftovers(root);
    return move;
  }
  TRY(check_meta_dir(root));
  // The texts the revision gives: from the staged copy, or from the base
  // copy once that has been swapped in.
  const bool swapped = !os::is_entry(root / kStagedDir, os::EntryKind::Directory);
  TRY(refuse_held_own_entries(root, swapped));
  const fs::path source = root / (swapped ? kBaseDir : kStagedDir);
  const SpecFiles revision = TRY(scan_working_copy_files(source));
  for (const std::string& path : move->from_revision)
    if (!revision.count(path)) return Error(fmt::format("{} lacks {}", display(source), path));
  const std::set<std::string, std::less<>> done = TRY(check_unfinished_move(root, *move, revision, swapped));
  TRY(finish_move(root, *move, revision, swapped, hook, done));
  return move;
}

Status refuse_half_moved(const fs::path& root) {
  std::optional<RevisionMove> move = TRY(recorded_move(root));
  if (!move) return {};
  const std::string command = move_command_line(move->command);
  return Error(fmt::format("the working copy {} is half-way through `{}` to r{}; run `{}` in it to finish",
                           display(root), command, move->base.revision, command));
}

}  // namespace qm
