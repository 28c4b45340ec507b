// Probe subcommand: the install recipe that `enrollment-token create` writes
// after its notice, for an agent kind and a server URL (empty: none).
#include <string>

#include "commands/admin/enrollment_token.h"
#include "commands/fleet/agent_url.h"
#include "probe/probe.h"

namespace {

using qm::probe::Args;

qm::probe::Command enrollment_recipe_cmd("enrollment-recipe", "KIND SERVER_URL", [](Args args) {
  if (args.size() != 2) return qm::probe::usage_error("usage: qm-probe enrollment-recipe KIND SERVER_URL");
  const std::string agent_url = args[1].empty() ? std::string() : qm::agent_url_for_server(args[1]);
  qm::probe::out(qm::print_enrollment_instructions(args[0], agent_url));
  return 0;
});

}  // namespace
