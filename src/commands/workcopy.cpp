/*
 * Defines the arguments of `spec pull`, runs it and `status`, and gives both as rows of the
 * top-level command table. A pull checks the target before any request, gets the revision (the
 * latest when none is given) and its archive, decides whether the old change set is kept, then
 * writes the tree and, when kept, rewrites the base info with it. Status reads the base copy and
 * the changed files and prints them as JSON or as one marked line per file, counting syntax errors
 * in files that still have text.
 */
#include "commands/workcopy.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/usage_error.h"
#include "http/api.h"
#include "output/output.h"
#include "spec/spec_file.h"
#include "workcopy/revisions.h"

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
  // Left empty when not given; run_spec_pull then uses ".".
  if (auto dir = m.optional<std::string>("dir")) a.dir = fs::path(*dir);
  a.revision = m.optional<int64_t>("revision");
  return a;
}

args::Command& SpecCmd::define(args::Command& c) {
  // The pull options are defined on the subcommand itself, not on `spec`.
  PullArgs::define(
      c.subcommand("pull", "Write the spec tree of a revision into a directory (default: latest revision)"));
  return c;
}

Result<SpecCmd> SpecCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  if (sub->name == "pull") return SpecCmd{TRY(PullArgs::from_matches(sub->matches))};
  return args::invalid_subcommand_error(sub->name);
}

// ---- spec pull

namespace {

// Refuses, before any request, a target that would mix the revision with
// files it does not own; the unchanged working copy at the target, if any.
Result<std::optional<WorkingCopy>> check_pull_target(const fs::path& target) {
  std::optional<WorkingCopy> found = TRY(find_working_copy(target));
  if (found) {
    // Only the root of a working copy may be pulled into again; a directory below it is refused.
    if (found->root != target)
      return usage_error(fmt::format("{} is inside the working copy {}", target.string(), found->root.string()));
    FileChanges changes = TRY(working_copy_changes(*found));
    // Local changes would be overwritten, so any changed file refuses the pull.
    if (!changes.empty())
      return usage_error(fmt::format(
          "the working copy has {} changed file(s); submit them, or use `quillctl rebase`", changes.size()));
    return found;
  }
  std::error_code ec;
  // A missing target, or an error from is_directory, counts as not a directory and passes.
  if (fs::is_directory(target, ec)) {
    fs::directory_iterator listing(target, ec);
    if (ec) return Error::from_errno(ec.value());
    // An empty directory passes without a scan; a non-empty one is refused only when it holds spec
    // files.
    if (listing != fs::directory_iterator() && !TRY(scan_working_copy_files(target)).empty())
      return usage_error(fmt::format("{} already contains spec files", target.string()));
  }
  return std::optional<WorkingCopy>();
}

// The recorded change set survives a pull of the same revision unless the
// server says it is merged, closed or gone.
Result<std::optional<ChangeSetRef>> change_set_to_keep(CommandContext& ctx, const std::optional<WorkingCopy>& old,
                                                       int64_t revision) {
  // A request is made only when the old copy has the same revision and a recorded change set.
  if (!old || old->base.revision != revision || !old->base.change_set) return std::optional<ChangeSetRef>();
  const ChangeSetRef& recorded = *old->base.change_set;
  // The stored id is checked as a path segment before it goes into the URL.
  std::string id = TRY(path_segment_from_server("recorded change set", recorded.id));
  std::optional<Json> answer = TRY(api_get_json_optional(*ctx.api, "/api/v1/change-sets/" + id));
  // No answer from the server drops the change set.
  if (!answer) return std::optional<ChangeSetRef>();
  // A reply without a string state keeps the change set.
  const Json* state = answer->is_object() && answer->contains("state") ? &(*answer)["state"] : nullptr;
  if (state && state->is_string() && (*state == "merged" || *state == "closed"))
    return std::optional<ChangeSetRef>();
  return std::optional<ChangeSetRef>(recorded);
}

}  // namespace

HandlerOutcome run_spec_pull(CommandContext& ctx, const PullArgs& args) {
  // Joined, never normalised: the path is shown and recorded as formed.
  fs::path target = ctx.cwd / (args.dir ? *args.dir : fs::path("."));
  std::optional<WorkingCopy> old = TRY(check_pull_target(target));

  // The revision, archive and change-set check all come before any write, so a failure there
  // leaves the target untouched.
  int64_t revision = args.revision ? *args.revision : TRY(latest_revision(*ctx.api));
  SpecFiles files = TRY(download_revision_archive(*ctx.api, revision));
  std::optional<ChangeSetRef> kept = TRY(change_set_to_keep(ctx, old, revision));

  WorkingCopy wc = TRY(write_pulled_tree(target, revision, files));
  if (kept) {
    // The base info is written again so the kept change set is recorded next to the new revision.
    wc.base.change_set = std::move(kept);
    TRY(write_base_info(wc));
  }

  if (ctx.json) {
    TRY(print_json_pretty(ctx, Json{{"dir", lossy_utf8(target.string())},
                                    {"files", files.size()},
                                    {"revision", revision}}));
  } else {
    TRY(write_stdout_line(ctx, fmt::format("r{}: {} files in {}", revision, files.size(), target.string())));
  }
  return 0;
}

// ---- status

std::string change_kind_name(const SpecFiles& base, const std::string& path,
                             const std::optional<std::string>& text) {
  // A path missing from the base is "added" whatever its text.
  if (!base.count(path)) return "added";
  if (!text) return "deleted";
  return "modified";
}

HandlerOutcome run_status_command(CommandContext& ctx) {
  WorkingCopy wc = TRY(require_working_copy(ctx.cwd));
  SpecFiles base = TRY(read_base_copy(wc));
  FileChanges changes = TRY(working_copy_changes(wc));

  if (ctx.json) {
    Json files = Json::array();
    for (const auto& [path, text] : changes)
      files.push_back({{"change", change_kind_name(base, path, text)}, {"path", path}});
    Json report = {{"base_revision", wc.base.revision},
                   {"change_set", wc.base.change_set ? change_set_ref_to_json(*wc.base.change_set) : Json()},
                   {"files", std::move(files)},
                   {"root", lossy_utf8(wc.root.string())}};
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
    if (text) {
      // Only files with text are parsed; deleted files get no suffix.
      spec::SpecFileResult loaded = spec::load_spec_file(path, *text);
      if (const auto* findings = std::get_if<spec::Diagnostics>(&loaded))
        suffix = fmt::format("  ({} syntax error(s))", findings->size());
    }
    char mark = kind == "added" ? 'A' : kind == "deleted" ? 'D' : 'M';
    TRY(write_stdout_line(ctx, fmt::format("{} {}{}", mark, path, suffix)));
  }
  return 0;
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
        // `spec` has only the pull subcommand, so the group always runs a pull.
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

}  // namespace qm
