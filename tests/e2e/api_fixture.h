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
  // The same with the method in front: "GET /api/v1/hosts".
  std::vector<std::string> requests_sent() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

}  // namespace qm::test
