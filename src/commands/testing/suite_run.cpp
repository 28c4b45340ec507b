// `suite run`: the start request, the long polls that follow the run to its
// end, and the closing report.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"
#include "cli/helpers.h"
#include "commands/common.h"
#include "commands/testing/suite.h"
#include "commands/testing/suite_views.h"
#include "commands/testing/test.h"
#include "http/api.h"
#include "output/output.h"
#include "spec/checks/value_checks.h"
#include "spec/spec_file.h"
#include "workcopy/revisions.h"
#include "workcopy/working_copy.h"

namespace qm {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxRunFiles = 100;

// Matches by path prefix only, so "tests/a.toml" counts but "./tests/a.toml" does not; it decides
// which deleted files get a note and which files that fail to load are still sent.
bool in_test_folders(std::string_view path) {
  for (std::string_view folder : {"tests/", "test-modules/", "suites/", "environments/"})
    if (path.starts_with(folder)) return true;
  return false;
}

}  // namespace

// The error names the option and the text, so "--timeout" with "5x" fails as "--timeout 5x: "
// followed by the parser's reason.
Result<Duration> parse_duration_arg(std::string_view option, std::string_view text) {
  Result<Duration> parsed = parse_duration(text);
  if (!parsed) return Error(fmt::format("{} {}: {}", option, text, parsed.error().message()));
  return *parsed;
}

// With a name the body carries "suite" and no "tests"; without one, "tests" is always set, even to
// an empty list. The `source` set here is replaced by `files` when start_suite_run is given
// --files.
Result<Json> suite_run_body(const SuiteRunArgs& args) {
  Json body = Json::object();
  if (args.name) body["suite"] = *args.name;
  else body["tests"] = args.tests;
  if (args.revision) body["source"] = {{"revision", *args.revision}};
  // Comes after the revision, so a change set given with a revision replaces it. Every leading
  // "CS-" is stripped: "CS-CS-7" goes out as "7".
  if (args.change_set) {
    std::string_view number = *args.change_set;
    while (number.starts_with("CS-")) number.remove_prefix(3);
    body["source"] = {{"change_set", std::string(number)}};
  }
  // Option texts and their body keys; only the ones given are sent, and the label goes out under
  // "ref".
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"runner", &args.runner},           {"ref", &args.label},         {"idempotency_key", &args.idempotency_key},
      {"queue_timeout", &args.queue_timeout}, {"environment", &args.environment}, {"evidence", &args.evidence}};
  for (const auto& [key, value] : texts)
    if (*value) body[key] = **value;
  // A params entry that is not KEY=VALUE ends the body with the parser's error.
  if (!args.params.empty()) body["params"] = TRY(key_value_object(args.params));
  // A retries of 0 is still sent, since only an absent value is left out.
  if (args.retries) body["retries"] = *args.retries;
  if (args.max_parallel) body["max_parallel"] = *args.max_parallel;
  // The key is sent only when either flag was given; when both were given, true wins.
  if (args.fail_fast || args.no_fail_fast) body["fail_fast"] = args.fail_fast;
  return body;
}

// Scans the working copy's changes once, then adds Secrets in a second pass, because a Secret may
// come before the Test or Environment that names it. `included` is a map, so the files go out
// sorted by path, and a path is added only once. The pointers point into `changes`, which lives
// until the files are copied out below.
Result<LocalFilesSource> run_suite_with_local_files(CommandContext& ctx) {
  WorkingCopy wc = TRY(require_working_copy(ctx.cwd));
  FileChanges changes = TRY(working_copy_changes(wc));
  std::map<std::string, const std::string*> included;
  std::vector<std::pair<std::string, std::string>> held_secrets;  // path, name
  std::set<std::string> referenced;
  std::vector<std::string> deleted;
  for (const auto& [path, content] : changes) {
    // A change with no content is a deletion. It is never sent; it is only noted further down if
    // it lies in a test folder.
    if (!content) {
      if (in_test_folders(path)) deleted.push_back(path);
      continue;
    }
    spec::SpecFileResult loaded = spec::load_spec_file(path, *content);
    const auto* spec = std::get_if<spec::LoadedSpec>(&loaded);
    // A file in a test folder that does not load as a spec is still sent as it stands.
    if (!spec) {
      if (in_test_folders(path)) included.emplace(path, &*content);
      continue;
    }
    switch (spec->object.kind) {
      case SpecKind::Test:
        for (const auto& [name, secret] : std::get<spec::Test>(spec->object.spec).secrets)
          if (secret.kind == spec::SecretValue::Kind::Ref) referenced.insert(secret.ref);
        included.emplace(path, &*content);
        break;
      case SpecKind::Environment:
        for (const auto& [name, value] : std::get<spec::Environment>(spec->object.spec).values)
          if (std::optional<std::string> ref = spec::secret_ref_of_value(value)) referenced.insert(*ref);
        included.emplace(path, &*content);
        break;
      case SpecKind::TestModule:
      case SpecKind::Suite: included.emplace(path, &*content); break;
      // A Secret is held back until every Test and Environment has added the secrets it refers to.
      case SpecKind::Secret: held_secrets.emplace_back(path, spec->object.metadata.name); break;
      default: break;
    }
  }
  // Only the Secrets that a changed Test or Environment refers to are sent. A held Secret always
  // has content, because only loaded files reach the switch.
  for (const auto& [path, name] : held_secrets)
    if (referenced.contains(name)) included.emplace(path, &*changes.at(path));
  if (included.empty())
    return Error("--files: no Test, TestModule, Suite or Environment file changed in the working copy (quillctl status)");
  // The count includes the Secrets and the files that did not load. For example, 101 files fail
  // here.
  if (included.size() > kMaxRunFiles)
    return Error(fmt::format("--files: {} changed files; a run takes at most {}", included.size(), kMaxRunFiles));
  for (const std::string& path : deleted)
    write_stderr_line(ctx, fmt::format("note: {} is deleted in the working copy; deletions are not sent, the head "
                                       "revision's file stays",
                                       path));
  // The base revision is passed on so the caller can warn when the working copy is behind the
  // head.
  LocalFilesSource source{wc.base.revision, Json::array()};
  for (const auto& [path, content] : included) source.files.push_back({{"path", path}, {"content", *content}});
  return source;
}

// A missing or non-string result gives 7; the strings are compared case-sensitively, so "Passed"
// or "error" gives 5.
uint8_t suite_run_exit_code(const Json& run) {
  const std::string* result = string_member(run, "result");
  if (!result) return 7;
  if (*result == "passed") return 0;
  if (*result == "failed") return 4;
  if (*result == "cancelled") return 6;
  return 5;
}

// ---- Live drawing

std::vector<size_t> live_column_widths(const Json& run) {
  // One width per header, measured in characters. The runner column is index 3 when the run has
  // retries (a TRY column sits at 2), otherwise index 2.
  std::vector<size_t> widths;
  for (const std::string& header : suite_case_headers(run)) widths.push_back(header.size());
  const size_t runner = suite_run_has_retries(run) ? 3 : 2;
  // Runners are mostly chosen after the first draw: room for a usual host
  // name, and for the names the run already shows.
  widths[runner] = std::max(widths[runner], kLiveRunnerWidth);
  // Labels and every runner name already known widen their columns; later cells that do not fit
  // are cut by live_progress_text.
  for (const Json& test_case : array_member(run, "cases")) {
    widths[0] = std::max(widths[0], count_scalars(suite_case_label(test_case)));
    widths[runner] = std::max(widths[runner], count_scalars(cell_text(test_case, "/runner/name")));
    for (const Json& entry : array_member(test_case, "tries"))
      widths[runner] = std::max(widths[runner], count_scalars(cell_text(entry, "/runner/name")));
  }
  // Leaves room for a result such as "passed (flaky)", which is 14 characters.
  widths[1] = std::max<size_t>(widths[1], 14);
  // The TRY column fits "N of N" with N = retries + 1; for retries 2 that is "3 of 3", 6
  // characters. The guard keeps the +1 from overflowing.
  if (suite_run_has_retries(run)) {
    int64_t tries = int64_member(run, "retries").value_or(0);
    widths[2] = std::max(widths[2], fmt::format("{0} of {0}", tries < INT64_MAX ? tries + 1 : tries).size());
  }
  return widths;
}

// Pads by the given widths but never cuts: {"long", "x"} with width 2 gives "long  x". Cutting is
// left to the live drawing.
std::string format_aligned_row(const std::vector<std::string>& cells, const std::vector<size_t>& widths) {
  std::string line;
  write_table_row(widths, cells, line);
  return line;
}

std::string live_progress_text(const Json& run, LiveProgress& progress) {
  // Lines already drawn cannot widen: a cell wider than its column is cut,
  // so the rows stay aligned under the header. The last cell is not padded,
  // so it is never cut.
  auto live_row = [&](TableRow cells) {
    for (size_t i = 0; i + 1 < cells.size() && i < progress.widths.size(); ++i)
      cells[i] = cut_cell(cells[i], progress.widths[i]);
    return format_aligned_row(cells, progress.widths);
  };
  std::string text;
  auto header_once = [&] {
    // The header goes out just before the first line of the first call that draws anything, and
    // never again for this progress.
    if (!progress.seen.insert("header").second) return;
    text += live_row(suite_case_headers(run));
  };
  // Keys are the label plus the dumped "try" value, so an entry with no try is keyed with null and
  // is drawn once.
  auto key = [](const std::string& label, const Json& entry) {
    return fmt::format("{}#{}", label, json::dump(member(entry, "try")));
  };
  // The total shown in retry lines is retries + 1; with no retries member it is 1.
  int64_t tries = int64_member(run, "retries").value_or(0);
  for (const Json& test_case : array_member(run, "cases")) {
    std::string label = suite_case_label(test_case);
    for (const Json& entry : array_member(test_case, "tries")) {
      // Each try entry is drawn once, as a free-text line, not as an aligned row. It shows the
      // entry's result, or its state when it has no result.
      if (!progress.seen.insert(key(label, entry)).second) continue;
      header_once();
      const std::string* outcome = string_member(entry, "result");
      if (!outcome) outcome = string_member(entry, "state");
      const std::string* message = string_member(entry, "message");
      text += fmt::format("{} {} (try {} of {}), retrying{}\n", label, outcome ? *outcome : "-",
                          int64_member(entry, "try").value_or(1), tries < INT64_MAX ? tries + 1 : tries,
                          message ? ": " + *message : "");
    }
    // A case gets its aligned row only once it is finished, and only once per key.
    if (member(test_case, "state") != "finished" || !progress.seen.insert(key(label, test_case)).second) continue;
    header_once();
    text += live_row(suite_case_try_row(label, test_case, suite_case_outcome(test_case), run));
  }
  return text;
}

// Groups waiting cases by situation key, in the order the keys are first met. Keys already in
// seen_notes are skipped; seen_notes is handed on to waiting_group_line along with each group.
std::vector<std::string> suite_waiting_lines(const Json& run, std::set<std::string>& seen_notes) {
  std::vector<WaitingGroup> groups;
  for (const Json& test_case : array_member(run, "cases")) {
    const Json& waiting = member(test_case, "waiting");
    const std::string* reason = string_member(waiting, "reason");
    // A case with no string reason is not waiting, or has a reason this code cannot read.
    if (!reason) continue;
    std::string key;
    // A case with any ready runner is skipped. Otherwise the key lists every runner's name and
    // state, so a change of state gives a new note.
    if (*reason == "runners") {
      std::vector<std::string> parts;
      bool ready = false;
      for (const Json& runner : array_member(waiting, "runners")) {
        ready = ready || member(runner, "state") == "ready";
        parts.push_back(fmt::format("{}={}", cell_text(runner, "/runner/name"), cell_text(runner, "state")));
      }
      if (ready) continue;
      key = fmt::format("runners:{}", fmt::join(parts, ","));
    } else if (*reason == "claimed") {
      // A claimed case gets a note only when it carries a runner_note, which becomes part of its
      // key.
      if (member(test_case, "runner_note").is_null()) continue;
      key = "claimed:" + cell_text(test_case, "runner_note");
    } else if (*reason == "hook") {
      key = "hook:" + cell_text(waiting, "message");
    } else {
      key = *reason;
    }
    if (seen_notes.contains(key)) continue;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const WaitingGroup& g) { return g.key == key; });
    if (group == groups.end())
      groups.push_back({key, cell_text(waiting, "message"), {suite_case_label(test_case)}});
    else
      group->cases.push_back(suite_case_label(test_case));
  }
  std::vector<std::string> lines;
  for (const WaitingGroup& group : groups) lines.push_back(waiting_group_line(group, seen_notes));
  return lines;
}

// ---- Reports

Json with_output_files(Json run, const SuiteRunOutputs& outputs) {
  // A run that is not an object is returned as it is, without the paths.
  if (!run.is_object()) return run;
  if (outputs.junit_file) run["junit_file"] = *outputs.junit_file;
  if (outputs.report_file) run["report_file"] = *outputs.report_file;
  if (!outputs.evidence_files.empty()) run["evidence_files"] = outputs.evidence_files;
  return run;
}

std::vector<std::string> written_files(const SuiteRunOutputs& outputs) {
  std::vector<std::string> files;
  for (const auto& file : {outputs.junit_file, outputs.report_file})
    if (file) files.push_back(*file);
  files.insert(files.end(), outputs.evidence_files.begin(), outputs.evidence_files.end());
  return files;
}

Status write_suite_reports(CommandContext& ctx, const Json& run, bool live, const SuiteRunOutputs& outputs) {
  // In JSON mode standard output holds only the JSON document; the summary goes to standard error.
  if (ctx.json) {
    TRY(print_json_pretty(ctx, with_output_files(run, outputs)));
    write_stderr_line(ctx, print_suite_run_summary(run));
    return {};
  }
  // A live-drawn run already showed its case rows, so the table is left out.
  std::string text = live ? std::string() : print_suite_cases_table(run);
  text += excluded_tests_text(run);
  text += wrote_lines(written_files(outputs));
  if (std::string comparison = print_suite_run_comparison(run); !comparison.empty()) text += comparison + "\n";
  text += print_suite_run_summary(run) + "\n";
  return write_stdout(ctx, text);
}

// ---- Start and follow

namespace {

Result<uint8_t> follow_suite_run(CommandContext& ctx, Json run, const std::string& id,
                                 std::optional<Duration> timeout, const SuiteRunArgs& args) {
  // Live drawing needs a terminal and is never used with JSON output.
  bool live = ctx.stdout_is_terminal && !ctx.json;
  // An id of ".." would send the polls and the cancel to another resource.
  std::string segment = TRY(path_segment_from_server("suite run", id));
  std::optional<Clock::time_point> deadline;
  // The timeout is capped at 2^62 ns (about 146 years), so adding it to now stays within the
  // clock's range.
  if (timeout)
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
                                  std::min<uint64_t>(timeout->total_nanos(), uint64_t{1} << 62)));
  // The intro lines go to standard error, so standard output holds only the rows.
  if (live) {
    write_stderr_line(ctx, fmt::format("suite run {}: {} case(s), waiting", id,
                                       int64_member(member(run, "counts"), "cases").value_or(0)));
    if (std::optional<std::string> server = shown_server(ctx))
      write_stderr_line(ctx, fmt::format("follow it at {}/testing/runs/{}", *server, id));
  }
  // The widths are fixed from the first reply and are never widened later.
  LiveProgress progress{live_column_widths(run), {}};
  std::set<std::string> seen_notes;
  enum class Outcome { Finished, TimedOut, Interrupted } outcome;
  PollPacer pacer(*ctx.api);
  // What an answer must change to count as progress: a server that answers
  // at once with the same run is asked again only after the pacer's floor.
  auto progress_mark = [](const Json& r) {
    return json::dump(Json::array({member(r, "state"), member(r, "counts"), member(r, "cases")}));
  };
  // Starts empty, so the first pass always counts as progress.
  std::string last_mark;
  while (true) {
    std::string mark = progress_mark(run);
    bool progressed = mark != last_mark;
    last_mark = std::move(mark);
    if (live) {
      // Flushing makes the rows appear at once; a flush failure is ignored.
      TRY(write_stdout(ctx, live_progress_text(run, progress)));
      (void)ctx.stdout->flush();
    }
    if (!ctx.json)
      for (const std::string& line : suite_waiting_lines(run, seen_notes)) write_stderr_line(ctx, line);
    // Checked after drawing, so the last rows and notes of a finished run are still shown.
    if (member(run, "state") == "finished") {
      outcome = Outcome::Finished;
      break;
    }
    // One interrupt future per pass, shared by the pacer's pause and the poll, so Ctrl-C during
    // either one ends the loop.
    std::unique_ptr<CtrlCFuture> interrupt = ctx.interrupt ? (*ctx.interrupt)() : nullptr;
    if (!pacer.pause(progressed, {}, interrupt.get())) {
      outcome = Outcome::Interrupted;
      break;
    }
    // The long poll asks the server to hold for up to 5 s when drawing live, 60 s otherwise. The
    // deadline is checked only after the pause, and the wait is cut to the time left.
    Clock::duration wait = live ? std::chrono::seconds(5) : std::chrono::seconds(60);
    if (deadline) {
      Clock::time_point now = Clock::now();
      if (now >= *deadline) {
        outcome = Outcome::TimedOut;
        break;
      }
      wait = std::min(wait, *deadline - now);
    }
    // Whole seconds, at least 1: with 300 ms left, the cast gives 0 and the server is still asked
    // for "1s".
    int64_t seconds = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    std::string path = fmt::format("/api/v1/suite-runs/{}?wait={}s", segment, seconds);
    pacer.sent();
    // Without an interrupt source the poll cannot be stopped; a failed poll ends the command
    // through TRY.
    if (!interrupt) {
      run = TRY(api_get_json(*ctx.api, path, Expect::Object));
      continue;
    }
    std::optional<Json> polled =
        TRY(api_send_json_or_interrupt(*ctx.api, new_request(Method::Get, path), *interrupt, Expect::Object));
    // No answer means Ctrl-C arrived during the poll.
    if (!polled) {
      outcome = Outcome::Interrupted;
      break;
    }
    run = std::move(*polled);
  }
  // An interrupted follow writes no outputs and no report. It returns 130 and leaves the run going
  // on the server.
  if (outcome == Outcome::Interrupted) {
    write_stderr_line(ctx, fmt::format("interrupted; suite run {0} goes on:\n  quillctl suite run-show {0}\n  "
                                       "quillctl suite cancel {0}",
                                       id));
    return 130;
  }
  if (outcome == Outcome::TimedOut && args.cancel_on_timeout) {
    // The cancel reply replaces the run, so the outputs and the report below describe the
    // cancelled run.
    run = TRY(api_post_json(*ctx.api, fmt::format("/api/v1/suite-runs/{}/cancel", segment), Json::object(),
                            Expect::Object));
    write_stderr_line(ctx, fmt::format("cancelled suite run {} at the timeout", id));
  }
  // Outputs are fetched for finished and timed-out runs alike; a failed download ends the command
  // before the report is written.
  SuiteRunOutputs outputs = TRY(download_suite_run_outputs(ctx, run, args.junit, args.report, args.out));
  TRY(write_suite_reports(ctx, run, live, outputs));
  // A timed-out run exits with 7, even when it was cancelled above.
  if (outcome == Outcome::Finished) return suite_run_exit_code(run);
  write_stderr_line(ctx, fmt::format("suite run {0} still {1} after {2}; it goes on:\n  quillctl suite run-show {0}\n  "
                                     "quillctl suite cancel {0}",
                                     id, cell_text(run, "state"), args.timeout.value_or("")));
  return 7;
}

}  // namespace

cli::HandlerOutcome start_suite_run(CommandContext& ctx, const SuiteRunArgs& args) {
  // The output places are checked before any request, so a bad path never leaves a started run
  // behind.
  TRY(check_output_files(ctx, args.junit, args.report, args.out));
  std::optional<Duration> timeout;
  // Parsed before the start request, so a bad duration fails without starting a run.
  if (args.timeout) timeout = TRY(parse_duration_arg("--timeout", *args.timeout));
  Json body = TRY(suite_run_body(args));
  // --files replaces any revision or change-set source with the working copy's files.
  if (args.files) {
    LocalFilesSource local = TRY(run_suite_with_local_files(ctx));
    int64_t head = TRY(latest_revision(*ctx.api));
    if (local.base_revision < head)
      write_stderr_line(ctx, fmt::format("note: the files are overlaid on the head r{}; the working copy is at r{} "
                                         "(quillctl rebase)",
                                         head, local.base_revision));
    body["source"] = {{"files", std::move(local.files)}};
  }
  ApiResponse reply =
      TRY(api_send_checked(*ctx.api, with_json_body(new_request(Method::Post, "/api/v1/suite-runs"), body)));
  Json run = TRY(read_answer(reply.body, Method::Post, "/api/v1/suite-runs", Expect::Object));
  const std::string* id_member = string_member(run, "id");
  if (!id_member) return Error(fmt::format("no id in the started suite run: {}", cut_for_message(json::dump(run))));
  const std::string id = *id_member;
  // A 200 reply is taken to mean the idempotency key matched a run started earlier; that run is
  // followed instead of a new one.
  if (reply.status == 200)
    write_stderr_line(ctx, fmt::format("the idempotency key started suite run {} before; following it", id));
  // With no_wait the command exits 0 whatever the run's state, after printing the run, or its id,
  // state and case count.
  if (ctx.no_wait) {
    if (ctx.json) TRY(print_json_pretty(ctx, run));
    else
      TRY(write_stdout(ctx, format_fields({{"run", id}, {"state", cell_text(run, "state")},
                                           {"cases", cell_text(run, "/counts/cases")}}) +
                                fmt::format("\nquillctl suite run-show {}\n", id)));
    return 0;
  }
  return TRY(follow_suite_run(ctx, std::move(run), id, timeout, args));
}

}  // namespace qm
