#include "http/transport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "http/client.h"

#include "e2e/server/fake_server.h"
#include "e2e/server/test_pki.h"
#include "http/api.h"
#include "http/test_transport.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using test::FakeReply;
using test::FakeServer;
using test::FakeTls;

std::shared_ptr<HttpTransport> transport(std::optional<std::string> server,
                                         std::optional<std::string> token = "qmt_secret",
                                         std::optional<std::filesystem::path> ca = std::nullopt) {
  auto t = build_http_client(std::move(server), std::move(token), std::move(ca));
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().chain());
  return t.ok() ? *t : nullptr;
}

ApiRequest request(Method method, std::string path, HeaderList headers = {}) {
  ApiRequest r;
  r.method = method;
  r.path = std::move(path);
  r.headers = std::move(headers);
  return r;
}

// A port nobody listens on: a server started and stopped.
std::string closed_url() {
  FakeServer s;
  return s.url();
}

TEST(Transport, SendsWhatTheCallerGaveAndNothingElse) {
  FakeServer server;
  server.enqueue("PUT", "/api/v1/me", FakeReply::text(200, "done"));
  auto api = transport(server.url() + "///");
  EXPECT_EQ(api->server(), server.url());
  ApiRequest r = request(Method::Put, "/api/v1/me?x=1", {{"x-one", "1"}, {"x-one", "2"}, {"empty", ""}});
  r.body = "{}";
  auto reply = api->send(r);
  ASSERT_TRUE(reply.ok()) << reply.error().chain();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "done");

  auto got = server.requests().at(0);
  EXPECT_EQ(got.method, "PUT");
  EXPECT_EQ(got.target, "/api/v1/me?x=1");
  EXPECT_EQ(got.body, "{}");
  EXPECT_EQ(got.header("authorization"), "Bearer qmt_secret");
  EXPECT_EQ(got.header("user-agent"), "quillctl/1.0.0-rc.9");
  EXPECT_EQ(got.header_count("x-one"), 2u);
  EXPECT_EQ(got.header("empty"), "");
  EXPECT_FALSE(got.header("accept"));
  EXPECT_FALSE(got.header("content-type"));
  EXPECT_FALSE(got.header("expect"));
  // authorization first, then the caller's headers in order.
  std::vector<std::string> names;
  for (const auto& h : got.headers)
    if (h.first == "authorization" || h.first == "x-one" || h.first == "empty") names.push_back(h.first);
  EXPECT_EQ(names, (std::vector<std::string>{"authorization", "x-one", "x-one", "empty"}));
}

TEST(Transport, DotSegmentsAreSentAsBuilt) {
  FakeServer server;
  auto api = transport(server.url());
  for (std::string path : {"/api/v1/teams/../tokens", "/api/v1/a/./b", "/api/v1/x/.."}) {
    (void)api->send(request(Method::Get, path));
    EXPECT_EQ(server.requests().back().target, path);
  }
}

TEST(Transport, EveryMethodOnOneKeptAliveConnection) {
  FakeServer server;
  auto api = transport(server.url());
  const std::pair<Method, const char*> methods[] = {
      {Method::Get, "GET"}, {Method::Post, "POST"}, {Method::Put, "PUT"},
      {Method::Patch, "PATCH"}, {Method::Delete, "DELETE"}};
  for (auto [method, name] : methods) {
    auto reply = api->send(request(method, "/api/v1/x"));
    ASSERT_TRUE(reply.ok());
    // Non-success statuses are replies, not errors.
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(server.requests().back().method, name);
  }
  EXPECT_EQ(server.connections(), 1u);
}

TEST(Transport, ReplyHeaders) {
  FakeServer server;
  server.enqueue("GET", "/h",
                 FakeReply::text(503, "", {{"X-Multi", "a"}, {"x-high", "caf\xc3\xa9"}, {"Other", "o"},
                                           {"x-multi", " b "}}));
  auto reply = transport(server.url())->send(request(Method::Get, "/h"));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(reply->body, "");
  HeaderList expected = {{"x-multi", "a"}, {"x-multi", "b"}, {"x-high", ""}, {"other", "o"},
                         {"content-length", "0"}};
  EXPECT_EQ(reply->headers, expected);
}

// The head as libcurl hands it over, a line at a time, including what no
// well-behaved server sends.
TEST(Transport, HeadLines) {
  struct Case {
    std::vector<std::string> lines;
    int status;
    bool done;
    HeaderList headers;  // grouped by name
  };
  const Case cases[] = {
      {{"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "B: 1\r\n", "A:2\r\n", "b:  3 \t\r\n", "\r\n"},
       201, true, {{"b", "1"}, {"b", "3"}, {"a", "2"}}},
      {{"HTTP/1.1 100 Continue\r\n", "\r\n"}, 100, false, {}},
      // A status longer than three digits is cut, not overflowed.
      {{"HTTP/1.1 99999999999999999999 Big\r\n", "\r\n"}, 999, true, {}},
      {{"HTTP/2 204\n", "x: a\x01 b\r\n", ": empty name\r\n", " folded\r\n", "no colon\r\n"},
       204, false, {{"x", ""}}},
  };
  for (const Case& c : cases) {
    ResponseHead head;
    for (const std::string& line : c.lines) read_header_line(head, line);
    EXPECT_EQ(head.status, c.status) << c.lines[0];
    EXPECT_EQ(head.head_done, c.done) << c.lines[0];
    EXPECT_EQ(group_by_name(head.lines), c.headers) << c.lines[0];
  }
}

TEST(Transport, MissingServerTokenOrAgentUrl) {
  auto none = transport(std::nullopt, std::nullopt);  // building needs neither
  auto r = none->send(request(Method::Get, "/api/v1/me"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "no server: run `quillctl login --server URL`, or set QUILLCTL_SERVER");
  r = transport("http://127.0.0.1:1", std::nullopt)->send(request(Method::Get, "/api/v1/me"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "no API token: run `quillctl login`, or set QUILLCTL_TOKEN");
  ApiRequest agent = request(Method::Post, "/agent/v1/x");
  agent.agent = AgentEndpoint{};
  r = none->send(agent);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "no agent URL");
}

TEST(Transport, AgentRequestsCarryNoToken) {
  FakeServer configured, agent_server;
  auto api = transport(configured.url());
  ApiRequest r = request(Method::Post, "/agent/v1/hello");
  r.agent = AgentEndpoint{};
  ASSERT_TRUE(api->send(r).ok());
  r.agent->base_url = agent_server.url() + "/";
  ASSERT_TRUE(transport(std::nullopt, std::nullopt)->send(r).ok());
  ASSERT_EQ(configured.requests().size(), 1u);
  ASSERT_EQ(agent_server.requests().size(), 1u);
  EXPECT_FALSE(configured.requests()[0].header("authorization"));
  EXPECT_EQ(agent_server.requests()[0].target, "/agent/v1/hello");
}

TEST(Transport, RefusesHeadersLibcurlWouldPassOn) {
  FakeServer server;
  auto api = transport(server.url());
  const HeaderList bad[] = {{{"x-ok", "a\r\nx-evil: 1"}}, {{"x-ok", "a\x7f"}}, {{"bad name", "v"}},
                            {{"", "v"}}, {{"x:y", "v"}}};
  for (const HeaderList& headers : bad) {
    auto r = api->send(request(Method::Patch, "/api/v1/p", headers));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().chain().starts_with("PATCH " + server.url() + "/api/v1/p: invalid "))
        << r.error().chain();
    EXPECT_EQ(r.error().chain().find("evil"), std::string::npos);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(api->send(request(Method::Get, "/t", {{"x-tab", "a\tb"}, {"x-high", "\xc3\xa9"}})).ok());

  // A token from the environment or the configuration file is a header
  // value too: a line break in it would send the rest as headers of their own.
  for (const char* token : {"qmt_a\r\nx-evil: 1", "qmt_a\nx-evil: 1", "qmt_\x01evil", "qmt_evil\x7f"}) {
    auto r = transport(server.url(), token)->send(request(Method::Get, "/api/v1/me"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().has<NotRetryable>());
    EXPECT_NE(r.error().chain().find("the API token holds a control character"), std::string::npos)
        << r.error().chain();
    EXPECT_EQ(r.error().chain().find("evil"), std::string::npos);
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

// An "http://HOST" URL as typed and as shown: as it is, and with a user and
// a password, which is never shown ("http://alice:***@HOST").
std::vector<std::pair<std::string, std::string>> typed_and_shown(std::string_view url) {
  auto with_user = [&](std::string_view info) { return fmt::format("http://{}@{}", info, url.substr(7)); };
  return {{std::string(url), std::string(url)}, {with_user("alice:hunter2"), with_user("alice:***")}};
}

TEST(Transport, FailuresBeforeTheAnswerNameMethodAndUrl) {
  std::string url = closed_url();
  for (const auto& [typed, shown] : typed_and_shown(url)) {
    auto r = transport(typed)->send(request(Method::Delete, "/api/v1/x"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().chain().starts_with("DELETE " + shown + "/api/v1/x: ")) << r.error().chain();
    EXPECT_EQ(r.error().chain().find("qmt_secret"), std::string::npos);
    EXPECT_EQ(r.error().chain().find("hunter2"), std::string::npos);
    EXPECT_TRUE(r.error().has<NoAnswer>());
  }
  // libcurl's own message may name a proxy of the environment, password and all.
  test::set_env("http_proxy", "http://bob:pw123@proxy.example:port");
  auto proxied = transport(url)->send(request(Method::Get, "/api/v1/x"));
  test::unset_env("http_proxy");
  ASSERT_FALSE(proxied.ok());
  EXPECT_NE(proxied.error().chain().find("http://bob:***@proxy.example:port"), std::string::npos)
      << proxied.error().chain();
  EXPECT_EQ(proxied.error().chain().find("pw123"), std::string::npos);
  // A server of slashes only becomes empty: the URL is the bare path.
  auto bare = transport("//")->send(request(Method::Get, "/api/v1/me"));
  ASSERT_FALSE(bare.ok());
  EXPECT_TRUE(bare.error().chain().starts_with("GET /api/v1/me: ")) << bare.error().chain();

  FakeServer server;
  server.enqueue("GET", "/drop", FakeReply::dropped());
  auto dropped = transport(server.url())->send(request(Method::Get, "/drop"));
  ASSERT_FALSE(dropped.ok());
  EXPECT_TRUE(dropped.error().chain().starts_with("GET " + server.url() + "/drop: "));

  // Cut off in the body: the client's error names the URL, without the method.
  server.set_keep_alive(false);
  for (const auto& [typed, shown] : typed_and_shown(server.url())) {
    server.enqueue("GET", "/short", FakeReply::text(200, "abc", {{"content-length", "10"}}));
    auto cut = transport(typed)->send(request(Method::Get, "/short"));
    ASSERT_FALSE(cut.ok());
    EXPECT_TRUE(cut.error().chain().starts_with("error reading the body of " + shown + "/short: "))
        << cut.error().chain();
  }
}

TEST(Transport, RedirectsAreOrdinaryReplies) {
  FakeServer server;
  server.enqueue("GET", "/old", FakeReply::text(302, "", {{"location", "/new"}}));
  auto reply = transport(server.url())->send(request(Method::Get, "/old"));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(server.requests().size(), 1u);
}

// Answers that would not end, or end too large, or stall: each transfer is
// bounded by size and by a low-speed limit. Tight limits keep the test short.
TEST(Transport, AnswersAreBoundedBySizeAndSpeed) {
  using std::chrono::milliseconds;
  FakeServer server;
  auto api = transport(server.url());
  TransferLimits limits;
  limits.max_answer = 64 << 10;
  limits.max_error_answer = 1 << 10;
  limits.stall_time = std::chrono::seconds(1);
  api->set_limits(limits);
  const std::string kib(1024, 'x');

  server.enqueue("GET", "/full", FakeReply::streamed(200, kib, 64));
  auto full = api->send(request(Method::Get, "/full"));
  ASSERT_TRUE(full.ok()) << full.error().chain();
  EXPECT_EQ(full->body.size(), 64u << 10);

  // An endless chunked success, and one that declares a gibibyte.
  server.enqueue("GET", "/endless", FakeReply::streamed(200, kib, 0));
  server.enqueue("GET", "/huge", FakeReply::streamed(200, kib, 1 << 20, {}, {{"content-length", "1073741824"}}));
  for (const char* path : {"/endless", "/huge"}) {
    auto r = api->send(request(Method::Get, path));
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().chain(),
              "error reading the body of " + server.url() + path + ": the answer is larger than 64 KiB");
    EXPECT_TRUE(r.error().has<NotRetryable>());
  }

  // Any other reply is kept, its body cut at its own, smaller limit.
  server.enqueue("GET", "/proxy", FakeReply::streamed(502, "<p>bad gateway</p>", 0));
  auto proxy = api->send(request(Method::Get, "/proxy"));
  ASSERT_TRUE(proxy.ok()) << proxy.error().chain();
  EXPECT_EQ(proxy->status, 502);
  EXPECT_EQ(proxy->body.size(), 1024u);
  EXPECT_TRUE(proxy->body_cut);
  EXPECT_EQ(proxy->url, server.url() + "/proxy");

  // Stalled in the body, and before the head.
  server.enqueue("GET", "/trickle", FakeReply::streamed(200, "x", 100, milliseconds(3000)));
  auto trickle = api->send(request(Method::Get, "/trickle"));
  ASSERT_FALSE(trickle.ok());
  EXPECT_TRUE(trickle.error().chain().starts_with("error reading the body of " + server.url() + "/trickle: "))
      << trickle.error().chain();
  FakeReply held = FakeReply::json(200, Json::object());
  held.delay = milliseconds(3000);
  server.enqueue("GET", "/held", held);
  auto stalled = api->send(request(Method::Get, "/held"));
  ASSERT_FALSE(stalled.ok());
  EXPECT_TRUE(stalled.error().chain().starts_with("GET " + server.url() + "/held: ")) << stalled.error().chain();

  // A head libcurl cannot hold: one line past its bound, or all of it. The
  // server answered, but the same answer would come again.
  test::FakeHeaders many;
  for (int i = 0; i < 400; ++i) many.emplace_back(fmt::format("x-header-{}", i), std::string(1000, 'h'));
  server.enqueue("GET", "/long-line", FakeReply::text(200, "{}", {{"x-big", std::string(1 << 20, 'h')}}));
  server.enqueue("GET", "/many-lines", FakeReply::text(200, "{}", many));
  for (auto [path, why] : {std::pair{"/long-line", "a line of it is longer than 100 KiB"},
                           std::pair{"/many-lines", "more than 300 KiB"}}) {
    auto r = api->send(request(Method::Get, path));
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().chain(), "GET " + server.url() + path + ": the answer's header is too large: " + why);
    EXPECT_TRUE(r.error().has<NotRetryable>()) << path;
    EXPECT_FALSE(r.error().has<NoAnswer>()) << path;
  }

  // A long poll may be held as long as it asked for.
  held.delay = milliseconds(1500);
  server.enqueue("GET", "/poll", held);
  ApiRequest poll = request(Method::Get, "/poll");
  poll.long_poll = std::chrono::seconds(2);
  auto polled = api->send(poll);
  ASSERT_TRUE(polled.ok()) << polled.error().chain();
  EXPECT_EQ(polled->body, "{}");
}

class Tls : public ::testing::Test {
 protected:
  const test::TestPki& pki = test::test_pki();
  test::TempDir dir;
  std::filesystem::path write(const char* name, const std::string& text) { return dir.write(name, text); }
};

TEST_F(Tls, TrustsTheExtraCaBesideTheSystemStore) {
  FakeServer server(FakeTls::Server);
  auto ca = write("ca.pem", "junk before\n" + pki.other_ca.cert + pki.ca.cert);
  auto ok = transport(server.url(), "qmt_x", ca)->send(request(Method::Get, "/api/v1/me"));
  ASSERT_TRUE(ok.ok()) << ok.error().chain();
  EXPECT_EQ(ok->status, 404);

  auto untrusted = transport(server.url())->send(request(Method::Get, "/api/v1/me"));
  ASSERT_FALSE(untrusted.ok());
  EXPECT_TRUE(untrusted.error().chain().starts_with("GET " + server.url() + "/api/v1/me: "));
}

// A CA file that holds other authorities only adds no trust in the server:
// the connection is refused before the request goes out.
TEST_F(Tls, AnExtraCaFileWithoutTheServersCaIsNotEnough) {
  FakeServer server(FakeTls::Server);
  auto ca = write("other.pem", pki.other_ca.cert);
  auto r = transport(server.url(), "qmt_x", ca)->send(request(Method::Get, "/api/v1/me"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().chain().starts_with("GET " + server.url() + "/api/v1/me: ")) << r.error().chain();
  EXPECT_TRUE(server.requests().empty());
}

// The host of the URL must be named in the server's certificate: an IP
// address by the certificate's IP entries, a name by its DNS entries. A
// certificate from a trusted CA for another host is refused like an
// untrusted one, before the request goes out.
TEST_F(Tls, TheCertificateMustNameTheHostOfTheUrl) {
  auto ca = write("ca.pem", pki.ca.cert);
  struct Case {
    FakeTls tls;
    const char* host;
    bool accepted;
  };
  const Case cases[] = {
      {FakeTls::Server, "127.0.0.1", true},
      {FakeTls::Server, "localhost", true},
      {FakeTls::ServerNamedElsewhere, "127.0.0.1", false},
      {FakeTls::ServerNamedElsewhere, "localhost", false},
  };
  for (const Case& c : cases) {
    FakeServer server(c.tls);
    std::string url = "https://" + std::string(c.host) + ":" + std::to_string(server.port());
    auto r = transport(url, "qmt_x", ca)->send(request(Method::Get, "/api/v1/me"));
    EXPECT_EQ(r.ok(), c.accepted) << url << (r.ok() ? "" : ": " + r.error().chain());
    if (!r.ok()) {
      EXPECT_TRUE(r.error().has<UntrustedServer>()) << url << ": " << r.error().chain();
    }
    EXPECT_EQ(server.requests().size(), c.accepted ? 1u : 0u) << url;
  }
}

// The CA file is read by the first request, not when the transport is
// built: a command that sends nothing never reads it. Its failure is the
// request's, given at once rather than retried.
TEST_F(Tls, CaFileErrorsComeWithTheFirstRequest) {
  auto key_only = write("key.pem", pki.ca.key);
  auto broken = write("broken.pem", "-----BEGIN CERTIFICATE-----\nnot base64!\n-----END CERTIFICATE-----\n");
  auto missing = dir.path() / "missing.pem";
  auto chain = [](const std::filesystem::path& ca) {
    auto t = build_http_client("https://x", "t", ca);
    EXPECT_TRUE(t.ok());
    if (!t.ok()) return std::string();
    Status prepared = (*t)->prepare();
    test::PauseRecorder api{**t};
    auto sent = api_send_with_retry(api, request(Method::Get, "/api/v1/me"));
    EXPECT_FALSE(prepared.ok());
    EXPECT_FALSE(sent.ok());
    if (prepared.ok() || sent.ok()) return std::string();
    EXPECT_EQ(sent.error().chain(), prepared.error().chain());
    EXPECT_TRUE(api.pauses_ms.empty());
    return prepared.error().chain();
  };
  EXPECT_EQ(chain(key_only), key_only.string() + " holds no PEM certificate");
  EXPECT_TRUE(chain(broken).starts_with(broken.string() + " holds no PEM certificate: ")) << chain(broken);
  EXPECT_TRUE(chain(missing).starts_with("reading " + missing.string() + ": ")) << chain(missing);
}

TEST_F(Tls, ClientIdentityForAgentEndpoints) {
  FakeServer server(FakeTls::RequireClientCert);
  auto ca = write("ca.pem", pki.ca.cert);
  std::string cert_text = pki.client.cert;
  cert_text.pop_back();  // no final line feed: the join must still work
  auto cert = write("client.pem", cert_text);
  auto key = write("client.key", pki.client.key);
  auto other_key = write("other.key", pki.other_client.key);
  auto api = transport(server.url(), "qmt_x", ca);

  auto agent_call = [&](std::optional<ClientIdentity> identity) {
    ApiRequest r = request(Method::Post, "/agent/v1/config");
    r.agent = AgentEndpoint{std::nullopt, std::move(identity)};
    return api->send(r);
  };
  // The identity is the PEM text its caller read: what the request presents.
  auto with_cert = agent_call(ClientIdentity{cert_text, pki.client.key});
  ASSERT_TRUE(with_cert.ok()) << with_cert.error().chain();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].client_certificate, "quillctl test agent");
  EXPECT_FALSE(agent_call(std::nullopt).ok());
  // The management API's shared client has no identity either.
  EXPECT_FALSE(api->send(request(Method::Get, "/api/v1/me")).ok());

  auto mismatch = agent_call(ClientIdentity{cert_text, pki.other_client.key});
  ASSERT_FALSE(mismatch.ok());
  EXPECT_TRUE(mismatch.error().chain().starts_with("the client certificate and key: "));

  // From files: the certificate without a final line feed still joins its
  // key, and a file that does not read is named.
  ASSERT_TRUE(configure_client_tls(ca, cert, key).ok());
  auto from_files = configure_client_tls(ca, cert, other_key);
  ASSERT_FALSE(from_files.ok());
  EXPECT_TRUE(from_files.error().chain().starts_with("the client certificate and key: "));
  auto missing = configure_client_tls(ca, cert, dir.path() / "nope.key");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().chain().starts_with("reading " + (dir.path() / "nope.key").string()));

  auto half = configure_client_tls(std::nullopt, cert, std::nullopt);
  ASSERT_FALSE(half.ok());
  EXPECT_EQ(half.error().chain(), "a client certificate needs both the certificate and the key");
}

}  // namespace
}  // namespace qm
