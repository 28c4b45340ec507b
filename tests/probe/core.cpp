// Probe subcommands for the core value types: each prints its result on
// standard output, or the parser's message on standard error with exit 1.
#include <string>

#include "base/json.h"
#include "core/cron.h"
#include "core/duration.h"
#include "core/glob.h"
#include "core/selector.h"
#include "probe/probe.h"

namespace {

using qm::probe::Args;

// Prints the error chain on standard error when parsing failed, so the caller can return exit 1
// right away; true means it failed.
template <class T>
bool report_failure(const qm::Result<T>& result) {
  if (result) return false;
  qm::probe::err(result.error().chain() + "\n");
  return true;
}

// Lists the set bits of a mask as ascending bit numbers, checking all 64: mask 10 (binary 1010)
// gives [1,3].
qm::Json bit_list(uint64_t mask) {
  qm::Json list = qm::Json::array();
  for (int bit = 0; bit < 64; ++bit)
    if (mask >> bit & 1) list.push_back(bit);
  return list;
}

// Prints the parsed selector as compact JSON through selector_to_json; a wrong argument count is a
// usage error with exit 2.
qm::probe::Command selector_cmd("selector", "TEXT", [](Args args) {
  if (args.size() != 1) return qm::probe::usage_error("selector takes one TEXT");
  auto selector = qm::parse_selector_short_form(args[0]);
  if (report_failure(selector)) return 1;
  qm::probe::out(qm::json::dump(qm::selector_to_json(*selector)) + "\n");
  return 0;
});

qm::probe::Command selector_match_cmd("selector-match", "TEXT LABELS_JSON", [](Args args) {
  if (args.size() != 2) return qm::probe::usage_error("selector-match takes TEXT and LABELS_JSON");
  auto selector = qm::parse_selector_short_form(args[0]);
  if (report_failure(selector)) return 1;
  // LABELS_JSON must be an object whose values are all strings; a parse failure or a wrong shape
  // is a usage error with exit 2, unlike a bad selector, which gives 1.
  auto labels = qm::json::parse(args[1]);
  if (!labels || !labels->is_object())
    return qm::probe::usage_error("LABELS_JSON must be a JSON object of strings");
  qm::LabelMap map;
  for (const auto& [key, value] : labels->items()) {
    if (!value.is_string()) return qm::probe::usage_error("LABELS_JSON must be a JSON object of strings");
    map.emplace(key, value.get<std::string>());
  }
  qm::probe::out(qm::selector_matches(*selector, map) ? "true\n" : "false\n");
  return 0;
});

// The pattern is compiled first, so a bad pattern fails with exit 1 before TEXT is matched.
qm::probe::Command glob_cmd("glob", "PATTERN TEXT", [](Args args) {
  if (args.size() != 2) return qm::probe::usage_error("glob takes PATTERN and TEXT");
  auto pattern = qm::compile_glob(args[0]);
  if (report_failure(pattern)) return 1;
  qm::probe::out(qm::glob_match(*pattern, args[1]) ? "true\n" : "false\n");
  return 0;
});

qm::probe::Command cron_cmd("cron", "TEXT", [](Args args) {
  if (args.size() != 1) return qm::probe::usage_error("cron takes one TEXT");
  auto s = qm::parse_cron_expression(args[0]);
  if (report_failure(s)) return 1;
  // Each cron field is printed as the list of values its bitmask allows, and the two star flags as
  // the parser set them.
  qm::Json out = {{"minutes", bit_list(s->minutes)},
                  {"hours", bit_list(s->hours)},
                  {"days_of_month", bit_list(s->days_of_month)},
                  {"months", bit_list(s->months)},
                  {"days_of_week", bit_list(s->days_of_week)},
                  {"day_of_month_star", s->day_of_month_star},
                  {"day_of_week_star", s->day_of_week_star}};
  qm::probe::out(qm::json::dump(out) + "\n");
  return 0;
});

qm::probe::Command duration_cmd("duration", "TEXT", [](Args args) {
  if (args.size() != 1) return qm::probe::usage_error("duration takes one TEXT");
  auto d = qm::parse_duration(args[0]);
  if (report_failure(d)) return 1;
  // Prints the total in nanoseconds, one space, then the formatted duration text.
  qm::probe::out(std::to_string(d->total_nanos()) + " " + qm::format_duration(*d) + "\n");
  return 0;
});

}  // namespace
