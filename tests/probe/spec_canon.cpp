#include "base/files.h"
#include "core/types.h"
#include "probe/probe.h"
#include "spec/canonical.h"
#include "spec/loader.h"

namespace {

// Prints the canonical text of a spec file with its comments carried over,
// or the load failure with the line of a syntax fault in front.
qm::probe::Command spec_canon_cmd("spec-canon", "FILE", [](qm::probe::Args args) {
  if (args.size() != 1) return qm::probe::usage_error("spec-canon takes one FILE");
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
  auto kind_value = tree->find("kind");
  auto kind = kind_value != tree->end() && kind_value->is_string()
                  ? qm::parse_spec_kind(kind_value->get<std::string>())
                  : qm::Result<qm::SpecKind>(qm::Error("missing field `kind`"));
  if (!kind) {
    qm::probe::err(kind.error().message() + "\n");
    return 1;
  }
  qm::probe::out(qm::spec::write_canonical_object(*tree, *kind,
                                                  qm::spec::collect_source_comments(*text)));
  return 0;
});

}  // namespace
