// The texts that show suite runs: the runs table, the summary line, the
// cases table with a row per try, the run detail of `suite run-show` with
// its comparison and excluded tests. Views never fail: a missing or
// mistyped member shows as "-" or a fixed word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "output/context.h"
#include "output/output.h"

namespace qm {

std::string print_suite_runs_table(const Json& reply);
TableRow suite_run_row(const Json& run);
// `result` when it is a string (even empty), else `state`, else "-".
std::string suite_run_outcome(const Json& value);
std::string suite_run_requested_by(const Json& run);

// The describing parts and the count parts of a run, as the summary joins
// them.
std::vector<std::string> suite_run_count_parts(const Json& run);
// "{outcome} suite run {id} ({parts}): {counts}", without a line end.
std::string print_suite_run_summary(const Json& run);

std::string print_suite_cases_table(const Json& run);
// The cases table's headers: TRY only when the run has retries.
std::vector<std::string> suite_case_headers(const Json& run);
std::vector<TableRow> suite_case_rows(const Json& test_case, const Json& run);
std::string suite_case_label(const Json& test_case);
// One row of the cases table: label, outcome, try label (when the run has
// retries), runner, duration, message.
TableRow suite_case_try_row(const std::string& label, const Json& entry, std::string outcome, const Json& run);
bool suite_run_has_retries(const Json& run);
std::string suite_case_outcome(const Json& test_case);
// "{try} of {retries + 1}".
std::string suite_try_label(const Json& entry, const Json& run);
// A duration in seconds with one decimal, ties rounded away from zero
// (1250 gives "1.3s"); "-" for anything but an integer.
std::string suite_duration_cell(const Json& entry);

// JSON: the run itself; otherwise the cases table, an empty line and the
// summary.
Status print_suite_run_result(CommandContext& ctx, const Json& run);

std::string print_suite_run_detail(const Json& run);
// Empty when the run has no comparison.
std::string print_suite_run_comparison(const Json& run);
std::string comparison_list_cell(const Json& comparison, std::string_view key);
std::string excluded_tests_text(const Json& run);

}  // namespace qm
