#include "commands/workcopy/workcopy.h"

#include <fmt/format.h>

#include "base/os/path.h"
#include "base/text.h"
#include "base/usage_error.h"
#include "cli/helpers.h"
#include "commands/common.h"
#include "http/api.h"
#include "output/output.h"
#include "spec/spec_file.h"
#include "workcopy/overlay_diff.h"
#include "workcopy/rebase.h"
#include "workcopy/revision_move.h"
#include "workcopy/revisions.h"
#include "workcopy/tree_plan.h"

namespace qm {
namespace fs = std::filesystem;

using cli::HandlerOutcome;

// ---- Arguments

args::Command& PullArgs::define(args::Command& c) {
  c.positional("dir").value_name("DIR").path().help("Directory (default: the current directory)");
  c.option("revision")
      .value_name("REVISION")
      .integer<int64_t>()
      .allow_negative_numbers()
      .help("Revision (default: the latest)");
  return c;
}

Result<PullArgs> PullArgs::from_matches(const args::Matches& m) {
  PullArgs a;
  if (auto dir = m.optional<std::string>("dir")) a.dir = path_from_utf8(*dir);
  a.revision = m.optional<int64_t>("revision");
  return a;
}

args::Command& SpecCmd::define(args::Command& c) {
  PullArgs::define(
      c.subcommand("pull", "Write the spec tree of a revision into a directory (default: latest revision)"));
  return c;
}

Result<SpecCmd> SpecCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  if (sub->name == "pull") return SpecCmd{TRY(PullArgs::from_matches(sub->matches))};
  return args::invalid_subcommand_error(sub->name);
}

namespace {

std::vector<fs::path> path_list(const args::Matches& m, std::string_view id) {
  std::vector<fs::path> out;
  for (const std::string& text : m.list<std::string>(id)) out.push_back(path_from_utf8(text));
  return out;
}

}  // namespace

args::Command& DiffArgs::define(args::Command& c) {
  c.positional("paths").value_name("PATHS").path().repeatable().help("Limit the diff to these files or directories");
  c.flag("stat").help("Summary per file; repeated replacements are grouped");
  return c;
}

Result<DiffArgs> DiffArgs::from_matches(const args::Matches& m) {
  return DiffArgs{path_list(m, "paths"), m.flag("stat")};
}

args::Command& LogArgs::define(args::Command& c) {
  c.positional("path").value_name("PATH").path().help("A file; without it, the revisions of the whole spec");
  c.option("limit").value_name("LIMIT").integer<int64_t>().allow_negative_numbers().default_value("20");
  return c;
}

Result<LogArgs> LogArgs::from_matches(const args::Matches& m) {
  LogArgs a;
  if (auto path = m.optional<std::string>("path")) a.path = path_from_utf8(*path);
  a.limit = m.optional<int64_t>("limit").value_or(20);
  return a;
}

args::Command& RestoreArgs::define(args::Command& c) {
  c.option("revision")
      .value_name("REVISION")
      .integer<int64_t>()
      .allow_negative_numbers()
      .required()
      .help("Revision to take the content from");
  c.positional("paths").value_name("PATHS").path().repeatable().help("Files to restore");
  return c;
}

Result<RestoreArgs> RestoreArgs::from_matches(const args::Matches& m) {
  return RestoreArgs{TRY(m.required<int64_t>("revision")), path_list(m, "paths")};
}

// ---- spec pull

namespace {

// What the server says of the recorded change set; none when it is gone.
// Only a 404, or a `state` of merged or closed, lets the record go: any
// other answer, an empty one included, keeps it.
Result<std::optional<Json>> fetch_recorded_change_set(CommandContext& ctx, const ChangeSetRef& recorded) {
  std::string id = TRY(path_segment_from_server("recorded change set", recorded.id));
  return api_get_json_optional(*ctx.api, "/api/v1/change-sets/" + id, Expect::Document);
}

// A merged or closed change set is no longer worth remembering.
bool change_set_is_finished(const Json& answer) {
  const Json& state = member(answer, "state");
  return state == "merged" || state == "closed";
}

// A pull or rebase interrupted at `root` is finished first, from what it
// staged and recorded: no request is needed. The move it finished, if any.
Result<std::optional<RevisionMove>> finish_interrupted_move(CommandContext& ctx, const fs::path& root) {
  TRY(finish_interrupted_respelling(root));
  std::optional<RevisionMove> move = TRY(finish_recorded_move(root));
  if (move)
    write_stderr_line(ctx, fmt::format("note: finished the interrupted `{}` to r{}", move_command_line(move->command),
                                       move->base.revision));
  return move;
}

// Refuses, before any request, a target that would mix the revision with
// files it does not own; the unchanged working copy at the target, if any.
Result<std::optional<WorkingCopy>> check_pull_target(const fs::path& target) {
  std::optional<WorkingCopy> found = TRY(find_working_copy(target));
  if (found) {
    if (found->root != target)
      return usage_error(fmt::format("{} is inside the working copy {}", path_to_native_utf8(target),
                                     path_to_native_utf8(found->root)));
    FileChanges changes = TRY(working_copy_changes(*found));
    if (!changes.empty())
      return usage_error(fmt::format(
          "the working copy has {} changed file(s); submit them, or use `quillctl rebase`", changes.size()));
    return found;
  }
  if (os::leads_to(target, os::EntryKind::Directory)) {
    const std::vector<os::Dir::Entry> listing = TRY(TRY(os::Dir::open(target)).list());
    if (!listing.empty() && !TRY(scan_working_copy_files(target)).empty())
      return usage_error(fmt::format("{} already contains spec files", path_to_native_utf8(target)));
  }
  return std::optional<WorkingCopy>();
}

// A folder to pull into named as Windows cannot store it (a device name, a
// final dot or space) would be made under another name, or be no folder:
// refused before anything is made. The names typed are looked at, not
// those of the current folder.
Status refuse_unstorable_target(const fs::path& dir) {
  if (!kWindowsFileNames) return {};
  for (const fs::path& part : dir.relative_path()) {
    const std::string name = path_to_utf8(part);
    if (name.empty() || name == "." || name == "..") continue;
    if (std::optional<std::string> why = windows_name_problem(name))
      return Error(fmt::format("cannot pull into {}, which Windows cannot store as spelt: {}", path_to_native_utf8(dir),
                               *why));
  }
  return {};
}

// A revision two of whose paths are one file here (on Windows, paths that
// differ only in letter case) cannot be written: one file would overwrite
// the other, in the tree and in the base copy.
Status refuse_revision_named_alike(const std::vector<std::string_view>& paths, int64_t revision) {
  return refuse_paths_named_alike(paths, fmt::format("r{} holds", revision));
}

// Nor can a revision with a name the file system cannot store as spelt (on
// Windows, a device name, say).
Status refuse_revision_named_alike(const SpecFiles& files, int64_t revision) {
  std::vector<std::string_view> paths;
  paths.reserve(files.size());
  for (const auto& entry : files) paths.push_back(entry.first);
  TRY(refuse_unstorable_paths(paths, fmt::format("r{} holds", revision)));
  return refuse_revision_named_alike(paths, revision);
}

// The recorded change set survives a pull of the same revision unless the
// server says it is merged, closed or gone.
Result<std::optional<ChangeSetRef>> change_set_to_keep(CommandContext& ctx, const std::optional<WorkingCopy>& old,
                                                       int64_t revision) {
  if (!old || old->base.revision != revision || !old->base.change_set) return std::optional<ChangeSetRef>();
  const ChangeSetRef& recorded = *old->base.change_set;
  std::optional<Json> answer = TRY(fetch_recorded_change_set(ctx, recorded));
  if (!answer || change_set_is_finished(*answer)) return std::optional<ChangeSetRef>();
  return std::optional<ChangeSetRef>(recorded);
}

}  // namespace

HandlerOutcome run_spec_pull(CommandContext& ctx, const PullArgs& args) {
  // Joined, never normalised: the path is shown and recorded as formed.
  fs::path target = ctx.cwd / (args.dir ? *args.dir : fs::path("."));
  if (args.dir) TRY(refuse_unstorable_target(*args.dir));
  TRY(finish_interrupted_move(ctx, target));
  std::optional<WorkingCopy> old = TRY(check_pull_target(target));

  int64_t revision = args.revision ? *args.revision : TRY(latest_revision(*ctx.api));
  SpecFiles files = TRY(download_revision_archive(*ctx.api, revision));
  TRY(refuse_revision_named_alike(files, revision));
  std::optional<ChangeSetRef> kept = TRY(change_set_to_keep(ctx, old, revision));

  TRY(write_pulled_tree(target, revision, files, std::move(kept)));

  if (ctx.json) {
    TRY(print_json_pretty(
        ctx, Json{{"dir", lossy_utf8(path_to_native_utf8(target))}, {"files", files.size()}, {"revision", revision}}));
  } else {
    TRY(write_stdout_line(ctx,
                          fmt::format("r{}: {} files in {}", revision, files.size(), path_to_native_utf8(target))));
  }
  return 0;
}

// ---- status

std::string change_kind_name(const SpecFiles& base, const std::string& path,
                             const std::optional<std::string>& text) {
  if (!base.count(path)) return "added";
  if (!text) return "deleted";
  return "modified";
}

HandlerOutcome run_status_command(CommandContext& ctx) {
  WorkingCopy wc = TRY(require_working_copy(ctx.cwd));
  // The base texts of the changes only: enough to tell an added file. A
  // file that is not UTF-8 is listed for what it is, and the rest as usual.
  WorkingCopyComparison compared = TRY(compare_working_copy(wc, BaseTexts::changed, NotUtf8::report));
  const SpecFiles& base = compared.base;
  FileChanges& changes = compared.changes;
  for (const std::string& path : compared.not_utf8) changes.emplace(path, std::string());
  const std::set<std::string> unreadable(compared.not_utf8.begin(), compared.not_utf8.end());

  if (ctx.json) {
    Json files = Json::array();
    for (const auto& [path, text] : changes)
      files.push_back({{"change", change_kind_name(base, path, text)}, {"path", path}});
    Json report = {{"base_revision", wc.base.revision},
                   {"change_set", wc.base.change_set ? change_set_ref_to_json(*wc.base.change_set) : Json()},
                   {"files", std::move(files)},
                   {"root", lossy_utf8(path_to_native_utf8(wc.root))}};
    TRY(print_json_pretty(ctx, report));
    return 0;
  }

  std::string head = fmt::format("base r{}", wc.base.revision);
  if (const auto& cs = wc.base.change_set) {
    head += fmt::format(", change set CS-{}", cs->number);
    if (cs->state) head += fmt::format(" ({} when last submitted)", *cs->state);
  }
  TRY(write_stdout_line(ctx, head));
  if (changes.empty()) {
    TRY(write_stdout_line(ctx, "no changes"));
    return 0;
  }
  for (const auto& [path, text] : changes) {
    std::string kind = change_kind_name(base, path, text);
    std::string suffix;
    if (unreadable.count(path)) {
      suffix = "  (not UTF-8)";
    } else if (text) {
      spec::SpecFileResult loaded = spec::load_spec_file(path, *text);
      if (const auto* findings = std::get_if<spec::Diagnostics>(&loaded))
        suffix = fmt::format("  ({} syntax error(s))", findings->size());
    }
    char mark = kind == "added" ? 'A' : kind == "deleted" ? 'D' : 'M';
    TRY(write_stdout_line(ctx, fmt::format("{} {}{}", mark, path, suffix)));
  }
  return 0;
}

// ---- diff

HandlerOutcome run_diff_command(CommandContext& ctx, const DiffArgs& args) {
  WorkingCopy wc = TRY(require_working_copy(ctx.cwd));
  std::set<std::string> filters;
  for (const fs::path& argument : args.paths) filters.insert(TRY(spec_path_in_working_copy(wc, ctx.cwd, argument)));
  // The base texts of the changes only: the old sides of the diffs.
  WorkingCopyComparison compared = TRY(compare_working_copy(wc, BaseTexts::changed, NotUtf8::report));
  const SpecFiles& base = compared.base;
  // No diff can show a file that is not text; the rest is shown.
  for (const std::string& path : compared.not_utf8)
    if (path_matches_filters(path, filters))
      write_stderr_line(ctx, fmt::format("warning: {} is not UTF-8 text; it is left out", path));
  FileChanges selected;
  for (auto& [path, text] : compared.changes) {
    if (!path_matches_filters(path, filters)) continue;
    // A file that loads shows as its canonical text, so that formatting the
    // canonical form drops does not show as a change.
    if (text) {
      spec::SpecTextResult parsed = spec::parse_spec_text(path, *text);
      if (auto* canonical = std::get_if<std::string>(&parsed)) text = std::move(*canonical);
    }
    selected.emplace(path, std::move(text));
  }

  auto unified = [&](const std::string& path, const std::optional<std::string>& text) {
    auto old = base.find(path);
    return unified_file_diff(path, old == base.end() ? std::string_view() : std::string_view(old->second),
                             text ? std::string_view(*text) : std::string_view());
  };
  if (ctx.json) {
    Json files = Json::array();
    for (const auto& [path, text] : selected)
      files.push_back({{"change", change_kind_name(base, path, text)}, {"path", path}, {"unified", unified(path, text)}});
    TRY(print_json_pretty(ctx, Json{{"files", std::move(files)}, {"from", wc.base.revision}}));
    return 0;
  }
  if (args.stat) {
    TRY(write_stdout(ctx, print_overlay_diff(base, selected)));
    return 0;
  }
  for (const auto& [path, text] : selected) TRY(write_stdout(ctx, unified(path, text)));
  return 0;
}

// ---- log

Status print_spec_log_table(CommandContext& ctx, const Json& answer, const std::optional<std::string>& spec_path) {
  std::vector<std::string> headers = {"REVISION", "CREATED", "AUTHOR", "CHANGE SET"};
  if (spec_path) headers.push_back("CHANGE");
  headers.push_back("MESSAGE");
  auto row = [with_change = spec_path.has_value()](const Json& item) {
    std::optional<int64_t> number = int64_member(item, "change_set");
    TableRow cells = {"r" + json::dump(member(item, "revision")), time_cell_text(item, "created_at"),
                      cell_text(item, "created_by"), number ? fmt::format("CS-{}", *number) : "-"};
    if (with_change) cells.push_back(cell_text(item, "change"));
    cells.push_back(cell_text(item, "message"));
    return cells;
  };
  return print_reply(ctx, answer, items_table(std::move(headers), row));
}

HandlerOutcome run_log_command(CommandContext& ctx, const LogArgs& args) {
  std::optional<WorkingCopy> wc = TRY(find_working_copy(ctx.cwd));
  std::optional<std::string> spec_path;
  if (args.path) spec_path = wc ? TRY(spec_path_in_working_copy(*wc, ctx.cwd, *args.path)) : args.path->string();
  std::string limit = std::to_string(args.limit);
  std::string path = spec_path ? with_query_string("/api/v1/spec/history", {{"path", *spec_path}, {"limit", limit}})
                               : with_query_string("/api/v1/spec/revisions", {{"limit", limit}});
  Json answer = TRY(api_get_json(*ctx.api, std::move(path), Expect::Document));
  TRY(print_spec_log_table(ctx, answer, spec_path));
  return 0;
}

// ---- restore

namespace {

// The file's text at the revision, or none when the revision lacks it.
Result<std::optional<std::string>> file_at_revision(CommandContext& ctx, int64_t revision, const std::string& path) {
  std::string target = with_query_string(fmt::format("/api/v1/spec/revisions/{}/files", revision), {{"path", path}});
  ApiResponse answer = TRY(
      api_send_with_retry(*ctx.api, with_header(new_request(Method::Get, target), "accept", "application/toml")));
  if (answer.status == 200) {
    if (!is_valid_utf8(answer.body)) return Error("stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(answer.body));
  }
  if (answer.status == 404) {
    std::optional<Json> exists =
        TRY(api_get_json_optional(*ctx.api, fmt::format("/api/v1/spec/revisions/{}", revision), Expect::Any));
    if (!exists) return Error(fmt::format("revision {} does not exist", revision));
    return std::optional<std::string>();
  }
  // Asked again without the content type, the server explains the failure
  // in its usual problem form.
  TRY(api_send_checked(*ctx.api, new_request(Method::Get, target)));
  return http_status_error(answer.status);
}

// A file of the revision, under the revision's spelling of its path.
struct RevisionFile {
  std::string path;
  std::string text;
};

// Where names ignore letter case, a revision that lacks `path` as spelt
// may hold the file in other letter case (renamed by case here or on the
// server, or typed as a file on disk spells it): the one path of the
// revision that is one name with `path`, with its text, read from the
// revision's files, which are fetched once per command. None when the
// revision holds the name in no spelling, and always, with nothing asked,
// where names are told apart byte for byte.
Result<std::optional<RevisionFile>> file_spelt_otherwise(CommandContext& ctx, int64_t revision,
                                                         const std::string& path, std::optional<SpecFiles>& files) {
  if (!kNamesIgnoreCase) return std::optional<RevisionFile>();
  if (!files) files = TRY(download_revision_archive(*ctx.api, revision));
  std::vector<std::string_view> alike;
  for (const auto& [other, text] : *files)
    if (same_path_text(other, path)) alike.push_back(other);
  if (alike.empty()) return std::optional<RevisionFile>();
  TRY(refuse_revision_named_alike(alike, revision));
  const std::string found(alike.front());
  return std::optional<RevisionFile>(RevisionFile{found, files->at(found)});
}

}  // namespace

HandlerOutcome run_restore_command(CommandContext& ctx, const RestoreArgs& args) {
  WorkingCopy wc = TRY(require_working_copy(ctx.cwd));
  // Every argument is checked before anything changes. The server holds
  // spec files only, so any other path (base.json, README.md, a directory)
  // could only end in removing a local file.
  std::vector<std::string> paths;
  for (const fs::path& argument : args.paths) {
    std::string path = TRY(spec_path_in_working_copy(wc, ctx.cwd, argument));
    if (!spec::is_valid_spec_path(path))
      return usage_error(fmt::format("{} is not a spec file path", path_to_utf8(argument)));
    paths.push_back(std::move(path));
  }
  TRY(refuse_unstorable_paths(std::vector<std::string_view>(paths.begin(), paths.end()), "cannot restore"));
  TRY(refuse_paths_named_alike(std::vector<std::string_view>(paths.begin(), paths.end()), "cannot restore both"));
  Json items = Json::array();
  std::optional<SpecFiles> revision_files;  // fetched when a name must be looked up in them
  for (std::string& path : paths) {
    std::optional<std::string> text = TRY(file_at_revision(ctx, args.revision, path));
    // Absent as spelt is not absent: the file goes only when the revision
    // holds its name in no spelling.
    std::optional<RevisionFile> found;
    if (!text) found = TRY(file_spelt_otherwise(ctx, args.revision, path, revision_files));
    // A file stored in other spelling is written over or removed, and a
    // folder so stored respelt, only when it is the working copy's own or
    // the file named.
    const OwnEntries own = restore_own_entries(wc, path);
    if (found) {
      path = std::move(found->path);
      text = std::move(found->text);
    }
    TreePlan plan;
    plan.root = wc.root;
    plan.who = "the restore";
    (text ? plan.writes : plan.removes).push_back(path);
    plan.own_files.assign(own.files.begin(), own.files.end());
    plan.own_folders = own.folders;
    TRY(check_tree_plan(plan));
    // The disk may spell the file otherwise than the revision even when
    // the revision had it as asked: the base copy's spelling of a file
    // renamed by case here is asked for as typed.
    if (text) TRY(respell_tree_path(wc, path));
    TRY(apply_file_change(wc, path, text));
    items.push_back({{"deleted", !text}, {"path", path}, {"revision", args.revision}});
    if (!ctx.json)
      TRY(write_stdout_line(ctx, fmt::format("{} {} from r{}", text ? "restored" : "removed (absent at)", path,
                                             args.revision)));
  }
  if (ctx.json) TRY(print_json_pretty(ctx, Json{{"items", std::move(items)}}));
  return 0;
}

// ---- rebase

namespace {

HandlerOutcome print_rebase(CommandContext& ctx, int64_t from, int64_t revision, const std::vector<std::string>& changed,
                            const std::vector<std::string>& conflicts) {
  if (ctx.json) {
    TRY(print_json_pretty(ctx, Json{{"changed", changed}, {"conflicts", conflicts}, {"from", from}, {"revision", revision}}));
  } else {
    TRY(write_stdout(ctx, format_fields({{"rebased", fmt::format("r{} \u2192 r{}", from, revision)},
                                         {"files updated", std::to_string(changed.size())}})));
    for (const std::string& path : conflicts) TRY(write_stdout_line(ctx, "conflict: " + path));
  }
  return conflicts.empty() ? 0 : 3;
}

}  // namespace

HandlerOutcome run_rebase_command(CommandContext& ctx) {
  // Not require_working_copy: that refuses the half-moved copy this command
  // is here to finish.
  std::optional<WorkingCopy> found = TRY(find_working_copy(ctx.cwd));
  WorkingCopy wc = found ? std::move(*found) : TRY(require_working_copy(ctx.cwd));
  if (std::optional<RevisionMove> move = TRY(finish_interrupted_move(ctx, wc.root))) {
    // An interrupted rebase is reported as it would have been; after an
    // interrupted pull, the rebase goes on from the revision pulled.
    if (move->command == MoveCommand::rebase)
      return print_rebase(ctx, move->from.value_or(move->base.revision), move->base.revision, move->changed_paths(),
                          move->conflicts);
    wc.base = std::move(move->base);
  }
  int64_t latest = TRY(latest_revision(*ctx.api));
  if (wc.base.change_set) {
    std::optional<Json> answer = TRY(fetch_recorded_change_set(ctx, *wc.base.change_set));
    if (answer && change_set_is_finished(*answer)) wc.base.change_set.reset();
  }
  const int64_t from = wc.base.revision;
  if (latest == from) {
    TRY(write_base_info(wc));
    if (ctx.json)
      TRY(print_json_pretty(ctx, Json{{"changed", Json::array()}, {"conflicts", Json::array()}, {"revision", latest}}));
    else
      TRY(write_stdout_line(ctx, fmt::format("already at the latest revision r{}", latest)));
    return 0;
  }

  // Everything is read, downloaded and merged before the first write.
  SpecFiles base = TRY(read_base_copy(wc));
  SpecFiles working = TRY(scan_working_tree(wc));
  SpecFiles files = TRY(download_revision_archive(*ctx.api, latest));
  TRY(refuse_revision_named_alike(files, latest));
  // Where names ignore letter case, a tree file spelt otherwise than its
  // base path is that file, and an edit goes along when the server renamed
  // the file by case.
  TRY(take_tracked_files_spelt_otherwise(wc, base, working));
  const std::vector<std::string> moved = follow_renames_by_case(base, working, files);
  RebaseOutcome outcome = rebase_working_copy_files(base, working, files, latest);
  for (const std::string& path : moved)
    if (!outcome.updates.count(path)) outcome.updates.emplace(path, working.at(path));
  {
    // Every write and removal, checked whole before the move is recorded.
    TreePlan plan;
    plan.root = wc.root;
    plan.who = fmt::format("r{}", latest);
    for (const auto& [path, text] : outcome.updates) (text ? plan.writes : plan.removes).push_back(path);
    for (const auto& entry : base) plan.own_files.push_back(entry.first);
    plan.own_folders = folders_of(plan.own_files);
    // The tree as the rebase would leave it, the folders it writes into
    // spelt as the revision spells them with all they hold: a file of the
    // revision must not land on a local file whose name is the same here.
    const FolderSpellings folders = folders_of(plan.writes);
    std::vector<std::string> kept;
    for (const auto& [path, text] : working) {
      auto update = outcome.updates.find(path);
      if (update == outcome.updates.end() || update->second) kept.push_back(with_folders_spelt_as(path, folders));
    }
    std::vector<std::string_view> after(kept.begin(), kept.end());
    for (const auto& [path, text] : outcome.updates)
      if (text && !working.count(path)) after.push_back(path);
    TRY(refuse_paths_named_alike(after, "the working copy would hold"));
    TRY(check_tree_plan(plan));
  }
  RevisionMove move;
  move.command = MoveCommand::rebase;
  move.from = from;
  move.base = BaseInfo{latest, wc.base.change_set};
  move.conflicts = std::move(outcome.conflicts);
  add_tree_updates(move, std::move(outcome.updates), files);
  TRY(apply_revision_move(wc.root, move, files));
  return print_rebase(ctx, from, latest, move.changed_paths(), move.conflicts);
}

// ---- Rows of the command table

const cli::TopCommand& spec_command() {
  static const cli::TopCommand row{
      .name = "spec",
      .help = "Spec trees",
      .kind = cli::TopCommand::Kind::Group,
      .define = &SpecCmd::define,
      .from_matches = &cli::any_from_matches<SpecCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_spec_pull(ctx, std::any_cast<SpecCmd&>(value).pull);
      },
  };
  return row;
}

const cli::TopCommand& status_command() {
  static const cli::TopCommand row{
      .name = "status",
      .help = "Changed files against the base; the change set and its state",
      .kind = cli::TopCommand::Kind::Plain,
      .run = [](std::any&, CommandContext& ctx) { return run_status_command(ctx); },
  };
  return row;
}

const cli::TopCommand& diff_command() {
  static const cli::TopCommand row{
      .name = "diff",
      .help = "Diff of the overlay",
      .kind = cli::TopCommand::Kind::Record,
      .define = &DiffArgs::define,
      .from_matches = &cli::any_from_matches<DiffArgs>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_diff_command(ctx, std::any_cast<DiffArgs&>(value));
      },
  };
  return row;
}

const cli::TopCommand& log_command() {
  static const cli::TopCommand row{
      .name = "log",
      .help = "Revisions that changed a file, or the whole spec",
      .kind = cli::TopCommand::Kind::Record,
      .define = &LogArgs::define,
      .from_matches = &cli::any_from_matches<LogArgs>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_log_command(ctx, std::any_cast<LogArgs&>(value));
      },
  };
  return row;
}

const cli::TopCommand& restore_command() {
  static const cli::TopCommand row{
      .name = "restore",
      .help = "Write the files' content at revision N into the working copy",
      .kind = cli::TopCommand::Kind::Record,
      .define = &RestoreArgs::define,
      .from_matches = &cli::any_from_matches<RestoreArgs>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_restore_command(ctx, std::any_cast<RestoreArgs&>(value));
      },
  };
  return row;
}

const cli::TopCommand& rebase_command() {
  static const cli::TopCommand row{
      .name = "rebase",
      .help = "Move the working copy to the latest revision, merging the overlay three-way",
      .kind = cli::TopCommand::Kind::Plain,
      .run = [](std::any&, CommandContext& ctx) { return run_rebase_command(ctx); },
  };
  return row;
}

}  // namespace qm
