// The one road to the management API and the agent-facing endpoints: one
// request in, one reply (any status) or an error out. Retries, idempotency
// keys, pagination and problem bodies belong to the REST helpers (api.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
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

struct ClientIdentity {
  std::filesystem::path cert;
  std::filesystem::path key;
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
};

struct ApiResponse {
  HeaderList headers;  // names in lower case, one pair per field line
  std::string body;
  uint16_t status = 0;
};

// What the REST helpers send through. Sends and pauses may be given a
// Ctrl-C future; when it completes first, they end with an error carrying
// `Interrupted`.
class ApiTransport {
 public:
  virtual ~ApiTransport() = default;
  virtual std::optional<std::string> server() const = 0;
  Result<ApiResponse> send(ApiRequest request, CtrlCFuture* interrupt = nullptr) {
    return do_send(std::move(request), interrupt);
  }
  // The wait between two attempts or two polls. False when interrupted.
  bool pause(std::chrono::milliseconds duration, CtrlCFuture* interrupt = nullptr) {
    return do_pause(duration, interrupt);
  }

 protected:
  virtual Result<ApiResponse> do_send(ApiRequest request, CtrlCFuture* interrupt) = 0;
  virtual bool do_pause(std::chrono::milliseconds duration, CtrlCFuture* interrupt);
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
                std::optional<std::filesystem::path> ca_cert, std::shared_ptr<HttpClient> client);
  std::optional<std::string> server() const override { return server_; }

 protected:
  Result<ApiResponse> do_send(ApiRequest request, CtrlCFuture* interrupt) override;

 private:
  std::optional<std::string> server_;
  std::optional<std::string> token_;
  std::optional<std::filesystem::path> ca_cert_;
  std::shared_ptr<HttpClient> client_;
};

// Trims every trailing '/' from the server and builds the shared client.
// Missing server or token is only an error once something is sent.
Result<std::shared_ptr<HttpTransport>> build_http_client(
    std::optional<std::string> server, std::optional<std::string> token,
    std::optional<std::filesystem::path> ca_cert);

Result<ClientBuilder> configure_client_tls(const std::optional<std::filesystem::path>& ca_cert,
                                           const std::optional<std::filesystem::path>& cert,
                                           const std::optional<std::filesystem::path>& key);

// Gives a failed send the context "METHOD BASEPATH".
Result<ApiResponse> request_error_context(Result<ApiResponse> result, Method method,
                                          std::string_view base_url, std::string_view path);

}  // namespace qm
