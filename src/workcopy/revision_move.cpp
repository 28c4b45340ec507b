#include "workcopy/revision_move.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json_access.h"
#include "base/os/dir.h"
#include "base/os/path.h"
#include "spec/spec_file.h"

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
std::string record_text(const RevisionMove& move) {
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

// Step 3 and 4: the tree, the base copy, base.json, the record. Texts the
// revision gives come from `revision` when the caller holds them, else from
// the staged copy, or from the base copy when that has already been swapped
// in.
Status finish_move(const fs::path& root, const RevisionMove& move, const SpecFiles* revision,
                   const MoveStepHook& hook) {
  const fs::path staged = root / kStagedDir;
  const bool swapped = !os::is_entry(staged, os::EntryKind::Directory);
  SpecFiles read;
  if (!revision) {
    const fs::path source = swapped ? root / kBaseDir : staged;
    read = TRY(scan_working_copy_files(source));
    for (const std::string& path : move.from_revision)
      if (!read.count(path)) return Error(fmt::format("{} lacks {}", display(source), path));
    revision = &read;
  }

  // Each removal was checked to meet the working copy's own file, in
  // whatever spelling the disk holds it (a folder renamed by case, say),
  // before the move was recorded.
  for (const std::string& path : move.removed) {
    TRY(step(hook, "remove " + path));
    TRY(remove_tree_file(root, path, StoredSpelling::any));
  }
  TRY(respell_folders(root, move));
  // Created in place, with no temporary file: a write cut short is done
  // again by the next run, which the record makes finish the move.
  FileTreeWriter tree = TRY(FileTreeWriter::open(root));
  for (const TreeFileFate& fate : tree_file_fates(move)) {
    if (!fate.text && !fate.from_revision) continue;
    TRY(step(hook, fmt::format("write {}", fate.path)));
    TRY(tree.write(fate.path, fate.text ? *fate.text : revision->at(std::string(fate.path))));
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
  remove_leftovers(root);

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
    return write_file_under(root, kRecord, record_text(move), true);
  };
  if (Status staged = stage_and_record(); !staged.ok()) {
    (void)remove_folder(root / kStagedDir);
    // When a first pull made it, and it is empty.
    if (Result<os::Dir> meta = os::Dir::open(root)) (void)meta->remove_dir(std::string(kMetaDir));
    return staged;
  }
  return finish_move(root, move, &revision, hook);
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
  TRY(finish_move(root, *move, nullptr, hook));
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
