// Texts of test runners (agents of kind quillmesh-agent): the runners table
// and the detail view. They read the server's record by key and never fail:
// whatever is missing or of another type shows as "-" or a fixed word.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "output/output.h"

namespace qm {

struct RunnerRow {
  std::string sort_key;  // the group label's value, "-" without it; empty when not grouped
  TableRow cells;        // with a group key, the sort key comes first
};

RunnerRow runner_row(const Json& runner, const std::optional<std::string>& group);
// HOST ONLINE VERSION API CASES DESKTOP TRUST DRAIN, after the group key in
// upper case when there is one.
std::vector<std::string> runner_table_headers(const std::optional<std::string>& group);
// The order of the runners table, over the cells of runner_row: with a
// group key, rows whose key (their first cell) is "-" last; then by the
// cells in byte order, the key first.
RowOrder runner_row_order(bool grouped);
// One row per element of `items` (none when it is not an array), sorted by
// runner_row_order.
std::string print_runners_table(const Json& items, const std::optional<std::string>& group);

std::string runner_online_cell(const Json& runner);
std::string runner_api_cell(const Json& runner);
std::string runner_cases_cell(const Json& runner);
std::string runner_desktop_cell(const Json& runner);
std::string runner_trust_cell(const Json& runner);
std::string print_runner_drain(const Json& runner);
// "busy/total" of one slot of `runner.load` ("cases", "monitors", "sessions").
std::string runner_load_text(const Json& runner, std::string_view slot);

std::string print_runner_detail(const Json& runner);

// The values that are strings, in order.
std::vector<std::string> collect_version_rows(std::span<const Json> values);
// "key=value"; nothing after "=" when the value is not a string.
std::string label_pair_text(std::string_view key, const Json& value);

}  // namespace qm
