/*
 * Tests how a suite run's failures map to evidence folders, and how a suite's test patterns and
 * selector pick tests from a listing. folders flattens collect_failed_tries into "folder test_run"
 * strings. test_doc, test_entry and suite_of build the listing entries and suites that
 * resolve_suite_tests reads.
 */
#include "commands/suite.h"

#include <gtest/gtest.h>

#include "core/selector.h"

namespace qm {
namespace {

std::vector<std::string> folders(const char* run) {
  std::vector<std::string> out;
  // Joining the folder and the test run lets one vector comparison check both values and their
  // order.
  for (const FailedTry& t : collect_failed_tries(Json::parse(run))) out.push_back(t.folder + " " + t.test_run);
  return out;
}

TEST(SuiteOutputs, FailedTriesAndTheirFolders) {
  // The passed pay case keeps only its two failed tries that carry a test_run. ../x, /etc and the
  // nameless case share case, case-2 and case-3. a:b is dropped because "Failed" is not lower
  // case.
  EXPECT_EQ(folders(R"({"cases": [
      {"test": "login", "result": "failed", "test_run": "t1"},
      {"test": "pay", "result": "passed", "test_run": "t2", "try": 3,
       "tries": [{"try": 1, "result": "error", "test_run": "t3"}, {"try": 2, "result": "unknown", "test_run": "t4"},
                 {"try": 2, "result": "failed"}]},
      {"test": "../x", "result": "failed", "test_run": "t5"},
      {"test": "/etc", "result": "error", "test_run": "t6"},
      {"result": "failed", "test_run": "t7"},
      {"test": "a:b", "result": "Failed", "test_run": "t8"},
      {"test": "tab\there", "result": "failed", "test_run": "t9"}]})"),
            (std::vector<std::string>{"login t1", "pay/try-1 t3", "pay/try-2 t4", "case t5", "case-2 t6", "case-3 t7",
                                      "tab_here t9"}));
}

TEST(SuiteOutputs, VariantsAndEqualTriesKeepApart) {
  // Each variant gets its own subfolder, ".." becomes variant, and an empty variant adds none. The
  // same case and its retry both default to try 1, so the second gets -2.
  EXPECT_EQ(folders(R"({"cases": [
      {"test": "login", "variant": "chrome", "result": "failed", "test_run": "t1"},
      {"test": "login", "variant": "firefox", "result": "failed", "test_run": "t2"},
      {"test": "login", "variant": "..", "result": "failed", "test_run": "t3"},
      {"test": "login", "variant": "", "result": "failed", "test_run": "t4"},
      {"test": "same", "result": "failed", "test_run": "t5", "tries": [{"result": "failed", "test_run": "t6"}]}]})"),
            (std::vector<std::string>{"login/chrome t1", "login/firefox t2", "login/variant t3", "login t4",
                                      "same/try-1 t5", "same/try-1-2 t6"}));
}

std::string test_doc(const std::string& name, const std::string& labels) {
  // Builds a minimal Test document in TOML; labels is inserted into [metadata] as raw lines.
  return "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"" + name + "\"\nowner = \"qa\"\n" + labels +
         "\n[spec]\ntimeout = \"1m\"\nscript = \"x\"\nbrowser = { startUrl = \"https://a.example/\" }\n";
}

Json test_entry(const std::string& name, const std::string& labels = "") {
  return {{"name", name}, {"path", "tests/" + name + ".toml"}, {"owner", "qa"}, {"content", test_doc(name, labels)}};
}

spec::Suite suite_of(std::vector<std::string> tests, std::optional<std::string> selector_text = std::nullopt) {
  spec::Suite suite;
  suite.tests = std::move(tests);
  // " notin (x)" is appended to the short form, so "area" becomes key area NotIn [x]. That holds
  // when area is absent or is anything but x.
  if (selector_text) suite.test_selector = parse_selector_short_form(*selector_text + " notin (x)").value();
  return suite;
}

TEST(SuiteResolution, PatternsFirstThenTheSelector) {
  // The listing mixes normal tests with a nameless entry and one whose content is not valid TOML.
  Json listing = {{"items", Json::array({test_entry("login", "labels = { area = \"auth\" }\n"), test_entry("logout"),
                                        test_entry("pay"), Json{{"owner", "x"}},
                                        Json{{"name", "broken"}, {"content", "not toml ["}}})}};
  spec::Suite suite = suite_of({"log*", "login", "nothing*", "pay"});
  SuiteResolution r = resolve_suite_tests(suite, listing);
  std::vector<std::string> got;
  for (const SuiteTestEntry& t : r.tests) got.push_back(t.file.value("name", "") + "<" + t.label);
  // Each test appears once, labelled by the first pattern that matched it, so login is taken by
  // log* before the literal login.
  EXPECT_EQ(got, (std::vector<std::string>{"login<log*", "logout<log*", "pay<pay"}));
  // A pattern that matches nothing is reported, not dropped.
  EXPECT_EQ(r.unmatched, std::vector<std::string>{"nothing*"});

  // "*" takes the nameless entry as the empty name; a selector that holds
  // for an absent label takes the document that does not load.
  got.clear();
  for (const SuiteTestEntry& t : resolve_suite_tests(suite_of({"pay"}, "area"), listing).tests)
    got.push_back(t.file.value("name", "") + "<" + t.label);
  // Pattern matches come first, so pay keeps its pattern label and every other entry falls to the
  // selector. The expected list is in name order, with the empty name first.
  EXPECT_EQ(got, (std::vector<std::string>{"<testSelector(matchExpressions=key=area,operator=NotIn,values=x)",
                                           "broken<testSelector(matchExpressions=key=area,operator=NotIn,values=x)",
                                           "login<testSelector(matchExpressions=key=area,operator=NotIn,values=x)",
                                           "logout<testSelector(matchExpressions=key=area,operator=NotIn,values=x)",
                                           "pay<pay"}));
  // All five entries match *, including the nameless and the unparsable ones.
  EXPECT_EQ(resolve_suite_tests(suite_of({"*"}), listing).tests.size(), 5u);
}

}  // namespace
}  // namespace qm
