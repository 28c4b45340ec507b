/*
 * Tests the three-way merge: line cutting, hunk building and applying, and a table of merges with
 * exact output and conflict counts. A randomized check runs `git merge-file -p` through
 * /usr/bin/env on files in a temporary directory. Rounds that git does not merge cleanly still run
 * merge3_text but are not compared.
 */
#include "workcopy/merge3.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

TEST(CollectMergeLines, CutsAfterLineFeedOnly) {
  EXPECT_EQ(collect_merge_lines(""), std::vector<std::string_view>{});
  EXPECT_EQ(collect_merge_lines("a\r\nb\rc\nd"), (std::vector<std::string_view>{"a\r\n", "b\rc\n", "d"}));
  EXPECT_EQ(collect_merge_lines("\n\n"), (std::vector<std::string_view>{"\n", "\n"}));
}

TEST(LineHunks, AdjacentChangesFormOneHunk) {
  std::vector<std::string_view> base = {"1\n", "2\n", "3\n", "4\n"};
  EXPECT_EQ(line_hunks(base, std::vector<std::string_view>{"1\n", "X\n", "4\n"}),
            (std::vector<Hunk>{{1, 3, {"X\n"}}}));
  // A deletion followed by an insertion right after it is one hunk.
  EXPECT_EQ(line_hunks(base, std::vector<std::string_view>{"2\n", "3\n", "4\n", "5\n"}),
            (std::vector<Hunk>{{0, 1, {}}, {4, 4, {"5\n"}}}));
  std::vector<Hunk> hunks = {{0, 1, {"A\n"}}, {2, 2, {"B\n"}}};
  EXPECT_EQ(apply_side_hunks(base, 0, 4, hunks), (std::vector<std::string_view>{"A\n", "2\n", "B\n", "3\n", "4\n"}));
}

// The first three cases take merge3_text's early returns, so the side comes back without a final
// line feed added. In "equal insertions taken once", the two X insertions join one region, and the
// blank line that only theirs adds merges cleanly.
TEST(Merge3Text, Table) {
  const struct {
    std::string_view name, base, ours, theirs;
    std::string merged;
    unsigned conflicts;
  } cases[] = {
      {"same edit on both sides", "a\n", "b", "b", "b", 0},
      {"only theirs changed", "a\n", "a\n", "b", "b", 0},
      {"only ours changed", "a\n", "b", "a\n", "b", 0},
      {"separate lines", "1\n2\n3\n4\n5\n", "A\n2\n3\n4\n5\n", "1\n2\nC\n4\n5\n", "A\n2\nC\n4\n5\n", 0},
      {"touching changes conflict", "1\n2\n3\n4\n5\n", "1\nB\n3\n4\n5\n", "1\n2\nC\n4\n5\n",
       "1\n<<<<<<< mine\nB\n3\n=======\n2\nC\n>>>>>>> r7\n4\n5\n", 1},
      {"insertions at one line conflict", "1\n2\n", "1\nX\n2\n", "1\nY\n2\n",
       "1\n<<<<<<< mine\nX\n=======\nY\n>>>>>>> r7\n2\n", 1},
      {"equal insertions taken once", "1\n2\n3\n", "1\nX\n2\n3\n", "1\nX\n2\n3\n\n", "1\nX\n2\n3\n\n", 0},
      {"same deletion", "1\n2\n3\n4\n", "1\n4\n", "1\n4\nend\n", "1\n4\nend\n", 0},
      {"added on both sides", "", "a\n", "b\n", "<<<<<<< mine\na\n=======\nb\n>>>>>>> r7\n", 1},
      {"no final newline anywhere stays so", "a\nb\nc", "A\nb\nc", "a\nb\nC", "A\nb\nC", 0},
      {"no final newline with a conflict", "a\nb\nc", "a\nb\nX", "a\nb\nY",
       "a\nb\n<<<<<<< mine\nX\n=======\nY\n>>>>>>> r7\n", 1},
      {"one side with the final newline keeps it", "a\nm\nb", "A\nm\nb", "a\nm\nb\n", "A\nm\nb\n", 0},
      {"carriage returns belong to the line", "a\r\nb\nc\n", "a\nb\nc\n", "a\r\nb\nC\n", "a\nb\nC\n", 0},
      {"deleted on one side, edited beside on the other", "1\n2\n3\n", "1\n3\n", "1\n2\n3\n4\n", "1\n3\n4\n", 0},
  };
  for (const auto& c : cases) {
    MergeOutcome m = merge3_text(c.base, c.ours, c.theirs, "mine", "r7");
    EXPECT_EQ(m.text, c.merged) << c.name;
    EXPECT_EQ(m.conflicts, c.conflicts) << c.name;
  }
}

// Each line of the base is unique and every edit brings lines of its own
// (a third of the positions get the same edit on both sides), so the line
// diffs have a single minimal script and the merge must agree with git's
// wherever git merges cleanly.
std::pair<std::string, std::string> edited_pair(size_t base_size, std::mt19937& rng) {
  // At each base position i, up to one past the last line, each side draws a choice from 0 to 7. 0
  // inserts a tagged line before line i and keeps line i, 1 deletes it, 2 replaces it with a
  // tagged new line, and 3 to 7 keep it. At i == base_size only the insertion applies. Shared
  // positions copy one choice with tag S, so both sides write identical lines there.
  std::string sides[2];
  for (size_t i = 0; i <= base_size; ++i) {
    bool shared = rng() % 3 == 0;
    unsigned choice[2] = {static_cast<unsigned>(rng() % 8), static_cast<unsigned>(rng() % 8)};
    if (shared) choice[1] = choice[0];
    for (int s = 0; s < 2; ++s) {
      std::string tag = shared ? "S" : s == 0 ? "O" : "T";
      if (choice[s] == 0) sides[s] += tag + "ins" + std::to_string(i) + "\n";
      if (i == base_size || choice[s] == 1) continue;  // 1: the line deleted
      sides[s] += choice[s] == 2 ? tag + "new" + std::to_string(i) + "\n" : "L" + std::to_string(i) + "\n";
    }
  }
  return {sides[0], sides[1]};
}

TEST(Merge3Text, AgreesWithGitMergeFileOnCleanMerges) {
  test::TempDir dir;
  std::mt19937 rng(31);
  int compared = 0;
  for (int round = 0; round < 250; ++round) {
    size_t base_size = rng() % 9;
    std::string base;
    for (size_t i = 0; i < base_size; ++i) base += "L" + std::to_string(i) + "\n";
    auto [ours, theirs] = edited_pair(base_size, rng);
    dir.write("base", base);
    dir.write("ours", ours);
    dir.write("theirs", theirs);
    // The files go to git as ours, base, theirs, and git's standard output is taken as its merged
    // text.
    test::RunResult git = test::run_program(
        "/usr/bin/env", {"git", "merge-file", "-p", (dir.path() / "ours").string(), (dir.path() / "base").string(),
                         (dir.path() / "theirs").string()});
    // A negative exit code or one of 128 or more fails the test outright. Codes 1 to 127 are
    // skipped below.
    ASSERT_TRUE(git.code >= 0 && git.code < 128) << git.err;
    MergeOutcome m = merge3_text(base, ours, theirs, "ours", "theirs");
    // Only rounds where git exits with 0 are compared, and more than 50 of them must occur.
    if (git.code != 0) continue;
    ++compared;
    EXPECT_EQ(m.text, git.out) << "base:\n" << base << "ours:\n" << ours << "theirs:\n" << theirs;
    EXPECT_EQ(m.conflicts, 0u);
  }
  EXPECT_GT(compared, 50);
}

}  // namespace
}  // namespace qm
