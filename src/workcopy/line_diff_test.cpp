#include "workcopy/line_diff.h"

#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(SplitDiffLines, CutsAfterEachTerminatorKeepingIt) {
  const struct {
    std::string_view text;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\nb", {"a\n", "b"}},
      {"a\r\nb\rc\n", {"a\r\n", "b\r", "c\n"}},
      {"\r\r\n\n", {"\r", "\r\n", "\n"}},
      {"a\fb\xe2\x80\xa8" "c\n", {"a\fb\xe2\x80\xa8" "c\n"}},  // form feed and U+2028 are ordinary
      {"\n\r", {"\n", "\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_diff_lines(c.text), c.lines) << c.text;
}

TEST(DiffLineLists, RunsOfSmallCases) {
  using K = DiffOpKind;
  const struct {
    std::vector<std::string_view> a, b;
    std::vector<DiffOp> ops;
  } cases[] = {
      {{}, {}, {}},
      {{"x"}, {"x"}, {{K::Equal, 0, 1, 0, 1}}},
      {{}, {"x", "y"}, {{K::Insert, 0, 0, 0, 2}}},
      {{"x"}, {}, {{K::Delete, 0, 1, 0, 0}}},
      {{"a", "b", "c"}, {"a", "X", "Y", "c"}, {{K::Equal, 0, 1, 0, 1}, {K::Replace, 1, 1, 1, 2}, {K::Equal, 2, 1, 3, 1}}},
      {{"a", "b"}, {"c", "a", "b", "d"}, {{K::Insert, 0, 0, 0, 1}, {K::Equal, 0, 2, 1, 2}, {K::Insert, 2, 0, 3, 1}}},
      // A line with and without its terminator differ.
      {{"a\n", "b"}, {"a\n", "b\n"}, {{K::Equal, 0, 1, 0, 1}, {K::Replace, 1, 1, 1, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(diff_line_lists(c.a, c.b), c.ops);
}

size_t lcs_length(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::vector<size_t> row(b.size() + 1, 0);
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = 0;  // the previous row's value one column left
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = a[i - 1] == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The lines the script changes, after checking that it covers both lists in
// order, has no two changes side by side and rebuilds the new list from the
// old one.
size_t checked_changes(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::vector<DiffOp> ops = diff_line_lists(a, b);
  size_t i = 0, j = 0, changed = 0;
  std::vector<std::string_view> rebuilt;
  for (size_t k = 0; k < ops.size(); ++k) {
    const DiffOp& op = ops[k];
    EXPECT_EQ(op.old_start, i);
    EXPECT_EQ(op.new_start, j);
    if (k > 0) {
      EXPECT_TRUE(op.kind == DiffOpKind::Equal || ops[k - 1].kind == DiffOpKind::Equal);
    }
    switch (op.kind) {
      case DiffOpKind::Equal:
        EXPECT_EQ(op.old_len, op.new_len);
        EXPECT_GT(op.old_len, 0u);
        for (size_t x = 0; x < op.old_len; ++x) EXPECT_EQ(a[i + x], b[j + x]);
        rebuilt.insert(rebuilt.end(), a.begin() + i, a.begin() + i + op.old_len);
        break;
      case DiffOpKind::Delete: EXPECT_TRUE(op.old_len > 0 && op.new_len == 0); break;
      case DiffOpKind::Insert: EXPECT_TRUE(op.old_len == 0 && op.new_len > 0); break;
      case DiffOpKind::Replace: EXPECT_TRUE(op.old_len > 0 && op.new_len > 0); break;
    }
    if (op.kind != DiffOpKind::Equal) {
      rebuilt.insert(rebuilt.end(), b.begin() + j, b.begin() + j + op.new_len);
      changed += op.old_len + op.new_len;
    }
    i += op.old_len;
    j += op.new_len;
  }
  EXPECT_EQ(i, a.size());
  EXPECT_EQ(j, b.size());
  EXPECT_TRUE(rebuilt == b);
  return changed;
}

size_t minimal_changes(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  return a.size() + b.size() - 2 * lcs_length(a, b);
}

// On random texts over a tiny alphabet (many repeated lines) the script is
// valid and changes no more lines than an LCS allows.
TEST(DiffLineLists, ScriptIsValidAndMinimalOnRandomTexts) {
  std::mt19937 rng(29);
  const std::string_view alphabet[] = {"a\n", "b\n", "c\n", "a", "\r"};
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string_view> a(rng() % 14), b(rng() % 14);
    size_t letters = 2 + rng() % 4;
    for (auto& line : a) line = alphabet[rng() % letters];
    for (auto& line : b) line = alphabet[rng() % letters];
    ASSERT_EQ(checked_changes(a, b), minimal_changes(a, b)) << "round " << round;
  }
}

// Past the cost bound: two unrelated texts over 64 lines give up on the
// minimal script (and stay close to it), while the same lines cut into
// blocks and shuffled, which share runs too long for chance, keep it at the
// same cost.
TEST(DiffLineLists, CostBoundGivesUpOnlyWhereTextsShareNoRuns) {
  std::mt19937 rng(31);
  std::vector<std::string> pool;
  for (int i = 0; i < 64; ++i) pool.push_back("line " + std::to_string(i) + "\n");
  auto random_text = [&](size_t lines) {
    std::vector<std::string_view> text(lines);
    for (auto& line : text) line = pool[rng() % pool.size()];
    return text;
  };
  const std::vector<std::string_view> old_text = random_text(1500);
  const std::vector<std::string_view> unrelated = random_text(1500);
  const size_t given_up = checked_changes(old_text, unrelated);
  const size_t minimal = minimal_changes(old_text, unrelated);
  EXPECT_GT(given_up, minimal);
  EXPECT_LT(given_up, minimal + minimal / 20);

  std::vector<size_t> blocks(30);
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = i;
  std::shuffle(blocks.begin(), blocks.end(), rng);
  std::vector<std::string_view> moved;
  for (size_t block : blocks) moved.insert(moved.end(), old_text.begin() + 50 * block, old_text.begin() + 50 * block + 50);
  const size_t moved_minimal = minimal_changes(old_text, moved);
  EXPECT_GT(moved_minimal, 2 * 256u);  // the search costs more than the bound for unrelated texts
  EXPECT_EQ(checked_changes(old_text, moved), moved_minimal);
}

}  // namespace
}  // namespace qm
