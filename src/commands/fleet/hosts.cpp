/*
 * Implements the `hosts` list command and the `host` command group with its five subcommands. The
 * define methods declare the arguments. The from_matches methods turn the parsed matches into
 * HostsArgs or into one alternative of the HostCmd variant, and the two TopCommand rows join them
 * to the runners, which take that value back out of std::any. run_host_command picks one handler
 * per alternative. Each handler sends its request or requests through ctx.api and prints the
 * reply, either as JSON or as the table-mode text built here. A failing step returns its error
 * early through TRY; otherwise the handler returns exit code 0.
 */
#include "commands/fleet/hosts.h"

#include <utility>

#include <fmt/format.h>

#include "base/usage_error.h"
#include "cli/arg_parsers.h"
#include "commands/common.h"
#include "commands/fleet/fleet.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// The only two values set-availability accepts; the parser rejects any other through `.values` in
// HostCmd::define.
constexpr std::string_view kAvailabilities[] = {"always_on", "intermittent"};

// Each column pairs its header text with the reply member its cells are read from.
constexpr Column kHostColumns[] = {
    {"NAME", "name"}, {"KIND", "kind"}, {"OWNER", "owner"}, {"LAST SEEN", "last_seen_at"}, {"LABELS", "labels"},
};
// One host key can appear in several rows, one per label source; `effective` marks the value that
// applies, shown as yes or no.
constexpr Column kLabelSourceColumns[] = {
    {"KEY", "key"}, {"VALUE", "value"}, {"SOURCE", "source"}, {"EFFECTIVE", "effective"},
};
constexpr Column kFileColumns[] = {
    {"PATH", "path"}, {"KIND", "kind"}, {"AGENT KIND", "agent_kind"}, {"PRECEDENCE", "precedence"},
};

// "{name}: {value}" from a reply of a host PATCH.
Status print_host_change(CommandContext& ctx, const Json& reply, std::string_view key) {
  // `key` picks which member of the patched host is echoed after its name: `labels` for a label
  // edit, `availability` for set-availability.
  return print_reply(ctx, reply, [&](const Json& r) {
    return fmt::format("{}: {}\n", cell_text(r, "name"), value_to_cell(member(r, key)));
  });
}

Status print_host_labels(CommandContext& ctx, const Json& reply) { return print_host_change(ctx, reply, "labels"); }

Status print_host_availability(CommandContext& ctx, const Json& reply) {
  return print_host_change(ctx, reply, "availability");
}


// owner_change_text is passed as the text builder, so the same function can be checked without a
// server.
Status print_owner_change(CommandContext& ctx, const Json& reply) {
  return print_reply(ctx, reply, owner_change_text);
}

// Table mode only: JSON mode prints the host and its files as one object.
Status print_host_detail(CommandContext& ctx, const Json& host, const Json& files) {
  // The host and files replies are used as received; missing members show as "-" or as empty
  // tables.
  return write_stdout(ctx, host_detail_text(host, files));
}

HandlerOutcome run_show(CommandContext& ctx, const HostCmd::Show& a) {
  // host_path fails on a name that is no valid path segment, so nothing is sent for it.
  std::string path = TRY(host_path(a.host));
  // Both views make a document of their own from the two answers; what
  // they lack shows as "-" or as tables without rows.
  Json host = TRY(api_get_json(*ctx.api, std::move(path), Expect::Document));
  // The filter uses the host text as typed; with_query_string encodes it, so it need not be a
  // valid path segment.
  Json files = TRY(api_get_json(
      *ctx.api, with_query_string("/api/v1/spec/revisions/latest/files", {{"matches_host", a.host}}), Expect::Document));
  // In JSON mode the two replies are nested unchanged under "files" and "host".
  if (ctx.json) TRY(print_json_pretty(ctx, Json{{"files", std::move(files)}, {"host", std::move(host)}}));
  else TRY(print_host_detail(ctx, host, files));
  return 0;
}

HandlerOutcome run_label(CommandContext& ctx, const HostCmd::Label& a) {
  // The labels are parsed before the host is checked, so a bad label is the error reported even
  // when the host is bad too; either way no request goes out.
  Json edits = TRY(label_edits(a.labels));
  std::string path = TRY(host_path(a.host));
  // The body holds only `manual_labels`: keys set to a string are set, keys set to null are
  // removed.
  Json reply = TRY(api_patch_json(*ctx.api, std::move(path), Json{{"manual_labels", std::move(edits)}}, Expect::Document));
  TRY(print_host_labels(ctx, reply));
  return 0;
}

HandlerOutcome run_forget(CommandContext& ctx, const HostCmd::Forget& a) {
  std::string path = TRY(host_path(a.host));
  // Expect::Any rather than Expect::Document: the reply of the DELETE is never read.
  TRY(api_delete(*ctx.api, std::move(path), Expect::Any));
  // The message repeats the host as typed, not its encoded path segment.
  TRY(print_message(ctx, fmt::format("forgot host {}", a.host)));
  return 0;
}

HandlerOutcome run_owner(CommandContext& ctx, const HostCmd::Owner& a) {
  // The text goes out as typed, unparsed: which hosts it matches (and
  // whether it is a selector at all) is the server's to judge.
  Json owner = optional_json(a.team);
  // A POST to one collection path instead of a per-host path, because one selector can match many
  // hosts.
  Json reply = TRY(api_post_json(*ctx.api, "/api/v1/hosts/owner",
                                 Json{{"owner", std::move(owner)}, {"selector", a.selector}}, Expect::Document));
  TRY(print_owner_change(ctx, reply));
  return 0;
}

HandlerOutcome run_set_availability(CommandContext& ctx, const HostCmd::SetAvailability& a) {
  std::string path = TRY(host_path(a.host));
  // The availability was already limited to kAvailabilities by the parser, so it goes out
  // unchanged.
  Json reply = TRY(api_patch_json(*ctx.api, std::move(path), Json{{"availability", a.availability}}, Expect::Document));
  TRY(print_host_availability(ctx, reply));
  return 0;
}

}  // namespace

Result<std::string> host_path(std::string_view host) {
  // On a bad segment TRY returns the error before any path is built.
  return "/api/v1/hosts/" + TRY(path_segment_arg("HOST", host));
}

// ---- Arguments

args::Command& HostsArgs::define(args::Command& c) {
  c.option("selector").help("Selector in the short form, e.g. 'stage in (prod),!decommissioned'");
  c.option("kind").help("Host kind (server, client, pod)");
  // Hyphen values are allowed so a descending order such as "-name" is read as the value and not
  // as an option.
  c.option("sort")
      .allow_hyphen_values()
      .help("Order: name, kind, owner or last_seen_at; a leading '-' descends");
  return c;
}

Result<HostsArgs> HostsArgs::from_matches(const args::Matches& m) {
  // Options not given stay nullopt and leave no pair in the query; with none at all the path is
  // plain "/api/v1/hosts".
  HostsArgs a;
  a.selector = m.optional<std::string>("selector");
  a.kind = m.optional<std::string>("kind");
  a.sort = m.optional<std::string>("sort");
  return a;
}

args::Command& HostCmd::define(args::Command& c) {
  c.subcommand("show", "Labels by source, agents, matching layers").positional("host").required();

  args::Command& label = c.subcommand("label", "Set (KEY=VALUE) or remove (KEY-) manual labels");
  label.positional("host").required();
  // The labels are repeatable, so `host label web-1 env=prod team-` yields two edits, in order.
  label.positional("labels").required().repeatable();

  c.subcommand("forget", "Forget the host and revoke its agents' credentials").positional("host").required();

  args::Command& owner =
      c.subcommand("owner", "Set or clear the owner team of the hosts a selector matches (an admin's assignment)");
  owner.option("selector").required();
  // --team is required unless --none is given, and the two conflict; from_matches checks both
  // rules again.
  owner.option("team").help("Team slug").required().required_unless("none").conflicts_with("none");
  owner.flag("none").help("Clear the owner");

  args::Command& availability = c.subcommand("set-availability", "Set a host's availability (always_on or intermittent)");
  availability.positional("host").required();
  availability.positional("availability").required().values(kAvailabilities);
  return c;
}

Result<HostCmd> HostCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  // Subcommands are matched by name; each branch returns at once.
  if (sub->name == "show") return HostCmd{Show{TRY(s.required<std::string>("host"))}};
  if (sub->name == "label") {
    Label a{TRY(s.required<std::string>("host")), s.list<std::string>("labels")};
    // A label command with no labels is refused here as well, even though the parser marks them
    // required.
    if (a.labels.empty()) return args::missing_argument_error("labels");
    return HostCmd{std::move(a)};
  }
  if (sub->name == "forget") return HostCmd{Forget{TRY(s.required<std::string>("host"))}};
  if (sub->name == "owner") {
    Owner a{TRY(s.required<std::string>("selector")), s.optional<std::string>("team")};
    bool none = s.flag("none");
    // Both given is a usage error; neither given is reported as a missing --team.
    if (a.team && none) return usage_error("--team and --none exclude each other");
    if (!a.team && !none) return args::missing_argument_error("team");
    return HostCmd{std::move(a)};
  }
  if (sub->name == "set-availability")
    return HostCmd{SetAvailability{TRY(s.required<std::string>("host")),
                                   TRY(s.required<std::string>("availability"))}};
  // Reached only for a subcommand name that none of the branches above handles.
  return args::invalid_subcommand_error(sub->name);
}

// ---- Requests and texts

std::string hosts_list_path(const HostsArgs& args) {
  // The pairs keep this order, and pairs whose value is empty are dropped: {"env in (a b)", "pod",
  // "-name"} gives "?selector=env+in+%28a+b%29&kind=pod&sort=-name".
  return with_query_string("/api/v1/hosts", {{"selector", args.selector}, {"kind", args.kind}, {"sort", args.sort}});
}

// Each text becomes one key of the object. Assigning to a key overwrites any earlier edit, so
// {"env=dev", "env-"} ends as {"env": null}.
Result<Json> label_edits(std::span<const std::string> labels) {
  Json edits = Json::object();
  for (const std::string& text : labels) {
    // "=" first: "tier-=gold" sets the key "tier-".
    if (size_t eq = text.find('='); eq != std::string::npos) {
      // Only the first "=" splits: "a=b=c" sets key "a" to "b=c", "=x" sets the empty key, and
      // "env=" sets "env" to "".
      edits[text.substr(0, eq)] = text.substr(eq + 1);
    } else if (!text.empty() && text.back() == '-') {
      // The last character is dropped to get the key, so "-" alone removes the empty key.
      edits[text.substr(0, text.size() - 1)] = nullptr;
    } else {
      // The first bad text ends the loop; the edits gathered so far are dropped with it.
      return usage_error(fmt::format("expected KEY=VALUE or KEY-, got {}", text));
    }
  }
  return edits;
}


std::string host_detail_text(const Json& host, const Json& files) {
  // format_fields aligns the values after the labels; time_cell_text shows the last-seen time in
  // UTC.
  std::string out = format_fields({
      {"name", cell_text(host, "name")},
      {"kind", cell_text(host, "kind")},
      {"availability", cell_text(host, "availability")},
      {"owner", cell_text(host, "owner")},
      {"last seen", time_cell_text(host, "last_seen_at")},
  });
  out += "\nlabels:\n";
  // The three tables below are indented under their headings; an empty or missing list still
  // prints its header row.
  out += indent_lines(table_from_items(member(host, "label_sources"), kLabelSourceColumns));
  out += "\nagents:\n";
  out += indent_lines(agent_table(member(host, "agents")));
  out += "\nmatching spec objects:\n";
  out += indent_lines(table_from_items(member(files, "items"), kFileColumns));
  return out;
}

std::string owner_change_text(const Json& reply) {
  std::vector<std::string_view> names;
  // A `hosts` that is not an array counts as zero hosts. Entries that are not strings are skipped
  // and not counted: ["a", 7, "b", null] gives "2 host(s)" and lists a and b.
  if (const Json& hosts = member(reply, "hosts"); hosts.is_array())
    for (const Json& name : hosts)
      if (name.is_string()) names.push_back(name.get_ref<const std::string&>());
  std::string out = fmt::format("owner changed on {} host(s)\n", names.size());
  for (std::string_view name : names) out += fmt::format("  {}\n", name);
  return out;
}

// ---- Handlers

HandlerOutcome run_hosts_command(CommandContext& ctx, const HostsArgs& args) {
  // The selector is parsed locally first, so a malformed one is a usage error and no request is
  // sent.
  if (args.selector) TRY(cli::parse_selector_arg(*args.selector));
  // Page by page; the table still waits for the last page, since the
  // columns are as wide as the widest cell of all of them.
  TRY(print_paged_list(ctx, hosts_list_path(args), kHostColumns));
  return 0;
}

HandlerOutcome run_host_command(CommandContext& ctx, const HostCmd& cmd) {
  // The final else handles whichever alternative is left, which among the five is SetAvailability.
  return std::visit(
      [&](const auto& a) -> HandlerOutcome {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, HostCmd::Show>) return run_show(ctx, a);
        else if constexpr (std::is_same_v<T, HostCmd::Label>) return run_label(ctx, a);
        else if constexpr (std::is_same_v<T, HostCmd::Forget>) return run_forget(ctx, a);
        else if constexpr (std::is_same_v<T, HostCmd::Owner>) return run_owner(ctx, a);
        else return run_set_availability(ctx, a);
      },
      cmd.command);
}

const cli::TopCommand& hosts_command() {
  // A function-local static: it is built once, on the first call, and the returned reference stays
  // valid for the whole program.
  static const cli::TopCommand row{
      .name = "hosts",
      .help = "Hosts with their labels; also the way to test a selector",
      .kind = cli::TopCommand::Kind::Record,
      .define = &HostsArgs::define,
      .from_matches = &cli::any_from_matches<HostsArgs>,
      .run = [](std::any& value, CommandContext& ctx) {
        // The value must hold a HostsArgs; any other type would make std::any_cast throw
        // std::bad_any_cast.
        return run_hosts_command(ctx, std::any_cast<const HostsArgs&>(value));
      },
  };
  return row;
}

const cli::TopCommand& host_command() {
  static const cli::TopCommand row{
      .name = "host",
      .help = "One host",
      .kind = cli::TopCommand::Kind::Group,
      .define = &HostCmd::define,
      .from_matches = &cli::any_from_matches<HostCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_host_command(ctx, std::any_cast<const HostCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
