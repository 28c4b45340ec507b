// Suite rules through the loader.
#include <gtest/gtest.h>

#include "spec/checks/rule_test_util.h"

namespace qm::spec {
namespace {

using rule_test::expect_cases;

// One listed test, so cases built on it pass the rule that a suite names a test or sets
// testSelector.
const std::string kTests = "tests = [\"login\"]\n";
// Matches the suffix suite_checks.cpp adds after each quoted bad name in tests and quarantine.
const std::string kNameForm =
    " is not a test name (lowercase letters, digits, . and -, * for any run of them)";

// Each row is followed by a comma, including the last, which TOML arrays allow.
std::string cases_of(std::initializer_list<std::string> rows) {
  std::string out = "cases = [\n";
  for (const std::string& row : rows) out += "  " + row + ",\n";
  return out + "]\n";
}

TEST(SuiteRules, BoundsNamesAndPatterns) {
  // 253 letters pass as a test name and 254 fail, as the fourth case shows.
  const std::string a253(253, 'a');
  // Patterns accept "*", "checkout-*" and "-a-" with dashes at the ends, unlike environment names.
  // Uppercase, "_" and the empty string fail.
  expect_cases("Suite", {
      {"suites/a.toml",
       "tests = [\"login\", \"checkout-*\", \"*\", \"-a-\", \"" + a253 +
           "\"]\nretries = 2\nmaxParallel = 1\nsetup = \"a\"\nteardown = \"b.c\"\n"
           "quarantine = [\"flaky-*\"]\nschedule = \"0 2 * * *\"\ntimezone = \"Europe/Berlin\"\n",
       ""},
      {"suites/a.toml", "testSelector = {}\n", ""},
      {"suites/a.toml", "retries = 3\nmaxParallel = 0\n",
       "suite.tests|spec.tests|a suite names at least one test or sets testSelector\n"
       "suite.max_parallel|spec.maxParallel|maxParallel is at least 1\n"
       "suite.retries|spec.retries|retries is 0 to 2"},
      {"suites/a.toml", "tests = [\"Login\", \"a_b\", \"" + a253 + "a\", \"\"]\n",
       "suite.test_name|spec.tests|\"\"" + kNameForm + "\n"
       "suite.test_name|spec.tests|\"Login\"" + kNameForm + "\n"
       "suite.test_name|spec.tests|\"a_b\"" + kNameForm + "\n"
       "suite.test_name|spec.tests|\"" + a253 + "a\"" + kNameForm},
      {"suites/a.toml",
       kTests + "setup = \"a-\"\nteardown = \"B\"\nquarantine = [\"ok\", \"X y\"]\n",
       "suite.quarantine|spec.quarantine|\"X y\"" + kNameForm + "\n"
       "suite.setup|spec.setup|invalid setup test name \"a-\"\n"
       "suite.teardown|spec.teardown|invalid teardown test name \"B\""},
  });
}

TEST(SuiteRules, CaseRows) {
  std::string many = "cases = [\n";
  // Rows c0 to c64 make 65, and the repeated "c0" below makes 66, so the duplicate sits at index
  // 65.
  for (int i = 0; i < 65; ++i) many += "  { name = \"c" + std::to_string(i) + "\" },\n";
  many += "  { name = \"c0\" },\n]\n";
  std::string e128, e129;
  for (int i = 0; i < 128; ++i) e128 += "\u00e9";
  e129 = e128 + "\u00e9";
  expect_cases("Suite", {
      // Past the limit every row is still judged.
      {"suites/a.toml", kTests + many,
       "suite.cases|spec.cases.65.name|case name \"c0\" appears twice\n"
       "suite.cases|spec.cases|suite has 66 cases; at most 64 are allowed"},
      {"suites/a.toml",
       kTests + cases_of({"{ name = \"x\" }", "{ name = \"x\" }", "{ name = \"   \" }",
                          "{ name = \"x\" }", "{ name = \"" + e128 + "\" }",
                          "{ name = \"" + e129 + "\" }", "{ name = \"a\\tb\" }",
                          "{ name = \"x \" }"}),
       "suite.cases|spec.cases.1.name|case name \"x\" appears twice\n"
       "suite.cases|spec.cases.3.name|case name \"x\" appears twice\n"
       "suite.cases|spec.cases.2.name|cases.2.name must be 1 to 128 printable characters\n"
       "suite.cases|spec.cases.5.name|cases.5.name must be 1 to 128 printable characters\n"
       "suite.cases|spec.cases.6.name|cases.6.name must be 1 to 128 printable characters"},
      {"suites/a.toml",
       kTests + cases_of({"{ name = \"r\", params = { \"1a\" = { t = 1 }, ok = [[1]], "
                          "\"$f_2\" = [1, \"b\"] } }"}),
       "suite.cases|spec.cases.0.params.1a|cases.0.params.1a: key must be an identifier "
       "([A-Za-z_$][A-Za-z0-9_$]*)\n"
       "suite.cases|spec.cases.0.params.1a|cases.0.params.1a: values must be strings, numbers, "
       "booleans or lists of them\n"
       "suite.cases|spec.cases.0.params.ok|cases.0.params.ok: values must be strings, numbers, "
       "booleans or lists of them"},
  });
}

// An unknown zone beside no schedule gets only "requires schedule", zone names are case-sensitive,
// and a 4-field cron and a bad zone are both reported.
TEST(SuiteRules, ScheduleAndTimeZone) {
  expect_cases("Suite", {
      {"suites/a.toml", kTests + "timezone = \"Nowhere/City\"\n",
       "suite.timezone|spec.timezone|timezone requires schedule"},
      {"suites/a.toml", kTests + "schedule = \"*/5 * * * *\"\ntimezone = \"UTC\"\n", ""},
      {"suites/a.toml", kTests + "schedule = \"0 2 * * *\"\ntimezone = \"Europe/berlin\"\n",
       "suite.timezone|spec.timezone|timezone \"Europe/berlin\" is not an IANA time zone such as "
       "UTC or Europe/Berlin"},
      {"suites/a.toml", kTests + "schedule = \"0 2 * *\"\ntimezone = \"Mars/Base\"\n",
       "suite.schedule|spec.schedule|invalid schedule \"0 2 * *\": cron expression must have 5 "
       "fields (minute hour day-of-month month day-of-week), got 4\n"
       "suite.timezone|spec.timezone|timezone \"Mars/Base\" is not an IANA time zone such as UTC "
       "or Europe/Berlin"},
  });
}

// more is pasted inside the braces as written, so it must begin with ", ".
std::string notify(std::string_view kind, std::string_view url, std::string_view more = "") {
  return "{ kind = \"" + std::string(kind) + "\", url = \"" + std::string(url) + "\"" +
         std::string(more) + " }";
}

// Prefixes kTests so the only findings come from the notify targets.
std::string notify_list(std::initializer_list<std::string> targets) {
  std::string out = kTests + "notify = [\n";
  for (const std::string& t : targets) out += "  " + t + ",\n";
  return out + "]\n";
}

TEST(SuiteRules, NotifyUrls) {
  expect_cases("Suite", {
      {"suites/a.toml",
       notify_list({notify("webhook", "https://h.example/x?y#z"),
                    notify("webhook", "https://https://host/x"),
                    notify("webhook", "https://h")}),
       ""},
      {"suites/a.toml",
       notify_list({notify("webhook", "https://"), notify("webhook", "http://h.example"),
                    notify("webhook", "HTTPS://h.example"), notify("webhook", "https://h\\u0001"),
                    notify("webhook", "https:///x"), notify("webhook", "https://?q"),
                    notify("webhook", "https://a b/x"),
                    notify("webhook", "https://a\\u3000b")}),
       "suite.notify_url|spec.notify.0.url|notify.0.url \"https://\" must be an https:// URL\n"
       "suite.notify_url|spec.notify.1.url|notify.1.url \"http://h.example\" must be an https:// "
       "URL\n"
       "suite.notify_url|spec.notify.2.url|notify.2.url \"HTTPS://h.example\" must be an "
       "https:// URL\n"
       "suite.notify_url|spec.notify.3.url|notify.3.url \"https://h\\u{1}\" must be an https:// "
       "URL\n"
       "suite.notify_url|spec.notify.4.url|notify.4.url \"https:///x\" has no host\n"
       "suite.notify_url|spec.notify.5.url|notify.5.url \"https://?q\" has no host\n"
       "suite.notify_url|spec.notify.6.url|notify.6.url \"https://a b/x\" has no host\n"
       "suite.notify_url|spec.notify.7.url|notify.7.url \"https://a\\u{3000}b\" has no host"},
  });
}

TEST(SuiteRules, NotifyOutcomesSecretsReposAndContext) {
  const std::string u = "https://h.example";
  expect_cases("Suite", {
      {"suites/a.toml",
       notify_list({notify("github", u,
                           ", repo = \"o/r\", on = [\"passed\", \"failed\", \"error\", "
                           "\"cancelled\"], secretRef = \"HOOK_1\", context = \"" +
                               std::string(128, 'c') + "\""),
                    notify("gitlab", u, ", repo = \"g/h/i\""), notify("gitlab", u, ", repo = \"42\""),
                    notify("webhook", u, ", repo = \"x y\", on = []")}),
       ""},
      {"suites/a.toml",
       notify_list({notify("webhook", u,
                           ", on = [\"failed\", \"Failed\"], secretRef = \"a-b\", context = \"   \""),
                    notify("webhook", u, ", context = \"" + std::string(129, 'c') + "\"")}),
       "suite.notify_context|spec.notify.0.context|notify.0.context must be 1 to 128 printable "
       "characters\n"
       "suite.notify_on|spec.notify.0.on|notify.0.on: \"Failed\" is not \"passed\", \"failed\", "
       "\"error\" or \"cancelled\"\n"
       "suite.notify_secret|spec.notify.0.secretRef|notify.0.secretRef \"a-b\" is not a Secret "
       "name\n"
       "suite.notify_context|spec.notify.1.context|notify.1.context must be 1 to 128 printable "
       "characters"},
      {"suites/a.toml",
       notify_list({notify("github", u), notify("github", u, ", repo = \"a/b/c\""),
                    notify("github", u, ", repo = \"/b\""), notify("github", u, ", repo = \"a/\""),
                    notify("github", u, ", repo = \"a b/c\""), notify("gitlab", u),
                    notify("gitlab", u, ", repo = \"\""), notify("gitlab", u, ", repo = \"a b\"")}),
       "suite.notify_repo|spec.notify.0.repo|notify.0: github requires repo (\"owner/repo\")\n"
       "suite.notify_repo|spec.notify.1.repo|notify.1.repo \"a/b/c\" must be \"owner/repo\" for "
       "github\n"
       "suite.notify_repo|spec.notify.2.repo|notify.2.repo \"/b\" must be \"owner/repo\" for "
       "github\n"
       "suite.notify_repo|spec.notify.3.repo|notify.3.repo \"a/\" must be \"owner/repo\" for "
       "github\n"
       "suite.notify_repo|spec.notify.4.repo|notify.4.repo \"a b/c\" must be \"owner/repo\" for "
       "github\n"
       "suite.notify_repo|spec.notify.5.repo|notify.5: gitlab requires repo (project id or path)\n"
       "suite.notify_repo|spec.notify.6.repo|notify.6: gitlab requires repo (project id or path)\n"
       "suite.notify_repo|spec.notify.7.repo|notify.7: gitlab requires repo (project id or path)"},
  });
}

}  // namespace
}  // namespace qm::spec
