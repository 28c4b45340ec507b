/*
 * Implements the targets command group. It lists target sets, shows one set's targets now or at a
 * kept version, lists versions and runs, compares two versions and pushes a new list. define
 * declares the subcommands and from_matches turns the parsed arguments into one TargetsCmd
 * alternative. run_targets_command visits that alternative, builds the API path and prints the
 * reply through one of the text views below, or hands a push to run_push. Every path starts from
 * target_set_path, so the set name is checked and encoded the same way everywhere.
 */
#include "commands/targets.h"

#include <set>

#include <fmt/format.h>

#include "base/case.h"
#include "commands/common.h"
#include "commands/effect.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// Fields that start with a slash reach into nested objects; for example /version/count reads
// reply.version.count. The tests expect absent values to show as "-".
constexpr Column kListColumns[] = {
    {"NAME", "name"},         {"OWNER", "owner"},           {"SOURCE", "source"}, {"CONNECTION", "connection"},
    {"VERSION", "/version/version"}, {"TARGETS", "/version/count"}, {"USES", "uses"},
};

constexpr Column kVersionColumns[] = {
    {"VERSION", "version"}, {"TARGETS", "count"}, {"RUN", "run_id"}, {"CREATED", "created_at"}};

// The counts come from the run's effect.targets object.
constexpr Column kRunColumns[] = {
    {"RUN", "id"},
    {"TRIGGER", "trigger"},
    {"STATE", "state"},
    {"TARGETS", "/effect/targets/count"},
    {"ADDED", "/effect/targets/added"},
    {"REMOVED", "/effect/targets/removed"},
    {"VERSION", "/effect/targets/version"},
    {"CREATED", "created_at"},
};

// The set's path; NAME as typed, in one segment.
Result<std::string> target_set_path(const std::string& name) {
  // path_segment_arg encodes the name as a single segment and, per the tests, refuses "", "." and
  // ".."; for example "a b/c" becomes a%20b%2Fc.
  return "/api/v1/targets/" + TRY(path_segment_arg("NAME", name));
}

HandlerOutcome get_and_print(CommandContext& ctx, std::string path, std::string (*text)(const Json&)) {
  Json reply = TRY(api_get_json(*ctx.api, std::move(path)));
  // The reply and this command's text view go to print_reply together.
  TRY(print_reply(ctx, reply, text));
  return 0;
}

// An attribute's cell: a string as it is (an empty one stays empty), "-" for
// anything else; the comparison lines show other values, the table cannot.
std::string attribute_cell(const Json& attrs, const std::string& name) {
  const Json& value = member(attrs, name);
  // Numbers, booleans, null and missing values all give "-"; for example region 3 and zone true
  // both show "-".
  return value.is_string() ? value.get<std::string>() : "-";
}

}  // namespace

// ---- Arguments

args::Command& TargetsCmd::define(args::Command& c) {
  c.subcommand("list", "Target sets with their source, current version and the uses that read them");
  args::Command& show = c.subcommand("show", "A set's targets, of its current version or of one version");
  show.positional("name").required();
  // allow_negative_numbers lets "--version -1" be read as a value instead of an option, and the
  // number is sent as given.
  show.option("version").integer<int32_t>().allow_negative_numbers().help("A kept version instead of the current one");
  show.option("q").help("Only targets whose key, address, name or an attribute contains this");
  c.subcommand("versions", "The kept versions of a set").positional("name").required();
  args::Command& diff = c.subcommand("diff", "Targets added, removed and changed between two versions");
  diff.positional("name").required();
  // The version to compare is positional and required, while --against stays optional.
  diff.positional("version").required().integer<int32_t>().allow_negative_numbers();
  diff.option("against").integer<int32_t>().allow_negative_numbers().help("The earlier version; default the one before");
  c.subcommand("runs", "A set's runs").positional("name").required();
  args::Command& push = c.subcommand("push", "Replace a pushed set's targets from a CSV or JSON file");
  push.positional("name").required();
  push.positional("file").required().path();
  push.flag("dry_run").help("Print the effect; write nothing");
  return c;
}

Result<TargetsCmd> TargetsCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  // list is the only subcommand without a NAME, so it returns before name is read.
  if (sub->name == "list") return TargetsCmd{List{}};
  // Read once for every other subcommand, so a missing name returns its error before any dispatch.
  std::string name = TRY(s.required<std::string>("name"));
  if (sub->name == "show")
    return TargetsCmd{Show{std::move(name), s.optional<int32_t>("version"), s.optional<std::string>("q")}};
  if (sub->name == "versions") return TargetsCmd{Versions{std::move(name)}};
  if (sub->name == "diff")
    return TargetsCmd{Diff{std::move(name), TRY(s.required<int32_t>("version")), s.optional<int32_t>("against")}};
  if (sub->name == "runs") return TargetsCmd{Runs{std::move(name)}};
  if (sub->name == "push")
    return TargetsCmd{Push{std::move(name), TRY(s.required<std::filesystem::path>("file")), s.flag("dry_run")}};
  return args::invalid_subcommand_error(sub->name);
}

// ---- Requests

Result<std::string> target_set_show_path(const TargetsCmd::Show& args) {
  std::string path = TRY(target_set_path(args.name));
  // A kept version adds /versions/N; for example web with 3 gives /api/v1/targets/web/versions/3.
  if (args.version) path += fmt::format("/versions/{}", *args.version);
  // The filter goes on a kept version's path too: dropping it would show
  // every target as though they all matched.
  if (args.q) path += "?q=" + url_encode(*args.q);
  return path;
}

// ---- Output

std::string target_set_list_text(const Json& reply) { return table_from_items(member(reply, "items"), kListColumns); }

std::string target_set_text(const Json& reply, bool version_form) {
  Fields fields;
  // The version form reads count and created_at. The set form reads total, the nested current
  // version and held_run.id.
  if (version_form) {
    fields = {{"version", cell_text(reply, "version")},
              {"targets", cell_text(reply, "count")},
              {"created", cell_text(reply, "created_at")}};
  } else {
    fields = {{"name", cell_text(reply, "name")},
              {"owner", cell_text(reply, "owner")},
              {"source", cell_text(reply, "source")},
              {"connection", cell_text(reply, "connection")},
              {"version", cell_text(reply, "/version/version")},
              {"targets", cell_text(reply, "total")},
              {"uses", cell_text(reply, "uses")},
              {"held run", cell_text(reply, "/held_run/id")}};
  }
  // The "\n" is the blank line between the detail lines and the table, which reads targets in both
  // forms.
  return format_fields(fields) + "\n" + format_target_table(member(reply, "targets"));
}

std::string format_target_table(const Json& targets) {
  // Per the tests, null or a lone object gives no targets and only the three fixed headers.
  const Json& list = items_of(targets);
  // std::string orders by unsigned bytes, and the set drops repeats.
  std::set<std::string> names;
  // A first pass collects every attribute name across all targets, so each row gets the same
  // columns whatever attributes it has.
  for (const Json& target : list)
    if (const Json& attrs = member(target, "attrs"); attrs.is_object())
      for (const auto& [name, value] : attrs.items()) names.insert(name);

  std::vector<std::string> headers = {"KEY", "ADDRESS", "NAME"};
  // Upper-casing can give two distinct names the same header, as env and Env both become ENV, yet
  // they stay separate columns.
  for (const std::string& name : names) headers.push_back(to_upper_full(name));

  std::vector<TableRow> rows;
  rows.reserve(list.size());
  for (const Json& target : list) {
    // The three fixed cells go through cell_text, so missing values show "-".
    TableRow row = {cell_text(target, "key"), cell_text(target, "address"), cell_text(target, "name")};
    const Json& attrs = member(target, "attrs");
    // The cells follow the same ordered name set as the headers, which keeps the columns aligned.
    for (const std::string& name : names) row.push_back(attribute_cell(attrs, name));
    rows.push_back(std::move(row));
  }
  return render_table(headers, rows);
}

std::string target_set_versions_text(const Json& reply) {
  return table_from_items(member(reply, "items"), kVersionColumns);
}

std::string target_diff_text(const Json& reply) {
  // A missing against prints as v-.
  std::string out = fmt::format("v{} \u2192 v{}\n", cell_text(reply, "against"), cell_text(reply, "version"));
  for (const Json& target : array_member(reply, "added"))
    out += fmt::format("+ {} {}\n", cell_text(target, "key"), cell_text(target, "attrs"));
  for (const Json& target : array_member(reply, "removed"))
    out += fmt::format("- {} {}\n", cell_text(target, "key"), cell_text(target, "attrs"));
  // A changed target is named by its after key and shows its attributes before and after.
  for (const Json& pair : array_member(reply, "changed"))
    out += fmt::format("~ {} {} \u2192 {}\n", cell_text(member(pair, "after"), "key"),
                       cell_text(member(pair, "before"), "attrs"), cell_text(member(pair, "after"), "attrs"));
  return out;
}

std::string target_set_runs_text(const Json& reply) { return table_from_items(member(reply, "items"), kRunColumns); }

// ---- Handlers

HandlerOutcome run_targets_command(CommandContext& ctx, const TargetsCmd& cmd) {
  // if constexpr picks the branch from the alternative's type at compile time, and the final else
  // takes Push, the only alternative left.
  return std::visit(
      [&](const auto& args) -> HandlerOutcome {
        using T = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<T, TargetsCmd::List>) {
          return get_and_print(ctx, "/api/v1/targets", target_set_list_text);
        } else if constexpr (std::is_same_v<T, TargetsCmd::Show>) {
          Json reply = TRY(api_get_json(*ctx.api, TRY(target_set_show_path(args))));
          // The form follows whether --version was given, because a kept version's reply carries
          // different fields.
          bool version_form = args.version.has_value();
          TRY(print_reply(ctx, reply, [&](const Json& r) { return target_set_text(r, version_form); }));
          return 0;
        } else if constexpr (std::is_same_v<T, TargetsCmd::Versions>) {
          return get_and_print(ctx, TRY(target_set_path(args.name)) + "/versions", target_set_versions_text);
        } else if constexpr (std::is_same_v<T, TargetsCmd::Diff>) {
          std::string path = fmt::format("{}/versions/{}/diff", TRY(target_set_path(args.name)), args.version);
          // Without --against, no query is sent.
          if (args.against) path += fmt::format("?against={}", *args.against);
          return get_and_print(ctx, std::move(path), target_diff_text);
        } else if constexpr (std::is_same_v<T, TargetsCmd::Runs>) {
          return get_and_print(ctx, TRY(target_set_path(args.name)) + "/runs", target_set_runs_text);
        } else {
          // run_push gets the set path already checked, the file as typed and the dry-run flag.
          return run_push(ctx, TRY(target_set_path(args.name)), args.file, args.dry_run);
        }
      },
      cmd.command);
}

const cli::TopCommand& targets_command() {
  // Built once; callers share this static row.
  static const cli::TopCommand row{
      .name = "targets",
      .help = "Target sets: their targets, versions and pushes",
      .kind = cli::TopCommand::Kind::Group,
      .define = &TargetsCmd::define,
      .from_matches = &cli::any_from_matches<TargetsCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_targets_command(ctx, std::any_cast<const TargetsCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
