/*
 * Sends API requests through libcurl. HttpTransport builds one shared HttpClient on first need,
 * guarded by a mutex, or a client of its own for a send to an agent that carries a client
 * identity. do_send picks the base URL, token and client, turns the request's headers into
 * validated header lines, hands the Ctrl-C future's descriptor to perform, and adds the method and
 * URL as context to failures that came before any reply head. Failures that another attempt would
 * meet again carry NotRetryable, so the retry loop gives up at once.
 */
#include "http/transport.h"

#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "base/os/path.h"
#include "base/text.h"
#include "base/url.h"
#include "http/client.h"

namespace qm {
namespace {

// Both messages are returned with NotRetryable by do_send.
constexpr std::string_view kNoServer =
    "no server: run `quillctl login --server URL`, or set QUILLCTL_SERVER";
constexpr std::string_view kNoToken = "no API token: run `quillctl login`, or set QUILLCTL_TOKEN";

// Header names are HTTP tokens.
bool is_token(std::string_view name) {
  // Each byte must be a letter, a digit or one of the listed signs: "x-id" passes, "x id" fails on
  // the space.
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Rejects control bytes other than tab, and DEL, so a CR or LF cannot split a header line; bytes
// from 0x80 up pass, as does an empty value.
bool is_sendable_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// Folds ASCII letters only: "Content-Type" matches "content-type"; other bytes must be equal.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The header lines libcurl is to send. Header values are never put into an
// error: they may hold credentials.
Result<std::vector<std::string>> header_lines(const std::optional<std::string>& token,
                                              const HeaderList& extra) {
  std::vector<std::string> lines;
  // Room for the authorization line and the three lines that remove libcurl's defaults.
  lines.reserve(extra.size() + 4);
  if (token) {
    // The token is checked before it is used; its error never quotes it.
    TRY(check_api_token(*token));
    lines.push_back("authorization: Bearer " + *token);
  }
  bool has_accept = false, has_content_type = false, has_expect = false;
  for (const auto& [name, value] : extra) {
    // The name is quoted in the error, the value never is.
    if (!is_token(name)) return Error(fmt::format("invalid header name {}", qm::quoted(name)));
    if (!is_sendable_value(value))
      return Error(fmt::format("invalid value for header {}", name));
    has_accept |= same_name(name, "accept");
    has_content_type |= same_name(name, "content-type");
    has_expect |= same_name(name, "expect");
    // "name:" alone would tell libcurl to drop the header; "name;" sends it empty.
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would add these by itself; only the caller's list decides them.
  if (!has_accept) lines.push_back("Accept:");
  // A name with a colon and no value makes libcurl drop its own header of that name instead of
  // sending it.
  if (!has_content_type) lines.push_back("Content-Type:");
  // Keeps libcurl from adding its own Expect header to bodies.
  if (!has_expect) lines.push_back("Expect:");
  return lines;
}

}  // namespace

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
  }
  // Reached only for a value outside the listed enumerators.
  return "GET";
}

// Rebuilt from the message chain with a NotRetryable payload, so retries stop.
Error not_retryable(const Error& error) { return Error::with_payload(error.chain(), NotRetryable{}); }

// An empty token passes; only control bytes fail.
Status check_api_token(std::string_view token) {
  if (is_sendable_value(token)) return {};
  return Error::with_payload(
      "the API token holds a control character (a line break, say): log in again with `quillctl login`, "
      "or correct QUILLCTL_TOKEN",
      NotRetryable{});
}

// True when the whole pause passed; false when Ctrl-C ended it, since sleep_for returns true on
// Ctrl-C. Without a future the sleep cannot be cut short.
bool ApiTransport::do_pause(std::chrono::milliseconds duration, CtrlCFuture* interrupt) {
  if (interrupt) return !interrupt->sleep_for(duration);
  std::this_thread::sleep_for(duration);
  return true;
}

Result<ClientBuilder> configure_client_tls(const std::optional<std::filesystem::path>& ca_cert,
                                           const std::optional<std::filesystem::path>& cert,
                                           const std::optional<std::filesystem::path>& key) {
  // Neither given means no client identity; only one given is an error.
  if (!cert && !key) return configure_client_tls(ca_cert, std::nullopt);
  if (!cert || !key) return Error("a client certificate needs both the certificate and the key");
  // Both read before either is put in place: a return out of the middle
  // of a brace initialisation would leave what it had made behind.
  std::string cert_pem = TRY(read_file(*cert));
  std::string key_pem = TRY(read_file(*key));
  return configure_client_tls(ca_cert, ClientIdentity{std::move(cert_pem), std::move(key_pem)});
}

Result<ClientBuilder> configure_client_tls(const std::optional<std::filesystem::path>& ca_cert,
                                           const std::optional<ClientIdentity>& identity) {
  // Shared, because clients built from it keep a pointer to it for libcurl's TLS callback.
  auto tls = std::make_shared<TlsMaterial>();
  if (ca_cert) {
    // Every certificate of the CA file is trusted beside the system's roots.
    std::string text = TRY(read_file(*ca_cert));
    std::string no_cert = fmt::format("{} holds no PEM certificate", path_to_native_utf8(*ca_cert));
    // A block that does not read and a file with no certificate block (one holding only a key,
    // say) both fail with the file's name.
    size_t count = TRY(add_pem_roots(*tls, text).context(no_cert));
    if (count == 0) return Error(no_cert);
  }
  if (identity)
    TRY(set_pem_identity(*tls, identity->cert_pem + '\n' + identity->key_pem)
            .context("the client certificate and key"));
  return ClientBuilder{std::move(tls)};
}

Result<std::shared_ptr<HttpTransport>> build_http_client(
    std::optional<std::string> server, std::optional<std::string> token,
    std::optional<std::filesystem::path> ca_cert) {
  if (server) server = std::string(without_trailing_slashes(*server));
  return std::make_shared<HttpTransport>(std::move(server), std::move(token), std::move(ca_cert));
}

HttpTransport::HttpTransport(std::optional<std::string> server, std::optional<std::string> token,
                             std::optional<std::filesystem::path> ca_cert)
    : server_(std::move(server)), token_(std::move(token)), ca_cert_(std::move(ca_cert)) {}

// Built once and reused; a failed build is not kept, so a later call builds again.
Result<std::shared_ptr<HttpClient>> HttpTransport::shared_client() {
  std::lock_guard lock(client_mutex_);
  if (!client_) {
    // The same file, or a libcurl that cannot be loaded, would fail the
    // same way on every attempt.
    Result<ClientBuilder> builder = configure_client_tls(ca_cert_, std::nullopt);
    if (!builder) return not_retryable(builder.error());
    Result<std::shared_ptr<HttpClient>> built = HttpClient::build(*builder);
    if (!built) return not_retryable(built.error());
    client_ = std::move(*built);
  }
  return client_;
}

Status HttpTransport::prepare() {
  // Builds the client ahead of the first send, so a bad CA file shows up early.
  TRY(shared_client());
  return {};
}

Result<ApiResponse> request_error_context(Result<ApiResponse> result, Method method,
                                          std::string_view base_url, std::string_view path) {
  // The context reads like "GET <base URL for display>/api/v1/x".
  return std::move(result).context(fmt::format("{} {}{}", method_name(method), url_for_display(base_url), path));
}

Result<ApiResponse> HttpTransport::do_send(ApiRequest request, CtrlCFuture* interrupt) {
  std::string base_url;
  std::optional<std::string> token;
  std::shared_ptr<HttpClient> client;
  // Sends to the configured server carry the token; agent sends leave it empty.
  if (!request.agent) {
    // Nothing to send to, or nothing to send with: another attempt would
    // find no more, so the retries are not waited for.
    if (!server_) return Error::with_payload(std::string(kNoServer), NotRetryable{});
    if (!token_) return Error::with_payload(std::string(kNoToken), NotRetryable{});
    base_url = *server_;
    token = token_;
    client = TRY(shared_client());
  } else {
    const AgentEndpoint& agent = *request.agent;
    if (agent.base_url)
      base_url = *agent.base_url;
    else if (server_)
      base_url = *server_;
    else
      return Error::with_payload("no agent URL", NotRetryable{});
    if (agent.client_identity) {
      // A client with an identity is built for each such send and not kept.
      ClientBuilder builder = TRY(configure_client_tls(ca_cert_, agent.client_identity));
      client = TRY(HttpClient::build(builder));
    } else {
      client = TRY(shared_client());
    }
    // Agent URLs do not pass through build_http_client, so their trailing slashes are stripped
    // here.
    base_url = std::string(without_trailing_slashes(base_url));
  }
  std::string url = base_url + request.path;
  auto lines = header_lines(token, request.headers);
  if (!lines.ok())
    return request_error_context(not_retryable(lines.error()), request.method, base_url, request.path);
  // -1 when there is no future or its listener could not be registered.
  int abandon_fd = interrupt ? interrupt->poll_fd() : -1;
  HttpClient::Outcome outcome =
      client->perform(request.method, url, *lines, request.body, abandon_fd, limits_, request.long_poll);
  // Interruptions and failures after the reply head pass unchanged; NoAnswer marks failures where
  // not even the head had begun.
  if (!outcome.result.ok() && !outcome.head_received && !outcome.result.error().has<Interrupted>()) {
    if (!outcome.head_begun) outcome.result.error().attach(NoAnswer{});
    return request_error_context(std::move(outcome.result), request.method, base_url, request.path);
  }
  return std::move(outcome.result);
}

}  // namespace qm
