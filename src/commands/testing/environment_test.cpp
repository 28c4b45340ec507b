/*
 * Table-driven tests of how the environment views render JSON: value texts, browser texts,
 * rewritten runner rows and the full detail. Each case loop streams its input into the failure
 * message, so a failing case names itself.
 */
#include "commands/testing/environment.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

Json rec(const char* text) { return Json::parse(text); }

TEST(EnvironmentViews, ValueTexts) {
  struct Case {
    const char* value;
    const char* text;
  };
  // A secretRef that is not a string falls back to compact JSON. Object keys come out sorted, and
  // a string keeps its quotes and escapes.
  const Case cases[] = {
      {R"({"secretRef": "smtp-relay"})", "Secret smtp-relay"},
      {R"({"secretRef": 7})", R"({"secretRef":7})"},  // not a reference
      {R"({"b": [1, true], "a": null})", R"({"a":null,"b":[1,true]})"},
      {R"("say \"hi\"\n")", R"("say \"hi\"\n")"},
      {"8080", "8080"},
      {"true", "true"},
      {"null", "null"},
      {"[]", "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(environment_value_text(rec(c.value)), c.text) << c.value;
}

TEST(EnvironmentViews, BrowserTexts) {
  struct Case {
    const char* browser;
    const char* text;
  };
  // The third case drops the numeric product and treats "yes" as not available. A browser that is
  // not an object has neither words nor a true flag, so it gives "-".
  const Case cases[] = {
      {R"({"product": "chromium", "version": "126.0", "available": true})", "chromium 126.0"},
      {R"({"product": "chromium", "version": "126.0", "available": false})", "chromium 126.0 (not available)"},
      {R"({"version": "126.0", "product": 1, "available": "yes"})", "126.0 (not available)"},
      {R"({"available": true})", "available"},
      {R"({"available": false})", "-"},
      {"null", "-"},
      {"\"chromium\"", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(print_product_versions(rec(c.browser)), c.text) << c.browser;
}

TEST(EnvironmentViews, RunnerRowsReplaceTheBrowser) {
  // The null runner becomes {"browser": "-"} and the 5 passes through. Input that is not an array,
  // on the next line, gives an empty array.
  Json rows = environment_runner_rows(rec(R"([{"host": "a", "browser": {"available": true}}, {"host": "b"}, null, 5])"));
  EXPECT_EQ(rows, rec(R"([{"host": "a", "browser": "available"}, {"host": "b", "browser": "-"}, {"browser": "-"}, 5])"));
  EXPECT_EQ(environment_runner_rows(rec("{}")), Json::array());
}

TEST(EnvironmentViews, DetailWithValuesAndRunners) {
  // The runner 7 is neither an object nor null, so it reaches the table unchanged and every cell
  // of its row shows "-".
  Json env = rec(R"({
    "name": "staging", "owner": "qa", "path": "environments/staging.toml", "revision": 12,
    "selector": {"zone": "a"}, "suites": ["smoke", "full"], "monitors": [], "tests": ["login"],
    "values": {"long_name": 8080, "a": {"secretRef": "smtp-relay"}, "größe": "x"},
    "runners": [{"host": "web-1", "agent_id": "ag-1", "browser": {"product": "chromium", "version": "126.0",
                 "available": true}, "labels": {"zone": "a", "role": "web"}}, 7]
  })");
  // Field names are padded to the width of "revision:". Lists are joined with commas, maps are
  // shown as sorted k=v pairs, and an empty list shows as "-". The values are sorted by key and
  // aligned to long_name.
  EXPECT_EQ(print_environment_detail(env),
            "name:     staging\n"
            "owner:    qa\n"
            "path:     environments/staging.toml\n"
            "revision: 12\n"
            "selector: zone=a\n"
            "suites:   smoke,full\n"
            "monitors: -\n"
            "tests:    login\n"
            "\n"
            "values:\n"
            "  a         Secret smtp-relay\n"
            "  größe     \"x\"\n"
            "  long_name 8080\n"
            "\n"
            "RUNNER  AGENT  BROWSER         LABELS\n"
            "web-1   ag-1   chromium 126.0  role=web,zone=a\n"
            "-       -      -               -\n");
}

TEST(EnvironmentViews, DetailWithoutValuesOrRunners) {
  const char* bare =
      "name:     -\nowner:    -\npath:     -\nrevision: -\nselector: -\nsuites:   -\nmonitors: -\ntests:    -\n"
      "\nno online runner matches its selector\n";
  // Missing parts, empty parts, parts of the wrong type, and an environment that is itself an
  // array all print the same bare detail.
  for (const char* env : {"{}", R"({"values": {}, "runners": []})", R"({"values": [1], "runners": {"a": 1}})", "[]"})
    EXPECT_EQ(print_environment_detail(rec(env)), bare) << env;
}

}  // namespace
}  // namespace qm
