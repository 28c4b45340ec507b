// Beats configurations on arbitrary bytes: parse_beats_yaml and the
// conversion of one text into a layer never crash or leak, refuse with a
// message naming the file, and unfold no tree beyond the depth bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "importers/beats/beats.h"
#include "value_depth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto value = qm::importers::parse_beats_yaml("f.yml", text);
  if (!value) {
    if (!value.error().chain().starts_with("f.yml: ")) __builtin_trap();
    return 0;
  }
  if (qm::fuzz::value_depth(*value) > qm::importers::kBeatsMaxDepth) __builtin_trap();

  const qm::spec::ImportOptions options{"admins", "layers/imported", std::nullopt, 400};
  for (auto kind : {qm::importers::BeatKind::filebeat, qm::importers::BeatKind::winlogbeat}) {
    auto file = qm::importers::write_elastic_agent_layer(kind, "f", {{"f.yml", text, {}}}, options);
    if (file && (file->text.empty() || file->secrets.size() > file->files.size())) __builtin_trap();
  }
  return 0;
}
