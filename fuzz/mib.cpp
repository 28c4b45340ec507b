// The MIB reader end to end: the input is split at its first NUL into two
// files (bytes as they come, not made UTF-8 first), parsed together, and a
// few of the objects found are selected and printed as options and JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "importers/mib/mib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::vector<qm::MibSource> sources = {{"a.mib", std::string(input.substr(0, nul))}};
  if (nul != std::string_view::npos) sources.push_back({"b.mib", std::string(input.substr(nul + 1))});
  qm::MibSet set = qm::parse_mib_modules(sources);

  std::vector<std::string> names;
  for (size_t i = 0; i < set.objects.size() && names.size() < 4; i += 1 + set.objects.size() / 4)
    names.emplace_back(set.objects[i].name);
  (void)qm::select_mib_objects(set, names);
  (void)qm::print_snmp_options(set, names, "inputs.snmp");
  for (const qm::MibObject& o : set.objects) (void)qm::serialize_mib_object(o);
  for (const qm::MibNode& n : set.unresolved) (void)qm::mib_unresolved_note(n);
  for (const qm::MibReadStop& s : set.stops) (void)qm::mib_stop_note(s);
  return 0;
}
