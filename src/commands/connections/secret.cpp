/*
 * Implements the `secret` command group, whose values are written but never printed. list, show,
 * disable and deliveries fetch or post below /api/v1/secrets/NAME and print tables or one line.
 * set checks every path segment, then reads the value from a file or a hidden prompt, sends it as
 * a new version or as a change set's staged value, and wipes the request body's copy once the call
 * returns. strip_line_ending trims the prompted value and is exported for the tests.
 */
#include "commands/connections/secret.h"

#include <string.h>

#include <fmt/format.h>

#include "base/os/crypto.h"
#include "base/usage_error.h"
#include "cli/arg_parsers.h"
#include "cli/helpers.h"
#include "cli/terminal.h"
#include "commands/common.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// The last two columns show members inside the nested referenced_by object, the same two that
// secret_detail_text prints.
constexpr Column kListColumns[] = {
    {"NAME", "name"},
    {"OWNER", "owner"},
    {"CURRENT", "current_version"},
    {"MIN ASSURANCE", "min_assurance"},
    {"SPEC REFS", "/referenced_by/spec_objects"},
    {"AGENTS", "/referenced_by/agents"},
};

constexpr Column kVersionColumns[] = {
    {"VERSION", "version"}, {"STATE", "state"}, {"BY", "created_by"}, {"AT", "created_at"}, {"COMMENT", "comment"},
};

// `ts` keeps its fractions: it is no "_at" key.
constexpr Column kDeliveryColumns[] = {
    {"TIME", "ts"},          {"VERSION", "version"}, {"HOST", "host"},
    {"AGENT", "agent_id"},   {"CHANNEL", "channel"}, {"ASSURANCE", "assurance"},
};

// In JSON mode the server's answer as it came, null included.
Status print_answer_or_line(CommandContext& ctx, const Json& answer, std::string_view line) {
  if (ctx.json) return print_json_pretty(ctx, answer);
  return write_stdout_line(ctx, line);
}

Result<std::string> secret_path(const std::string& name) {
  // The name is checked as a single path segment; the "NAME" label is what a refusal names.
  return "/api/v1/secrets/" + TRY(path_segment_arg("NAME", name));
}

// Overwrites a buffer that held a secret value before it is freed (best
// effort: copies made on the way out, as the request's own body, are not
// reached).
void wipe(std::string& text) {
  // clear keeps the allocation, so the bytes are overwritten first; cleared without that, the old
  // value would stay in the freed or reused buffer.
  os::wipe_memory(text.data(), text.size());
  text.clear();
}

// The value to write: a file's text whole (its last line end kept), or
// standard input to its end less one line end, typed without echo on a
// terminal. Refused before anything is sent when it is empty.
Result<std::string> read_value(CommandContext& ctx, const SecretCmd::Set& args) {
  std::string value;
  if (args.from_file) {
    // A relative path is taken from the command's working directory, not the process's.
    value = TRY(read_file_to_string(ctx.cwd / *args.from_file));
  } else {
    value = TRY(prompt_secret_to_end(ctx, fmt::format("value of {} (end with Ctrl-D):", args.name)));
    // Only one line end goes, and the bytes cut off are wiped before resize hides them: "pw\r\n"
    // keeps 2, wipes the last 2, and becomes "pw".
    size_t keep = strip_line_ending(value).size();
    os::wipe_memory(value.data() + keep, value.size() - keep);
    value.resize(keep);
  }
  // Checked after stripping, so a prompt answered with only a line feed is refused too.
  if (value.empty()) return usage_error("empty secret value");
  return value;
}

HandlerOutcome run_one(CommandContext& ctx, const SecretCmd::List& args) {
  std::optional<std::string> unset;
  // unset is sent as the string "true" only when the flag is given.
  if (args.unset) unset = "true";
  std::string path = with_query_string("/api/v1/secrets", {{"owner", args.owner}, {"unset", unset}});
  TRY(print_fetched(ctx, std::move(path), secrets_table()));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const SecretCmd::Show& args) {
  TRY(print_fetched(ctx, TRY(secret_path(args.name)), secret_detail_text));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const SecretCmd::Set& args) {
  // Every path segment is checked before the value is asked for.
  std::string path = TRY(secret_path(args.name)) + "/versions";
  // With a change set the whole path is replaced, and both the change set and the name are checked
  // before any prompt.
  if (args.change_set)
    path = fmt::format("/api/v1/change-sets/{}/secrets/{}", TRY(path_segment_arg("CS", *args.change_set)),
                       TRY(path_segment_arg("NAME", args.name)));
  std::string value = TRY(read_value(ctx, args));
  Json body = {{"value", std::move(value)}, {"comment", optional_json(args.message)}};
  // Only the new version's number is read from the answer.
  Result<Json> answer = args.change_set ? api_put_json(*ctx.api, std::move(path), body)
                                        : api_post_json(*ctx.api, std::move(path), body, Expect::Document);
  // The wipe runs before the answer is checked, so the value is cleared on a failed request as
  // well.
  wipe(body["value"].get_ref<std::string&>());
  Json reply = TRY(std::move(answer));
  // A staged value gets no version number, so its line names the change set instead.
  std::string line = args.change_set
                         ? fmt::format("{}: value staged in {}; its merge writes it", args.name, *args.change_set)
                         : fmt::format("{}: version {} written", args.name, cell_text(reply, "version"));
  TRY(print_answer_or_line(ctx, reply, line));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const SecretCmd::Disable& args) {
  // The version is formatted as parsed, negative numbers included; the server decides what it
  // accepts.
  std::string path = fmt::format("{}/versions/{}/disable", TRY(secret_path(args.name)), args.version);
  Json answer = TRY(api_post_json(*ctx.api, std::move(path), Json::object()));
  TRY(print_answer_or_line(ctx, answer, fmt::format("{}: version {} disabled", args.name, args.version)));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const SecretCmd::Deliveries& args) {
  std::string path = TRY(secret_path(args.name)) + "/deliveries";
  // A paged list, so its rows are built one item at a time from kDeliveryColumns rather than
  // through items_table.
  TRY(print_paged_list(ctx, path, column_headers(kDeliveryColumns),
                       [](const Json& item) { return row_from_item(item, kDeliveryColumns); }));
  return 0;
}

}  // namespace

args::Command& SecretCmd::define(args::Command& c) {
  args::Command& list = c.subcommand("list", "Secrets with owner, current version and use; never values");
  list.option("owner");
  list.flag("unset").help("Only referenced secrets without a value");
  c.subcommand("show", "Versions and the agents that reference it").positional("name").required();
  args::Command& set = c.subcommand("set", "Write a new version, read from stdin or a file");
  set.positional("name").required();
  set.option("from_file").path();
  set.option("message").short_name('m');
  set.option("change_set").value_name("CS").help(
      "Stage the first value of a Secret this change set adds; its merge writes it");
  args::Command& disable = c.subcommand("disable", "Disable a version; agents fall back to the previous one");
  disable.positional("name").required();
  // Parsed as int64, and a leading "-" is read as a number, not as an option.
  disable.positional("version").required().integer<int64_t>().allow_negative_numbers();
  c.subcommand("deliveries", "Delivery audit").positional("name").required();
  return c;
}

Result<SecretCmd> SecretCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "list") return SecretCmd{List{s.optional<std::string>("owner"), s.flag("unset")}};
  // Read before the name checks because every subcommand except list declares a required "name"
  // positional; list has already returned.
  std::string name = TRY(s.required<std::string>("name"));
  if (sub->name == "show") return SecretCmd{Show{std::move(name)}};
  if (sub->name == "set")
    return SecretCmd{Set{std::move(name), s.optional<std::filesystem::path>("from_file"),
                         s.optional<std::string>("message"), s.optional<std::string>("change_set")}};
  if (sub->name == "disable") return SecretCmd{Disable{std::move(name), TRY(s.required<int64_t>("version"))}};
  if (sub->name == "deliveries") return SecretCmd{Deliveries{std::move(name)}};
  return args::invalid_subcommand_error(sub->name);
}

std::string_view strip_line_ending(std::string_view text) {
  // "\r\n" is tried first so both bytes go; "abc\n\n" loses only the last "\n" and stays "abc\n".
  if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
  if (text.ends_with('\n')) return text.substr(0, text.size() - 1);
  return text;
}

AnswerTable secrets_table() { return items_table(kListColumns); }

// The referenced_by object supplies two fields; the versions table follows after one blank line.
std::string secret_detail_text(const Json& secret) {
  const Json& refs = member(secret, "referenced_by");
  return format_fields({
             {"name", cell_text(secret, "name")},
             {"owner", cell_text(secret, "owner")},
             {"description", cell_text(secret, "description")},
             {"min assurance", cell_text(secret, "min_assurance")},
             {"grant", cell_text(secret, "grant")},
             {"current version", cell_text(secret, "current_version")},
             {"referenced by", cell_text(refs, "spec_objects")},
             {"agents", cell_text(refs, "agents")},
         }) +
         "\n" + table_from_items(member(secret, "versions"), kVersionColumns);
}

HandlerOutcome run_secret_command(CommandContext& ctx, const SecretCmd& cmd) {
  return std::visit([&](const auto& args) { return run_one(ctx, args); }, cmd.command);
}

const cli::TopCommand& secret_command() {
  static const cli::TopCommand row{
      .name = "secret",
      .help = "Secret values",
      .kind = cli::TopCommand::Kind::Group,
      .define = &SecretCmd::define,
      .from_matches = &cli::any_from_matches<SecretCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // std::any_cast throws unless from_matches stored a SecretCmd.
        return run_secret_command(ctx, std::any_cast<const SecretCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
