/*
 * Assembles every top-level command the CLI knows, one TopCommand per group, in the order the help
 * page shows them. top_commands copies each group's row into a function-local static array on its
 * first call and returns a span over it. The span stays valid for the life of the program, and
 * later calls build nothing. A new command group joins by including its header and adding its row
 * to the array.
 */
#include "commands/table.h"

#include "cli/login.h"
#include "commands/admin/assistant.h"
#include "commands/admin/audit.h"
#include "commands/admin/catalog.h"
#include "commands/admin/enrollment_token.h"
#include "commands/admin/mcp_grant.h"
#include "commands/admin/platform.h"
#include "commands/admin/role_binding.h"
#include "commands/admin/service_account.h"
#include "commands/admin/team.h"
#include "commands/admin/tenant.h"
#include "commands/admin/token.h"
#include "commands/admin/trust_anchor.h"
#include "commands/admin/user.h"
#include "commands/admin/zone.h"
#include "commands/connections/connection.h"
#include "commands/connections/connector.h"
#include "commands/connections/inventory.h"
#include "commands/connections/secret.h"
#include "commands/fleet/agent.h"
#include "commands/fleet/fleet.h"
#include "commands/fleet/hosts.h"
#include "commands/fleet/usage.h"
#include "commands/local/import.h"
#include "commands/local/mib.h"
#include "commands/local/telegraf_parse.h"
#include "commands/local/vector_vrl.h"
#include "commands/preview/pin.h"
#include "commands/preview/preview.h"
#include "commands/preview/rollout.h"
#include "commands/preview/targets.h"
#include "commands/testing/environment.h"
#include "commands/testing/monitor.h"
#include "commands/testing/runner.h"
#include "commands/testing/suite.h"
#include "commands/testing/test.h"
#include "commands/workcopy/changeset.h"
#include "commands/workcopy/workcopy.h"

namespace qm::commands {

// One row per top-level command, in help-page order. A command group adds
// its row here when it is built.
std::span<const cli::TopCommand> top_commands() {
  // Each *_command() here runs once, on the first call, and its row is copied into the array. The
  // order of this array is the help-page order.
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
      validate_command(),
      render_command(),
      explain_command(),
      impact_command(),
      changeset_command(),
      hosts_command(),
      host_command(),
      agents_command(),
      agent_command(),
      placements_command(),
      inventory_command(),
      targets_command(),
      releases_command(),
      rollout_command(),
      pin_command(),
      secret_command(),
      test_command(),
      suite_command(),
      monitor_command(),
      environment_command(),
      runner_command(),
      usage_command(),
      telegraf_parse_command(),
      vector_vrl_command(),
      mib_command(),
      import_command(),
      catalog_command(),
      user_command(),
      team_command(),
      role_binding_command(),
      connection_command(),
      connector_command(),
      service_account_command(),
      token_command(),
      mcp_grant_command(),
      enrollment_token_command(),
      trust_anchor_command(),
      zone_command(),
      audit_command(),
      assistant_command(),
      tenant_command(),
      platform_command(),
  };
  // The span refers to the static array, so it outlives the call.
  return rows;
}

}  // namespace qm::commands
