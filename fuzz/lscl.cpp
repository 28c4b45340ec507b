// The Logstash configuration parser and its checks on arbitrary bytes: no
// crash, no runaway recursion, every refusal positioned inside the text,
// and every tree it accepts convertible to JSON options.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "importers/logstash/lscl.h"

namespace {

void convert(const std::vector<qm::importers::LsclItem>& items, bool escapes) {
  for (const auto& item : items) {
    if (const auto* plugin = std::get_if<qm::importers::LsclPlugin>(&item.node)) {
      (void)qm::importers::values_to_json(plugin->attributes, escapes);
      (void)qm::importers::repeated_lscl_hash_keys(plugin->attributes, escapes);
      continue;
    }
    const auto& branch = std::get<qm::importers::LsclBranch>(item.node);
    for (const auto& clause : branch.clauses) convert(clause.body, escapes);
    if (branch.else_body) convert(*branch.else_body, escapes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool escapes = data[0] & 1;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto parsed = qm::importers::parse_lscl_config(text, escapes);
  if (const auto* e = std::get_if<qm::importers::LsclError>(&parsed)) {
    if (e->offset > text.size() || e->line == 0 || e->column == 0) __builtin_trap();
    return 0;
  }
  for (const auto& section : std::get<qm::importers::LsclConfig>(parsed).sections)
    convert(section.items, escapes);
  return 0;
}
