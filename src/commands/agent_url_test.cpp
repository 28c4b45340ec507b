/*
 * Checks agent_url_for_server against a table of server texts and expected results: case folding
 * through re-serialization, IPv6 hosts, other ports, text without a scheme, and inputs that shrink
 * to empty.
 */
#include "commands/agent_url.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(AgentUrl, OnlyAnExplicit8443Moves) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://qm.example:8443", "https://qm.example:8444"},
      {"https://QM.Example:8443/", "https://qm.example:8444"},
      {"http://10.0.0.1:8443/api//", "http://10.0.0.1:8444/api"},
      {"https://[::1]:8443", "https://[::1]:8444"},
      {"https://qm.example:9443/", "https://qm.example:9443"},
      {"http://qm.example:8080//", "http://qm.example:8080"},
      {"https://QM.example/", "https://QM.example"},  // no explicit port: untouched
      {"https://qm.example:18443", "https://qm.example:18443"},
      {"qm.example:8443/", "qm.example:8443"},  // no scheme: not a URL of ours
      {"not a url//", "not a url"},
      {"///", ""},
      {"", ""},
  };
  // The input is streamed into each failure message, so a failing case names itself.
  for (const auto& [server, agent] : cases) EXPECT_EQ(agent_url_for_server(server), agent) << server;
}

}  // namespace
}  // namespace qm
