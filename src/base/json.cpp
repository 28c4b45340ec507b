// Interim implementation on nlohmann's own reader and writer.
#include "base/json.h"

namespace qm::json {

Result<Json> parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

std::string dump(const Json& value) { return value.dump(); }
std::string dump_pretty(const Json& value) { return value.dump(2); }

}  // namespace qm::json
