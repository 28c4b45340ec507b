/*
 * Builds the command registry from the parser's definition and prints it as a table or as a JSON
 * document. registry_definition builds the whole command tree. collect_subcommands walks it
 * depth-first into (path, command) pairs. collect_registry_entries turns each pair into a
 * CommandEntry, looking up its effect in the EFFECTS table and its arguments through arg_entry. It
 * aborts when a path has no row. offered_to_assistant sets each entry's assistant flag, and the
 * serialize functions and run_commands_command turn the entries into output.
 */
#include "cli/registry.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text.h"
#include "output/output.h"

namespace qm {

// Each of the six enumerators has its name here. The JSON document and the table's EFFECT column
// print these names.
std::string_view effect_name(Effect effect) {
  switch (effect) {
    case Effect::LocalRead: return "local-read";
    case Effect::LocalStage: return "local-stage";
    case Effect::RemoteRead: return "remote-read";
    case Effect::RemoteStage: return "remote-stage";
    case Effect::RemoteRun: return "remote-run";
    case Effect::RemoteWrite: return "remote-write";
  }
  // Reached only by a value outside the six enumerators, for example one cast from a raw byte,
  // which gets an empty name.
  return "";
}

// clang-format off
const std::array<EffectRow, 183> EFFECTS = {{
    // local-read
    {"context list", Effect::LocalRead}, {"commands", Effect::LocalRead},
    {"status", Effect::LocalRead}, {"diff", Effect::LocalRead},
    {"telegraf-parse", Effect::LocalRead}, {"vector-vrl", Effect::LocalRead},
    {"mib", Effect::LocalRead},
    // local-stage
    {"context use", Effect::LocalStage}, {"restore", Effect::LocalStage},
    {"rebase", Effect::LocalStage}, {"test import-chrome", Effect::LocalStage},
    {"import telegraf", Effect::LocalStage}, {"import vector", Effect::LocalStage},
    {"import logstash", Effect::LocalStage}, {"import alloy", Effect::LocalStage},
    {"import hiera", Effect::LocalStage}, {"import filebeat", Effect::LocalStage},
    {"import winlogbeat", Effect::LocalStage},
    // remote-read
    {"login", Effect::RemoteRead}, {"spec pull", Effect::RemoteRead}, {"log", Effect::RemoteRead},
    {"validate", Effect::RemoteRead}, {"render", Effect::RemoteRead},
    {"explain", Effect::RemoteRead}, {"impact", Effect::RemoteRead},
    {"changeset list", Effect::RemoteRead}, {"changeset show", Effect::RemoteRead},
    {"hosts", Effect::RemoteRead}, {"host show", Effect::RemoteRead},
    {"agents", Effect::RemoteRead}, {"agents summary", Effect::RemoteRead},
    {"agents pipelines", Effect::RemoteRead}, {"agent show", Effect::RemoteRead},
    {"agent config", Effect::RemoteRead}, {"agent pipeline", Effect::RemoteRead},
    {"agent live", Effect::RemoteRead}, {"agent logs", Effect::RemoteRead},
    {"agent events", Effect::RemoteRead}, {"agent diagnostics list", Effect::RemoteRead},
    {"connector list", Effect::RemoteRead}, {"connector show", Effect::RemoteRead},
    {"connector workloads", Effect::RemoteRead}, {"placements", Effect::RemoteRead},
    {"releases", Effect::RemoteRead}, {"rollout list", Effect::RemoteRead},
    {"rollout show", Effect::RemoteRead}, {"rollout wait", Effect::RemoteRead},
    {"pin list", Effect::RemoteRead}, {"secret list", Effect::RemoteRead},
    {"secret show", Effect::RemoteRead}, {"secret deliveries", Effect::RemoteRead},
    {"test list", Effect::RemoteRead}, {"test show", Effect::RemoteRead},
    {"test runs", Effect::RemoteRead}, {"test run-show", Effect::RemoteRead},
    {"test history", Effect::RemoteRead}, {"test explore list", Effect::RemoteRead},
    {"test explore runners", Effect::RemoteRead}, {"suite list", Effect::RemoteRead},
    {"suite show", Effect::RemoteRead}, {"suite runs", Effect::RemoteRead},
    {"suite run-show", Effect::RemoteRead}, {"monitor list", Effect::RemoteRead},
    {"monitor show", Effect::RemoteRead}, {"environment list", Effect::RemoteRead},
    {"environment show", Effect::RemoteRead}, {"runner list", Effect::RemoteRead},
    {"runner show", Effect::RemoteRead}, {"usage list", Effect::RemoteRead},
    {"usage show", Effect::RemoteRead}, {"catalog search", Effect::RemoteRead},
    {"catalog show", Effect::RemoteRead}, {"user list", Effect::RemoteRead},
    {"team list", Effect::RemoteRead}, {"team show", Effect::RemoteRead},
    {"connection list", Effect::RemoteRead}, {"connection show", Effect::RemoteRead},
    {"connection runs", Effect::RemoteRead}, {"connection cloud-setup", Effect::RemoteRead},
    {"inventory records", Effect::RemoteRead}, {"targets list", Effect::RemoteRead},
    {"targets show", Effect::RemoteRead}, {"targets versions", Effect::RemoteRead},
    {"targets diff", Effect::RemoteRead}, {"targets runs", Effect::RemoteRead},
    {"role-binding list", Effect::RemoteRead}, {"service-account list", Effect::RemoteRead},
    {"token list", Effect::RemoteRead}, {"mcp-grant list", Effect::RemoteRead},
    {"enrollment-token list", Effect::RemoteRead}, {"trust-anchor list", Effect::RemoteRead},
    {"zone list", Effect::RemoteRead}, {"audit events", Effect::RemoteRead},
    {"audit sink list", Effect::RemoteRead}, {"assistant providers get", Effect::RemoteRead},
    {"tenant show", Effect::RemoteRead}, {"platform tenant list", Effect::RemoteRead},
    {"platform tenant show", Effect::RemoteRead}, {"platform audit", Effect::RemoteRead},
    // remote-stage
    {"changeset submit", Effect::RemoteStage}, {"changeset validate", Effect::RemoteStage},
    {"changeset revert", Effect::RemoteStage},
    // remote-run
    {"agent tap", Effect::RemoteRun}, {"test try", Effect::RemoteRun},
    {"test explore start", Effect::RemoteRun}, {"test explore do", Effect::RemoteRun},
    {"test explore snapshot", Effect::RemoteRun}, {"test explore stop", Effect::RemoteRun},
    {"suite run", Effect::RemoteRun}, {"suite cancel", Effect::RemoteRun},
    {"monitor run", Effect::RemoteRun},
    // remote-write
    {"changeset review", Effect::RemoteWrite}, {"changeset merge", Effect::RemoteWrite},
    {"changeset close", Effect::RemoteWrite}, {"host label", Effect::RemoteWrite},
    {"host owner", Effect::RemoteWrite}, {"host set-availability", Effect::RemoteWrite},
    {"host forget", Effect::RemoteWrite}, {"agent restart", Effect::RemoteWrite},
    {"agent approve", Effect::RemoteWrite}, {"agent quarantine", Effect::RemoteWrite},
    {"agent release", Effect::RemoteWrite}, {"agent action", Effect::RemoteWrite},
    {"agent diagnostics request", Effect::RemoteWrite},
    {"agent diagnostics download", Effect::RemoteWrite},
    {"agent revoke-credential", Effect::RemoteWrite}, {"agent forget", Effect::RemoteWrite},
    {"connector forget", Effect::RemoteWrite}, {"agent enroll", Effect::RemoteWrite},
    {"rollout start", Effect::RemoteWrite}, {"rollout pause", Effect::RemoteWrite},
    {"rollout resume", Effect::RemoteWrite}, {"rollout advance", Effect::RemoteWrite},
    {"rollout abort", Effect::RemoteWrite}, {"rollout approve", Effect::RemoteWrite},
    {"rollout start-stage", Effect::RemoteWrite}, {"pin create", Effect::RemoteWrite},
    {"pin delete", Effect::RemoteWrite}, {"secret set", Effect::RemoteWrite},
    {"secret disable", Effect::RemoteWrite}, {"test explore pair", Effect::RemoteWrite},
    {"runner drain", Effect::RemoteWrite}, {"runner resume", Effect::RemoteWrite},
    {"user add", Effect::RemoteWrite}, {"user disable", Effect::RemoteWrite},
    {"user enable", Effect::RemoteWrite}, {"team create", Effect::RemoteWrite},
    {"team update", Effect::RemoteWrite}, {"team delete", Effect::RemoteWrite},
    {"team member add", Effect::RemoteWrite}, {"team member remove", Effect::RemoteWrite},
    {"connection create", Effect::RemoteWrite}, {"connection update", Effect::RemoteWrite},
    {"connection delete", Effect::RemoteWrite}, {"connection run", Effect::RemoteWrite},
    {"connection apply", Effect::RemoteWrite}, {"connection discard", Effect::RemoteWrite},
    {"connection cloud-discover", Effect::RemoteWrite},
    {"connection cloud-manage", Effect::RemoteWrite},
    {"connection cloud-export", Effect::RemoteWrite}, {"inventory push", Effect::RemoteWrite},
    {"targets push", Effect::RemoteWrite}, {"role-binding create", Effect::RemoteWrite},
    {"role-binding review", Effect::RemoteWrite}, {"role-binding delete", Effect::RemoteWrite},
    {"service-account create", Effect::RemoteWrite},
    {"service-account delete", Effect::RemoteWrite}, {"token create", Effect::RemoteWrite},
    {"token revoke", Effect::RemoteWrite}, {"mcp-grant revoke", Effect::RemoteWrite},
    {"enrollment-token create", Effect::RemoteWrite},
    {"enrollment-token revoke", Effect::RemoteWrite}, {"trust-anchor create", Effect::RemoteWrite},
    {"trust-anchor delete", Effect::RemoteWrite}, {"zone create", Effect::RemoteWrite},
    {"zone delete", Effect::RemoteWrite}, {"audit sink create", Effect::RemoteWrite},
    {"audit sink update", Effect::RemoteWrite}, {"audit sink delete", Effect::RemoteWrite},
    {"assistant providers set", Effect::RemoteWrite},
    {"platform tenant update", Effect::RemoteWrite},
    {"platform tenant delete", Effect::RemoteWrite},
    {"platform catalog import", Effect::RemoteWrite},
}};
// clang-format on

std::optional<Effect> find_effect(std::string_view path) {
  // A linear scan over all 183 rows that compares whole paths byte for byte, so "agents summary "
  // with a trailing space finds nothing. collect_registry_entries calls it once per walked
  // command.
  for (const EffectRow& row : EFFECTS)
    if (row.path == path) return row.effect;
  return std::nullopt;
}

// The two rules are independent: the effect rule comes first, then four paths are refused whatever
// their effect.
bool offered_to_assistant(std::string_view path, Effect effect) {
  // A remote-write command is refused whatever its path. Across the table this leaves 183 - 72 =
  // 111 candidates.
  if (effect == Effect::RemoteWrite) return false;
  // These four are refused by name. Removing them from the 111 leaves the 107 offered commands
  // that the test counts.
  return path != "login" && path != "commands" && path != "context use" && path != "context list";
}

// The six keys in the initialiser are always written. The members below are written only when set,
// so a reader can tell "absent" from "empty".
Json serialize_arg_entry(const ArgEntry& entry) {
  Json out = {
      {"name", entry.name},         {"positional", entry.positional},
      {"required", entry.required}, {"takes_value", entry.takes_value},
      {"multiple", entry.multiple}, {"help", entry.help},
  };
  if (entry.long_name) out["long"] = *entry.long_name;
  // The single character becomes a one-character string; for example 'k' is written as "k".
  if (entry.short_name) out["short"] = std::string(1, *entry.short_name);
  if (entry.default_value) out["default"] = *entry.default_value;
  // An empty list of values is left out rather than written as [].
  if (!entry.values.empty()) out["values"] = entry.values;
  return out;
}

// The effect is written by name, for example "remote-read". The arguments keep the order of
// entry.args, which is the command's own order.
Json serialize_command_entry(const CommandEntry& entry) {
  Json args = Json::array();
  for (const ArgEntry& arg : entry.args) args.push_back(serialize_arg_entry(arg));
  return Json{
      {"name", entry.name},   {"effect", effect_name(entry.effect)},
      {"about", entry.about}, {"usage", entry.usage},
      {"args", std::move(args)}, {"assistant", entry.assistant},
  };
}

// Translates one parser argument into the registry's neutral form, so the JSON and the tests need
// no parser types.
std::optional<ArgEntry> arg_entry(const args::Arg& arg) {
  using args::Action;
  // Hidden arguments and the generated help and version flags are not real options of the command,
  // so they are never listed.
  if (arg.is_hidden() || arg.action() == Action::Help || arg.action() == Action::Version)
    return std::nullopt;
  ArgEntry entry;
  entry.name = arg.id();
  // An empty long name and a zero short name both mean "none", and the optional stays empty.
  if (!arg.long_name().empty()) entry.long_name = arg.long_name();
  if (arg.short_name() != 0) entry.short_name = arg.short_name();
  // An argument with neither a long nor a short name can only be given by position.
  entry.positional = !entry.long_name && !entry.short_name;
  entry.required = arg.is_required();
  entry.takes_value = arg.takes_value();
  // There are two routes to "multiple": an Append action, or a value that takes up to two or more
  // items per use. A Set action with at most one value gives false.
  entry.multiple = arg.action() == Action::Append || (arg.takes_value() && arg.num_args().max >= 2);
  // Possible values are kept only for arguments that take a value, so a plain flag such as no_wait
  // lists none.
  if (entry.takes_value) entry.values = arg.possible_values();
  // Only the first default is kept, passed through lossy_utf8 before it becomes the entry's
  // string.
  if (!arg.default_values().empty()) entry.default_value = lossy_utf8(arg.default_values().front());
  entry.help = arg.help();
  return entry;
}

namespace {

// Keeps the arguments whose global flag equals `global`, in the command's order. arg_entry drops
// the hidden, help and version ones.
std::vector<ArgEntry> arg_entries(const args::Command& command, bool global) {
  std::vector<ArgEntry> out;
  for (const args::Arg& arg : command.args())
    if (arg.is_global() == global)
      if (std::optional<ArgEntry> entry = arg_entry(arg)) out.push_back(std::move(*entry));
  return out;
}

// A command whose only subcommand is the generated help command, or that has none, counts as a
// leaf.
bool is_group(const args::Command& command) {
  for (const args::Command& sub : command.subcommands())
    if (!sub.is_help_command()) return true;
  return false;
}

}  // namespace

std::vector<ArgEntry> command_arg_entries(const args::Command& command) {
  return arg_entries(command, false);
}

std::vector<ArgEntry> global_arg_entries(const args::Command& top) { return arg_entries(top, true); }

// Pre-order recursion: each command is added before its subcommands. The stored pointers point
// into `command`'s tree, so that tree must outlive `out`.
void collect_subcommands(std::string_view prefix, const args::Command& command, WalkedCommands& out) {
  for (const args::Command& sub : command.subcommands()) {
    if (sub.is_help_command()) continue;
    // Paths join names with single spaces. For example, prefix "agent diagnostics" and name
    // "request" give "agent diagnostics request", the form EFFECTS uses.
    std::string path = prefix.empty() ? sub.name() : fmt::format("{} {}", prefix, sub.name());
    // Leaves are listed, and so are groups whose subcommand is optional, because such a group can
    // run on its own. For example, "agents" is listed but a required group like "agent" is not.
    if (!is_group(sub) || !sub.is_subcommand_required()) out.emplace_back(path, &sub);
    // The recursion runs even for a group that is not listed, so its subcommands still appear.
    collect_subcommands(path, sub, out);
  }
}

// build() runs first, so the walk sees the definition as the parser finalises it.
std::vector<CommandEntry> collect_registry_entries(args::Command& top) {
  top.build();
  WalkedCommands walked;
  collect_subcommands("", top, walked);
  std::vector<CommandEntry> entries;
  entries.reserve(walked.size());
  // Every walked path must have a row in EFFECTS. A missing row stops the whole listing, including
  // when the assistant filter would later drop that command.
  for (const auto& [path, command] : walked) {
    std::optional<Effect> effect = find_effect(path);
    if (!effect) {
      // The grammar and the table are kept in step by a test; reaching this
      // is a programming error, not something input can cause.
      fmt::print(stderr, "command {} has no effect in EFFECTS\n", path);
      std::abort();
    }
    std::string usage = command->usage();
    size_t start = 0;
    while (usage.compare(start, 7, "Usage: ") == 0) start += 7;
    usage.erase(0, start);
    // Only the command's own, non-global arguments go into each entry; the global ones are listed
    // once at the top of the document.
    entries.push_back(CommandEntry{path, *effect, command->about(), std::move(usage),
                                   command_arg_entries(*command), offered_to_assistant(path, *effect)});
  }
  return entries;
}

// The version is set before build(), so the finalised tree matches the one the parser uses.
// arg_entry then filters out the version flag this adds.
args::Command registry_definition(std::span<const cli::TopCommand> table) {
  args::Command top{std::string(cli::kProgramName)};
  cli::define_cli(top, table);
  top.version(std::string(cli::kFullVersion));
  top.build();
  return top;
}

// The tree lives only in this call. The entries hold their own strings, so no pointer into it
// escapes.
std::vector<CommandEntry> collect_registry_entries(std::span<const cli::TopCommand> table) {
  args::Command top = registry_definition(table);
  return collect_registry_entries(top);
}

// The filter runs after the full collection, so the missing-effect check still covers every
// command.
std::vector<CommandEntry> assistant_registry_entries(std::span<const cli::TopCommand> table) {
  std::vector<CommandEntry> entries = collect_registry_entries(table);
  std::erase_if(entries, [](const CommandEntry& entry) { return !entry.assistant; });
  return entries;
}

// One tree serves both the command entries and the global arguments, instead of building the
// definition twice.
Json registry_document(bool assistant, std::span<const cli::TopCommand> table) {
  args::Command top = registry_definition(table);
  std::vector<CommandEntry> entries = collect_registry_entries(top);
  // The same filter as assistant_registry_entries, applied to entries collected from this call's
  // tree.
  if (assistant) std::erase_if(entries, [](const CommandEntry& entry) { return !entry.assistant; });
  Json commands = Json::array();
  for (const CommandEntry& entry : entries) commands.push_back(serialize_command_entry(entry));
  Json global_args = Json::array();
  // Global arguments are taken from the top command only, so each appears once rather than under
  // every command.
  for (const ArgEntry& entry : global_arg_entries(top)) global_args.push_back(serialize_arg_entry(entry));
  return Json{
      {"program", assistant ? "qm" : "quillctl"},
      {"version", cli::kVersion},
      {"global_args", std::move(global_args)},
      {"commands", std::move(commands)},
  };
}

cli::HandlerOutcome run_commands_command(const cli::CommandsArgs& args, CommandContext& ctx,
                                         std::span<const cli::TopCommand> table) {
  // With --json the document is printed and the table path is skipped.
  if (args.json) {
    TRY(print_json_pretty(ctx, registry_document(args.assistant, table)));
    return 0;
  }
  // --assistant keeps only the commands whose assistant flag is set; otherwise every walked
  // command is listed.
  std::vector<CommandEntry> entries =
      args.assistant ? assistant_registry_entries(table) : collect_registry_entries(table);
  std::vector<TableRow> rows;
  rows.reserve(entries.size());
  // The loop takes non-const references so that name and about can be moved into the rows; the
  // entries are not used afterwards.
  for (CommandEntry& entry : entries)
    rows.push_back({std::move(entry.name), std::string(effect_name(entry.effect)), std::move(entry.about)});
  // One row per entry under three columns, with the effect written by name.
  TRY(write_stdout(ctx, render_table({"COMMAND", "EFFECT", "PURPOSE"}, rows)));
  return 0;
}

}  // namespace qm
