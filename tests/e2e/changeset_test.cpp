// The change set commands through the built binary against the fake API
// server: what submit sends and records, what each other subcommand sends
// and prints, and what is refused before any request.
#include <map>

#include <gtest/gtest.h>

#include "e2e/api_fixture.h"

namespace qm {
namespace {

using nlohmann::json;
using test::FakeReply;
using Files = std::map<std::string, std::string>;

// The change set whose create reply carries id cs-1; later requests address it by that id.
const std::string kCs = "/api/v1/change-sets/cs-1";

// base.json as quillctl is expected to write it: two-space indent and a trailing newline. It is
// compared byte for byte, so spacing matters.
std::string base_json(int revision) { return "{\n  \"revision\": " + std::to_string(revision) + "\n}\n"; }

// base.json with a recorded change set, keys in this exact order: revision, then change_set with
// id, number and state.
std::string base_json(int revision, const std::string& id, int number, const std::string& state) {
  return "{\n  \"revision\": " + std::to_string(revision) + ",\n  \"change_set\": {\n    \"id\": \"" + id +
         "\",\n    \"number\": " + std::to_string(number) + ",\n    \"state\": \"" + state + "\"\n  }\n}\n";
}

class Changeset : public test::ApiCommandTest {
 protected:
  // A working copy in `wc` below home: base.json, the base copy, the tree.
  void working_copy(const std::string& base_info, const Files& base, const Files& tree) {
    // Everything lands under the private HOME. The files under .quillmesh/base are the copy that
    // the tree under wc is compared against.
    home.write("wc/.quillmesh/base.json", base_info);
    for (const auto& [path, text] : base) home.write("wc/.quillmesh/base/" + path, text);
    for (const auto& [path, text] : tree) home.write("wc/" + path, text);
  }
  // Same environment as run(), but started inside wc, so quillctl finds the .quillmesh folder
  // there.
  test::RunResult run_in_wc(const std::vector<std::string>& argv) {
    test::RunOptions o = test::server_run_options(server.url(), home.str());
    o.cwd = (home.path() / "wc").string();
    return test::run_quillctl(argv, o);
  }
  // Method, target and body of each request: "POST /a {"k":1}".
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    // The body is appended only when non-empty, so a GET shows no trailing space.
    for (const auto& r : server.requests())
      out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
    return out;
  }
  // The link printed after a change set result. The number is text, so a missing number can show
  // as "null".
  std::string link(const std::string& number) { return server.url() + "/delivery/changes/" + number; }
  // A validation that has already finished when it is started.
  void validation(const std::string& path, json operation, json change_set) {
    // The 202 operation is followed by a read of the change set. Only callers whose operation
    // state is already final use this; runs that stay with a running operation queue their own
    // replies.
    server.enqueue("POST", path + "/validate", FakeReply::json(202, std::move(operation)));
    server.enqueue("GET", path, FakeReply::json(200, std::move(change_set)));
  }
};

// A change set that passed and is marked validated. Its digest goes back in the submit body as
// {"digest":"sha256:d"}.
const json kPassed = {{"number", 7}, {"validation", {{"ok", true}}}, {"validated", true}, {"digest", "sha256:d"}};

// The recorded change set "old" is read first and found merged, so a new one is created against
// revision 5. Changes are sorted by path: a.toml is changed, b.toml is gone from the tree and is
// sent with content null, and c.toml is new. external_ref is null when no --ref is given.
TEST_F(Changeset, SubmitCreatesInPlaceOfAMergedOneAndSubmits) {
  working_copy(base_json(5, "old", 3, "merged"), {{"layers/a.toml", "a"}, {"layers/b.toml", "b"}},
               {{"layers/a.toml", "a2"}, {"layers/c.toml", "c"}});
  server.enqueue("GET", "/api/v1/change-sets/old", FakeReply::json(200, {{"id", "old"}, {"state", "merged"}}));
  server.enqueue("POST", "/api/v1/change-sets",
                 FakeReply::json(201, {{"id", "cs-1"}, {"number", 7}, {"state", "draft"}, {"files_changed", 3}}));
  validation(kCs, {{"id", "op1"}, {"state", "succeeded"}}, kPassed);
  server.enqueue("POST", kCs + "/submit",
                 FakeReply::json(200, {{"number", 7}, {"state", "submitted"}, {"approved", true}}));

  auto r = run_in_wc({"changeset", "submit", "-m", "Raise limits"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /api/v1/change-sets/old",
                        R"(POST /api/v1/change-sets {"base_revision":5,"changes":[{"content":"a2","path":"layers/a.toml"},)"
                        R"({"content":null,"path":"layers/b.toml"},{"content":"c","path":"layers/c.toml"}],)"
                        R"("external_ref":null,"title":"Raise limits"})",
                        "POST " + kCs + "/validate {}",
                        "GET " + kCs,
                        "POST " + kCs + R"(/submit {"digest":"sha256:d"})",
                    }));
  // The file count comes from files_changed in the create reply (3). "approved" appears on
  // standard output because the submit reply has approved true.
  EXPECT_EQ(r.err, "CS-7: 3 file(s)\n");
  EXPECT_EQ(r.out, "CS-7 submitted, approved\n" + link("7") + "\n");
  // The record takes the new id and number, and the state from the submit reply.
  EXPECT_EQ(home.read("wc/.quillmesh/base.json"), base_json(5, "cs-1", 7, "submitted"));
}

// The recorded change set sits on base 4 while the working copy is at 5, so a rebase onto 5 comes
// before any file update.
TEST_F(Changeset, SubmitUpdatesTheRecordedOneWithoutWaiting) {
  working_copy(base_json(5, "cs-1", 7, "open"), {{"layers/a.toml", "a"}, {"layers/d.toml", "d"}},
               {{"layers/a.toml", "a2"}, {"layers/d.toml", "d"}});
  server.enqueue("GET", kCs,
                 FakeReply::json(200, {{"id", "cs-1"}, {"number", 7}, {"state", "open"}, {"base_revision", 4},
                                       {"title", "Old"}, {"external_ref", "CHG-1"}}));
  server.enqueue("GET", kCs + "/files?include_content=false",
                 FakeReply::json(200, {{"items", {{{"path", "layers/a.toml"}},
                                                  {{"path", "layers/d.toml"}},
                                                  {{"path", "layers/gone.toml"}}}}}));
  server.enqueue("GET", kCs, FakeReply::json(200, {{"id", "cs-1"}, {"number", 7}, {"state", "changed"}}));
  server.enqueue("POST", kCs + "/validate", FakeReply::json(202, {{"id", "op9"}, {"state", "running"}}));
  server.route("POST", kCs + "/rebase", [](const test::FakeRequest&) { return FakeReply::json(200, json::object()); });
  server.route("PATCH", kCs + "/files", [](const test::FakeRequest&) { return FakeReply::json(200, json::object()); });
  server.route("PATCH", kCs, [](const test::FakeRequest&) { return FakeReply::json(200, json::object()); });

  auto r = run_in_wc({"--no-wait", "changeset", "submit", "-m", "New", "--ref", "CHG-1"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The file PATCH sends every tree file the server lists, unchanged d.toml included, plus null
  // for gone.toml, which the server has but the tree lacks. Only the title is patched, because
  // --ref matches the existing CHG-1. With --no-wait and a running operation, no submit follows.
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET " + kCs,
                        "POST " + kCs + R"(/rebase {"onto":5})",
                        "GET " + kCs + "/files?include_content=false",
                        "PATCH " + kCs + R"(/files {"changes":[{"content":"a2","path":"layers/a.toml"},)"
                        R"({"content":"d","path":"layers/d.toml"},{"content":null,"path":"layers/gone.toml"}]})",
                        "PATCH " + kCs + R"( {"title":"New"})",
                        "GET " + kCs,
                        "POST " + kCs + "/validate {}",
                    }));
  // Recorded with the re-read state; files_changed missing shows as null.
  EXPECT_EQ(home.read("wc/.quillmesh/base.json"), base_json(5, "cs-1", 7, "changed"));
  EXPECT_EQ(r.err, "CS-7: null file(s)\n");
  EXPECT_EQ(r.out, "CS-7: validating, operation op9; submit again to submit\n" + link("7") + "\n");
}

// A submit the server took and answered with no content went through: the
// view of what the answer lacks, exit 0, no state recorded. The next run
// works on that change set, in place: nothing is created again.
TEST_F(Changeset, ASubmitAnsweredWithNoContentWentThrough) {
  // The empty 204 answer gives no state, so only id and number from the create reply are recorded.
  const std::string submitted_without_state =
      "{\n  \"revision\": 5,\n  \"change_set\": {\n    \"id\": \"cs-1\",\n    \"number\": 7\n  }\n}\n";
  for (bool as_json : {false, true}) {
    SCOPED_TRACE(as_json ? "-o json" : "table");
    // Rewritten on each pass, so every first run starts without a recorded change set.
    working_copy(base_json(5), {{"layers/a.toml", "a"}}, {{"layers/a.toml", "a2"}});
    server.clear_requests();
    server.enqueue("POST", "/api/v1/change-sets",
                   FakeReply::json(201, {{"id", "cs-1"}, {"number", 7}, {"state", "draft"}, {"files_changed", 1}}));
    validation(kCs, {{"id", "op1"}, {"state", "succeeded"}}, kPassed);
    server.enqueue("POST", kCs + "/submit", FakeReply::text(204, ""));
    std::vector<std::string> argv = {"changeset", "submit", "-m", "t"};
    if (as_json) argv.insert(argv.begin(), {"-o", "json"});
    auto first = run_in_wc(argv);
    EXPECT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.err, "CS-7: 1 file(s)\n");
    // The view of an empty answer: JSON mode prints null, and the table prints a number and state
    // of null and nothing.
    EXPECT_EQ(first.out, as_json ? "null\n" : "CS-null \n" + link("null") + "\n");
    EXPECT_EQ(server.requests().back().target, kCs + "/submit");
    EXPECT_EQ(home.read("wc/.quillmesh/base.json"), submitted_without_state);

    // The rerun finds the recorded change set and brings it up to date.
    server.clear_requests();
    // Title and base_revision already match, so neither a rebase nor a title PATCH is expected
    // below.
    server.enqueue("GET", kCs,
                   FakeReply::json(200, {{"id", "cs-1"}, {"number", 7}, {"state", "submitted"}, {"base_revision", 5},
                                         {"title", "t"}}));
    server.enqueue("GET", kCs + "/files?include_content=false",
                   FakeReply::json(200, {{"items", {{{"path", "layers/a.toml"}}}}}));
    server.enqueue("PATCH", kCs + "/files", FakeReply::text(204, ""));
    server.enqueue("GET", kCs, FakeReply::json(200, {{"id", "cs-1"}, {"number", 7}, {"state", "submitted"},
                                                     {"files_changed", 1}}));
    validation(kCs, {{"id", "op2"}, {"state", "succeeded"}}, kPassed);
    server.enqueue("POST", kCs + "/submit", FakeReply::json(200, {{"number", 7}, {"state", "submitted"}}));
    auto again = run_in_wc({"changeset", "submit", "-m", "t"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.err, "CS-7: 1 file(s)\n");
    EXPECT_EQ(again.out, "CS-7 submitted\n" + link("7") + "\n");
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "GET " + kCs,
                          "GET " + kCs + "/files?include_content=false",
                          "PATCH " + kCs + R"(/files {"changes":[{"content":"a2","path":"layers/a.toml"}]})",
                          "GET " + kCs,
                          "POST " + kCs + "/validate {}",
                          "GET " + kCs,
                          "POST " + kCs + R"(/submit {"digest":"sha256:d"})",
                      }));
    EXPECT_EQ(home.read("wc/.quillmesh/base.json"), base_json(5, "cs-1", 7, "submitted"));
  }
}

// The tree equals the base copy and nothing is recorded, so the run stops with exit 2 before any
// request.
TEST_F(Changeset, NothingToSubmit) {
  working_copy(base_json(5), {{"layers/a.toml", "a"}}, {{"layers/a.toml", "a"}});
  auto none = run_in_wc({"changeset", "submit", "-m", "t"});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err, "error: nothing to submit: the working copy has no changes\n");
  EXPECT_TRUE(server.requests().empty());

  // Up to date on the server: the change set is recorded, nothing is sent
  // for review.
  home.write("wc/.quillmesh/base.json", base_json(5, "cs-1", 7, "open"));
  // The server lists no files and the tree has no changes, so no PATCH is sent. The re-read with
  // files_changed 0 ends the run with exit 2, after its state draft has been recorded.
  json same = {{"id", "cs-1"}, {"number", 7}, {"state", "open"}, {"base_revision", 5}, {"title", "t"}};
  server.enqueue("GET", kCs, FakeReply::json(200, same));
  server.enqueue("GET", kCs + "/files?include_content=false", FakeReply::json(200, {{"items", json::array()}}));
  same["files_changed"] = 0;
  same["state"] = "draft";
  server.enqueue("GET", kCs, FakeReply::json(200, same));
  auto unchanged = run_in_wc({"changeset", "submit", "-m", "t"});
  EXPECT_EQ(unchanged.code, 2);
  EXPECT_EQ(unchanged.err, "CS-7: 0 file(s)\nerror: nothing to submit: CS-7 has no changes against r5\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + kCs, "GET " + kCs + "/files?include_content=false",
                                              "GET " + kCs}));
  EXPECT_EQ(home.read("wc/.quillmesh/base.json"), base_json(5, "cs-1", 7, "draft"));
}

// The id here is a number, not a string, so it counts as missing. The run exits 1 after the create
// request alone, and base.json keeps no partial record.
TEST_F(Changeset, SubmitStopsAtAnAnswerWithoutId) {
  working_copy(base_json(5), {}, {{"layers/a.toml", "a"}});
  server.enqueue("POST", "/api/v1/change-sets", FakeReply::json(201, {{"number", 7}, {"id", 7}}));
  auto r = run_in_wc({"changeset", "submit", "-m", "t"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: unexpected answer from POST /api/v1/change-sets: no id in it\n");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(home.read("wc/.quillmesh/base.json"), base_json(5));
}

TEST_F(Changeset, ASubmitWhoseAnswerWasLostSendsTheSameRequestAgain) {
  working_copy(base_json(5), {{"layers/a.toml", "a"}}, {{"layers/a.toml", "a2"}});
  const std::string first_request =
      R"({"base_revision":5,"changes":[{"content":"a2","path":"layers/a.toml"}],"external_ref":null,"title":"t"})";
  // The server takes the request, but no answer comes back, attempt after
  // attempt.
  server.set_keep_alive(false);
  // With keep-alive off, each dropped reply ends the connection. One run tries three times and
  // then exits 1.
  for (int attempt = 0; attempt < 3; ++attempt)
    server.enqueue("POST", "/api/v1/change-sets", FakeReply::dropped());
  auto lost = run_in_wc({"changeset", "submit", "-m", "t"});
  EXPECT_EQ(lost.code, 1);
  ASSERT_EQ(server.requests().size(), 3u);
  // Taken from the first attempt; the second run must present the same value.
  const std::optional<std::string> key = server.requests()[0].header("idempotency-key");
  ASSERT_TRUE(key);
  EXPECT_EQ(home.read("wc/.quillmesh/base.json"), base_json(5));

  // Meanwhile a file is added. The next submit sends the request that went
  // unanswered, with its key, so the server can only hand back the change
  // set it made; then the change set is brought up to date.
  home.write("wc/layers/b.toml", "b");
  server.clear_requests();
  // This answer already carries base_revision 5 and title t. So no read of the change set, no
  // rebase and no title PATCH come before the file list, and the PATCH adds b.toml.
  server.enqueue("POST", "/api/v1/change-sets",
                 FakeReply::json(200, {{"id", "cs-1"}, {"number", 7}, {"state", "draft"}, {"base_revision", 5},
                                       {"title", "t"}, {"files_changed", 1}}));
  server.enqueue("GET", kCs + "/files?include_content=false",
                 FakeReply::json(200, {{"items", {{{"path", "layers/a.toml"}}}}}));
  server.enqueue("PATCH", kCs + "/files", FakeReply::json(200, json::object()));
  server.enqueue("GET", kCs, FakeReply::json(200, {{"id", "cs-1"}, {"number", 7}, {"state", "draft"}, {"files_changed", 2}}));
  server.enqueue("POST", kCs + "/validate", FakeReply::json(202, {{"id", "op1"}, {"state", "running"}}));
  auto again = run_in_wc({"--no-wait", "changeset", "submit", "-m", "t"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(server.requests()[0].header("idempotency-key"), key);
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "POST /api/v1/change-sets " + first_request,
                        "GET " + kCs + "/files?include_content=false",
                        "PATCH " + kCs + R"(/files {"changes":[{"content":"a2","path":"layers/a.toml"},)"
                        R"({"content":"b","path":"layers/b.toml"}]})",
                        "GET " + kCs,
                        "POST " + kCs + "/validate {}",
                    }));
  EXPECT_EQ(again.err, "note: sending again the change set request whose answer was lost\nCS-7: 2 file(s)\n");
  EXPECT_EQ(home.read("wc/.quillmesh/base.json"), base_json(5, "cs-1", 7, "draft"));

  // A refusal settles the request: the one after it gets a key of its own.
  home.write("wc/.quillmesh/base.json", base_json(5));
  server.clear_requests();
  server.enqueue("POST", "/api/v1/change-sets", FakeReply::json(422, {{"title", "bad title"}}));
  server.enqueue("POST", "/api/v1/change-sets", FakeReply::json(201, {{"id", "cs-2"}, {"number", 8}, {"files_changed", 0}}));
  // The 422 refusal exits 3. The next run's 201 reports files_changed 0 and exits 2, as in
  // NothingToSubmit.
  EXPECT_EQ(run_in_wc({"changeset", "submit", "-m", "t"}).code, 3);
  EXPECT_EQ(run_in_wc({"changeset", "submit", "-m", "t"}).code, 2);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_NE(server.requests()[0].header("idempotency-key"), key);
  // Each of the two requests carries a key different from the earlier one and from each other.
  EXPECT_NE(server.requests()[1].header("idempotency-key"), server.requests()[0].header("idempotency-key"));
}

// A revert keeps its key as submit does, in the cache folder since it needs
// no working copy: run again after answers were lost, from any folder, it
// sends the same request with the same key, so the server makes one draft.
TEST_F(Changeset, ARevertWhoseAnswerWasLostSendsTheSameKeyAgain) {
  // Revision 5 given without "--", since it does not start with "-".
  const std::vector<std::string> revert = {"changeset", "revert", "5", "-m", "Undo r5"};
  server.set_keep_alive(false);
  for (int attempt = 0; attempt < 3; ++attempt) server.enqueue("POST", "/api/v1/change-sets", FakeReply::dropped());
  auto lost = run(revert);
  EXPECT_EQ(lost.code, 1);
  EXPECT_EQ(lost.out, "");
  ASSERT_EQ(server.requests().size(), 3u);
  const std::optional<std::string> key = server.requests()[0].header("idempotency-key");
  ASSERT_TRUE(key);

  server.clear_requests();
  server.enqueue("POST", "/api/v1/change-sets", FakeReply::json(201, {{"number", 9}, {"files_changed", 1}}));
  // Writing .keep makes the folder exist, so the rerun has somewhere to start that holds no
  // working copy.
  home.write("elsewhere/.keep", "");
  auto again = run_in(home.path() / "elsewhere", revert);
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.err, "note: sending again the revert request whose answer was lost\n");
  // The output is built from number 9 and files_changed 1 of the answer; the request body below
  // has its keys sorted.
  EXPECT_EQ(again.out, "CS-9 draft reverting r5: 1 file(s)\n" + link("9") + "\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("idempotency-key"), key);
  EXPECT_EQ(server.requests()[0].body, R"({"external_ref":null,"revert_revision":5,"title":"Undo r5"})");

  // Answered, the revert is done: the same command again is a new draft,
  // with a key of its own.
  server.clear_requests();
  // The earlier request was answered, so this run shows no note and carries a new key.
  server.enqueue("POST", "/api/v1/change-sets", FakeReply::json(201, {{"number", 10}}));
  auto third = run(revert);
  ASSERT_EQ(third.code, 0) << third.err;
  EXPECT_EQ(third.err, "");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].header("idempotency-key"), key);
}

TEST_F(Changeset, SubmitWhoseValidationFailsOrCannotRun) {
  working_copy(base_json(5), {}, {{"layers/a.toml", "a"}});
  json created = {{"id", "cs-1"}, {"number", 7}, {"state", "draft"}, {"files_changed", 1}};
  // Printed as severity [level] message (code): "error [schema] bad (E1)".
  json diagnostic = {{"level", "schema"}, {"severity", "error"}, {"code", "E1"}, {"message", "bad"}};
  server.enqueue("POST", "/api/v1/change-sets", FakeReply::json(201, created));
  validation(kCs, {{"id", "op1"}, {"state", "succeeded"}},
             {{"number", 7}, {"validated", true}, {"validation", {{"ok", false}, {"diagnostics", {diagnostic}}}}});
  auto failed = run_in_wc({"changeset", "submit", "-m", "t"});
  // A validation that ran but failed exits 3. The change set is still recorded as draft so the
  // next run updates it.
  EXPECT_EQ(failed.code, 3);
  EXPECT_EQ(failed.out, "error [schema] bad (E1)\nCS-7: validation failed\n");
  EXPECT_EQ(failed.err, "CS-7: 1 file(s)\n");
  EXPECT_EQ(home.read("wc/.quillmesh/base.json"), base_json(5, "cs-1", 7, "draft"));

  // The next submit finds it recorded; this time the validation cannot run.
  server.clear_requests();
  // With base_revision and title now matching, the update skips the rebase and the title PATCH.
  // The server lists no files, yet a.toml is still sent because it is new against the empty base.
  created["base_revision"] = 5;
  created["title"] = "t";
  server.enqueue("GET", kCs, FakeReply::json(200, created));
  server.enqueue("GET", kCs + "/files?include_content=false", FakeReply::json(200, {{"items", json::array()}}));
  server.enqueue("PATCH", kCs + "/files", FakeReply::json(200, json::object()));
  server.enqueue("GET", kCs, FakeReply::json(200, created));
  server.enqueue("POST", kCs + "/validate",
                 FakeReply::json(202, {{"id", "op2"}, {"state", "failed"}, {"error", {{"code", 5}}}}));
  auto cannot = run_in_wc({"changeset", "submit", "-m", "t"});
  EXPECT_EQ(cannot.code, 1);
  // An operation that ends in state failed exits 1 and prints its error as compact JSON; no read
  // of the change set follows.
  EXPECT_EQ(cannot.err, "CS-7: 1 file(s)\nerror: validation failed to run: {\"code\":5}\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET " + kCs, "GET " + kCs + "/files?include_content=false",
                        "PATCH " + kCs + R"(/files {"changes":[{"content":"a","path":"layers/a.toml"}]})",
                        "GET " + kCs, "POST " + kCs + "/validate {}"}));
}

TEST_F(Changeset, ValidateActsOnTheRecordedNumber) {
  // The recorded number, 42, is what goes in the path, not the id cs-1.
  working_copy(base_json(5, "cs-1", 42, "open"), {}, {});
  validation("/api/v1/change-sets/42", {{"id", "op1"}, {"state", "succeeded"}},
             {{"number", 42}, {"validated", false}, {"validation", {{"ok", true}}}});
  auto r = run_in_wc({"changeset", "validate"});
  // validated false gives exit 3 even though the validation is ok.
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "CS-42: validation failed\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{"POST /api/v1/change-sets/42/validate {}", "GET /api/v1/change-sets/42"}));

  server.clear_requests();
  validation("/api/v1/change-sets/CS-7", {{"id", "op1"}, {"state", "succeeded"}}, kPassed);
  // An argument given as CS-7 is used as the path segment as written; JSON mode prints the change
  // set reply.
  auto passed = run({"-o", "json", "changeset", "validate", "CS-7"});
  EXPECT_EQ(passed.code, 0) << passed.err;
  EXPECT_EQ(json::parse(passed.out), kPassed);

  server.clear_requests();
  server.enqueue("POST", "/api/v1/change-sets/7/validate", FakeReply::json(202, {{"id", "op3"}, {"state", "queued"}}));
  auto no_wait = run({"changeset", "validate", "7", "--no-wait"});
  EXPECT_EQ(no_wait.code, 0) << no_wait.err;
  // With --no-wait, only the operation id is printed and no read follows.
  EXPECT_EQ(no_wait.out, "op3\n");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Changeset, RevertListShowReviewMergeClose) {
  server.enqueue("POST", "/api/v1/change-sets", FakeReply::json(201, {{"number", 8}, {"files_changed", 2}}));
  // "--" lets the negative revision through; it is sent as -5 and printed as r-5.
  auto revert = run({"changeset", "revert", "-m", "Undo", "--", "-5"});
  ASSERT_EQ(revert.code, 0) << revert.err;
  EXPECT_EQ(revert.out, "CS-8 draft reverting r-5: 2 file(s)\n" + link("8") + "\n");

  server.enqueue("GET", "/api/v1/me", FakeReply::json(200, {{"id", "u 1"}}));
  server.enqueue("GET", "/api/v1/change-sets",
                 FakeReply::json(200, {{"items", {{{"number", 7}, {"state", "open"}, {"title", "T"}}}},
                                       {"next_cursor", "c2"}}));
  server.enqueue("GET", "/api/v1/change-sets", FakeReply::json(200, {{"items", {{{"number", 9}}}}}));
  // --mine first reads /me, then passes its id "u 1" as author=u+1. Pages are followed through
  // next_cursor until a reply has none, each with limit=1000.
  auto list = run({"changeset", "list", "--mine", "--needs-review", "--state", "open"});
  ASSERT_EQ(list.code, 0) << list.err;
  // Missing fields show as "-", and a missing base_revision shows as "rnull".
  EXPECT_EQ(list.out,
            "CHANGE SET  STATE  APPROVED  VALIDATED  AUTHOR  BASE   TITLE\n"
            "CS-7        open   -         -          -       rnull  T\n"
            "CS-9        -      -         -          -       rnull  -\n");

  server.enqueue("GET", "/api/v1/change-sets/a%20b%2Bc%2Fd", FakeReply::json(200, {{"number", 3}, {"title", "T"}}));
  server.enqueue("GET", "/api/v1/change-sets/a%20b%2Bc%2Fd/reviews", FakeReply::json(200, {{"items", json::array()}}));
  // The id is percent-encoded as one path segment: space as %20, "+" as %2B and "/" as %2F.
  auto show = run({"changeset", "show", "a b+c/d"});
  ASSERT_EQ(show.code, 0) << show.err;
  EXPECT_EQ(show.out.substr(0, show.out.find('\n')), "change set:   CS-3 T");

  server.enqueue("GET", "/api/v1/change-sets/17", FakeReply::json(200, {{"number", 17}, {"digest", "d1"}}));
  server.enqueue("POST", "/api/v1/change-sets/17/reviews",
                 FakeReply::json(201, {{"decision", "approve"}, {"acting_teams", {"ops", "sec", "audit"}}}));
  // The first --as takes two teams. The review reads the change set first, for the digest d1 it
  // sends, and acting_teams keeps the order given.
  auto review = run({"changeset", "review", "17", "approve", "--as", "ops", "sec", "--as", "audit", "-m", "ok"});
  ASSERT_EQ(review.code, 0) << review.err;
  EXPECT_EQ(review.out, "approve CS-17 as ops,sec,audit\n");

  server.enqueue("GET", "/api/v1/change-sets/17", FakeReply::json(200, {{"number", 17}}));
  server.enqueue("POST", "/api/v1/change-sets/17/merge", FakeReply::json(200, {{"revision", 12}}));
  // With no digest in the change set, the merge sends digest null, and start_rollout is false
  // without --rollout.
  auto merge = run({"changeset", "merge", "17"});
  ASSERT_EQ(merge.code, 0) << merge.err;
  EXPECT_EQ(merge.out, "merged CS-17 as r12\n");

  server.enqueue("POST", "/api/v1/change-sets/17/close", FakeReply::json(200, json::object()));
  auto close = run({"-o", "json", "changeset", "close", "17"});
  ASSERT_EQ(close.code, 0) << close.err;
  // JSON mode reports the closed change set as the string given.
  EXPECT_EQ(close.out, "{\n  \"closed\": \"17\"\n}\n");

  EXPECT_EQ(sent(), (std::vector<std::string>{
                        R"(POST /api/v1/change-sets {"external_ref":null,"revert_revision":-5,"title":"Undo"})",
                        "GET /api/v1/me",
                        "GET /api/v1/change-sets?state=open&author=u+1&needs_review_by_me=true&limit=1000",
                        "GET /api/v1/change-sets?state=open&author=u+1&needs_review_by_me=true&limit=1000&cursor=c2",
                        "GET /api/v1/change-sets/a%20b%2Bc%2Fd",
                        "GET /api/v1/change-sets/a%20b%2Bc%2Fd/reviews",
                        "GET /api/v1/change-sets/17",
                        R"(POST /api/v1/change-sets/17/reviews {"acting_teams":["ops","sec","audit"],)"
                        R"("comment":"ok","decision":"approve","digest":"d1"})",
                        "GET /api/v1/change-sets/17",
                        R"(POST /api/v1/change-sets/17/merge {"digest":null,"start_rollout":false})",
                        "POST /api/v1/change-sets/17/close {}",
                    }));
}

TEST_F(Changeset, JsonModePrintsTheNamedAnswers) {
  // The recorded number is -42, which must reach the path unchanged in show, merge and close.
  working_copy(base_json(5, "cs-1", -42, "open"), {}, {});
  json change_set = {{"number", -42}, {"digest", {{"sha", 1}}}};
  server.enqueue("GET", "/api/v1/change-sets/-42", FakeReply::json(200, change_set));
  server.enqueue("GET", "/api/v1/change-sets/-42/reviews", FakeReply::json(200, {{"items", json::array()}}));
  auto show = run_in_wc({"-o", "json", "changeset", "show"});
  ASSERT_EQ(show.code, 0) << show.err;
  // JSON show combines the two replies under change_set and reviews.
  EXPECT_EQ(json::parse(show.out), (json{{"change_set", change_set}, {"reviews", {{"items", json::array()}}}}));

  server.enqueue("GET", "/api/v1/change-sets/-42", FakeReply::json(200, change_set));
  server.enqueue("POST", "/api/v1/change-sets/-42/merge", FakeReply::json(200, {{"revision", 6}}));
  auto merge = run_in_wc({"-o", "json", "changeset", "merge", "--rollout"});
  ASSERT_EQ(merge.code, 0) << merge.err;
  EXPECT_EQ(merge.out, "{\n  \"revision\": 6\n}\n");

  server.enqueue("POST", "/api/v1/change-sets/-42/close", FakeReply::json(200, json::object()));
  auto close = run_in_wc({"-o", "json", "changeset", "close"});
  ASSERT_EQ(close.code, 0) << close.err;
  EXPECT_EQ(close.out, "{\n  \"closed\": \"-42\"\n}\n");
  // Index 3 is the merge POST. The digest object is sent back as it came, and --rollout sets
  // start_rollout true.
  EXPECT_EQ(sent()[3], R"(POST /api/v1/change-sets/-42/merge {"digest":{"sha":1},"start_rollout":true})");
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(Changeset, RefusalsSendNothing) {
  working_copy(base_json(5), {}, {});
  // Only the first line of standard error is compared. in_wc chooses between the working copy and
  // HOME, which has no .quillmesh.
  const struct {
    std::vector<std::string> argv;
    bool in_wc;
    const char* err;  // the first line
  } cases[] = {
      {{"changeset", "show", ""}, false, "error: CS cannot be empty"},
      {{"changeset", "close", ".."}, false, "error: CS cannot be \"..\""},
      {{"changeset", "review", ".", "approve"}, false, "error: CS cannot be \".\""},
      {{"changeset", "validate"}, false, "error: no change set given and the working copy has none"},
      {{"changeset", "merge"}, true, "error: no change set given and the working copy has none"},
      {{"changeset", "review", "17", "Approve"}, false, "error: invalid value 'Approve' for '<DECISION>'"},
      {{"changeset", "review", "--as", "ops", "17", "approve"}, false,
       "error: the following required arguments were not provided:"},
      {{"changeset", "revert", "-m", "t", "-5"}, false, "error: unexpected argument '-5' found"},
      {{"changeset", "submit"}, true, "error: the following required arguments were not provided:"},
  };
  for (const auto& c : cases) {
    auto r = c.in_wc ? run_in_wc(c.argv) : run(c.argv);
    EXPECT_EQ(r.code, 2) << c.argv.back();
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err) << c.argv.back();
  }
  // Bare "changeset" prints the group help on standard error and exits 2.
  auto help = run({"changeset"});
  EXPECT_EQ(help.code, 2);
  EXPECT_NE(help.err.find("  submit    Create or update the change set"), std::string::npos) << help.err;
  // No case reached the server, since requests are never cleared in this test.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace qm
