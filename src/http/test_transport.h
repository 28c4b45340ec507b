// For the tests of this folder: a transport that passes sends through and
// records the pauses between them instead of sleeping, on a clock of its
// own that only sends and pauses move.
#pragma once

#include <chrono>
#include <vector>

#include "http/transport.h"

namespace qm::test {

class PauseRecorder final : public ApiTransport {
 public:
  explicit PauseRecorder(ApiTransport& inner) : inner_(inner) {}
  std::optional<std::string> server() const override { return inner_.server(); }
  std::vector<long> pauses_ms;
  // How many sends went through.
  int sends = 0;
  // How far each send moves the clock.
  std::chrono::milliseconds send_time{0};

 protected:
  Result<ApiResponse> do_send(ApiRequest request, CtrlCFuture* interrupt) override {
    Result<ApiResponse> outcome = inner_.send(std::move(request), interrupt);
    ++sends;
    elapsed_ += send_time;
    return outcome;
  }
  bool do_pause(std::chrono::milliseconds duration, CtrlCFuture*) override {
    pauses_ms.push_back(static_cast<long>(duration.count()));
    elapsed_ += duration;
    return true;
  }
  Clock::time_point do_now() override { return Clock::time_point{} + elapsed_; }

 private:
  ApiTransport& inner_;
  std::chrono::milliseconds elapsed_{0};
};

}  // namespace qm::test
