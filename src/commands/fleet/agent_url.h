// Where agents reach a server: its agent listener runs beside the
// management API, on port 8444 when the API is served on 8443.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// The agent listener's URL for a configured server URL. Only an explicit
// port 8443 changes (to 8444, and the URL is then written in its
// normalised form); every trailing "/" goes. Never fails: a text that is
// not a URL keeps all but its trailing "/".
std::string agent_url_for_server(std::string_view server_url);

}  // namespace qm
