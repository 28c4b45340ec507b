// The libcurl client behind HttpTransport. One easy handle inside one multi
// handle, reused request after request so the connection stays open; the
// multi handle lets a wait also watch a Ctrl-C descriptor.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "http/tls.h"
#include "http/transport.h"

namespace qm {

// The head of an answer as libcurl hands over its lines one at a time.
struct ResponseHead {
  // Field lines of the current head in arrival order: names in lower case,
  // values without blanks around them ("" for a value holding a control
  // character or a byte outside ASCII).
  HeaderList lines;
  int status = 0;  // of the last status line, three digits at most
  bool head_done = false;  // the blank line after a final (not 1xx) head came
};

// Takes one line, its line end included or not; a status line starts a new
// head (an interim 1xx answer comes before the final one).
void read_header_line(ResponseHead& head, std::string_view line);
// The lines of one name follow each other where the name first appeared.
HeaderList group_by_name(HeaderList lines);

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> build(const ClientBuilder& builder);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  struct Outcome {
    Result<ApiResponse> result;
    bool head_received = false;  // a failure came while reading the body
    bool head_begun = false;     // or while reading a head too large to take
  };
  // `header_lines` are the complete "name: value" lines to send, in order.
  Outcome perform(Method method, const std::string& url, const std::vector<std::string>& header_lines,
                  const std::optional<std::string>& body, int abandon_fd, const TransferLimits& limits,
                  std::chrono::seconds long_poll);

 private:
  HttpClient() = default;
  std::mutex mutex_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::shared_ptr<const TlsMaterial> tls_;
};

}  // namespace qm
