// An in-process stand-in for the Quillmesh API: loopback only, on an
// ephemeral port, over HTTP or HTTPS (with the test CA of test_pki.h, and
// optionally requiring a client certificate). Replies are scripted per
// method and path; every request is logged for the test to inspect.
//
//   FakeServer server;
//   server.enqueue("GET", "/api/v1/me", FakeReply::json(200, {{"name", "a"}}));
//   server.route("GET", "/api/v1/hosts", [](const FakeRequest& r) { ... });
//   ... server.url() ... server.requests() ...
//
// A route key is matched first against the whole target (path and query),
// then against the path alone. Queued replies go first, in order; then the
// route's handler; then 404 with a problem body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::test {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct FakeRequest {
  std::string method;
  std::string target;  // path with query, as sent
  FakeHeaders headers;  // names in lower case, in order
  std::string body;
  // The common name of the certificate the client presented over TLS;
  // empty when it presented none.
  std::string client_certificate;

  std::string path() const;  // without the query
  std::optional<std::string> header(std::string_view name) const;
  size_t header_count(std::string_view name) const;
};

struct FakeReply {
  int status = 200;
  FakeHeaders headers;  // written as given, after the status line
  std::string body;
  // Held this long before answering (a long poll); release_held() and the
  // server's end cut it short.
  std::chrono::milliseconds delay{0};
  // Close the connection after reading the request, without any answer.
  bool drop = false;
  // After `body`, `piece` sent `pieces` times (0: until the client hangs
  // up), `gap` before each: a long or endless answer, a trickle, a stall.
  // Chunked unless `headers` declare a content-length.
  std::string piece{};
  uint64_t pieces = 0;
  std::chrono::milliseconds gap{0};

  static FakeReply json(int status, const nlohmann::json& body, FakeHeaders headers = {});
  static FakeReply text(int status, std::string body, FakeHeaders headers = {});
  static FakeReply dropped();
  static FakeReply streamed(int status, std::string piece, uint64_t pieces,
                            std::chrono::milliseconds gap = {}, FakeHeaders headers = {});
};

using FakeHandler = std::function<FakeReply(const FakeRequest&)>;

// Server: the test CA's certificate for 127.0.0.1 and localhost;
// RequireClientCert: the same, and the client must present a certificate of
// the test CA; ServerNamedElsewhere: a certificate of the test CA for
// another host.
enum class FakeTls { None, Server, RequireClientCert, ServerNamedElsewhere };

class FakeServer {
 public:
  explicit FakeServer(FakeTls tls = FakeTls::None);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string url() const;
  uint16_t port() const;

  void enqueue(std::string method, std::string path, FakeReply reply);
  void route(std::string method, std::string path, FakeHandler handler);
  void release_held();
  // With keep-alive off every reply closes its connection, so each request
  // comes on a fresh one. A client library may silently resend a request
  // whose reused connection closed without an answer; tests that count
  // dropped connections as failures turn keep-alive off.
  void set_keep_alive(bool on);

  std::vector<FakeRequest> requests() const;
  void clear_requests();
  // Connections accepted so far (keep-alive shows as one).
  size_t connections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qm::test
