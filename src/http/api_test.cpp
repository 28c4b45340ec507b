#include "http/api.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/usage_error.h"

#include "e2e/server/fake_server.h"
#include "http/test_transport.h"

namespace qm {
namespace {

using test::FakeReply;
using test::FakeServer;

TEST(Api, Encoding) {
  EXPECT_EQ(url_encode("web 1"), "web%201");
  EXPECT_EQ(url_encode("a/b"), "a%2Fb");
  EXPECT_EQ(url_encode("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(url_encode("a+b c"), "a%2Bb%20c");
  EXPECT_EQ(url_encode("A-z_0.9*~"), "A-z_0.9*%7E");
  EXPECT_EQ(with_query_string("/x", {{"q", "a b"}, {"skip", std::nullopt}, {"k&", "1/2"}}),
            "/x?q=a+b&k%26=1%2F2");
  EXPECT_EQ(with_query_string("/x", {{"skip", std::nullopt}}), "/x");
  EXPECT_EQ(find_header({{"ETag", "1"}, {"etag", "2"}}, "etag"), "1");
  EXPECT_FALSE(find_header({{"etags", "1"}}, "etag"));

  ApiRequest r = with_json_body(with_header(new_request(Method::Post, "/p"), "content-type", "x"),
                                Json{{"b", 1}, {"a", "x y"}});
  r = with_json_body(std::move(r), Json{{"z", true}});
  EXPECT_EQ(r.body, R"({"z":true})");
  EXPECT_EQ(r.headers, (HeaderList{{"content-type", "x"},
                                   {"content-type", "application/json"},
                                   {"content-type", "application/json"}}));
}

class Retry : public ::testing::Test {
 protected:
  FakeServer server;
  std::shared_ptr<HttpTransport> http = *build_http_client(server.url(), "qmt_t", std::nullopt);
  test::PauseRecorder api{*http};

  Retry() { server.set_keep_alive(false); }
  size_t sent() const { return server.requests().size(); }
};

// One row of the retry matrix: the replies the server gives in order, and
// what the helper must do with them.
struct RetryCase {
  const char* name;
  Method method;
  std::string path;
  std::vector<FakeReply> replies;
  size_t sends;
  std::vector<long> pauses_ms;
  int final_status;  // 0: a transport error
};

FakeReply status(int code, test::FakeHeaders headers = {}) {
  return FakeReply::text(code, "", std::move(headers));
}

TEST_F(Retry, Matrix) {
  auto drop = FakeReply::dropped();
  auto after = [](const char* value) { return status(503, {{"Retry-After", value}}); };
  const std::vector<RetryCase> cases = {
      {"get transport failures", Method::Get, "/a", {drop, drop, drop, status(200)}, 3, {500, 1000}, 0},
      {"put transport failure", Method::Put, "/a", {drop, status(200)}, 1, {}, 0},
      {"get 503 then ok", Method::Get, "/a", {status(503), status(200)}, 2, {1000}, 200},
      {"get 503 thrice", Method::Get, "/a", {status(503), status(503), status(503)}, 3, {1000, 1000}, 503},
      {"patch 503", Method::Patch, "/a", {status(503), status(200)}, 1, {}, 503},
      {"delete 429 twice", Method::Delete, "/a", {status(429), status(429), status(204)}, 3, {1000, 1000}, 204},
      {"get 429 five times", Method::Get, "/a", {status(429), status(429), status(429), status(429), status(429), status(200)}, 5, {1000, 1000, 1000, 1000}, 429},
      {"503 after three 429", Method::Get, "/a", {status(429), status(429), status(429), status(503), status(200)}, 4, {1000, 1000, 1000}, 503},
      {"drop after 503", Method::Get, "/a", {status(503), drop, status(200)}, 3, {1000, 1000}, 200},
      {"post tokens 503", Method::Post, "/api/v1/tokens", {status(503), status(200)}, 1, {}, 503},
      {"post enrollment-tokens 503", Method::Post, "/api/v1/enrollment-tokens/x", {status(503), status(200)}, 1, {}, 503},
      {"post tokens 429", Method::Post, "/api/v1/tokensx", {status(429), status(200)}, 2, {1000}, 200},
      {"retry-after values", Method::Get, "/a",
       {after("3"), after("120"), status(429, {{"retry-after", "+2"}}), status(429, {{"retry-after", "0"}}),
        status(200)}, 5, {3000, 10000, 2000}, 200},
      {"retry-after that are not seconds", Method::Get, "/a",
       {status(429, {{"retry-after", "1.5"}}), status(429, {{"retry-after", "-1"}}),
        status(429, {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}),
        status(429, {{"retry-after", "99999999999999999999999"}}), status(200)}, 5,
       {1000, 1000, 1000, 1000}, 200},
  };
  for (size_t row = 0; row < cases.size(); ++row) {
    const RetryCase& c = cases[row];
    SCOPED_TRACE(c.name);
    server.clear_requests();
    api.pauses_ms.clear();
    // A path of its own per row, so replies a row leaves unused stay there.
    std::string path = c.path + "?row=" + std::to_string(row);
    for (const FakeReply& r : c.replies) server.enqueue(std::string(method_name(c.method)), path, r);
    auto result = api_send_with_retry(api, new_request(c.method, path));
    EXPECT_EQ(sent(), c.sends);
    EXPECT_EQ(api.pauses_ms, c.pauses_ms);
    if (c.final_status == 0) {
      EXPECT_FALSE(result.ok());
    } else {
      ASSERT_TRUE(result.ok()) << result.error().chain();
      EXPECT_EQ(result->status, c.final_status);
    }
  }
}

TEST_F(Retry, IdempotencyKeys) {
  server.enqueue("POST", "/api/v1/connections", status(503));
  server.enqueue("POST", "/api/v1/connections", FakeReply::dropped());
  server.enqueue("POST", "/api/v1/connections", FakeReply::json(201, Json::object()));
  ASSERT_TRUE(api_post_json(api, "/api/v1/connections", Json{{"a", 1}}).ok());
  auto sent_requests = server.requests();
  ASSERT_EQ(sent_requests.size(), 3u);
  std::string key = sent_requests[0].header("idempotency-key").value_or("");
  EXPECT_EQ(key.size(), 36u);
  EXPECT_EQ(key[14], '4');
  for (const auto& r : sent_requests) {
    EXPECT_EQ(r.header("idempotency-key"), key);
    EXPECT_EQ(r.header_count("idempotency-key"), 1u);
    EXPECT_EQ(r.body, R"({"a":1})");
    EXPECT_EQ(r.header("content-type"), "application/json");
  }
  // A new call, a new key.
  server.clear_requests();
  server.enqueue("POST", "/api/v1/connections", FakeReply::json(201, Json::object()));
  ASSERT_TRUE(api_post_json(api, "/api/v1/connections", Json::object()).ok());
  EXPECT_NE(server.requests().at(0).header("idempotency-key"), key);

  // The caller's own key, in any letter case, is kept as it is.
  server.clear_requests();
  server.enqueue("POST", "/api/v1/x", status(200));
  ASSERT_TRUE(api_send_json(api, with_header(new_request(Method::Post, "/api/v1/x"), "Idempotency-Key", "mine")).ok());
  EXPECT_EQ(server.requests().at(0).header("idempotency-key"), "mine");
  EXPECT_EQ(server.requests().at(0).header_count("idempotency-key"), 1u);

  // Not repeatable, so no key: tokens and agent endpoints.
  server.clear_requests();
  ApiRequest agent = new_request(Method::Post, "/agent/v1/x");
  agent.agent = AgentEndpoint{};
  server.enqueue("POST", "/agent/v1/x", status(503));
  auto agent_reply = api_send_with_retry(api, agent);
  ASSERT_TRUE(agent_reply.ok());
  EXPECT_EQ(agent_reply->status, 503);
  (void)api_post_json(api, "/api/v1/tokens", Json::object());
  ASSERT_EQ(server.requests().size(), 2u);
  for (const auto& r : server.requests()) EXPECT_FALSE(r.header("idempotency-key"));
  EXPECT_FALSE(server.requests()[0].header("authorization"));
}

// A missing server, token or agent URL is no failure of the network that
// another attempt could mend: it is said at once, with no wait before it.
TEST_F(Retry, NothingToSendToFailsAtOnce) {
  struct Case {
    std::optional<std::string> server;
    std::optional<std::string> token;
    bool agent;
    std::string message;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, "no server: run `quillctl login --server URL`, or set QUILLCTL_SERVER"},
      {std::nullopt, "qmt_t", false, "no server: run `quillctl login --server URL`, or set QUILLCTL_SERVER"},
      {server.url(), std::nullopt, false, "no API token: run `quillctl login`, or set QUILLCTL_TOKEN"},
      {std::nullopt, std::nullopt, true, "no agent URL"},
  };
  for (const Case& c : cases) {
    auto transport = *build_http_client(c.server, c.token, std::nullopt);
    test::PauseRecorder recorder(*transport);
    ApiRequest request = new_request(Method::Get, c.agent ? "/agent/v1/x" : "/api/v1/me");
    if (c.agent) request.agent = AgentEndpoint{};
    auto result = api_send_with_retry(recorder, request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().chain(), c.message);
    EXPECT_EQ(recorder.sends, 1) << c.message;
    EXPECT_TRUE(recorder.pauses_ms.empty()) << c.message;
  }
  EXPECT_EQ(sent(), 0u);
}

// However slow each attempt, no new one starts two minutes after the
// first: a stalled server is given up, not retried for a quarter of an hour.
// A long poll's own hold comes on top.
TEST_F(Retry, AttemptsStopWhenTheirTimeIsUp) {
  server.route("GET", "/stalls", [](const test::FakeRequest&) { return FakeReply::dropped(); });
  api.send_time = std::chrono::seconds(61);
  EXPECT_FALSE(api_get_json(api, "/stalls").ok());
  EXPECT_EQ(sent(), 2u);
  EXPECT_EQ(api.pauses_ms, (std::vector<long>{500}));

  server.clear_requests();
  api.pauses_ms.clear();
  ApiRequest poll = new_request(Method::Get, "/stalls");
  poll.long_poll = std::chrono::seconds(60);
  EXPECT_FALSE(api_send_with_retry(api, poll).ok());
  EXPECT_EQ(sent(), 3u);

  // Waits that would pass the time are not begun either.
  server.clear_requests();
  api.pauses_ms.clear();
  api.send_time = std::chrono::seconds(40);
  for (int i = 0; i < 5; ++i) server.enqueue("GET", "/busy", status(429, {{"retry-after", "10"}}));
  auto busy = api_send_with_retry(api, new_request(Method::Get, "/busy"));
  ASSERT_TRUE(busy.ok());
  EXPECT_EQ(busy->status, 429);
  EXPECT_EQ(sent(), 3u);
  EXPECT_EQ(api.pauses_ms, (std::vector<long>{10000, 10000}));
}

TEST_F(Retry, RealWaitsFollowTheRetryAfterHeader) {
  server.enqueue("GET", "/slow", status(429, {{"retry-after", "1"}}));
  server.enqueue("GET", "/slow", status(200));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(api_get_json(*http, "/slow").ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

class Helpers : public Retry {};

// By default a body is taken as the JSON document it holds, an empty one
// as null; text that is no JSON is refused, or read as null where the
// caller takes whatever came.
TEST_F(Helpers, BodiesBecomeJson) {
  struct Case {
    std::string body;
    Json value;    // what both readings give, null for text that is no JSON
    bool refused;  // by the default reading
  };
  const Case cases[] = {
      {"", nullptr, false},
      {" \n{\"a\": [1]}\r\n ", Json{{"a", {1}}}, false},
      {"ok", nullptr, true},
      {"{} {}", nullptr, true},
      {"\xff", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server.enqueue("GET", "/b", FakeReply::text(c.body.empty() ? 204 : 200, c.body));
    auto got = api_get_json(api, "/b");
    if (c.refused) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.error().chain().starts_with("unexpected answer from GET /b: not JSON (")) << got.error().chain();
    } else {
      ASSERT_TRUE(got.ok()) << got.error().chain();
      EXPECT_EQ(*got, c.value);
    }
    server.enqueue("GET", "/b", FakeReply::text(c.body.empty() ? 204 : 200, c.body));
    auto taken = api_get_json(api, "/b", Expect::Any);
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(*taken, c.value);
  }
  server.enqueue("GET", "/bytes", FakeReply::text(200, std::string("\0\xff", 2)));
  EXPECT_EQ(*api_get_bytes(api, "/bytes"), std::string("\0\xff", 2));
}

// A 2xx body that is not JSON at all is never an answer but to a caller
// that takes anything; a caller that cannot go on without a member asks
// for an object. Any
// other answer is an error that says what came, never an empty value
// standing in for it.
TEST(Api, AnswersOfTheShapeAskedFor) {
  struct Case {
    std::string body;
    std::string as_document;  // empty: accepted as JSON (null when empty or blank)
    std::string as_object;    // the same for Expect::Object
  };
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  const std::string cut = R"({"items": [{"name": "a")";
  const std::string not_json = "not JSON (expected value at line 1 column 1, ";
  const Case cases[] = {
      {R"({"a":1})", "", ""},
      {"", "", "an empty body"},
      // White space alone says no more than nothing at all.
      {" \n", "", "an empty body"},
      {"\r\n\t", "", "an empty body"},
      {"\f", not_json + "1 bytes)", not_json + "1 bytes)"},  // no white space of JSON's
      {"null", "", "JSON null"},
      {"[1]", "", "a JSON array"},
      {R"("text")", "", "a JSON string"},
      {"3", "", "a JSON number"},
      {"true", "", "a JSON boolean"},
      {"ok", not_json + "2 bytes)", not_json + "2 bytes)"},
      {"<html/>", not_json + "7 bytes)", not_json + "7 bytes)"},
      {cut, "not JSON (EOF while parsing an object at line 1 column 24, 23 bytes)",
       "not JSON (EOF while parsing an object at line 1 column 24, 23 bytes)"},
      {deep, "not JSON (nesting deeper than 127 levels at line 1 column 128, 256 bytes)",
       "not JSON (nesting deeper than 127 levels at line 1 column 128, 256 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    for (auto [expect, what] : {std::pair{Expect::Document, c.as_document}, std::pair{Expect::Object, c.as_object}}) {
      auto got = read_answer(c.body, Method::Post, "/api/v1/tokens", expect);
      if (what.empty()) {
        ASSERT_TRUE(got.ok()) << got.error().chain();
        EXPECT_EQ(*got, json::is_blank(c.body) ? Json() : json::parse(c.body).value());
      } else {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().chain(), "unexpected answer from POST /api/v1/tokens: " + what);
      }
    }
    // Taken as whatever came, it is the document itself, or null for
    // text that is no JSON.
    auto taken = read_answer(c.body, Method::Post, "/p", Expect::Any);
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(*taken, c.as_document.empty() && !json::is_blank(c.body) ? json::parse(c.body).value() : Json());
  }
}

// A short answer of many small values would take far more memory than its
// bytes: past the budget it is refused, whatever was expected (never taken
// as text instead), and one within it reads.
TEST(ReadAnswer, RefusesAnAnswerPastTheMemoryBudget) {
  std::string body = R"({"items":[{})";
  for (int i = 0; i < 5000; ++i) body += ",{}";
  body += "]}";
  for (Expect expect : {Expect::Any, Expect::Document, Expect::Object}) {
    auto refused = read_answer(body, Method::Get, "/api/v1/hosts?limit=1000", expect, 64 << 10);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().chain(),
              "answer from GET /api/v1/hosts?limit=1000 is too large: it would take more than 64 KiB once read");
    EXPECT_TRUE(read_answer(body, Method::Get, "/api/v1/hosts?limit=1000", expect, 4 << 20).ok());
  }
}

TEST_F(Helpers, FailuresAndOptionalReads) {
  server.enqueue("GET", "/gone", FakeReply::json(404, {{"title", "Not Found"}}));
  auto gone = api_get_json_optional(api, "/gone");
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(*gone);

  server.enqueue("GET", "/forbidden", FakeReply::json(403, {{"title", "Forbidden"}, {"code", "auth.denied"}}));
  auto forbidden = api_get_json_optional(api, "/forbidden");
  ASSERT_FALSE(forbidden.ok());
  ASSERT_TRUE(forbidden.error().has<ApiError>());
  EXPECT_EQ(forbidden.error().chain(), "403 Forbidden (auth.denied)");

  server.enqueue("PATCH", "/conflict", FakeReply::json(409, {{"detail", "revision conflict"}}));
  auto conflict = api_patch_json(api, "/conflict", Json::object());
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().find<ApiError>()->status, 409);

  server.enqueue("PUT", "/ok", FakeReply::json(200, {{"v", 1}}));
  EXPECT_EQ(*api_put_json(api, "/ok", Json{{"v", 1}}), (Json{{"v", 1}}));
  EXPECT_EQ(server.requests().back().method, "PUT");
  server.enqueue("DELETE", "/ok", status(204));
  EXPECT_EQ(*api_delete(api, "/ok"), Json(nullptr));
  EXPECT_EQ(server.requests().back().body, "");
}

TEST_F(Helpers, PaginationJoinsPages) {
  auto page = [](int from, int count, Json cursor) {
    Json items = Json::array();
    for (int i = 0; i < count; ++i) items.push_back(from + i);
    return FakeReply::json(200, {{"items", items}, {"next_cursor", cursor}, {"total", from}});
  };
  server.enqueue("GET", "/api/v1/agents", page(0, 1000, "a b"));
  server.enqueue("GET", "/api/v1/agents", page(1000, 1000, ""));
  server.enqueue("GET", "/api/v1/agents", page(2000, 5, nullptr));
  auto all = api_get_all_pages(api, "/api/v1/agents?kind=vector");
  ASSERT_TRUE(all.ok()) << all.error().chain();
  EXPECT_EQ((*all)["items"].size(), 2005u);
  EXPECT_EQ((*all)["items"][2004], 2004);
  EXPECT_EQ((*all)["next_cursor"], nullptr);
  EXPECT_EQ((*all)["total"], 2000);
  auto sent_requests = server.requests();
  ASSERT_EQ(sent_requests.size(), 3u);
  EXPECT_EQ(sent_requests[0].target, "/api/v1/agents?kind=vector&limit=1000");
  EXPECT_EQ(sent_requests[1].target, "/api/v1/agents?kind=vector&limit=1000&cursor=a%20b");
  EXPECT_EQ(sent_requests[2].target, "/api/v1/agents?kind=vector&limit=1000&cursor=");

  // Any JSON that is no page, or an empty body, is a last page that adds
  // nothing; text that is not JSON is never taken for an empty page.
  const std::pair<FakeReply, std::string> odd[] = {
      {FakeReply::json(200, {{"items", "not an array"}, {"total", 3}}), ""},
      {FakeReply::json(200, {{"next_cursor", nullptr}}), ""},
      {FakeReply::json(200, Json::array({1, 2})), ""},
      {FakeReply::json(200, "ok"), ""},
      {FakeReply::text(204, ""), ""},
      {FakeReply::text(200, "<html>maintenance</html>"), "not JSON (expected value at line 1 column 1, 24 bytes)"},
      {FakeReply::text(200, std::string(200, '[') + std::string(200, ']')),
       "not JSON (nesting deeper than 127 levels at line 1 column 128, 400 bytes)"},
  };
  for (const auto& [reply, what] : odd) {
    server.enqueue("GET", "/l", page(0, 2, "p2"));
    server.enqueue("GET", "/l", reply);
    auto joined = api_get_all_pages(api, "/l");
    if (what.empty()) {
      ASSERT_TRUE(joined.ok()) << joined.error().chain();
      Json expected = {{"items", {0, 1}}, {"next_cursor", nullptr}};
      if (reply.body.find("total") != std::string::npos) expected["total"] = 3;
      EXPECT_EQ(*joined, expected) << reply.body;
    } else {
      ASSERT_FALSE(joined.ok()) << what;
      EXPECT_EQ(joined.error().chain(), "unexpected answer from GET /l?limit=1000&cursor=p2: " + what);
    }
  }

  // A server that keeps handing back the same cursor.
  server.route("GET", "/loop", [&](const test::FakeRequest&) { return page(0, 1, "same"); });
  auto loop = api_get_all_pages(api, "/loop");
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().chain(), "paging /loop: the server handed back the cursor it was given");

  server.enqueue("GET", "/fails", page(0, 1, "next"));
  server.enqueue("GET", "/fails", FakeReply::json(500, {{"title", "Boom"}}));
  EXPECT_EQ(api_get_all_pages(api, "/fails").error().chain(), "500 Boom");
}

TEST(Api, PathSegments) {
  struct Case {
    std::string text;
    std::string segment;  // empty: refused
  };
  const Case cases[] = {
      {"web 1", "web%201"}, {"a/b", "a%2Fb"}, {"../x", "..%2Fx"}, {"...", "..."},
      {".a", ".a"},         {"", ""},         {".", ""},          {"..", ""},
  };
  for (const Case& c : cases) {
    auto user = path_segment_arg("NAME", c.text);
    auto server = path_segment_from_server("team ops", c.text);
    if (c.segment.empty()) {
      ASSERT_FALSE(user.ok()) << c.text;
      EXPECT_TRUE(user.error().has<UsageError>());
      EXPECT_TRUE(user.error().chain().starts_with("NAME cannot be ")) << user.error().chain();
      ASSERT_FALSE(server.ok()) << c.text;
      EXPECT_FALSE(server.error().has<UsageError>());
      EXPECT_TRUE(server.error().chain().starts_with("team ops: ")) << server.error().chain();
    } else {
      EXPECT_EQ(*user, c.segment);
      EXPECT_EQ(*server, c.segment);
    }
  }
  EXPECT_EQ(path_segment_arg("NAME", "").error().chain(), "NAME cannot be empty");
  EXPECT_EQ(path_segment_arg("--team", "..").error().chain(), "--team cannot be \"..\"");

  EXPECT_EQ(*server_id_segment(Json{{"id", "t/1"}}, "team ops"), "t%2F1");
  for (const Json& object : {Json{{"name", "ops"}}, Json{{"id", 7}}, Json{{"id", nullptr}},
                             Json::array(), Json("id")}) {
    auto got = server_id_segment(object, "team ops");
    ASSERT_FALSE(got.ok()) << object;
    EXPECT_EQ(got.error().chain(), "no id in team ops");
  }
  EXPECT_FALSE(server_id_segment(Json{{"id", ".."}}, "team ops").ok());
}

// Pages of `count` numbered items; a cursor of null ends the chain.
FakeReply number_page(int from, int count, Json cursor) {
  Json items = Json::array();
  for (int i = 0; i < count; ++i) items.push_back(Json{{"n", from + i}, {"name", fmt::format("item{}", from + i)}});
  return FakeReply::json(200, {{"items", items}, {"next_cursor", cursor}, {"total", from}});
}

TEST_F(Helpers, WalkHandsOverEachPageInTurn) {
  server.enqueue("GET", "/api/v1/agents", number_page(0, 3, "a b"));
  server.enqueue("GET", "/api/v1/agents", number_page(3, 2, ""));
  server.enqueue("GET", "/api/v1/agents", number_page(5, 0, nullptr));  // an empty last page
  std::vector<std::pair<size_t, bool>> seen;
  Status walked = api_walk_pages(api, "/api/v1/agents?kind=vector", [&](Json& page, bool last) -> Result<PageWalk> {
    seen.emplace_back(page["items"].size(), last);
    // The walker keeps nothing of a page: the visitor may take it apart.
    page = nullptr;
    return PageWalk::Continue;
  });
  ASSERT_TRUE(walked.ok()) << walked.error().chain();
  EXPECT_EQ(seen, (std::vector<std::pair<size_t, bool>>{{3, false}, {2, false}, {0, true}}));
  auto sent_requests = server.requests();
  ASSERT_EQ(sent_requests.size(), 3u);
  EXPECT_EQ(sent_requests[1].target, "/api/v1/agents?kind=vector&limit=1000&cursor=a%20b");
  EXPECT_EQ(sent_requests[2].target, "/api/v1/agents?kind=vector&limit=1000&cursor=");
}

TEST_F(Helpers, WalkEndsOnErrorsStopsAndRepeatedCursors) {
  // A page that repeats the cursor it was asked with is never shown.
  server.enqueue("GET", "/loop", number_page(0, 1, "c1"));
  server.enqueue("GET", "/loop", number_page(1, 1, "c1"));
  int pages = 0;
  auto count = [&](Json&, bool) -> Result<PageWalk> {
    ++pages;
    return PageWalk::Continue;
  };
  EXPECT_EQ(api_walk_pages(api, "/loop", count).error().chain(),
            "paging /loop: the server handed back the cursor it was given");
  EXPECT_EQ(pages, 1);

  // Nor does a page that leads back to an earlier one: a, b, a.
  pages = 0;
  server.enqueue("GET", "/round", number_page(0, 1, "a"));
  server.enqueue("GET", "/round", number_page(1, 1, "b"));
  server.enqueue("GET", "/round", number_page(2, 1, "a"));
  EXPECT_EQ(api_walk_pages(api, "/round", count).error().chain(),
            "paging /round: the server handed back a cursor of an earlier page");
  EXPECT_EQ(pages, 2);

  // A failing page after the first retries as any GET does, then ends the walk.
  server.clear_requests();
  server.enqueue("GET", "/fails", number_page(0, 1, "next"));
  server.enqueue("GET", "/fails", status(503));
  server.enqueue("GET", "/fails", FakeReply::json(500, {{"title", "Boom"}}));
  EXPECT_EQ(api_walk_pages(api, "/fails", count).error().chain(), "500 Boom");
  EXPECT_EQ(server.requests().size(), 3u);

  // The visitor's error and its stop both end the walk before the next request.
  server.clear_requests();
  server.route("GET", "/many", [](const test::FakeRequest&) { return number_page(0, 1, "more"); });
  EXPECT_EQ(api_walk_pages(api, "/many", [](Json&, bool) -> Result<PageWalk> { return Error("full"); })
                .error()
                .chain(),
            "full");
  EXPECT_TRUE(api_walk_pages(api, "/many", [](Json&, bool) -> Result<PageWalk> { return PageWalk::Stop; }).ok());
  EXPECT_EQ(server.requests().size(), 2u);
}

// A server that hands out a new cursor with every page, for ever: answered
// in memory, as a network round trip per page would take minutes.
class EndlessCursors final : public ApiTransport {
 public:
  std::optional<std::string> server() const override { return "http://endless"; }
  size_t sends = 0;

 protected:
  Result<ApiResponse> do_send(ApiRequest, CtrlCFuture*) override {
    ApiResponse response;
    response.status = 200;
    response.body = fmt::format(R"({{"items":[{}],"next_cursor":"c{}"}})", sends, sends);
    ++sends;
    return response;
  }
};

TEST(Api, AWalkEndsAtThePageLimit) {
  EndlessCursors api;
  size_t pages = 0;
  Status walked = api_walk_pages(api, "/api/v1/hosts", [&](Json&, bool) -> Result<PageWalk> {
    ++pages;
    return PageWalk::Continue;
  });
  ASSERT_FALSE(walked.ok());
  EXPECT_EQ(walked.error().chain(),
            "paging /api/v1/hosts: stopped after 100000 pages, the server still naming a next one");
  EXPECT_EQ(api.sends, kMaxPages);
  EXPECT_EQ(pages, kMaxPages - 1);
}

// Pages whose cursors are 64 KiB each, all different, until page `repeat`,
// whose cursor is that of page `repeat_of` again.
class LongCursors final : public ApiTransport {
 public:
  static constexpr size_t kCursorSize = size_t{64} << 10;
  LongCursors(size_t repeat, size_t repeat_of) : repeat_(repeat), repeat_of_(repeat_of) {}
  std::optional<std::string> server() const override { return "http://long"; }
  size_t sends = 0;

  static std::string cursor(size_t page) {
    std::string text = fmt::format("c{}-", page);
    text.resize(kCursorSize, static_cast<char>('a' + page % 26));
    return text;
  }

 protected:
  Result<ApiResponse> do_send(ApiRequest, CtrlCFuture*) override {
    ++sends;
    ApiResponse response;
    response.status = 200;
    response.body = fmt::format(R"({{"items":[],"next_cursor":"{}"}})", cursor(sends == repeat_ ? repeat_of_ : sends));
    return response;
  }

 private:
  size_t repeat_;
  size_t repeat_of_;
};

// The bytes the allocator has handed out and not had back; none where that
// cannot be asked.
std::optional<size_t> heap_in_use() {
#ifdef __GLIBC__
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return std::nullopt;
#endif
}

// A walk remembers each cursor in a fixed few bytes, however long the
// server makes it: 3,000 pages of fresh 64 KiB cursors (190 MiB of them)
// leave the heap where it was, and a cursor handed back from far behind is
// still caught.
TEST(Api, AWalkKeepsItsCursorsInFlatMemory) {
  constexpr size_t kPages = 3000;
  LongCursors api(kPages + 1, 7);
  size_t pages = 0;
  std::optional<size_t> early, late;
  Status walked = api_walk_pages(api, "/api/v1/hosts", [&](Json&, bool) -> Result<PageWalk> {
    ++pages;
    if (pages == 100) early = heap_in_use();
    if (pages == kPages) late = heap_in_use();
    return PageWalk::Continue;
  });
  ASSERT_FALSE(walked.ok());
  EXPECT_EQ(walked.error().chain(), "paging /api/v1/hosts: the server handed back a cursor of an earlier page");
  EXPECT_EQ(pages, kPages);
  EXPECT_EQ(api.sends, kPages + 1);
  if (early && late) {
    // Whole cursors would be 2,900 x 64 KiB more; a digest each is 300 KiB.
    EXPECT_LT(*late, *early + (size_t{2} << 20)) << *early << " then " << *late;
  }
}

TEST_F(Helpers, FindReadsPagesUntilTheItemTurnsUp) {
  auto chain = [&] {
    server.clear_requests();
    server.enqueue("GET", "/api/v1/teams", number_page(0, 1000, "p2"));
    server.enqueue("GET", "/api/v1/teams", number_page(1000, 1000, "p3"));
    server.enqueue("GET", "/api/v1/teams", number_page(2000, 5, nullptr));
  };
  chain();
  auto missing = api_find_in_pages(api, "/api/v1/teams", "name", "item2005");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);
  EXPECT_EQ(server.requests().size(), 3u);

  chain();
  auto found = api_find_in_pages(api, "/api/v1/teams", "name", "item1500");
  ASSERT_TRUE(found.ok()) << found.error().chain();
  ASSERT_TRUE(*found);
  EXPECT_EQ((**found)["n"], 1500);
  EXPECT_EQ(server.requests().size(), 2u);  // the third page is not asked for

  // Only a string member equal byte for byte matches; the first match wins.
  server.clear_requests();
  server.enqueue("GET", "/api/v1/users",
                 FakeReply::json(200, {{"items", {Json{{"email", "A@x"}}, Json{{"email", 1}}, "a@x",
                                                  Json{{"email", "a@x"}, {"id", "u1"}},
                                                  Json{{"email", "a@x"}, {"id", "u2"}}}}}));
  auto user = api_find_in_pages(api, "/api/v1/users", "email", "a@x");
  ASSERT_TRUE(user.ok() && *user);
  EXPECT_EQ((**user)["id"], "u1");
}

}  // namespace
}  // namespace qm
