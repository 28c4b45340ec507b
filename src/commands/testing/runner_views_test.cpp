/*
 * Checks the runner views against small parsed records. It covers a table of per-cell cases, rows
 * built from records of any JSON shape, the table's sort with and without a group key, the full
 * detail text, and which detail lines appear under which conditions. Comparisons are exact
 * strings, so any change of wording, padding or order in the views must be matched here.
 */
#include "commands/testing/runner_views.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

Json rec(const char* text) { return Json::parse(text); }

using Cell = std::string (*)(const Json&);

// Each case names its rule, the cell function, the record text and the exact expected text. The
// name is streamed on failure so that it identifies the case.
struct CellCase {
  const char* what;
  Cell cell;
  const char* record;
  const char* expected;
};

// One small record per rule; every cell must hold for what a server may
// send instead of the documented type.
const CellCase kCellCases[] = {
    {"online now", runner_online_cell, R"({"runner": {"online": true}, "last_seen_at": "2024-05-01T10:00:00Z"})", "yes"},
    {"offline, seen in UTC", runner_online_cell,
     R"({"runner": {"online": false}, "last_seen_at": "2024-05-01T12:00:00.5+02:00"})", "no, seen 2024-05-01T10:00:00Z"},
    {"online must be the value true", runner_online_cell, R"({"runner": {"online": "true"}})", "never seen"},
    {"no runner object, seen", runner_online_cell, R"({"last_seen_at": "2024-05-01T10:00:00Z"})",
     "no, seen 2024-05-01T10:00:00Z"},

    {"api level", runner_api_cell, R"({"runner": {"test_api": 3}})", "3"},
    {"api too old", runner_api_cell, R"({"runner": {"test_api": "2", "too_old": "needs 3"}})", "2 (too old)"},
    {"too_old true is no text", runner_api_cell, R"({"runner": {"test_api": "2", "too_old": true}})", "2"},
    {"no runner", runner_api_cell, R"({})", "-"},

    {"no browser", runner_cases_cell, R"({"runner": {"browser": null}})", "-"},
    {"browser unavailable", runner_cases_cell, R"({"runner": {"browser": {"available": 1}}})", "not available"},
    {"load", runner_cases_cell,
     R"({"runner": {"browser": {"available": true}, "load": {"cases": {"busy": 1, "total": 18446744073709551615}}}})",
     "1/18446744073709551615"},
    {"negative load", runner_cases_cell,
     R"({"runner": {"browser": {"available": true}, "load": {"cases": {"busy": -1, "total": 4}}}})", "-"},
    {"fractional load", runner_cases_cell,
     R"({"runner": {"browser": {"available": true}, "load": {"cases": {"busy": 1.0, "total": 4}}}})", "-"},

    {"desktop not enabled", runner_desktop_cell, R"({"runner": {"desktop": {"enabled": false, "state": "busy"}}})", "-"},
    {"desktop state", runner_desktop_cell, R"({"runner": {"desktop": {"enabled": true, "state": "idle"}}})", "idle"},
    {"desktop available", runner_desktop_cell, R"({"runner": {"desktop": {"enabled": true, "available": true}}})",
     "available"},
    {"desktop unavailable", runner_desktop_cell, R"({"runner": {"desktop": {"enabled": true}}})", "unavailable"},
    {"held by a session", runner_desktop_cell,
     R"({"runner": {"desktop": {"enabled": true, "state": "busy", "holder": {"kind": "session", "name": "alice"}}}})",
     "busy (exploration session of alice)"},
    {"held by a trial", runner_desktop_cell,
     R"({"runner": {"desktop": {"enabled": true, "state": "busy", "holder": {"kind": "trial", "name": "t1"}}}})",
     "busy (trial run of t1)"},
    {"held manually, no name", runner_desktop_cell,
     R"({"runner": {"desktop": {"enabled": true, "state": "busy", "holder": {"kind": "manual"}}}})",
     "busy (manual run of )"},
    {"other holder kind", runner_desktop_cell,
     R"({"runner": {"desktop": {"enabled": true, "state": "busy", "holder": {"kind": "suite", "name": "s"}}}})",
     "busy (suite s)"},
    {"holder without kind", runner_desktop_cell,
     R"({"runner": {"desktop": {"enabled": true, "state": "busy", "holder": {"name": "s"}}}})", "busy"},

    {"administrator first", runner_trust_cell,
     R"({"runner": {"admin_desktop": true, "untrusted_desktop": true, "desktop": {"enabled": true}}})",
     "administrator"},
    {"untrusted without a desktop", runner_trust_cell, R"({"runner": {"untrusted_desktop": true}})", "untrusted"},
    {"trusted desktop", runner_trust_cell, R"({"runner": {"desktop": {"enabled": true}}})", "trusted"},
    {"desktop not enabled", runner_trust_cell, R"({"runner": {"desktop": {"enabled": false}}})", "-"},

    {"no drain", print_runner_drain, R"({"drain": null})", "-"},
    {"draining", print_runner_drain, R"({"drain": {"state": "draining", "holds": 2}})", "draining (2 held)"},
    {"draining, holds missing", print_runner_drain, R"({"drain": {"state": "draining"}})", "draining (0 held)"},
    {"draining, holds beyond i64", print_runner_drain,
     R"({"drain": {"state": "draining", "holds": 9223372036854775808}})", "draining (0 held)"},
    {"other state", print_runner_drain, R"({"drain": {"state": "drained"}})", "drained"},
    {"empty state", print_runner_drain, R"({"drain": {"state": ""}})", ""},
};

// Notable cases in the table: a +02:00 offset is folded into UTC and its fraction dropped. The
// largest uint64 total prints in full, while -1 or 1.0 give "-". A holds value past int64 range
// counts as 0.
TEST(RunnerViews, Cells) {
  for (const CellCase& c : kCellCases) EXPECT_EQ(c.cell(rec(c.record)), c.expected) << c.what;
}

// Null, an array, a string and an object whose members have the wrong types all give the nine dash
// cells of a grouped row, with "never seen" in the ONLINE column.
TEST(RunnerViews, RecordsOfAnyShapeGiveDashes) {
  for (const char* text : {"null", "[]", "\"x\"", R"({"runner": 5, "drain": [], "labels": "a"})"}) {
    // The group key is passed even though no record has labels, so the first cell and the sort key
    // are the missing-label "-".
    RunnerRow row = runner_row(rec(text), std::string("pool"));
    EXPECT_EQ(row.cells, (TableRow{"-", "-", "never seen", "-", "-", "-", "-", "-", "-"})) << text;
    EXPECT_EQ(row.sort_key, "-");
  }
}

// Group values compare bytewise, so "Z" comes before "z". A literal "-", a missing pool and the
// non-string 7 all count as missing and go last, ordered among themselves by host.
TEST(RunnerViews, TableSortsByGroupWithMissingLabelsLast) {
  Json items = rec(R"([
    {"host_name": "c", "labels": {"pool": "-"}},
    {"host_name": "b", "labels": {"pool": "z"}},
    {"host_name": "a"},
    {"host_name": "d", "labels": {"pool": "Z"}},
    {"host_name": "a", "labels": {"pool": "z"}},
    {"host_name": "e", "labels": {"pool": 7}}
  ])");
  EXPECT_EQ(print_runners_table(items, std::string("pool")),
            "POOL  HOST  ONLINE      VERSION  API  CASES  DESKTOP  TRUST  DRAIN\n"
            "Z     d     never seen  -        -    -      -        -      -\n"
            "z     a     never seen  -        -    -      -        -      -\n"
            "z     b     never seen  -        -    -      -        -      -\n"
            "-     a     never seen  -        -    -      -        -      -\n"
            "-     c     never seen  -        -    -      -        -      -\n"
            "-     e     never seen  -        -    -      -        -      -\n");

  // Without a group: by host, then by the following cells.
  Json plain = rec(R"([{"host_name": "b"}, {"host_name": "a", "runner": {"online": true}}, {"host_name": "a"}])");
  // The two "a" rows tie on host and are ordered by ONLINE, since "never seen" sorts before "yes"
  // bytewise.
  EXPECT_EQ(print_runners_table(plain, std::nullopt),
            "HOST  ONLINE      VERSION  API  CASES  DESKTOP  TRUST  DRAIN\n"
            "a     never seen  -        -    -      -        -      -\n"
            "a     yes         -        -    -      -        -      -\n"
            "b     never seen  -        -    -      -        -      -\n");
  // An items value that is not an array gives only the header line.
  EXPECT_EQ(print_runners_table(rec("{}"), std::string("a.b/c")),
            "A.B/C  HOST  ONLINE  VERSION  API  CASES  DESKTOP  TRUST  DRAIN\n");
}

// The record fills every optional line. The numeric browser version is dropped, sessions without a
// total show "-", the +01:00 reconnect time is given in UTC, the numeric pool label prints empty,
// and administrator takes precedence in trust.
TEST(RunnerViews, DetailOfAFullRecord) {
  Json runner = rec(R"({
    "id": "ag-1", "host_name": "win-7", "version": "2.4.0", "health": "degraded", "health_message": "slow disk",
    "last_seen_at": "2024-05-01T10:00:00Z", "labels": {"zone": "a", "pool": 3, "role": "ui"},
    "quarantined": true, "quarantine_reason": "flaky",
    "drain": {"state": "draining", "since": "2024-05-01T09:00:00.25Z", "reason": "patching", "holds": 2},
    "runner": {
      "online": false, "test_api": 3, "too_old": "needs 4",
      "browser": {"product": "chromium", "version": 126, "available": false, "message": "crashed"},
      "load": {"cases": {"busy": 1, "total": 2}, "monitors": {"busy": 0, "total": 4}, "sessions": {"busy": 1}},
      "desktop": {"enabled": true, "state": "busy", "holder": {"kind": "manual", "name": "bob"}, "message": "locked",
                  "user": "qa", "session": 2, "screen": {"width": 1920, "height": 1080},
                  "reconnected_at": "2024-05-01T11:30:00+01:00"},
      "admin_desktop": true, "admin_desktop_since": "2024-04-01T00:00:00Z",
      "explore": {"desktop": true}, "paired": true
    }})");
  EXPECT_EQ(print_runner_detail(runner),
            "host:         win-7\n"
            "id:           ag-1\n"
            "version:      2.4.0\n"
            "test api:     3: needs 4\n"
            "online:       no, seen 2024-05-01T10:00:00Z\n"
            "health:       degraded: slow disk\n"
            "browser:      chromium, not available: crashed\n"
            "slots:        monitors 0/4, cases 1/2, sessions -\n"
            "desktop:      busy (manual run of bob): locked\n"
            "desktop user: qa, session 2\n"
            "screen:       1920x1080 at 100 %\n"
            "reconnected:  2024-05-01T10:30:00Z\n"
            "trust:        administrator's desktop since 2024-04-01T00:00:00Z: receives no secrets\n"
            "explores:     browser and desktop apps\n"
            "paired:       yes\n"
            "drain:        draining since 2024-05-01T09:00:00Z: patching; holds 2 case(s) or session(s)\n"
            "quarantined:  flaky\n"
            "labels:       pool=,role=ui,zone=a\n");
}

// An empty record keeps eleven lines. Each case then looks up one line by its label and checks its
// value, or checks that the line is absent.
TEST(RunnerViews, DetailLinesAndTheirConditions) {
  // An empty record: only the lines that are always there.
  EXPECT_EQ(print_runner_detail(rec("{}")),
            "host:     -\nid:       -\nversion:  -\ntest api: -\nonline:   never seen\nhealth:   -\n"
            "browser:  -\nslots:    monitors -, cases -, sessions -\nexplores: no\ndrain:    no\nlabels:   -\n");

  // A value of nullptr means the line must not appear at all.
  struct Line {
    const char* record;
    const char* label;
    const char* value;  // nullptr: no such line
  };
  const Line lines[] = {
      {R"({"runner": {"browser": {"available": true}}})", "browser", "none found"},
      {R"({"runner": {"browser": {"product": "firefox"}}})", "browser", "firefox, not available"},
      {R"({"runner": {"explore": {}}})", "explores", "browser"},
      {R"({"runner": {"paired": 1}})", "paired", nullptr},
      {R"({"quarantined": "yes"})", "quarantined", nullptr},
      {R"({"quarantined": true})", "quarantined", "-"},
      {R"({"drain": {"state": "drained"}})", "drain", "drained since -"},
      // A desktop that is present but off: no desktop lines at all, and the
      // trust cell alone tells of an administrator.
      {R"({"runner": {"desktop": {"enabled": false, "user": "x"}, "admin_desktop": true}})", "desktop user", nullptr},
      {R"({"runner": {"desktop": {"enabled": false}, "admin_desktop": true}})", "trust", nullptr},
      {R"({"runner": {"desktop": {"enabled": true, "screen": {"width": 800, "height": 600, "scale": 150}}}})", "screen",
       "800x600 at 150 %"},
      {R"({"runner": {"desktop": {"enabled": true, "screen": {"width": 800}}}})", "screen", nullptr},
      {R"({"runner": {"desktop": {"enabled": true, "session": -1}}})", "desktop user", "-"},
      {R"({"runner": {"desktop": {"enabled": true, "reconnected_at": 5}}})", "reconnected", nullptr},
      {R"({"runner": {"desktop": {"enabled": true}, "untrusted_desktop": true}})", "trust",
       "untrusted: desktop tests get only Secrets with allowInUnreviewed"},
      {R"({"runner": {"desktop": {"enabled": true}, "untrusted_desktop": true,
                      "untrusted_desktop_since": "2024-01-02T03:04:05Z"}})",
       "trust", "untrusted since 2024-01-02T03:04:05Z: desktop tests get only Secrets with allowInUnreviewed"},
      {R"({"runner": {"desktop": {"enabled": true}}})", "trust", "trusted"},
  };
  for (const Line& l : lines) {
    std::string detail = print_runner_detail(rec(l.record));
    std::string label = std::string("\n") + l.label + ":";
    // Searching for a newline, then the label, then a colon anchors the match to the start of a
    // line. This way "desktop" cannot match "desktop user", though the first line, host, cannot be
    // found this way.
    size_t at = detail.find(label);
    if (!l.value) {
      EXPECT_EQ(at, std::string::npos) << l.record << "\n" << detail;
      continue;
    }
    // ASSERT stops this case here, because the offsets below would otherwise be taken from npos.
    ASSERT_NE(at, std::string::npos) << l.record << "\n" << detail;
    // The value starts after the padding spaces and runs up to the next newline.
    size_t start = detail.find_first_not_of(' ', at + label.size());
    EXPECT_EQ(detail.substr(start, detail.find('\n', start) - start), l.value) << l.record;
  }
}

// collect_version_rows keeps only the two strings and drops the number and the null. A label value
// that is an array leaves nothing after "=".
TEST(RunnerViews, VersionRowsAndLabelPairs) {
  Json values[] = {"chromium", 126, nullptr, "126.0"};
  EXPECT_EQ(collect_version_rows(values), (std::vector<std::string>{"chromium", "126.0"}));
  EXPECT_EQ(label_pair_text("zone", "a"), "zone=a");
  EXPECT_EQ(label_pair_text("zone", Json::array()), "zone=");
}

}  // namespace
}  // namespace qm
