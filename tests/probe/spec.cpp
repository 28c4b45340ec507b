#include "base/files.h"
#include "base/json.h"
#include "probe/probe.h"
#include "spec/loader.h"

namespace {

// Prints the value tree of a spec file, or its load failure with the line
// of a syntax fault in front.
qm::probe::Command spec_tree_cmd("spec-tree", "FILE", [](qm::probe::Args args) {
  if (args.size() != 1) return qm::probe::usage_error("spec-tree takes one FILE");
  auto text = qm::read_file(args[0]);
  if (!text) {
    qm::probe::err(text.error().chain() + "\n");
    return 1;
  }
  auto tree = qm::spec::load_spec_toml(*text);
  if (!tree) {
    const auto* error = tree.error().find<qm::spec::LoadError>();
    std::string line = error && error->line ? "line " + std::to_string(*error->line) + ": " : "";
    qm::probe::err(line + tree.error().message() + "\n");
    return 1;
  }
  qm::probe::out(qm::json::dump_pretty(*tree) + "\n");
  return 0;
});

}  // namespace
