#include "commands/table.h"

#include "cli/login.h"
#include "commands/agent.h"
#include "commands/audit.h"
#include "commands/catalog.h"
#include "commands/changeset.h"
#include "commands/connection.h"
#include "commands/connector.h"
#include "commands/environment.h"
#include "commands/fleet.h"
#include "commands/hosts.h"
#include "commands/import.h"
#include "commands/inventory.h"
#include "commands/mib.h"
#include "commands/monitor.h"
#include "commands/pin.h"
#include "commands/role_binding.h"
#include "commands/runner.h"
#include "commands/secret.h"
#include "commands/targets.h"
#include "commands/team.h"
#include "commands/tenant.h"
#include "commands/test.h"
#include "commands/usage.h"
#include "commands/user.h"
#include "commands/workcopy.h"

namespace qm::commands {

// One row per top-level command, in help-page order. A command group adds
// its row here when it is built.
std::span<const cli::TopCommand> top_commands() {
  static const cli::TopCommand rows[] = {
      cli::login_command(),
      cli::context_command(),
      commands_command(),
      spec_command(),
      status_command(),
      diff_command(),
      log_command(),
      restore_command(),
      rebase_command(),
      changeset_command(),
      hosts_command(),
      host_command(),
      agents_command(),
      agent_command(),
      placements_command(),
      inventory_command(),
      targets_command(),
      pin_command(),
      secret_command(),
      test_command(),
      monitor_command(),
      environment_command(),
      runner_command(),
      usage_command(),
      mib_command(),
      import_command(),
      catalog_command(),
      user_command(),
      team_command(),
      role_binding_command(),
      connection_command(),
      connector_command(),
      audit_command(),
      tenant_command(),
  };
  return rows;
}

}  // namespace qm::commands
