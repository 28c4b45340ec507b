/*
 * Turns suite-run JSON into the texts the suite commands print: the runs table, a one-line
 * summary, the cases table and the run-show detail. Small cell helpers for outcome, label, try,
 * duration and message feed the table rows. The summary joins two lists built from the same run
 * object: the describing parts, then the count parts. Only print_suite_run_result writes anything;
 * it prints either the run as pretty JSON or the cases table followed by the summary.
 */
#include "commands/testing/suite_views.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/common.h"

namespace qm {

namespace {

// The counts printed after the case count, in this order, each only when it is at least 1. "cases"
// is left out because it always leads the list.
constexpr std::string_view kCountKeys[] = {"passed", "flaky", "failed", "error", "cancelled", "unknown", "quarantined"};

}  // namespace

// Only an integer `retries` of 1 or more counts. A missing, string or zero value gives false,
// which also removes the TRY column and the try labels from the cases table.
bool suite_run_has_retries(const Json& run) { return int64_member(run, "retries").value_or(0) >= 1; }

namespace {

// fmt::join puts the separator only between items, so an empty vector gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  return fmt::format("{}", fmt::join(parts, separator));
}

// `message`, else `waiting.message`, else "-".
std::string message_cell(const Json& entry) {
  // A string `message` is used as is, even when empty, before `waiting` is looked at.
  if (const std::string* message = string_member(entry, "message")) return *message;
  if (const std::string* waiting = string_member(member(entry, "waiting"), "message")) return *waiting;
  return "-";
}

// The parenthesised part of the summary: the suite or "tests", then the revision behind an "r", so
// a missing revision reads "r-". Schedule, the unreviewed source, the environment and the ref are
// added only when present.
std::vector<std::string> describing_parts(const Json& run) {
  std::vector<std::string> parts;
  const std::string* suite = string_member(run, "suite");
  parts.push_back(suite ? "suite " + *suite : "tests");
  parts.push_back("r" + cell_text(run, "/source/revision"));
  if (member(run, "trigger") == "schedule") parts.push_back("schedule");
  // Any kind other than the string "revision" is flagged, a missing source included. In that case
  // the kind cell is "-" and the part reads "- (unreviewed)".
  if (member(member(run, "source"), "kind") != "revision")
    parts.push_back(cell_text(run, "/source/kind") + " (unreviewed)");
  if (const std::string* environment = string_member(run, "environment"))
    parts.push_back("environment " + *environment);
  if (const std::string* ref = string_member(run, "ref")) parts.push_back("ref " + *ref);
  return parts;
}

}  // namespace

// The caller supplies the label and the outcome. The TRY cell is placed third only when the run
// has retries, which matches the index suite_case_headers inserts at, so the two must change
// together.
TableRow suite_case_try_row(const std::string& label, const Json& entry, std::string outcome, const Json& run) {
  TableRow row = {label, std::move(outcome)};
  if (suite_run_has_retries(run)) row.push_back(suite_try_label(entry, run));
  row.push_back(cell_text(entry, "/runner/name"));
  row.push_back(suite_duration_cell(entry));
  row.push_back(message_cell(entry));
  return row;
}

namespace {

// Unlike the cases table, the detail row always carries a try label. It also shows attempt, the
// raw duration_ms and test_run without formatting.
TableRow detail_row(const std::string& label, const Json& run, const Json& entry, std::string state,
                    std::string result) {
  return {label,
          std::move(state),
          std::move(result),
          suite_try_label(entry, run),
          cell_text(entry, "/runner/name"),
          cell_text(entry, "attempt"),
          cell_text(entry, "duration_ms"),
          cell_text(entry, "test_run"),
          message_cell(entry)};
}

}  // namespace

std::string suite_run_outcome(const Json& value) {
  if (const std::string* result = string_member(value, "result")) return *result;
  if (const std::string* state = string_member(value, "state")) return *state;
  return "-";
}

// Only a string display name counts. Otherwise a scheduled run reads "schedule" and any other run
// reads "-"; for example, `requested_by: {}` with no trigger gives "-".
std::string suite_run_requested_by(const Json& run) {
  if (const Json* name = json_pointer_find(run, "/requested_by/display_name"); name && name->is_string())
    return name->get<std::string>();
  return member(run, "trigger") == "schedule" ? "schedule" : "-";
}

TableRow suite_run_row(const Json& run) {
  return {cell_text(run, "id"),
          cell_text(run, "suite"),
          suite_run_outcome(run),
          cell_text(run, "environment"),
          cell_text(run, "/source/kind"),
          "r" + cell_text(run, "/source/revision"),
          cell_text(run, "ref"),
          cell_text(run, "/counts/cases"),
          cell_text(run, "/counts/flaky"),
          suite_run_requested_by(run),
          time_cell_text(run, "created_at")};
}

// A reply without `items` renders only the header row.
std::string print_suite_runs_table(const Json& reply) {
  std::vector<TableRow> rows;
  for (const Json& run : array_member(reply, "items")) rows.push_back(suite_run_row(run));
  return render_table({"RUN", "SUITE", "RESULT", "ENV", "SOURCE", "REVISION", "REF", "CASES", "FLAKY", "BY", "CREATED"},
                      rows);
}

// Example: counts {cases 10, flaky 1, quarantined 2} on a running run with four case entries,
// three of them finished, gives "10 case(s), 1 flaky, 2 quarantined, 7 not ended".
std::vector<std::string> suite_run_count_parts(const Json& run) {
  const Json& counts = member(run, "counts");
  int64_t cases = int64_member(counts, "cases").value_or(0);
  std::vector<std::string> parts = {fmt::format("{} case(s)", cases)};
  for (std::string_view key : kCountKeys)
    if (std::optional<int64_t> n = int64_member(counts, key); n && *n >= 1) parts.push_back(fmt::format("{} {}", *n, key));
  // This part appears only when the run carries a `cases` array and its state is not "finished".
  // The value is the counted cases minus the finished entries, held at 0 when more entries have
  // finished than were counted.
  if (const Json& all = member(run, "cases"); all.is_array() && member(run, "state") != "finished") {
    int64_t finished = 0;
    for (const Json& c : all) finished += member(c, "state") == "finished" ? 1 : 0;
    parts.push_back(fmt::format("{} not ended", cases > finished ? cases - finished : 0));
  }
  // The excluded count comes from the array's size, not from `counts`.
  if (const Json& excluded = member(run, "excluded"); excluded.is_array() && !excluded.empty())
    parts.push_back(fmt::format("{} excluded", excluded.size()));
  return parts;
}

// Outcome first, then the id, the describing parts in parentheses and the counts after the colon.
std::string print_suite_run_summary(const Json& run) {
  return fmt::format("{} suite run {} ({}): {}", suite_run_outcome(run), cell_text(run, "id"),
                     joined(describing_parts(run), ", "), joined(suite_run_count_parts(run), ", "));
}

// A missing test name gives an empty label, so a case with only a variant "v" reads " [v]". An
// empty variant adds nothing. Only the phases "setup" and "teardown" add a prefix.
std::string suite_case_label(const Json& test_case) {
  const std::string* test = string_member(test_case, "test");
  std::string label = test ? *test : std::string();
  if (const std::string* variant = string_member(test_case, "variant"); variant && !variant->empty())
    label = fmt::format("{} [{}]", label, *variant);
  const Json& phase = member(test_case, "phase");
  if (phase == "setup") return "[setup] " + label;
  if (phase == "teardown") return "[teardown] " + label;
  return label;
}

// Only boolean true counts as a flag, so `"flaky": "yes"` adds nothing. The flags follow the
// outcome in parentheses, flaky before quarantined.
std::string suite_case_outcome(const Json& test_case) {
  std::vector<std::string> flags;
  if (is_true(test_case, "flaky")) flags.emplace_back("flaky");
  if (is_true(test_case, "quarantined")) flags.emplace_back("quarantined");
  std::string outcome = suite_run_outcome(test_case);
  return flags.empty() ? outcome : fmt::format("{} ({})", outcome, joined(flags, ", "));
}

// The try number defaults to 1. A missing or non-integer `retries` makes the total "1", and
// retries 2 gives "1 of 3".
std::string suite_try_label(const Json& entry, const Json& run) {
  int64_t number = int64_member(entry, "try").value_or(1);
  std::optional<int64_t> retries = int64_member(run, "retries");
  // retries + 1, in full even for the largest integer.
  std::string of = !retries ? "1"
                   : *retries < INT64_MAX ? std::to_string(*retries + 1)
                                          : std::to_string(static_cast<uint64_t>(*retries) + 1);
  return fmt::format("{} of {}", number, of);
}

std::string suite_duration_cell(const Json& entry) {
  std::optional<int64_t> ms = int64_member(entry, "duration_ms");
  // A float, a string or an integer beyond int64 all give "-".
  if (!ms) return "-";
  // Tenths of a second, half away from zero, in integer arithmetic.
  uint64_t magnitude = *ms < 0 ? 0 - static_cast<uint64_t>(*ms) : static_cast<uint64_t>(*ms);
  // Example: 1249 gives 12 tenths plus 0, because 49 is below 50, which prints "1.2s". -1250 gives
  // 12 plus 1, which prints "-1.3s".
  uint64_t tenths = magnitude / 100 + (magnitude % 100 >= 50 ? 1 : 0);
  return fmt::format("{}{}.{}s", *ms < 0 ? "-" : "", tenths / 10, tenths % 10);
}

// One row per earlier try, each with that try's own outcome, then a final row for the case itself
// with its flags. A case with one earlier try therefore gives two rows.
std::vector<TableRow> suite_case_rows(const Json& test_case, const Json& run) {
  std::string label = suite_case_label(test_case);
  std::vector<TableRow> rows;
  for (const Json& entry : array_member(test_case, "tries"))
    rows.push_back(suite_case_try_row(label, entry, suite_run_outcome(entry), run));
  rows.push_back(suite_case_try_row(label, test_case, suite_case_outcome(test_case), run));
  return rows;
}

std::vector<std::string> suite_case_headers(const Json& run) {
  std::vector<std::string> headers = {"TEST", "RESULT", "RUNNER", "DURATION", "MESSAGE"};
  if (suite_run_has_retries(run)) headers.insert(headers.begin() + 2, "TRY");
  return headers;
}

// The rows keep case order, with each case's tries before its final row.
std::string print_suite_cases_table(const Json& run) {
  std::vector<TableRow> rows;
  for (const Json& test_case : array_member(run, "cases"))
    for (TableRow& row : suite_case_rows(test_case, run)) rows.push_back(std::move(row));
  return render_table(suite_case_headers(run), rows);
}

Status print_suite_run_result(CommandContext& ctx, const Json& run) {
  if (ctx.json) return print_json_pretty(ctx, run);
  return write_stdout(ctx, fmt::format("{}\n{}\n", print_suite_cases_table(run), print_suite_run_summary(run)));
}

// Non-string entries are skipped, so ["a", 3] shows "a". An empty or missing list shows "-".
std::string comparison_list_cell(const Json& comparison, std::string_view key) {
  std::vector<std::string> names;
  for (const Json& name : array_member(comparison, key))
    if (name.is_string()) names.push_back(name.get<std::string>());
  return names.empty() ? "-" : joined(names, ", ");
}

// Returns an empty string unless `compared_with` is an object; print_suite_run_detail checks for
// that empty string.
std::string print_suite_run_comparison(const Json& run) {
  const Json& comparison = member(run, "compared_with");
  if (!comparison.is_object()) return {};
  const std::string* previous = string_member(comparison, "run");
  return fmt::format("compared with suite run {}: new failures: {}; fixed: {}; still failing: {}",
                     previous ? *previous : "-", comparison_list_cell(comparison, "new_failures"),
                     comparison_list_cell(comparison, "fixed"), comparison_list_cell(comparison, "still_failing"));
}

std::string excluded_tests_text(const Json& run) {
  std::string text;
  for (const Json& entry : array_member(run, "excluded"))
    text += fmt::format("excluded: {} ({})\n", cell_text(entry, "test"), cell_text(entry, "reason"));
  return text;
}

std::string print_suite_run_detail(const Json& run) {
  // A missing or non-integer `max_parallel` reads "no limit", and a missing trigger reads
  // "manual".
  std::optional<int64_t> max_parallel = int64_member(run, "max_parallel");
  const std::string* trigger = string_member(run, "trigger");
  Fields fields = {
      {"run", cell_text(run, "id")},
      {"suite", cell_text(run, "suite")},
      {"state", cell_text(run, "state")},
      {"result", cell_text(run, "result")},
      {"environment", cell_text(run, "environment")},
      {"params", cell_text(run, "params")},
      {"retries", cell_text(run, "retries")},
      {"max parallel", max_parallel ? std::to_string(*max_parallel) : "no limit"},
      {"fail fast", cell_text(run, "fail_fast")},
      {"evidence", cell_text(run, "evidence")},
      {"source", cell_text(run, "/source/kind")},
      {"revision", cell_text(run, "/source/revision")},
      {"ref", cell_text(run, "ref")},
      {"trigger", trigger ? *trigger : "manual"},
      {"by", suite_run_requested_by(run)},
      {"created", time_cell_text(run, "created_at")},
      {"finished", time_cell_text(run, "finished_at")},
      {"counts", joined(suite_run_count_parts(run), ", ")},
  };
  std::string text = format_fields(fields);
  // Files are listed only when `source.files` is a non-empty array.
  if (const Json* files = json_pointer_find(run, "/source/files"); files && files->is_array() && !files->empty())
    text += fmt::format("files: {}\n", value_to_cell(*files));
  // A blank line always separates the fields from the table.
  text += "\n";

  std::vector<TableRow> rows;
  for (const Json& test_case : array_member(run, "cases")) {
    std::string label = suite_case_label(test_case);
    for (const Json& entry : array_member(test_case, "tries"))
      rows.push_back(detail_row(label, run, entry, "finished", suite_run_outcome(entry)));
    // A null result shows "-" here, although suite_case_outcome would fall back to the state. A
    // queued case with `result: null` therefore shows "-".
    const Json& result = member(test_case, "result");
    rows.push_back(detail_row(label, run, test_case, cell_text(test_case, "state"),
                              result.is_null() ? "-" : suite_case_outcome(test_case)));
  }
  // The header row is rendered even when there are no cases.
  text += render_table({"TEST", "STATE", "RESULT", "TRY", "RUNNER", "ATTEMPT", "MS", "RUN", "MESSAGE"}, rows);
  text += excluded_tests_text(run);
  if (std::string comparison = print_suite_run_comparison(run); !comparison.empty()) text += comparison + "\n";
  return text;
}

}  // namespace qm
