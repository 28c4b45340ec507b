/*
 * Unit tests for the `test` command's text views and for write_trial_output. The view tests give
 * hand-built JSON replies to the formatters and compare whole strings, including how missing or
 * wrongly typed members fall back to "-", 0 or nothing. The TrialOutput fixture gives each test a
 * fresh temporary directory and a CommandContext whose stderr is captured in memory, so warnings
 * can be compared as text. The output tests check which evidence parts become files, what stays in
 * the reply and in result.json, and that a failing part ends the output before result.json is
 * written.
 */
#include "commands/testing/test.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "output/stream.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(TestViews, TrialStepLines) {
  // Each case pairs a step number and a step object with the expected line.
  struct Case {
    size_t number;
    const char* step;
    const char* line;
  };
  const Case cases[] = {
      {1, R"({"result": "passed", "name": "open", "line": 3})", "  01 passed open (line 3)\n"},
      {2, R"({"result": "failed", "name": "click", "line": 0, "error": "no such element"})",
       "  02 failed click (line 0): no such element\n"},
      {10, R"({"name": "x"})", "  10 - x\n"},
      {100, R"({"result": 1, "name": 2, "line": "4", "error": null})", "  100 - \n"},
      {3, R"({"result": "", "line": 1.5})", "  03  \n"},
  };
  // The step text is streamed on failure so the failing case is named.
  for (const Case& c : cases) EXPECT_EQ(trial_step_line(c.number, Json::parse(c.step)), c.line) << c.step;
}

TEST(TestViews, TrialResultText) {
  // An empty message still adds an empty line, since only an absent or non-string message is
  // skipped; the output loses its trailing " \n\n".
  EXPECT_EQ(trial_result_text(Json::parse(R"({
      "test": "login", "result": "failed", "duration_ms": 1234, "runner": {"name": "web-1"},
      "steps": [{"result": "passed", "name": "open"}, {"result": "failed", "name": "submit", "error": "timeout"}],
      "message": "", "output": "line 1\nline 2 \n\n"})")),
            "login: failed in 1234 ms on web-1\n"
            "  01 passed open\n"
            "  02 failed submit: timeout\n"
            "\n"
            "--- output\n"
            "line 1\nline 2\n");
  // A string duration gives 0, a runner that is not an object gives "-", and a blank output still
  // prints the header followed by an empty line.
  EXPECT_EQ(trial_result_text(Json::parse(R"({"duration_ms": "5", "runner": "web-1", "output": " \n"})")),
            "-: - in 0 ms on -\n--- output\n\n");
  // Unicode white space at the end goes too; a bad byte is never white space.
  EXPECT_EQ(trial_result_text(Json::parse("{\"output\": \"done\u00a0\u3000\\n\"}")),
            "-: - in 0 ms on -\n--- output\ndone\n");
  // Built as a Json value rather than parsed, so the lone byte reaches the formatter as it is.
  EXPECT_EQ(trial_result_text(Json{{"output", "done\xa0"}}), "-: - in 0 ms on -\n--- output\ndone\xa0\n");
  // An empty output leaves out the section and a non-string message prints nothing.
  EXPECT_EQ(trial_result_text(Json::parse(R"({"test": "t", "output": "", "message": 3})")), "t: - in 0 ms on -\n");
}

TEST(TestViews, TextCompanionName) {
  // Only a lowercase ".json" suffix is replaced, every repeat of it; any other name just gains
  // ".txt".
  const std::pair<const char*, const char*> cases[] = {
      {"snapshot.json", "snapshot.txt"}, {"a.json.json", "a.txt"}, {"console", "console.txt"},
      {"x.JSON", "x.JSON.txt"},          {"shot.png", "shot.png.txt"}, {".json", ".txt"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(trial_text_name(name), want) << name;
}

TEST(TestViews, TestDetail) {
  // An empty monitor list and recent runs given as an object both leave out their tables; the
  // selector prints as key=value.
  EXPECT_EQ(test_detail_text(Json::parse(R"({"name": "login", "owner": "qa", "selector": {"a": "b"},
                                              "monitor_summaries": [], "recent_runs": {}})")),
            "name:     login\nowner:    qa\npath:     -\ntarget:   -\ntimeout:  -\nselector: a=b\n");
  // Timestamps are cut to whole seconds: ".678Z" and ".6Z" both end as "05Z"; absent columns show
  // "-".
  EXPECT_EQ(test_detail_text(Json::parse(R"({"name": "login",
      "monitor_summaries": [{"name": "m", "interval": "5m", "runners": {"total": 2, "failed": 1},
                             "last_run_at": "2026-01-02T03:04:05.678Z"}],
      "recent_runs": [{"id": "r1", "result": "passed", "started_at": "2026-01-02T03:04:05.6Z"}]})")),
            "name:     login\nowner:    -\npath:     -\ntarget:   -\ntimeout:  -\nselector: -\n"
            "\n"
            "MONITOR  INTERVAL  RUNNERS  FAILED  LAST RUN\n"
            "m        5m        2        1       2026-01-02T03:04:05Z\n"
            "\n"
            "RUN  MONITOR  SUITE RUN  RUNNER  RESULT  STARTED\n"
            "r1   -        -          -       passed  2026-01-02T03:04:05Z\n");
}

TEST(TestViews, RunDetail) {
  // Params are sorted by key; a string secretRef shows as secret:db and a non-string one as its
  // key and value. A step shows its result, else its outcome, else "-"; the duration goes in
  // parentheses and the error is preferred to the message.
  EXPECT_EQ(run_detail_text(Json::parse(R"({
      "id": "r1", "test": "login", "result": "failed", "message": "step 2", "environment": "prod",
      "params": {"b": 2, "a": {"secretRef": "db"}, "c": {"secretRef": 1}}, "revision": 12,
      "started_at": "2026-01-02T03:04:05.678Z", "duration_ms": 900,
      "steps": [{"outcome": "skipped", "name": "a"},
                {"result": "failed", "outcome": "x", "name": "b", "duration_ms": 12, "error": "e", "message": "m"},
                {"message": "only a message"}],
      "evidence": [{"idx": 0, "step": 2, "kind": "screenshot", "media_type": "image/png", "size": 10}]})")),
            "run:         r1\n"
            "test:        login\n"
            "monitor:     -\n"
            "suite run:   -\n"
            "runner:      -\n"
            "result:      failed: step 2\n"
            "environment: prod\n"
            "params:      a=secret:db,b=2,c=secretRef=1\n"
            "revision:    12\n"
            "started:     2026-01-02T03:04:05Z\n"
            "duration:    900 ms\n"
            "\n"
            "steps:\n"
            "  skipped a\n"
            "  failed b (12 ms): e\n"
            "  - : only a message\n"
            "\n"
            "evidence:\n"
            "  IDX  STEP  KIND        TYPE       SIZE\n"
            "  0    2     screenshot  image/png  10\n");
  // Empty params and a string duration show "-", and an empty step list leaves out the steps
  // section.
  const std::string bare = run_detail_text(Json::parse(R"({"params": {}, "duration_ms": "9", "steps": []})"));
  EXPECT_NE(bare.find("params:      -\n"), std::string::npos) << bare;
  EXPECT_NE(bare.find("duration:    -\n"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("steps:"), std::string::npos) << bare;
}

TEST(TestViews, History) {
  // Flaky 1 of 3 shows as 33%; a p50 of 1234 ms shows as 1.2s and a non-number p95 as "-". The
  // second item has no environment, and its final_cases of 0 leaves out the flaky clause although
  // flaky_cases is 2.
  EXPECT_EQ(test_history_text(Json::parse(R"({"items": [
      {"environment": "prod", "runs": 5, "passed": 3, "failed": 1, "error": 1, "final_cases": 3, "flaky_cases": 1,
       "days": [{"day": "2026-01-01", "passed": 3, "failed": 1, "error": 0, "p50_ms": 1234, "p95_ms": "x"}]},
      {"runs": 0, "final_cases": 0, "flaky_cases": 2}]})"),
                              "login", 7),
            "environment prod: 5 run(s), 3 passed, 1 failed, 1 error; flaky 1 of 3 suite run case(s) (33%)\n"
            "  DAY         PASSED  FAILED  ERROR  P50   P95\n"
            "  2026-01-01  3       1       0      1.2s  -\n"
            "\n"
            "no environment: 0 run(s), 0 passed, 0 failed, 0 error\n"
            "  DAY  PASSED  FAILED  ERROR  P50  P95\n"
            "\n"
            "kept runs of the last 7 days only (durations of passed runs)\n");
  // Missing, empty and non-array items all give the single line that names the test and the day
  // count.
  for (const char* reply : {R"({})", R"({"items": []})", R"({"items": {}})"})
    EXPECT_EQ(test_history_text(Json::parse(reply), "my test", 30), "my test: no kept runs in the last 30 days\n");
}

class TrialOutput : public ::testing::Test {
 protected:
  test::TempDir dir;
  CommandContext ctx;
  // Points into the writer that ctx.stderr owns; it stays valid as long as ctx does.
  MemoryWriter* err = nullptr;

  void SetUp() override {
    // Ownership moves into ctx, and only this raw pointer is kept for reading back the text.
    auto e = std::make_unique<MemoryWriter>();
    err = e.get();
    ctx.stderr = std::move(e);
  }
  // Turns the returned display paths into names relative to `out`, so the assertions do not depend
  // on the temporary directory.
  std::vector<std::string> names(const std::vector<std::string>& paths, const fs::path& out) {
    std::vector<std::string> rel;
    for (const std::string& p : paths) rel.push_back(fs::path(p).lexically_relative(out).string());
    return rel;
  }
};

TEST_F(TrialOutput, PartsThenResultWithoutTheWrittenContents) {
  // A path-like name is cut to "x.png", a part without a name is written as "evidence", a
  // non-string text is removed and not written, a part without data or with null data keeps its
  // text, and "dir/" and "a/.." are left whole.
  Json reply = {{"test", "login"},
                {"evidence", Json::array({
                                 {{"part", "snapshot-2.json"}, {"data", base64_encode("{}")}, {"text", "page"}},
                                 {{"part", "..\\../x.png"}, {"data", base64_encode("png")}},
                                 {{"data", base64_encode("e")}, {"text", 3}},
                                 {{"part", "no-data"}, {"text", "kept"}},
                                 {{"part", "null-data"}, {"data", nullptr}, {"text", "kept too"}},
                                 {{"part", "dir/"}, {"data", "AAAA"}},
                                 {{"part", "a/.."}, {"data", "AAAA"}},
                                 "not an object",
                             })}};
  // Neither level of `out` exists yet, so the call has to create both.
  fs::path out = dir.path() / "new/out";
  Result<std::vector<std::string>> written = write_trial_output(ctx, reply, out);
  ASSERT_TRUE(written.ok()) << written.error().chain();
  // result.json comes first, then each part in write order followed by its text companion.
  EXPECT_EQ(names(*written, out),
            (std::vector<std::string>{"result.json", "snapshot-2.json", "snapshot-2.txt", "x.png", "evidence"}));
  EXPECT_EQ(dir.read("new/out/snapshot-2.json"), "{}");
  EXPECT_EQ(dir.read("new/out/snapshot-2.txt"), "page");
  EXPECT_EQ(dir.read("new/out/x.png"), "png");
  EXPECT_EQ(dir.read("new/out/evidence"), "e");
  // The parts without a usable name are left as they came.
  Json want = {{"test", "login"},
               {"evidence", Json::array({{{"part", "snapshot-2.json"}},
                                         {{"part", "..\\../x.png"}},
                                         Json::object(),
                                         {{"part", "no-data"}, {"text", "kept"}},
                                         {{"part", "null-data"}, {"text", "kept too"}},
                                         {{"part", "dir/"}, {"data", "AAAA"}},
                                         {{"part", "a/.."}, {"data", "AAAA"}},
                                         "not an object"})}};
  // The reply is changed in place, and result.json holds that same stripped reply.
  EXPECT_EQ(reply, want);
  EXPECT_EQ(Json::parse(dir.read("new/out/result.json")), want);
  EXPECT_EQ(dir.read("new/out/result.json").back(), '\n');
  // There is no clash here, so nothing goes to stderr.
  EXPECT_EQ(err->text(), "");
}

TEST_F(TrialOutput, ATakenNameIsNotWrittenTwice) {
  // "other/shot.json" is cut to "shot.json"; "shot.txt" is the first part's text name; result.json
  // is reserved; "shot" with a text needs "shot.txt".
  Json reply = {{"evidence", Json::array({
                                 {{"part", "shot.json"}, {"data", base64_encode("first")}, {"text", "first text"}},
                                 {{"part", "other/shot.json"}, {"data", base64_encode("second")}},
                                 {{"part", "shot.txt"}, {"data", base64_encode("third")}},
                                 {{"part", "result.json"}, {"data", base64_encode("{\"forged\": 1}")}},
                                 {{"part", "shot"}, {"data", base64_encode("fourth")}, {"text", "clash"}},
                             })}};
  fs::path out = dir.path() / "out";
  Result<std::vector<std::string>> written = write_trial_output(ctx, reply, out);
  ASSERT_TRUE(written.ok()) << written.error().chain();
  EXPECT_EQ(names(*written, out), (std::vector<std::string>{"result.json", "shot.json", "shot.txt"}));
  EXPECT_EQ(dir.read("out/shot.json"), "first");
  EXPECT_EQ(dir.read("out/shot.txt"), "first text");
  // A part is skipped whole when only its text name clashes.
  EXPECT_FALSE(fs::exists(out / "shot"));
  EXPECT_EQ(Json::parse(dir.read("out/result.json")),
            Json::parse(R"({"evidence": [{"part": "shot.json"}, {"part": "other/shot.json"}, {"part": "shot.txt"},
                                         {"part": "result.json"}, {"part": "shot"}]})"));
  // Each warning names the part as it came and the name that was already taken.
  EXPECT_EQ(err->text(),
            "warning: evidence part other/shot.json not written: shot.json is already taken by this result\n"
            "warning: evidence part shot.txt not written: shot.txt is already taken by this result\n"
            "warning: evidence part result.json not written: result.json is already taken by this result\n"
            "warning: evidence part shot not written: shot.txt is already taken by this result\n");
}

TEST_F(TrialOutput, FailuresStopTheOutput) {
  // Each of these data strings is refused by the decoder, and part a before it is valid, so the
  // failure comes after a part was written.
  for (const char* data : {"AAA", "AA=A", "AB==", "AAAA\n", "!!!!"}) {
    Json reply = {{"evidence", Json::array({{{"part", "a"}, {"data", "YQ=="}}, {{"part", "b"}, {"data", data}}})}};
    Result<std::vector<std::string>> written = write_trial_output(ctx, reply, dir.path() / "bad");
    ASSERT_FALSE(written.ok()) << data;
    // The decode error carries the part's name as its context.
    EXPECT_TRUE(written.error().chain().starts_with("evidence part b: ")) << written.error().chain();
    EXPECT_FALSE(fs::exists(dir.path() / "bad/b")) << data;
    EXPECT_FALSE(fs::exists(dir.path() / "bad/result.json")) << data;
  }
  // A plain file in the path makes creating the directory fail.
  dir.write("plain", "x");
  Json reply = Json::object();
  EXPECT_FALSE(write_trial_output(ctx, reply, dir.path() / "plain/sub").ok());
  // A link planted where a part goes is replaced, never written through.
  fs::create_directories(dir.path() / "linked");
  dir.write("target", "keep");
  fs::create_symlink(dir.path() / "target", dir.path() / "linked/a");
  Json linked = {{"evidence", Json::array({{{"part", "a"}, {"data", "YQ=="}}})}};
  // The part is written over the existing link.
  ASSERT_TRUE(write_trial_output(ctx, linked, dir.path() / "linked").ok());
  EXPECT_EQ(dir.read("target"), "keep");
  EXPECT_EQ(dir.read("linked/a"), "a");
}

}  // namespace
}  // namespace qm
