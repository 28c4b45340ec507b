// Following long server operations, printing a started operation's id, and
// finding the one agent of a host a command is about.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "http/transport.h"

namespace qm {

// Where these helpers write: the text as is, line feeds included.
struct OutputSink {
  std::function<Status(std::string_view)> out;
  std::function<Status(std::string_view)> err;
};

struct WaitContext {
  ApiTransport& api;
  std::chrono::milliseconds poll_interval{2000};
  bool json = false;
  OutputSink output;
};

// Polls "/api/v1/operations/{id}" every poll interval until `state` is
// "succeeded" or "failed", printing each new progress line on the error
// stream; returns the last operation object (a failed one included).
Result<Json> wait_operation(WaitContext& ctx, const Json& answer);

// The answer's `id` and a line feed, or the whole answer pretty-printed in
// JSON mode.
Status print_answer_id(WaitContext& ctx, const Json& answer);

// The host's one agent, of the given agent kind name when there is one.
Result<Json> resolve_host_agent(WaitContext& ctx, std::string_view host,
                                const std::optional<std::string>& kind);

}  // namespace qm
