// yaml FILE: the YAML reader's value tree and document count as compact
// JSON, or its message.
#include "base/files.h"
#include "base/json.h"
#include "importers/yaml/yaml.h"
#include "probe/probe.h"

namespace {

qm::probe::Command yaml_cmd("yaml", "FILE", [](qm::probe::Args args) {
  if (args.size() != 1) return qm::probe::usage_error("yaml takes one FILE");
  auto text = qm::read_file(args[0]);
  if (!text) {
    qm::probe::err(text.error().chain() + "\n");
    return 1;
  }
  auto read = qm::importers::read_yaml(*text);
  if (!read) {
    qm::probe::err(read.error().chain() + "\n");
    return 1;
  }
  qm::Json out = {{"documents", read->documents}, {"value", std::move(read->value)}};
  qm::probe::out(qm::json::dump(out) + "\n");
  return 0;
});

}  // namespace
