// What the inspection subcommands of `agent` print: in JSON mode the reply
// unchanged; otherwise a text built from it, which never fails on the
// reply's shape (missing or mistyped values show as "-").
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"
#include "output/context.h"
#include "output/output.h"

namespace qm {

// "r{revision} {hash}" of a desired/served/applied object: the first 12
// characters of `hash` (or "-"), after "r{n} " when `revision` is an integer
// in the signed 64-bit range.
std::string config_state_text(const Json& state);

// The texts, every line ending with a line feed. print_agent_detail builds
// the detail block that print_agent_show writes.
std::string print_agent_detail(const Json& agent);
std::string agent_topology_text(const Json& reply);
// The live block and its component table.
std::string agent_live_text(const Json& reply);
// The live view's own copy of `result`.`components`, each object given
// `received`, `sent` and `outs` (a null entry counts as an empty object;
// other non-objects stay as they are and show "-").
Json live_components(const Json& reply);
AnswerTable agent_logs_table();
AnswerTable agent_components_table();
AnswerTable agent_events_table();

Status print_agent_show(CommandContext& ctx, const Json& reply);
// The reply's `content` byte for byte, no line feed added.
Status print_agent_config(CommandContext& ctx, const Json& reply);
Status print_agent_topology(CommandContext& ctx, const Json& reply);
Status print_agent_live_status(CommandContext& ctx, const Json& reply);
Status print_agent_logs(CommandContext& ctx, const Json& reply);
Status print_agent_components(CommandContext& ctx, const Json& reply);
Status print_agent_events(CommandContext& ctx, const Json& reply);

}  // namespace qm
