// Runs the spec file loader on FILE as if it stood at SPEC_PATH in the spec
// tree. Prints each finding as "code<TAB>path<TAB>line<TAB>message" (empty
// fields where absent) and exits 1, or prints the canonical text and exits 0.
#include <string>
#include <variant>

#include "base/files.h"
#include "probe/probe.h"
#include "spec/spec_file.h"

namespace {

qm::probe::Command spec_validate_cmd(
    "spec-validate", "SPEC_PATH FILE", [](qm::probe::Args args) {
      if (args.size() != 2)
        return qm::probe::usage_error("spec-validate takes SPEC_PATH and FILE");
      auto text = qm::read_file(args[1]);
      if (!text) {
        qm::probe::err(text.error().chain() + "\n");
        return 1;
      }
      qm::spec::SpecFileResult result = qm::spec::load_spec_file(args[0], *text);
      if (auto* loaded = std::get_if<qm::spec::LoadedSpec>(&result)) {
        qm::probe::out(loaded->canonical);
        return 0;
      }
      for (const qm::Diagnostic& d : std::get<qm::spec::Diagnostics>(result))
        qm::probe::out(d.code + "\t" + d.path.value_or("") + "\t" +
                       (d.line ? std::to_string(*d.line) : "") + "\t" + d.message + "\n");
      return 1;
    });

}  // namespace
