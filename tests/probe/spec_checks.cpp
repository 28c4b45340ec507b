// Probe subcommands for the spec value checks. Each prints its answer on
// standard output: a refusal here is an answer, not a failure of the probe.
#include <string>

#include "probe/probe.h"
#include "spec/value_checks.h"

namespace {

using qm::probe::Args;

qm::probe::Command spec_file_name_cmd("spec-file-name", "NAME", [](Args args) {
  if (args.size() != 1) return qm::probe::usage_error("spec-file-name takes one NAME");
  if (auto message = qm::spec::check_spec_file_name(args[0])) qm::probe::out(*message + "\n");
  return 0;
});

qm::probe::Command time_zone_cmd("time-zone", "NAME", [](Args args) {
  if (args.size() != 1) return qm::probe::usage_error("time-zone takes one NAME");
  qm::probe::out(qm::spec::is_known_time_zone(args[0]) ? "yes\n" : "no\n");
  return 0;
});

}  // namespace
