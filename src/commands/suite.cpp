/*
 * Implements the suite command group: listing suite runs with filters, showing one run and
 * cancelling a run. Showing a run can also save its JUnit XML, its HTML report and the evidence of
 * its failed tries. from_matches builds a SuiteCmd, run_suite_command dispatches on its variant,
 * and each handler builds its API path from an ID checked as one path segment. For show, all
 * downloads finish before anything is printed, so the JSON output can carry the written paths.
 * collect_failed_tries gives each failed try a distinct folder under the evidence directory.
 */
#include "commands/suite.h"

#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "cli/helpers.h"
#include "commands/common.h"
#include "commands/evidence.h"
#include "commands/suite_views.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

namespace fs = std::filesystem;
using cli::HandlerOutcome;

namespace {

// The ID must fit one path segment; otherwise path_segment_arg's error is returned through TRY.
Result<std::string> run_path(const std::string& id) {
  return "/api/v1/suite-runs/" + TRY(path_segment_arg("ID", id));
}

// One folder name from a server text: none when the text is no string or
// could name another place ("", ".", "..", a slash, a backslash, a colon);
// NUL and control characters become "_".
std::optional<std::string> folder_name(const Json& value) {
  // The checks on the raw text come first, then safe_path_component replaces the characters named
  // above.
  const std::string* text = string_value(value);
  if (!text || text->empty() || *text == "." || *text == ".." ||
      text->find_first_of("/\\:") != std::string::npos)
    return std::nullopt;
  return safe_path_component(*text);
}

bool kept_try(const Json& entry) {
  // Only these exact, case-sensitive results count, and only when a test_run string is present,
  // because evidence is fetched by that ID. A "Failed" result is skipped.
  const Json& result = member(entry, "result");
  return (result == "failed" || result == "error" || result == "unknown") && string_member(entry, "test_run");
}

// A full path for a path the user typed.
fs::path full_path(const CommandContext& ctx, const fs::path& typed) { return ctx.cwd / typed; }

// The JUnit XML and the report replace what is at their paths only once
// complete: a CI system must never read half a file.
Result<std::string> write_output_file(const CommandContext& ctx, const fs::path& typed, std::string_view bytes) {
  // Under std::filesystem's operator/, an absolute typed path replaces ctx.cwd, so it is used as
  // typed.
  fs::path full = full_path(ctx, typed);
  std::error_code ec;
  // Missing parent folders are created first; folders that already exist are not an error.
  if (full.has_parent_path()) fs::create_directories(full.parent_path(), ec);
  if (ec) return Error(ec.message());
  TRY(rewrite_file(full, bytes));
  // This display text is what run_run_show prints after "wrote".
  return display_path(full);
}

HandlerOutcome run_runs(CommandContext& ctx, const SuiteCmd::Runs& args) {
  // --ref and --env are stored as label and environment, so their query names differ from the
  // field names.
  std::string path = with_query_string("/api/v1/suite-runs", {{"suite", args.suite},
                                                              {"state", args.state},
                                                              {"result", args.result},
                                                              {"ref", args.label},
                                                              {"environment", args.environment}});
  // The headers must line up, in order, with the cells suite_run_row returns.
  TRY(print_paged_list(ctx, path,
                       {"RUN", "SUITE", "RESULT", "ENV", "SOURCE", "REVISION", "REF", "CASES", "FLAKY", "BY", "CREATED"},
                       suite_run_row));
  return 0;
}

HandlerOutcome run_run_show(CommandContext& ctx, const SuiteCmd::RunShow& args) {
  Json run = TRY(api_get_json(*ctx.api, TRY(run_path(args.id))));
  // Downloads come before any output, so a failed download ends the command before the run is
  // printed.
  SuiteRunOutputs outputs = TRY(download_suite_run_outputs(ctx, run, args.junit, args.report, args.evidence));
  if (ctx.json) {
    // File paths are added only to an object reply; any other reply prints unchanged.
    if (run.is_object()) {
      if (outputs.junit_file) run["junit_file"] = *outputs.junit_file;
      if (outputs.report_file) run["report_file"] = *outputs.report_file;
      if (!outputs.evidence_files.empty()) run["evidence_files"] = outputs.evidence_files;
    }
    TRY(print_json_pretty(ctx, run));
    return 0;
  }
  std::string text = print_suite_run_detail(run);
  // Each written file gets a "wrote" line after the detail: the JUnit file first, then the report,
  // then the evidence files.
  for (const auto& file : {outputs.junit_file, outputs.report_file})
    if (file) text += fmt::format("wrote {}\n", *file);
  for (const std::string& file : outputs.evidence_files) text += fmt::format("wrote {}\n", file);
  TRY(write_stdout(ctx, text));
  return 0;
}

HandlerOutcome run_cancel(CommandContext& ctx, const SuiteCmd::Cancel& args) {
  // The cancel request sends an empty JSON object as its body, and the reply is printed as a run
  // result.
  Json run = TRY(api_post_json(*ctx.api, TRY(run_path(args.id)) + "/cancel", Json::object()));
  TRY(print_suite_run_result(ctx, run));
  return 0;
}

}  // namespace

// ---- Arguments

args::Command& SuiteCmd::define(args::Command& c) {
  args::Command& runs = c.subcommand("runs", "Suite runs, newest first");
  runs.option("suite").help("Runs of this suite");
  runs.option("state").help("States, comma-separated (queued, running, cancelling, finished)");
  runs.option("result").help("Results, comma-separated (passed, failed, error, cancelled)");
  runs.option("label").long_name("ref").value_name("REF").help("Runs with this ref");
  runs.option("environment").long_name("env").value_name("E").help("Runs with this environment");
  runs.arg_group("Runs").args({"suite", "state", "result", "label", "environment"}).multiple();

  args::Command& run_show = c.subcommand(
      "run-show",
      "A suite run with its cases, tries and the comparison with the previous run; --junit writes its JUnit XML, "
      "--report its HTML audit report, --evidence the evidence of failed tries");
  run_show.positional("id").required();
  run_show.option("junit").path().value_name("FILE").help("Write the JUnit XML here");
  run_show.option("report").path().value_name("FILE").help("Write the self-contained HTML audit report here");
  run_show.option("evidence").path().value_name("DIR").help("Download the evidence of the failed tries into DIR/<test>/");
  run_show.arg_group("RunShow").args({"id", "junit", "report", "evidence"}).multiple();

  args::Command& cancel =
      c.subcommand("cancel", "Cancel a suite run: queued cases at once, claimed ones by their runners");
  cancel.positional("id").required();
  cancel.arg_group("Cancel").args({"id"}).multiple();
  return c;
}

Result<SuiteCmd> SuiteCmd::from_matches(const args::Matches& m) {
  // A missing subcommand is an error here; otherwise its name selects the variant to build.
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "runs")
    return SuiteCmd{Runs{s.optional<std::string>("suite"), s.optional<std::string>("state"),
                         s.optional<std::string>("result"), s.optional<std::string>("label"),
                         s.optional<std::string>("environment")}};
  if (sub->name == "run-show")
    return SuiteCmd{RunShow{TRY(s.required<std::string>("id")), s.optional<fs::path>("junit"),
                            s.optional<fs::path>("report"), s.optional<fs::path>("evidence")}};
  if (sub->name == "cancel") return SuiteCmd{Cancel{TRY(s.required<std::string>("id"))}};
  // Any name not handled above gets the invalid-subcommand error.
  return args::invalid_subcommand_error(sub->name);
}

// ---- Outputs

std::vector<FailedTry> collect_failed_tries(const Json& run) {
  // used holds every folder handed out so far across all cases, so names stay distinct over the
  // whole run.
  std::vector<FailedTry> out;
  std::set<std::string> used;
  for (const Json& test_case : array_member(run, "cases")) {
    // A test name that folder_name rejects becomes "case"; for example "../x" and "/etc" both fall
    // back and end as case and case-2.
    std::string base = folder_name(member(test_case, "test")).value_or("case");
    // A variant adds a subfolder only when it is a non-empty string, and an unusable one such as
    // ".." becomes "variant".
    if (const std::string* variant = string_member(test_case, "variant"); variant && !variant->empty())
      base += "/" + folder_name(member(test_case, "variant")).value_or("variant");
    std::vector<const Json*> kept;
    // The case itself is checked along with each entry of its tries, so both a failed case and a
    // failed retry yield folders.
    if (kept_try(test_case)) kept.push_back(&test_case);
    for (const Json& entry : array_member(test_case, "tries"))
      if (kept_try(entry)) kept.push_back(&entry);
    for (const Json* entry : kept) {
      std::string folder = base;
      // Only when two or more tries are kept does each get a try-N subfolder, with N from its try
      // field or 1 when that is absent. For example, tries 1 and 2 of pay give pay/try-1 and
      // pay/try-2.
      if (kept.size() >= 2) folder += fmt::format("/try-{}", int64_member(*entry, "try").value_or(1));
      std::string unique = folder;
      // Repeats get -2, -3 and so on. A case and a try that both lack a try number give same/try-1
      // and then same/try-1-2.
      for (int n = 2; used.contains(unique); ++n) unique = fmt::format("{}-{}", folder, n);
      used.insert(unique);
      // kept_try already required test_run to be a string, so the dereference has a value.
      out.push_back({std::move(unique), *string_member(*entry, "test_run")});
    }
  }
  return out;
}

Result<SuiteRunOutputs> download_suite_run_outputs(CommandContext& ctx, const Json& run,
                                                   const std::optional<fs::path>& junit,
                                                   const std::optional<fs::path>& report,
                                                   const std::optional<fs::path>& evidence) {
  SuiteRunOutputs outputs;
  // When nothing is requested, no request is sent.
  if (!junit && !report && !evidence) return outputs;
  // The run ID comes from the server's reply and is checked as one path segment before it enters
  // the URL.
  std::string base = "/api/v1/suite-runs/" + TRY(path_segment_from_server("suite run", cell_text(run, "id")));
  // Each file is fetched whole before write_output_file replaces what is at the path.
  if (junit) outputs.junit_file = TRY(write_output_file(ctx, *junit, TRY(api_get_bytes(*ctx.api, base + "/junit"))));
  if (report)
    outputs.report_file = TRY(write_output_file(ctx, *report, TRY(api_get_bytes(*ctx.api, base + "/report"))));
  if (evidence) {
    // For each kept try, the test run is fetched and its evidence is written into DIR/folder. The
    // first error ends the loop and is returned, and files already written stay in place.
    for (const FailedTry& failed : collect_failed_tries(run)) {
      std::string segment = TRY(path_segment_from_server("test run", failed.test_run));
      Json test_run = TRY(api_get_json(*ctx.api, "/api/v1/test-runs/" + segment));
      std::vector<std::string> written =
          TRY(download_test_evidence(ctx, failed.test_run, test_run, full_path(ctx, *evidence) / failed.folder));
      outputs.evidence_files.insert(outputs.evidence_files.end(), written.begin(), written.end());
    }
  }
  return outputs;
}

// ---- Group

HandlerOutcome run_suite_command(CommandContext& ctx, const SuiteCmd& cmd) {
  // Runs and RunShow are tried first; any other alternative is read as Cancel.
  if (const auto* runs = std::get_if<SuiteCmd::Runs>(&cmd.command)) return run_runs(ctx, *runs);
  if (const auto* show = std::get_if<SuiteCmd::RunShow>(&cmd.command)) return run_run_show(ctx, *show);
  return run_cancel(ctx, std::get<SuiteCmd::Cancel>(cmd.command));
}

const cli::TopCommand& suite_command() {
  // Built on first call; the returned reference stays valid for the life of the program.
  static const cli::TopCommand row{
      .name = "suite",
      .help = "Suites and suite runs: a set of tests run once, now, a case per test",
      .kind = cli::TopCommand::Kind::Group,
      .define = &SuiteCmd::define,
      .from_matches = &cli::any_from_matches<SuiteCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // The any holds the SuiteCmd that from_matches built for this group.
        return run_suite_command(ctx, std::any_cast<const SuiteCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
