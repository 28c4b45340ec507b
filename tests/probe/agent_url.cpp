// Probe subcommand for the agent listener URL derived from a server URL.
#include <string>

#include "commands/fleet/agent_url.h"
#include "probe/probe.h"

namespace {

qm::probe::Command agent_url_cmd("agent-url", "TEXT", [](qm::probe::Args args) {
  if (args.size() != 1) return qm::probe::usage_error("agent-url takes one TEXT");
  qm::probe::out(qm::agent_url_for_server(args[0]) + "\n");
  return 0;
});

}  // namespace
