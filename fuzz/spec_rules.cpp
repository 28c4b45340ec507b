// Any spec body of any kind through the whole spec file load (envelope,
// kind record, every rule, canonical text) at its kind's directory: a
// clean object or findings, never a crash. The first byte picks the kind
// (and for Settings the next byte the section), the rest is the text under
// [spec], so every kind's rules are reached without a corpus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/types.h"
#include "spec/envelope.h"
#include "spec/spec_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto kind = static_cast<qm::SpecKind>(data[0] % qm::kSpecKindCount);
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string name = "a";
  if (kind == qm::SpecKind::Settings) {
    constexpr size_t sections = std::size(qm::spec::kSettingsNames);
    name = std::string(qm::spec::kSettingsNames[data[1] % sections]);
  }
  std::string text = "apiVersion = \"v1\"\nkind = \"" +
                     std::string(qm::spec_kind_display(kind)) + "\"\n[metadata]\nname = \"" +
                     name + "\"\nowner = \"o\"\n[spec]\n";
  text += body;
  const std::string path = std::string(qm::spec_kind_directory(kind)) + name + ".toml";
  qm::spec::SpecFileResult result = qm::spec::load_spec_file(path, text);
  if (const auto* findings = std::get_if<qm::spec::Diagnostics>(&result)) {
    if (findings->empty()) std::abort();
    for (const qm::Diagnostic& d : *findings)
      if (d.file != path || d.code.empty()) std::abort();
  } else if (std::get<qm::spec::LoadedSpec>(result).canonical.size() >
             qm::spec::kMaxCanonicalBytes) {
    std::abort();
  }
  return 0;
}
