/*
 * Implements the `usage` group. `list` walks every page of quillmesh-agent agents, keeps those
 * that report a usage collector, and prints them as a JSON array or as a table with a count line;
 * it returns 3 if any collector reports an error. `show` looks up one agent by the text given,
 * fetches that agent's configuration by the id from the reply, and combines the configured `usage`
 * member with the agent's usage health into one view. That view is printed as JSON or through
 * usage_detail_text.
 */
#include "commands/fleet/usage.h"

#include <utility>

#include <fmt/format.h>

#include "commands/common.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// Keys starting with "/" reach members nested under runner.usage, while host_name is read from the
// top of the agent.
constexpr Column kUsageHostColumns[] = {
    {"HOST", "host_name"},
    {"COLLECTED", "/runner/usage/last_collection"},
    {"PRODUCTS", "/runner/usage/products"},
    {"ERROR", "/runner/usage/error"},
};

// A missing runner or usage member reads as null, which collecting_agents treats as an agent that
// does not collect.
const Json& usage_health(const Json& agent) { return member(member(agent, "runner"), "usage"); }

// The cells of an array's elements joined by `separator`; empty for no array.
std::string joined_cells(const Json& values, std::string_view separator) {
  std::string out;
  if (!values.is_array()) return out;
  bool first = true;
  for (const Json& value : values) {
    if (!first) out += separator;
    first = false;
    out += value_to_cell(value);
  }
  return out;
}

HandlerOutcome run_list(CommandContext& ctx) {
  // Every page: a collector beyond the first would otherwise be missing
  // from the list and from the exit code.
  std::vector<Json> agents;
  // The callback always returns Continue, so the walk goes through every page; the matching agents
  // are moved out of each page into one list.
  TRY(api_walk_pages(*ctx.api, with_query_string("/api/v1/agents", {{"kind", "quillmesh-agent"}}),
                     [&](Json& page, bool) -> Result<PageWalk> {
                       for (Json& agent : collecting_agents(page)) agents.push_back(std::move(agent));
                       return PageWalk::Continue;
                     }));
  // JSON mode prints the gathered agents as one array, not the page replies.
  if (ctx.json) TRY(print_json_pretty(ctx, Json(agents)));
  else TRY(write_stdout(ctx, usage_hosts_text(agents)));
  // The exit code is chosen after printing, so the list appears even when it ends in 3. Any
  // non-null error counts, even an empty string.
  for (const Json& agent : agents)
    if (!member(usage_health(agent), "error").is_null()) return 3;
  return 0;
}

HandlerOutcome run_show(CommandContext& ctx, const UsageCmd::Show& a) {
  // The text, a host name or an agent id, is checked as one path segment before the first request.
  std::string segment = TRY(path_segment_arg("HOST", a.host));
  Json agent = TRY(api_get_json(*ctx.api, "/api/v1/agents/" + segment, Expect::Object));
  // The configuration is fetched by the id the server returned, not by the text typed.
  std::string id = TRY(server_id_segment(agent, "agent " + a.host));
  // A configuration without `content` collects no usage.
  Json config = TRY(api_get_json(*ctx.api, fmt::format("/api/v1/agents/{}/config", id), Expect::Document));
  Json view = usage_view(agent, config);
  TRY(print_reply(ctx, view, usage_detail_text));
  return 0;
}

}  // namespace

// ---- Arguments

args::Command& UsageCmd::define(args::Command& c) {
  c.subcommand("list", "Hosts that collect software usage, with their last collection");
  c.subcommand("show", "What a host is configured to collect, and how collection is going")
      .positional("host")
      .required()
      .help("Host name or agent id");
  return c;
}

Result<UsageCmd> UsageCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  if (sub->name == "list") return UsageCmd{List{}};
  if (sub->name == "show") return UsageCmd{Show{TRY(sub->matches.required<std::string>("host"))}};
  return args::invalid_subcommand_error(sub->name);
}

// ---- Views

std::vector<Json> collecting_agents(const Json& page) {
  std::vector<Json> out;
  const Json& items = member(page, "items");
  if (!items.is_array()) return out;
  for (const Json& agent : items)
    if (!usage_health(agent).is_null()) out.push_back(agent);
  return out;
}

std::string usage_hosts_text(const std::vector<Json>& agents) {
  std::vector<TableRow> rows;
  rows.reserve(agents.size());
  for (const Json& agent : agents) rows.push_back(row_from_item(agent, kUsageHostColumns));
  // The count line follows the table, e.g. "hosts collecting: 2"; with no agents the count is 0.
  return fmt::format("{}hosts collecting: {}\n", render_table(column_headers(kUsageHostColumns), rows), agents.size());
}

Json usage_view(const Json& agent, const Json& config_reply) {
  Json collects = nullptr;
  // `collects` stays null unless `content` is a string that parses as JSON; then it is that
  // document's `usage` member, which may itself be null.
  if (const Json& content = member(config_reply, "content"); content.is_string()) {
    // A configuration that is no JSON document shows as collecting nothing.
    if (Result<Json> document = json::parse(content.get_ref<const std::string&>()); document.ok())
      collects = member(*document, "usage");
  }
  return Json{{"collects", std::move(collects)}, {"health", usage_health(agent)}, {"host", member(agent, "host_name")}};
}

std::string usage_detail_text(const Json& view) {
  const Json& collects = member(view, "collects");
  const Json& host = member(view, "host");
  // A null `collects` is the whole text: a single line without the fields or sections.
  if (collects.is_null()) return fmt::format("{} collects no usage\n", value_to_cell(host));
  const Json& health = member(view, "health");
  std::string out = format_fields({
      {"host", value_to_cell(host)},
      {"object", cell_text(collects, "object")},
      {"interval", cell_text(collects, "interval")},
      {"port", cell_text(collects, "port")},
      {"unmapped", cell_text(collects, "unmapped")},
      {"collected", time_cell_text(health, "last_collection")},
      {"products seen", cell_text(health, "products")},
      {"error", cell_text(health, "error")},
  });
  // The products section appears only for a non-empty array: one line per product, its name then
  // its match values joined by ", ".
  if (const Json& products = member(collects, "products"); products.is_array() && !products.empty()) {
    out += "\nproducts:\n";
    for (const Json& product : products)
      out += fmt::format("  {} {}\n", cell_text(product, "name"), joined_cells(member(product, "match"), ", "));
  }
  // Either the domain list or the line saying there are none is always printed.
  if (const Json& domains = member(member(collects, "web"), "domains"); domains.is_array() && !domains.empty())
    out += fmt::format("\nweb domains (nothing else is recorded):\n  {}\n", joined_cells(domains, ", "));
  else
    out += "\nno web domains: no browser is observed\n";
  return out;
}

// ---- Handler

HandlerOutcome run_usage_command(CommandContext& ctx, const UsageCmd& cmd) {
  // Any command that is not List is taken to be Show.
  if (std::holds_alternative<UsageCmd::List>(cmd.command)) return run_list(ctx);
  return run_show(ctx, std::get<UsageCmd::Show>(cmd.command));
}

const cli::TopCommand& usage_command() {
  // Built once, on the first call, like the rows of the host commands.
  static const cli::TopCommand row{
      .name = "usage",
      .help = "Software usage observation",
      .kind = cli::TopCommand::Kind::Group,
      .define = &UsageCmd::define,
      .from_matches = &cli::any_from_matches<UsageCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_usage_command(ctx, std::any_cast<const UsageCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
