/*
 * Maps a configured server URL to its agent listener URL, moving an explicit port 8443 to 8444 and
 * dropping trailing slashes.
 */
#include "commands/fleet/agent_url.h"

#include <optional>

#include "base/text.h"
#include "base/url.h"

namespace qm {

std::string agent_url_for_server(std::string_view server_url) {
  std::string out(server_url);
  if (std::optional<Url> url = parse_url(server_url); url && url->port == 8443) {
    url->port = 8444;
    out = url->href();
  }
  return std::string(without_trailing_slashes(out));
}

}  // namespace qm
