// The libcurl client behind HttpTransport. One easy handle inside one multi
// handle, reused request after request so the connection stays open; the
// multi handle lets a wait also watch a Ctrl-C descriptor.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <openssl/x509.h>

#include "http/transport.h"

namespace qm {

struct TlsMaterial {
  TlsMaterial() = default;
  TlsMaterial(const TlsMaterial&) = delete;
  TlsMaterial& operator=(const TlsMaterial&) = delete;
  ~TlsMaterial();

  std::vector<X509*> extra_roots;  // owned
  // Certificate chain and key as one PEM text, handed to libcurl in memory.
  std::optional<std::string> identity_pem;
};

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> build(const ClientBuilder& builder);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  struct Outcome {
    Result<ApiResponse> result;
    bool head_received = false;  // a failure came while reading the body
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
