// The one road to the management API and the agent-facing endpoints: one
// request in, one reply (any status) or an error out. Retries, idempotency
// keys, pagination and problem bodies belong to the REST helpers (api.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/interrupt.h"

namespace qm {

inline constexpr std::string_view kUserAgent = "quillctl/1.0.0-rc.9";
inline constexpr std::chrono::seconds kRequestTimeout{300};

enum class Method : uint8_t { Get = 0, Post = 1, Put = 2, Patch = 3, Delete = 4 };

// "GET", "POST", "PUT", "PATCH" or "DELETE".
std::string_view method_name(Method method);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A client certificate and its key, as the PEM texts read from their
// files: what a request presents is what its caller read, byte for byte
// (the caller may have read them as an image holds them, and copied them).
struct ClientIdentity {
  std::string cert_pem;
  std::string key_pem;
};

// The target of a call under "/agent/v1/". Such calls never carry the API
// token.
struct AgentEndpoint {
  std::optional<std::string> base_url;  // none: the configured server
  std::optional<ClientIdentity> client_identity;
};

struct ApiRequest {
  std::string path;  // after the base URL, with its query
  HeaderList headers;
  std::optional<std::string> body;
  std::optional<AgentEndpoint> agent;
  Method method = Method::Get;
  // A long poll: how long the server may hold its answer back on purpose.
  // The stall limit and the retries' time allow that much more.
  std::chrono::seconds long_poll{0};
};

struct ApiResponse {
  HeaderList headers;  // names in lower case, one pair per field line
  std::string body;
  uint16_t status = 0;
  // For messages about the reply: the URL the request went to, where a
  // redirect pointed (made absolute; empty for other replies), and whether
  // the body of a failed reply was cut at its limit.
  std::string url;
  std::string redirect_url;
  bool body_cut = false;
};

// What one transfer may take. A success's body beyond `max_answer` ends
// the transfer with an error; the body of any other reply (a problem, a
// redirect, a proxy's page) is cut at `max_error_answer` and the reply kept.
// A transfer that moves less than one byte a second for `stall_time` (plus
// the request's long poll) has stalled and ends, long before the total
// timeout.
struct TransferLimits {
  uint64_t max_answer = uint64_t{256} << 20;
  uint64_t max_error_answer = uint64_t{1} << 20;
  std::chrono::seconds stall_time{60};
};

// The payload of a failure that another attempt cannot mend (a CA file that
// does not read, a header that cannot be sent, an answer past its limit):
// the retry policy gives it back at once.
struct NotRetryable {};
// `error` with its whole chain as one message that carries NotRetryable.
Error not_retryable(const Error& error);

// The payload of a connection refused because the server's certificate
// could not be verified: the caller can point at the CA file option. Told
// by the failure's kind, not its text, whose wording is the TLS library's
// (and on Windows the system's, in its own language).
struct UntrustedServer {};

// The payload of a failure before any HTTP answer came back: the name did
// not resolve, the connection was refused or timed out, the TLS handshake
// failed. The server, if there is one, said nothing.
struct NoAnswer {};

// What the REST helpers send through. Sends and pauses may be given a
// Ctrl-C future; when it completes first, they end with an error carrying
// `Interrupted`.
class ApiTransport {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~ApiTransport() = default;
  virtual std::optional<std::string> server() const = 0;
  Result<ApiResponse> send(ApiRequest request, CtrlCFuture* interrupt = nullptr) {
    return do_send(std::move(request), interrupt);
  }
  // The wait between two attempts or two polls. False when interrupted.
  bool pause(std::chrono::milliseconds duration, CtrlCFuture* interrupt = nullptr) {
    return do_pause(duration, interrupt);
  }
  // The clock that sends and pauses are timed by (a test moves its own).
  Clock::time_point now() { return do_now(); }

 protected:
  virtual Result<ApiResponse> do_send(ApiRequest request, CtrlCFuture* interrupt) = 0;
  virtual bool do_pause(std::chrono::milliseconds duration, CtrlCFuture* interrupt);
  virtual Clock::time_point do_now() { return Clock::now(); }
};

struct TlsMaterial;
class HttpClient;

// TLS settings of a client still to be built: extra trusted roots and an
// optional client identity, both already read and checked.
struct ClientBuilder {
  std::shared_ptr<const TlsMaterial> tls;
};

class HttpTransport final : public ApiTransport {
 public:
  HttpTransport(std::optional<std::string> server, std::optional<std::string> token,
                std::optional<std::filesystem::path> ca_cert);
  std::optional<std::string> server() const override { return server_; }

  // Reads the CA file and builds the shared client, once. Every send does
  // it first, so a command that sends nothing never reads the file; login
  // calls it to report a CA file that does not read as such.
  Status prepare();
  // Tighter limits, for tests of stalled and endless transfers.
  void set_limits(const TransferLimits& limits) { limits_ = limits; }

 protected:
  Result<ApiResponse> do_send(ApiRequest request, CtrlCFuture* interrupt) override;

 private:
  Result<std::shared_ptr<HttpClient>> shared_client();

  std::optional<std::string> server_;
  std::optional<std::string> token_;
  std::optional<std::filesystem::path> ca_cert_;
  TransferLimits limits_;
  std::mutex client_mutex_;
  std::shared_ptr<HttpClient> client_;
};

// Trims every trailing '/' from the server. Nothing is read or checked
// here: the CA file when the first request is made, a missing server or
// token once something is sent.
Result<std::shared_ptr<HttpTransport>> build_http_client(
    std::optional<std::string> server, std::optional<std::string> token,
    std::optional<std::filesystem::path> ca_cert);

Result<ClientBuilder> configure_client_tls(const std::optional<std::filesystem::path>& ca_cert,
                                           const std::optional<std::filesystem::path>& cert,
                                           const std::optional<std::filesystem::path>& key);
// The same with the identity already read.
Result<ClientBuilder> configure_client_tls(const std::optional<std::filesystem::path>& ca_cert,
                                           const std::optional<ClientIdentity>& identity);

// None when the API token can go into a header; else the error to give.
// Control characters (a line break above all) would end the header early
// and let the rest of the token pass as headers of its own.
Status check_api_token(std::string_view token);

// Gives a failed send the context "METHOD BASEPATH".
Result<ApiResponse> request_error_context(Result<ApiResponse> result, Method method,
                                          std::string_view base_url, std::string_view path);

}  // namespace qm
