// A JSON document read as a record that uses every kind of field; whatever
// reads must write back to a table that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "spec/records/enums.h"
#include "spec/reading.h"

namespace qm::spec {

// A nested record with a required string, a count starting at 1, a tri-state flag and a plain
// bool; the defaulted operator== lets the round trip compare all four.
struct FuzzItem {
  std::string name;
  uint32_t count = 1;
  std::optional<bool> flag;
  bool on = false;
  bool operator==(const FuzzItem&) const = default;
};

// One member for each field shape the reader handles: nested records alone and in a list, JSON
// maps, enums, a selector, a double, a 16-bit port and raw JSON.
struct FuzzRecord {
  std::vector<FuzzItem> items;
  std::optional<FuzzItem> item;
  std::map<std::string, Json> values;
  std::map<std::string, std::vector<Json>> matrix;
  std::optional<Charset> charset;
  AgentKind agent_kind = AgentKind::Telegraf;
  std::optional<Selector> selector;
  std::optional<double> ratio;
  uint16_t port = 0;
  std::optional<Json> any;
  bool operator==(const FuzzRecord&) const = default;
};

template <>
struct RecordInfo<FuzzItem> {
  static constexpr std::string_view name = "FuzzItem";
  // Because "on" uses WriteRule::IfTrue, a false value must still read back as false after the
  // write step leaves it out.
  static constexpr Field<FuzzItem> fields[] = {
      required<&FuzzItem::name>("name"),
      defaulted<&FuzzItem::count>("count"),
      optional<&FuzzItem::flag>("flag"),
      defaulted<&FuzzItem::on>("on", WriteRule::IfTrue),
  };
};

template <>
struct RecordInfo<FuzzRecord> {
  static constexpr std::string_view name = "FuzzRecord";
  static constexpr Field<FuzzRecord> fields[] = {
      defaulted<&FuzzRecord::items>("items"),
      optional<&FuzzRecord::item>("item"),
      defaulted<&FuzzRecord::values>("values"),
      defaulted<&FuzzRecord::matrix>("matrix"),
      optional<&FuzzRecord::charset>("charset"),
      defaulted<&FuzzRecord::agent_kind>("agentKind", WriteRule::UnlessDefault),
      optional<&FuzzRecord::selector>("selector"),
      optional<&FuzzRecord::ratio>("ratio"),
      defaulted<&FuzzRecord::port>("port", WriteRule::UnlessDefault),
      optional<&FuzzRecord::any>("any"),
  };
};

}  // namespace qm::spec

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto tree = qm::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!tree) return 0;
  // If the reader refuses the document, the run simply ends; only accepted records go through the
  // round trip.
  auto record = qm::spec::read_entry<qm::spec::FuzzRecord>(std::move(*tree));
  if (!record) return 0;
  // If the written record fails to read back, or differs in any field, the run aborts, and the
  // fuzzer reports that abort.
  auto again = qm::spec::read_entry<qm::spec::FuzzRecord>(qm::spec::write_record(*record));
  if (!again || !(*again == *record)) std::abort();
  return 0;
}
