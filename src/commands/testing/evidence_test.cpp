/*
 * Tests the evidence file naming, the numbering of names already taken, and downloads against a
 * fake server. The download tests check request order, the file contents on disk, that files stay
 * inside the target directory, and what remains after a failure.
 */
#include "commands/testing/evidence.h"

#include <gtest/gtest.h>

#include "e2e/server/fake_server.h"
#include "http/transport.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;

TEST(Evidence, FileNames) {
  struct Case {
    const char* item;
    const char* name;
  };
  // Edge cases: negative and very large idx values, a string idx, an unknown or differently cased
  // media type, and kinds that try to leave the directory or hold a backslash or NUL.
  const Case cases[] = {
      {R"({"idx": 7, "kind": "frame", "media_type": "image/jpeg"})", "frames/0007.jpg"},
      {R"({"idx": 12345, "kind": "frame", "media_type": "image/png"})", "frames/12345.png"},
      {R"({"idx": -7, "kind": "frame"})", "frames/-007.bin"},
      {R"({"idx": 3, "kind": "trace", "media_type": "application/json"})", "trace.json"},
      {R"({"idx": 4, "kind": "console", "media_type": "text/plain"})", "console.txt"},
      {R"({"kind": "network", "media_type": "text/html"})", "network.html"},
      {R"({"idx": 3, "kind": "screenshot", "media_type": "image/png"})", "3-screenshot.png"},
      {R"({"idx": 2})", "2-evidence.bin"},
      {R"({"kind": "snapshot"})", "0-snapshot.bin"},
      {R"({"idx": "5", "kind": 5})", "0-evidence.bin"},
      {R"({"idx": 18446744073709551615, "kind": "dom"})", "18446744073709551615-dom.bin"},
      {R"({"idx": 1, "kind": "x", "media_type": "image/PNG"})", "1-x.bin"},
      {R"({"idx": 1, "kind": "x", "media_type": "application/json; charset=utf-8"})", "1-x.bin"},
      // The kind comes from the server: never a path of its own.
      {R"({"idx": 1, "kind": "x/../../../.bashrc"})", "1-x_.._.._.._.bashrc.bin"},
      {R"({"idx": 1, "kind": ".."})", "1-unnamed.bin"},
      {R"({"idx": 1, "kind": "a\\b\u0000c"})", "1-a_b_c.bin"},
  };
  for (const Case& c : cases) EXPECT_EQ(evidence_file_name(Json::parse(c.item)), c.name) << c.item;
}

TEST(EvidenceNames, ATakenNameGetsANumberBeforeItsExtension) {
  // "trace-2.json" is already taken, so trace.json goes to 3. The dots in ".hidden" and "a.b/c"
  // sit at or before the last component's start, so the number goes at the end.
  const TakenNames taken = {"trace.json", "trace-2.json", "frames/0001.png", "log", ".hidden", "a.b/c"};
  const std::pair<const char*, const char*> cases[] = {
      {"console.json", "console.json"}, {"trace.json", "trace-3.json"}, {"frames/0001.png", "frames/0001-2.png"},
      {"log", "log-2"},                 {".hidden", ".hidden-2"},       {"a.b/c", "a.b/c-2"},
  };
  for (const auto& [name, free] : cases) EXPECT_EQ(free_file_name(taken, name), free) << name;

  // Handed out one after another, the numbering goes on from the last one.
  TakenNames given = {"trace.json", "trace-3.json"};
  // The trace: trace-2 is free and the counter becomes 3. 3 is taken, so 4 is given and the
  // counter becomes 5. Then 5 is given and the counter becomes 6.
  size_t next = 2;
  for (const char* expected : {"trace-2.json", "trace-4.json", "trace-5.json"}) {
    std::string name = free_file_name(given, "trace.json", &next);
    EXPECT_EQ(name, expected);
    given.insert(name);
  }
  EXPECT_EQ(next, 6u);
}

// Each download builds a fresh client pointed at the fake server, so the tests share nothing but
// the server's queue and the temporary directory.
class EvidenceDownload : public ::testing::Test {
 protected:
  test::FakeServer server;
  test::TempDir dir;

  Result<std::vector<std::string>> download(std::string_view run, const Json& value, const fs::path& to) {
    CommandContext ctx;
    ctx.api = build_http_client(server.url(), "qmt_test", std::nullopt).value();
    return download_test_evidence(ctx, run, value, to);
  }
};

TEST_F(EvidenceDownload, EachItemFetchedAndWrittenInTurn) {
  // Replies are queued in the order the items are listed. The run id "r/1" must arrive encoded as
  // "r%2F1".
  server.enqueue("GET", "/api/v1/test-runs/r%2F1/evidence/7", FakeReply::text(200, "jpeg bytes"));
  server.enqueue("GET", "/api/v1/test-runs/r%2F1/evidence/1", FakeReply::text(200, "trace one"));
  server.enqueue("GET", "/api/v1/test-runs/r%2F1/evidence/2", FakeReply::text(200, "trace two"));
  server.enqueue("GET", "/api/v1/test-runs/r%2F1/evidence/0", FakeReply::text(200, std::string("\0\1", 2)));
  Json run = Json::parse(R"({"evidence": [
      {"idx": 7, "kind": "frame", "media_type": "image/jpeg"},
      {"idx": 1, "kind": "trace"}, {"idx": 2, "kind": "trace"},
      {"kind": "../../escape"}]})");
  fs::path to = dir.path() / "out/ev";
  Result<std::vector<std::string>> written = download("r/1", run, to);
  ASSERT_TRUE(written.ok()) << written.error().chain();
  // Two traces: each its own file, neither replacing the other.
  EXPECT_EQ(*written, (std::vector<std::string>{
                          test::shown_path(to / "frames/0007.jpg"), test::shown_path(to / "trace.bin"),
                          test::shown_path(to / "trace-2.bin"), test::shown_path(to / "0-.._.._escape.bin")}));
  EXPECT_EQ(dir.read("out/ev/frames/0007.jpg"), "jpeg bytes");
  EXPECT_EQ(dir.read("out/ev/trace.bin"), "trace one");
  EXPECT_EQ(dir.read("out/ev/trace-2.bin"), "trace two");
  // The binary bytes, including a NUL, are written unchanged.
  EXPECT_EQ(dir.read("out/ev/0-.._.._escape.bin"), std::string("\0\1", 2));
  // Nothing was written two levels up, the place the raw kind pointed to.
  EXPECT_FALSE(fs::exists(dir.path() / "escape.bin"));
}

TEST_F(EvidenceDownload, NoEvidenceOnlyMakesTheDirectoryAndAFailureKeepsWhatWasWritten) {
  // Evidence that is missing, empty, an object, or a run that is itself an array: each makes only
  // the directory.
  for (const char* run : {R"({})", R"({"evidence": []})", R"({"evidence": {"idx": 1}})", R"([1])"}) {
    fs::path to = dir.path() / "empty";
    fs::remove_all(to);
    EXPECT_EQ(download("r", Json::parse(run), to).value(), std::vector<std::string>{}) << run;
    EXPECT_TRUE(fs::is_directory(to)) << run;
  }
  // None of those four downloads made a request.
  EXPECT_TRUE(server.requests().empty());

  server.enqueue("GET", "/api/v1/test-runs/r/evidence/1", FakeReply::text(200, "one"));
  // The 404 for idx 2 ends the download, so idx 3 is never requested and only two requests reach
  // the server.
  server.enqueue("GET", "/api/v1/test-runs/r/evidence/2", FakeReply::json(404, {{"detail", "gone"}}));
  Json run = Json::parse(R"({"evidence": [{"idx": 1}, {"idx": 2}, {"idx": 3}]})");
  EXPECT_FALSE(download("r", run, dir.path() / "partial").ok());
  EXPECT_EQ(dir.read("partial/1-evidence.bin"), "one");
  EXPECT_EQ(server.requests().size(), 2u);

  // A plain file stands where a parent directory is needed, so the directory cannot be made.
  dir.write("file", "x");
  EXPECT_FALSE(download("r", run, dir.path() / "file/sub").ok());
  // The folder that could not be made is named in the error.
  Result<std::vector<std::string>> blocked = download("r", run, dir.path() / "file/sub");
  ASSERT_FALSE(blocked.ok());
  // The error text contains the shown path followed by ": ".
  EXPECT_NE(blocked.error().chain().find(test::shown_path("file/sub") + ": "), std::string::npos)
      << blocked.error().chain();
}

}  // namespace
}  // namespace qm
