#include "workcopy/line_diff.h"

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
  std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
  return t[a.size()][b.size()];
}

// On random texts over a tiny alphabet (many repeated lines): the script
// covers both lists in order, has no two changes side by side, rebuilds the
// new list from the old one, and changes no more lines than an LCS allows.
TEST(DiffLineLists, ScriptIsValidAndMinimalOnRandomTexts) {
  std::mt19937 rng(29);
  const std::string_view alphabet[] = {"a\n", "b\n", "c\n", "a", "\r"};
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string_view> a(rng() % 14), b(rng() % 14);
    size_t letters = 2 + rng() % 4;
    for (auto& line : a) line = alphabet[rng() % letters];
    for (auto& line : b) line = alphabet[rng() % letters];
    std::vector<DiffOp> ops = diff_line_lists(a, b);
    size_t i = 0, j = 0, changed = 0;
    std::vector<std::string_view> rebuilt;
    for (size_t k = 0; k < ops.size(); ++k) {
      const DiffOp& op = ops[k];
      ASSERT_EQ(op.old_start, i);
      ASSERT_EQ(op.new_start, j);
      if (k > 0) {
        ASSERT_TRUE(op.kind == DiffOpKind::Equal || ops[k - 1].kind == DiffOpKind::Equal);
      }
      switch (op.kind) {
        case DiffOpKind::Equal:
          ASSERT_EQ(op.old_len, op.new_len);
          ASSERT_GT(op.old_len, 0u);
          for (size_t x = 0; x < op.old_len; ++x) ASSERT_EQ(a[i + x], b[j + x]);
          rebuilt.insert(rebuilt.end(), a.begin() + i, a.begin() + i + op.old_len);
          break;
        case DiffOpKind::Delete: ASSERT_TRUE(op.old_len > 0 && op.new_len == 0); break;
        case DiffOpKind::Insert: ASSERT_TRUE(op.old_len == 0 && op.new_len > 0); break;
        case DiffOpKind::Replace: ASSERT_TRUE(op.old_len > 0 && op.new_len > 0); break;
      }
      if (op.kind != DiffOpKind::Equal) {
        rebuilt.insert(rebuilt.end(), b.begin() + j, b.begin() + j + op.new_len);
        changed += op.old_len + op.new_len;
      }
      i += op.old_len;
      j += op.new_len;
    }
    ASSERT_EQ(i, a.size());
    ASSERT_EQ(j, b.size());
    ASSERT_EQ(rebuilt, b);
    ASSERT_EQ(changed, a.size() + b.size() - 2 * lcs_length(a, b)) << "round " << round;
  }
}

}  // namespace
}  // namespace qm
