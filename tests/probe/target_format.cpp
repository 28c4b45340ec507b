// Probe subcommand for the target format value: one TOML value in, its
// read form out, one tab-separated line per piece.
#include <string>

#include "base/json.h"
#include "probe/probe.h"
#include "spec/loader.h"
#include "spec/target_format.h"

namespace {

using qm::probe::Args;

qm::probe::Command target_format_cmd("target-format", "VALUE", [](Args args) {
  if (args.size() != 1) return qm::probe::usage_error("target-format takes one VALUE");
  // Prefixing `v = ` turns the bare VALUE into a one-key TOML document the spec loader can read,
  // for example `"a"` becomes `v = "a"`, and the value is then taken back from key `v`.
  auto document = qm::spec::load_spec_toml("v = " + args[0]);
  if (!document || !document->contains("v"))
    return qm::probe::usage_error("VALUE is not one TOML value");
  const qm::Json& value = document->at("v");
  auto read = qm::spec::parse_target_format(value);
  // An empty outer result means the value is not read as a target format at all; that prints
  // "none" and exits 0, while a read that fails prints its error and exits 1.
  if (!read) {
    qm::probe::out("none\n");
    return 0;
  }
  if (!read->ok()) {
    qm::probe::out("error\t" + read->error().message() + "\n");
    return 1;
  }
  const qm::spec::TargetFormat& format = **read;
  // The targets line comes first, then one where line per condition, then one line per format
  // piece, in stored order.
  std::string out = "targets\t" + std::string(format.targets) + "\n";
  for (const auto& c : format.where)
    out += "where\t" + std::string(c.attribute) + (c.is_label ? "\tlabel\t" : "\tliteral\t") +
           std::string(c.value) + "\n";
  for (const auto& s : format.format) out += (s.is_field ? "field\t" : "literal\t") + s.text + "\n";
  qm::probe::out(out);
  return 0;
});

}  // namespace
