// Time cells on any text a server could send as a timestamp.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "output/output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::Json item = qm::Json::object();
  item["t"] = std::string(reinterpret_cast<const char*>(data), size);
  std::string cell = qm::time_cell_text(item, "t");
  (void)cell;
  return 0;
}
