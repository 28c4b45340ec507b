// The VRL module protocol (ABI 1): the request written to the module's
// standard input, the answer read from its standard output, and that answer
// written back as JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "wasm/protocol.h"
#include "wasm/sandbox.h"

namespace qm::wasm {

struct VrlRunRequest {
  uint32_t abi = kModuleAbi;
  std::string program;
  std::vector<Json> events;
  std::optional<std::string> default_time;
  std::optional<std::string> timezone;
  std::map<std::string, std::vector<Json>> enrichment_tables;
};

struct VrlLabel {
  std::string message;
  bool primary = false;
  uint64_t start = 0;
  uint64_t end = 0;
};

struct VrlDiagnostic {
  std::string severity;
  uint64_t code = 0;
  std::string message;
  std::vector<VrlLabel> labels;
  std::vector<std::string> notes;
};

struct VrlResult {
  Json event;
  std::optional<Json> output;
  bool dropped = false;
  std::optional<std::string> error;
};

struct VrlResponse {
  uint32_t abi = 0;
  std::string vector_version;
  std::string vrl_version;
  bool compiled = false;
  std::vector<VrlDiagnostic> diagnostics;
  std::string diagnostics_text;
  std::vector<VrlResult> results;
};

// Compact, keys in declaration order; `default_time` must be settled.
std::string vrl_request_json(const VrlRunRequest& request);
// The module's whole standard output: an `error` text is the module's
// refusal (Rejected), anything unreadable a Response error.
Result<VrlResponse> read_vrl_answer(std::string_view output);
Json vrl_response_json(const VrlResponse& response);

Result<VrlResponse> run_vrl_in_wasm(const WasmRunner& runner, std::string_view module, VrlRunRequest request);

}  // namespace qm::wasm
