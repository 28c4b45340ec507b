// `spec pull` and `status` through the built binary against the fake API
// server: what is written, what is refused before any request, and what a
// hostile archive or a planted link can reach.
#include <filesystem>

#include <gtest/gtest.h>

#include "e2e/workcopy_fixture.h"
#include "support/platform.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using test::FakeServer;
using test::kLayer;
using test::listing;
using test::TarBuilder;
using test::WorkCopy;

TEST_F(WorkCopy, PullWritesTheTreeAndReportsIt) {
  // The archive holds a folder entry (type '5'), a symbolic link entry (type '2') and two files.
  // The link is neither written nor counted, so the report says 2 files.
  serve_revision(3, TarBuilder()
                        .add({.name = "layers/", .type = '5'})
                        .file("layers/web.toml", kLayer)
                        .add({.name = "layers/link.toml", .type = '2'})
                        .file("routes/r.toml", "r = 1\n")
                        .end());
  // The target and its missing parents are created.
  auto r = run({"spec", "pull", "new/wc"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "r3: 2 files in " + test::shown_path(home.path() / "new/wc") + "\n");
  // With no --revision, pull asks for the latest revision and then fetches its archive.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/v1/spec/revisions/latest", "/api/v1/spec/revisions/3/archive"}));
  // The base copy under .quillmesh/base mirrors the written tree, next to base.json.
  EXPECT_EQ(listing(home.path() / "new/wc"),
            (std::vector<std::string>{".quillmesh/", ".quillmesh/base.json", ".quillmesh/base/",
                                      ".quillmesh/base/layers/", ".quillmesh/base/layers/web.toml",
                                      ".quillmesh/base/routes/", ".quillmesh/base/routes/r.toml", "layers/",
                                      "layers/web.toml", "routes/", "routes/r.toml"}));
  EXPECT_EQ(home.read("new/wc/.quillmesh/base.json"), "{\n  \"revision\": 3\n}\n");
  EXPECT_EQ(home.read("new/wc/layers/web.toml"), kLayer);

  // The default target is the current directory with a "." joined on; a
  // given revision is fetched without asking for the latest.
  fs::create_directories(home.path() / "here/.git");
  home.write("here/README.md", "hi");
  home.write("here/.hidden/x.toml", "not counted");
  server.clear_requests();
  serve_revision(-2, TarBuilder().end(), false);
  // A negative revision is passed on as given. Only the archive is fetched, with no request for
  // the latest.
  auto json = run({"-o", "json", "spec", "pull", "--revision", "-2"}, home.path() / "here");
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(targets(), std::vector<std::string>{"/api/v1/spec/revisions/-2/archive"});
  // With no target given, the reported dir is the current directory with "." joined on.
  EXPECT_EQ(json.out, "{\n  \"dir\": " + test::json_text(test::shown_path(home.path() / "here/.")) + ",\n  \"files\": 0,\n  \"revision\": -2\n}\n");
  EXPECT_EQ(home.read("here/README.md"), "hi");
  EXPECT_EQ(home.read("here/.quillmesh/base.json"), "{\n  \"revision\": -2\n}\n");

  // A regular file as the target passes the checks and fails at the writing.
  home.write("afile", "x");
  server.clear_requests();
  serve_revision(3, TarBuilder().file("a.toml", "a").end());
  // The file passes every check before the requests, so latest and archive are both fetched. The
  // write then fails with the system's "Not a directory" error, and the file is left intact.
  auto file = run({"spec", "pull", "afile"});
  EXPECT_EQ(file.code, 1);
  EXPECT_EQ(file.err, "error: Not a directory (os error 20)\n");
  EXPECT_EQ(targets().size(), 2u);
  EXPECT_EQ(home.read("afile"), "x");
}

TEST_F(WorkCopy, RefusalsComeBeforeAnyRequest) {
  // The base is r5 with two files, so the edits below make two changes.
  pull("wc", 5, TarBuilder().file("layers/a.toml", "a").file("layers/b.toml", "b").end());
  // A plain folder that already holds a .toml file.
  home.write("plain/layers/a.toml", "mine");
  fs::create_directories(home.path() / "wc/layers/sub");
  const struct {
    std::string dir;
    std::string message;
  } cases[] = {
      {"plain", test::shown_path(home.path() / "plain") + " already contains spec files"},
      {"wc/layers/sub", test::shown_path(home.path() / "wc/layers/sub") + " is inside the working copy " +
                            test::shown_path(home.path() / "wc")},
  };
  for (const auto& c : cases) {
    // Both refusals exit 2 and name the folder in question.
    auto r = run({"spec", "pull", c.dir});
    EXPECT_EQ(r.code, 2) << c.dir;
    EXPECT_EQ(r.err, "error: " + c.message + "\n");
  }
  // One edit and one deletion: two changed files, which block a pull over the working copy.
  home.write("wc/layers/a.toml", "edited");
  fs::remove(home.path() / "wc/layers/b.toml");
  auto changed = run({"spec", "pull", "wc"});
  EXPECT_EQ(changed.code, 2);
  EXPECT_EQ(changed.err,
            "error: the working copy has 2 changed file(s); submit them, or use `quillctl rebase`\n");
  // Every refusal here came before any request.
  EXPECT_TRUE(targets().empty());
  EXPECT_EQ(home.read("wc/layers/a.toml"), "edited");
}

TEST_F(WorkCopy, PullingAnotherRevisionDropsWhatItLacks) {
  pull("wc", 5, TarBuilder().file("layers/a.toml", "a").file("old/gone.toml", "g").end());
  // Records an open change set, which a move to another revision must drop.
  home.write("wc/.quillmesh/base.json",
             "{\"revision\": 5, \"change_set\": {\"id\": \"cs-1\", \"number\": 4, \"state\": \"open\"}}");
  home.write("wc/mine/new.toml", kLayer);
  // A base copy equal to the file makes mine/new.toml count as unchanged. r6 lacks it, so the pull
  // removes it with its folder, like old/gone.toml.
  home.write("wc/.quillmesh/base/mine/new.toml", kLayer);  // unchanged against the base
  serve_revision(6, TarBuilder().file("layers/a.toml", "a6").end());
  auto r = run({"spec", "pull"}, home.path() / "wc");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(listing(home.path() / "wc"),
            (std::vector<std::string>{".quillmesh/", ".quillmesh/base.json", ".quillmesh/base/",
                                      ".quillmesh/base/layers/", ".quillmesh/base/layers/a.toml", "layers/",
                                      "layers/a.toml"}));
  EXPECT_EQ(home.read("wc/.quillmesh/base.json"), "{\n  \"revision\": 6\n}\n") << "another revision drops the change set";
}

TEST_F(WorkCopy, SameRevisionKeepsAnOpenChangeSet) {
  // The expected text after a kept change set: the file as the client writes it.
  const std::string recorded =
      "{\n  \"revision\": 5,\n  \"change_set\": {\n    \"id\": \"cs 1\",\n    \"number\": 4,\n    \"state\": \"draft\"\n  }\n}\n";
  const struct {
    FakeReply answer;
    bool kept;
  } cases[] = {
      {FakeReply::json(200, {{"state", "merged"}}), false},
      {FakeReply::json(200, {{"state", "closed"}}), false},
      {FakeReply::json(404, {{"title", "gone"}}), false},
      {FakeReply::json(200, {{"state", "in_review"}}), true},
      {FakeReply::json(200, {{"state", 3}}), true},
      {FakeReply::json(200, {{"id", "cs 1"}}), true},
  };
  pull("wc", 5, TarBuilder().file("a.toml", "a").end());
  for (const auto& c : cases) {
    // Each case restores the record and the change set reply, since a case can rewrite base.json.
    home.write("wc/.quillmesh/base.json", recorded);
    serve_revision(5, TarBuilder().file("a.toml", "a").end(), false);
    server.enqueue("GET", "/api/v1/change-sets/cs%201", c.answer);
    auto r = run({"spec", "pull", "--revision", "5"}, home.path() / "wc");
    ASSERT_EQ(r.code, 0) << r.err;
    // The change set is asked about after the revision is fetched.
    EXPECT_EQ(targets().back(), "/api/v1/change-sets/cs%201");
    EXPECT_EQ(home.read("wc/.quillmesh/base.json"), c.kept ? recorded : "{\n  \"revision\": 5\n}\n") << c.answer.body;
    server.clear_requests();
  }
  // Any other failure of that request ends the pull before a write.
  home.write("wc/.quillmesh/base.json", recorded);
  // The revision's content differs from the working file, so a write would show in a.toml.
  serve_revision(5, TarBuilder().file("a.toml", "changed").end(), false);
  // The same 500 is queued several times so any repeat of the request also fails.
  server.enqueue("GET", "/api/v1/change-sets/cs%201", FakeReply::json(500, {{"title", "down"}}));
  server.enqueue("GET", "/api/v1/change-sets/cs%201", FakeReply::json(500, {{"title", "down"}}));
  server.enqueue("GET", "/api/v1/change-sets/cs%201", FakeReply::json(500, {{"title", "down"}}));
  server.enqueue("GET", "/api/v1/change-sets/cs%201", FakeReply::json(500, {{"title", "down"}}));
  auto failed = run({"spec", "pull", "--revision", "5"}, home.path() / "wc");
  EXPECT_NE(failed.code, 0);
  // The pull stops before writing: a.toml keeps its old content.
  EXPECT_EQ(home.read("wc/a.toml"), "a");
}

TEST_F(WorkCopy, HostileArchivesAndPlantedLinksReachNothingOutside) {
  home.write("outside/keep.toml", "keep");
  const struct {
    const char* what;
    std::string body;
    std::string error;
  } cases[] = {
      {"escaping path", archive(TarBuilder().file("../outside/keep.toml", "evil").end()),
       "archive contains an invalid path ../outside/keep.toml"},
      {"absolute path", archive(TarBuilder().file((home.path() / "outside/keep.toml").string(), "evil").end()),
       "archive contains an invalid path " + (home.path() / "outside/keep.toml").string()},
      {"a file where a folder goes",
       archive(TarBuilder().file("layers/a.toml", "a").file("layers/a.toml/b.toml", "b").end()),
       "the revision archive holds both layers/a.toml and layers/a.toml/b.toml: one path cannot be a file and a "
       "folder"},
      {"not gzip", "PK\x03\x04", "invalid gzip stream: incorrect header check"},
      {"a bomb", test::gzip_repeated(std::string(1 << 20, '\0'), 600), "archive larger than 536870912 bytes"},
  };
  for (const auto& c : cases) {
    server.enqueue("GET", "/api/v1/spec/revisions/latest", FakeReply::json(200, {{"revision", 1}}));
    server.enqueue("GET", "/api/v1/spec/revisions/1/archive", FakeReply::text(200, c.body));
    auto r = run({"spec", "pull", "target"});
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_EQ(r.err, "error: " + c.error + "\n") << c.what;
    // A refused archive leaves no target folder behind.
    EXPECT_FALSE(fs::exists(home.path() / "target")) << c.what;
  }

  // A link planted in the target is not followed by the writes.
  fs::create_directories(home.path() / "target");
  // The target's layers entry is a link to the outside folder, where the archive's keep.toml would
  // land if the link were followed.
  test::make_directory_link(home.path() / "outside", home.path() / "target/layers");
  serve_revision(1, TarBuilder().file("layers/keep.toml", "evil").end());
  auto r = run({"spec", "pull", "target"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: writing " + test::shown_path(home.path() / "target/layers/keep.toml") +
                       ": refusing to write through a symbolic link: \"layers\" is a symbolic link\n");
  EXPECT_EQ(listing(home.path() / "outside"), std::vector<std::string>{"keep.toml"});
  EXPECT_EQ(home.read("outside/keep.toml"), "keep");

  // 4.0 is not taken as a revision number. The error repeats the reply as compact JSON.
  server.enqueue("GET", "/api/v1/spec/revisions/latest", FakeReply::json(200, {{"revision", 4.0}}));
  auto bad = run({"spec", "pull", "other"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "error: no revision in {\"revision\":4.0}\n");
}

// A file where the revision needs a folder, or a folder where it needs a
// file, spelt as the revision spells it, is refused by a first pull, a pull
// over a working copy and a rebase, naming it, before the move is recorded:
// the entry stays as it was, and the working copy is not left half-way.
TEST_F(WorkCopy, AnEntryInTheRevisionsWayIsRefusedBeforeTheMoveIsRecorded) {
  const struct {
    std::string local;  // the user's file, or folder holding notes.txt when it ends in "/"
    std::string path;   // the revision's
    std::string err;
  } cases[] = {
      {"docs", "docs/a.toml", "the file docs stands where r2 writes docs/a.toml"},
      {"layers/web.toml/", "layers/web.toml", "the folder layers/web.toml stands where r2 writes layers/web.toml"},
  };
  const TarBuilder r1 = TarBuilder().file("keep.toml", "k\n").end();
  for (const auto& c : cases) {
    // A folder case plants notes.txt inside the folder, so the folder is not empty.
    const std::string local = c.local.ends_with("/") ? c.local + "notes.txt" : c.local;
    const TarBuilder r2 = TarBuilder().file("keep.toml", "k\n").file(c.path, "theirs\n").end();
    // Each case runs against a fresh target: a first pull into "new", then a pull and a rebase
    // over a working copy at r1.
    for (const std::string command : {"first pull", "pull", "rebase"}) {
      const std::string dir = command == "first pull" ? "new" : "wc";
      fs::remove_all(home.path() / dir);
      if (dir == "wc") pull("wc", 1, r1);
      home.write(dir + "/" + local, "mine\n");
      // The listing taken before the run must match after it: nothing is added, removed or
      // half-written.
      const std::vector<std::string> before = listing(home.path() / dir);
      serve_revision(2, r2);
      auto r = command == "rebase" ? run({"rebase"}, home.path() / dir) : run({"spec", "pull", dir});
      EXPECT_EQ(r.code, 1) << command << ": " << c.path;
      EXPECT_EQ(r.err, "error: " + c.err + ": move or remove it, then run the command again\n") << command;
      EXPECT_EQ(listing(home.path() / dir), before) << command << ": " << c.path;
      EXPECT_EQ(home.read(dir + "/" + local), "mine\n") << command << ": " << c.path;
      if (dir == "wc") {
        // The refused move is not recorded, so status still reports base r1. The planted entries
        // are not .toml files, so status shows no changes.
        auto status = run({"status"}, home.path() / dir);
        EXPECT_EQ(status.code, 0) << command << ": " << status.err;
        EXPECT_EQ(status.out, "base r1\nno changes\n") << command;
      }
    }
  }
}

#ifndef _WIN32  // a pseudo-terminal
// A path from the archive cannot forge a line of the refusal on a terminal.
TEST_F(WorkCopy, ARefusedPathStaysOnTheErrorsLineOnATerminal) {
  // The archive path holds a newline followed by text that could pass for a line of its own.
  serve_revision(1, TarBuilder().file("../x\nlogged in to https://evil.example", "evil").end());
  test::RunOptions options;
  // The terminal run sets only the environment the client needs: home, server URL and token.
  options.env = std::map<std::string, std::string>{
      {"HOME", home.str()}, {"QUILLCTL_SERVER", server.url()}, {"QUILLCTL_TOKEN", "qmt_e2e"}};
  options.cwd = home.str();
  auto r = test::run_quillctl_on_terminal({"spec", "pull", "target"}, options);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "error: archive contains an invalid path ../x\\u{a}logged in to https://evil.example\r\n");
}
#endif

TEST_F(WorkCopy, StatusListsTheOverlay) {
  pull("wc", 12, TarBuilder().file("layers/a.toml", kLayer).file("layers/b.toml", kLayer).end());
  // Status run from a subfolder finds the working copy root above it.
  auto clean = run({"status"}, home.path() / "wc/layers");
  ASSERT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.out, "base r12\nno changes\n");
  auto clean_json = run({"-o", "json", "status"}, home.path() / "wc");
  // With no change set recorded, JSON gives null and an empty file list.
  EXPECT_EQ(clean_json.out, "{\n  \"base_revision\": 12,\n  \"change_set\": null,\n  \"files\": [],\n  \"root\": " +
                                test::json_text(test::shown_path(home.path() / "wc")) + "\n}\n");

  home.write("wc/.quillmesh/base.json",
             "{\"revision\": 12, \"change_set\": {\"id\": \"x\", \"number\": 7, \"state\": \"in review\"}}");
  home.write("wc/layers/a.toml", "broken = [");
  fs::remove(home.path() / "wc/layers/b.toml");
  // An empty file still counts as added.
  home.write("wc/layers-b/x.toml", "");
  home.write("wc/Zeta.toml", kLayer);
  auto changed = run({"status"}, home.path() / "wc");
  ASSERT_EQ(changed.code, 0) << changed.err;
  // Paths sort by byte: "Z" comes before "l", and "layers-b/" before "layers/" because '-' is
  // below '/'. The state recorded with the change set is shown as "in review when last submitted".
  EXPECT_EQ(changed.out,
            "base r12, change set CS-7 (in review when last submitted)\n"
            "A Zeta.toml  (1 syntax error(s))\n"
            "A layers-b/x.toml  (1 syntax error(s))\n"
            "M layers/a.toml  (1 syntax error(s))\n"
            "D layers/b.toml\n");
  auto json = run({"-o", "json", "status"}, home.path() / "wc");
  // JSON leaves out the syntax notes and keeps change and path.
  EXPECT_EQ(json.out,
            "{\n  \"base_revision\": 12,\n  \"change_set\": {\n    \"id\": \"x\",\n    \"number\": 7,\n"
            "    \"state\": \"in review\"\n  },\n  \"files\": [\n"
            "    {\n      \"change\": \"added\",\n      \"path\": \"Zeta.toml\"\n    },\n"
            "    {\n      \"change\": \"added\",\n      \"path\": \"layers-b/x.toml\"\n    },\n"
            "    {\n      \"change\": \"modified\",\n      \"path\": \"layers/a.toml\"\n    },\n"
            "    {\n      \"change\": \"deleted\",\n      \"path\": \"layers/b.toml\"\n    }\n  ],\n"
            "  \"root\": " + test::json_text(test::shown_path(home.path() / "wc")) + "\n}\n");
  // Status reads only local files: no request was made.
  EXPECT_TRUE(targets().empty());

  // Outside any working copy, status exits 1 and points to spec pull.
  auto outside = run({"status"});
  EXPECT_EQ(outside.code, 1);
  EXPECT_EQ(outside.err, "error: not in a working copy (run `quillctl spec pull` first)\n");
}

TEST_F(WorkCopy, AFileThatIsNotUtf8IsNamedAndTheRestReported) {
  pull("wc", 12, TarBuilder().file("a.toml", "a = 1\n").file("b.toml", "b = 1\n").end());
  // A lone 0xE9 byte is not valid UTF-8.
  home.write("wc/a.toml", "a = \"caf\xe9\"\n");  // Latin-1
  home.write("wc/b.toml", "b = 2\n");
  // A lone 0xFF byte is never valid UTF-8.
  home.write("wc/new.toml", "\xff");
  auto status = run({"status"}, home.path() / "wc");
  ASSERT_EQ(status.code, 0) << status.err;
  // A file that is not UTF-8 gets that note in place of a syntax count. Status still lists it and
  // exits 0.
  EXPECT_EQ(status.out,
            "base r12\nM a.toml  (not UTF-8)\nM b.toml  (1 syntax error(s))\nA new.toml  (not UTF-8)\n");
  auto json = run({"-o", "json", "status"}, home.path() / "wc");
  EXPECT_NE(json.out.find("{\n      \"change\": \"modified\",\n      \"path\": \"a.toml\"\n    }"), std::string::npos)
      << json.out;

  // Diff skips such files with a warning each on stderr, shows the rest and exits 0.
  auto diff = run({"diff"}, home.path() / "wc");
  ASSERT_EQ(diff.code, 0) << diff.err;
  EXPECT_EQ(diff.out, "--- a/b.toml\n+++ b/b.toml\n@@ -1 +1 @@\n-b = 1\n+b = 2\n");
  EXPECT_EQ(diff.err,
            "warning: a.toml is not UTF-8 text; it is left out\nwarning: new.toml is not UTF-8 text; it is left out\n");
  // A filter naming only a skipped file prints nothing but the warning.
  auto one = run({"diff", "new.toml"}, home.path() / "wc");
  EXPECT_EQ(one.out, "");
  EXPECT_EQ(one.err, "warning: new.toml is not UTF-8 text; it is left out\n");

  // What is sent to the server must be text: submit still stops there.
  auto submit = run({"changeset", "submit", "-m", "t"}, home.path() / "wc");
  EXPECT_EQ(submit.code, 1);
  // Which of the two comes first is the listing's order.
  EXPECT_TRUE(submit.err.starts_with("error: reading " + test::shown_path(home.path() / "wc/"))) << submit.err;
  // The submit fails while reading files, before any request.
  EXPECT_TRUE(submit.err.ends_with(".toml: stream did not contain valid UTF-8\n")) << submit.err;
  EXPECT_TRUE(targets().empty());
}

TEST_F(WorkCopy, RegistryListsTheCommands) {
  auto r = run({"commands"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("spec pull"), std::string::npos);
  EXPECT_NE(r.out.find("status"), std::string::npos);
  // Columns are as wide as the longest command of the whole registry:
  // compare with runs of spaces collapsed.
  auto collapsed = [](const std::string& text) {
    std::string out;
    for (char c : text)
      if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
  };
  std::string listed = collapsed(r.out);
  // Each row gives the command, its kind and its summary.
  for (std::string row : {"diff local-read Diff of the overlay\n",
                          "log remote-read Revisions that changed a file, or the whole spec\n",
                          "restore local-stage Write the files' content at revision N into the working copy\n",
                          "rebase local-stage Move the working copy to the latest revision, merging the overlay "
                          "three-way\n"})
    EXPECT_NE(listed.find(row), std::string::npos) << row;
  // "spec" with no subcommand exits 2 and prints its help on stderr.
  auto help = run({"spec"});
  EXPECT_EQ(help.code, 2);
  EXPECT_NE(help.err.find("Spec trees"), std::string::npos);
}

}  // namespace
}  // namespace qm
