/*
 * Rewrites an API server URL into the URL agents use: only an explicitly parsed 8443 port moves to
 * 8444, and trailing slashes are trimmed.
 */
#include "commands/agent_url.h"

#include "base/url.h"

namespace qm {

namespace {
constexpr uint16_t kApiPort = 8443;
constexpr uint16_t kAgentPort = 8444;
}  // namespace

std::string agent_url_for_server(std::string_view server) {
  std::string url(server);
  if (std::optional<Url> parsed = parse_url(server); parsed && parsed->port == kApiPort) {
    parsed->port = kAgentPort;
    url = parsed->href();
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace qm
