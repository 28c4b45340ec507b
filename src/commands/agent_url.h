// The address agents reach the server at, derived from the API server URL.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// The server URL with an explicit port 8443 moved to the agent listener's
// 8444 (the URL then written out in its normal form), and every trailing "/"
// removed. Any other text, a URL or not, loses only its trailing "/".
std::string agent_url_for_server(std::string_view server);

}  // namespace qm
