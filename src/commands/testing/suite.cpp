/*
 * Implements the `suite` command group: it declares the subcommands and their options, turns
 * parsed matches into a SuiteCmd variant, and runs each subcommand against the server's API.
 * Listing and showing suites fetch the latest Suite spec files with their contents, load each one
 * as a Suite, and resolve its test patterns and label selector against the latest Test listing.
 * resolve_suite_places works on names and labels alone, so run_list can stream the Test listing,
 * while resolve_suite_tests maps the chosen places back to full listing entries. Run details can
 * be downloaded as JUnit, report and evidence files under the working directory, with
 * collect_failed_tries giving each kept failed try its own folder. run_suite_command dispatches on
 * the variant, and suite_command registers the group as one static row.
 */
#include "commands/testing/suite.h"

#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/files.h"
#include "base/json_stream.h"
#include "base/os/path.h"
#include "cli/helpers.h"
#include "commands/common.h"
#include "commands/testing/evidence.h"
#include "commands/testing/suite_views.h"
#include "commands/testing/test.h"
#include "http/api.h"
#include "output/output.h"
#include "spec/checks/value_checks.h"
#include "spec/spec_file.h"

namespace qm {

namespace fs = std::filesystem;
using cli::HandlerOutcome;

namespace {

// Builds the API path of one suite run from a user-typed ID; if path_segment_arg fails, its error
// is returned instead of a path.
Result<std::string> run_path(const std::string& id) {
  return "/api/v1/suite-runs/" + TRY(path_segment_arg("ID", id));
}

// One folder name from a server text: none when the text is no string or
// could name another place ("", ".", "..", a slash, a backslash, a colon);
// NUL and control characters become "_".
std::optional<std::string> folder_name(const Json& value) {
  const std::string* text = string_value(value);
  // A missing or non-string value, or any text with a slash, backslash or colon, is refused here
  // before the remaining checks.
  if (!text || text->find_first_of("/\\:") != std::string::npos) return std::nullopt;
  return safe_path_component_if_named(*text);
}

// A case or try is kept only when its result is failed, error or unknown and its test_run is a
// string; collect_failed_tries later dereferences that test_run member and relies on this check.
bool kept_try(const Json& entry) {
  const Json& result = member(entry, "result");
  return (result == "failed" || result == "error" || result == "unknown") && string_member(entry, "test_run");
}

// A full path for a path the user typed.
fs::path full_path(const CommandContext& ctx, const fs::path& typed) { return ctx.cwd / typed; }

// The JUnit XML and the report replace what is at their paths only once
// complete: a CI system must never read half a file.
Result<std::string> write_output_file(const CommandContext& ctx, const fs::path& typed, std::string_view bytes) {
  // std::filesystem's / keeps an absolute typed path as it is, and resolves a relative one against
  // ctx.cwd.
  fs::path full = full_path(ctx, typed);
  // Missing parent folders are created first, and a failure comes back as the error_code's
  // message.
  if (full.has_parent_path())
    if (std::error_code ec = make_directories(full.parent_path())) return Error(ec.message());
  TRY(rewrite_file(full, bytes));
  // The returned display path is what the "wrote" lines print.
  return display_path(full);
}

// For kind "Suite", this asks for the latest revision's Suite files with their contents; the
// contents are needed because read_suite_file and test_labels parse them.
std::string spec_files_path(std::string_view kind) {
  return with_query_string("/api/v1/spec/revisions/latest/files",
                           {{"kind", std::string(kind)}, {"include_content", "true"}});
}

// A listing without `items` holds no file.
Result<Json> list_latest_spec_files(CommandContext& ctx, std::string_view kind) {
  return api_get_json(*ctx.api, spec_files_path(kind), Expect::Document);
}

// A selector is shown as the cell text of its JSON form, so suite listings and details print it
// the same way.
std::string selector_cell(const Selector& selector) { return value_to_cell(selector_to_json(selector)); }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  return fmt::format("{}", fmt::join(parts, separator));
}

// A spec value as one text: strings as they are, other scalars in their
// shortest form, lists and tables as compact JSON.
std::string display_value_text(const Json& value) {
  if (const std::string* text = string_value(value)) return *text;
  // For example, true gives "true", 0.5 gives "0.5", the string chrome gives chrome without
  // quotes, and [1,"a"] gives [1,"a"].
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_float()) return fmt::format("{}", value.get<double>());
  return json::dump(value);
}

// The labels of a Test document; none when it does not load.
LabelMap test_labels(const Json& entry) {
  const std::string* content = string_member(entry, "content");
  if (!content) return {};
  const std::string* path = string_member(entry, "path");
  spec::SpecFileResult loaded = spec::load_spec_file(path ? *path : "tests/x.toml", *content);
  // Any load failure yields an empty label map, so that Test is judged by a selector as if it had
  // no labels.
  if (const auto* spec = std::get_if<spec::LoadedSpec>(&loaded)) return spec->object.metadata.labels;
  return {};
}

// A missing or non-string name becomes "" rather than being skipped, so names stay aligned by
// place with the listing items and with the labels list.
std::string name_of(const Json& entry) {
  const std::string* name = string_member(entry, "name");
  return name ? *name : std::string();
}

// The Test listing as resolving suites reads it (names, and labels when
// asked for), read as list_latest_spec_files reads it. Its items are
// read one at a time and never held decoded all at once: the Suite listing
// is held already, and both could be large.
Result<TestNames> fetch_test_names(CommandContext& ctx, bool with_names, bool with_labels) {
  const std::string path = spec_files_path("Test");
  // The raw response is kept so that its body can be parsed item by item below.
  ApiResponse response = TRY(api_send_checked(*ctx.api, new_request(Method::Get, path)));
  TestNames listing;
  // The callback runs once per element of "items", in order, and names and labels are pushed in
  // step, so index i of either list refers to item i.
  Result<Json> rest = json::parse_streaming_member(response.body, "items", [&](Json& entry) {
    if (with_names) listing.names.push_back(name_of(entry));
    if (with_labels) listing.labels.push_back(test_labels(entry));
  });
  // rest is expected to hold the document outside "items"; only an object counts as a successful
  // streamed read.
  if (rest && rest->is_object()) return listing;
  // No JSON is refused with the message every answer gets; JSON of another
  // kind (or an empty body) lists no Test. What was read of it is dropped.
  Json whole = TRY(read_answer(response.body, Method::Get, path, Expect::Document));
  // The fallback rebuilds the listing from the whole document with test_names; when names were not
  // asked for, labels are not returned either.
  return with_names ? test_names(whole, with_labels) : TestNames();
}

HandlerOutcome run_list(CommandContext& ctx) {
  Json suites = TRY(list_latest_spec_files(ctx, "Suite"));
  // The entries that are Suites, by their place; of a long listing few are.
  std::vector<std::pair<size_t, spec::Suite>> read;
  bool any_selector = false;
  const Json& entries = array_member(suites, "items");
  for (size_t place = 0; place < entries.size(); ++place) {
    if (std::optional<spec::Suite> suite = read_suite_file(entries[place])) {
      // Labels are parsed only when some suite has a test selector, because getting them means
      // loading every Test file.
      any_selector |= suite->test_selector.has_value();
      read.emplace_back(place, std::move(*suite));
    }
  }
  // Fetched in JSON mode too, where it is not printed: a Test listing the
  // server cannot give fails the command either way. The Tests' labels are
  // parsed once for all the suites.
  const bool resolving = !ctx.json && !read.empty();
  TestNames tests = TRY(fetch_test_names(ctx, resolving, resolving && any_selector));
  AnswerTable table{{"NAME", "OWNER", "TESTS", "MATCHED", "SELECTOR"},
                    [&](const Json& listing, const RowSink& add) -> Status {
                      // next moves forward only when its place equals the current row, so this
                      // walk assumes the listing handed to the callback has the same items, in the
                      // same order, as suites.
                      auto next = read.begin();
                      const Json& items = array_member(listing, "items");
                      for (size_t place = 0; place < items.size(); ++place) {
                        TableRow cells = {cell_text(items[place], "name"), cell_text(items[place], "owner")};
                        if (next != read.end() && next->first == place) {
                          const spec::Suite& suite = (next++)->second;
                          cells.insert(cells.end(),
                                       {suite_tests_cell(suite),
                                        std::to_string(resolve_suite_places(suite, tests).tests.size()),
                                        suite_selector_cell(suite)});
                        } else {
                          // Listing entries that do not load as Suites still get a row, with "-"
                          // in the three resolved columns.
                          cells.insert(cells.end(), {"-", "-", "-"});
                        }
                        TRY(add(cells));
                      }
                      return {};
                    },
                    {}};
  TRY(print_reply(ctx, suites, table));
  return 0;
}

HandlerOutcome run_show(CommandContext& ctx, const SuiteCmd::Show& args) {
  Json suites = TRY(list_latest_spec_files(ctx, "Suite"));
  const Json* entry = nullptr;
  // If several entries share the name, the first one in the listing is shown.
  for (const Json& candidate : array_member(suites, "items"))
    if (member(candidate, "name") == args.name) {
      entry = &candidate;
      break;
    }
  if (!entry) return Error(fmt::format("suite {} does not exist in r{}", args.name, cell_text(suites, "revision")));
  std::optional<spec::Suite> suite = read_suite_file(*entry);
  if (!suite) return Error(fmt::format("{}: not a Suite", cell_text(*entry, "path")));
  // Unlike run_list, this holds the whole Test listing, contents included, because
  // resolve_suite_tests returns full entries.
  Json tests = TRY(list_latest_spec_files(ctx, "Test"));
  SuiteResolution resolution = resolve_suite_tests(*suite, tests);
  // Only the five newest runs of this suite are asked for.
  Json runs = TRY(api_get_json(*ctx.api, with_query_string("/api/v1/suite-runs", {{"suite", args.name}, {"limit", "5"}}),
                               Expect::Document));
  if (ctx.json) {
    Json items = Json::array();
    for (const SuiteTestEntry& test : resolution.tests) {
      Json file = test.file;
      // File contents are left out of the JSON output; a non-object entry is passed through
      // unchanged.
      if (file.is_object()) file.erase("content");
      items.push_back(std::move(file));
    }
    Json out = {{"suite", *entry}, {"tests", {{"revision", member(tests, "revision")}, {"items", std::move(items)}}},
                {"runs", runs}};
    TRY(print_json_pretty(ctx, out));
    return 0;
  }
  TRY(write_stdout(ctx, suite_show_text(*entry, *suite, member(suites, "revision"), resolution, runs)));
  return 0;
}

HandlerOutcome run_runs(CommandContext& ctx, const SuiteCmd::Runs& args) {
  // The --ref option is stored as label but is sent as the ref query parameter.
  std::string path = with_query_string("/api/v1/suite-runs", {{"suite", args.suite},
                                                              {"state", args.state},
                                                              {"result", args.result},
                                                              {"ref", args.label},
                                                              {"environment", args.environment}});
  TRY(print_paged_list(ctx, path,
                       {"RUN", "SUITE", "RESULT", "ENV", "SOURCE", "REVISION", "REF", "CASES", "FLAKY", "BY", "CREATED"},
                       suite_run_row));
  return 0;
}

HandlerOutcome run_run_show(CommandContext& ctx, const SuiteCmd::RunShow& args) {
  // The files to fetch are named by the run's members.
  bool downloads = args.junit || args.report || args.evidence;
  // Output paths are checked before any request, so a bad path fails the command without fetching
  // anything.
  TRY(check_output_files(ctx, args.junit, args.report, args.evidence));
  // Downloads read the run's id and cases, so an object is required then; otherwise any document
  // is accepted and printed.
  Json run = TRY(api_get_json(*ctx.api, TRY(run_path(args.id)), downloads ? Expect::Object : Expect::Document));
  // When no output was asked for, this makes no request and returns empty outputs.
  SuiteRunOutputs outputs = TRY(download_suite_run_outputs(ctx, run, args.junit, args.report, args.evidence));
  if (ctx.json) {
    // In JSON mode the written file paths are merged into the run document instead of being
    // printed as lines.
    TRY(print_json_pretty(ctx, with_output_files(std::move(run), outputs)));
    return 0;
  }
  TRY(write_stdout(ctx, print_suite_run_detail(run) + wrote_lines(written_files(outputs))));
  return 0;
}

HandlerOutcome run_cancel(CommandContext& ctx, const SuiteCmd::Cancel& args) {
  // The cancel request posts an empty JSON object, and the server's answer is printed as the run's
  // result.
  Json run = TRY(api_post_json(*ctx.api, TRY(run_path(args.id)) + "/cancel", Json::object(), Expect::Document));
  TRY(print_suite_run_result(ctx, run));
  return 0;
}

}  // namespace

// ---- Arguments

args::Command& SuiteCmd::define(args::Command& c) {
  c.subcommand("list", "Suites of the head revision with their test patterns");
  args::Command& show = c.subcommand("show", "A suite with the tests it resolves to and its latest runs");
  show.positional("name").required();
  show.arg_group("Show").args({"name"}).multiple();

  args::Command& run =
      c.subcommand("run", "Run a suite, or tests named with --test, once; waits and prints each case");
  // required_unless plus conflicts_with means exactly one of a suite name or --test patterns must
  // be given.
  run.positional("name").required().required_unless("tests").conflicts_with("tests").help("The suite to run (or --test)");
  run.option("tests").long_name("test").value_name("PATTERN").repeatable().help(
      "A test to run instead of a suite; * matches any run of characters (repeatable)");
  run.option("revision").integer<int64_t>().value_name("REVISION").help(
      "Read the tests from this revision (default: the head)");
  run.option("change_set").value_name("CS").help(
      "Run the tests of a change set (unreviewed: exploration runners, no secrets)");
  run.flag("files").help(
      "Send the Test and Suite files changed in the working copy (unreviewed: exploration runners, no secrets)");
  run.option("runner").value_name("R").help("Only this runner: host name or agent id");
  run.option("label").long_name("ref").value_name("REF").help("A label of the run, such as the commit under test");
  run.option("idempotency_key").value_name("K").help(
      "The same key within 24 h returns the run it started instead of starting another");
  run.option("queue_timeout").value_name("D").help("How long a case may wait for a runner (default 10m, at most 1h)");
  run.option("timeout").value_name("D").help("Stop waiting after this long (exit 7; the run goes on)");
  run.flag("cancel_on_timeout").requires_arg("timeout").help("Cancel the run when --timeout expires");
  run.option("junit").path().value_name("FILE").help("Write the JUnit XML here once the run ends (or the wait does)");
  run.option("report").path().value_name("FILE").help(
      "Write the self-contained HTML audit report here once the run ends (or the wait does)");
  run.option("out").path().value_name("DIR").help("Download the evidence of the failed tries into DIR/<test>/");
  run.option("environment").long_name("env").value_name("NAME").help(
      "The Environment the cases take their values and runners from (default: the Suite's)");
  run.option("params").long_name("param").value_name("K=V").repeatable().help(
      "A parameter's value, above the Suite's and the environment's (repeatable; plain parameters outside the "
      "browser target)");
  // The parser enforces the 0 to 2 range, so from_matches never sees a larger retry count.
  run.option("retries").integer<uint8_t>(0, 2).value_name("N").help(
      "Further tries of a failed case, 0 to 2 (default: the Suite's)");
  // The upper bound is the largest uint32_t, so any positive count that fits the type is accepted.
  run.option("max_parallel").integer<uint32_t>(1, 4294967295u).value_name("N").help(
      "At most this many cases at once (default: the Suite's, else no limit)");
  // With neither flag given, the Suite's own setting applies; both together are refused.
  run.flag("fail_fast").conflicts_with("no_fail_fast").help(
      "The first case that fails for good cancels the queued ones (default: the Suite's)");
  run.flag("no_fail_fast").help("Run every case even when one fails, for a Suite with failFast");
  run.option("evidence").values({"trace", "always"}).value_name("MODE").help(
      "Raise the evidence of every test whose evidence is not off (`trace` or `always`)");
  run.arg_group("source").args({"revision", "change_set", "files"});
  run.arg_group("SuiteRunArgs")
      .args({"name", "tests", "revision", "change_set", "files", "runner", "label", "idempotency_key", "queue_timeout",
             "timeout", "cancel_on_timeout", "junit", "report", "out", "environment", "params", "retries",
             "max_parallel", "fail_fast", "no_fail_fast", "evidence"})
      .multiple();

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
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "list") return SuiteCmd{List{}};
  if (sub->name == "show") return SuiteCmd{Show{TRY(s.required<std::string>("name"))}};
  if (sub->name == "run") {
    // SuiteRunArgs is built by position, so the order of these values must follow the struct's
    // member order; a new option has to be inserted at the matching place.
    return SuiteCmd{SuiteRunArgs{
        s.optional<std::string>("name"), s.list<std::string>("tests"), s.optional<int64_t>("revision"),
        s.optional<std::string>("change_set"), s.flag("files"), s.optional<std::string>("runner"),
        s.optional<std::string>("label"), s.optional<std::string>("idempotency_key"),
        s.optional<std::string>("queue_timeout"), s.optional<std::string>("timeout"), s.flag("cancel_on_timeout"),
        s.optional<fs::path>("junit"), s.optional<fs::path>("report"), s.optional<fs::path>("out"),
        s.optional<std::string>("environment"), s.list<std::string>("params"), s.optional<uint8_t>("retries"),
        s.optional<uint32_t>("max_parallel"), s.flag("fail_fast"), s.flag("no_fail_fast"), s.optional<std::string>("evidence")}};
  }
  if (sub->name == "runs")
    return SuiteCmd{Runs{s.optional<std::string>("suite"), s.optional<std::string>("state"),
                         s.optional<std::string>("result"), s.optional<std::string>("label"),
                         s.optional<std::string>("environment")}};
  if (sub->name == "run-show")
    return SuiteCmd{RunShow{TRY(s.required<std::string>("id")), s.optional<fs::path>("junit"),
                            s.optional<fs::path>("report"), s.optional<fs::path>("evidence")}};
  if (sub->name == "cancel") return SuiteCmd{Cancel{TRY(s.required<std::string>("id"))}};
  // A subcommand name with no branch above becomes an invalid-subcommand error.
  return args::invalid_subcommand_error(sub->name);
}

// ---- Suites

std::optional<spec::Suite> read_suite_file(const Json& entry) {
  const std::string* path = string_member(entry, "path");
  const std::string* content = string_member(entry, "content");
  // Entries without a string path or string content are treated as not being Suites.
  if (!path || !content) return std::nullopt;
  spec::SpecFileResult loaded = spec::load_spec_file(*path, *content);
  auto* spec = std::get_if<spec::LoadedSpec>(&loaded);
  // Files that fail to load, or that load as another kind, give no Suite, and callers show "-" or
  // a "not a Suite" error.
  if (!spec || spec->object.kind != SpecKind::Suite) return std::nullopt;
  return std::get<spec::Suite>(std::move(spec->object.spec));
}

// Labels are filled only when asked for, and resolve_suite_places reads them with at() for suites
// with a test selector, where an empty list would throw std::out_of_range.
TestNames test_names(const Json& test_listing, bool with_labels) {
  TestNames out;
  for (const Json& entry : array_member(test_listing, "items")) {
    out.names.push_back(name_of(entry));
    if (with_labels) out.labels.push_back(test_labels(entry));
  }
  return out;
}

SuitePlaces resolve_suite_places(const spec::Suite& suite, const TestNames& listing) {
  // By name: the place and the label of the item that took it first.
  std::map<std::string_view, std::pair<size_t, size_t>> found;
  SuitePlaces out;
  for (size_t pattern = 0; pattern < suite.tests.size(); ++pattern) {
    bool matched = false;
    for (size_t place = 0; place < listing.names.size(); ++place) {
      if (!spec::star_pattern_matches(suite.tests[pattern], listing.names[place])) continue;
      matched = true;
      // try_emplace keeps the first claim. For example, with patterns ["a*","*"] and names
      // ["ab","c"], ab goes to (0,0) and c to (1,1); duplicate names keep only their first place.
      found.try_emplace(listing.names[place], place, pattern);
    }
    // A pattern counts as matched even when every test it matches was already taken by an earlier
    // pattern.
    if (!matched) out.unmatched.push_back(suite.tests[pattern]);
  }
  if (suite.test_selector) {
    for (size_t place = 0; place < listing.names.size(); ++place) {
      // The selector adds only tests that no pattern took, and it is judged by the labels at the
      // same place.
      if (found.contains(listing.names[place]) || !selector_matches(*suite.test_selector, listing.labels.at(place)))
        continue;
      found.try_emplace(listing.names[place], place, suite.tests.size());
    }
  }
  // The map iterates by name, so out.tests comes out in name order, not listing order.
  for (const auto& [name, taken] : found) out.tests.push_back(taken);
  return out;
}

SuiteResolution resolve_suite_tests(const spec::Suite& suite, const Json& test_listing) {
  SuitePlaces places = resolve_suite_places(suite, test_names(test_listing, suite.test_selector.has_value()));
  const Json& items = array_member(test_listing, "items");
  SuiteResolution out;
  // A label index past the last pattern means the selector took the test, and the text shown is
  // testSelector(...) with the selector's cell.
  for (const auto& [place, label] : places.tests)
    out.tests.push_back({items[place], label < suite.tests.size()
                                           ? suite.tests[label]
                                           : "testSelector(" + selector_cell(*suite.test_selector) + ")"});
  out.unmatched = std::move(places.unmatched);
  return out;
}

std::string suite_tests_cell(const spec::Suite& suite) {
  std::vector<std::string> parts = suite.tests;
  // For example, tests ["a","b*"] with no selector give "a,b*"; no tests and no selector give "-".
  if (suite.test_selector) parts.push_back("selector(" + selector_cell(*suite.test_selector) + ")");
  return parts.empty() ? "-" : joined(parts, ",");
}

std::string suite_selector_cell(const spec::Suite& suite) {
  return suite.selector ? selector_cell(*suite.selector) : "each test's own";
}

std::string suite_show_text(const Json& entry, const spec::Suite& suite, const Json& revision,
                            const SuiteResolution& resolution, const Json& runs) {
  Fields fields = {
      {"name", cell_text(entry, "name")},
      {"owner", cell_text(entry, "owner")},
      {"path", cell_text(entry, "path")},
      {"revision", value_to_cell(revision)},
      {"tests", suite.tests.empty() ? "-" : joined(suite.tests, ", ")},
      {"selector", suite_selector_cell(suite)},
  };
  if (suite.test_selector) fields.emplace_back("test selector", selector_cell(*suite.test_selector));
  if (suite.setup) fields.emplace_back("setup", *suite.setup);
  if (suite.teardown) fields.emplace_back("teardown", *suite.teardown);
  // A schedule shows its timezone, with UTC when none is set.
  if (suite.schedule) fields.emplace_back("schedule", fmt::format("{} ({})", *suite.schedule, suite.timezone.value_or("UTC")));
  if (!suite.matrix.empty()) {
    std::vector<std::string> items;
    for (const auto& [name, values] : suite.matrix) {
      std::vector<std::string> texts;
      for (const Json& value : values) texts.push_back(display_value_text(value));
      // For example, browser with ["chrome","firefox"] shows as browser=[chrome,firefox].
      items.push_back(fmt::format("{}=[{}]", name, joined(texts, ",")));
    }
    fields.emplace_back("matrix", joined(items, ", "));
  }
  if (!suite.cases.empty()) {
    std::vector<std::string> names;
    for (const spec::SuiteCaseRow& row : suite.cases) names.push_back(row.name);
    fields.emplace_back("cases", joined(names, ", "));
  }
  if (!suite.quarantine.empty()) fields.emplace_back("quarantine", joined(suite.quarantine, ", "));
  if (!suite.notify.empty()) {
    std::vector<std::string> labels;
    for (const spec::SuiteNotify& notify : suite.notify)
      labels.push_back(fmt::format("{}:{}", spec::EnumInfo<spec::SuiteNotifyKind>::names[static_cast<size_t>(notify.kind)], notify.url));
    fields.emplace_back("notify", joined(labels, ", "));
  }
  std::vector<TableRow> rows;
  for (const SuiteTestEntry& test : resolution.tests)
    rows.push_back({cell_text(test.file, "name"), test.label, cell_text(test.file, "owner"), cell_text(test.file, "path")});
  std::string text = format_fields(fields) + "\n" + render_table({"TEST", "ENTRY", "OWNER", "PATH"}, rows);
  // Unmatched patterns are warned about after the test table, one line each.
  for (const std::string& pattern : resolution.unmatched) text += fmt::format("warning: {} matches no test\n", pattern);
  // The runs table is added only when runs has a non-empty items array.
  if (const Json& items = member(runs, "items"); items.is_array() && !items.empty())
    text += "\n" + print_suite_runs_table(runs);
  return text;
}

// ---- Outputs

std::vector<FailedTry> collect_failed_tries(const Json& run) {
  std::vector<FailedTry> out;
  std::set<std::string> used;
  // The next number to try per folder: a server may list a million cases
  // of one test, and counting up from 2 for each would take their square.
  std::map<std::string, int64_t> next_number;
  for (const Json& test_case : array_member(run, "cases")) {
    // An unusable test name becomes the folder "case", and a non-empty variant adds a subfolder,
    // with "variant" when its text is unusable.
    std::string base = folder_name(member(test_case, "test")).value_or("case");
    if (const std::string* variant = string_member(test_case, "variant"); variant && !variant->empty())
      base += "/" + folder_name(member(test_case, "variant")).value_or("variant");
    std::vector<const Json*> kept;
    // The case itself may be kept as well as its tries, and each kept entry gets its own folder.
    if (kept_try(test_case)) kept.push_back(&test_case);
    for (const Json& entry : array_member(test_case, "tries"))
      if (kept_try(entry)) kept.push_back(&entry);
    for (const Json* entry : kept) {
      std::string folder = base;
      // try-N subfolders are used only when two or more entries are kept, and a missing try number
      // counts as 1.
      if (kept.size() >= 2) folder += fmt::format("/try-{}", int64_member(*entry, "try").value_or(1));
      std::string unique = folder;
      // Clashing folders get a numbered suffix. For example, two cases of test login with one kept
      // entry each give login and then login-2, and a third gives login-3 directly from
      // next_number.
      if (used.contains(unique)) {
        int64_t& n = next_number.try_emplace(folder, 2).first->second;
        do unique = fmt::format("{}-{}", folder, n++);
        while (used.contains(unique));
      }
      used.insert(unique);
      // kept_try has already required test_run to be a string, so the dereference here has a
      // value.
      out.push_back({std::move(unique), *string_member(*entry, "test_run")});
    }
  }
  return out;
}

Status check_output_files(const CommandContext& ctx, const std::optional<fs::path>& junit,
                          const std::optional<fs::path>& report, const std::optional<fs::path>& evidence) {
  // Both files are checked before the evidence folder, and the first failure is returned.
  for (const std::optional<fs::path>& typed : {junit, report})
    if (typed) TRY(check_output_file(full_path(ctx, *typed)));
  if (evidence) TRY(check_output_folder(full_path(ctx, *evidence)));
  return {};
}

Result<SuiteRunOutputs> download_suite_run_outputs(CommandContext& ctx, const Json& run,
                                                   const std::optional<fs::path>& junit,
                                                   const std::optional<fs::path>& report,
                                                   const std::optional<fs::path>& evidence) {
  SuiteRunOutputs outputs;
  if (!junit && !report && !evidence) return outputs;
  // The run id comes from the server and must pass path_segment_from_server before it is used in a
  // URL.
  std::string base = "/api/v1/suite-runs/" + TRY(path_segment_from_server("suite run", cell_text(run, "id")));
  // JUnit is written before the report, so if the report fails, the JUnit file has already been
  // replaced.
  if (junit) outputs.junit_file = TRY(write_output_file(ctx, *junit, TRY(api_get_bytes(*ctx.api, base + "/junit"))));
  if (report)
    outputs.report_file = TRY(write_output_file(ctx, *report, TRY(api_get_bytes(*ctx.api, base + "/report"))));
  if (evidence) {
    for (const FailedTry& failed : collect_failed_tries(run)) {
      std::string segment = TRY(path_segment_from_server("test run", failed.test_run));
      // A test run without `evidence` has none to download.
      Json test_run = TRY(api_get_json(*ctx.api, "/api/v1/test-runs/" + segment, Expect::Document));
      // folder can hold slashes from the variant and try parts, so evidence lands in nested
      // folders under the chosen directory.
      const fs::path dir = full_path(ctx, *evidence) / path_from_utf8(failed.folder);
      std::vector<std::string> written = TRY(download_test_evidence(ctx, failed.test_run, test_run, dir));
      outputs.evidence_files.insert(outputs.evidence_files.end(), written.begin(), written.end());
    }
  }
  return outputs;
}

// ---- Group

HandlerOutcome run_suite_command(CommandContext& ctx, const SuiteCmd& cmd) {
  if (std::holds_alternative<SuiteCmd::List>(cmd.command)) return run_list(ctx);
  if (const auto* show = std::get_if<SuiteCmd::Show>(&cmd.command)) return run_show(ctx, *show);
  if (const auto* run = std::get_if<SuiteCmd::Run>(&cmd.command)) return start_suite_run(ctx, *run);
  if (const auto* runs = std::get_if<SuiteCmd::Runs>(&cmd.command)) return run_runs(ctx, *runs);
  if (const auto* show = std::get_if<SuiteCmd::RunShow>(&cmd.command)) return run_run_show(ctx, *show);
  // Cancel is the only alternative left, so a new alternative added without a branch makes
  // std::get throw std::bad_variant_access.
  return run_cancel(ctx, std::get<SuiteCmd::Cancel>(cmd.command));
}

const cli::TopCommand& suite_command() {
  // The function-local static is built once, on first call, even if several threads make that
  // first call at the same time.
  static const cli::TopCommand row{
      .name = "suite",
      .help = "Suites and suite runs: a set of tests run once, now, a case per test",
      .kind = cli::TopCommand::Kind::Group,
      .define = &SuiteCmd::define,
      .from_matches = &cli::any_from_matches<SuiteCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // The any must hold a SuiteCmd; if it holds anything else, std::any_cast throws
        // std::bad_any_cast.
        return run_suite_command(ctx, std::any_cast<const SuiteCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
