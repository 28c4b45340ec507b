/*
 * Builds the texts of test runners: the single cells of the runners table, one RunnerRow per
 * record with its sort order, the whole table, and the labelled lines of the detail view. Every
 * reader goes through member, is_true, count_member and similar helpers on the server's record,
 * mostly under its nested "runner" object. Absent or wrongly typed values become "-" or a fixed
 * word, so no function here fails. The table and print_runner_detail share the cell functions, so
 * the ONLINE and DESKTOP texts read the same in both views.
 */
#include "commands/testing/runner_views.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/case.h"
#include "commands/common.h"

namespace qm {

namespace {

// The facts a runner reports about itself sit under "runner". The tests show that chained lookups
// through a missing or non-object value end in absent values rather than errors.
const Json& runner_facts(const Json& runner) { return member(runner, "runner"); }
const Json& desktop_of(const Json& runner) { return member(runner_facts(runner), "desktop"); }

// Known holder kinds get a phrase that reads before the holder's name. Any other kind is shown as
// sent, so a kind of "suite" with name "s" gives "busy (suite s)".
std::string holder_label(const std::string& kind) {
  if (kind == "trial") return "trial run of";
  if (kind == "manual") return "manual run of";
  if (kind == "session") return "exploration session of";
  return kind;
}

// " since {}" when the member is a timestamp text, else nothing.
std::string since_text(const Json& object, std::string_view key) {
  if (!member(object, key).is_string()) return "";
  return " since " + time_cell_text(object, key);
}

// A string member's text after a separator, or nothing.
std::string suffix_if_string(const Json& object, std::string_view key, std::string_view separator) {
  const Json& v = member(object, key);
  if (!v.is_string()) return "";
  return fmt::format("{}{}", separator, v.get_ref<const std::string&>());
}

// A value missing from the drain, or one outside int64 range, counts as 0. The tests give holds of
// 9223372036854775808 and get "0 held".
int64_t held(const Json& drain) { return int64_member(drain, "holds").value_or(0); }

// The product and the version are kept only when they are strings, so a numeric version drops out;
// with neither, the text is "none found". Unless available is exactly true, ", not available"
// follows, then ": " and the message when one is given.
std::string browser_line(const Json& runner) {
  const Json& browser = member(runner_facts(runner), "browser");
  if (browser.is_null()) return "-";
  const Json versions[] = {member(browser, "product"), member(browser, "version")};
  std::string words = fmt::format("{}", fmt::join(collect_version_rows(versions), " "));
  if (words.empty()) words = "none found";
  if (is_true(browser, "available")) return words;
  return words + ", not available" + suffix_if_string(browser, "message", ": ");
}

// The session number is appended only when count_member reads it as an unsigned count. A session
// of -1 leaves just the user text, which is "-" when the user is missing.
std::string desktop_user_line(const Json& desktop) {
  std::string text = cell_text(desktop, "user");
  if (std::optional<uint64_t> session = count_member(desktop, "session"))
    text += fmt::format(", session {}", *session);
  return text;
}

// There is no screen line unless both width and height are unsigned counts. Scale defaults to 100,
// so a width of 1920 and height of 1080 read "1920x1080 at 100 %".
std::optional<std::string> screen_line(const Json& desktop) {
  const Json& screen = member(desktop, "screen");
  std::optional<uint64_t> width = count_member(screen, "width");
  std::optional<uint64_t> height = count_member(screen, "height");
  if (!width || !height) return std::nullopt;
  return fmt::format("{}x{} at {} %", *width, *height, count_member(screen, "scale").value_or(100));
}

// Keeps the precedence of the trust cell and extends its two restricted cases with the time since
// and what the runner may receive. "trusted" and "-" pass through unchanged.
std::string trust_line(const Json& runner) {
  std::string cell = runner_trust_cell(runner);
  const Json& facts = runner_facts(runner);
  if (cell == "administrator")
    return fmt::format("administrator's desktop{}: receives no secrets", since_text(facts, "admin_desktop_since"));
  if (cell == "untrusted")
    return fmt::format("untrusted{}: desktop tests get only Secrets with allowInUnreviewed",
                       since_text(facts, "untrusted_desktop_since"));
  return cell;
}

// Any object under explore means the runner explores in the browser. Desktop apps are added only
// when its desktop flag is exactly true, so an empty object gives "browser".
std::string explores_line(const Json& runner) {
  const Json& explore = member(runner_facts(runner), "explore");
  if (!explore.is_object()) return "no";
  return is_true(explore, "desktop") ? "browser and desktop apps" : "browser";
}

// A state that is not a string means no drain. Otherwise the line gives the state, the time since
// ("-" when missing) and an optional reason, and the held count is added only while draining.
std::string drain_line(const Json& runner) {
  const Json& drain = member(runner, "drain");
  const Json& state = member(drain, "state");
  if (!state.is_string()) return "no";
  const std::string& s = state.get_ref<const std::string&>();
  std::string text = fmt::format("{} since {}{}", s, time_cell_text(drain, "since"), suffix_if_string(drain, "reason", ": "));
  if (s == "draining") text += fmt::format("; holds {} case(s) or session(s)", held(drain));
  return text;
}

// Pairs follow the order of labels.items(), which the tests show sorted by key: zone, pool, role
// give "pool=,role=ui,zone=a". A value that is not a string keeps its key with nothing after "=".
std::string labels_line(const Json& runner) {
  const Json& labels = member(runner, "labels");
  std::vector<std::string> pairs;
  if (labels.is_object())
    for (const auto& [key, value] : labels.items()) pairs.push_back(label_pair_text(key, value));
  if (pairs.empty()) return "-";
  return fmt::format("{}", fmt::join(pairs, ","));
}

}  // namespace

// ---- Cells

std::string runner_online_cell(const Json& runner) {
  // online must be the boolean true; a string "true" falls through. last_seen_at is read from the
  // top-level record, not from the runner facts, so it shows even without a runner object.
  if (is_true(runner_facts(runner), "online")) return "yes";
  if (member(runner, "last_seen_at").is_string()) return "no, seen " + time_cell_text(runner, "last_seen_at");
  return "never seen";
}

std::string runner_api_cell(const Json& runner) {
  const Json& facts = runner_facts(runner);
  std::string level = cell_text(facts, "test_api");
  // A too_old text only marks the level here, and the detail view shows its content. A too_old
  // that is not a string, such as true, is ignored.
  if (member(facts, "too_old").is_string()) return fmt::format("{} (too old)", level);
  return level;
}

// busy and total must both be unsigned counts. A negative or fractional value gives "-", while a
// total as large as the uint64 maximum prints in full.
std::string runner_load_text(const Json& runner, std::string_view slot) {
  const Json& load = member(member(runner_facts(runner), "load"), slot);
  std::optional<uint64_t> busy = count_member(load, "busy");
  std::optional<uint64_t> total = count_member(load, "total");
  if (!busy || !total) return "-";
  return fmt::format("{}/{}", *busy, *total);
}

// Availability is checked before load: no browser at all gives "-", and a browser whose available
// flag is not exactly true (1, for example) gives "not available".
std::string runner_cases_cell(const Json& runner) {
  const Json& browser = member(runner_facts(runner), "browser");
  if (browser.is_null()) return "-";
  if (!is_true(browser, "available")) return "not available";
  return runner_load_text(runner, "cases");
}

// A string state takes precedence over the available flag. A holder adds its kind phrase and name
// only when it is an object with a string kind. A missing name leaves an empty slot, as in "busy
// (manual run of )".
std::string runner_desktop_cell(const Json& runner) {
  const Json& desktop = desktop_of(runner);
  if (!is_true(desktop, "enabled")) return "-";
  std::string base;
  if (const Json& state = member(desktop, "state"); state.is_string())
    base = state.get<std::string>();
  else
    base = is_true(desktop, "available") ? "available" : "unavailable";
  const Json& holder = member(desktop, "holder");
  const Json& kind = member(holder, "kind");
  if (!holder.is_object() || !kind.is_string()) return base;
  const Json& name = member(holder, "name");
  return fmt::format("{} ({} {})", base, holder_label(kind.get<std::string>()),
                     name.is_string() ? name.get<std::string>() : "");
}

// The precedence is administrator, then untrusted, then trusted. The first two are read whether or
// not the desktop is enabled, while "trusted" needs an enabled desktop.
std::string runner_trust_cell(const Json& runner) {
  const Json& facts = runner_facts(runner);
  if (is_true(facts, "admin_desktop")) return "administrator";
  if (is_true(facts, "untrusted_desktop")) return "untrusted";
  if (is_true(desktop_of(runner), "enabled")) return "trusted";
  return "-";
}

// Unlike drain_line, this gives "-" when there is no state. An empty state string prints as an
// empty cell.
std::string print_runner_drain(const Json& runner) {
  const Json& drain = member(runner, "drain");
  const Json& state = member(drain, "state");
  if (!state.is_string()) return "-";
  if (state == "draining") return fmt::format("draining ({} held)", held(drain));
  return state.get<std::string>();
}

// ---- Table

RunnerRow runner_row(const Json& runner, const std::optional<std::string>& group) {
  // With a group, the label value becomes both the sort key and the first cell. A value that is
  // not a string, such as 7, shows as "-" and sorts with the missing ones. The eight fixed cells
  // follow in the order of runner_table_headers.
  RunnerRow row;
  if (group) {
    const Json& value = member(member(runner, "labels"), *group);
    row.sort_key = value.is_string() ? value.get<std::string>() : "-";
    row.cells.push_back(row.sort_key);
  }
  for (std::string cell : {cell_text(runner, "host_name"), runner_online_cell(runner), cell_text(runner, "version"),
                           runner_api_cell(runner), runner_cases_cell(runner), runner_desktop_cell(runner),
                           runner_trust_cell(runner), print_runner_drain(runner)})
    row.cells.push_back(std::move(cell));
  return row;
}

// to_upper_full upper-cases the whole key, so "a.b/c" heads its column as "A.B/C". These names
// must stay in the order of the cells that runner_row pushes.
std::vector<std::string> runner_table_headers(const std::optional<std::string>& group) {
  std::vector<std::string> headers;
  if (group) headers.push_back(to_upper_full(*group));
  for (const char* h : {"HOST", "ONLINE", "VERSION", "API", "CASES", "DESKTOP", "TRUST", "DRAIN"}) headers.push_back(h);
  return headers;
}

RowOrder runner_row_order(bool grouped) {
  // Runners without the label (or with the literal value "-") go last;
  // std::string compares bytes as unsigned, which is byte order.
  return [grouped](const TableRow& a, const TableRow& b) {
    // Only a grouped row has a key as its first cell. When exactly one row lacks the key, the
    // other row comes first; otherwise whole rows compare cell by cell, so "Z" sorts before "z"
    // and equal hosts are ordered by their later cells.
    if (grouped) {
      bool a_none = a.front() == "-";
      bool b_none = b.front() == "-";
      if (a_none != b_none) return b_none;
    }
    return a < b;
  };
}

std::string print_runners_table(const Json& items, const std::optional<std::string>& group) {
  std::vector<TableRow> rows;
  if (items.is_array())
    for (const Json& item : items) rows.push_back(runner_row(item, group).cells);
  // A stable sort keeps rows that are fully equal in their input order.
  std::stable_sort(rows.begin(), rows.end(), runner_row_order(group.has_value()));
  return render_table(runner_table_headers(group), rows);
}

// ---- Detail

std::string print_runner_detail(const Json& runner) {
  // The field order is fixed. The tests show that labels are padded to the widest one present, so
  // the alignment changes with which optional lines appear.
  const Json& facts = runner_facts(runner);
  const Json& desktop = desktop_of(runner);
  Fields fields;
  fields.emplace_back("host", cell_text(runner, "host_name"));
  fields.emplace_back("id", cell_text(runner, "id"));
  fields.emplace_back("version", cell_text(runner, "version"));
  fields.emplace_back("test api", cell_text(facts, "test_api") + suffix_if_string(facts, "too_old", ": "));
  fields.emplace_back("online", runner_online_cell(runner));
  fields.emplace_back("health", cell_text(runner, "health") + suffix_if_string(runner, "health_message", ": "));
  fields.emplace_back("browser", browser_line(runner));
  fields.emplace_back("slots", fmt::format("monitors {}, cases {}, sessions {}", runner_load_text(runner, "monitors"),
                                           runner_load_text(runner, "cases"), runner_load_text(runner, "sessions")));
  // The desktop lines, trust included, appear only for an enabled desktop, so an administrator's
  // runner without one shows no trust line.
  if (is_true(desktop, "enabled")) {
    fields.emplace_back("desktop", runner_desktop_cell(runner) + suffix_if_string(desktop, "message", ": "));
    fields.emplace_back("desktop user", desktop_user_line(desktop));
    if (std::optional<std::string> screen = screen_line(desktop)) fields.emplace_back("screen", std::move(*screen));
    if (member(desktop, "reconnected_at").is_string())
      fields.emplace_back("reconnected", time_cell_text(desktop, "reconnected_at"));
    fields.emplace_back("trust", trust_line(runner));
  }
  fields.emplace_back("explores", explores_line(runner));
  // The paired and quarantined lines need the boolean true. A quarantine without a reason string
  // shows "-".
  if (is_true(facts, "paired")) fields.emplace_back("paired", "yes");
  fields.emplace_back("drain", drain_line(runner));
  if (is_true(runner, "quarantined")) fields.emplace_back("quarantined", cell_text(runner, "quarantine_reason"));
  fields.emplace_back("labels", labels_line(runner));
  return format_fields(fields);
}

// Values that are not strings are skipped, not converted, so the output can be shorter than the
// input.
std::vector<std::string> collect_version_rows(std::span<const Json> values) {
  std::vector<std::string> texts;
  for (const Json& v : values)
    if (v.is_string()) texts.push_back(v.get<std::string>());
  return texts;
}

// The key is written as given. A value of any other type, an array included, leaves nothing after
// "=".
std::string label_pair_text(std::string_view key, const Json& value) {
  return fmt::format("{}={}", key, value.is_string() ? value.get<std::string>() : "");
}

}  // namespace qm
