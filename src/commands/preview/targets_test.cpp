/*
 * Checks the targets command's text views and the request path of `show` against fixed server
 * replies. It covers the attribute columns of the targets table, the two forms of a set's detail,
 * the list, versions and runs tables, the version comparison and the path builder. Each
 * expectation is the exact text, so column widths, blank lines and where a row ends are all part
 * of what is checked.
 */
#include "commands/preview/targets.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Shorthand for Json::parse, so reply literals read as records.
Json rec(const char* text) { return Json::parse(text); }

TEST(TargetViews, AttributeColumns) {
  struct Case {
    const char* targets;
    std::string table;
  };
  // Target b's empty zone is an empty cell, and its row stops after REGION because the last cell
  // is empty. For c, the number and the boolean show "-", and for d, attrs that are no object give
  // "-" in every column. In the second case "Env" sorts before "env" because upper-case bytes are
  // lower, so b comes first, and "straße" becomes STRASSE.
  const Case cases[] = {
      // Names over all targets in byte order, each once; an empty text is an empty cell.
      {R"([{"key": "a", "address": "10.0.0.1", "name": "web", "attrs": {"zone": "z1", "region": "eu"}},
          {"key": "b", "attrs": {"region": "us", "zone": ""}},
          {"key": "c", "attrs": {"region": 3, "zone": true}},
          {"key": "d", "attrs": "region=eu"}])",
       "KEY  ADDRESS   NAME  REGION  ZONE\n"
       "a    10.0.0.1  web   eu      z1\n"
       "b    -         -     us\n"
       "c    -         -     -       -\n"
       "d    -         -     -       -\n"},
      // Names differing in case give two columns; headers in full Unicode upper case.
      {R"([{"key": "k", "attrs": {"env": "a", "Env": "b", "straße": "c"}}])",
       "KEY  ADDRESS  NAME  ENV  ENV  STRASSE\n"
       "k    -        -     b    a    c\n"},
      {"[]", "KEY  ADDRESS  NAME\n"},
      {"null", "KEY  ADDRESS  NAME\n"},
      {R"({"key": "a"})", "KEY  ADDRESS  NAME\n"},
  };
  // The streamed input names the failing case.
  for (const Case& c : cases) EXPECT_EQ(format_target_table(Json::parse(c.targets)), c.table) << c.targets;

  // NUL bytes inside names and values are text like any other, and targets
  // with different names interleave.
  using namespace std::string_literals;
  // The names sort as a, a\0, b, c because a prefix comes before any longer string. The s suffix
  // keeps the embedded NULs in the expected text instead of ending it there.
  EXPECT_EQ(format_target_table(Json::parse(R"([{"key": "k", "attrs": {"b": "2", "a\u0000": "x\u0000y"}},
                                                {"key": "j", "attrs": {"a": "1", "c": "3"}}])")),
            "KEY  ADDRESS  NAME  A  A\0   B  C\n"
            "k    -        -     -  x\0y  2  -\n"
            "j    -        -     1  -    -  3\n"s);
}

TEST(TargetViews, SetDetail) {
  Json set = rec(R"({"name": "edge", "owner": "net", "source": "csv", "connection": null,
                     "version": {"version": 7}, "total": 2, "uses": ["vector.http"], "held_run": {"id": "r9"},
                     "targets": [{"key": "a", "address": "10.0.0.1", "name": "x"}]})");
  // connection null shows "-", and targets comes from total (2), not from counting the one listed
  // target. held run is read from held_run.id.
  EXPECT_EQ(target_set_text(set, false),
            "name:       edge\n"
            "owner:      net\n"
            "source:     csv\n"
            "connection: -\n"
            "version:    7\n"
            "targets:    2\n"
            "uses:       vector.http\n"
            "held run:   r9\n"
            "\n"
            "KEY  ADDRESS   NAME\n"
            "a    10.0.0.1  x\n");
  // The flag chooses the form, and the kept version's time is shown in full.
  Json version = rec(R"({"version": 3, "count": 1, "created_at": "2026-01-02T03:04:05.678Z", "name": "edge"})");
  // The version form has only three detail lines, and its table is only the header because this
  // reply has no targets member.
  EXPECT_EQ(target_set_text(version, true),
            "version: 3\ntargets: 1\ncreated: 2026-01-02T03:04:05.678Z\n\nKEY  ADDRESS  NAME\n");
}

TEST(TargetViews, Tables) {
  // The empty item {} gives a row of "-" cells. The nested columns read version.version and
  // version.count, and uses joins its list with commas.
  EXPECT_EQ(table_text(target_set_list_table(), rec(R"({"items": [{"name": "edge", "owner": "net", "source": "infoblox",
      "connection": "ib", "version": {"version": 7, "count": 120}, "uses": ["a", "b"]}, {}]})")),
            "NAME  OWNER  SOURCE    CONNECTION  VERSION  TARGETS  USES\n"
            "edge  net    infoblox  ib          7        120      a,b\n"
            "-     -      -         -           -        -        -\n");
  // Here created_at is cut to whole seconds, unlike the full time in the version detail above.
  EXPECT_EQ(table_text(target_set_versions_table(), rec(R"({"items": [{"version": 2, "count": 5, "run_id": "r1",
      "created_at": "2026-01-02T03:04:05.678Z"}]})")),
            "VERSION  TARGETS  RUN  CREATED\n"
            "2        5        r1   2026-01-02T03:04:05Z\n");
  EXPECT_EQ(table_text(target_set_runs_table(), rec(R"({"items": [{"id": "r1", "trigger": "push", "state": "held",
      "effect": {"targets": {"count": 9, "added": 1, "removed": 0, "version": 4}},
      "created_at": "2026-01-02T03:04:05Z"}]})")),
            "RUN  TRIGGER  STATE  TARGETS  ADDED  REMOVED  VERSION  CREATED\n"
            "r1   push     held   9        1      0        4        2026-01-02T03:04:05Z\n");
  // An items member that is no array yields only the header.
  EXPECT_EQ(table_text(target_set_runs_table(), rec(R"({"items": "x"})")),
            "RUN  TRIGGER  STATE  TARGETS  ADDED  REMOVED  VERSION  CREATED\n");
}

TEST(TargetViews, Diff) {
  Json diff = rec(R"({"against": 4, "version": 5,
    "added": [{"key": "a", "attrs": {"zone": "z1", "port": 80}}, {"key": "b"}],
    "removed": [{"key": "c", "attrs": {"display_name": "old", "zone": "z2"}}],
    "changed": [{"before": {"key": "d0", "attrs": {"up": true}}, "after": {"key": "d", "attrs": {"up": false}}},
                {"after": {"key": "e"}}]})");
  // A changed target is named by its after key (d, not d0), and booleans print as yes or no.
  // Attributes sort by name as port=80,zone=z1. The removed target with a display_name shows that
  // name instead of its attributes.
  EXPECT_EQ(target_diff_text(diff),
            "v4 \u2192 v5\n"
            "+ a port=80,zone=z1\n"
            "+ b -\n"
            "- c old\n"
            "~ d up=yes \u2192 up=no\n"
            "~ e - \u2192 -\n");
  // Without against the header reads v-, and the empty array, the object and null all add no
  // lines.
  EXPECT_EQ(target_diff_text(rec(R"({"version": 5, "added": [], "removed": {}, "changed": null})")),
            "v- \u2192 v5\n");
}

TEST(TargetViews, ShowPath) {
  struct Case {
    TargetsCmd::Show args;
    const char* path;
  };
  // The name is percent-encoded as one segment, so the slash becomes %2F. A negative version stays
  // as typed, and q is encoded and placed after the version path.
  const Case cases[] = {
      {{"web", std::nullopt, std::nullopt}, "/api/v1/targets/web"},
      {{"a b/c", std::nullopt, "eu west"}, "/api/v1/targets/a%20b%2Fc?q=eu%20west"},
      {{"web", 3, std::nullopt}, "/api/v1/targets/web/versions/3"},
      {{"web", -1, "a+b&c"}, "/api/v1/targets/web/versions/-1?q=a%2Bb%26c"},
  };
  for (const Case& c : cases) EXPECT_EQ(target_set_show_path(c.args).value(), c.path);
  // Empty and dot-segment names are refused before any path is built.
  for (const char* name : {"", ".", ".."}) EXPECT_FALSE(target_set_show_path({name, std::nullopt, std::nullopt}).ok());
}

}  // namespace
}  // namespace qm
