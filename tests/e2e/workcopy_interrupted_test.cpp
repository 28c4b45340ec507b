// `spec pull` and `rebase` cut short half-way through their writes, as a
// full disk or a kill would cut them (here by a folder standing where
// base.json goes, a file another program will not let go, or the step hook
// of the move): what the
// half-moved working copy tells the other commands, and how the same command
// run again finishes the move, and only over what the move left.
#include <csignal>
#ifndef SIGXFSZ
#define SIGXFSZ 25  // Windows has no such signal; the test that uses it is skipped there
#endif
#include <filesystem>

#include <gtest/gtest.h>

#include "e2e/workcopy_fixture.h"
#include "support/platform.h"
#include "workcopy/revision_move.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::listing;
using test::TarBuilder;
using test::WorkCopy;

TEST_F(WorkCopy, AFirstPullCutShortIsFinishedByTheSamePull) {
  const std::string wc = test::shown_path(home.path() / "wc");
  home.write("wc/README.md", "r");
  // The last write of the move, after the tree's.
  fs::create_directories(home.path() / "wc/.quillmesh/base.json");
  const auto revision = TarBuilder().file("layers/a.toml", "a").file("layers/b.toml", "b").file("z.toml", "z").end();
  serve_revision(6, revision);
  auto cut = run({"spec", "pull", "wc"});
  EXPECT_EQ(cut.code, 1);
  EXPECT_EQ(cut.err, "error: writing " + test::shown_path(home.path() / "wc/.quillmesh/base.json") +
                         ": Is a directory (os error 21)\n");
  EXPECT_EQ(home.read("wc/layers/a.toml"), "a");
  EXPECT_FALSE(fs::is_regular_file(home.path() / "wc/.quillmesh/base.json"));

  // Every command that reads the copy refuses it, before any request, and
  // names the command that finishes it.
  server.clear_requests();
  const std::string half = "error: the working copy " + wc +
                           " is half-way through `quillctl spec pull` to r6; run `quillctl spec pull` in it to finish\n";
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"status"}, {"diff"}, {"changeset", "submit", "-m", "t"}}) {
    auto r = run(argv, home.path() / "wc/layers");
    EXPECT_EQ(r.code, 1) << argv[0];
    EXPECT_EQ(r.err, half) << argv[0];
  }
  EXPECT_TRUE(targets().empty());

  // Once the way is clear, the same pull finishes the move from what it
  // staged, and then pulls as usual.
  fs::remove_all(home.path() / "wc/.quillmesh/base.json");
  serve_revision(6, revision);
  auto again = run({"spec", "pull", "wc"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.err, "note: finished the interrupted `quillctl spec pull` to r6\n");
  EXPECT_EQ(again.out, "r6: 3 files in " + wc + "\n");
  EXPECT_EQ(listing(home.path() / "wc"),
            (std::vector<std::string>{".quillmesh/", ".quillmesh/base.json", ".quillmesh/base/",
                                      ".quillmesh/base/layers/", ".quillmesh/base/layers/a.toml",
                                      ".quillmesh/base/layers/b.toml", ".quillmesh/base/z.toml", "README.md", "layers/",
                                      "layers/a.toml", "layers/b.toml", "z.toml"}));
  EXPECT_EQ(home.read("wc/.quillmesh/base.json"), "{\n  \"revision\": 6\n}\n");
  auto status = run({"status"}, home.path() / "wc");
  EXPECT_EQ(status.out, "base r6\nno changes\n");
}

TEST_F(WorkCopy, APullKilledWhileItStagesLeavesTheCopyAsItWasAndItsLeftoversGoNext) {
  pull("wc", 5, TarBuilder().file("a.toml", "a").end());
  const auto revision = TarBuilder().file("a.toml", "a6").file("big.toml", std::string(1 << 20, 'x')).end();
  serve_revision(6, revision);
  // The file size limit kills the pull in the middle of a write.
  test::RunOptions o;
  o.env = std::map<std::string, std::string>{
      {"HOME", home.str()}, {"QUILLCTL_SERVER", server.url()}, {"QUILLCTL_TOKEN", "qmt_e2e"}};
  o.cwd = home.str();
  auto killed = test::run_program("/bin/sh", {"-c", "ulimit -f 256 && exec \"$0\" \"$@\"", QM_QUILLCTL_PATH, "spec", "pull", "wc"}, o);
  ASSERT_EQ(killed.code, 128 + SIGXFSZ) << killed.err;
  EXPECT_TRUE(fs::exists(home.path() / "wc/.quillmesh/pending"));

  auto status = run({"status"}, home.path() / "wc");
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.out, "base r5\nno changes\n");

  serve_revision(6, revision);
  auto again = run({"spec", "pull", "wc"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(listing(home.path() / "wc"),
            (std::vector<std::string>{".quillmesh/", ".quillmesh/base.json", ".quillmesh/base/", ".quillmesh/base/a.toml",
                                      ".quillmesh/base/big.toml", "a.toml", "big.toml"}));
}

TEST_F(WorkCopy, ARebaseCutShortIsFinishedAndReportedByTheNextRebase) {
  pull("wc", 5, TarBuilder().file("a.toml", "a\n").file("c.toml", "c\n").file("gone.toml", "g\n").end());
  home.write("wc/c.toml", "c local\n");
  // The rebase writes a.toml, then cannot replace c.toml.
  test::UnremovableFile in_use(home.path() / "wc/c.toml");
  if (!in_use.held()) GTEST_SKIP() << "this file system, or this user, cannot keep a file from being removed";
  serve_revision(6, TarBuilder().file("a.toml", "a6\n").file("c.toml", "c6\n").file("new/added.toml", "n\n").end());
  auto cut = run({"rebase"}, home.path() / "wc");
  EXPECT_EQ(cut.code, 1);
  EXPECT_TRUE(cut.err.starts_with("error: writing " + test::shown_path(home.path() / "wc/c.toml") + ": "))
      << cut.err;
  const std::string conflict = "<<<<<<< working copy\nc local\n=======\nc6\n>>>>>>> r6\n";
  EXPECT_EQ(home.read("wc/a.toml"), "a6\n");
  EXPECT_EQ(home.read("wc/c.toml"), "c local\n");
  EXPECT_EQ(home.read("wc/.quillmesh/base.json"), "{\n  \"revision\": 5\n}\n");

  auto status = run({"status"}, home.path() / "wc");
  EXPECT_EQ(status.code, 1);
  EXPECT_EQ(status.err, "error: the working copy " + test::shown_path(home.path() / "wc") +
                            " is half-way through `quillctl rebase` to r6; run `quillctl rebase` in it to finish\n");

  // The next rebase finishes from what was staged, asks the server nothing,
  // and reports the rebase that was cut short.
  in_use.release();
  server.clear_requests();
  auto again = run({"rebase"}, home.path() / "wc");
  EXPECT_EQ(again.code, 3) << again.err;
  EXPECT_EQ(again.err, "note: finished the interrupted `quillctl rebase` to r6\n");
  EXPECT_EQ(again.out, "rebased:       r5 \u2192 r6\nfiles updated: 4\nconflict: c.toml\n");
  EXPECT_TRUE(targets().empty());
  EXPECT_EQ(listing(home.path() / "wc"),
            (std::vector<std::string>{".quillmesh/", ".quillmesh/base.json", ".quillmesh/base/",
                                      ".quillmesh/base/a.toml", ".quillmesh/base/c.toml", ".quillmesh/base/new/",
                                      ".quillmesh/base/new/added.toml", "a.toml", "c.toml", "new/",
                                      "new/added.toml"}));
  EXPECT_EQ(home.read("wc/a.toml"), "a6\n");
  EXPECT_EQ(home.read("wc/c.toml"), conflict);
  EXPECT_EQ(home.read("wc/.quillmesh/base.json"), "{\n  \"revision\": 6\n}\n");
}

// A move cut short where it was to write its first tree file (by the step
// hook, where a crash or a full disk would cut it), after which the user
// edits a file the move has not reached and puts a file where it needs a
// folder. The command that finishes the move refuses before it writes
// anything or asks the server, naming both, the second in a fresh move's
// words; once they are out of the way, it finishes.
TEST_F(WorkCopy, AMoveCutShortIsFinishedOnlyOverWhatItLeft) {
  const struct {
    MoveCommand command;
    std::vector<std::string> argv;
    std::string cwd, out;
  } commands[] = {
      {MoveCommand::pull, {"spec", "pull", "wc"}, "", "r6: 3 files in " + test::shown_path(home.path() / "wc") + "\n"},
      {MoveCommand::rebase, {"rebase"}, "wc", "rebased:       r5 \u2192 r6\nfiles updated: 3\n"},
  };
  const SpecFiles r6 = {{"a.toml", "a6\n"}, {"c.toml", "c6\n"}, {"new/deep/n.toml", "n\n"}};
  TarBuilder archive;
  for (const auto& [path, text] : r6) archive.file(path, text);
  const fs::path wc = home.path() / "wc";
  for (const auto& c : commands) {
    const std::string command = move_command_line(c.command);
    SCOPED_TRACE(command);
    fs::remove_all(wc);
    fs::remove(home.path() / "c.toml");
    pull("wc", 5, TarBuilder().file("a.toml", "a\n").file("c.toml", "c\n").end());
    RevisionMove move;
    move.command = c.command;
    if (c.command == MoveCommand::rebase) move.from = 5;
    move.base = BaseInfo{6, std::nullopt};
    for (const auto& [path, text] : r6) move.from_revision.push_back(path);
    MoveStepHook cut = [](std::string_view step) {
      return step == "write a.toml" ? Status(Error("disk full")) : Status();
    };
    ASSERT_FALSE(apply_revision_move(wc, move, r6, cut));

    home.write("wc/c.toml", "c mine\n");
    home.write("wc/new/deep", "mine\n");
    auto refused = run(c.argv, home.path() / c.cwd);
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err,
              "error: the file new/deep stands where r6 writes new/deep/n.toml: move or remove it, then run the "
              "command again; c.toml changed after `" + command + "` to r6 was cut short, and r6 writes it: move it "
              "elsewhere, then run the command again and bring the change back afterwards\n");
    EXPECT_EQ(home.read("wc/c.toml"), "c mine\n");
    EXPECT_EQ(home.read("wc/a.toml"), "a\n");
    EXPECT_TRUE(fs::exists(wc / ".quillmesh/pending.json"));
    EXPECT_TRUE(targets().empty());

    fs::rename(wc / "c.toml", home.path() / "c.toml");
    fs::remove(wc / "new/deep");
    if (c.command == MoveCommand::pull) serve_revision(6, archive);
    auto finished = run(c.argv, home.path() / c.cwd);
    EXPECT_EQ(finished.code, 0) << finished.err;
    EXPECT_EQ(finished.err, "note: finished the interrupted `" + command + "` to r6\n");
    EXPECT_EQ(finished.out, c.out);
    EXPECT_EQ(listing(wc), (std::vector<std::string>{".quillmesh/", ".quillmesh/base.json", ".quillmesh/base/",
                                                     ".quillmesh/base/a.toml", ".quillmesh/base/c.toml",
                                                     ".quillmesh/base/new/", ".quillmesh/base/new/deep/",
                                                     ".quillmesh/base/new/deep/n.toml", "a.toml", "c.toml", "new/",
                                                     "new/deep/", "new/deep/n.toml"}));
    for (const auto& [path, text] : r6) EXPECT_EQ(home.read("wc/" + path), text) << path;
    EXPECT_EQ(home.read("c.toml"), "c mine\n");
    server.clear_requests();
  }
}

}  // namespace
}  // namespace qm
