/*
 * Implements the four preview commands. Each handler finds the working copy from ctx.cwd, starts
 * its body with build_preview_overlay (base_revision plus the edited files), adds its own fields,
 * POSTs to one /api/v1/preview endpoint and prints the reply as JSON or text. render and explain
 * first fetch the host record and pick the target agent with preview_target_from_host, while
 * validate narrows its printed diagnostics to the paths given. Each argument struct pairs define
 * with from_matches, and preview_row joins them with a handler into a static TopCommand row.
 */
#include "commands/preview/preview.h"

#include <filesystem>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/os/dir.h"
#include "base/os/path.h"
#include "base/usage_error.h"
#include "commands/common.h"
#include "commands/fleet/hosts.h"
#include "commands/workcopy/changeset_views.h"
#include "http/api.h"
#include "http/api_error.h"
#include "output/output.h"
#include "spec/explain_text.h"
#include "workcopy/working_copy.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// The three levels the server checks in a preview; its fourth, the
// sandbox, is never asked for here.
const Json kLevels = Json::array({"syntax", "spec", "schema"});

// The working-copy paths the arguments name, checked to exist, before any
// request is sent.
Result<std::set<std::string>> path_selection(const CommandContext& ctx, const std::optional<WorkingCopy>& wc,
                                             const std::vector<std::string>& paths) {
  std::set<std::string> selection;
  // No paths gives an empty selection, with which validation_summary_text prints every diagnostic,
  // as the tests show.
  if (paths.empty()) return selection;
  // Paths are resolved against a working copy, so they cannot be used outside one.
  if (!wc) return usage_error("paths need a working copy");
  for (const std::string& path : paths)
    selection.insert(TRY(spec_path_in_working_copy(*wc, ctx.cwd, path_from_utf8(path))));
  for (const std::string& path : selection) {
    // A failed lookup and a missing entry give the same "does not exist" usage error, and no
    // request is sent.
    Result<os::EntryKind> kind = os::followed_kind(wc->root / path_from_utf8(path));
    if (!kind || *kind == os::EntryKind::Missing)
      return usage_error(fmt::format("{} does not exist in the working copy", path));
  }
  return selection;
}

Result<Json> resolve_preview_target(CommandContext& ctx, const std::string& host,
                                    std::optional<AgentKind> kind,
                                    const std::optional<std::string>& version) {
  // host_path can refuse the host name before any request is made.
  const std::string path = TRY(host_path(host));
  // A record without `agents` has none: --kind is then needed.
  Json record = TRY(api_get_json(*ctx.api, path, Expect::Document));
  return preview_target_from_host(host, record, kind, version);
}

bool render_failed(const Json& reply) {
  // Any artifact hash counts as success even with error diagnostics; failure needs a null or
  // absent hash and at least one Error diagnostic.
  if (!member(reply, "artifact_hash").is_null()) return false;
  for (const Diagnostic& d : diagnostics_from_value(member(reply, "diagnostics")))
    if (d.severity == Severity::Error) return true;
  return false;
}

Status print_render_output(CommandContext& ctx, const Json& reply) {
  // In JSON mode the whole reply goes to stdout and nothing goes to stderr.
  if (ctx.json) return print_json_pretty(ctx, reply);
  // The rendered content goes to stdout and the diagnostics go to stderr after it, so stdout holds
  // only the config.
  if (const Json& content = member(reply, "content"); content.is_string())
    TRY(write_stdout(ctx, content.get_ref<const std::string&>()));
  for (const Diagnostic& d : diagnostics_from_value(member(reply, "diagnostics")))
    write_stderr_line(ctx, format_diagnostic_line(d));
  return {};
}

}  // namespace

// ---- Arguments

args::Command& ValidateArgs::define(args::Command& c) {
  // Optional and repeatable: no paths means every diagnostic is shown.
  c.positional("paths").value_name("PATHS").repeatable().help(
      "Only report diagnostics of these files");
  return c;
}

Result<ValidateArgs> ValidateArgs::from_matches(const args::Matches& m) {
  return ValidateArgs{m.list<std::string>("paths")};
}

args::Command& RenderArgs::define(args::Command& c) {
  c.positional("host").value_name("HOST").required();
  c.option("kind")
      .value_name("KIND")
      .values(cli::kAgentKindNames)
      .help("Agent kind (default: the host's only agent)");
  // Giving a version always makes the target hypothetical; see preview_target_from_host.
  c.option("version").value_name("VERSION").help("Render for a hypothetical agent of this version");
  // Passed to build_preview_overlay as base_only, which sends the base revision with no changes.
  c.flag("base").help("Preview the base alone, without the overlay");
  return c;
}

Result<RenderArgs> RenderArgs::from_matches(const args::Matches& m) {
  return RenderArgs{TRY(m.required<std::string>("host")), m.optional<AgentKind>("kind"),
                    m.optional<std::string>("version"), m.flag("base")};
}

args::Command& ExplainArgs::define(args::Command& c) {
  c.positional("host").value_name("HOST").required();
  c.positional("key").value_name("KEY").required().help(
      "Instance key, optionally with an option path: inputs.cpu.options.percpu");
  c.option("kind").value_name("KIND").values(cli::kAgentKindNames);
  c.flag("base").help("Explain the base alone, without the overlay");
  return c;
}

Result<ExplainArgs> ExplainArgs::from_matches(const args::Matches& m) {
  return ExplainArgs{TRY(m.required<std::string>("host")), TRY(m.required<std::string>("key")),
                     m.optional<AgentKind>("kind"), m.flag("base")};
}

args::Command& ImpactArgs::define(args::Command& c) {
  // --by owner,stage and --by owner --by stage give the same list.
  c.option("by").value_name("BY").repeatable().delimiter(',').help(
      "Group by these keys, e.g. owner,stage,version");
  return c;
}

Result<ImpactArgs> ImpactArgs::from_matches(const args::Matches& m) {
  return ImpactArgs{m.list<std::string>("by")};
}

// ---- Requests

Result<Json> build_preview_overlay(const std::optional<WorkingCopy>& wc, bool base_only) {
  // Outside a working copy the body starts empty and the handlers add their fields to it.
  if (!wc) return Json::object();
  Json changes = Json::array();
  // With base_only the base revision is still sent, with an empty change list.
  if (!base_only) {
    for (const auto& [path, text] : TRY(working_copy_changes(*wc)))
      changes.push_back({{"path", path}, {"content", optional_json(text)}});
  }
  return Json{{"base_revision", wc->base.revision}, {"changes", std::move(changes)}};
}

Result<Json> preview_target_from_host(std::string_view host, const Json& record,
                                      std::optional<AgentKind> kind,
                                      const std::optional<std::string>& version) {
  // The tests show a non-array `agents`, such as {}, handled like an empty list.
  const Json& agents = array_member(record, "agents");
  std::string kind_name;
  if (kind) {
    kind_name = agent_kind_display(*kind);
  } else {
    std::set<std::string> kinds;
    // Only string kinds count: an agent with no kind or a numeric kind adds nothing, so the
    // two_vector record in the tests yields just {"vector"}.
    for (const Json& agent : agents)
      if (const Json& k = member(agent, "kind"); k.is_string()) kinds.insert(k.get<std::string>());
    if (kinds.empty()) return usage_error(fmt::format("host {} has no agents; give --kind", host));
    if (kinds.size() > 1)
      return usage_error(fmt::format("host {} has several agent kinds; give --kind", host));
    // The set holds exactly one kind here.
    kind_name = *kinds.begin();
  }
  std::vector<const Json*> matching;
  for (const Json& agent : agents)
    if (member(agent, "kind") == kind_name) matching.push_back(&agent);
  // One matching agent and no version gives its id, null if the agent has none; two vector agents,
  // or a given version, fall through to the hypothetical form.
  if (!version && matching.size() == 1) return Json{{"agent_id", member(*matching[0], "id")}};
  // The host comes from the record's name, not the argument, and is null when the record has no
  // name.
  return Json{{"agent_kind", kind_name},
              {"agent_version", optional_json(version)},
              {"host", member(record, "name")}};
}

// ---- Output

std::string validation_summary_text(const Json& reply, const std::set<std::string>& selection,
                                    bool ok) {
  std::string text;
  int64_t hidden_errors = 0;
  for (const Diagnostic& d : diagnostics_from_value(member(reply, "diagnostics"))) {
    // A diagnostic naming a file outside the selection is hidden, but its errors are still
    // counted; diagnostics that name no file are always printed.
    if (d.file && !path_matches_filters(*d.file, selection)) {
      if (d.severity == Severity::Error) ++hidden_errors;
      continue;
    }
    text += format_diagnostic_line(d) + "\n";
  }
  const Json& checked = member(reply, "checked");
  std::vector<std::string> versions;
  // A non-array list is ignored, and so is each entry that is not a string.
  if (const Json& list = member(checked, "agent_versions"); list.is_array())
    for (const Json& version : list)
      if (version.is_string()) versions.push_back(version.get<std::string>());
  // int64_member yields nothing for non-integer counts, so 2.5 or "3" show as 0; negative integers
  // pass through.
  text += fmt::format("{}: {} file(s) changed, {} artifact(s) rendered", ok ? "ok" : "failed",
                      int64_member(checked, "files").value_or(0),
                      int64_member(checked, "artifacts").value_or(0));
  if (!versions.empty()) text += fmt::format(" for {}", fmt::join(versions, ", "));
  if (hidden_errors > 0) text += fmt::format("; {} error(s) in other files", hidden_errors);
  return text + "\n";
}

// ---- Handlers

HandlerOutcome run_validate_command(CommandContext& ctx, const ValidateArgs& args) {
  // A missing working copy is not an error; the overlay is then empty.
  const std::optional<WorkingCopy> wc = TRY(find_working_copy(ctx.cwd));
  Json body = TRY(build_preview_overlay(wc, false));
  // Checked after the overlay is built but before the POST, so a bad path sends nothing.
  const std::set<std::string> selection = TRY(path_selection(ctx, wc, args.paths));
  body["levels"] = kLevels;
  // A reply that does not say ok did not pass.
  Json reply = TRY(api_post_json(*ctx.api, "/api/v1/preview/validate", body, Expect::Document));
  // Read before printing so the exit code follows the reply, not the printing.
  const bool ok = is_true(reply, "ok");
  TRY(print_reply(ctx, reply,
                  [&](const Json& r) { return validation_summary_text(r, selection, ok); }));
  return ok ? 0 : 3;
}

HandlerOutcome run_render_command(CommandContext& ctx, const RenderArgs& args) {
  const std::optional<WorkingCopy> wc = TRY(find_working_copy(ctx.cwd));
  Json body = TRY(build_preview_overlay(wc, args.base));
  body["target"] = TRY(resolve_preview_target(ctx, args.host, args.kind, args.version));
  Json reply = TRY(api_post_json(*ctx.api, "/api/v1/preview/render", body, Expect::Document));
  // Decided before printing; a printing error returns through TRY instead of this code.
  const int code = render_failed(reply) ? 3 : 0;
  TRY(print_render_output(ctx, reply));
  return code;
}

HandlerOutcome run_explain_command(CommandContext& ctx, const ExplainArgs& args) {
  const std::optional<WorkingCopy> wc = TRY(find_working_copy(ctx.cwd));
  Json body = TRY(build_preview_overlay(wc, args.base));
  // explain never passes a version, so its target is an agent id whenever exactly one agent of the
  // kind exists.
  body["target"] = TRY(resolve_preview_target(ctx, args.host, args.kind, std::nullopt));
  body["path"] = args.key;
  Json reply = TRY(api_post_json(*ctx.api, "/api/v1/preview/explain", body, Expect::Document));
  TRY(print_reply(ctx, reply, [](const Json& r) {
    return spec::render_explain_text(spec::read_explain_entries(r));
  }));
  return 0;
}

HandlerOutcome run_impact_command(CommandContext& ctx, const ImpactArgs& args) {
  const std::optional<WorkingCopy> wc = TRY(find_working_copy(ctx.cwd));
  Json body = TRY(build_preview_overlay(wc, false));
  // The list is joined back with commas: ["owner","stage"] sends "owner,stage".
  if (!args.by.empty()) body["group_by"] = fmt::format("{}", fmt::join(args.by, ","));
  Json reply = TRY(api_post_json(*ctx.api, "/api/v1/preview/impact", body, Expect::Document));
  // The same keys also pick the summary's columns.
  TRY(print_reply(ctx, reply, [&](const Json& r) { return format_impact_summary(r, args.by); }));
  return 0;
}

// ---- Rows

namespace {

// The handler is a template argument, so the run lambda can call it without capturing anything.
template <class Args, HandlerOutcome (*Run)(CommandContext&, const Args&)>
cli::TopCommand preview_row(std::string_view name, std::string_view help) {
  return cli::TopCommand{
      .name = name,
      .help = help,
      .kind = cli::TopCommand::Kind::Record,
      .define = &Args::define,
      .from_matches = &cli::any_from_matches<Args>,
      .run = [](std::any& value, CommandContext& ctx) {
        return Run(ctx, std::any_cast<const Args&>(value));
      },
  };
}

}  // namespace

const cli::TopCommand& validate_command() {
  // Built once on the first call and shared afterwards, like the other rows.
  static const cli::TopCommand row = preview_row<ValidateArgs, run_validate_command>(
      "validate", "L0\u2013L2 diagnostics of the base plus the overlay");
  return row;
}

const cli::TopCommand& render_command() {
  static const cli::TopCommand row = preview_row<RenderArgs, run_render_command>(
      "render", "Render the config of a host's agent");
  return row;
}

const cli::TopCommand& explain_command() {
  static const cli::TopCommand row = preview_row<ExplainArgs, run_explain_command>(
      "explain", "Provenance of an instance or option");
  return row;
}

const cli::TopCommand& impact_command() {
  static const cli::TopCommand row = preview_row<ImpactArgs, run_impact_command>(
      "impact", "The impact set and the approval requirements that would apply");
  return row;
}

}  // namespace qm
