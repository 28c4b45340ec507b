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
#include <functional>

#include <gtest/gtest.h>

#include "e2e/workcopy_fixture.h"
#include "support/platform.h"
#include "support/special_files.h"
#include "workcopy/revision_move.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::listing;
using test::TarBuilder;
using test::WorkCopy;

// Moves the working copy at `wc` from r5 to r6 as `command` would, every
// file of `r6` written and `removed` removed, and cuts the move short at
// the first step `cut_at` names, as a crash or a full disk would.
void cut_move(const fs::path& wc, MoveCommand command, const SpecFiles& r6, std::vector<std::string> removed,
              const std::function<bool(std::string_view)>& cut_at) {
  RevisionMove move;
  move.command = command;
  if (command == MoveCommand::rebase) move.from = 5;
  move.base = BaseInfo{6, std::nullopt};
  move.removed = std::move(removed);
  for (const auto& [path, text] : r6) move.from_revision.push_back(path);
  MoveStepHook cut = [&](std::string_view step) { return cut_at(step) ? Status(Error("disk full")) : Status(); };
  ASSERT_FALSE(apply_revision_move(wc, move, r6, cut));
}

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
    cut_move(wc, c.command, r6, {}, [](std::string_view step) { return step == "write a.toml"; });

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

// A move that turns a file into a folder and a folder into a file, cut
// after it made the one and emptied the other: the same command finishes
// it, taking the folder it made, holding only what it wrote, for its own.
TEST_F(WorkCopy, AMoveCutAfterItTurnedAFileIntoAFolderIsFinishedByTheSameCommand) {
  const SpecFiles r5 = {{"a.toml", "a\n"}, {"bf/dir.toml/x.toml", "x\n"}, {"gone.toml", "g\n"}, {"layers/b.toml", "b\n"}};
  const SpecFiles r6 = {{"a.toml", "a6\n"},
                        {"bf/dir.toml", "bf6\n"},
                        {"deep/1/2/3/4/five.toml", "f\n"},
                        {"layers/b.toml/child.toml", "c6\n"}};
  TarBuilder old_archive, archive;
  for (const auto& [path, text] : r5) old_archive.file(path, text);
  for (const auto& [path, text] : r6) archive.file(path, text);
  const fs::path wc = home.path() / "wc";
  std::vector<std::string> expected = {".quillmesh/", ".quillmesh/base.json", ".quillmesh/base/"};
  for (const auto& [path, text] : r6) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      expected.push_back(path.substr(0, slash + 1));
      expected.push_back(".quillmesh/base/" + path.substr(0, slash + 1));
    }
    expected.push_back(path);
    expected.push_back(".quillmesh/base/" + path);
  }
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());

  const struct {
    MoveCommand command;
    std::vector<std::string> argv;
    std::string cwd, out;
  } commands[] = {
      {MoveCommand::pull, {"spec", "pull", "wc"}, "", "r6: 4 files in " + test::shown_path(wc) + "\n"},
      {MoveCommand::rebase, {"rebase"}, "wc", "rebased:       r5 \u2192 r6\nfiles updated: 7\n"},
  };
  for (const auto& c : commands)
    for (const char* step : {"write deep/1/2/3/4/five.toml", "drop the old base copy", "base.json"}) {
      const std::string command = move_command_line(c.command);
      SCOPED_TRACE(command + ", cut at " + step);
      fs::remove_all(wc);
      pull("wc", 5, old_archive);
      cut_move(wc, c.command, r6, {"bf/dir.toml/x.toml", "gone.toml", "layers/b.toml"},
               [&](std::string_view now) { return now == step; });

      if (c.command == MoveCommand::pull) serve_revision(6, archive);
      auto finished = run(c.argv, home.path() / c.cwd);
      EXPECT_EQ(finished.code, 0) << finished.err;
      EXPECT_EQ(finished.err, "note: finished the interrupted `" + command + "` to r6\n");
      EXPECT_EQ(finished.out, c.out);
      EXPECT_EQ(listing(wc), expected);
      for (const auto& [path, text] : r6) {
        EXPECT_EQ(home.read("wc/" + path), text) << path;
        EXPECT_EQ(home.read("wc/.quillmesh/base/" + path), text) << path;
      }
      EXPECT_EQ(home.read("wc/.quillmesh/base.json"), "{\n  \"revision\": 6\n}\n");
      server.clear_requests();
    }
}

#ifndef _WIN32
// A user's link to a named pipe where the revision adds a file, on every
// road that writes the tree: a pull over the copy, a rebase, the pass that
// finishes either, and a restore. Each refuses it, naming it, before
// anything is recorded or written; the link stays.
TEST_F(WorkCopy, ALinkToANamedPipeWhereAFileIsWrittenIsRefusedBeforeAnythingIsWritten) {
  const fs::path wc = home.path() / "wc";
  const fs::path pipe = home.path() / "pipe";
  ASSERT_TRUE(test::make_fifo(pipe));
  const SpecFiles r6 = {{"a.toml", "a6\n"}, {"n.toml", "n\n"}};
  TarBuilder archive;
  for (const auto& [path, text] : r6) archive.file(path, text);
  auto refusal = [&](std::string_view who) {
    return "error: the link " + test::shown_path(wc / "n.toml") + " leads to " + test::shown_path(pipe) +
           ", which is not a regular file, and " + std::string(who) +
           " writes n.toml there: move or remove it, then run the command again\n";
  };
  const struct {
    MoveCommand command;
    std::vector<std::string> argv;
    std::string cwd;
  } commands[] = {
      {MoveCommand::pull, {"spec", "pull", "wc"}, ""},
      {MoveCommand::rebase, {"rebase"}, "wc"},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(move_command_line(c.command));
    fs::remove_all(wc);
    pull("wc", 5, TarBuilder().file("a.toml", "a\n").end());
    fs::create_symlink(pipe, wc / "n.toml");
    std::vector<std::string> before = listing(wc);
    serve_revision(6, archive);
    auto fresh = run(c.argv, home.path() / c.cwd);
    EXPECT_EQ(fresh.code, 1);
    EXPECT_EQ(fresh.err, refusal("r6"));
    EXPECT_EQ(listing(wc), before);
    EXPECT_EQ(home.read("wc/a.toml"), "a\n");

    // Cut short before its first write, the link planted after.
    fs::remove(wc / "n.toml");
    cut_move(wc, c.command, r6, {}, [](std::string_view step) { return step.starts_with("write "); });
    fs::create_symlink(pipe, wc / "n.toml");
    before = listing(wc);
    server.clear_requests();
    auto finishing = run(c.argv, home.path() / c.cwd);
    EXPECT_EQ(finishing.code, 1);
    EXPECT_EQ(finishing.err, refusal("r6"));
    EXPECT_EQ(listing(wc), before);
    EXPECT_EQ(home.read("wc/a.toml"), "a\n");
    EXPECT_TRUE(targets().empty());
    EXPECT_TRUE(test::is_link(wc / "n.toml"));
    EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
    server.clear_requests();
  }

  // A restore, the one file named.
  fs::remove_all(wc);
  pull("wc", 5, TarBuilder().file("a.toml", "a\n").end());
  fs::create_symlink(pipe, wc / "n.toml");
  server.enqueue("GET", "/api/v1/spec/revisions/6/files?path=n.toml", test::FakeReply::text(200, "n\n"));
  auto restore = run({"restore", "--revision", "6", "n.toml"}, wc);
  EXPECT_EQ(restore.code, 1);
  EXPECT_EQ(restore.out, "");
  EXPECT_EQ(restore.err, refusal("the restore"));
  EXPECT_TRUE(test::is_link(wc / "n.toml"));
}
#endif

}  // namespace
}  // namespace qm
