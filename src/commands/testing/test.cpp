/*
 * Implements the `test` command group. It declares the subcommands and options, turns parsed
 * matches into the TestCmd variant, and dispatches each alternative to a handler that calls the
 * API and prints either pretty JSON or text. The text views (test detail, run detail and history)
 * are plain functions over reply JSON. History writes through a callback, so the handler can spool
 * it to a scratch file and the text view can collect it into a string. test_command ties define,
 * from_matches and the dispatch together as one group entry.
 */
#include "commands/testing/test.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/helpers.h"
#include "commands/common.h"
#include "commands/testing/evidence.h"
#include "commands/testing/test_files.h"
#include "http/api.h"
#include "output/output.h"
#include "output/paged_table.h"
#include "output/scratch_buffer.h"

namespace qm {

namespace fs = std::filesystem;
using cli::HandlerOutcome;

namespace {

// The number of days printed in the history texts when --days is not given; no days value is put
// in the query then.
constexpr unsigned kDefaultHistoryDays = 30;

// Each Column pairs a header with a member key or a JSON pointer, as in "/runners/total".
constexpr Column kListColumns[] = {
    {"NAME", "name"}, {"OWNER", "owner"}, {"TARGET", "target"}, {"TIMEOUT", "timeout"}, {"MONITORS", "monitors"},
};

constexpr Column kMonitorSummaryColumns[] = {
    {"MONITOR", "name"},           {"INTERVAL", "interval"},   {"RUNNERS", "/runners/total"},
    {"FAILED", "/runners/failed"}, {"LAST RUN", "last_run_at"},
};

constexpr Column kRecentRunColumns[] = {
    {"RUN", "id"},         {"MONITOR", "monitor"}, {"SUITE RUN", "suite_run"},
    {"RUNNER", "runner"},  {"RESULT", "result"},   {"STARTED", "started_at"},
};

constexpr Column kRunColumns[] = {
    {"RUN", "id"},         {"MONITOR", "monitor"}, {"SUITE RUN", "suite_run"},   {"RUNNER", "runner"},
    {"RESULT", "result"},  {"STARTED", "started_at"}, {"MS", "duration_ms"},   {"MESSAGE", "message"},
};

constexpr Column kEvidenceColumns[] = {
    {"IDX", "idx"}, {"STEP", "step"}, {"KIND", "kind"}, {"TYPE", "media_type"}, {"SIZE", "size"},
};

// Sections of the detail texts are skipped unless their member passes this check.
bool non_empty_array(const Json& value) { return value.is_array() && !value.empty(); }

}  // namespace

// One "wrote" line per path; no paths gives an empty string.
std::string wrote_lines(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& path : paths) out += fmt::format("wrote {}\n", path);
  return out;
}

namespace {

// A name that path_segment_arg rejects returns its error through TRY before any request is made.
Result<std::string> test_path(const std::string& name) {
  return "/api/v1/tests/" + TRY(path_segment_arg("NAME", name));
}

// ---- Handlers

HandlerOutcome run_list(CommandContext& ctx) {
  TRY(print_paged_list(ctx, "/api/v1/tests", column_headers(kListColumns),
                       [](const Json& test) { return row_from_item(test, kListColumns); }));
  return 0;
}

HandlerOutcome run_show(CommandContext& ctx, const TestCmd::Show& args) {
  Json test = TRY(api_get_json(*ctx.api, TRY(test_path(args.name)), Expect::Document));
  TRY(print_reply(ctx, test, test_detail_text));
  return 0;
}

HandlerOutcome run_runs(CommandContext& ctx, const TestCmd::Runs& args) {
  // Only the exact text "passed" is dropped: a run without a result, or
  // with any other one, is what the listing is for.
  PagedItemFilter failed_only;
  // With --all the filter stays empty and every run is listed.
  if (!args.all) failed_only = [](const Json& run) { return member(run, "result") != "passed"; };
  TRY(print_paged_list(
      ctx, TRY(test_path(args.name)) + "/runs", column_headers(kRunColumns),
      [](const Json& run) { return row_from_item(run, kRunColumns); }, failed_only));
  return 0;
}

HandlerOutcome run_run_show(CommandContext& ctx, const TestCmd::RunShow& args) {
  // The evidence to fetch is the run's `evidence`: a run without one has
  // none, and the downloads are named by the run argument. Its folder is
  // looked at before the run is asked for.
  if (args.evidence) TRY(check_output_folder(ctx.cwd / *args.evidence));
  Json run = TRY(api_get_json(*ctx.api, "/api/v1/test-runs/" + TRY(path_segment_arg("RUN", args.run)),
                              Expect::Document));
  std::vector<std::string> written;
  // Without --evidence, `written` stays empty, and so does the list of wrote lines.
  if (args.evidence) written = TRY(download_test_evidence(ctx, args.run, run, ctx.cwd / *args.evidence));
  if (ctx.json) {
    // `evidence_files` is added only with --evidence and only when the reply is an object.
    if (args.evidence && run.is_object()) run["evidence_files"] = written;
    TRY(print_json_pretty(ctx, run));
  } else {
    TRY(write_stdout(ctx, run_detail_text(run) + wrote_lines(written)));
  }
  return 0;
}

HandlerOutcome run_history(CommandContext& ctx, const TestCmd::History& args) {
  std::optional<std::string> days;
  if (args.days) days = std::to_string(*args.days);
  std::string path =
      with_query_string(TRY(test_path(args.name)) + "/history", {{"environment", args.environment}, {"days", days}});
  Json reply = TRY(api_get_json(*ctx.api, std::move(path), Expect::Document));
  if (ctx.json) {
    TRY(print_json_pretty(ctx, reply));
    return 0;
  }
  // A history of many environments or days would take several times its
  // reply as text: it waits on disk, and is written once whole.
  ScratchBuffer text;
  TRY(write_test_history(reply, args.name, args.days.value_or(kDefaultHistoryDays),
                         [&](std::string_view piece) { return text.append(piece); }));
  // The parsed reply is released before the read-back, so it and the text are not both held.
  reply = Json();
  TRY(text.read_back_lines([&](std::string_view lines) { return write_stdout(ctx, lines); }));
  return 0;
}

// The evidence as printed: the bytes and their text form stay out of the
// terminal and of the JSON a script reads.
void drop_evidence_contents(Json& reply) {
  // A non-object reply, a missing `evidence` or a non-array one is left untouched, as are
  // non-object parts.
  if (!reply.is_object()) return;
  auto evidence = reply.find("evidence");
  if (evidence == reply.end() || !evidence->is_array()) return;
  for (Json& part : *evidence) {
    if (!part.is_object()) continue;
    part.erase("data");
    part.erase("text");
  }
}

HandlerOutcome run_try(CommandContext& ctx, const TestCmd::Try& args) {
  // The output path is checked before the trial runs, so a bad path fails without running the
  // trial.
  if (args.out) TRY(check_trial_output(ctx.cwd / *args.out));
  Json body = TRY(trial_body(ctx, args));
  // Its result gives the exit code in either mode: a reply without one
  // did not pass.
  Json reply = TRY(api_post_json(*ctx.api, "/api/v1/tools/tests/try", body, Expect::Document));
  std::vector<std::string> files;
  if (args.out) {
    Result<std::vector<std::string>> written = write_trial_output(ctx, reply, ctx.cwd / *args.out);
    if (!written) {
      // The server keeps no trial result: this is the only copy left.
      std::string text = trial_result_text(reply);
      text.pop_back();
      write_stderr_line(ctx, text);
      // The write error is returned after the result has gone to stderr; stdout receives nothing.
      return std::move(written).error();
    }
    files = std::move(written).value();
  }
  // The exit code is taken before drop_evidence_contents changes the reply.
  int code = result_exit_code(reply);
  if (ctx.json) {
    drop_evidence_contents(reply);
    // `files` is an empty array when --out was not given.
    if (reply.is_object()) reply["files"] = files;
    TRY(print_json_pretty(ctx, reply));
  } else {
    TRY(write_stdout(ctx, trial_result_text(reply) + wrote_lines(files)));
  }
  // The trial's code is returned, not 0, so a reply that did not pass sets the exit status.
  return code;
}

}  // namespace

// ---- Arguments

args::Command& TestCmd::define(args::Command& c) {
  c.subcommand("list", "Tests with the monitors that run them");

  args::Command& show = c.subcommand("show", "A test with its monitors and latest runs");
  show.positional("name").required();
  show.arg_group("Show").args({"name"}).multiple();

  args::Command& runs = c.subcommand("runs", "Failed runs of a test, by any monitor or on request");
  runs.positional("name").required();
  runs.flag("all").help("Also passed runs");
  runs.arg_group("Runs").args({"name", "all"}).multiple();

  args::Command& run_show = c.subcommand("run-show", "A run; --evidence downloads its evidence");
  run_show.positional("run").required();
  run_show.option("evidence").path();
  run_show.arg_group("RunShow").args({"run", "evidence"}).multiple();

  args::Command& history =
      c.subcommand("history", "A test's kept runs per environment: counts, flaky rate and daily durations");
  history.positional("name").required();
  history.option("environment").long_name("env").value_name("E").help("Runs of this environment only");
  // The value is parsed as uint16_t and bounded to 1..365.
  history.option("days").value_name("N").integer<uint16_t>(1, 365).help("Days back from now, 1 to 365 (default 30)");
  history.arg_group("History").args({"name", "environment", "days"}).multiple();

  args::Command& trial = c.subcommand("try", "Run a Test file once on an exploration runner");
  trial.positional("file").required().path();
  trial.option("out").path().help("Write result.json, a snapshot per step and the last screenshot here");
  trial.option("runner").help("Exploration runner: host name or agent id (default: picked by the server)");
  trial.option("environment")
      .long_name("env")
      .value_name("NAME")
      .help("Take the values of this Environment: the working copy's file, else the head revision's");
  trial.option("params")
      .long_name("param")
      .value_name("K=V")
      .repeatable()
      .help("A parameter's value, above the environment's (repeatable)");
  trial.arg_group("Try").args({"file", "out", "runner", "environment", "params"}).multiple();

  ExploreCmd::define(c.group("explore", "Explore a target on an exploration runner"));
  args::Command& import = c.subcommand(
      "import-chrome", "Convert a Chrome Recorder export into a Test file, and with --interval a Monitor file");
  import.positional("name").required();
  import.positional("file").required().path();
  import.option("owner").value_name("OWNER").help("Owner team (default: a placeholder to fill in)");
  import.option("selector")
      .value_name("SELECTOR")
      .help("The monitor's runner selector in the short form (needs --interval)");
  import.option("interval").value_name("INTERVAL").help("Also write a Monitor that runs the test at this interval");
  import.arg_group("ImportChrome").args({"name", "file", "owner", "selector", "interval"}).multiple();
  return c;
}

// Each variant is built positionally, so the order of the values must match its struct's fields.
// An unknown name ends in invalid_subcommand_error.
Result<TestCmd> TestCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "list") return TestCmd{List{}};
  if (sub->name == "show") return TestCmd{Show{TRY(s.required<std::string>("name"))}};
  if (sub->name == "runs") return TestCmd{Runs{TRY(s.required<std::string>("name")), s.flag("all")}};
  if (sub->name == "run-show")
    return TestCmd{RunShow{TRY(s.required<std::string>("run")), s.optional<fs::path>("evidence")}};
  if (sub->name == "history")
    return TestCmd{History{TRY(s.required<std::string>("name")), s.optional<std::string>("environment"),
                           s.optional<uint16_t>("days")}};
  if (sub->name == "try")
    return TestCmd{Try{TRY(s.required<fs::path>("file")), s.optional<fs::path>("out"),
                       s.optional<std::string>("runner"), s.optional<std::string>("environment"),
                       s.list<std::string>("params")}};
  if (sub->name == "explore") return TestCmd{Explore{TRY(ExploreCmd::from_matches(s))}};
  if (sub->name == "import-chrome")
    return TestCmd{ImportChrome{TRY(s.required<std::string>("name")), TRY(s.required<fs::path>("file")),
                                s.optional<std::string>("owner"), s.optional<std::string>("selector"),
                                s.optional<std::string>("interval")}};
  return args::invalid_subcommand_error(sub->name);
}

// ---- Views

std::string test_detail_text(const Json& test) {
  Fields fields;
  for (const char* key : {"name", "owner", "path", "target", "timeout"}) fields.emplace_back(key, cell_text(test, key));
  // The selector may be any JSON, so value_to_cell is used instead of cell_text.
  fields.emplace_back("selector", value_to_cell(member(test, "selector")));
  std::string text = format_fields(fields);
  if (const Json& monitors = member(test, "monitor_summaries"); non_empty_array(monitors))
    text += "\n" + table_from_items(monitors, kMonitorSummaryColumns);
  if (const Json& runs = member(test, "recent_runs"); non_empty_array(runs))
    text += "\n" + table_from_items(runs, kRecentRunColumns);
  return text;
}

namespace {

// "k=v" pairs in key order; a Secret reference shows only its name.
std::string params_cell(const Json& params) {
  // A non-object or empty params value shows "-".
  if (!params.is_object() || params.empty()) return "-";
  std::vector<std::string> pairs;
  for (const auto& [key, value] : params.items()) {
    // A value holding a string `secretRef` shows its name, for example {"token": {"secretRef":
    // "api"}} gives "token=secret:api".
    if (const std::string* secret = string_member(value, "secretRef"))
      pairs.push_back(fmt::format("{}=secret:{}", key, *secret));
    else
      pairs.push_back(fmt::format("{}={}", key, value_to_cell(value)));
  }
  return fmt::format("{}", fmt::join(pairs, ","));
}

// `result` is used before `outcome`, and `error` before `message`. For example, {"outcome":
// "failed", "name": "open", "duration_ms": 80, "message": "timeout"} gives "  failed open (80 ms):
// timeout".
std::string run_step_line(const Json& step) {
  const std::string* status = string_member(step, "result");
  if (!status) status = string_member(step, "outcome");
  std::string line = fmt::format("  {} ", status ? *status : "-");
  if (const std::string* name = string_member(step, "name")) line += *name;
  if (std::optional<int64_t> ms = int64_member(step, "duration_ms")) line += fmt::format(" ({} ms)", *ms);
  const std::string* error = string_member(step, "error");
  if (!error) error = string_member(step, "message");
  if (error) line += ": " + *error;
  return line + "\n";
}

}  // namespace

std::string run_detail_text(const Json& run) {
  std::string result = cell_text(run, "result");
  // A string message is appended to the result cell, as in "failed: timeout".
  if (const std::string* message = string_member(run, "message")) result += ": " + *message;
  std::optional<int64_t> ms = int64_member(run, "duration_ms");
  Fields fields = {
      {"run", cell_text(run, "id")},
      {"test", cell_text(run, "test")},
      {"monitor", cell_text(run, "monitor")},
      {"suite run", cell_text(run, "suite_run")},
      {"runner", cell_text(run, "runner")},
      {"result", std::move(result)},
      {"environment", cell_text(run, "environment")},
      {"params", params_cell(member(run, "params"))},
      {"revision", cell_text(run, "revision")},
      {"started", time_cell_text(run, "started_at")},
      {"duration", ms ? fmt::format("{} ms", *ms) : "-"},
  };
  std::string text = format_fields(fields);
  if (const Json& steps = member(run, "steps"); non_empty_array(steps)) {
    text += "\nsteps:\n";
    for (const Json& step : steps) text += run_step_line(step);
  }
  if (const Json& evidence = member(run, "evidence"); non_empty_array(evidence)) {
    text += "\nevidence:\n";
    text += indent_lines(table_from_items(evidence, kEvidenceColumns));
  }
  return text;
}

namespace {

// A missing or non-integer count reads as 0.
int64_t count_of(const Json& object, std::string_view key) { return int64_member(object, key).value_or(0); }

std::string seconds_cell(const Json& day, std::string_view key) {
  std::optional<int64_t> ms = int64_member(day, key);
  // Goes through double with fmt's rounding, unlike the integer rule in suite_duration_cell; 1500
  // gives "1.5s".
  return ms ? fmt::format("{:.1f}s", static_cast<double>(*ms) / 1000) : "-";
}

std::string history_summary_line(const Json& item) {
  const std::string* environment = string_member(item, "environment");
  int64_t final_cases = count_of(item, "final_cases");
  int64_t flaky_cases = count_of(item, "flaky_cases");
  std::string flaky;
  // The flaky share is printed only when final_cases is non-zero, so there is no division by zero;
  // 1 of 4 gives "25%".
  if (final_cases != 0)
    flaky = fmt::format("; flaky {} of {} suite run case(s) ({:.0f}%)", flaky_cases, final_cases,
                        static_cast<double>(flaky_cases) * 100 / static_cast<double>(final_cases));
  return fmt::format("{}: {} run(s), {} passed, {} failed, {} error{}\n",
                     environment ? "environment " + *environment : "no environment", count_of(item, "runs"),
                     count_of(item, "passed"), count_of(item, "failed"), count_of(item, "error"), flaky);
}

}  // namespace

Status write_test_history(const Json& reply, std::string_view name, unsigned days,
                          const std::function<Status(std::string_view)>& write) {
  const Json& items = member(reply, "items");
  // An empty or missing items list gives this one line and no footer.
  if (!non_empty_array(items)) return write(fmt::format("{}: no kept runs in the last {} days\n", name, days));
  for (const Json& item : items) {
    TRY(write(history_summary_line(item)));
    // Each environment item gets its own table, indented and followed by a blank line.
    PagedTableWriter table({"DAY", "PASSED", "FAILED", "ERROR", "P50", "P95"});
    if (const Json& day_items = member(item, "days"); day_items.is_array()) {
      for (const Json& day : day_items)
        TRY(table.add_row({cell_text(day, "day"), cell_text(day, "passed"), cell_text(day, "failed"),
                           cell_text(day, "error"), seconds_cell(day, "p50_ms"), seconds_cell(day, "p95_ms")}));
    }
    // finish passes the rendered lines through indent_lines before they reach `write`.
    TRY(table.finish([&](std::string_view lines) { return write(indent_lines(lines)); }));
    TRY(write("\n"));
  }
  // The footer follows the last item.
  return write(fmt::format("kept runs of the last {} days only (durations of passed runs)\n", days));
}

std::string test_history_text(const Json& reply, std::string_view name, unsigned days) {
  std::string text;
  // Fails only where `write` or a scratch file does.
  (void)write_test_history(reply, name, days, [&](std::string_view piece) -> Status {
    text += piece;
    return {};
  });
  return text;
}

// ---- Group

HandlerOutcome run_test_command(CommandContext& ctx, const TestCmd& cmd) {
  // The final else handles whatever is left, which is ImportChrome today. A new TestCmd
  // alternative needs its own branch here, or it would reach run_import_chrome.
  return std::visit(
      [&](const auto& args) -> HandlerOutcome {
        using T = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<T, TestCmd::List>) return run_list(ctx);
        else if constexpr (std::is_same_v<T, TestCmd::Show>) return run_show(ctx, args);
        else if constexpr (std::is_same_v<T, TestCmd::Runs>) return run_runs(ctx, args);
        else if constexpr (std::is_same_v<T, TestCmd::RunShow>) return run_run_show(ctx, args);
        else if constexpr (std::is_same_v<T, TestCmd::History>) return run_history(ctx, args);
        else if constexpr (std::is_same_v<T, TestCmd::Try>) return run_try(ctx, args);
        else if constexpr (std::is_same_v<T, TestCmd::Explore>) return run_explore_command(ctx, args.command);
        else return run_import_chrome(ctx, args);
      },
      cmd.command);
}

const cli::TopCommand& test_command() {
  // Built once, on the first call, and shared by every caller after that.
  static const cli::TopCommand row{
      .name = "test",
      .help = "Tests: their runs, trial runs, exploration and the Chrome Recorder import",
      .kind = cli::TopCommand::Kind::Group,
      .define = &TestCmd::define,
      .from_matches = &cli::any_from_matches<TestCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // std::any_cast throws std::bad_any_cast if the value does not hold a TestCmd.
        return run_test_command(ctx, std::any_cast<const TestCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
