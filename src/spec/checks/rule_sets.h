// The rule sets the validator runs. Each appends its findings to the list;
// none stops the others. A new set is one function here and one row in
// the table of spec_file.cpp.
#pragma once

#include <string_view>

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

// Rule sets over one record, for callers that hold the record itself.
// `name` is the document's metadata.name, which a workload's names build on.
void validate_workload(std::string_view file, std::string_view name, const Workload& workload,
                       Diagnostics& out);
void validate_targets(std::string_view file, const Targets& targets, Diagnostics& out);

}  // namespace qm::spec
