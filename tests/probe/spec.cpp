#include "base/files.h"
#include "base/json.h"
#include "probe/probe.h"
#include "probe/spec_common.h"
#include "spec/loader.h"

namespace {

// Prints the value tree of a spec file, or its load failure with the line
// of a syntax fault in front.
qm::probe::Command spec_tree_cmd("spec-tree", "FILE", [](qm::probe::Args args) {
  if (args.size() != 1) return qm::probe::usage_error("spec-tree takes one FILE");
  auto loaded = qm::probe::load_spec_or_report(args[0]);
  if (!loaded) return 1;
  qm::probe::out(qm::json::dump_pretty(loaded->tree) + "\n");
  return 0;
});

}  // namespace
