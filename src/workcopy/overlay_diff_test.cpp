/*
 * Checks unified diffs against exact strings: ranges, context trimming, the missing-newline
 * notice, and the boundary between six and seven equal lines. It also checks the summary's counts,
 * suffixes, repeated replacements and their order.
 */
#include "workcopy/overlay_diff.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Builds lines from `from` to `to`, each holding its number and a line feed, with line `change`
// holding changed_at instead. A change of 0 alters no line when `from` is 1 or more.
std::string numbered(int from, int to, std::string_view changed_at = "", int change = 0) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (i == change ? std::string(changed_at) : std::to_string(i)) + "\n";
  return out;
}

TEST(UnifiedFileDiff, HeadersRangesAndContext) {
  const struct {
    std::string_view name;
    std::string old_text, new_text, diff;
  } cases[] = {
      {"same lines", "a\nb\n", "a\nb\n", ""},
      {"both empty", "", "", ""},
      {"added file", "", "a\nb\nc\n", "--- a/p.toml\n+++ b/p.toml\n@@ -0,0 +1,3 @@\n+a\n+b\n+c\n"},
      {"added one line", "", "a\n", "--- a/p.toml\n+++ b/p.toml\n@@ -0,0 +1 @@\n+a\n"},
      {"deleted file", "a\nb\n", "", "--- a/p.toml\n+++ b/p.toml\n@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"final newline added", "x", "x\n",
       "--- a/p.toml\n+++ b/p.toml\n@@ -1 +1 @@\n-x\n\\ No newline at end of file\n+x\n"},
      {"carriage return ends a line", "x\r", "y\r", "--- a/p.toml\n+++ b/p.toml\n@@ -1 +1 @@\n-x\r+y\r"},
      {"replace writes old lines first", "1\n2\n3\n", "1\nA\nB\n3\n",
       "--- a/p.toml\n+++ b/p.toml\n@@ -1,3 +1,4 @@\n 1\n-2\n+A\n+B\n 3\n"},
      {"context cut to three lines", numbered(1, 10), numbered(1, 10, "X", 5),
       "--- a/p.toml\n+++ b/p.toml\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+X\n 6\n 7\n 8\n"},
      {"insertion in the middle", "1\n2\n", "1\nX\n2\n", "--- a/p.toml\n+++ b/p.toml\n@@ -1,2 +1,3 @@\n 1\n+X\n 2\n"},
      {"deletion after the top", "1\n2\n3\n4\n5\n", "1\n2\n3\n4\n",
       "--- a/p.toml\n+++ b/p.toml\n@@ -2,4 +2,3 @@\n 2\n 3\n 4\n-5\n"},
      {"insertion at the end keeps the range start", "1\n", "1\n2\n",
       "--- a/p.toml\n+++ b/p.toml\n@@ -1 +1,2 @@\n 1\n+2\n"},
      {"pure insertion at the top", "1\n2\n3\n4\n", "0\n1\n2\n3\n4\n",
       "--- a/p.toml\n+++ b/p.toml\n@@ -1,3 +1,4 @@\n+0\n 1\n 2\n 3\n"},
      {"deletion of the only context-free line", "a\n", "", "--- a/p.toml\n+++ b/p.toml\n@@ -1 +0,0 @@\n-a\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(unified_file_diff("p.toml", c.old_text, c.new_text), c.diff) << c.name;
}

TEST(UnifiedFileDiff, SixEqualLinesKeepOneHunkSevenSplit) {
  // Changes at lines 2 and 9 have six equal lines between them.
  std::string six = unified_file_diff("f", numbered(1, 12), "1\nX\n3\n4\n5\n6\n7\n8\nY\n10\n11\n12\n");
  EXPECT_EQ(six, "--- a/f\n+++ b/f\n@@ -1,12 +1,12 @@\n 1\n-2\n+X\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+Y\n 10\n 11\n 12\n");
  std::string seven = unified_file_diff("f", numbered(1, 13), "1\nX\n3\n4\n5\n6\n7\n8\n9\nY\n11\n12\n13\n");
  EXPECT_EQ(seven,
            "--- a/f\n+++ b/f\n@@ -1,5 +1,5 @@\n 1\n-2\n+X\n 3\n 4\n 5\n"
            "@@ -7,7 +7,7 @@\n 7\n 8\n 9\n-10\n+Y\n 11\n 12\n 13\n");
}

// a.toml and b.toml both turn x = 1 into x = 2 with different trailing white space, so they share
// one key. gone.toml has empty base text and is deleted, giving +0 -0. c.toml is in base but not
// selected, so it is not listed.
TEST(PrintOverlayDiff, CountsSuffixesAndRepeatedReplacements) {
  SpecFiles base = {{"a.toml", "x = 1  \nkeep\n"}, {"b.toml", "x = 1\n"}, {"c.toml", "x = 1\nx = 1\n"},
                    {"gone.toml", ""}, {"old.toml", "o\n"}};
  FileChanges selected = {{"a.toml", "x = 2\nkeep\n"}, {"b.toml", "x = 2 \t\n"}, {"gone.toml", std::nullopt},
                          {"new.toml", "n\nm\n"}, {"old.toml", std::nullopt}};
  EXPECT_EQ(print_overlay_diff(base, selected),
            " a.toml | +1 -1\n"
            " b.toml | +1 -1\n"
            " gone.toml | +0 -0 (deleted)\n"
            " new.toml | +2 -0 (added)\n"
            " old.toml | +0 -1 (deleted)\n"
            " 5 file(s) changed\n"
            "repeated replacements:\n"
            " 2 files:\n"
            "   -x = 1\n"
            "   +x = 2\n");

  // The same replacement twice in one file is not repeated across files.
  FileChanges one = {{"c.toml", "x = 2\ny\nx = 2\n"}};
  // Both replacements in c.toml now have the same key but only one path, so no repeated
  // replacement is printed.
  base["c.toml"] = "x = 1\ny\nx = 1\n";
  EXPECT_EQ(print_overlay_diff(base, one), " c.toml | +2 -2\n 1 file(s) changed\n");
  EXPECT_EQ(print_overlay_diff(base, {}), " 0 file(s) changed\n");
}

// Files 3 and 4 delete "a", while files 1 and 2 replace both lines in one change. The map orders
// keys by removed lines first, so ({a},{}) prints before ({b,a},{B,A}).
TEST(PrintOverlayDiff, KeysInOrderOfRemovedThenAddedLines) {
  SpecFiles base = {{"1", "b\na\n"}, {"2", "b\na\n"}, {"3", "a\n"}, {"4", "a\n"}};
  FileChanges selected = {{"1", "B\nA\n"}, {"2", "B\nA\n"}, {"3", ""}, {"4", ""}};
  EXPECT_EQ(print_overlay_diff(base, selected),
            " 1 | +2 -2\n 2 | +2 -2\n 3 | +0 -1\n 4 | +0 -1\n 4 file(s) changed\n"
            "repeated replacements:\n"
            " 2 files:\n   -a\n"
            " 2 files:\n   -b\n   -a\n   +B\n   +A\n");
}

}  // namespace
}  // namespace qm
