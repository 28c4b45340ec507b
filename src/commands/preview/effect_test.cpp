/*
 * Checks the effect texts of preview/effect.h against whole expected blocks: the target-set shape,
 * the label-writing shape, the run block, the held rule and the content type taken from a pushed
 * file's name. kEmptyLabelBlock is the label form with every cell "-", and kEdgeBlock is the
 * target-set form of kEdge. Cases splice extra members into kEdge's text and expect kEdgeBlock
 * followed by their own lines.
 */
#include "commands/preview/effect.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

Json rec(const char* text) { return Json::parse(text); }

// Every cell shows "-", agents as "- of -", and values line up after the longest label, "hosts
// losing labels".
constexpr const char* kEmptyLabelBlock =
    "records:             -\n"
    "matched:             -\n"
    "hosts created:       -\n"
    "hosts changed:       -\n"
    "hosts losing labels: -\n"
    "agents changed:      - of -\n"
    "keys changed:        -\n"
    "sensitive keys:      -\n"
    "members added:       -\n"
    "members removed:     -\n"
    "members pending:     -\n";

// The value column here sits closer than in the label block because the longest label is "version
// written".
constexpr const char* kEdgeBlock =
    "target set:      edge\n"
    "targets:         12\n"
    "added:           2\n"
    "removed:         1\n"
    "changed:         0\n"
    "version written: 7\n"
    "agents changed:  3 of 40\n";

// Members without braces, so a case can append its tail before the closing brace.
constexpr const char* kEdge =
    R"("targets": {"set": "edge", "count": 12, "added": 2, "removed": 1, "changed": 0, "version": 7},
       "agents_changed": 3, "agents_total": 40)";

TEST(EffectSummary, TargetSetShape) {
  struct Case {
    std::string tail;  // members beside the targets
    std::string lines;  // after the labelled block
  };
  // A change whose members are no text prints only its spaces ("   "), and a dropped list without
  // a count is not shown.
  const Case cases[] = {
      {"", ""},
      {R"(, "changes": [{"change": "added", "key": "t1"}, {"change": 5}, "x"], "dropped": ["a,b", "c"])",
       "  added t1\n   \n   \n"},
      {R"(, "dropped_count": 2, "dropped": ["a,b", "c", 3])", "dropped records (2):\n  a,b\n  c\n  \n"},
      {R"(, "dropped_count": 1)", "dropped records (1):\n"},
      // The count alone opens the list: zero, negative, fractional or text counts do not.
      {R"(, "dropped_count": 0, "dropped": ["a"])", ""},
      {R"(, "dropped_count": -2, "dropped": ["a"])", ""},
      {R"(, "dropped_count": 2.0, "dropped": ["a"])", ""},
      {R"(, "dropped_count": "2", "dropped": ["a"])", ""},
      // Member changes and problems belong to the other shape.
      {R"(, "member_changes": [{"change": "add", "user": "u", "team": "t"}], "problem_count": 1,
          "problems": [{"code": "c"}])",
       ""},
  };
  for (const Case& c : cases) {
    std::string text = "{" + std::string(kEdge) + c.tail + "}";
    EXPECT_EQ(format_effect_summary(Json::parse(text)), kEdgeBlock + c.lines) << c.tail;
  }
  // An empty targets object is still the target-set shape.
  EXPECT_EQ(format_effect_summary(rec(R"({"targets": {}})")),
            "target set:      -\ntargets:         -\nadded:           -\nremoved:         -\n"
            "changed:         -\nversion written: -\nagents changed:  - of -\n");
}

// An effect that is no object, or whose targets is not an object, falls back to the label form,
// all "-".
TEST(EffectSummary, LabelShape) {
  for (const char* other : {"null", "[]", "\"x\"", "{}", R"({"targets": [1]})", R"({"targets": null})"})
    EXPECT_EQ(format_effect_summary(Json::parse(other)), kEmptyLabelBlock) << other;

  // Array cells join with ",", and an empty array shows "-". Label keys print in byte order, so
  // "Zone" precedes "app". A before or after value that is no text shows an en dash, and only a
  // JSON true marks a host as created. An entry without members prints "  : " or "    ", and
  // dropped_count belongs only to the target-set shape.
  Json effect = rec(R"({
    "records": 10, "matched": 9, "hosts_created": 1, "hosts_changed": 2, "hosts_losing_labels": 0,
    "agents_changed": 3, "agents_total": 40, "keys_changed": ["env", "app"], "sensitive_keys": [],
    "members_added": 1, "members_removed": 0, "members_pending": 2,
    "changes": [
      {"host": "web-1", "created": true,
       "labels": {"env": {"before": null, "after": "prod"}, "app": {"before": "x", "after": "y"},
                  "Zone": {"before": 3}}},
      {"host": "web-2", "created": "true", "labels": []},
      {"created": false}
    ],
    "member_changes": [{"change": "added", "user": "ana", "team": "ops"}, {}],
    "problem_count": 1,
    "problems": [{"code": "label.invalid", "key": "env", "detail": "too long"}, {"code": 1}],
    "dropped_count": 4, "dropped": ["z"]
  })");
  EXPECT_EQ(format_effect_summary(effect),
            "records:             10\n"
            "matched:             9\n"
            "hosts created:       1\n"
            "hosts changed:       2\n"
            "hosts losing labels: 0\n"
            "agents changed:      3 of 40\n"
            "keys changed:        env,app\n"
            "sensitive keys:      -\n"
            "members added:       1\n"
            "members removed:     0\n"
            "members pending:     2\n"
            "  web-1 (created): Zone: \u2013 \u2192 \u2013, app: x \u2192 y, env: \u2013 \u2192 prod\n"
            "  web-2: \n"
            "  : \n"
            "  added ana ops\n"
            "    \n"
            "problems (1):\n"
            "  label.invalid env: too long\n"
            "   : \n");

  // Without a positive count the problems are not listed, whatever the array holds.
  for (const char* count : {"0", "-1", "1.5", "\"1\"", "null"}) {
    std::string text = std::string(R"({"problems": [{"code": "c"}], "problem_count": )") + count + "}";
    EXPECT_EQ(format_effect_summary(Json::parse(text)), kEmptyLabelBlock) << count;
  }
}

TEST(EffectSummary, ConnectionRun) {
  std::string block = kEmptyLabelBlock;
  // Only the first "-", the records cell, becomes "3".
  block.replace(block.find('-'), 1, "3");
  Json run = rec(R"({"id": "run-1", "state": "held", "exceeded": ["max_removed", "max_changed"],
                     "created_at": "2026-01-02T03:04:05.678901Z", "effect": {"records": 3}})");
  EXPECT_EQ(print_connection_run(run),
            "run:      run-1\n"
            "state:    held\n"
            "error:    -\n"
            "exceeded: max_removed,max_changed\n"
            "approver: -\n"
            "created:  2026-01-02T03:04:05.678901Z\n" +
                block);
  // A null run gives the six labelled lines as "-", then the empty label block.
  EXPECT_EQ(print_connection_run(Json()),
            "run:      -\nstate:    -\nerror:    -\nexceeded: -\napprover: -\ncreated:  -\n" +
                std::string(kEmptyLabelBlock));
}

// Held only when exceeded is a non-empty array, even one holding just null.
TEST(EffectSummary, HeldRule) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"exceeded": ["max_removed"]})", true}, {R"({"exceeded": [null]})", true},
      {R"({"exceeded": []})", false},            {R"({"exceeded": null})", false},
      {R"({"exceeded": "max_removed"})", false}, {R"({})", false},
      {"[]", false},
  };
  for (const auto& [reply, held] : cases) EXPECT_EQ(push_would_be_held(Json::parse(reply)), held) << reply;
}

// "csv" matches in any ASCII case, but "ş" does not fold to "s". Only the last component's
// extension counts, and ".csv" or "hosts." have no "csv" extension.
TEST(EffectSummary, ContentTypeFromTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"hosts.csv", "text/csv"},          {"hosts.CSV", "text/csv"},
      {"dir.json/hosts.Csv", "text/csv"}, {"a.b.csv", "text/csv"},
      {"hosts.json", "application/json"}, {"hosts.txt", "application/json"},
      {"hosts.csv.bak", "application/json"}, {"hosts", "application/json"},
      {".csv", "application/json"},       {"dir.csv/hosts", "application/json"},
      {"hosts.", "application/json"},     {"..", "application/json"},
      {"hosts.csvx", "application/json"}, {"hosts.c\xc5\x9fv", "application/json"},
  };
  for (const auto& [file, type] : cases) EXPECT_EQ(push_content_type(file), type) << file;
}

}  // namespace
}  // namespace qm
