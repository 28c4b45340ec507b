// A test that runs the built quillctl against a fresh fake API server, with
// a private HOME and the server and token given through the environment.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/server/fake_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qm::test {

// A command that reads: one GET of `target` whose reply prints as `out`.
struct ReadCase {
  std::vector<std::string> argv;
  std::string target;
  nlohmann::json reply;
  std::string out;
};

class ApiCommandTest : public ::testing::Test {
 protected:
  FakeServer server;
  TempDir home;

  RunResult run(const std::vector<std::string>& argv) {
    return run_quillctl(argv, server_run_options(server.url(), home.str()));
  }
  // The request targets (path and query) received so far, in order.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.target);
    return out;
  }
  // Each command sends its one GET and prints its text, or in JSON mode the
  // reply pretty-printed and nothing else.
  void expect_reads(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
      for (bool as_json : {false, true}) {
        server.clear_requests();
        server.enqueue("GET", c.target, FakeReply::json(200, c.reply));
        std::vector<std::string> argv = c.argv;
        if (as_json) argv.insert(argv.begin(), {"-o", "json"});
        RunResult r = run(argv);
        ASSERT_EQ(r.code, 0) << c.target << r.err;
        EXPECT_EQ(targets(), std::vector<std::string>{c.target});
        EXPECT_EQ(r.out, as_json ? c.reply.dump(2) + "\n" : c.out) << c.target;
      }
    }
  }
  // Each command line is refused before any request: exit code 2, nothing
  // on standard output, and the server sees nothing.
  void expect_refused_without_requests(const std::vector<std::vector<std::string>>& argvs) {
    size_t before = server.requests().size();
    for (const auto& argv : argvs) {
      RunResult r = run(argv);
      EXPECT_EQ(r.code, 2) << (argv.empty() ? "" : argv.back()) << r.err;
      EXPECT_EQ(r.out, "") << (argv.empty() ? "" : argv.back());
    }
    EXPECT_EQ(server.requests().size(), before);
  }
  // The same with the method in front: "GET /api/v1/hosts".
  std::vector<std::string> requests_sent() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

}  // namespace qm::test
