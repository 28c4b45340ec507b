#include "workcopy/revision_move.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "base/os/path.h"
#include "support/platform.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Every file below `dir` with its text, and every folder (ending in "/"),
// hidden ones included: the whole state a move leaves, keyed by the
// "/"-separated relative path on every platform.
std::map<std::string, std::string> state_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = path_to_generic_utf8(it->path().lexically_relative(dir));
    if (it->is_symlink()) out[name + "@"] = "";
    else if (it->is_directory()) out[name + "/"] = "";
    else out[name] = *read_file(it->path());
  }
  return out;
}

// Every kind of change: a file changed (top.toml), files deleted, files
// added (one five folders deep), a file that becomes a folder
// (layers/b.toml), a folder that becomes a file (bf/dir.toml).
const SpecFiles kR5 = {{"bf/dir.toml/sub/y.toml", "y"}, {"bf/dir.toml/x.toml", "x"}, {"layers/b.toml", "b"},
                       {"layers/gone.toml", "g"},       {"layers/same.toml", "s"},   {"old/only.toml", "o"},
                       {"top.toml", "t"}};
const SpecFiles kR6 = {{"a/b/c/d/e/five.toml", "five"}, {"bf/dir.toml", "bf6"}, {"layers/b.toml/child.toml", "child"},
                       {"layers/new/deep.toml", "d"},   {"layers/same.toml", "s"}, {"top.toml", "t6"},
                       {"z.toml", "z"}};
const std::string kConflict = "<<<<<<< working copy\nt local\n=======\nt6\n>>>>>>> r6\n";

struct Scenario {
  const char* name;
  bool first_pull;  // into a folder that is no working copy yet
  MoveCommand command;
};

class RevisionMoves : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path root() const { return dir.path() / "wc"; }

  // The folder before the move: a working copy at r5 with a user's own file
  // and a local edit, or a folder holding only files that are not spec files.
  void start(const Scenario& s) {
    fs::remove_all(root());
    dir.write("wc/README.md", "r");
    if (s.first_pull) return;
    for (const auto& [path, text] : kR5) {
      dir.write("wc/.quillmesh/base/" + path, text);
      dir.write("wc/" + path, text);
    }
    dir.write("wc/mine.toml", "m");
    if (s.command == MoveCommand::rebase) dir.write("wc/top.toml", "t local");
    dir.write("wc/.quillmesh/base.json", base_info_text({5, std::nullopt}));
  }

  RevisionMove move_for(const Scenario& s) {
    RevisionMove move;
    move.command = s.command;
    move.base = BaseInfo{6, ChangeSetRef{"cs", 3, "open"}};
    if (s.command == MoveCommand::rebase) {
      move.from = 5;
      move.conflicts = {"top.toml"};
      FileChanges updates = {{"top.toml", kConflict}};
      for (const auto& [path, text] : kR5)
        if (!kR6.count(path)) updates.emplace(path, std::nullopt);
      for (const auto& [path, text] : kR6)
        if (!kR5.count(path)) updates.emplace(path, text);
      add_tree_updates(move, std::move(updates), kR6);
    } else {
      for (const auto& [path, text] : kR5)
        if (!kR6.count(path) && !s.first_pull) move.removed.push_back(path);
      for (const auto& [path, text] : kR6) move.from_revision.push_back(path);
    }
    return move;
  }

  // The text the move writes at `path`; none where it removes the file.
  std::optional<std::string> written(const Scenario& s, const std::string& path) {
    const RevisionMove move = move_for(s);
    if (auto text = move.texts.find(path); text != move.texts.end()) return text->second;
    if (std::count(move.from_revision.begin(), move.from_revision.end(), path)) return kR6.at(path);
    return std::nullopt;
  }

  std::map<std::string, std::string> expected(const Scenario& s) {
    std::map<std::string, std::string> out = {{".quillmesh/", ""},
                                              {".quillmesh/base.json", base_info_text(move_for(s).base)},
                                              {".quillmesh/base/", ""},
                                              {"README.md", "r"}};
    for (const auto& [path, text] : kR6) {
      out[".quillmesh/base/" + path] = text;
      out[path] = text;
    }
    for (const auto& [path, text] : kR6)
      for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        out[path.substr(0, slash + 1)] = "";
        out[".quillmesh/base/" + path.substr(0, slash + 1)] = "";
      }
    if (!s.first_pull) out["mine.toml"] = "m";
    if (s.command == MoveCommand::rebase) out["top.toml"] = kConflict;
    return out;
  }
};

const Scenario kScenarios[] = {
    {"a first pull", true, MoveCommand::pull},
    {"a pull from r5", false, MoveCommand::pull},
    {"a rebase from r5", false, MoveCommand::rebase},
};

TEST_F(RevisionMoves, AnInterruptionAtAnyStepIsFinishedByTheNextRun) {
  for (const Scenario& s : kScenarios) {
    const std::string half_moved = "the working copy " + test::shown_path(root()) + " is half-way through `" +
                                   move_command_line(s.command) + "` to r6; run `" + move_command_line(s.command) +
                                   "` in it to finish";
    size_t steps = 0;
    for (size_t fail_at = 0;; ++fail_at) {
      SCOPED_TRACE(std::string(s.name) + ", interrupted at step " + std::to_string(fail_at));
      start(s);
      const auto before = state_of(root());
      size_t seen = 0;
      std::string failed_step;
      // The failure stands for a crash: what a write cut short leaves is
      // planted as it would be: a tree file gone (after the old one was
      // removed) or only begun (the first half of its text), in its place;
      // base.json's first bytes beside it.
      MoveStepHook hook = [&](std::string_view what) -> Status {
        if (seen++ != fail_at) return {};
        failed_step = what;
        if (what.starts_with("write ")) {
          const std::string path(what.substr(6));
          const std::string text = *written(s, path);
          if (fail_at % 2) fs::remove(root() / path);
          else dir.write("wc/" + path, text.substr(0, text.size() / 2));
        }
        if (what == "base.json") dir.write("wc/.quillmesh/.base.json.0123456789ab.tmp", "part");
        return Error("disk full");
      };
      Status moved = apply_revision_move(root(), move_for(s), kR6, hook);
      if (moved.ok()) {
        steps = fail_at;
        EXPECT_EQ(state_of(root()), expected(s));
        break;
      }
      EXPECT_EQ(moved.error().chain(), "disk full");
      Result<std::optional<RevisionMove>> recorded = recorded_move(root());
      ASSERT_TRUE(recorded) << recorded.error().chain();
      if (!*recorded) {
        // Failed before the move was recorded: nothing changed; the same
        // command runs again from the start.
        EXPECT_TRUE(failed_step.starts_with("stage ") || failed_step == "record the move") << failed_step;
        EXPECT_EQ(state_of(root()), before);
        ASSERT_TRUE(apply_revision_move(root(), move_for(s), kR6));
      } else {
        // Half-way: every reader refuses and names the command; the next
        // run finishes the move from what was staged and recorded.
        Result<WorkingCopy> found = require_working_copy(root() / "layers");
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().chain(), half_moved);
        Result<FileChanges> changes = working_copy_changes(WorkingCopy{root(), {5, std::nullopt}});
        ASSERT_FALSE(changes);
        EXPECT_EQ(changes.error().chain(), half_moved);
        EXPECT_EQ(recorded->value().changed_paths(), move_for(s).changed_paths());

        // Meanwhile the user edits every file the move changes but the one
        // it was cut short writing, and puts a file where it needs a
        // folder: the next run names them, in the fresh move's words for
        // the file in the way, and changes nothing.
        const std::string command = move_command_line(s.command);
        std::string refusal;
        const bool obstacle = !fs::exists(fs::symlink_status(root() / "layers/new"));
        if (obstacle) {
          dir.write("wc/layers/new", "mine");
          refusal = "the file layers/new stands where r6 writes layers/new/deep.toml: move or remove it, then run "
                    "the command again";
        }
        std::vector<std::string> edited;
        const auto cut = state_of(root());
        for (const std::string& path : move_for(s).changed_paths()) {
          const auto now = cut.find(path);
          const auto was = before.find(path);
          if (now == cut.end()) continue;
          if ((was == before.end() || was->second != now->second) && written(s, path) != now->second) continue;
          dir.write("wc/" + path, now->second + " edited");
          (refusal += refusal.empty() ? "" : "; ") += path + " changed after `" + command + "` to r6 was cut short, and r6 " +
                                                     (written(s, path) ? "writes" : "removes") + " it";
          edited.push_back(path);
        }
        if (!edited.empty())
          refusal += std::string(": move ") + (edited.size() == 1 ? "it" : "them") +
                     " elsewhere, then run the command again and bring the change back afterwards";
        const auto planted = state_of(root());
        Result<std::optional<RevisionMove>> refused = finish_recorded_move(root());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().chain(), refusal);
        EXPECT_EQ(state_of(root()), planted);
        // Once they are out of the way, the same run finishes the move.
        if (obstacle) fs::remove(root() / "layers/new");
        for (const std::string& path : edited) fs::remove(root() / path);

        Result<std::optional<RevisionMove>> finished = finish_recorded_move(root());
        ASSERT_TRUE(finished) << finished.error().chain();
        ASSERT_TRUE(finished->has_value());
        EXPECT_EQ(finished->value().conflicts, move_for(s).conflicts);
        EXPECT_EQ(finished->value().from, move_for(s).from);
      }
      EXPECT_EQ(state_of(root()), expected(s));
      EXPECT_TRUE(require_working_copy(root()));
    }
    // Staging, the record, the tree, the base copy, base.json, the record.
    EXPECT_EQ(steps, kR6.size() + 1 + move_for(s).changed_paths().size() + 4) << s.name;
  }
}

// A record written before records kept what the move found: the old base
// copy stands for it, so an edit made before the move is named as one made
// since, and goes nowhere.
TEST_F(RevisionMoves, ARecordKeepingNothingOfWhatTheMoveFoundIsFinishedAsCarefully) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    start(s);
    // Cut short before its first write to the tree.
    MoveStepHook hook = [](std::string_view what) {
      return what.starts_with("write ") ? Status(Error("disk full")) : Status();
    };
    ASSERT_FALSE(apply_revision_move(root(), move_for(s), kR6, hook));
    Json record = *json::parse(*read_file(root() / ".quillmesh/pending.json"));
    ASSERT_EQ(record.erase("found"), 1u);
    dir.write("wc/.quillmesh/pending.json", json::dump(record));
    if (s.command == MoveCommand::rebase) {
      // top.toml holds the local edit the move merges, not the base text.
      Result<std::optional<RevisionMove>> refused = finish_recorded_move(root());
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().chain(),
                "top.toml changed after `quillctl rebase` to r6 was cut short, and r6 writes it: move it elsewhere, "
                "then run the command again and bring the change back afterwards");
      EXPECT_EQ(dir.read("wc/top.toml"), "t local");
      fs::remove(root() / "top.toml");
    }
    Result<std::optional<RevisionMove>> finished = finish_recorded_move(root());
    ASSERT_TRUE(finished) << finished.error().chain();
    EXPECT_EQ(state_of(root()), expected(s));
  }
}

// A folder the revision spells in other letter case than the disk. Where
// names ignore case (Windows) it takes the revision's spelling with all it
// holds, also when the move is interrupted at any step and finished by the
// next run; elsewhere it is another folder, and the revision's is made
// beside it.
TEST_F(RevisionMoves, AFolderSpeltOtherwiseTakesTheRevisionsSpellingWithAllItHolds) {
  const SpecFiles r6 = {{"Layers/Sub/b.toml", "b"}, {"Layers/a.toml", "a6"}};
  RevisionMove move;
  move.base = BaseInfo{6, std::nullopt};
  move.removed = {"layers/a.toml", "layers/sub/b.toml"};
  move.from_revision = {"Layers/Sub/b.toml", "Layers/a.toml"};
  auto start_copy = [&] {
    fs::remove_all(root());
    for (const auto& [path, text] : SpecFiles{{"layers/a.toml", "a"}, {"layers/sub/b.toml", "b"}}) {
      dir.write("wc/.quillmesh/base/" + path, text);
      dir.write("wc/" + path, text);
    }
    dir.write("wc/layers/README.md", "r");
    dir.write("wc/layers/sub/x.bak", "x");
    dir.write("wc/.quillmesh/base.json", base_info_text({5, std::nullopt}));
  };
  std::map<std::string, std::string> expected = {{".quillmesh/", ""},
                                                 {".quillmesh/base.json", base_info_text(move.base)},
                                                 {"Layers/", ""},
                                                 {"Layers/Sub/", ""},
                                                 {"Layers/Sub/b.toml", "b"},
                                                 {"Layers/a.toml", "a6"}};
  for (const char* folder : {".quillmesh/base/", ".quillmesh/base/Layers/", ".quillmesh/base/Layers/Sub/"})
    expected[folder] = "";
  for (const auto& [path, text] : r6) expected[".quillmesh/base/" + path] = text;
  if (kNamesIgnoreCase)
    expected.insert({{"Layers/README.md", "r"}, {"Layers/Sub/x.bak", "x"}});
  else
    expected.insert({{"layers/", ""}, {"layers/README.md", "r"}, {"layers/sub/", ""}, {"layers/sub/x.bak", "x"}});

  for (size_t fail_at = 0;; ++fail_at) {
    SCOPED_TRACE("interrupted at step " + std::to_string(fail_at));
    start_copy();
    size_t seen = 0;
    MoveStepHook hook = [&](std::string_view) { return seen++ == fail_at ? Status(Error("disk full")) : Status(); };
    Status moved = apply_revision_move(root(), move, r6, hook);
    if (!moved.ok()) {
      Result<std::optional<RevisionMove>> recorded = recorded_move(root());
      ASSERT_TRUE(recorded) << recorded.error().chain();
      if (*recorded) {
        Result<std::optional<RevisionMove>> finished = finish_recorded_move(root());
        ASSERT_TRUE(finished) << finished.error().chain();
      }
      else ASSERT_TRUE(apply_revision_move(root(), move, r6));
    }
    EXPECT_EQ(state_of(root()), expected);
    if (moved.ok()) break;
  }
}

#ifndef _WIN32
// A user's link to a named pipe where the revision adds a file: the write
// would stop there, half-way. A fresh move refuses it before anything is
// recorded, and the pass that finishes a move before it writes anything
// more; the link stays, and so does the pipe.
TEST_F(RevisionMoves, ALinkToANamedPipeWhereTheRevisionAddsAFileIsRefusedBeforeAnythingIsWritten) {
  const Scenario& s = kScenarios[1];
  const fs::path pipe = dir.path() / "pipe";
  ASSERT_TRUE(test::make_fifo(pipe));
  const std::string refusal = "the link " + test::shown_path(root() / "z.toml") + " leads to " +
                              test::shown_path(pipe) +
                              ", which is not a regular file, and r6 writes z.toml there: move or remove it, then "
                              "run the command again";

  start(s);
  fs::create_symlink(pipe, root() / "z.toml");
  auto before = state_of(root());
  Result<WorkingCopy> fresh = write_pulled_tree(root(), 6, kR6, ChangeSetRef{"cs", 3, "open"});
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().chain(), refusal);
  EXPECT_EQ(state_of(root()), before);

  // Cut short at its first write to the tree, the link planted after.
  fs::remove(root() / "z.toml");
  MoveStepHook cut = [](std::string_view step) {
    return step.starts_with("write ") ? Status(Error("disk full")) : Status();
  };
  ASSERT_FALSE(apply_revision_move(root(), move_for(s), kR6, cut));
  fs::create_symlink(pipe, root() / "z.toml");
  before = state_of(root());
  Result<std::optional<RevisionMove>> refused = finish_recorded_move(root());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), refusal);
  EXPECT_EQ(state_of(root()), before);
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);

  fs::remove(root() / "z.toml");
  Result<std::optional<RevisionMove>> finished = finish_recorded_move(root());
  ASSERT_TRUE(finished) << finished.error().chain();
  EXPECT_EQ(state_of(root()), expected(s));
}
#endif

TEST_F(RevisionMoves, LeftoversOfAnUnrecordedMoveAreClearedAndNothingElse) {
  start(kScenarios[1]);
  const WorkingCopy wc{root(), {5, std::nullopt}};
  const FileChanges changes = *working_copy_changes(wc);
  // A run killed while staging: part of a staged copy and temporary files;
  // and the user's own hidden files and the temporary file of a write still
  // running, which stay. A change set creation whose answer was lost is
  // recorded beside them. None of it is a change.
  dir.write("wc/.quillmesh/pending/layers/x.toml", "x");
  dir.write("wc/.quillmesh/.pending.json.0123456789ab.tmp", "{");
  test::HeldFile held(root() / ".quillmesh/.base.json.aaaaaaaaaaaa.tmp", "{");
  dir.write("wc/.quillmesh/creating.json", "{}");
  dir.write("wc/.notes.0123456789ab.tmp.keep", "mine");
  dir.write("wc/layers/.editor.swp", "mine");
  dir.write("wc/layers/.same.toml.0123456789ab.tmp", "part");
  EXPECT_EQ(*working_copy_changes(wc), changes);
  auto before = state_of(root());
  Result<std::optional<RevisionMove>> none = finish_recorded_move(root());
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_FALSE(*none);
  for (const char* gone : {".quillmesh/pending/", ".quillmesh/pending/layers/", ".quillmesh/pending/layers/x.toml",
                           ".quillmesh/.pending.json.0123456789ab.tmp"})
    EXPECT_EQ(before.erase(gone), 1u) << gone;
  EXPECT_EQ(state_of(root()), before);
}

TEST_F(RevisionMoves, NoLinkIsFollowed) {
  const Scenario& s = kScenarios[1];
  dir.write("outside/keep.toml", "keep");
  const auto outside = state_of(dir.path() / "outside");
  // Linked base and staged copies are replaced, never written through.
  start(s);
  fs::remove_all(root() / ".quillmesh/base");
  fs::create_directory_symlink(dir.path() / "outside", root() / ".quillmesh/base");
  fs::create_directory_symlink(dir.path() / "outside", root() / ".quillmesh/pending");
  ASSERT_TRUE(apply_revision_move(root(), move_for(s), kR6));
  EXPECT_FALSE(fs::is_symlink(root() / ".quillmesh/base"));
  EXPECT_EQ(state_of(dir.path() / "outside"), outside);

  // A linked metadata folder is refused before anything is written.
  start(s);
  fs::rename(root() / ".quillmesh", dir.path() / "meta");
  fs::create_directory_symlink(dir.path() / "outside", root() / ".quillmesh");
  auto before = state_of(root());
  Status refused = apply_revision_move(root(), move_for(s), kR6);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().chain(),
            "refusing to write through a symbolic link: " + test::shown_path(root() / ".quillmesh"));
  EXPECT_EQ(state_of(root()), before);
  EXPECT_EQ(state_of(dir.path() / "outside"), outside);
}

TEST_F(RevisionMoves, ARecordThatCannotBeTrustedIsRefused) {
  const std::string good = R"("base":{"revision":6},"command":"rebase","conflicts":[])";
  const std::pair<std::string, std::string> cases[] = {
      {"{" + good + R"(,"files":{"../x.toml":true}})", "`files` holds an invalid path"},
      {"{" + good + R"(,"files":{".quillmesh/base.json":"x"}})", "`files` holds an invalid path"},
      {"{" + good + R"(,"files":{"a.toml":1}})", "`files` holds neither null, true nor a text for a.toml"},
      {R"({"base":{"revision":6},"command":"rebase","conflicts":["/etc/x.toml"],"files":{}})",
       "`conflicts` holds an invalid path"},
      {R"({"base":{"revision":6},"command":"push","conflicts":[],"files":{}})",
       "`command` is neither \"spec pull\" nor \"rebase\""},
      {R"({"base":{"revision":6.5},"command":"rebase","conflicts":[],"files":{}})",
       "`base`: `revision` is not an integer within the signed 64-bit range"},
      {R"({"command":"rebase","conflicts":[],"files":{}})", "missing member `base`"},
      {"{" + good + R"(,"files":{},"from":"5"})", "`from` is not an integer within the signed 64-bit range"},
      {"{" + good + R"(,"files":{},"found":{"a.toml":1}})", "`found` holds neither null nor a digest for a.toml"},
      {"{" + good + R"(,"files":{},"found":{"../a.toml":null}})", "`found` holds an invalid path"},
      {"[", "EOF while parsing a value at line 1 column 2"},
  };
  const std::string file = test::shown_path(root() / ".quillmesh/pending.json");
  for (const auto& [text, message] : cases) {
    dir.write("wc/.quillmesh/pending.json", text);
    Result<std::optional<RevisionMove>> read = finish_recorded_move(root());
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().chain(), "reading " + file + ": " + message) << text;
  }
  EXPECT_EQ(state_of(root()), (std::map<std::string, std::string>{
                                  {".quillmesh/", ""}, {".quillmesh/pending.json", std::end(cases)[-1].first}}));
}

}  // namespace
}  // namespace qm
