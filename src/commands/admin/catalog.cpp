/*
 * Implements `catalog`: `search` queries the plug-ins of one agent kind and catalog version, and
 * `show` fetches one plug-in and prints its fields, an options table built from its JSON schema,
 * and its sample. Both resolve the version the same way. A --version given by the user is used as
 * is; otherwise one GET of the bundle list and a linear scan pick the newest bundle of the kind.
 * Every piece of user or server text is checked as a path segment before it goes into a request
 * path.
 */
#include "commands/admin/catalog.h"

#include <utility>

#include <fmt/format.h>

#include "base/usage_error.h"
#include "commands/common.h"
#include "core/semver.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

constexpr Column kSearchColumns[] = {
    {"SECTION", "section"}, {"PLUGIN", "plugin"},           {"SINCE", "since"},
    {"DEPRECATED", "deprecated"}, {"DESCRIPTION", "description"},
};

// Two semantic versions by precedence, any other two texts byte-wise. Not a
// strict weak ordering once both kinds of text meet (1.9 < 1.9.0 < 1.10.0 <
// 1.9), so it must never drive a sort: only the linear scan below uses it.
bool version_text_less(const std::string& a, const std::string& b) {
  Result<SemVersion> va = parse_semver(a);
  Result<SemVersion> vb = parse_semver(b);
  // Mixed pairs fall back to byte order: "1.9" against "1.10.0" compares '9' with '1' at the third
  // byte and ranks "1.9" higher.
  if (va.ok() && vb.ok()) return compare_semver(*va, *vb) < 0;
  return a < b;
}

std::string option_type_cell(const Json& property) {
  const Json& type = member(property, "type");
  // A non-string type, such as an array of types, goes through value_to_cell instead of being
  // shown raw.
  return type.is_string() ? type.get<std::string>() : value_to_cell(type);
}

std::string option_default_cell(const Json& property) {
  const Json& value = member(property, "default");
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "-";
  // Numbers, booleans, arrays and objects are dumped as JSON, so a default of 10 shows as 10 and a
  // list as its JSON text.
  return json::dump(value);
}

std::string first_line(const Json& value) {
  if (!value.is_string()) return "";
  const auto& text = value.get_ref<const std::string&>();
  // With no line feed, find returns npos and substr keeps the whole text; "a\r\nb" gives "a" once
  // the carriage return below is dropped.
  std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

bool is_required_option(const Json& required, const std::string& name) {
  // A schema without a `required` array marks every option "-".
  if (!required.is_array()) return false;
  for (const Json& r : required)
    if (r.is_string() && r.get_ref<const std::string&>() == name) return true;
  return false;
}

// The options table of a schema whose `properties` is an object, each line
// indented by two blanks.
std::string options_text(const Json& schema) {
  const Json& required = member(schema, "required");
  std::vector<TableRow> rows;
  for (const auto& [name, property] : member(schema, "properties").items()) {
    rows.push_back({name, option_type_cell(property), is_required_option(required, name) ? "yes" : "-",
                    option_default_cell(property), first_line(member(property, "description"))});
  }
  std::string table = render_table({"OPTION", "TYPE", "REQUIRED", "DEFAULT", "DESCRIPTION"}, rows);
  std::string out;
  std::string_view rest = table;
  // Each line of the rendered table gets two blanks in front and ends with one line feed; a
  // trailing line feed in the table ends the loop without adding an empty line.
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += fmt::format("  {}\n", line);
  }
  return out;
}

// The version asked for, or the newest bundle's; either way checked as a
// path segment before any request that carries it.
Result<std::pair<std::string, std::string>> catalog_version(CommandContext& ctx, AgentKind kind,
                                                            const std::optional<std::string>& asked) {
  if (asked) {
    // A user's version is checked with path_segment_arg, a server's with path_segment_from_server;
    // the first member of the pair is the text shown, the second the one put in paths.
    std::string segment = TRY(path_segment_arg("VERSION", *asked));
    return std::pair{*asked, std::move(segment)};
  }
  std::string version = TRY(find_catalog_bundle(ctx, kind));
  std::string segment =
      TRY(path_segment_from_server(fmt::format("catalog bundle of {}", agent_kind_display(kind)), version));
  return std::pair{std::move(version), std::move(segment)};
}

std::string catalog_plugins_path(AgentKind kind, std::string_view version_segment) {
  return fmt::format("/api/v1/catalog/{}/{}/plugins", agent_kind_display(kind), version_segment);
}

HandlerOutcome run_catalog_search(CommandContext& ctx, const CatalogCmd::Search& cmd) {
  // The version is resolved, possibly spending one request on the bundle list, before the search
  // request is sent.
  auto [version, segment] = TRY(catalog_version(ctx, cmd.kind, cmd.version));
  Json reply = TRY(api_get_json(*ctx.api,
                                with_query_string(catalog_plugins_path(cmd.kind, segment), {{"q", cmd.query}}),
                                Expect::Document));
  TRY(print_catalog_search(ctx, reply));
  return 0;
}

HandlerOutcome run_catalog_show(CommandContext& ctx, const CatalogCmd::Show& cmd) {
  size_t dot = cmd.plugin.find('.');
  // Split at the first dot: "inputs.cpu" gives section inputs and plugin cpu, and "a.b.c" gives
  // plugin "b.c", which must still pass the segment check.
  if (dot == std::string::npos) return usage_error("expected SECTION.PLUGIN, e.g. inputs.cpu");
  std::string section = TRY(path_segment_arg("SECTION", std::string_view(cmd.plugin).substr(0, dot)));
  std::string plugin = TRY(path_segment_arg("PLUGIN", std::string_view(cmd.plugin).substr(dot + 1)));
  // The plug-in name is checked before the version is resolved, so a malformed name fails without
  // any request.
  auto [version, segment] = TRY(catalog_version(ctx, cmd.kind, cmd.version));
  Json reply = TRY(api_get_json(
      *ctx.api, fmt::format("{}/{}/{}", catalog_plugins_path(cmd.kind, segment), section, plugin), Expect::Document));
  TRY(print_plugin_catalog_entry(ctx, reply, cmd.kind, version));
  return 0;
}

}  // namespace

// ---- Arguments

args::Command& CatalogCmd::define(args::Command& c) {
  args::Command& search = c.subcommand("search", "Search plugins");
  search.positional("query").required();
  // search takes the kind as an option with a default, while show needs it as a required
  // positional.
  search.option("kind").values(cli::kAgentKindNames).default_value("telegraf");
  search.option("version");

  args::Command& show = c.subcommand("show", "A plugin: options, schema, sample and docs");
  show.positional("kind").values(cli::kAgentKindNames).required();
  show.positional("plugin").required().help("SECTION.PLUGIN, e.g. inputs.cpu");
  show.option("version");
  return c;
}

Result<CatalogCmd> CatalogCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "search") {
    Search a;
    a.query = TRY(s.required<std::string>("query"));
    a.kind = TRY(s.required<AgentKind>("kind"));
    a.version = s.optional<std::string>("version");
    return CatalogCmd{std::move(a)};
  }
  if (sub->name == "show") {
    Show a;
    a.kind = TRY(s.required<AgentKind>("kind"));
    a.plugin = TRY(s.required<std::string>("plugin"));
    a.version = s.optional<std::string>("version");
    return CatalogCmd{std::move(a)};
  }
  return args::invalid_subcommand_error(sub->name);
}

// ---- Bundles

std::optional<std::string> newest_catalog_bundle(const Json& bundles, AgentKind kind) {
  const Json& items = member(bundles, "items");
  // Replies with no items array, including ones that are not objects, give no bundle.
  if (!items.is_array()) return std::nullopt;
  const std::string_view name = agent_kind_display(kind);
  std::optional<std::string> newest;
  // One pass that keeps the first and moves on only to a greater one: the
  // maximum whenever the comparison is a total order, and still well defined
  // when it is not.
  for (const Json& item : items) {
    const Json& item_kind = member(item, "agent_kind");
    const Json& version = member(item, "version");
    // The kind must match the display name exactly, so letter case counts, and entries whose kind
    // or version is not a string are skipped.
    if (!item_kind.is_string() || item_kind.get_ref<const std::string&>() != name || !version.is_string()) continue;
    const auto& text = version.get_ref<const std::string&>();
    // Replace only on a strictly greater version: with 1.10.0, 1.9, 1.9.0 in that order the scan
    // keeps 1.10.0, moves to 1.9 by byte order, then to 1.9.0, and ends there.
    if (!newest || version_text_less(*newest, text)) newest = text;
  }
  return newest;
}

Result<std::string> find_catalog_bundle(CommandContext& ctx, AgentKind kind) {
  // A list without `items` holds no bundle.
  Json reply = TRY(api_get_json(*ctx.api, "/api/v1/catalog/bundles", Expect::Document));
  std::optional<std::string> newest = newest_catalog_bundle(reply, kind);
  // An empty list, or one holding only other kinds, is an error here rather than an empty version.
  if (!newest) return Error(fmt::format("no catalog bundle for {}", agent_kind_display(kind)));
  return std::move(*newest);
}

// ---- Printing

AnswerTable catalog_search_table() {
  return items_table(kSearchColumns);
}

std::string plugin_catalog_entry_text(const Json& entry, AgentKind kind, std::string_view version) {
  std::string out = format_fields({
      {"plugin", fmt::format("{}.{} ({} {})", cell_text(entry, "section"), cell_text(entry, "plugin"),
                             agent_kind_display(kind), version)},
      {"description", cell_text(entry, "description")},
      {"since", cell_text(entry, "since")},
      {"deprecated", value_to_cell(member(entry, "deprecated"))},
  });
  const Json& schema = member(entry, "schema");
  // The options section appears only when the schema's properties is an object; any other schema
  // adds nothing.
  if (member(schema, "properties").is_object()) out += "\noptions:\n" + options_text(schema);
  if (const Json& sample = member(entry, "sample"); sample.is_string() && !sample.get_ref<const std::string&>().empty()) {
    const auto& text = sample.get_ref<const std::string&>();
    out += "\nsample:\n" + text;
    // The sample is never empty here, so back() is valid; the added line feed keeps the text
    // ending in exactly one.
    if (text.back() != '\n') out += '\n';
  }
  return out;
}

Status print_catalog_search(CommandContext& ctx, const Json& reply) {
  return print_reply(ctx, reply, catalog_search_table());
}

Status print_plugin_catalog_entry(CommandContext& ctx, const Json& entry, AgentKind kind,
                                  std::string_view version) {
  return print_reply(ctx, entry, [&](const Json& e) { return plugin_catalog_entry_text(e, kind, version); });
}

// ---- Handler

HandlerOutcome run_catalog_command(CommandContext& ctx, CatalogCmd cmd) {
  if (const auto* search = std::get_if<CatalogCmd::Search>(&cmd.command)) return run_catalog_search(ctx, *search);
  // The variant has two alternatives, so anything that is not Search is Show and std::get cannot
  // throw.
  return run_catalog_show(ctx, std::get<CatalogCmd::Show>(cmd.command));
}

const cli::TopCommand& catalog_command() {
  static const cli::TopCommand row{
      .name = "catalog",
      .help = "Plugins and options of the catalog",
      .kind = cli::TopCommand::Kind::Group,
      .define = &CatalogCmd::define,
      .from_matches = &cli::any_from_matches<CatalogCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // Unlike the other commands, the value is moved out of the std::any, which keeps only a
        // moved-from CatalogCmd; run_catalog_command takes it by value.
        return run_catalog_command(ctx, std::any_cast<CatalogCmd&&>(std::move(value)));
      },
  };
  return row;
}

}  // namespace qm
