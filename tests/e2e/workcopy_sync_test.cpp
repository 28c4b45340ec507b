// `diff`, `log`, `restore` and `rebase` through the built binary against the
// fake API server: the exact output, the requests sent and the files left.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/os/path.h"
#include "e2e/workcopy_fixture.h"
#include "spec/spec_file.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using test::FakeRequest;
using test::kLayer;
using test::listing;
using test::TarBuilder;
using test::WorkCopy;

// Swaps only the first occurrence of from. Callers must pass text that contains it: a missing from
// makes find return npos, and replace then throws std::out_of_range.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST_F(WorkCopy, DiffShowsTheOverlayInItsThreeForms) {
  // Sets up a working copy at r12 that holds these three files. The diffs below compare against
  // that base, so top.toml, which is left untouched, shows no change.
  pull("wc", 12, TarBuilder().file("layers/a.toml", kLayer).file("layers/b.toml", "x\n").file("top.toml", "t\n").end());
  // Spacing the canonical form drops does not show; the edit does.
  home.write("wc/layers/a.toml", replaced(kLayer, "owner = \"ops\"", "owner   =   \"dev\""));
  home.write("wc/layers/b.toml", "y");
  // layers2 shares its first letters with layers, so the "layers" filters below must match whole
  // folder names and not the text prefix. The content does not parse, yet the file is still
  // diffed.
  home.write("wc/layers2/new.toml", "n = [\n");
  const std::string a_diff =
      "--- a/layers/a.toml\n+++ b/layers/a.toml\n@@ -3,7 +3,7 @@\n \n [metadata]\n name = \"web\"\n"
      "-owner = \"ops\"\n+owner = \"dev\"\n \n [spec]\n precedence = 10\n";
  const std::string b_diff =
      "--- a/layers/b.toml\n+++ b/layers/b.toml\n@@ -1 +1 @@\n-x\n+y\n\\ No newline at end of file\n";
  // An added file is diffed against empty text: "-0,0" on the old side and one added line. It
  // keeps the a/ and b/ prefixes like the others.
  const std::string new_diff = "--- a/layers2/new.toml\n+++ b/layers2/new.toml\n@@ -0,0 +1 @@\n+n = [\n";

  auto all = run({"diff"}, home.path() / "wc/layers");
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.out, a_diff + b_diff + new_diff);

  // Filters as the user types them, resolved from the current directory.
  const struct {
    // Each case's filter arguments, the folder under home it runs from, and the exact output
    // expected.
    std::vector<std::string> args;
    std::string cwd, out;
  } filters[] = {
      {{"diff", "layers"}, "wc", a_diff + b_diff},
      {{"diff", "layers/", "layers"}, "wc", a_diff + b_diff},
      {{"diff", "b.toml"}, "wc/layers", b_diff},
      {{"diff", "."}, "wc", a_diff + b_diff + new_diff},
      {{"diff", "top.toml", "nothing/"}, "wc", ""},
  };
  // "layers" and "layers/" together still give each file once. "b.toml" run from wc/layers
  // resolves to layers/b.toml. An unchanged file plus a folder that does not exist gives empty
  // output with exit 0, not an error.
  for (const auto& f : filters) {
    auto r = run(f.args, home.path() / f.cwd);
    EXPECT_EQ(r.code, 0) << r.err;
    // The last argument tags a failure, so the case that broke can be found.
    EXPECT_EQ(r.out, f.out) << f.args.back();
  }

  // Each --stat line counts added and removed lines, marks a new file "(added)", and ends with the
  // number of files.
  auto stat = run({"diff", "--stat"}, home.path() / "wc");
  EXPECT_EQ(stat.out,
            " layers/a.toml | +1 -1\n layers/b.toml | +1 -1\n layers2/new.toml | +1 -0 (added)\n"
            " 3 file(s) changed\n");

  // Removing the file makes it "deleted". Its unified text has one removed line, and the new side
  // is "+0,0".
  fs::remove(home.path() / "wc/top.toml");
  // -o json comes before the subcommand. In JSON, --stat still carries each file's unified text,
  // and "from" gives the base revision, 12.
  auto json = run({"-o", "json", "diff", "--stat", "top.toml"}, home.path() / "wc");
  EXPECT_EQ(json.out,
            "{\n  \"files\": [\n    {\n      \"change\": \"deleted\",\n      \"path\": \"top.toml\",\n"
            "      \"unified\": \"--- a/top.toml\\n+++ b/top.toml\\n@@ -1 +0,0 @@\\n-t\\n\"\n    }\n  ],\n"
            "  \"from\": 12\n}\n");

  // One path that escapes the root refuses the whole command with exit 1. Nothing is printed on
  // stdout, not even the diff for the valid "layers".
  auto outside = run({"diff", "layers", "../../elsewhere"}, home.path() / "wc/layers");
  EXPECT_EQ(outside.code, 1);
  EXPECT_EQ(outside.out, "");
  EXPECT_EQ(outside.err, "error: " + test::shown_path("../../elsewhere") + " is outside the working copy " +
                             test::shown_path(home.path() / "wc") + "\n");
  // Diff reads only local files: the fake server saw no request during this test.
  EXPECT_TRUE(targets().empty());
}

TEST_F(WorkCopy, LogAsksForRevisionsOrAFileHistory) {
  // The second item lacks revision and created_at, gives change_set as a string, and has an empty
  // message. The table below shows how each missing or odd field is printed.
  const nlohmann::json items = {
      {"items",
       {{{"revision", 12}, {"created_at", "2026-01-02T03:04:05.123+02:00"}, {"created_by", "ann"},
         {"change_set", 7}, {"change", "modified"}, {"message", "web owner"}},
        {{"created_by", "bob"}, {"change_set", "7"}, {"message", ""}}}}};
  server.route("GET", "/api/v1/spec/revisions", [&](const FakeRequest&) { return FakeReply::json(200, items); });
  server.route("GET", "/api/v1/spec/history", [&](const FakeRequest&) { return FakeReply::json(200, items); });

  auto whole = run({"log"});
  ASSERT_EQ(whole.code, 0) << whole.err;
  // created_at is turned into UTC and cut to whole seconds: 03:04:05.123+02:00 becomes 01:04:05Z.
  // The missing revision prints as "rnull". A string change_set, a missing date and an empty
  // message each print as "-".
  EXPECT_EQ(whole.out,
            "REVISION  CREATED               AUTHOR  CHANGE SET  MESSAGE\n"
            "r12       2026-01-02T01:04:05Z  ann     CS-7        web owner\n"
            "rnull     -                     bob     -           -\n");
  // A file argument switches to the history endpoint and adds a CHANGE column. --limit=-3 is
  // passed on as given, with no check on the client.
  auto file = run({"log", "some dir/x.toml", "--limit=-3"});
  ASSERT_EQ(file.code, 0) << file.err;
  EXPECT_EQ(file.out,
            "REVISION  CREATED               AUTHOR  CHANGE SET  CHANGE    MESSAGE\n"
            "r12       2026-01-02T01:04:05Z  ann     CS-7        modified  web owner\n"
            "rnull     -                     bob     -           -         -\n");

  // Without --limit the revisions request asks for 20. In the history query the space is encoded
  // as + and the slash as %2F.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/v1/spec/revisions?limit=20",
                                                 "/api/v1/spec/history?path=some+dir%2Fx.toml&limit=-3"}));

  // Pulls a working copy so the next log can resolve a.toml against its root.
  pull("wc", 3, TarBuilder().file("layers/a.toml", "a").end());
  // Run from wc/layers, "a.toml" becomes the path layers/a.toml. JSON output gives the server's
  // items as received, with no CS- or r prefixes, and leaves out bob's missing keys.
  auto inside = run({"-o", "json", "log", "a.toml", "--limit", "5"}, home.path() / "wc/layers");
  ASSERT_EQ(inside.code, 0) << inside.err;
  EXPECT_EQ(inside.out,
            "{\n  \"items\": [\n    {\n      \"change\": \"modified\",\n      \"change_set\": 7,\n"
            "      \"created_at\": \"2026-01-02T03:04:05.123+02:00\",\n      \"created_by\": \"ann\",\n"
            "      \"message\": \"web owner\",\n      \"revision\": 12\n    },\n    {\n      \"change_set\": \"7\",\n"
            "      \"created_by\": \"bob\",\n      \"message\": \"\"\n    }\n  ]\n}\n");
  // Inside a working copy, log without a file still asks for all revisions.
  auto plain = run({"log"}, home.path() / "wc/layers");
  EXPECT_EQ(plain.code, 0) << plain.err;
  // A path that escapes the working copy is refused with exit 1 before any request, so only two
  // targets are recorded below.
  auto escaped = run({"log", "../../x.toml"}, home.path() / "wc/layers");
  EXPECT_EQ(escaped.code, 1);
  EXPECT_EQ(escaped.err, "error: " + test::shown_path("../../x.toml") + " is outside the working copy " +
                             test::shown_path(home.path() / "wc") + "\n");

  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/v1/spec/history?path=layers%2Fa.toml&limit=5",
                                                 "/api/v1/spec/revisions?limit=20"}));
}

TEST_F(WorkCopy, RestoreWritesOrRemovesEachFileInTurn) {
  // The base is r5. sub/c.toml is the only file in sub, so removing it can empty the folder.
  pull("wc", 5, TarBuilder().file("layers/a.toml", "a5\n").file("layers/sub/c.toml", "c5\n").end());
  home.write("wc/layers/a.toml", "edited\n");
  // The queued reply answers the a.toml request. The route answers every other files request with
  // 404, which restore takes as the file being absent at r3 once the revision itself answers 200.
  server.enqueue("GET", "/api/v1/spec/revisions/3/files?path=layers%2Fa.toml", FakeReply::text(200, "a3\n"));
  server.route("GET", "/api/v1/spec/revisions/3/files",
               [](const FakeRequest&) { return FakeReply::json(404, {{"title", "not found"}}); });
  // An empty 200 for the revision separates "file absent at r3" from "revision unknown".
  // requests[2] below is this check, made after the first 404.
  server.route("GET", "/api/v1/spec/revisions/3", [](const FakeRequest&) { return FakeReply::json(200, {}); });
  // Where names ignore letter case, a 404 leads to the revision's files,
  // read once, to make sure it holds the name in no other spelling.
  server.route("GET", "/api/v1/spec/revisions/3/archive", [](const FakeRequest&) {
    // The archive holds only a.toml, so neither c.toml nor never.toml exists under any other
    // letter case.
    return FakeReply::text(200, test::archive(TarBuilder().file("layers/a.toml", "a3\n").end()));
  });

  // Beside a.toml: what a restore killed while writing it left, which the
  // write takes away; the copy of a write still running and the user's own
  // files, which stay.
  home.write("wc/layers/.a.toml.0123456789ab.tmp", "a");
  test::HeldFile held(home.path() / "wc/layers/.a.toml.aaaaaaaaaaaa.tmp", "a");
  home.write("wc/layers/.a.toml.tmp", "mine");

  // Paths are relative to wc/layers. sub/never.toml was never in the working copy, yet it is
  // reported as removed like c.toml.
  auto r = run({"restore", "--revision", "3", "a.toml", "sub/c.toml", "sub/never.toml"}, home.path() / "wc/layers");
  ASSERT_EQ(r.code, 0) << r.err;
  // Lines follow the order of the arguments, one per path. Each path is shown relative to the
  // working copy root.
  EXPECT_EQ(r.out,
            "restored layers/a.toml from r3\nremoved (absent at) layers/sub/c.toml from r3\n"
            "removed (absent at) layers/sub/never.toml from r3\n");
  EXPECT_EQ(home.read("wc/layers/a.toml"), "a3\n");
  EXPECT_FALSE(fs::exists(home.path() / "wc/layers/.a.toml.0123456789ab.tmp"));
  EXPECT_TRUE(fs::exists(home.path() / "wc/layers/.a.toml.aaaaaaaaaaaa.tmp"));
  EXPECT_EQ(home.read("wc/layers/.a.toml.tmp"), "mine");
  // Once c.toml is removed, its empty sub folder goes too.
  EXPECT_FALSE(fs::exists(home.path() / "wc/layers/sub"));
  // Restore touches only working files: the base copy under .quillmesh still holds r5's content.
  EXPECT_EQ(home.read("wc/.quillmesh/base/layers/sub/c.toml"), "c5\n");
  const auto requests = server.requests();
  // The extra request where names ignore case is the archive read.
  ASSERT_EQ(requests.size(), kNamesIgnoreCase ? 6u : 5u);
  EXPECT_EQ(requests[1].target, "/api/v1/spec/revisions/3/files?path=layers%2Fsub%2Fc.toml");
  EXPECT_EQ(requests[2].target, "/api/v1/spec/revisions/3");
  if (kNamesIgnoreCase) {
    EXPECT_EQ(requests[3].target, "/api/v1/spec/revisions/3/archive");
  }
  // The content request asks for TOML first.
  EXPECT_EQ(requests[0].header("accept"), "application/toml");

  // Clears the recorded requests so the count below covers only the two runs that follow.
  server.clear_requests();
  server.enqueue("GET", "/api/v1/spec/revisions/3/files?path=layers%2Fa.toml", FakeReply::text(200, "a3\n"));
  // From the root the paths carry their folder. a.toml already holds a3 but is still written and
  // reported with deleted false.
  auto json = run({"-o", "json", "restore", "--revision", "3", "layers/a.toml", "layers/sub/c.toml"}, home.path() / "wc");
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\n  \"items\": [\n    {\n      \"deleted\": false,\n      \"path\": \"layers/a.toml\",\n"
            "      \"revision\": 3\n    },\n    {\n      \"deleted\": true,\n      \"path\": \"layers/sub/c.toml\",\n"
            "      \"revision\": 3\n    }\n  ]\n}\n");
  // With no paths, restore reports an empty list and exits 0 without any other change.
  auto none = run({"-o", "json", "restore", "--revision", "3"}, home.path() / "wc");
  EXPECT_EQ(none.out, "{\n  \"items\": []\n}\n");
  EXPECT_EQ(targets().size(), kNamesIgnoreCase ? 4u : 3u);
}

// A path into the working copy typed with other letter case: the same
// folder where names ignore case (Windows), another one elsewhere.
TEST_F(WorkCopy, RestoreTakesAPathInOtherLetterCaseWhereNamesIgnoreIt) {
  pull("wc", 5, TarBuilder().file("layers/a.toml", "a5\n").end());
  home.write("wc/layers/a.toml", "edited\n");
  server.route("GET", "/api/v1/spec/revisions/5/files",
               [](const FakeRequest&) { return FakeReply::text(200, "a5\n"); });
  // "WC" differs from the real "wc" only in letter case.
  std::string typed = path_to_utf8(home.path() / "WC" / "layers" / "a.toml");
#ifdef _WIN32
  if (typed.size() > 1 && typed[1] == ':') typed[0] ^= 0x20;  // the drive letter too: c: for C:
#endif
  // On Windows the typed path names the same folder and the file is restored. Elsewhere WC is
  // another folder, so the path lies outside the working copy and the file keeps its edit.
  auto r = run({"restore", "--revision", "5", typed}, home.path() / "wc");
#ifdef _WIN32
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "restored layers/a.toml from r5\n");
  EXPECT_EQ(home.read("wc/layers/a.toml"), "a5\n");
#else
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + test::shown_path(path_from_utf8(typed)) + " is outside the working copy " +
                       test::shown_path(home.path() / "wc") + "\n");
  EXPECT_EQ(home.read("wc/layers/a.toml"), "edited\n");
#endif
}

TEST_F(WorkCopy, RestoreFailures) {
  pull("wc", 5, TarBuilder().file("a.toml", "a5\n").file("b.toml", "b5\n").end());
  home.write("wc/a.toml", "mine\n");

  // Paths the server cannot hold are refused before any request.
  for (std::string path : {".quillmesh/base.json", "README.md", ".", "sub", ".git/x.toml"}) {
    auto r = run({"restore", "--revision", "3", "b.toml", path}, home.path() / "wc");
    EXPECT_EQ(r.code, 2) << path;
    EXPECT_EQ(r.err, "error: " + path + " is not a spec file path\n");
  }
  EXPECT_TRUE(targets().empty());
  // The refusal leaves the recorded base at r5.
  EXPECT_EQ(home.read("wc/.quillmesh/base.json"), "{\n  \"revision\": 5\n}\n");

  // An unknown revision; the file before it stays restored.
  server.enqueue("GET", "/api/v1/spec/revisions/9/files?path=b.toml", FakeReply::text(200, "b9\n"));
  // Files are restored one at a time in argument order. b.toml is written and reported before
  // a.toml fails, so the run is not all or nothing.
  auto unknown = run({"restore", "--revision", "9", "b.toml", "a.toml"}, home.path() / "wc");
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "restored b.toml from r9\n");
  EXPECT_EQ(unknown.err, "error: revision 9 does not exist\n");
  EXPECT_EQ(home.read("wc/a.toml"), "mine\n");
  EXPECT_EQ(home.read("wc/b.toml"), "b9\n");

  // Another status: asked once more without the content type, and the
  // server's problem is the error.
  server.clear_requests();
  // The 406 makes restore ask again. The second reply is a problem document, whose detail must
  // reach the error message.
  server.enqueue("GET", "/api/v1/spec/revisions/4/files?path=a.toml", FakeReply::text(406, "not toml"));
  server.enqueue("GET", "/api/v1/spec/revisions/4/files?path=a.toml",
                 FakeReply::json(403, {{"title", "Forbidden"}, {"detail", "no access to r4"}},
                                 {{"content-type", "application/problem+json"}}));
  auto refused = run({"restore", "--revision", "4", "a.toml"}, home.path() / "wc");
  EXPECT_NE(refused.code, 0);
  EXPECT_NE(refused.err.find("no access to r4"), std::string::npos) << refused.err;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("accept"), "application/toml");
  // The repeat sends no Accept header at all; it does not send an empty one.
  EXPECT_EQ(requests[1].header("accept"), std::nullopt);
  EXPECT_EQ(home.read("wc/a.toml"), "mine\n");
}

// A restore through a link to a folder outside the working copy is refused
// as its write is, naming the link: nothing there is written or removed,
// and no removal is reported that was not made.
TEST_F(WorkCopy, RestoreThroughAFolderLinkIsRefused) {
  pull("wc", 5, TarBuilder().file("a.toml", "a5\n").end());
  home.write("outside/zz.toml", "kept\n");
  // wc/layers becomes a link to the outside folder, which already holds zz.toml.
  test::make_directory_link(home.path() / "outside", home.path() / "wc/layers");
  server.route("GET", "/api/v1/spec/revisions/3", [](const FakeRequest&) { return FakeReply::json(200, {}); });
  // yy.toml exists at r3, and every other file gets 404. So zz.toml takes the removal path and
  // yy.toml takes the write path; both must stop at the link.
  server.route("GET", "/api/v1/spec/revisions/3/files", [](const FakeRequest& r) {
    if (r.target.ends_with("yy.toml")) return FakeReply::text(200, "y3\n");
    return FakeReply::json(404, {{"title", "not found"}});
  });
  const struct {
    std::string path, err;
  } cases[] = {
      {"layers/zz.toml", "removing " + test::shown_path(home.path() / "wc/layers/zz.toml") +
                             ": refusing to remove through a symbolic link: \"layers\" is a symbolic link"},
      {"layers/yy.toml", "writing " + test::shown_path(home.path() / "wc/layers/yy.toml") +
                             ": refusing to write through a symbolic link: \"layers\" is a symbolic link"},
  };
  for (const auto& c : cases) {
    auto r = run({"restore", "--revision", "3", c.path}, home.path() / "wc");
    EXPECT_EQ(r.code, 1) << c.path;
    // Nothing is reported as restored or removed when the step is refused.
    EXPECT_EQ(r.out, "") << c.path;
    EXPECT_EQ(r.err, "error: " + c.err + "\n");
    // The outside folder keeps exactly its one file with its content: zz.toml is not removed and
    // yy.toml is not written.
    EXPECT_EQ(listing(home.path() / "outside"), std::vector<std::string>{"zz.toml"}) << c.path;
    EXPECT_EQ(home.read("outside/zz.toml"), "kept\n") << c.path;
  }
}

TEST_F(WorkCopy, RebaseMergesTheOverlayOntoTheLatestRevision) {
  // The base holds the canonical text of the layer. std::get throws std::bad_variant_access if
  // parsing returned the other alternative.
  const std::string canonical = std::get<std::string>(spec::parse_spec_text("layers/web.toml", kLayer));
  pull("wc", 3,
       TarBuilder()
           .file("conf.toml", "a = 1\nb = 1\n")
           .file("gone.toml", "g\n")
           .file("keep.toml", "k = 1\n")
           .file("layers/web.toml", canonical)
           .file("merged.toml", "1\n2\n3\n4\n5\n")
           .file("mine-gone.toml", "m\n")
           .end());
  // Both sides change line a: a conflict.
  home.write("wc/conf.toml", "a = 2\nb = 1\n");
  // Unchanged by its canonical text: the spacing stays, as the server did
  // not change the file.
  const std::string spaced = replaced(canonical, "owner = ", "owner   =   ");
  // Differs from the base only in spacing, and r4 leaves the file as is, so the rebase keeps the
  // user's spacing.
  home.write("wc/layers/web.toml", spaced);
  home.write("wc/merged.toml", "one\n2\n3\n4\n5\n");
  // local.toml exists in neither revision and is left alone.
  home.write("wc/local.toml", "l\n");
  // Deleted here but changed by r4: a conflict. gone.toml is removed by r4 and untouched here, so
  // it simply goes.
  fs::remove(home.path() / "wc/mine-gone.toml");
  serve_revision(4, TarBuilder()
                        .file("conf.toml", "a = 3\nb = 1\n")
                        .file("keep.toml", "k = 2\n")
                        .file("layers/web.toml", canonical)
                        .file("merged.toml", "1\n2\n3\n4\nfive\n")
                        .file("mine-gone.toml", "m2\n")
                        .file("new/added.toml", "n\n")
                        .end());
  auto r = run({"rebase"}, home.path() / "wc");
  // Exit 3 reports that the rebase finished with conflicts. The conflicts are listed after the
  // count of files updated.
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out,
            "rebased:       r3 \u2192 r4\nfiles updated: 6\nconflict: conf.toml\nconflict: mine-gone.toml\n");
  EXPECT_EQ(home.read("wc/conf.toml"), "<<<<<<< working copy\na = 2\n=======\na = 3\n>>>>>>> r4\nb = 1\n");
  // A local deletion appears on the working copy side as "# (deleted)".
  EXPECT_EQ(home.read("wc/mine-gone.toml"), "<<<<<<< working copy\n# (deleted)\n=======\nm2\n>>>>>>> r4\n");
  EXPECT_EQ(home.read("wc/layers/web.toml"), spaced);
  EXPECT_EQ(home.read("wc/keep.toml"), "k = 2\n");
  EXPECT_EQ(home.read("wc/merged.toml"), "one\n2\n3\n4\nfive\n");
  EXPECT_EQ(home.read("wc/new/added.toml"), "n\n");
  EXPECT_EQ(home.read("wc/local.toml"), "l\n");
  EXPECT_FALSE(fs::exists(home.path() / "wc/gone.toml"));
  EXPECT_EQ(home.read("wc/.quillmesh/base.json"), "{\n  \"revision\": 4\n}\n");
  // The base mirrors r4: gone.toml has left it, and local.toml never joins it.
  EXPECT_EQ(listing(home.path() / "wc/.quillmesh/base"),
            (std::vector<std::string>{"conf.toml", "keep.toml", "layers/", "layers/web.toml", "merged.toml",
                                      "mine-gone.toml", "new/", "new/added.toml"}));

  // Already at the latest revision: a merged change set is forgotten and no
  // spec file is touched.
  home.write("wc/.quillmesh/base.json",
             "{\"revision\": 4, \"change_set\": {\"id\": \"cs 1\", \"number\": 7, \"state\": \"open\"}}");
  server.clear_requests();
  server.enqueue("GET", "/api/v1/spec/revisions/latest", FakeReply::json(200, {{"revision", 4}}));
  // The id is percent-encoded in the path. A "merged" state makes the rebase forget the change
  // set.
  server.enqueue("GET", "/api/v1/change-sets/cs%201", FakeReply::json(200, {{"state", "merged"}}));
  auto same = run({"-o", "json", "rebase"}, home.path() / "wc");
  ASSERT_EQ(same.code, 0) << same.err;
  // With no move, "from" is left out and the lists are empty. The conflicted conf.toml is not
  // touched again.
  EXPECT_EQ(same.out, "{\n  \"changed\": [],\n  \"conflicts\": [],\n  \"revision\": 4\n}\n");
  EXPECT_EQ(home.read("wc/.quillmesh/base.json"), "{\n  \"revision\": 4\n}\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/v1/spec/revisions/latest", "/api/v1/change-sets/cs%201"}));
  EXPECT_EQ(home.read("wc/conf.toml"), "<<<<<<< working copy\na = 2\n=======\na = 3\n>>>>>>> r4\nb = 1\n");
}

TEST_F(WorkCopy, RebaseInJsonKeepsAChangeSetTheServerLost) {
  pull("wc", 3, TarBuilder().file("a.toml", "a\n").end());
  // A change set with no state.
  home.write("wc/.quillmesh/base.json",
             "{\"revision\": 3, \"change_set\": {\"id\": \"x\", \"number\": 7}}");
  serve_revision(5, TarBuilder().file("a.toml", "a5\n").end());
  // Here a 404 keeps the change set, while a pull at the same revision drops it on 404.
  server.enqueue("GET", "/api/v1/change-sets/x", FakeReply::json(404, {{"title", "gone"}}));
  auto r = run({"-o", "json", "rebase"}, home.path() / "wc");
  ASSERT_EQ(r.code, 0) << r.err;
  // The revision moved, so "from": 3 appears, and the changed a.toml is listed.
  EXPECT_EQ(r.out, "{\n  \"changed\": [\n    \"a.toml\"\n  ],\n  \"conflicts\": [],\n  \"from\": 3,\n  \"revision\": 5\n}\n");
  // The change set is written back as recorded, with no state added.
  EXPECT_EQ(home.read("wc/.quillmesh/base.json"),
            "{\n  \"revision\": 5,\n  \"change_set\": {\n    \"id\": \"x\",\n    \"number\": 7\n  }\n}\n");
}

TEST(DiffMergeProbes, WriteTheirResultExactly) {
  test::TempDir dir;
  auto old_file = dir.write("old", "a\nb").string();
  auto new_file = dir.write("new", "a\nc").string();
  // unified-diff takes the path to show, then the old and new files. Neither side ends in a
  // newline, so a marker follows both -b and +c.
  auto diff = test::run_probe({"unified-diff", "x/y.toml", old_file, new_file});
  EXPECT_EQ(diff.code, 0);
  EXPECT_EQ(diff.out,
            "--- a/x/y.toml\n+++ b/x/y.toml\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n"
            "\\ No newline at end of file\n");

  auto base = dir.write("base", "1\n2\n").string();
  auto ours = dir.write("ours", "1\nX\n2\n").string();
  auto theirs = dir.write("theirs", "1\nY\n2\n").string();
  // merge3 takes the base, ours, theirs and the two conflict labels. Both sides insert a line
  // between 1 and 2, which gives one conflict block.
  auto merge = test::run_probe({"merge3", base, ours, theirs, "working copy", "r4"});
  // A conflict still exits 0; the count goes to stderr.
  EXPECT_EQ(merge.code, 0);
  EXPECT_EQ(merge.out, "1\n<<<<<<< working copy\nX\n=======\nY\n>>>>>>> r4\n2\n");
  EXPECT_EQ(merge.err, "conflicts: 1\n");
}

}  // namespace
}  // namespace qm
