// The agent tap, the agent actions and diagnostics bundles, and the usage
// commands through the built binary against the fake API server.
#include <gtest/gtest.h>

#include "e2e/api_fixture.h"
#include "support/platform.h"
#include "support/special_files.h"

namespace qm {
namespace {

using nlohmann::json;
using test::FakeReply;

// Fixture for the agent and usage commands. Each host helper queues exactly one lookup reply, so a
// test must queue the host again before every run that resolves a host by name.
class AgentActions : public test::ApiCommandTest {
 protected:
  // Replies to the host lookup with the given agents list. The request logs below show the command
  // resolves an agent from this list by kind before it makes any agent call.
  void host_with(const std::string& host, json agents) {
    server.enqueue("GET", "/api/v1/hosts/" + host, FakeReply::json(200, {{"name", host}, {"agents", std::move(agents)}}));
  }
  void vector_host() { host_with("web-1", {{{"kind", "vector"}, {"id", "a1"}}}); }
  // The vector agent comes first and the elastic-agent second. The diagnostics commands still
  // address e1, which shows they pick the agent by kind, not by position.
  void elastic_host() { host_with("ea-1", {{{"kind", "vector"}, {"id", "v1"}}, {{"kind", "elastic-agent"}, {"id", "e1"}}}); }
  // Works like run but sets the working directory, so a relative --out or the default bundle name
  // lands in cwd.
  test::RunResult run_in(const std::string& cwd, const std::vector<std::string>& argv) {
    test::RunOptions o = test::server_run_options(server.url(), home.str());
    o.cwd = cwd;
    return test::run_quillctl(argv, o);
  }
};

// Checks that polling follows the reply's next cursor. The second reply is already done but still
// names a cursor, so a third poll at after=9 is made. Polling stops on the third reply, which is
// done with no events and no cursor.
TEST_F(AgentActions, TapPrintsEventsUntilDoneInBothModes) {
  const std::string poll = "/api/v1/agents/a1/taps/tap-9";
  json element = {{"event", {{"component", "route.keep"}, {"event", {{"message", "hi"}}}}}};
  for (bool json_mode : {false, true}) {
    SCOPED_TRACE(json_mode ? "json" : "table");
    server.clear_requests();
    vector_host();
    server.enqueue("POST", "/api/v1/agents/a1/taps", FakeReply::json(201, {{"id", "tap-9"}}));
    // The second element is an empty object with no event key, and it prints as the line null in
    // both modes.
    server.enqueue("GET", poll, FakeReply::json(200, {{"state", "running"}, {"events", {element, json::object()}}, {"next", 7}}));
    server.enqueue("GET", poll, FakeReply::json(200, {{"state", "done"}, {"events", {element}}, {"next", 9}}));
    server.enqueue("GET", poll, FakeReply::json(200, {{"state", "done"}, {"events", json::array()}}));
    std::vector<std::string> argv = {"agent", "tap", "web-1", "--of", "route.keep", "--max-events", "50"};
    // The output format is a global flag and must come before the subcommand.
    if (json_mode) argv.insert(argv.begin(), {"-o", "json"});
    auto r = run(argv);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Table mode prints only the inner event. JSON mode prints the whole event object, component
    // included.
    std::string line = json_mode ? R"({"component":"route.keep","event":{"message":"hi"}})" : R"({"message":"hi"})";
    EXPECT_EQ(r.out, line + "\nnull\n" + line + "\n");
    EXPECT_EQ(requests_sent(), (std::vector<std::string>{"GET /api/v1/hosts/web-1", "POST /api/v1/agents/a1/taps",
                                                         "GET " + poll + "?after=0", "GET " + poll + "?after=7",
                                                         "GET " + poll + "?after=9"}));
    auto sent = server.requests();
    // The command fills in defaults (no inputs, a 500 ms interval, limit 5, 10 seconds). --of
    // becomes outputs and --max-events becomes max_events. The keys come out in sorted order.
    EXPECT_EQ(sent[1].body,
              R"({"inputs":[],"interval_ms":500,"limit":5,"max_events":50,"outputs":["route.keep"],"seconds":10})");
    // Only the presence of the idempotency key is checked, not its value.
    EXPECT_TRUE(sent[1].header("idempotency-key"));
  }
}

// A failed tap still writes the events from its final reply to stdout before it reports the error
// and exits 1. Here the bare event value 3 prints as 3.
TEST_F(AgentActions, TapThatFailsPrintsItsEventsFirst) {
  vector_host();
  server.enqueue("POST", "/api/v1/agents/a1/taps", FakeReply::json(200, {{"id", "t1"}}));
  server.enqueue("GET", "/api/v1/agents/a1/taps/t1",
                 FakeReply::json(200, {{"state", "failed"}, {"error", "agent offline"}, {"events", {{{"event", {{"event", 3}}}}}}}));
  auto r = run({"agent", "tap", "web-1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "3\n");
  EXPECT_EQ(r.err, "error: tap failed: agent offline\n");
}

// Labels are split at the first equals sign, and a repeated key keeps its last value. For example,
// env=a followed by env=b=c sends env as b=c.
TEST_F(AgentActions, ApproveLabelsAreCheckedAfterTheLookup) {
  vector_host();
  server.enqueue("POST", "/api/v1/agents/a1/approve", FakeReply::json(200, json::object()));
  auto ok = run({"agent", "approve", "web-1", "env=a", "tier=web", "env=b=c"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out, "approved vector agent on web-1\n");
  EXPECT_EQ(server.requests().back().body, R"({"labels":{"env":"b=c","tier":"web"}})");

  // broken has no equals sign and =x has an empty key. Each exits 2 after only the host lookup, so
  // the approve POST is never sent.
  for (const char* bad : {"broken", "=x"}) {
    server.clear_requests();
    vector_host();
    auto r = run({"agent", "approve", "web-1", "a=1", bad});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, std::string("error: expected KEY=VALUE, got ") + bad + "\n");
    EXPECT_EQ(requests_sent(), std::vector<std::string>{"GET /api/v1/hosts/web-1"});
  }
}

// Each case's request line serves twice: it queues the reply and it checks the request that was
// sent. A bodyless DELETE sends an empty body, while a POST with no options sends {}.
TEST_F(AgentActions, StateChangesSendTheirMethodsAndPrintTheirLines) {
  struct Case {
    std::vector<std::string> argv;
    std::string request, body, out;
  } cases[] = {
      {{"agent", "release", "web-1"}, "DELETE /api/v1/agents/a1/quarantine", "", "released vector agent on web-1\n"},
      {{"agent", "forget", "web-1"}, "DELETE /api/v1/agents/a1", "", "forgot the vector agent on web-1\n"},
      {{"agent", "quarantine", "web-1", "--reason", ""},
       "POST /api/v1/agents/a1/quarantine",
       R"({"reason":""})",
       "quarantined vector agent on web-1\n"},
      {{"agent", "revoke-credential", "web-1"},
       "POST /api/v1/agents/a1/revoke-credential",
       "{}",
       "revoked the credential of the vector agent on web-1\n"},
      {{"agent", "restart", "web-1"}, "POST /api/v1/agents/a1/restart", "{}", "restart requested (-)\n"},
      {{"agent", "action", "web-1", "settings", "log_level=debug"},
       "POST /api/v1/agents/a1/actions",
       R"({"data":{"log_level":"debug"},"type":"settings"})",
       "queued settings action act-1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    server.clear_requests();
    vector_host();
    size_t space = c.request.find(' ');
    // The line is split at its first space into method and path. Only the action case gets a JSON
    // reply; every other case gets an empty 204.
    server.enqueue(c.request.substr(0, space), c.request.substr(space + 1),
                   c.argv[1] == "action" ? FakeReply::json(200, {{"type", "settings"}, {"id", "act-1"}})
                                         : FakeReply::text(204, ""));
    auto r = run(c.argv);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // Exactly two requests are sent: the host lookup, then the state change.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(requests_sent()[1], c.request);
    EXPECT_EQ(server.requests()[1].body, c.body);
  }
  vector_host();
  server.enqueue("DELETE", "/api/v1/agents/a1", FakeReply::text(204, ""));
  // In JSON mode a state change prints an object holding the message and ok set to true.
  auto j = run({"-o", "json", "agent", "forget", "web-1"});
  EXPECT_EQ(json::parse(j.out), (json{{"message", "forgot the vector agent on web-1"}, {"ok", true}}));
}

// --cpu becomes additional_metrics containing CPU in a REQUEST_DIAGNOSTICS action posted to e1.
TEST_F(AgentActions, DiagnosticsRequestAndList) {
  elastic_host();
  server.enqueue("POST", "/api/v1/agents/e1/actions", FakeReply::json(200, {{"id", "A1"}}));
  auto requested = run({"agent", "diagnostics", "request", "ea-1", "--cpu"});
  ASSERT_EQ(requested.code, 0) << requested.err;
  EXPECT_EQ(requested.out, "requested diagnostics A1 from ea-1\n");
  EXPECT_EQ(server.requests().back().body, R"({"data":{"additional_metrics":["CPU"]},"type":"REQUEST_DIAGNOSTICS"})");

  elastic_host();
  server.enqueue("GET", "/api/v1/agents/e1/diagnostics",
                 FakeReply::json(200, {{"items", {{{"action_id", "A1"}, {"state", "ready"}, {"size", 2048},
                                                   {"requested_at", "2024-05-01T10:11:12.345Z"}},
                                                  {{"action_id", "A2"}, {"state", "pending"}}}}}));
  auto list = run({"agent", "diagnostics", "list", "ea-1"});
  ASSERT_EQ(list.code, 0) << list.err;
  // Column widths follow the widest cell. requested_at loses its fraction, so .345Z becomes Z, and
  // missing fields print as -.
  EXPECT_EQ(list.out,
            "ACTION  STATE    SIZE  REQUESTED             ERROR\n"
            "A1      ready    2048  2024-05-01T10:11:12Z  -\n"
            "A2      pending  -     -                     -\n");

  // A host with only a telegraf agent has no elastic-agent, so the command exits 1 with that
  // message.
  host_with("web-1", {{{"kind", "telegraf"}, {"id", "t1"}}});
  auto none = run({"agent", "diagnostics", "list", "web-1"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "error: host web-1 has no elastic-agent agent\n");

  // Leaving out the diagnostics subcommand is a usage error, so it exits 2.
  EXPECT_EQ(run({"agent", "diagnostics"}).code, 2);
}

TEST_F(AgentActions, DownloadWritesAPrivateBundleOnce) {
  // The length is given explicitly because the eight bytes include an embedded NUL.
  const std::string bundle("PK\x03\x04\0zip", 8);
  // The action id contains a space, which appears as %20 in the bundle path. Only the last path
  // part of file_name is kept, and its space and semicolon become underscores, which gives
  // di_ag_1.zip.
  json list = {{"items", {{{"action_id", "A 1"}, {"file_name", "../../home/.ssh/di ag;1.zip"}}}}};
  // The lookup, list and bundle replies for the downloads below are all queued up front.
  for (int i = 0; i < 3; ++i) {
    elastic_host();
    server.enqueue("GET", "/api/v1/agents/e1/diagnostics", FakeReply::json(200, list));
    server.enqueue("GET", "/api/v1/agents/e1/diagnostics/A%201/bundle", FakeReply::text(200, bundle));
  }
  auto first = run_in(home.str(), {"agent", "diagnostics", "download", "ea-1", "A 1"});
  ASSERT_EQ(first.code, 0) << first.err;
  const std::filesystem::path written = home.path() / "di_ag_1.zip";
  EXPECT_EQ(first.out, "wrote " + written.string() + " (8 bytes)\n");
  EXPECT_EQ(home.read("di_ag_1.zip"), bundle);
  // A downloaded bundle is created readable and writable by its owner only.
  test::expect_mode(written, 0600);

  // Without --out, an existing file is never overwritten; the command exits 1 and names the flag
  // to use.
  auto again = run_in(home.str(), {"agent", "diagnostics", "download", "ea-1", "A 1"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "error: " + written.string() + " already exists; give --out to replace it\n");

  home.write("mine.zip", "old contents");
  // --out replaces an existing file, and the file also ends up mode 0600. JSON mode reports the
  // absolute path and the byte count.
  auto out = run_in(home.str(), {"-o", "json", "agent", "diagnostics", "download", "ea-1", "A 1", "--out", "mine.zip"});
  ASSERT_EQ(out.code, 0) << out.err;
  EXPECT_EQ(json::parse(out.out), (json{{"file", (home.path() / "mine.zip").string()}, {"size", 8}}));
  EXPECT_EQ(home.read("mine.zip"), bundle);
  test::expect_mode(home.path() / "mine.zip", 0600);

  // An action id that the list does not hold is never downloaded.
  server.clear_requests();
  elastic_host();
  server.enqueue("GET", "/api/v1/agents/e1/diagnostics", FakeReply::json(200, list));
  // A1 does not match the listed id A 1. The command exits 2 after the list request, and it leaves
  // no .tmp file behind.
  auto missing = run_in(home.str(), {"agent", "diagnostics", "download", "ea-1", "A1"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "error: no diagnostics request A1 on ea-1\n");
  EXPECT_EQ(requests_sent().back(), "GET /api/v1/agents/e1/diagnostics");
  for (const auto& entry : std::filesystem::directory_iterator(home.path()))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();

#ifndef _WIN32
  // An --out that is a link to what no write may replace (a named pipe, a
  // device, a process's descriptor, nothing) ends the command before the
  // bundle, a delivery of secrets, is asked for, and stays a link.
  server.clear_requests();
  // A named pipe in the home directory serves as one of the link targets.
  ASSERT_TRUE(test::make_fifo(home.path() / "pipe"));
  // Each pair holds a link target and the reason text the error must give for it.
  const std::pair<std::string, std::string> links[] = {
      {(home.path() / "pipe").string(), "which is not a regular file"},
      {"/dev/null", "which is not a regular file"},
      {"/proc/self/fd/1", "a process's descriptor"},
      {(home.path() / "nowhere").string(), "which is not there"},
  };
  // Each round replaces bundle.zip with a link to the next target before running the download.
  for (const auto& [target, why] : links) {
    SCOPED_TRACE(target);
    const std::filesystem::path link = home.path() / "bundle.zip";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(target, link);
    auto refused = run_in(home.str(), {"agent", "diagnostics", "download", "ea-1", "A 1", "--out", "bundle.zip"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "error: writing " + link.string() + ": the link " + link.string() + " leads to " + target +
                               ", " + why + "\n");
    EXPECT_EQ(std::filesystem::read_symlink(link), target);
  }
  // No request at all is made, not even the host lookup, so the --out check runs first.
  EXPECT_EQ(requests_sent(), std::vector<std::string>{});
#endif
}

// Host b has a null usage and c has no runner; neither appears in the table or in the JSON. Host
// d's error makes the command exit 3, yet its row is still printed.
TEST_F(AgentActions, UsageListReadsEveryPageAndExitsThreeOnAnError) {
  json first = {{"items",
                 {{{"host_name", "a"}, {"runner", {{"usage", {{"last_collection", "2024-05-01T10:11:12.5Z"}, {"products", {"chrome"}}}}}}},
                  {{"host_name", "b"}, {"runner", {{"usage", nullptr}}}},
                  {{"host_name", "c"}}}},
                {"next_cursor", "p2"}};
  json second = {{"items", {{{"host_name", "d"}, {"runner", {{"usage", {{"error", "port busy"}}}}}}}}};
  for (bool json_mode : {false, true}) {
    SCOPED_TRACE(json_mode ? "json" : "table");
    server.clear_requests();
    server.enqueue("GET", "/api/v1/agents", FakeReply::json(200, first));
    server.enqueue("GET", "/api/v1/agents", FakeReply::json(200, second));
    std::vector<std::string> argv = {"usage", "list"};
    if (json_mode) argv.insert(argv.begin(), {"-o", "json"});
    auto r = run(argv);
    EXPECT_EQ(r.code, 3) << r.err;
    if (json_mode) {
      // JSON mode prints only the hosts that carry usage, across both pages, as one array.
      EXPECT_EQ(json::parse(r.out), (json{first["items"][0], second["items"][0]}));
    } else {
      // Unlike diagnostics, the collection time is printed exactly as received. The count covers
      // hosts a and d.
      EXPECT_EQ(r.out,
                "HOST  COLLECTED               PRODUCTS  ERROR\n"
                "a     2024-05-01T10:11:12.5Z  chrome    -\n"
                "d     -                       -         port busy\n"
                "hosts collecting: 2\n");
    }
    // The second request adds cursor=p2. The second page has no next_cursor, so paging stops
    // there.
    EXPECT_EQ(targets(), (std::vector<std::string>{"/api/v1/agents?kind=quillmesh-agent&limit=1000",
                                                   "/api/v1/agents?kind=quillmesh-agent&limit=1000&cursor=p2"}));
  }
  // An empty page prints only the header and a count of 0, and the command exits 0.
  server.enqueue("GET", "/api/v1/agents", FakeReply::json(200, {{"items", json::array()}}));
  auto empty = run({"usage", "list"});
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out, "HOST  COLLECTED  PRODUCTS  ERROR\nhosts collecting: 0\n");
  // usage without a subcommand is a usage error and exits 2.
  EXPECT_EQ(run({"usage"}).code, 2);
}

// web 1 is encoded as web%201 in the agent lookup, and the returned id ag 1 builds the config
// path. The config content is JSON embedded in a string with surrounding whitespace.
TEST_F(AgentActions, UsageShow) {
  json agent = {{"id", "ag 1"},
                {"host_name", "web-1"},
                {"runner", {{"usage", {{"last_collection", "2024-05-01T10:11:12.345Z"}, {"products", {"chrome", "slack"}}}}}}};
  json usage = {{"object", "usage-1"},
                {"interval", "1h"},
                {"port", 9464},
                {"unmapped", false},
                {"products", {{{"name", "chrome"}, {"match", {"chrome*", "google-chrome"}}}, {{"name", "slack"}}}},
                {"web", {{"domains", {"example.com", "*.corp"}}}}};
  server.enqueue("GET", "/api/v1/agents/web%201", FakeReply::json(200, agent));
  server.enqueue("GET", "/api/v1/agents/ag%201/config", FakeReply::json(200, {{"content", " " + json{{"usage", usage}}.dump() + "\n"}}));
  auto r = run({"usage", "show", "web 1"});
  ASSERT_EQ(r.code, 0) << r.err;
  // false prints as no. A product's match patterns are joined with commas, and slack, which has no
  // patterns, leaves a trailing space.
  EXPECT_EQ(r.out,
            "host:          web-1\n"
            "object:        usage-1\n"
            "interval:      1h\n"
            "port:          9464\n"
            "unmapped:      no\n"
            "collected:     2024-05-01T10:11:12Z\n"
            "products seen: chrome,slack\n"
            "error:         -\n"
            "\n"
            "products:\n"
            "  chrome chrome*, google-chrome\n"
            "  slack \n"
            "\n"
            "web domains (nothing else is recorded):\n"
            "  example.com, *.corp\n");

  server.enqueue("GET", "/api/v1/agents/web-1", FakeReply::json(200, agent));
  // Content that is not JSON is not an error: the command reports that the host collects no usage
  // and exits 0.
  server.enqueue("GET", "/api/v1/agents/ag%201/config", FakeReply::json(200, {{"content", "[usage]\nport = 1"}}));
  auto not_json = run({"usage", "show", "web-1"});
  EXPECT_EQ(not_json.code, 0) << not_json.err;
  EXPECT_EQ(not_json.out, "web-1 collects no usage\n");

  server.enqueue("GET", "/api/v1/agents/web-1", FakeReply::json(200, agent));
  server.enqueue("GET", "/api/v1/agents/ag%201/config", FakeReply::json(200, {{"content", R"({"usage":{}})"}}));
  auto j = run({"-o", "json", "usage", "show", "web-1"});
  ASSERT_EQ(j.code, 0) << j.err;
  // Offset 4 means pretty-printed output with a two-space indent, with collects as the first key.
  EXPECT_EQ(j.out.find("\"collects\""), 4u) << j.out;
  EXPECT_EQ(json::parse(j.out), (json{{"collects", json::object()}, {"health", agent["runner"]["usage"]}, {"host", "web-1"}}));

  // An agent without an id is never asked for the collection's config.
  server.clear_requests();
  // The reply has no id. The command exits 1 after this single request.
  server.enqueue("GET", "/api/v1/agents/web-1", FakeReply::json(200, {{"host_name", "web-1"}}));
  auto no_id = run({"usage", "show", "web-1"});
  EXPECT_EQ(no_id.code, 1);
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace qm
