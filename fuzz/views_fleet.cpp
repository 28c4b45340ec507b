// The views of the fleet, administration and connection commands on any
// JSON a server may send: agents (table, detail, topology, live status,
// logs, components, events), summaries, pipelines, placements, hosts,
// usage, the catalog, tenants, teams, connections, connectors, inventory
// records and secrets; and the generic table of list replies. No view may
// fail, crash or hang on a reply's shape, and none may let a control
// character reach a terminal.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_access.h"
#include "commands/admin/catalog.h"
#include "commands/admin/platform.h"
#include "commands/admin/team.h"
#include "commands/admin/tenant.h"
#include "commands/connections/connection.h"
#include "commands/connections/connector.h"
#include "commands/connections/inventory.h"
#include "commands/connections/secret.h"
#include "commands/fleet/agent_views.h"
#include "commands/fleet/fleet.h"
#include "commands/fleet/hosts.h"
#include "commands/fleet/usage.h"
#include "output/output.h"
#include "view_check.h"

namespace {

// Columns of every kind a list uses: plain members, JSON Pointers and
// timestamps.
constexpr qm::Column kColumns[] = {
    {"ID", "id"}, {"NAME", "/metadata/name"}, {"ZONE", "/labels/zone"}, {"CREATED", "created_at"}, {"ALL", "/"},
};

}  // namespace

void qm::fuzz::check_views(const Json& reply) {
  check_view(table_from_items(reply, kColumns));
  check_view(table_from_items(member(reply, "items"), kColumns));
  check_view_lines(agent_table(reply));
  check_view_lines(agent_table(member(reply, "items")));
  check_view_lines(table_text(agents_summary_table({}), reply));
  check_view_lines(table_text(agents_summary_table({"kind", "version"}), reply));
  check_view_lines(table_text(agent_pipelines_table(), reply));
  check_view_lines(table_text(placements_table(), reply));
  check_view_lines(agent_topology_text(reply));
  check_view_lines(agent_live_text(reply));
  check_view_lines(table_text(agent_logs_table(), reply));
  check_view_lines(table_text(agent_components_table(), reply));
  check_view_lines(table_text(agent_events_table(), reply));
  check_view_lines(table_text(catalog_search_table(), reply));
  check_view(table_text(inventory_records_table(), reply));
  check_view_lines(table_text(connections_table(), reply));
  check_view_lines(table_text(connection_runs_table(), reply));
  check_view_lines(table_text(connectors_table(), reply));
  check_view_lines(table_text(connector_workloads_table(), reply));
  check_view(table_text(secrets_table(), reply));
  check_view_lines(owner_change_text(reply));

  fuzz::for_reply_and_items(reply, [](const Json& one) {
    check_view(config_state_text(one));
    check_view_lines(print_agent_detail(one));
    check_view_lines(host_detail_text(one, member(one, "files")));
    check_view(usage_detail_text(one));
    check_view(usage_detail_text(usage_view(one, member(one, "config"))));
    check_view_lines(plugin_catalog_entry_text(one, AgentKind::Telegraf, "1.30.0"));
    check_view(tenant_detail_text(one));
    check_view(team_detail_text(one));
    check_view(platform_tenant_detail_text(one));
    check_view_lines(connection_detail_text(one));
    check_view_lines(connector_detail_text(one));
    check_view(secret_detail_text(one));
    for (const std::string& cell : agent_row(one)) check_view(cell);

    fuzz::TerminalContext terminal;
    (void)print_agent_show(terminal.ctx, one);
    (void)print_agent_config(terminal.ctx, one);
    (void)print_agent_live_status(terminal.ctx, one);
    (void)print_catalog_search(terminal.ctx, one);
    terminal.check_printed();
  });
}
