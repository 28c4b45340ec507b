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

// Paces a polling loop. Each loop keeps its own pause; on top of it, when
// the last answer showed no progress, the next poll goes no sooner than a
// second after the previous one was sent. A server or proxy that ignores
// `wait=` and answers at once is then asked once a second, not as fast as
// it can answer. Times are those of the transport's clock.
class PollPacer {
 public:
  static constexpr std::chrono::milliseconds kFloor{1000};
  explicit PollPacer(ApiTransport& api) : api_(api) {}
  // Call as each poll is sent.
  void sent() { last_sent_ = api_.now(); }
  // The wait before the next poll: `own`, made longer to reach the floor
  // when `progressed` is false. False when interrupted.
  bool pause(bool progressed, std::chrono::milliseconds own, CtrlCFuture* interrupt = nullptr);

 private:
  ApiTransport& api_;
  std::optional<ApiTransport::Clock::time_point> last_sent_;
};

// Polls "/api/v1/operations/{id}" every poll interval until `state` is
// "succeeded" or "failed", printing each new progress line on the error
// stream; returns the last operation object (a failed one included).
Result<Json> wait_operation(WaitContext& ctx, const Json& answer);

// The answer's `id` and a line feed, or the whole answer pretty-printed in
// JSON mode. An answer without a string `id` is an error in both modes,
// never an empty line or an answer that names nothing to follow.
Status print_answer_id(WaitContext& ctx, const Json& answer);

// The host's one agent, of the given agent kind name when there is one.
Result<Json> resolve_host_agent(WaitContext& ctx, std::string_view host,
                                const std::optional<std::string>& kind);

}  // namespace qm
