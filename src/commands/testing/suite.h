// `suite`: suite runs listed, shown with their outputs (JUnit XML, the HTML
// report, the evidence of failed tries) and cancelled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "core/duration.h"
#include "output/context.h"
#include "spec/records/suite.h"

namespace qm {

// Everything `suite run` is told about one run; the handler applies every
// default (the head revision, the Suite's own settings), the parser none.
struct SuiteRunArgs {
  std::optional<std::string> name;
  std::vector<std::string> tests;
  std::optional<int64_t> revision;
  std::optional<std::string> change_set;
  bool files = false;
  std::optional<std::string> runner;
  std::optional<std::string> label;  // --ref
  std::optional<std::string> idempotency_key;
  std::optional<std::string> queue_timeout;
  std::optional<std::string> timeout;
  bool cancel_on_timeout = false;
  std::optional<std::filesystem::path> junit;
  std::optional<std::filesystem::path> report;
  std::optional<std::filesystem::path> out;
  std::optional<std::string> environment;
  std::vector<std::string> params;
  std::optional<uint8_t> retries;
  std::optional<uint32_t> max_parallel;
  bool fail_fast = false;
  bool no_fail_fast = false;
  std::optional<std::string> evidence;
};

// One variant per subcommand, in help order.
struct SuiteCmd {
  struct List {};
  struct Show {
    std::string name;
  };
  struct Runs {
    std::optional<std::string> suite;
    std::optional<std::string> state;
    std::optional<std::string> result;
    std::optional<std::string> label;  // --ref
    std::optional<std::string> environment;
  };
  struct RunShow {
    std::string id;
    std::optional<std::filesystem::path> junit;
    std::optional<std::filesystem::path> report;
    std::optional<std::filesystem::path> evidence;
  };
  struct Cancel {
    std::string id;
  };
  using Run = SuiteRunArgs;
  std::variant<List, Show, Run, Runs, RunShow, Cancel> command;

  static args::Command& define(args::Command& c);
  static Result<SuiteCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_suite_command(CommandContext& ctx, const SuiteCmd& cmd);

const cli::TopCommand& suite_command();

// ---- Suites of the head revision

// One test a suite resolves to: its entry of the Test listing, and the
// pattern (or "testSelector(...)") that brought it in first.
struct SuiteTestEntry {
  Json file;
  std::string label;
};
struct SuiteResolution {
  std::vector<SuiteTestEntry> tests;     // by name, each name once
  std::vector<std::string> unmatched;    // patterns that matched no name, in the suite's order
};

// The Suite of a listing entry with a string `path` and `content`; none when
// it does not load as a Suite.
std::optional<spec::Suite> read_suite_file(const Json& entry);
// What resolving a suite reads of the items of a Test listing, in their
// order: each one's name (the empty text when it has no string name) and,
// for a suite with a test selector, the labels of its document (none when
// it does not load).
struct TestNames {
  std::vector<std::string> names;
  std::vector<LabelMap> labels;  // one per name, or none when not asked for
};
TestNames test_names(const Json& test_listing, bool with_labels);
// The tests a suite resolves to, by name, each name once: the place of the
// item that brought it in first and how, as the index of the suite's
// pattern, or the number of its patterns for the test selector.
struct SuitePlaces {
  std::vector<std::pair<size_t, size_t>> tests;
  std::vector<std::string> unmatched;  // patterns that matched no name, in the suite's order
};
// The patterns first (the first to match a name keeps it), then the test
// selector over the labels of the Test documents.
SuitePlaces resolve_suite_places(const spec::Suite& suite, const TestNames& listing);
// The same with the listing's items and the texts that brought them in.
SuiteResolution resolve_suite_tests(const spec::Suite& suite, const Json& test_listing);
std::string suite_tests_cell(const spec::Suite& suite);
std::string suite_selector_cell(const spec::Suite& suite);
// The show view of a suite, from its entry, the Suite listing's revision,
// the resolution and the runs reply.
std::string suite_show_text(const Json& entry, const spec::Suite& suite, const Json& revision,
                            const SuiteResolution& resolution, const Json& runs);

// ---- Outputs of a run

struct SuiteRunOutputs {
  std::optional<std::string> junit_file;
  std::optional<std::string> report_file;
  std::vector<std::string> evidence_files;
};
// The run's JSON with the written paths added (an object only): junit_file,
// report_file, and evidence_files when any.
Json with_output_files(Json run, const SuiteRunOutputs& outputs);
// The written paths in the order they are reported: JUnit, report, evidence.
std::vector<std::string> written_files(const SuiteRunOutputs& outputs);

// A failed, errored or unknown try with a test run, and the folder below
// the evidence directory its evidence goes to: the test, the variant when
// the case has one, "try-N" when the case kept two or more such tries. A
// folder an earlier try of the run already took gets "-2", "-3"... on its
// last part, so no try replaces another's files.
struct FailedTry {
  std::string folder;  // "/"-separated, every part one safe file name
  std::string test_run;
};
std::vector<FailedTry> collect_failed_tries(const Json& run);

// --junit and --report (check_output_file) and the evidence folder
// (check_output_folder), looked at before the run is started or fetched: a
// place no write may take ends the command first.
Status check_output_files(const CommandContext& ctx, const std::optional<std::filesystem::path>& junit,
                          const std::optional<std::filesystem::path>& report,
                          const std::optional<std::filesystem::path>& evidence);

// Writes what was asked for, in the order JUnit, report, evidence; the first
// failure ends it and what was written stays.
Result<SuiteRunOutputs> download_suite_run_outputs(CommandContext& ctx, const Json& run,
                                                   const std::optional<std::filesystem::path>& junit,
                                                   const std::optional<std::filesystem::path>& report,
                                                   const std::optional<std::filesystem::path>& evidence);

// ---- Starting and following a run

// "{option} {text}: {reason}" when the text is no duration.
Result<Duration> parse_duration_arg(std::string_view option, std::string_view text);

// The request body of POST /api/v1/suite-runs without its `source`.
Result<Json> suite_run_body(const SuiteRunArgs& args);

// The changed Test, TestModule, Suite and Environment files of the working
// copy (and the Secrets they name), to be overlaid on the head revision.
struct LocalFilesSource {
  int64_t base_revision = 0;
  Json files = Json::array();  // [{path, content}] by path
};
Result<LocalFilesSource> run_suite_with_local_files(CommandContext& ctx);

// The exit code of a finished run by its `result`.
uint8_t suite_run_exit_code(const Json& run);

// What following a run draws on a terminal: each try and each finished
// case once, the header just before the first line.
struct LiveProgress {
  std::vector<size_t> widths;
  std::set<std::string> seen;
};
// The widths are fixed at the start; a RUNNER column holds at least this many
// characters.
inline constexpr size_t kLiveRunnerWidth = 20;
std::vector<size_t> live_column_widths(const Json& run);
std::string live_progress_text(const Json& run, LiveProgress& progress);
std::string format_aligned_row(const std::vector<std::string>& cells, const std::vector<size_t>& widths);
// Why cases wait, each situation once until it changes.
std::vector<std::string> suite_waiting_lines(const Json& run, std::set<std::string>& seen_notes);

// The closing report: the run's JSON with the written paths (summary on
// standard error), or the cases table (unless drawn live), excluded tests,
// written paths, comparison and summary in one write.
Status write_suite_reports(CommandContext& ctx, const Json& run, bool live, const SuiteRunOutputs& outputs);

cli::HandlerOutcome start_suite_run(CommandContext& ctx, const SuiteRunArgs& args);

}  // namespace qm
