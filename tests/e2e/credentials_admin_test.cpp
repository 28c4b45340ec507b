// Service accounts, tokens, MCP grants, enrollment tokens, trust anchors,
// zones, platform administration and assistant providers through the built
// binary against the fake API server.
#include <fstream>

#include <gtest/gtest.h>

#include "e2e/api_fixture.h"
#include "support/platform.h"

namespace qm {
namespace {

using nlohmann::json;
using test::FakeHeaders;
using test::FakeReply;
using Lines = std::vector<std::string>;

// A UUID-shaped argument is taken as an id as it stands: with `--service-account` it goes straight
// into the body, and with revoke it goes straight into the path, in both cases with no lookup GET
// first.
constexpr const char* kUuid = "0123abcd-89ab-cdef-abcd-ef0123456789";
// The secret the fake server hands back; the checks below expect it alone on standard output, so a
// script can capture it without parsing.
constexpr const char* kSecret = "qmt_s3cr3t-token-value";

// Small helpers over the inherited fake `server` and temporary `home`, so each case can queue
// replies and inspect what the binary sent.
class CredentialsAdmin : public test::ApiCommandTest {
 protected:
  // Queues one list page for a GET on `path`; with a cursor the reply carries `next_cursor`, which
  // makes a paging lookup ask again, and without one the listing ends there.
  void page(const std::string& path, json items, const char* cursor = nullptr) {
    json body{{"items", std::move(items)}};
    if (cursor) body["next_cursor"] = cursor;
    server.enqueue("GET", path, FakeReply::json(200, body));
  }
  // Files land in the temporary home; relative paths given to commands are reported joined to
  // `home.path()`, as the trust-anchor and catalog errors show.
  void write(const std::string& name, const std::string& text) { home.write(name, text); }
  // Parses the most recent request's body as JSON, so it needs at least one recorded request whose
  // body is JSON.
  json last_body() { return json::parse(server.requests().back().body); }
  test::FakeRequest last() { return server.requests().back(); }
};

// ---- service-account and token

TEST_F(CredentialsAdmin, ServiceAccounts) {
  // A plain `list` reads one page only: `targets()` shows a single request with no `limit`
  // parameter, even though this reply offers a cursor.
  server.enqueue("GET", "/api/v1/service-accounts",
                 FakeReply::json(200, {{"items", {{{"id", "sa1"}, {"name", "ci"}, {"created_at", "2024-01-02T03:04:05.678Z"}}}},
                                       {"next_cursor", "ignored"}}));
  auto list = run({"service-account", "list"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(targets(), (Lines{"/api/v1/service-accounts"}));
  // Columns are padded to their widest cell plus two spaces, an absent owner prints `-`, and
  // `.678Z` is trimmed to whole seconds.
  EXPECT_EQ(list.out, "ID   NAME  OWNER  CREATED\nsa1  ci    -      2024-01-02T03:04:05Z\n");

  // Create sends `description` and `owner` as explicit nulls and carries an idempotency key,
  // unlike `token create` further down.
  server.enqueue("POST", "/api/v1/service-accounts", FakeReply::json(201, {{"id", "sa2"}}));
  EXPECT_EQ(run({"service-account", "create", "deploy"}).out, "created service account deploy (sa2)\n");
  EXPECT_EQ(last_body(), json::parse(R"({"name": "deploy", "description": null, "owner": null})"));
  EXPECT_TRUE(last().header("idempotency-key"));

  // By name: every page is read, the first exact match wins, and the
  // outcome names what was typed.
  server.clear_requests();
  // The first page holds only `CI`, which does not match `ci` because the match is case-sensitive,
  // and its cursor `p2` forces a second GET; there `sa 1` comes before `sa9` and wins.
  page("/api/v1/service-accounts", {{{"name", "CI"}, {"id", "sa0"}}}, "p2");
  page("/api/v1/service-accounts", {{{"name", "ci"}, {"id", "sa 1"}}, {{"name", "ci"}, {"id", "sa9"}}});
  // The space in the chosen id is percent-encoded, so `sa 1` becomes `sa%201` in the DELETE path.
  server.enqueue("DELETE", "/api/v1/service-accounts/sa%201", FakeReply::text(204, ""));
  auto del = run({"service-account", "delete", "ci"});
  ASSERT_EQ(del.code, 0) << del.err;
  EXPECT_EQ(del.out, "deleted service account ci\n");
  // Name lookups ask for `limit=1000` and pass the previous page's cursor unchanged.
  EXPECT_EQ(requests_sent(), (Lines{"GET /api/v1/service-accounts?limit=1000",
                                    "GET /api/v1/service-accounts?limit=1000&cursor=p2",
                                    "DELETE /api/v1/service-accounts/sa%201"}));

  server.clear_requests();
  // A braced UUID is also taken as an id: there is no lookup, the braces go out as `%7B`/`%7D`,
  // and the single recorded request proves it.
  const std::string braced = std::string("{") + kUuid + "}";
  server.enqueue("DELETE", "/api/v1/service-accounts/%7B" + std::string(kUuid) + "%7D", FakeReply::json(200, {{"x", 1}}));
  // JSON mode prints `{"ok": true}` whatever the server's delete body held, here `{"x": 1}`.
  EXPECT_EQ(run({"-o", "json", "service-account", "delete", braced}).out, "{\n  \"ok\": true\n}\n");
  EXPECT_EQ(server.requests().size(), 1u);

  // A miss, and a server id that would name another path, delete nothing.
  for (const json& items : {json{{{"name", "Ci"}, {"id", "x"}}}, json{{{"name", "ci"}, {"id", ".."}}}}) {
    server.clear_requests();
    page("/api/v1/service-accounts", items);
    auto r = run({"service-account", "delete", "ci"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(server.requests().size(), 1u) << r.err;
    // Only the miss has its message checked; the `..` case is held to its exit code and request
    // count.
    if (items[0]["id"] == "x") {
      EXPECT_EQ(r.err, "error: no ci in /api/v1/service-accounts\n");
    }
  }
}

TEST_F(CredentialsAdmin, TokenCreateShowsTheSecretOnce) {
  const json answer = {{"token", kSecret}, {"name", "ci"}, {"id", "tk1"}};
  server.enqueue("POST", "/api/v1/tokens", FakeReply::json(201, answer));
  auto r = run({"token", "create", "ci"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Only the secret goes to standard output; the name, id and warning go to standard error.
  EXPECT_EQ(r.out, std::string(kSecret) + "\n");
  EXPECT_EQ(r.err, "token ci (tk1): shown once, store it now\n");
  // With no `--role` the body has no `roles` key at all, while `service_account_id` and
  // `expires_at` are sent as null.
  EXPECT_EQ(last_body(), json::parse(R"({"name": "ci", "service_account_id": null, "expires_at": null})"));
  // Token create carries no idempotency key, so a retried POST is not deduplicated by that header.
  EXPECT_FALSE(last().header("idempotency-key"));

  server.clear_requests();
  // `deploy` is not UUID-shaped, so it is resolved through a service-account lookup before the
  // POST.
  page("/api/v1/service-accounts", {{{"name", "deploy"}, {"id", "sa7"}}});
  server.enqueue("POST", "/api/v1/tokens", FakeReply::json(201, {{"id", "tk2"}, {"token", "qmt_2"}}));
  // Repeated `--role` values accumulate in order and commas are not split: `viewer,editor` stays
  // one entry beside `admin`. `--expires` is passed through as typed.
  auto roles = run({"token", "create", "ci", "--role", "viewer,editor", "--service-account", "deploy", "--role", "admin",
                    "--expires", "tomorrow"});
  ASSERT_EQ(roles.code, 0) << roles.err;
  EXPECT_EQ(roles.out, "qmt_2\n");
  // The notice takes the name from the reply, not from what was typed; this reply has none, so it
  // prints `-`.
  EXPECT_EQ(roles.err, "token - (tk2): shown once, store it now\n");
  EXPECT_EQ(requests_sent(), (Lines{"GET /api/v1/service-accounts?limit=1000", "POST /api/v1/tokens"}));
  EXPECT_EQ(last_body(), json::parse(R"({"name": "ci", "service_account_id": "sa7", "expires_at": "tomorrow",
                                         "roles": ["viewer,editor", "admin"]})"));

  server.clear_requests();
  server.enqueue("POST", "/api/v1/tokens", FakeReply::json(201, answer));
  auto j = run({"-o", "json", "token", "create", "ci", "--service-account", kUuid});
  ASSERT_EQ(j.code, 0) << j.err;
  // In JSON mode the reply is printed unchanged, secret included, and standard error stays empty.
  EXPECT_EQ(json::parse(j.out), answer);
  EXPECT_EQ(j.err, "");
  EXPECT_EQ(last_body()["service_account_id"], kUuid);

  server.clear_requests();
  // An empty page makes the lookup fail with exit code 1, so the POST is never sent.
  page("/api/v1/service-accounts", json::array());
  auto missing = run({"token", "create", "ci", "--service-account", "nobody"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "error: no nobody in /api/v1/service-accounts\n");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CredentialsAdmin, TokenAndGrantListsAndRevokes) {
  server.enqueue("GET", "/api/v1/tokens",
                 FakeReply::json(200, {{"items", {{{"id", "tk1"}, {"prefix", "qmt_ab"}, {"roles", {"a", "b"}},
                                                   {"last_used_at", "2024-05-01T10:00:00.9+02:00"}, {"revoked", false}}}}}));
  // Roles are joined with commas, `last_used_at` is shifted to UTC and trimmed (`10:00:00.9+02:00`
  // becomes `08:00:00Z`), and `revoked: false` prints `no`.
  EXPECT_EQ(run({"token", "list"}).out,
            "ID   NAME  PREFIX  OWNER  ROLES  EXPIRES  LAST USED             REVOKED\n"
            "tk1  -     qmt_ab  -      a,b    -        2024-05-01T08:00:00Z  no\n");
  server.enqueue("GET", "/api/v1/mcp/grants", FakeReply::json(200, {{"items", json::array()}}));
  // An empty list still prints its header row.
  EXPECT_EQ(run({"mcp-grant", "list"}).out, "ID  CLIENT  USER  ROLES  CONNECTED  LAST USED  EXPIRES\n");

  server.clear_requests();
  // Revoke takes its argument as the id with no lookup and percent-encodes it; in `g/1 x` the
  // slash becomes `%2F`, so the id stays a single path segment.
  server.enqueue("DELETE", "/api/v1/tokens/tk%201", FakeReply::text(204, ""));
  server.enqueue("DELETE", "/api/v1/mcp/grants/g%2F1%20x", FakeReply::json(200, {{"a", 1}}));
  server.enqueue("DELETE", "/api/v1/mcp/grants/g1", FakeReply::json(200, {{"a", 1}}));
  EXPECT_EQ(run({"token", "revoke", "tk 1"}).out, "revoked token tk 1\n");
  EXPECT_EQ(run({"mcp-grant", "revoke", "g/1 x"}).out, "revoked MCP grant g/1 x\n");
  EXPECT_EQ(run({"-o", "json", "mcp-grant", "revoke", "g1"}).out, "{\n  \"ok\": true\n}\n");
  EXPECT_EQ(server.requests().size(), 3u);

  server.clear_requests();
  // Each of these is a usage error with exit code 2 and empty standard output: a missing
  // subcommand or argument, an extra argument, `..` as an id, or a repeated `--service-account`.
  for (const Lines& argv : {Lines{"token"}, Lines{"mcp-grant"}, Lines{"service-account"}, Lines{"-o", "json", "token"},
                            Lines{"token", "revoke"}, Lines{"mcp-grant", "list", "x"}, Lines{"token", "revoke", ".."},
                            Lines{"token", "create", "a", "--service-account", "x", "--service-account", "y"}}) {
    auto r = run(argv);
    EXPECT_EQ(r.code, 2) << argv.back();
    EXPECT_EQ(r.out, "");
  }
  // None of the refused commands reached the server.
  EXPECT_TRUE(server.requests().empty());
}

// Standard output full: the token was made but nobody saw it. Standard
// error says so (not "shown once") and names the command that revokes it.
TEST_F(CredentialsAdmin, ATokenNotShownNamesItsRevokeCommand) {
  // One run per case: the POST path, the command words appended to a shell line, the fake reply,
  // and the notice expected before the write error.
  struct Case {
    std::string path;
    std::string command;
    json answer;
    std::string notice;
  };
  // When the reply has an id, the notice names the exact revoke command; without one it falls back
  // to listing, then revoking by ID.
  const Case cases[] = {
      {"/api/v1/tokens", "token create ci", {{"token", kSecret}, {"name", "ci"}, {"id", "tk1"}},
       "token ci (tk1) was not shown; revoke it:\n  quillctl token revoke tk1\n"},
      {"/api/v1/tokens", "token create ci", {{"token", kSecret}, {"name", "ci"}},
       "token ci (-) was not shown; revoke it:\n  quillctl token list, then quillctl token revoke ID\n"},
      {"/api/v1/enrollment-tokens", "enrollment-token create edge --kind alloy",
       {{"token", kSecret}, {"name", "edge"}, {"id", "et1"}},
       "enrollment token edge (et1) was not shown; revoke it:\n  quillctl enrollment-token revoke et1\n"},
  };
  for (const Case& c : cases) {
    server.enqueue("POST", c.path, FakeReply::json(201, c.answer));
    // The shell execs the binary (passed as `$0`) with standard output redirected to /dev/full, so
    // printing the secret fails with ENOSPC after the token was already made.
    auto full = test::run_program("/bin/sh", {"-c", "exec \"$0\" " + c.command + " >/dev/full", QM_QUILLCTL_PATH},
                                  test::server_run_options(server.url(), home.str()));
    EXPECT_EQ(full.code, 1);
    // The notice comes first, then the OS error, and the exit code is 1.
    EXPECT_EQ(full.err, c.notice + "error: No space left on device (os error 28)\n");
  }
}

// ---- enrollment-token

TEST_F(CredentialsAdmin, EnrollmentTokenCreate) {
  const json answer = {{"token", kSecret}, {"name", "edge"}, {"id", "et1"}};
  server.enqueue("POST", "/api/v1/enrollment-tokens", FakeReply::json(201, answer));
  auto r = run({"enrollment-token", "create", "edge", "--kind", "alloy"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kSecret) + "\n");
  // The recipe reads the token without echo into an environment variable and keeps it across sudo,
  // so the secret never appears on a command line.
  const std::string recipe =
      "read -rsp 'Enrollment token: ' QUILLMESH_ENROLLMENT_TOKEN && echo && export QUILLMESH_ENROLLMENT_TOKEN\n"
      "sudo --preserve-env=QUILLMESH_ENROLLMENT_TOKEN quillmesh-agent run --server-url " + server.url() + "\n";
  // Standard error carries the notice, a blank line, the recipe, and a trailing blank line;
  // standard output holds only the secret.
  EXPECT_EQ(r.err, "enrollment token edge (et1): shown once\n\n" + recipe + "\n");
  // Defaults sent when no options are given: an empty `labels` object, `requires_approval` false,
  // and null for everything else.
  EXPECT_EQ(last_body(), json::parse(R"({"name": "edge", "agent_kind": "alloy", "labels": {}, "host_kind": null,
      "host_availability": null, "owner": null, "mode": null, "requires_approval": false, "max_uses": null,
      "expires_at": null})"));
  EXPECT_FALSE(last().header("idempotency-key"));

  // The probe builds the recipe from a URL with a trailing slash, yet the result is identical, so
  // that slash is dropped.
  auto probe = test::run_probe({"enrollment-recipe", "alloy", server.url() + "/"});
  EXPECT_EQ(probe.code, 0);
  EXPECT_EQ(probe.out, recipe);

  // The recipe goes to whoever enrolls the agents: a password in the
  // server's URL stays hidden in it.
  const std::string host = server.url().substr(7);
  server.enqueue("POST", "/api/v1/enrollment-tokens", FakeReply::json(201, answer));
  auto hidden = test::run_quillctl({"enrollment-token", "create", "edge", "--kind", "alloy"},
                                   test::server_run_options("http://alice:hunter2@" + host, home.str()));
  ASSERT_EQ(hidden.code, 0) << hidden.err;
  // A URL with credentials is single-quoted in the recipe and its password replaced by `***`; the
  // next check confirms the password appears nowhere.
  EXPECT_NE(hidden.err.find("--server-url 'http://alice:***@" + host + "'\n"), std::string::npos) << hidden.err;
  EXPECT_EQ(hidden.err.find("hunter2"), std::string::npos) << hidden.err;

  server.enqueue("POST", "/api/v1/enrollment-tokens", FakeReply::json(201, answer));
  // Labels split at the first `=`, so `a=b=c` gives `a: "b=c"`; a later `env=dev` overrides
  // `env=prod`; `empty=` gives an empty string; and `-1` for max-uses is accepted and sent as a
  // number.
  auto j = run({"enrollment-token", "create", "edge", "--kind=quillmesh-agent", "--label", "env=prod", "--label",
                "a=b=c", "--label", "env=dev", "--label", "empty=", "--max-uses=-1", "--requires-approval",
                "--host-availability", "intermittent", "--mode", "anything", "--expires", "soon", "-o", "json"});
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_EQ(j.err, "");
  json printed = answer;
  printed["install"] = recipe;
  // JSON mode prints the reply with an added `install` field holding the recipe, and nothing on
  // standard error.
  EXPECT_EQ(json::parse(j.out), printed);
  EXPECT_EQ(last_body(), json::parse(R"({"name": "edge", "agent_kind": "quillmesh-agent",
      "labels": {"a": "b=c", "empty": "", "env": "dev"}, "host_kind": null, "host_availability": "intermittent",
      "owner": null, "mode": "anything", "requires_approval": true, "max_uses": -1, "expires_at": "soon"})"));

  server.clear_requests();
  // A label with no `=` or with an empty key is a usage error whose message echoes the raw text.
  const std::pair<Lines, const char*> refused[] = {
      {{"--label", "x"}, "error: expected KEY=VALUE, got x\n"},
      {{"--label", "=x"}, "error: expected KEY=VALUE, got =x\n"},
  };
  for (const auto& [options, err] : refused) {
    Lines argv = {"enrollment-token", "create", "edge", "--kind", "vector"};
    argv.insert(argv.end(), options.begin(), options.end());
    auto bad = run(argv);
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.err, err);
  }
  // Each of these is a usage error: a kind with the wrong case or not in the accepted set, no
  // `--kind` at all, an unaccepted host availability, a fractional max-uses, and a repeated flag.
  for (const Lines& extra : {Lines{"--kind", "Telegraf"}, Lines{"--kind", "agent"}, Lines{},
                             Lines{"--kind", "vector", "--host-availability", "always-on"},
                             Lines{"--kind", "vector", "--max-uses", "1.5"},
                             Lines{"--kind", "vector", "--requires-approval", "--requires-approval"}}) {
    Lines argv = {"enrollment-token", "create", "edge"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto bad = run(argv);
    EXPECT_EQ(bad.code, 2) << bad.err;
  }
  // The unknown-kind message lists the accepted kinds, telegraf and elastic-agent among them.
  EXPECT_NE(run({"enrollment-token", "create", "e", "--kind", "agent"}).err.find("telegraf, elastic-agent"),
            std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CredentialsAdmin, EnrollmentTokenListAndRevoke) {
  server.enqueue("GET", "/api/v1/enrollment-tokens",
                 FakeReply::json(200, {{"items", {{{"id", "et1"}, {"labels", {{"b", "2"}, {"a", "1"}}}, {"uses", 3},
                                                   {"requires_approval", true}}}}}));
  // Labels print sorted by key (`b` before `a` in the reply becomes `a=1,b=2`),
  // `requires_approval` true prints `yes`, and an absent `revoked` prints `-`.
  EXPECT_EQ(run({"enrollment-token", "list"}).out,
            "ID   NAME  AGENT KIND  MODE  PREFIX  LABELS   USES  MAX  APPROVAL  EXPIRES  REVOKED\n"
            "et1  -     -           -     -       a=1,b=2  3     -    yes       -        -\n");

  server.clear_requests();
  // Unlike `token revoke`, enrollment-token revoke resolves a name through a lookup, and the
  // message names the resolved id `et 7`, not the typed name.
  page("/api/v1/enrollment-tokens", {{{"name", "edge"}, {"id", "et 7"}}});
  server.enqueue("DELETE", "/api/v1/enrollment-tokens/et%207", FakeReply::text(204, ""));
  EXPECT_EQ(run({"enrollment-token", "revoke", "edge"}).out, "revoked enrollment token et 7\n");
  // The UUID goes straight into the DELETE path; the request list below shows just one lookup GET,
  // the one for `edge`.
  server.enqueue("DELETE", std::string("/api/v1/enrollment-tokens/") + kUuid, FakeReply::text(204, ""));
  EXPECT_EQ(run({"-o", "json", "enrollment-token", "revoke", kUuid}).out, "{\n  \"ok\": true\n}\n");
  EXPECT_EQ(requests_sent(), (Lines{"GET /api/v1/enrollment-tokens?limit=1000", "DELETE /api/v1/enrollment-tokens/et%207",
                                    std::string("DELETE /api/v1/enrollment-tokens/") + kUuid}));
}

// ---- trust-anchor and zone

TEST_F(CredentialsAdmin, TrustAnchors) {
  // Two concatenated certificates; the whole file is sent verbatim as `ca_pem`.
  const std::string pem = "-----BEGIN CERTIFICATE-----\nAAA\n-----END CERTIFICATE-----\n"
                          "-----BEGIN CERTIFICATE-----\nBBB\n-----END CERTIFICATE-----\n";
  write("ca.pem", pem);
  server.enqueue("POST", "/api/v1/trust-anchors", FakeReply::json(201, {{"id", "ta1"}}));
  server.enqueue("POST", "/api/v1/trust-anchors", FakeReply::json(201, {{"id", "ta2"}}));
  EXPECT_EQ(run({"trust-anchor", "create", "corp", "--ca-cert", "ca.pem"}).out, "created trust anchor corp (ta1)\n");
  EXPECT_EQ(last_body(), (json{{"name", "corp"}, {"ca_pem", pem}, {"crl_url", nullptr}, {"host_mapping", nullptr}}));
  // An absolute `--ca-cert` path works too, and the optional flags replace the nulls.
  auto absolute = run({"trust-anchor", "create", "corp", "--ca-cert", (home.path() / "ca.pem").string(), "--crl-url",
                       "http://crl", "--host-mapping", "cn"});
  ASSERT_EQ(absolute.code, 0) << absolute.err;
  EXPECT_EQ(last_body()["host_mapping"], "cn");

  server.clear_requests();
  // Invalid UTF-8, so reading the file fails before any request.
  write("bad.pem", "\xff\xfe");
  // A missing file and a non-UTF-8 file each exit 1, with the path as shown joined to home and the
  // reason after it.
  for (const auto& [file, reason] : std::vector<std::pair<std::string, std::string>>{
           {"missing.pem", test::missing_file_message()}, {"bad.pem", "stream did not contain valid UTF-8"}}) {
    auto r = run({"trust-anchor", "create", "corp", "--ca-cert", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "error: " + test::shown_path(home.path() / file) + ": " + reason + "\n");
  }
  // An empty `--ca-cert` is a usage error (exit 2), not a read error.
  EXPECT_EQ(run({"trust-anchor", "create", "corp", "--ca-cert", ""}).code, 2);
  EXPECT_TRUE(server.requests().empty());

  server.enqueue("GET", "/api/v1/trust-anchors",
                 FakeReply::json(200, {{"items", {{{"id", "ta1"}, {"not_after", "2030-01-01T00:00:00.5Z"}}}}}));
  // `not_after` prints verbatim, fraction included, unlike the created and last-used columns,
  // which are trimmed.
  EXPECT_EQ(run({"trust-anchor", "list"}).out,
            "ID   NAME  SUBJECT  NOT AFTER               CRL  HOST MAPPING\n"
            "ta1  -     -        2030-01-01T00:00:00.5Z  -    -\n");
  // Delete by name resolves through a lookup, and the message names the id.
  page("/api/v1/trust-anchors", {{{"name", "corp"}, {"id", "ta1"}}});
  server.enqueue("DELETE", "/api/v1/trust-anchors/ta1", FakeReply::text(204, ""));
  EXPECT_EQ(run({"trust-anchor", "delete", "corp"}).out, "deleted trust anchor ta1\n");
}

TEST_F(CredentialsAdmin, Zones) {
  server.enqueue("POST", "/api/v1/network-zones", FakeReply::json(201, {{"id", "z1"}, {"cidr", "10.0.0.0/8"}}));
  // The CIDR is sent as typed (`/08`), while the message uses the reply's normalized `/8`; with
  // the repeated `site`, the later value wins.
  EXPECT_EQ(run({"zone", "create", "10.0.0.0/08", "site=a", "site=b"}).out, "created zone 10.0.0.0/8 (z1)\n");
  EXPECT_EQ(last_body(), json::parse(R"({"cidr": "10.0.0.0/08", "labels": {"site": "b"}})"));

  server.clear_requests();
  // At least one label is required: a bare CIDR exits 2.
  EXPECT_EQ(run({"zone", "create", "10.0.0.0/8"}).code, 2);
  auto bad = run({"zone", "create", "10.0.0.0/8", "site"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err, "error: expected KEY=VALUE, got site\n");
  EXPECT_TRUE(server.requests().empty());

  server.enqueue("GET", "/api/v1/network-zones",
                 FakeReply::json(200, {{"items", {{{"id", "z1"}, {"cidr", "10.0.0.0/8"}, {"labels", {{"site", "a"}}}}}}}));
  EXPECT_EQ(run({"zone", "list"}).out, "ID  CIDR        LABELS\nz1  10.0.0.0/8  site=a\n");
  // Delete matches the typed CIDR exactly against the zone's `cidr` field, so `/16` misses, and
  // only the lookup GET is sent.
  for (const char* typed : {"10.0.0.0/8", "10.0.0.0/16"}) {
    server.clear_requests();
    page("/api/v1/network-zones", {{{"cidr", "10.0.0.0/8"}, {"id", "z1"}}});
    server.enqueue("DELETE", "/api/v1/network-zones/z1", FakeReply::text(204, ""));
    auto r = run({"zone", "delete", typed});
    if (std::string(typed) == "10.0.0.0/8") {
      EXPECT_EQ(r.out, "deleted zone z1\n");
    } else {
      EXPECT_EQ(r.err, "error: no 10.0.0.0/16 in /api/v1/network-zones\n");
      EXPECT_EQ(server.requests().size(), 1u);
    }
  }
}

// ---- platform

TEST_F(CredentialsAdmin, PlatformTenants) {
  // The list follows cursor `c` to an empty second page; `created_at` is trimmed to whole seconds.
  page("/api/v1/platform/tenants", {{{"slug", "blue"}, {"id", "t-17"}, {"created_at", "2024-03-01T08:15:30.123456Z"}}},
       "c");
  page("/api/v1/platform/tenants", json::array());
  EXPECT_EQ(run({"platform", "tenant", "list"}).out,
            "SLUG  NAME  STATE  ID    CREATED\nblue  -     -      t-17  2024-03-01T08:15:30Z\n");

  server.clear_requests();
  // The lookup sends the slug as `q`, then takes only an exact slug match, so `blueberry` is
  // passed over for `t-17`.
  page("/api/v1/platform/tenants", {{{"slug", "blueberry"}, {"id", "t-1"}}, {{"slug", "blue"}, {"id", "t-17"}}});
  server.enqueue("GET", "/api/v1/platform/tenants/t-17",
                 FakeReply::json(200, {{"slug", "blue"}, {"created_at", "2024-03-01T08:15:30.123456Z"}}));
  auto show = run({"platform", "tenant", "show", "blue"});
  ASSERT_EQ(show.code, 0) << show.err;
  // Show prints every field as aligned `key: value` lines in key order, with the timestamp left
  // untrimmed.
  EXPECT_EQ(show.out, "created_at: 2024-03-01T08:15:30.123456Z\nslug:       blue\n");
  EXPECT_EQ(requests_sent(), (Lines{"GET /api/v1/platform/tenants?q=blue&limit=1000", "GET /api/v1/platform/tenants/t-17"}));

  server.clear_requests();
  page("/api/v1/platform/tenants", {{{"slug", "blue"}, {"id", "t-17"}}});
  // Slug matching is case-sensitive, and tenant misses use their own `no tenant NAME` wording.
  auto upper = run({"platform", "tenant", "show", "Blue"});
  EXPECT_EQ(upper.code, 1);
  EXPECT_EQ(upper.err, "error: no tenant Blue\n");

  // The lookup comes first; a missing file then stops the PATCH.
  server.clear_requests();
  // The tenant is resolved before the patch file is read, so a missing file exits 1 after exactly
  // one GET.
  page("/api/v1/platform/tenants", {{{"slug", "blue"}, {"id", "t-17"}}});
  auto missing = run({"platform", "tenant", "update", "blue", "patch.json"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("patch.json"), std::string::npos);
  EXPECT_EQ(server.requests().size(), 1u);

  write("patch.json", R"(["any", "value"])");
  // Thirty-two uppercase hex digits without dashes are also taken as an id: there is no lookup and
  // no GET.
  const std::string upper_uuid = "0123ABCD89ABCDEFABCDEF0123456789";
  server.enqueue("PATCH", "/api/v1/platform/tenants/" + upper_uuid, FakeReply::json(200, {{"id", "t-17"}}));
  EXPECT_EQ(run({"platform", "tenant", "update", upper_uuid, "patch.json"}).out, "updated tenant " + upper_uuid + "\n");
  // The file's JSON, here an array rather than an object, is re-serialized compactly before
  // sending.
  EXPECT_EQ(last().body, R"(["any","value"])");

  for (bool as_json : {false, true}) {
    page("/api/v1/platform/tenants", {{{"slug", "blue"}, {"id", "t-17"}}});
    // A 202 is reported as in progress (`deleting`) in table mode and as `ok` in JSON mode.
    server.enqueue("DELETE", "/api/v1/platform/tenants/t-17", FakeReply::text(202, ""));
    auto del = run(as_json ? Lines{"-o", "json", "platform", "tenant", "delete", "blue"}
                           : Lines{"platform", "tenant", "delete", "blue"});
    EXPECT_EQ(del.out, as_json ? "{\n  \"ok\": true\n}\n" : "deleting tenant blue\n");
  }
}

TEST_F(CredentialsAdmin, PlatformCatalogImport) {
  // The explicit length of 11 keeps the embedded NUL and everything after it; the byte-for-byte
  // comparison of the body relies on that.
  const std::string bundle("sig\0\xff bytes", 11);
  write("bundle.tgz", bundle);
  const std::string joined = test::shown_path(home.path() / "bundle.tgz");
  // `polls` marks the one case expected to GET the operation after the upload.
  struct Case {
    FakeReply reply;
    bool no_wait;
    bool polls;
  };
  // No polling after a 201, with `--no-wait`, with a non-string id, or with an empty body; only a
  // 202 carrying a string id, without `--no-wait`, leads to a GET of `op1`.
  const Case cases[] = {
      {FakeReply::json(201, {{"id", "op1"}, {"state", "running"}}), false, false},
      {FakeReply::json(202, {{"id", "op1"}, {"state", "running"}}), true, false},
      {FakeReply::json(202, {{"id", 7}, {"state", "running"}}), false, false},
      {FakeReply::text(202, ""), false, false},
      {FakeReply::json(202, {{"id", "op1"}, {"state", "running"}}), false, true},
  };
  for (const Case& c : cases) {
    server.clear_requests();
    server.enqueue("POST", "/api/v1/platform/catalog/bundles", c.reply);
    // Queued in every iteration so the polling case has its `succeeded` answer.
    server.enqueue("GET", "/api/v1/operations/op1", FakeReply::json(200, {{"id", "op1"}, {"state", "succeeded"}}));
    Lines argv = {"platform", "catalog", "import", "bundle.tgz"};
    if (c.no_wait) argv.push_back("--no-wait");
    auto r = run(argv);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "imported " + joined + "\n");
    auto requests = server.requests();
    // One request, or two when the command polls.
    ASSERT_EQ(requests.size(), c.polls ? 2u : 1u) << c.reply.status;
    EXPECT_EQ(requests[0].body, bundle);
    EXPECT_EQ(requests[0].header("content-type"), "application/octet-stream");
    // The raw bytes go as octet-stream with an idempotency key, so a resent upload can be
    // recognized.
    EXPECT_TRUE(requests[0].header("idempotency-key"));
  }
  server.enqueue("POST", "/api/v1/platform/catalog/bundles", FakeReply::text(202, ""));
  EXPECT_EQ(run({"-o", "json", "platform", "catalog", "import", "bundle.tgz"}).out, "{\n  \"ok\": true\n}\n");

  server.clear_requests();
  // A missing bundle exits 1 with its shown path and reason, before any request.
  auto missing = run({"platform", "catalog", "import", "nothing.tgz"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err,
            "error: " + test::shown_path(home.path() / "nothing.tgz") + ": " + test::missing_file_message() + "\n");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(run({"platform", "catalog"}).code, 2);
}

TEST_F(CredentialsAdmin, PlatformAudit) {
  page("/api/v1/platform/audit/events", json::array());
  // With no tenant filter, the query carries only `limit`, and an empty result still prints the
  // header.
  EXPECT_EQ(run({"platform", "audit"}).out, "SEQ  TIME  ACTOR  ACTION  OBJECT  ID  DETAILS\n");
  page("/api/v1/platform/tenants", {{{"slug", "blue"}, {"id", "t-17"}}});
  page("/api/v1/platform/audit/events", {{{"seq", 1}}}, "c2");
  page("/api/v1/platform/audit/events", {{{"seq", 2}}});
  // `--tenant blue` resolves to `t-17` first; the empty `--action` is still sent as `action=`, and
  // the cursor `c2` is followed.
  auto r = run({"platform", "audit", "--tenant", "blue", "--action", ""});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (Lines{"/api/v1/platform/audit/events?limit=1000", "/api/v1/platform/tenants?q=blue&limit=1000",
                              "/api/v1/platform/audit/events?tenant_id=t-17&action=&limit=1000",
                              "/api/v1/platform/audit/events?tenant_id=t-17&action=&limit=1000&cursor=c2"}));

  server.clear_requests();
  page("/api/v1/platform/tenants", json::array());
  // An unknown tenant stops the command after the lookup, so no audit request is made.
  EXPECT_EQ(run({"platform", "audit", "--tenant", "blue"}).err, "error: no tenant blue\n");
  EXPECT_EQ(server.requests().size(), 1u);
}

// ---- assistant

TEST_F(CredentialsAdmin, AssistantProviders) {
  server.enqueue("GET", "/api/v1/assistant/providers",
                 FakeReply::json(200, {{"items", {{{"name", "main"}, {"api_key_set", true}, {"enabled", false},
                                                   {"models", {"m1", "m2"}}}}}}));
  // `api_key_set` true prints `yes`, `enabled` false prints `no`, and the models are joined with
  // commas.
  EXPECT_EQ(run({"assistant", "providers", "get"}).out,
            "NAME  KIND  BASE URL  API KEY  ENABLED  MODELS\nmain  -     -         yes      no       m1,m2\n");

  // Each case gives the file contents, the headers on the preliminary GET, the PUT reply, the body
  // and If-Match expected on the PUT, and the exit code and standard output expected.
  struct Case {
    const char* file;
    FakeHeaders get_headers;
    FakeReply put;
    const char* sent;
    std::optional<std::string> if_match;
    int code;
    const char* out;
  };
  // A bare array is wrapped as `items` and the GET's ETag sent as If-Match; an object keeps its
  // extra keys, re-serialized in key order, with no If-Match when there is no ETag; a bare string
  // goes as is, a lowercase weak `etag` is forwarded verbatim, and a 412 exits 3 with nothing
  // printed.
  const Case cases[] = {
      {R"([{"name": "a"}, {"name": "b"}])", {{"ETag", "\"v1\""}},
       FakeReply::json(200, {{"items", {{{"name", "a"}}, {{"name", "b"}}}}}), R"({"items":[{"name":"a"},{"name":"b"}]})",
       "\"v1\"", 0, "set 2 provider(s)\n"},
      {R"({"items": [], "extra": 1})", {}, FakeReply::text(200, ""), R"({"extra":1,"items":[]})", std::nullopt, 0,
       "set 0 provider(s)\n"},
      {R"("bare")", {{"etag", "W/\"x\""}}, FakeReply::json(412, {{"title", "changed"}, {"status", 412}}), R"("bare")",
       "W/\"x\"", 3, ""},
  };
  for (const Case& c : cases) {
    server.clear_requests();
    write("providers.json", c.file);
    // Every `set` first GETs the providers so it can send the current ETag back as If-Match.
    server.enqueue("GET", "/api/v1/assistant/providers", FakeReply::json(200, {{"items", json::array()}}, c.get_headers));
    server.enqueue("PUT", "/api/v1/assistant/providers", c.put);
    auto r = run({"assistant", "providers", "set", "providers.json"});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(requests_sent(), (Lines{"GET /api/v1/assistant/providers", "PUT /api/v1/assistant/providers"}));
    EXPECT_EQ(last().body, c.sent);
    EXPECT_EQ(last().header("if-match"), c.if_match);
  }

  server.clear_requests();
  // The file is read before the ETag GET, so a missing file exits 1 with no request at all.
  auto missing = run({"assistant", "providers", "set", "none.json"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(run({"assistant", "providers"}).code, 2);
}

}  // namespace
}  // namespace qm
