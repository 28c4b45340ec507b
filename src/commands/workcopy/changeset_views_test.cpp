#include "commands/workcopy/changeset_views.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

Json rec(const std::string& text) { return Json::parse(text); }

const char* const kWarning =
    R"({"level": "spec", "severity": "warning", "code": "W1", "message": "unused", "file": "a.toml"})";
const char* const kError = R"({"level": "schema", "severity": "error", "code": "E2", "message": "bad"})";

struct TextCase {
  const char* what;
  const char* answer;
  const char* expected;
};

TEST(ImpactSummary, AnswersWithoutGroupKeys) {
  const TextCase cases[] = {
      {"empty answer", R"({})", ""},
      {"not an object", R"([1, 2])", ""},
      {"figures: zero shown, null and missing left out",
       R"({"agents_changed": 0, "agents_render_error": null, "distinct_artifacts": 3, "by_kind": {"vector": 2}})",
       "agents changed:     0\ndistinct artifacts: 3\nby kind:            vector=2\n"},
      {"groups take the first key's members in order; count before agents",
       R"({"groups": [{"key": {"zone": "a", "env": "prod"}, "count": 2, "agents": 9},
                      {"key": {"env": "dev"}, "agents": 1},
                      {"key": 5, "count": null, "agents": 4}]})",
       "\nENV   ZONE  AGENTS\nprod  a     2\ndev   -     1\n-     -     -\n"},
      {"first key no object: the agents column alone", R"({"groups": [{"key": [1], "count": 1}]})",
       "\nAGENTS\n1\n"},
      {"empty groups and requirements give nothing", R"({"groups": [], "requirements": []})", ""},
      {"requirements", R"({"requirements": [
          {"rule": "owners", "team": "ops", "four_eyes": true, "satisfied": true, "reason": "layer owner"},
          {"reason": "only a reason"},
          {"rule": 3, "team": null, "four_eyes": "yes", "satisfied": 1, "reason": 7}]})",
       "\nrequirements:\n  owners team ops, four eyes (satisfied): layer owner\n  : only a reason\n  : \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_impact_summary(rec(c.answer), {}), c.expected) << c.what;
}

TEST(ImpactSummary, GivenGroupKeysAreTheColumns) {
  Json answer = rec(R"({"agents_changed": 4, "groups": [{"key": {"owner": "ops", "zone": "a"}, "count": 3},
                                                        {"key": {"zone": "b"}, "agents": 1}]})");
  EXPECT_EQ(format_impact_summary(answer, {"owner"}), "agents changed: 4\n\nOWNER  AGENTS\nops    3\n-      1\n");
}

TEST(ChangesetLink, TrailingSlashesAndNumberForms) {
  const struct {
    const char* server;
    const char* number;
    const char* expected;
  } cases[] = {
      {"https://q.example", "17", "https://q.example/delivery/changes/17"},
      {"https://q.example///", "17", "https://q.example/delivery/changes/17"},
      {"", "null", "/delivery/changes/null"},
      {"http://h", R"("17")", R"(http://h/delivery/changes/"17")"},
      {"https://alice:hunter2@q.example/", "17", "https://alice:***@q.example/delivery/changes/17"},
  };
  for (const auto& c : cases) EXPECT_EQ(change_set_link(c.server, rec(c.number)), c.expected) << c.server;
}

TEST(ChangesetViews, ValidationPassedNeedsBothTrueValues) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"validation": {"ok": true}, "validated": true})", true},
      {R"({"validation": {"ok": true}, "validated": false})", false},
      {R"({"validation": {"ok": "true"}, "validated": true})", false},
      {R"({"validated": true})", false},
      {R"({"validation": {"ok": true}, "validated": 1})", false},
  };
  for (const auto& [answer, passed] : cases) EXPECT_EQ(validation_passed(rec(answer)), passed) << answer;
}

TEST(ChangesetViews, ListRows) {
  const struct {
    const char* item;
    TableRow expected;
  } cases[] = {
      {R"({"number": 7, "state": "open", "approved": false, "validated": true, "author": "ann",
           "base_revision": 12, "title": "Raise limits"})",
       {"CS-7", "open", "no", "yes", "ann", "r12", "Raise limits"}},
      {R"({})", {"CS-null", "-", "-", "-", "-", "rnull", "-"}},
      {R"({"number": "17", "base_revision": 1.5, "title": "", "author": ["a", "b"]})",
       {R"(CS-"17")", "-", "-", "-", "a,b", "r1.5", "-"}},
  };
  for (const auto& c : cases) EXPECT_EQ(changeset_row(rec(c.item)), c.expected) << c.item;
}

TEST(ChangesetViews, Detail) {
  const struct {
    const char* what;
    std::string change_set;
    const char* reviews;
    const char* expected;
  } cases[] = {
      {"bare: nine lines, no sections", R"({"number": 17})", R"({})",
       "change set:   CS-17 \nstate:        -\nexternal ref: -\nauthor:       -\nbase:         rnull\n"
       "files:        -\nvalidated:    -\napproved:     -\nlink:         L\n"},
      {"every section",
       (std::string(R"({"number": 3, "title": "T", "state": "open", "external_ref": "CHG-1", "author": "ann",
           "base_revision": 9, "files_changed": 2, "validated": true, "approved": false,
           "validation": {"diagnostics": [)") + kWarning + ", 5, " + kError + R"(]},
           "impact": {"agents_changed": 1, "groups": [{"key": {"env": "prod"}, "count": 1}]},
           "requirements": [
             {"satisfied": true, "rule": "owners", "team": "ops", "reason": "owner", "satisfied_by": ["ann", 4, "bo"]},
             {"rule": "paths", "team": "", "reason": "r"},
             {"rule": "p", "team": 1, "pattern": "layers/*", "reason": "x", "satisfied_by": [1, 2]},
             {"rule": "none", "reason": "y", "satisfied_by": "ann"}]})"),
       R"({"items": [{"reviewer": "bo", "decision": "approve", "current": true, "acting_teams": ["ops", "sec"],
                      "created_at": "2024-05-01T12:00:00.5+02:00", "comment": "fine"}]})",
       "change set:   CS-3 T\nstate:        open\nexternal ref: CHG-1\nauthor:       ann\nbase:         r9\n"
       "files:        2\nvalidated:    yes\napproved:     no\nlink:         L\n"
       "\nvalidation:\n  warning [spec] a.toml: unused (W1)\n  error [schema] bad (E2)\n"
       "\nimpact:\n  agents changed: 1\n  \n  ENV   AGENTS\n  prod  1\n"
       "\nrequirements:\n  [x] owners (ops): owner — approved by ann, bo\n  [ ] paths (): r\n"
       "  [ ] p (layers/*): x\n  [ ] none: y\n"
       "\nreviews:\n  REVIEWER  DECISION  CURRENT  AS       AT                    COMMENT\n"
       "  bo        approve   yes      ops,sec  2024-05-01T10:00:00Z  fine\n"},
      {"sections of the wrong type or empty are left out",
       R"({"number": 1, "title": 5, "validation": {"diagnostics": [1, {"code": "x"}]}, "impact": null,
           "requirements": {}})",
       R"({"items": []})",
       "change set:   CS-1 \nstate:        -\nexternal ref: -\nauthor:       -\nbase:         rnull\n"
       "files:        -\nvalidated:    -\napproved:     -\nlink:         L\n"},
      {"an empty impact object still has its heading", R"({"number": 1, "impact": {}})", R"(null)",
       "change set:   CS-1 \nstate:        -\nexternal ref: -\nauthor:       -\nbase:         rnull\n"
       "files:        -\nvalidated:    -\napproved:     -\nlink:         L\n\nimpact:\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(print_changeset_detail(rec(c.change_set), rec(c.reviews), "L"), c.expected) << c.what;
}

TEST(ChangesetViews, OneLineResults) {
  const std::string with_diagnostics =
      std::string(R"({"number": 4, "state": "submitted", "approved": true, "validation": {"diagnostics": [)") +
      kError + R"(, "junk"]}})";
  const struct {
    const char* what;
    std::string text;
    const char* expected;
  } cases[] = {
      {"validate passed, all diagnostics first", print_changeset_validate_result(rec(with_diagnostics), true),
       "error [schema] bad (E2)\nCS-4: validation passed\n"},
      {"validate failed, nothing readable", print_changeset_validate_result(rec(R"({"validation": 1})"), false),
       "CS-null: validation failed\n"},
      {"revert", changeset_revert_text(rec(R"({"number": 8, "files_changed": 3})"), -5, "L"),
       "CS-8 draft reverting r-5: 3 file(s)\nL\n"},
      {"revert, members missing", changeset_revert_text(rec(R"({})"), 2, "L"),
       "CS-null draft reverting r2: null file(s)\nL\n"},
      {"review", changeset_review_text(rec(R"({"decision": "approve", "acting_teams": ["ops", "sec"]})"),
                                       rec(R"({"number": 17})")),
       "approve CS-17 as ops,sec\n"},
      {"review, mistyped", changeset_review_text(rec(R"({"decision": 1})"), rec(R"({"number": "17"})")),
       " CS-\"17\" as -\n"},
      {"merge with rollouts",
       changeset_merge_text(rec(R"({"revision": 10, "rollouts": [{"number": 2, "agent_kind": "vector",
                                    "state": "running"}, {"agent_kind": 3}]})"),
                            rec(R"({"number": 7})")),
       "merged CS-7 as r10\nrollout RO-2 (vector) running\nrollout RO-null () \n"},
      {"merge without rollouts", changeset_merge_text(rec(R"({"rollouts": {}})"), rec(R"({})")),
       "merged CS-null as rnull\n"},
      {"submitted and approved", changeset_submitted_text(rec(with_diagnostics), "L"),
       "error [schema] bad (E2)\nCS-4 submitted, approved\nL\n"},
      {"submitted, approved not true", changeset_submitted_text(rec(R"({"number": 4, "approved": "yes"})"), "L"),
       "CS-4 \nL\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

}  // namespace
}  // namespace qm
