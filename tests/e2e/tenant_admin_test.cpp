// Teams, users, role bindings, audit and the tenant view through the built
// binary against the fake API server.
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "e2e/api_fixture.h"

namespace qm {
namespace {

using nlohmann::json;
using test::FakeReply;
using Lines = std::vector<std::string>;

// A bare UUID is taken as an id. Commands given one skip the slug or subject lookup, as the
// expected requests below show.
constexpr const char* kUuid = "0123abcd-89ab-cdef-abcd-ef0123456789";

// The helpers queue canned replies on the fake server in the order the command under test will ask
// for them.
class TenantAdmin : public test::ApiCommandTest {
 protected:
  // One page of a collection; `cursor` names the next page.
  void page(const std::string& path, json items, const char* cursor = nullptr) {
    // A collection page holds items, plus next_cursor only when a further page follows. Without
    // next_cursor the command stops paging.
    json body{{"items", std::move(items)}};
    if (cursor) body["next_cursor"] = cursor;
    server.enqueue("GET", path, FakeReply::json(200, body));
  }
  // Two team pages. The first slug differs from platform only in case and does not match it, so a
  // lookup of platform must follow cursor c2 and settle on id "t 1", whose space tests path
  // encoding.
  void teams() {
    page("/api/v1/teams", {{{"slug", "Platform"}, {"id", "t0"}}}, "c2");
    page("/api/v1/teams", {{{"slug", "platform"}, {"id", "t 1"}}});
  }
  void users(json items) { page("/api/v1/users", std::move(items)); }
  json alice() { return {{"subject", "alice"}, {"email", "alice@example.org"}, {"id", "u1"}}; }
  void write(const std::string& name, const std::string& text) { home.write(name, text); }
  // Decodes the body of the most recent request. nlohmann's parse throws on an empty or non-JSON
  // body, so call this only after a request that carries one.
  json last_body() { return json::parse(server.requests().back().body); }
};

// ---- team

TEST_F(TenantAdmin, TeamListEveryPage) {
  // The cursor holds a space, so the second request must carry it percent-encoded as c%202. Fields
  // a team lacks print as -.
  page("/api/v1/teams", {{{"slug", "ops"}, {"display_name", "Ops"}, {"id", "t0"}, {"source", "scim"}}}, "c 2");
  page("/api/v1/teams", {{{"slug", "web"}, {"external_id", "g-1"}, {"id", "t1"}}});
  auto r = run({"team", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (Lines{"/api/v1/teams?limit=1000", "/api/v1/teams?limit=1000&cursor=c%202"}));
  EXPECT_EQ(r.out,
            "SLUG  NAME  SOURCE  EXTERNAL ID  ID\n"
            "ops   Ops   scim    -            t0\n"
            "web   -     -       g-1          t1\n");

  // With -o json the pages are merged. An empty first page still leads on to the next, and the
  // output holds all items with next_cursor null.
  page("/api/v1/teams", json::array(), "c");
  page("/api/v1/teams", {{{"slug", "z"}}});
  auto j = run({"-o", "json", "team", "list"});
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_EQ(json::parse(j.out), json::parse(R"({"items": [{"slug": "z"}], "next_cursor": null})"));

  // A list with no items prints only the header row.
  page("/api/v1/teams", json::array());
  EXPECT_EQ(run({"team", "list"}).out, "SLUG  NAME  SOURCE  EXTERNAL ID  ID\n");
}

TEST_F(TenantAdmin, TeamShowFindsTheSlugOnALaterPage) {
  teams();
  // The id t 1 from the listing goes into the path as t%201.
  server.enqueue("GET", "/api/v1/teams/t%201",
                 FakeReply::json(200, {{"slug", "platform"}, {"id", "t 1"}, {"members", json::array({alice()})}}));
  auto r = run({"team", "show", "platform"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (Lines{"/api/v1/teams?limit=1000", "/api/v1/teams?limit=1000&cursor=c2", "/api/v1/teams/t%201"}));
  EXPECT_EQ(r.out,
            "team:        platform\nname:        -\nsource:      -\nexternal id: -\nid:          t 1\n\n"
            "MEMBER  SUBJECT  EMAIL              ID\n"
            "-       alice    alice@example.org  u1\n");

  // clear_requests empties the log, so requests_sent shows only the UUID fetch. JSON output is
  // pretty-printed with keys sorted, a before b.
  server.clear_requests();
  server.enqueue("GET", std::string("/api/v1/teams/") + kUuid, FakeReply::json(200, {{"b", 1}, {"a", nullptr}}));
  auto j = run({"-o", "json", "team", "show", kUuid});
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_EQ(requests_sent(), (Lines{std::string("GET /api/v1/teams/") + kUuid}));
  EXPECT_EQ(j.out, "{\n  \"a\": null,\n  \"b\": 1\n}\n");
}

TEST_F(TenantAdmin, TeamWrites) {
  // Each case gives the command line, the lookups it needs, the request it must end with, the
  // expected body and the text output.
  struct Case {
    Lines argv;
    bool team_list, user_list;
    std::string method, target;
    const char* body;  // of the last request; null for none
    std::string out;
  };
  // A UUID in braces is still taken as an id, and its braces are percent-encoded in the path.
  const std::string braced = std::string("{") + kUuid + "}";
  // Create defaults display_name to the slug and sends external_id null unless given;
  // --external-id= sends an empty string. On update, an empty --display-name sends "" but an empty
  // --external-id sends null, and update with no options sends {}.
  const Case cases[] = {
      {{"team", "create", "platform"}, false, false, "POST", "/api/v1/teams",
       R"({"slug": "platform", "display_name": "platform", "external_id": null})", "created team platform\n"},
      {{"team", "create", "--external-id=", "ops", "--display-name", "Ops"}, false, false, "POST", "/api/v1/teams",
       R"({"slug": "ops", "display_name": "Ops", "external_id": ""})", "created team ops\n"},
      {{"team", "update", "platform"}, true, false, "PATCH", "/api/v1/teams/t%201", "{}", "updated team platform\n"},
      {{"team", "update", kUuid, "--external-id", "", "--display-name", ""}, false, false, "PATCH",
       std::string("/api/v1/teams/") + kUuid, R"({"display_name": "", "external_id": null})",
       "updated team 0123abcd-89ab-cdef-abcd-ef0123456789\n"},
      {{"team", "delete", braced}, false, false, "DELETE",
       "/api/v1/teams/%7B0123abcd-89ab-cdef-abcd-ef0123456789%7D", nullptr, "deleted team " + braced + "\n"},
      {{"team", "member", "add", "platform", "ALICE"}, true, true, "PUT", "/api/v1/teams/t%201/members/u1", "{}",
       "added ALICE to platform\n"},
      {{"team", "member", "remove", "platform", "Alice@Example.org"}, true, true, "DELETE",
       "/api/v1/teams/t%201/members/u1", nullptr, "removed Alice@Example.org from platform\n"},
  };
  // Every case runs twice, once plainly and once with -o json placed before the subcommand.
  for (bool as_json : {false, true}) {
    for (const Case& c : cases) {
      server.clear_requests();
      Lines expected;
      // Cases that name a team by slug page through the team list first, and the expected log
      // holds both pages.
      if (c.team_list) {
        teams();
        expected = {"GET /api/v1/teams?limit=1000", "GET /api/v1/teams?limit=1000&cursor=c2"};
      }
      if (c.user_list) {
        users({alice(), {{"subject", "bob"}, {"id", "u2"}}});
        expected.push_back("GET /api/v1/users?q=" + c.argv.back() + "&limit=1000");
        if (expected.back().find('@') != std::string::npos) expected.back().replace(expected.back().find('@'), 1, "%40");
      }
      expected.push_back(c.method + " " + c.target);
      // The final reply is queued for every case, including DELETEs, which must still send no
      // body.
      server.enqueue(c.method, c.target, FakeReply::json(200, {{"id", "new"}}));
      Lines argv = c.argv;
      if (as_json) argv.insert(argv.begin(), {"-o", "json"});
      auto r = run(argv);
      ASSERT_EQ(r.code, 0) << c.argv[1] << r.err;
      EXPECT_EQ(requests_sent(), expected);
      // An empty request body must go with exactly the cases whose body is null.
      EXPECT_EQ(server.requests().back().body.empty(), c.body == nullptr) << c.argv[1];
      if (c.body) {
        EXPECT_EQ(last_body(), json::parse(c.body)) << c.argv[1];
      }
      // Create and update answer with the server's reply; the others with ok.
      bool replies = c.method == "POST" || c.method == "PATCH";
      EXPECT_EQ(r.out, !as_json ? c.out : replies ? "{\n  \"id\": \"new\"\n}\n" : "{\n  \"ok\": true\n}\n")
          << c.argv[1];
    }
  }
}

TEST_F(TenantAdmin, TeamLookupFailuresSendNothingFurther) {
  // Each case serves only some list pages, and the command must fail after them. A null list is
  // not served and not counted.
  struct Case {
    Lines argv;
    json team_items, user_items;  // null: that list is not asked for
    int code;
    std::string err;
  };
  const json sam_twice = {{{"subject", "sam"}, {"id", "u1"}}, {{"display_name", "Sam"}, {"id", "u2"}}};
  const json one = {{{"slug", "platform"}, {"id", "t1"}}};
  // A slug differing in case, a match whose id is a number, an empty list and a team id of .. all
  // end with no team request. Two users matching sam, one on subject and one on display name, end
  // in exit 2.
  const Case cases[] = {
      {{"team", "show", "platform"}, {{{"slug", "Platform"}, {"id", "t0"}}}, nullptr, 1, "error: no team platform\n"},
      {{"team", "delete", "platform"}, {{{"slug", "platform"}, {"id", 7}}}, nullptr, 1, "error: no team platform\n"},
      {{"team", "delete", "platform"}, json::array(), nullptr, 1, "error: no team platform\n"},
      {{"team", "member", "add", "platform", "sam"}, json::array(), nullptr, 1, "error: no team platform\n"},
      {{"team", "member", "add", "platform", "sam"}, one, sam_twice, 2,
       "error: sam matches several members; give the id\n"},
      {{"team", "member", "add", "platform", "sam"}, one, json::array(), 1, "error: no member sam\n"},
      // A match without an id must not send the membership to the wrong path.
      {{"team", "member", "remove", "platform", "sam"}, one, {{{"subject", "sam"}}}, 1, "error: no member sam\n"},
      {{"team", "delete", "platform"}, {{{"slug", "platform"}, {"id", ".."}}}, nullptr, 1, ""},
  };
  for (const Case& c : cases) {
    server.clear_requests();
    // Counts the list requests the case allows. Any request beyond them would have been sent after
    // the failure.
    size_t lists = 0;
    if (!c.team_items.is_null()) {
      page("/api/v1/teams", c.team_items);
      ++lists;
    }
    if (!c.user_items.is_null()) {
      users(c.user_items);
      ++lists;
    }
    auto r = run(c.argv);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, "");
    // An empty err means only the code and the absence of further requests are checked.
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(server.requests().size(), lists) << r.err;
  }
  // Incomplete team command lines print the group's usage and exit 2.
  for (const Lines& argv : {Lines{"team"}, Lines{"team", "member"}, Lines{"team", "member", "add", "x"}}) {
    auto r = run(argv);
    EXPECT_EQ(r.code, 2) << argv.back();
    EXPECT_NE(r.err.find("Usage: quillctl team"), std::string::npos) << r.err;
  }
  // Help for team member includes the descriptions of its subcommands.
  EXPECT_NE(run({"team", "member"}).err.find("Add a member"), std::string::npos);
}

// ---- user

TEST_F(TenantAdmin, UserListEveryPage) {
  // A user's teams may be objects with display_name or plain strings. Both kinds are joined with
  // commas, and disabled prints as yes or no.
  page("/api/v1/users",
       {{{"id", "u1"}, {"kind", "local"}, {"display_name", "Alice"}, {"subject", "alice"}, {"disabled", false},
         {"teams", {{{"display_name", "Ops"}}, "web"}}}},
       "n1");
  page("/api/v1/users", {{{"id", "u2"}, {"email", "b@x.org"}, {"disabled", true}}});
  auto r = run({"user", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (Lines{"/api/v1/users?limit=1000", "/api/v1/users?limit=1000&cursor=n1"}));
  EXPECT_EQ(r.out,
            "ID  KIND   NAME   SUBJECT  EMAIL    TEAMS    DISABLED\n"
            "u1  local  Alice  alice    -        Ops,web  no\n"
            "u2  -      -      -        b@x.org  -        yes\n");
  // With no rows the columns shrink to the width of their titles.
  page("/api/v1/users", json::array());
  EXPECT_EQ(run({"user", "list"}).out, "ID  KIND  NAME  SUBJECT  EMAIL  TEAMS  DISABLED\n");
}

TEST_F(TenantAdmin, UserAddDisableEnable) {
  // There are two replies for the two adds. The second is an empty text body, so the created id
  // prints as -.
  server.enqueue("POST", "/api/v1/users", FakeReply::json(200, {{"id", "u9"}}));
  server.enqueue("POST", "/api/v1/users", FakeReply::text(200, ""));
  EXPECT_EQ(run({"user", "add", "carol"}).out, "added carol (u9)\n");
  EXPECT_EQ(last_body(), json::parse(R"({"username": "carol"})"));
  EXPECT_EQ(run({"user", "add", "carol"}).out, "added carol (-)\n");

  // The member is found on the second page, by subject, ignoring ASCII case.
  server.clear_requests();
  // Page one holds only alicia, which does not match ALICE, so the lookup must go on to cursor p2.
  page("/api/v1/users", {{{"subject", "alicia"}, {"id", "u0"}}}, "p2");
  page("/api/v1/users", json::array({alice()}));
  server.enqueue("PATCH", "/api/v1/users/u1", FakeReply::json(200, {{"disabled", true}}));
  auto d = run({"user", "disable", "ALICE"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(d.out, "disabled ALICE\n");
  EXPECT_EQ(requests_sent(), (Lines{"GET /api/v1/users?q=ALICE&limit=1000",
                                    "GET /api/v1/users?q=ALICE&limit=1000&cursor=p2", "PATCH /api/v1/users/u1"}));
  EXPECT_EQ(last_body(), json::parse(R"({"disabled": true})"));

  server.clear_requests();
  // An id with colons is still taken as an id: it is percent-encoded into the path with no lookup,
  // and the JSON reply is printed as received.
  const std::string urn = std::string("URN:uuid:") + kUuid;
  server.enqueue("PATCH", "/api/v1/users/URN%3Auuid%3A" + std::string(kUuid), FakeReply::json(200, {{"ok", 1}}));
  auto e = run({"-o", "json", "user", "enable", urn});
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_EQ(e.out, "{\n  \"ok\": 1\n}\n");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(last_body(), json::parse(R"({"disabled": false})"));

  // A space goes into `q` as "+", and users are compared with it as typed.
  server.clear_requests();
  // The two display names differ by a doubled space. Only u5, with a single space, matches sam
  // smith, so it is the one enabled; the 204 reply with an empty body still prints the text line.
  page("/api/v1/users", {{{"display_name", "Sam Smith"}, {"id", "u5"}}, {{"display_name", "Sam  Smith"}, {"id", "u6"}}});
  server.enqueue("PATCH", "/api/v1/users/u5", FakeReply::text(204, ""));
  auto s = run({"user", "enable", "sam smith"});
  ASSERT_EQ(s.code, 0) << s.err;
  EXPECT_EQ(s.out, "enabled sam smith\n");
  EXPECT_EQ(targets().front(), "/api/v1/users?q=sam+smith&limit=1000");

  // Matches on two pages are several; one user matching on two keys is one.
  server.clear_requests();
  page("/api/v1/users", {{{"subject", "sam"}, {"display_name", "Sam"}, {"id", "u1"}}}, "p2");
  page("/api/v1/users", {{{"email", "SAM"}, {"id", "u2"}}});
  auto several = run({"user", "disable", "sam"});
  EXPECT_EQ(several.code, 2);
  EXPECT_EQ(several.err, "error: sam matches several members; give the id\n");
  // Only the two list pages were requested; no PATCH follows an ambiguous match.
  EXPECT_EQ(server.requests().size(), 2u);
}

// ---- role-binding

TEST_F(TenantAdmin, RoleBindingList) {
  // The tenant scope object prints as tenant=yes. The fractional seconds of expires_at are dropped
  // in the table, while review_due prints unchanged.
  json items = {{{"id", "rb1"}, {"subject_kind", "user"}, {"subject_id", "u1"}, {"role", "viewer"},
                 {"scope", {{"tenant", true}}}, {"expires_at", "2024-05-01T10:00:00.123Z"}, {"expired", false},
                 {"review_due", "2024-06-01T10:00:00.5Z"}}};
  // The reply carries next_cursor x, and it is ignored.
  server.enqueue("GET", "/api/v1/role-bindings", FakeReply::json(200, {{"items", items}, {"next_cursor", "x"}}));
  auto r = run({"role-binding", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (Lines{"/api/v1/role-bindings"}));  // one request, no paging
  EXPECT_EQ(r.out,
            "ID   SUBJECT  SUBJECT ID  ROLE    SCOPE       EXPIRES               EXPIRED  REVIEW DUE              "
            "REVIEWED\n"
            "rb1  user     u1          viewer  tenant=yes  2024-05-01T10:00:00Z  no       2024-06-01T10:00:00.5Z  -\n");

  server.clear_requests();
  // items given as a string instead of an array leaves only the header.
  server.enqueue("GET", "/api/v1/role-bindings?due=true", FakeReply::json(200, {{"items", "none"}}));
  auto due = run({"role-binding", "list", "--due"});
  EXPECT_EQ(targets(), (Lines{"/api/v1/role-bindings?due=true"}));
  EXPECT_EQ(due.out, "ID  SUBJECT  SUBJECT ID  ROLE  SCOPE  EXPIRES  EXPIRED  REVIEW DUE  REVIEWED\n");

  // With -o json the reply is printed as received, even without items.
  server.enqueue("GET", "/api/v1/role-bindings", FakeReply::json(200, {{"total", 0}}));
  EXPECT_EQ(run({"-o", "json", "role-binding", "list"}).out, "{\n  \"total\": 0\n}\n");
}

TEST_F(TenantAdmin, RoleBindingCreate) {
  // Each case adds subject and scope options to role-binding create --role viewer. A null scope
  // means exit 2 after the subject lookup, with no POST.
  struct Case {
    Lines argv;
    bool user;       // the subject is a user (else a team)
    json scope;      // null: refused after the lookup
    std::string err;
  };
  const Case cases[] = {
      {{"--user", "ALICE", "--tenant"}, true, {{"tenant", true}}, ""},
      {{"--team", "platform", "--owner", "Other Team"}, false, {{"owner", "Other Team"}}, ""},
      {{"--selector", "env=prod,tier in (a,b)", "--user", "alice@example.org"}, true,
       json::parse(R"({"selector": {"matchLabels": {"env": "prod"},
                      "matchExpressions": [{"key": "tier", "operator": "In", "values": ["a", "b"]}]}})"),
       ""},
      {{"--user", "alice"}, true, nullptr, "error: give one of --tenant, --owner TEAM or --selector S\n"},
      {{"--team", "platform", "--selector", "env in (a"}, false, nullptr, "error: invalid selector: "},
  };
  for (const Case& c : cases) {
    server.clear_requests();
    // Queues the lookup the subject needs: one user page for --user, or the two team pages for
    // --team.
    if (c.user) users(json::array({alice()}));
    else teams();
    if (!c.scope.is_null()) server.enqueue("POST", "/api/v1/role-bindings", FakeReply::json(201, {{"id", "rb9"}}));
    Lines argv = {"role-binding", "create", "--role", "viewer"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    auto r = run(argv);
    Lines sent = requests_sent();
    ASSERT_FALSE(sent.empty()) << r.err;
    // The first request must be the subject lookup; rfind at position 0 tests the prefix.
    EXPECT_EQ(sent.front().rfind(c.user ? "GET /api/v1/users?q=" : "GET /api/v1/teams?", 0), 0u) << sent.front();
    if (c.scope.is_null()) {
      EXPECT_EQ(r.code, 2) << r.err;
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
      // After a refusal the lookup is still the last request sent.
      EXPECT_EQ(sent.back().rfind("GET ", 0), 0u) << "posted after a refusal";
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "created role binding rb9\n");
    EXPECT_EQ(sent.back(), "POST /api/v1/role-bindings");
    // The body always holds all six keys, and expires_at and review_due are null when not given.
    EXPECT_EQ(last_body(), (json{{"subject_kind", c.user ? "user" : "team"},
                                 {"subject_id", c.user ? "u1" : "t 1"},
                                 {"role", "viewer"},
                                 {"scope", c.scope},
                                 {"expires_at", nullptr},
                                 {"review_due", nullptr}}));
  }

  server.clear_requests();
  server.enqueue("POST", "/api/v1/role-bindings", FakeReply::text(200, ""));
  // A UUID team skips the lookup. --expires and --review-due values are sent as given, and an
  // empty reply prints ok true under -o json.
  auto j = run({"-o", "json", "role-binding", "create", "--team", kUuid, "--role", "admin", "--tenant", "--expires",
                "soon", "--review-due", "2025-01-01"});
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_EQ(j.out, "{\n  \"ok\": true\n}\n");
  EXPECT_EQ(requests_sent(), (Lines{"POST /api/v1/role-bindings"}));
  EXPECT_EQ(last_body()["expires_at"], "soon");
  EXPECT_EQ(last_body()["review_due"], "2025-01-01");
  EXPECT_EQ(last_body()["subject_id"], kUuid);

  server.clear_requests();
  // Each line either lacks a subject, names two subjects or two scopes, lacks --role, mixes
  // --expires with --no-expiry, or lacks a required argument. Every one exits 2 before any
  // request.
  const Lines refused[] = {
      {"role-binding", "create", "--role", "r", "--tenant"},
      {"role-binding", "create", "--role", "r", "--tenant", "--user", "a", "--team", "b"},
      {"role-binding", "create", "--role", "r", "--user", "a", "--tenant", "--owner", "o"},
      {"role-binding", "create", "--user", "a", "--tenant"},
      {"role-binding", "review", "rb1", "--expires", "x", "--no-expiry"},
      {"role-binding", "delete"},
      {"role-binding"},
  };
  for (const Lines& argv : refused) {
    auto r = run(argv);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TenantAdmin, RoleBindingReviewAndDelete) {
  struct Case {
    Lines options;
    const char* body;
  };
  // With no options only review_due null is sent. --next sets review_due, --no-expiry sends
  // expires_at null, and --expires sends its value.
  const Case cases[] = {
      {{}, R"({"review_due": null})"},
      {{"--no-expiry", "--next", "2025-01-01T00:00:00Z"}, R"({"review_due": "2025-01-01T00:00:00Z", "expires_at": null})"},
      {{"--expires", "2026-01-01"}, R"({"review_due": null, "expires_at": "2026-01-01"})"},
  };
  for (const Case& c : cases) {
    server.clear_requests();
    // The id rb/1 x holds a slash and a space, so both are percent-encoded in the review path.
    server.enqueue("POST", "/api/v1/role-bindings/rb%2F1%20x/review", FakeReply::json(200, {{"id", "rb/1 x"}}));
    Lines argv = {"role-binding", "review", "rb/1 x"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    auto r = run(argv);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "reviewed role binding rb/1 x\n");
    EXPECT_EQ(requests_sent(), (Lines{"POST /api/v1/role-bindings/rb%2F1%20x/review"}));
    EXPECT_EQ(last_body(), json::parse(c.body));
  }

  // There are two replies for two deletes. JSON output is ok true whatever the reply holds, and
  // text output names the id.
  server.enqueue("DELETE", "/api/v1/role-bindings/rb%201", FakeReply::json(200, {{"gone", true}}));
  server.enqueue("DELETE", "/api/v1/role-bindings/rb%201", FakeReply::text(204, ""));
  EXPECT_EQ(run({"-o", "json", "role-binding", "delete", "rb 1"}).out, "{\n  \"ok\": true\n}\n");
  EXPECT_EQ(run({"role-binding", "delete", "rb 1"}).out, "deleted role binding rb 1\n");

  server.clear_requests();
  // An id of .. is refused with exit 2 and nothing is sent.
  auto dots = run({"role-binding", "delete", ".."});
  EXPECT_EQ(dots.code, 2);
  EXPECT_TRUE(server.requests().empty());
}

// ---- audit

TEST_F(TenantAdmin, AuditEventsQueries) {
  // --object KIND/ID splits at the first slash, so a/b/c gives id b/c, encoded, and an empty side
  // still sends its key. --since is sent as given, encoded, with spaces as +.
  const std::pair<Lines, std::string> cases[] = {
      {{}, "/api/v1/audit/events?limit=1000"},
      {{"--object", "host/web-1", "--actor", "u-42", "--since", "2024-05-01T10:00:00Z"},
       "/api/v1/audit/events?object_kind=host&object_id=web-1&actor_id=u-42&since=2024-05-01T10%3A00%3A00Z&limit=1000"},
      {{"--action", "delete", "--object", "host/"}, "/api/v1/audit/events?object_kind=host&object_id=&action=delete&limit=1000"},
      {{"--object", "/x"}, "/api/v1/audit/events?object_kind=&object_id=x&limit=1000"},
      {{"--object", "a/b/c"}, "/api/v1/audit/events?object_kind=a&object_id=b%2Fc&limit=1000"},
      {{"--since", "2024-05-01T10:00:00+02:00"}, "/api/v1/audit/events?since=2024-05-01T10%3A00%3A00%2B02%3A00&limit=1000"},
      {{"--since", "last tuesday"}, "/api/v1/audit/events?since=last+tuesday&limit=1000"},
  };
  for (const auto& [options, target] : cases) {
    server.clear_requests();
    page("/api/v1/audit/events", json::array());
    Lines argv = {"audit", "events"};
    argv.insert(argv.end(), options.begin(), options.end());
    auto r = run(argv);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(targets(), (Lines{target}));
    EXPECT_EQ(r.out, "SEQ  TIME  ACTOR  ACTION  OBJECT  ID  DETAILS\n");
  }

  server.clear_requests();
  // An --object without a slash is refused before any request.
  auto bad = run({"audit", "events", "--object", "host"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err, "error: --object is KIND/ID\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TenantAdmin, AuditEventsThreePagesInOrder) {
  for (bool as_json : {false, true}) {
    server.clear_requests();
    // Three pages chained by c2 and c3. The first row's details print as key=value pairs sorted by
    // key; in the third, a details object holding display_name prints that value.
    page("/api/v1/audit/events",
         {{{"seq", 1}, {"ts", "2024-05-01T10:00:00.123456Z"}, {"actor_id", "u1"}, {"action", "create"},
           {"object_kind", "host"}, {"object_id", "web-1"}, {"details", {{"b", 2}, {"a", "x"}}}}},
         "c2");
    page("/api/v1/audit/events", {{{"seq", 2}}}, "c3");
    page("/api/v1/audit/events", {{{"seq", 3}, {"details", {{"display_name", "shown"}}}}});
    auto r = run(as_json ? Lines{"-o", "json", "audit", "events"} : Lines{"audit", "events"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The last request must carry cursor c3, which shows all three pages were fetched in order.
    EXPECT_EQ(targets().back(), "/api/v1/audit/events?limit=1000&cursor=c3");
    if (as_json) {
      json doc = json::parse(r.out);
      EXPECT_EQ(doc["next_cursor"], nullptr);
      ASSERT_EQ(doc["items"].size(), 3u);
      EXPECT_EQ(doc["items"][2]["seq"], 3);
      continue;
    }
    EXPECT_EQ(r.out,
              "SEQ  TIME                         ACTOR  ACTION  OBJECT  ID     DETAILS\n"
              "1    2024-05-01T10:00:00.123456Z  u1     create  host    web-1  a=x,b=2\n"
              "2    -                            -      -       -       -      -\n"
              "3    -                            -      -       -       -      shown\n");
  }
}

TEST_F(TenantAdmin, AuditSinks) {
  // A sink's config object prints as key=value, and a missing last error prints as -.
  server.enqueue("GET", "/api/v1/audit/sinks",
                 FakeReply::json(200, {{"items", {{{"id", "s1"}, {"kind", "s3"}, {"config", {{"bucket", "b"}}},
                                                   {"cursor_seq", 10}, {"lag", 0}}}}}));
  auto list = run({"audit", "sink", "list"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, "ID  KIND  CONFIG    CURSOR  LAG  LAST ERROR\ns1  s3    bucket=b  10      0    -\n");
  // A reply with no items prints only the header.
  server.enqueue("GET", "/api/v1/audit/sinks", FakeReply::json(200, json::object()));
  EXPECT_EQ(run({"audit", "sink", "list"}).out, "ID  KIND  CONFIG  CURSOR  LAG  LAST ERROR\n");

  // Any JSON value is sent as read; the credential in it is never shown.
  write("sink.json", R"(["s3", {"credential": "hunter2-secret"}])");
  server.enqueue("POST", "/api/v1/audit/sinks", FakeReply::json(200, {{"kind", "s3"}}));
  auto create = run({"audit", "sink", "create", "sink.json"});
  ASSERT_EQ(create.code, 0) << create.err;
  // The reply has no id, so the created sink prints as -.
  EXPECT_EQ(create.out, "created audit sink -\n");
  EXPECT_EQ(last_body(), json::parse(R"(["s3", {"credential": "hunter2-secret"}])"));

  server.enqueue("PATCH", "/api/v1/audit/sinks/my%20sink",
                 FakeReply::json(422, {{"title", "bad sink"}, {"status", 422}}));
  // A 422 reply exits 3. Neither output stream may contain the credential read from the file.
  auto refused = run({"audit", "sink", "update", "my sink", (home.path() / "sink.json").string()});
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ((refused.out + refused.err).find("hunter2"), std::string::npos) << refused.err;

  write("bare.json", R"("just text")");
  server.enqueue("PATCH", "/api/v1/audit/sinks/my%20sink", FakeReply::json(200, {{"id", "my sink"}}));
  auto update = run({"audit", "sink", "update", "my sink", "bare.json"});
  ASSERT_EQ(update.code, 0) << update.err;
  EXPECT_EQ(update.out, "updated audit sink my sink\n");
  // A bare JSON string is sent as the body unchanged.
  EXPECT_EQ(server.requests().back().body, R"("just text")");

  server.enqueue("DELETE", "/api/v1/audit/sinks/s1", FakeReply::json(200, {{"x", 1}}));
  // Delete under -o json prints ok true, not the reply.
  EXPECT_EQ(run({"-o", "json", "audit", "sink", "delete", "s1"}).out, "{\n  \"ok\": true\n}\n");

  // Unreadable or broken files send nothing.
  write("broken.json", "{\"credential\": \"hunter2\",");
  server.clear_requests();
  // A missing file and a truncated one each exit 1 and name the file followed by a colon. Neither
  // shows the file's contents.
  for (const Lines& argv : {Lines{"audit", "sink", "create", "missing.json"},
                            Lines{"audit", "sink", "update", "s1", "broken.json"}}) {
    auto r = run(argv);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(argv.back() + ": "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(server.requests().empty());
  // audit sink alone exits 2.
  EXPECT_EQ(run({"audit", "sink"}).code, 2);
}

// ---- tenant

TEST_F(TenantAdmin, TenantShow) {
  // Each key of limits or usage prints as usage / limit, with - on the side that lacks it. Other
  // keys such as extra are not printed.
  const json tenant = json::parse(R"({"slug": "north", "display_name": "North Region", "state": "active",
      "limits": {"agents": 100, "hosts": 50}, "usage": {"agents": 12, "secrets": 3}, "extra": [1]})");
  server.enqueue("GET", "/api/v1/tenant", FakeReply::json(200, tenant));
  auto r = run({"tenant", "show"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "tenant:  north (North Region)\nstate:   active\nagents:  12 / 100\nsecrets: 3 / -\nhosts:   - / 50\n");
  server.enqueue("GET", "/api/v1/tenant", FakeReply::json(200, tenant));
  // JSON output equals the reply.
  EXPECT_EQ(json::parse(run({"-o", "json", "tenant", "show"}).out), tenant);

  // tenant alone prints the group's usage, including its description, and exits 2.
  auto help = run({"tenant"});
  EXPECT_EQ(help.code, 2);
  EXPECT_NE(help.err.find("Limits and usage"), std::string::npos) << help.err;
}

TEST_F(TenantAdmin, RegistryListsTheNewCommands) {
  auto r = run({"commands", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Maps each command name from commands --json to its effect. A name missing from the registry
  // reads back as empty through operator[], which fails the check below.
  std::map<std::string, std::string> effects;
  const json registry = json::parse(r.out);
  for (const json& c : registry["commands"]) effects[c["name"].get<std::string>()] = c["effect"].get<std::string>();
  const std::pair<const char*, const char*> expected[] = {
      {"team member add", "remote-write"}, {"team show", "remote-read"},     {"user disable", "remote-write"},
      {"role-binding review", "remote-write"}, {"audit events", "remote-read"}, {"audit sink update", "remote-write"},
      {"tenant show", "remote-read"},
  };
  for (const auto& [path, effect] : expected) EXPECT_EQ(effects[path], effect) << path;
}

}  // namespace
}  // namespace qm
