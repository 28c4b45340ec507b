// The corpus under tests/promql: our verdicts, and promtool's when it is
// installed, must agree with the file each expression sits in.
#include <gtest/gtest.h>


#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "base/files.h"
#include "base/json.h"
#include "promql/promql.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// One expression from the corpus; valid records which file it came from, valid.txt (true) or
// invalid.txt (false).
struct Case {
  std::string expr;
  bool valid;
};

// Reads valid.txt before invalid.txt, so all valid cases come first and each case keeps its place
// in its file; PromtoolAgrees relies on this order to map promtool's rule numbers back to cases.
std::vector<Case> load_corpus() {
  std::vector<Case> cases;
  for (bool valid : {true, false}) {
    std::string path = std::string(QM_SOURCE_DIR) + "/tests/promql/" +
                       (valid ? "valid.txt" : "invalid.txt");
    auto text = qm::read_file(path);
    // A missing or unreadable file is reported as a failure, but loading carries on with the other
    // file.
    EXPECT_TRUE(text.ok()) << path;
    if (!text) continue;
    std::istringstream in(*text);
    // Empty lines and lines starting with "# " (hash then space) are skipped; a line such as "#x",
    // with no space, is kept as an expression.
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line.rfind("# ", 0) != 0) cases.push_back({line, valid});
  }
  return cases;
}


TEST(PromqlCorpus, OurVerdictsMatchTheFiles) {
  auto cases = load_corpus();
  // A corpus that failed to load, or loaded only in small part, fails here instead of passing with
  // nothing checked.
  ASSERT_GT(cases.size(), 100u);
  for (const Case& c : cases) {
    auto message = qm::check_promql(c.expr);
    // check_promql returns no message when it accepts the expression.
    if (c.valid)
      EXPECT_FALSE(message) << c.expr << "\n  " << *message;
    else
      EXPECT_TRUE(message) << c.expr;
  }
}

// promtool checks a rules file; every expression becomes one recording rule
// and the failures name the rule by its number.
TEST(PromqlCorpus, PromtoolAgrees) {
  std::string promtool = qm::test::find_program("promtool");
  // find_program gives an empty path when promtool is not found, so the test is skipped rather
  // than failed.
  if (promtool.empty()) GTEST_SKIP() << "promtool is not installed";
  auto cases = load_corpus();
  std::string rules = "groups:\n- name: corpus\n  rules:\n";
  for (const Case& c : cases)
    rules += "  - record: r\n    expr: " + qm::json::dump(qm::Json(c.expr)) + "\n";
  qm::test::TempDir dir;
  auto file = dir.write("rules.yml", rules);
  auto run = qm::test::run_program(promtool, {"check", "rules", file.string()});
  std::string output = run.out + run.err;
  std::set<size_t> refused;
  // Captures the rule number from text such as: rule 3, "r". The numbers start at 1, hence the i +
  // 1 below.
  std::regex failure(R"(rule (\d+), "r")");
  for (std::sregex_iterator it(output.begin(), output.end(), failure), end; it != end; ++it)
    refused.insert(std::stoul((*it)[1]));
  // Ties the exit code to the parsed failures: if promtool fails for another reason, or its
  // message format changes so that nothing matches, the test stops here.
  ASSERT_EQ(run.code == 0, refused.empty()) << output;
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(cases[i].valid, !refused.count(i + 1)) << cases[i].expr;
}

TEST(PromqlCorpus, ProbeReportsTheVerdict) {
  auto ok = qm::test::run_probe({"promql", "sum by (job) (rate(x[5m]))"});
  EXPECT_EQ(ok.code, 0) << ok.err;
  // Column 3 is the 1-based offset of ">" in "1 > 2"; a refused expression exits with 1 and the
  // error on stderr.
  auto bad = qm::test::run_probe({"promql", "1 > 2"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "1:3: parse error: comparisons between scalars must use BOOL modifier\n");
}

}  // namespace
