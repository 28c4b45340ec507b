// The rule sets the validator runs. Each appends its findings to the list;
// none stops the others. A new set is one function here and one row in
// the table of spec_file.cpp.
#pragma once

#include <optional>
#include <string_view>

#include "spec/records/settings.h"
#include "spec/records/suite.h"
#include "spec/spec_file.h"

namespace qm::spec {

// Name, owner, directory and labels, for every kind.
void check_metadata(std::string_view file, const SpecObject& object, Diagnostics& out);

// The kind rules; each is handed objects of its kind only.
void check_layer(std::string_view file, const SpecObject& object, Diagnostics& out);
void check_route(std::string_view file, const SpecObject& object, Diagnostics& out);
void check_test(std::string_view file, const SpecObject& object, Diagnostics& out);
void check_test_module(std::string_view file, const SpecObject& object, Diagnostics& out);
void check_monitor(std::string_view file, const SpecObject& object, Diagnostics& out);
void check_environment(std::string_view file, const SpecObject& object, Diagnostics& out);
void check_suite(std::string_view file, const SpecObject& object, Diagnostics& out);
void check_usage(std::string_view file, const SpecObject& object, Diagnostics& out);
// Stages, bake times and guardrail ratios of a RolloutPolicy.
void check_rollout_policy(std::string_view file, const SpecObject& object, Diagnostics& out);
// The one label, the grace period and the spread key of a Placement.
void check_placement(std::string_view file, const SpecObject& object, Diagnostics& out);

// A Settings object, by its section.
void check_settings(std::string_view file, const SpecObject& object, Diagnostics& out);
// The limits of an agent kind's live tap; `word` starts each code
// ("telegraf" gives telegraf.tap_seconds). Nothing when there is no tap.
void check_tap_limits(Diagnostics& out, std::string_view word, const std::optional<Tap>& tap,
                      std::string_view file);

// The published inputs of a Pipeline.
void check_pipeline(std::string_view file, const SpecObject& object, Diagnostics& out);
// What an Attachment names and which agents it may be for.
void check_attachment(std::string_view file, const SpecObject& object, Diagnostics& out);

// A suite's matrix and its exclusions: key and value forms, the number of
// combinations, and whether any combination is left. Part of the suite
// rules, between the quarantine entries and the case count.
void check_suite_matrix(std::string_view file, const Suite& suite, Diagnostics& out);

// Rule sets over one record, for callers that hold the record itself.
// `name` is the document's metadata.name, which a workload's names build on.
void validate_workload(std::string_view file, std::string_view name, const Workload& workload,
                       Diagnostics& out);
void validate_targets(std::string_view file, const Targets& targets, Diagnostics& out);

}  // namespace qm::spec
