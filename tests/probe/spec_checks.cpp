// Probe subcommands for the spec value checks. Each prints its answer on
// standard output: a refusal here is an answer, not a failure of the probe.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "probe/probe.h"
#include "spec/envelope.h"
#include "spec/loader.h"
#include "spec/records/suite.h"
#include "spec/checks/suite_matrix.h"
#include "spec/checks/value_checks.h"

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

// The Suite body of a spec file, read through the document's envelope.
qm::Result<qm::spec::Suite> read_suite_file(const std::string& path) {
  const std::string text = TRY(qm::read_file(path));
  const qm::Json document = TRY(qm::spec::load_spec_toml(text));
  qm::spec::SpecObject object = TRY(qm::spec::parse_object_envelope(document));
  auto* suite = std::get_if<qm::spec::Suite>(&object.spec);
  if (suite == nullptr) return qm::Error("not a Suite");
  return std::move(*suite);
}

// One compact JSON object per variant, or the message on standard error.
qm::probe::Command matrix_cmd("matrix", "FILE", [](Args args) {
  if (args.size() != 1) return qm::probe::usage_error("matrix takes one FILE");
  qm::Result<std::vector<qm::Json>> variants = [&]() -> qm::Result<std::vector<qm::Json>> {
    const qm::spec::Suite suite = TRY(read_suite_file(args[0]));
    return qm::spec::expand_matrix(suite.matrix, suite.matrix_exclude);
  }();
  if (!variants.ok()) {
    qm::probe::err(variants.error().chain() + "\n");
    return 1;
  }
  for (const qm::Json& variant : *variants) qm::probe::out(qm::json::dump(variant) + "\n");
  return 0;
});

}  // namespace
