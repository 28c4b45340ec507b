// Moving a working copy to another revision (`spec pull`, `rebase`) so that
// an interruption at any point (a kill, a full disk, a failed write) can be
// finished by running the command again.
//
// The move goes in four steps:
//   1. the revision's files are staged in `.quillmesh/pending/`; nothing the
//      user sees has changed, and a failure takes the staged copy away;
//   2. the move is recorded in `.quillmesh/pending.json` (written whole and
//      flushed): the revision, what base.json will hold, what becomes of
//      each tree file and what the move found there;
//   3. the tree files are removed and written (each created once in its
//      place, with no temporary file: one cut short is written again when
//      the move is finished), the staged copy is renamed over the base
//      copy, base.json is written;
//   4. the record is removed.
// Every action of step 3 can be done again with the same result, so while
// the record exists, the move is finished by doing step 3 again from the
// top, once what it still has to do is checked against the disk as the
// fresh move checked it: the user may have changed the tree since the cut.
// A working copy holding the record is half-way between two revisions: the
// commands that read it refuse it with a message naming the command that
// finishes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "workcopy/working_copy.h"

namespace qm {

// The command that made a move, and so the one that finishes it.
enum class MoveCommand { pull, rebase };

struct RevisionMove {
  MoveCommand command = MoveCommand::pull;
  std::optional<int64_t> from;  // the base revision the move started from
  BaseInfo base;                // what base.json records once the move is done
  // What becomes of the tree files, each path in one list only: removed;
  // given the revision's text; given a text of their own (a merge).
  std::vector<std::string> removed;
  std::vector<std::string> from_revision;
  SpecFiles texts;
  std::vector<std::string> conflicts;  // the paths whose text carries conflict markers
  // What the move found at each tree file it changes, by path: the SHA-256
  // of its bytes in hexadecimal, or none where no file was. Filled when the
  // move is recorded; a record made by an older version has none at all.
  using FoundFiles = std::map<std::string, std::optional<std::string>>;
  std::optional<FoundFiles> found;

  // Every tree file the move changes, in path order.
  std::vector<std::string> changed_paths() const;
};

// Adds tree updates (a text, or none to remove the file) to the move; a text
// equal to the revision's is recorded as the revision's.
void add_tree_updates(RevisionMove& move, FileChanges updates, const SpecFiles& revision);

// Called before each step of a move with a word on the step; a failure it
// returns ends the move there, as a crash or a full disk would. For tests.
using MoveStepHook = std::function<Status(std::string_view step)>;

// Makes the move of the working copy at `root` (created when missing) to
// `revision`, the revision's files. Clears what an earlier interrupted
// staging left first.
Status apply_revision_move(const std::filesystem::path& root, const RevisionMove& move, const SpecFiles& revision,
                           const MoveStepHook& hook = {});

// The recorded move at `root`; none when there is none. A record that cannot
// be read is an error naming the file.
Result<std::optional<RevisionMove>> recorded_move(const std::filesystem::path& root);

// Finishes the recorded move at `root`, removing the temporary files the
// interruption left; the move it finished, or none when none was recorded.
// First, what the move still has to write, rename or remove is checked
// against the disk as the fresh move checked it (check_tree_plan), and
// every tree file it changes must hold what the move found there, what it
// writes, or nothing; the one file the cut fell on may hold the beginning of
// what it writes. What the move made is its own: a folder it made where a
// file was, holding only what it writes, and one its removals emptied. A
// file the user changed meanwhile is never written over
// or removed: "{path} changed after `{command}` to r{N} was cut short, and
// r{N} writes (removes) it", after the obstacles the plan names, then
// ": move it (them) elsewhere, then run the command again and bring the
// change back afterwards". Nothing is done, and the record stays, until
// every check passes. With a record that keeps nothing of what the move
// found (an older version's), the old base copy stands for it; once the new
// one is in, every file is written and none counts as found.
Result<std::optional<RevisionMove>> finish_recorded_move(const std::filesystem::path& root,
                                                         const MoveStepHook& hook = {});

// "quillctl spec pull" or "quillctl rebase".
std::string move_command_line(MoveCommand command);

// Fails, naming the command that finishes it, when a move is recorded at
// `root`.
Status refuse_half_moved(const std::filesystem::path& root);

}  // namespace qm
