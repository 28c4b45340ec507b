// For the tests of this folder: a transport that passes sends through and
// records the pauses between them instead of sleeping.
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

 protected:
  Result<ApiResponse> do_send(ApiRequest request, CtrlCFuture* interrupt) override {
    return inner_.send(std::move(request), interrupt);
  }
  bool do_pause(std::chrono::milliseconds duration, CtrlCFuture*) override {
    pauses_ms.push_back(static_cast<long>(duration.count()));
    return true;
  }

 private:
  ApiTransport& inner_;
};

}  // namespace qm::test
