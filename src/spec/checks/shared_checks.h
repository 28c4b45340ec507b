// Checks several kinds share: a run's environment and parameters (monitors,
// suites), the agents' telemetry interval (settings), and the form of an
// instance key for an agent kind (layers, templates).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/types.h"
#include "spec/records/settings.h"
#include "spec/spec_file.h"

namespace qm::spec {

// `kind` is the word the finding codes begin with: "monitor" or "suite".
void check_environment_and_params(std::string_view kind, std::string_view file,
                                  const std::optional<std::string>& environment,
                                  const std::map<std::string, Json>& params, Diagnostics& out);

// Whole seconds from 15s to 5m, at "spec.telemetry.interval".
void check_telemetry_interval(std::string_view file, const std::optional<AgentTelemetry>& telemetry,
                              Diagnostics& out);

// Nothing when `key` suits the agent kind's instances; else the fault, to
// be reported as "spec.instance_key" at the instance.
std::optional<std::string> validate_instance_key(AgentKind kind, std::string_view key);

}  // namespace qm::spec
