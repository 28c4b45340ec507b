#include "base/files.h"
#include "core/types.h"
#include "probe/probe.h"
#include "probe/spec_common.h"
#include "spec/canonical/canonical.h"
#include "spec/loader.h"

namespace {

// Prints the canonical text of a spec file with its comments carried over,
// or the load failure with the line of a syntax fault in front.
qm::probe::Command spec_canon_cmd("spec-canon", "FILE", [](qm::probe::Args args) {
  if (args.size() != 1) return qm::probe::usage_error("spec-canon takes one FILE");
  auto loaded = qm::probe::load_spec_or_report(args[0]);
  if (!loaded) return 1;
  const qm::Json* tree = &loaded->tree;
  auto kind_value = tree->find("kind");
  auto kind = kind_value != tree->end() && kind_value->is_string()
                  ? qm::parse_spec_kind(kind_value->get<std::string>())
                  : qm::Result<qm::SpecKind>(qm::Error("missing field `kind`"));
  if (!kind) {
    qm::probe::err(kind.error().message() + "\n");
    return 1;
  }
  qm::probe::out(qm::spec::write_canonical_object(*tree, *kind,
                                                  qm::spec::collect_source_comments(loaded->text)));
  return 0;
});

}  // namespace
