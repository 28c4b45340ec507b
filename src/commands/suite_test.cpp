#include "commands/suite.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

std::vector<std::string> folders(const char* run) {
  std::vector<std::string> out;
  for (const FailedTry& t : collect_failed_tries(Json::parse(run))) out.push_back(t.folder + " " + t.test_run);
  return out;
}

TEST(SuiteOutputs, FailedTriesAndTheirFolders) {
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
  EXPECT_EQ(folders(R"({"cases": [
      {"test": "login", "variant": "chrome", "result": "failed", "test_run": "t1"},
      {"test": "login", "variant": "firefox", "result": "failed", "test_run": "t2"},
      {"test": "login", "variant": "..", "result": "failed", "test_run": "t3"},
      {"test": "login", "variant": "", "result": "failed", "test_run": "t4"},
      {"test": "same", "result": "failed", "test_run": "t5", "tries": [{"result": "failed", "test_run": "t6"}]}]})"),
            (std::vector<std::string>{"login/chrome t1", "login/firefox t2", "login/variant t3", "login t4",
                                      "same/try-1 t5", "same/try-1-2 t6"}));
}

}  // namespace
}  // namespace qm
