// The setting of end-to-end tests of API commands: the built binary run with
// a fresh HOME, pointed at a fake API server with a token.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/server/fake_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qm::test {

class ApiCommandTest : public ::testing::Test {
 protected:
  FakeServer server;
  TempDir home;

  RunResult run(const std::vector<std::string>& argv) {
    RunOptions o;
    o.env = std::map<std::string, std::string>{
        {"HOME", home.str()}, {"QUILLCTL_SERVER", server.url()}, {"QUILLCTL_TOKEN", "qmt_e2e"}};
    o.cwd = home.str();
    return run_quillctl(argv, o);
  }
  // The targets (path and query) of the requests received, in order.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.target);
    return out;
  }
};

}  // namespace qm::test
