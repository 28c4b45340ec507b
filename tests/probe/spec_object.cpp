#include "base/files.h"
#include "core/types.h"
#include "probe/probe.h"
#include "probe/spec_common.h"
#include "spec/envelope.h"
#include "spec/loader.h"

namespace {

// Reads a spec file through the envelope: prints "<Kind> <name>", or the
// first failure's message on standard error.
qm::probe::Command spec_object_cmd("spec-object", "FILE", [](qm::probe::Args args) {
  if (args.size() != 1) return qm::probe::usage_error("spec-object takes one FILE");
  auto loaded = qm::probe::load_spec_or_report(args[0]);
  if (!loaded) return 1;
  auto object = qm::spec::parse_object_envelope(loaded->tree);
  if (!object) {
    qm::probe::err(object.error().message() + "\n");
    return 1;
  }
  qm::probe::out(std::string(qm::spec_kind_display(object->kind)) + " " + object->metadata.name +
                 "\n");
  return 0;
});

}  // namespace
