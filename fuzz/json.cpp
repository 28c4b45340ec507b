// The JSON reader on hostile text: no crash, whatever it accepts writes out
// as text that reads back to the same value, a memory budget refuses only
// for its own sake, and the reading that streams one member's array
// accepts exactly what the plain one does, the rest of the document alike.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "base/json_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto value = qm::json::parse(input);
  // Under a small memory budget: the same value, or a refusal for the
  // budget alone.
  auto small = qm::json::parse(input, 4096);
  if (small.ok() ? !value.ok() || *small != *value : value.ok() && !small.error().has<qm::json::TooLarge>())
    std::abort();
  size_t streamed = 0;
  auto rest = qm::json::parse_streaming_member(input, "a", [&](qm::Json&) { ++streamed; });
  if (value.ok() != rest.ok()) std::abort();
  if (!value) return 0;
  if (value->is_object() && value->contains("a") && (*value)["a"].is_array()) {
    if ((*rest)["a"] != qm::Json::array() || streamed < (*value)["a"].size()) std::abort();
    value->erase("a");
    rest->erase("a");
  }
  if (*value != *rest) std::abort();
  for (const std::string& text : {qm::json::dump(*value), qm::json::dump_pretty(*value)}) {
    auto again = qm::json::parse(text);
    if (!again || qm::json::dump(*again) != qm::json::dump(*value)) std::abort();
  }
  return 0;
}
