// The strict readers of a module's answer: the input is one module's
// standard output, read as a VRL answer and as a Telegraf answer, and each
// accepted answer written back as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "wasm/protocol.h"

#include "wasm/telegraf.h"
#include "wasm/vrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The reader's own check of the text accepts exactly what the generic
  // reader accepts.
  if (qm::wasm::RecordReader::open(input).ok() != qm::json::parse(input).ok()) std::abort();
  if (auto vrl = qm::wasm::read_vrl_answer(input); vrl.ok()) (void)qm::wasm::vrl_response_json(*vrl);
  if (auto telegraf = qm::wasm::read_telegraf_answer(std::string(input)); telegraf.ok())
    (void)qm::wasm::telegraf_response_json(*telegraf);
  return 0;
}
