#include "commands/fleet/agent_url.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(AgentUrlForServer, MovesOnlyAnExplicitApiPortAndDropsTrailingSlashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://qm.example.com:8443", "https://qm.example.com:8444"},
      {"https://qm.example.com:8443/", "https://qm.example.com:8444"},
      {"https://qm.example.com:08443", "https://qm.example.com:8444"},
      // Re-serialised: scheme and host in lower case, path kept.
      {"HTTPS://QM.Example.COM:8443/base//", "https://qm.example.com:8444/base"},
      {"http://10.0.0.1:8443?x=1", "http://10.0.0.1:8444/?x=1"},
      {"https://[::1]:8443", "https://[::1]:8444"},
      {"https://qm.example.com:9443/", "https://qm.example.com:9443"},
      {"http://qm.example.com:8080//", "http://qm.example.com:8080"},
      // The scheme's default port is implied, never explicit.
      {"https://qm.example.com", "https://qm.example.com"},
      {"https://qm.example.com:443/", "https://qm.example.com:443"},
      // Another port only loses its slashes, nothing is normalised.
      {"HTTPS://QM.example.com:9443/", "HTTPS://QM.example.com:9443"},
      // Not a URL: unchanged but for trailing slashes.
      {"qm.example.com:8443/", "qm.example.com:8443"},
      {"not a url at all//", "not a url at all"},
      {"https://bad host:8443/", "https://bad host:8443"},
      {"///", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(agent_url_for_server(in), want) << in;
}

}  // namespace
}  // namespace qm
