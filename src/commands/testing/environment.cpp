/*
 * Implements the `environment` command group, with `list` and `show`. The parsed command reaches
 * `run_environment_command` and goes to a paged list or to one fetched environment.
 * `print_environment_detail` renders a fetched environment in three parts: its fields, its values
 * aligned in columns, then a table of its runners. `environment_runner_rows` replaces each
 * runner's browser object with the text from `print_product_versions` before the table is built,
 * because a table cell cannot show an object.
 */
#include "commands/testing/environment.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"
#include "commands/common.h"
#include "commands/testing/runner_views.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// The first string of each column is its heading and the second is the item key that fills it.
constexpr Column kListColumns[] = {
    {"NAME", "name"},          {"OWNER", "owner"},   {"SELECTOR", "selector"},
    {"VALUES", "value_names"}, {"SUITES", "suites"}, {"MONITORS", "monitors"},
};

// The "browser" key holds text here, not an object: environment_runner_rows replaces it before the
// table is built.
constexpr Column kRunnerColumns[] = {
    {"RUNNER", "host"},
    {"AGENT", "agent_id"},
    {"BROWSER", "browser"},
    {"LABELS", "labels"},
};

// The values aligned by characters, after an empty line and "values:";
// nothing when there are none.
std::string values_section(const Json& values) {
  // An array, a scalar or an empty object all give no section, so the detail then goes straight to
  // the blank line before the runners.
  if (!values.is_object() || values.empty()) return "";
  size_t width = 0;
  // The width is counted in characters rather than bytes, so "größe" pads as 5. For keys a, größe
  // and long_name the width is 9, and "a" gets 8 spaces plus the single separator.
  for (const auto& [key, value] : values.items()) width = std::max(width, count_scalars(key));
  std::string text = "\nvalues:\n";
  for (const auto& [key, value] : values.items())
    text += fmt::format("  {}{} {}\n", key, std::string(width - count_scalars(key), ' '), environment_value_text(value));
  return text;
}

HandlerOutcome run_list(CommandContext& ctx) {
  // Paging and the choice between JSON and a table are left to print_paged_list.
  TRY(print_paged_list(ctx, "/api/v1/environments", kListColumns));
  return 0;
}

HandlerOutcome run_show(CommandContext& ctx, const EnvironmentCmd::Show& args) {
  // The name becomes one path segment before the request is made, so a slash in it cannot reach
  // another endpoint; a failure names "NAME".
  TRY(print_fetched(ctx, "/api/v1/environments/" + TRY(path_segment_arg("NAME", args.name)), print_environment_detail));
  return 0;
}

}  // namespace

args::Command& EnvironmentCmd::define(args::Command& c) {
  c.subcommand("list", "Environments of the head revision with the Suites and Monitors that name them");
  c.subcommand("show",
               "An environment with its values (secrets as the Secrets they name), matching runners and the tests "
               "that use it")
      .positional("name")
      .required();
  return c;
}

Result<EnvironmentCmd> EnvironmentCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  if (sub->name == "list") return EnvironmentCmd{List{}};
  // `name` is required by define, so a match without it ends in an error here rather than in an
  // empty Show.
  if (sub->name == "show") return EnvironmentCmd{Show{TRY(sub->matches.required<std::string>("name"))}};
  // Reached only when the parser yields a subcommand that define did not register.
  return args::invalid_subcommand_error(sub->name);
}

std::string environment_value_text(const Json& value) {
  // Only the reference is ever shown; the server sends no secret value.
  if (const Json& ref = member(value, "secretRef"); ref.is_string()) return "Secret " + ref.get<std::string>();
  // Every other value, including a string and a secretRef that is not a string, is dumped as
  // compact JSON.
  return json::dump(value);
}

std::string print_product_versions(const Json& browser) {
  // The product comes first, then the version; collect_version_rows leaves out entries that are
  // not strings (a product of 1 disappears).
  const Json versions[] = {member(browser, "product"), member(browser, "version")};
  std::string words = fmt::format("{}", fmt::join(collect_version_rows(versions), " "));
  // Only a literal true counts: "yes" or a missing flag gives the "(not available)" form, or "-"
  // when there are no words.
  if (is_true(browser, "available")) return words.empty() ? "available" : words;
  return words.empty() ? "-" : words + " (not available)";
}

Json environment_runner_rows(const Json& runners) {
  Json rows = Json::array();
  if (!runners.is_array()) return rows;
  for (const Json& runner : runners) {
    // A null runner becomes an empty object so that it still gets a "-" browser. Other
    // non-objects, such as 5, are pushed through unchanged.
    Json row = runner.is_null() ? Json::object() : runner;
    if (row.is_object()) row["browser"] = print_product_versions(member(runner, "browser"));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string print_environment_detail(const Json& environment) {
  Fields fields;
  // The keys are fixed and always printed in this order; cell_text supplies "-" for a missing key.
  for (const char* key : {"name", "owner", "path", "revision", "selector", "suites", "monitors", "tests"})
    fields.emplace_back(key, cell_text(environment, key));
  // The trailing "\n" is the blank line between the values and the runner part.
  std::string text = format_fields(fields) + values_section(member(environment, "values")) + "\n";
  const Json& runners = member(environment, "runners");
  // A runners value that is not an array, or an empty one, gives the sentence instead of an empty
  // table.
  if (runners.is_array() && !runners.empty())
    text += table_from_items(environment_runner_rows(runners), kRunnerColumns);
  else
    text += "no online runner matches its selector\n";
  return text;
}

HandlerOutcome run_environment_command(CommandContext& ctx, const EnvironmentCmd& cmd) {
  // Every command that is not a Show is treated as List.
  if (const auto* show = std::get_if<EnvironmentCmd::Show>(&cmd.command)) return run_show(ctx, *show);
  return run_list(ctx);
}

const cli::TopCommand& environment_command() {
  // The row is built once and kept; `run` receives the value that from_matches stored.
  static const cli::TopCommand row{
      .name = "environment",
      .help = "Environments: the values and runners of the places tests run",
      .kind = cli::TopCommand::Kind::Group,
      .define = &EnvironmentCmd::define,
      .from_matches = &cli::any_from_matches<EnvironmentCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // The any must hold an EnvironmentCmd; a value of any other type makes this cast throw
        // std::bad_any_cast.
        return run_environment_command(ctx, std::any_cast<const EnvironmentCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
