#include "workcopy/line_diff.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace qm {

std::vector<std::string_view> split_diff_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

namespace {

using Id = uint32_t;

// Myers' search over two id lists, marking the lines that are not part of
// one longest common subsequence. Works in place on the two change maps.
class Bisector {
 public:
  Bisector(const std::vector<Id>& a, const std::vector<Id>& b, std::vector<bool>& a_changed,
           std::vector<bool>& b_changed)
      : a_(a), b_(b), a_changed_(a_changed), b_changed_(b_changed) {
    // One pair of diagonal arrays serves every call: a call is done with
    // them before it recurses.
    size_t size = 2 * ((a.size() + b.size() + 1) / 2) + 2;
    forward_.resize(size);
    backward_.resize(size);
  }

  void compare(ptrdiff_t a0, ptrdiff_t a1, ptrdiff_t b0, ptrdiff_t b1) {
    while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) ++a0, ++b0;
    while (a0 < a1 && b0 < b1 && a_[a1 - 1] == b_[b1 - 1]) --a1, --b1;
    if (a0 == a1 || b0 == b1) {
      mark(a0, a1, b0, b1);
      return;
    }
    ptrdiff_t x = 0;
    ptrdiff_t y = 0;
    if (!middle_snake(a0, a1, b0, b1, x, y)) {
      mark(a0, a1, b0, b1);
      return;
    }
    compare(a0, a0 + x, b0, b0 + y);
    compare(a0 + x, a1, b0 + y, b1);
  }

 private:
  void mark(ptrdiff_t a0, ptrdiff_t a1, ptrdiff_t b0, ptrdiff_t b1) {
    for (ptrdiff_t i = a0; i < a1; ++i) a_changed_[i] = true;
    for (ptrdiff_t j = b0; j < b1; ++j) b_changed_[j] = true;
  }

  // A point (x, y), relative to the range, on a shortest edit path where the
  // forward and the backward searches meet; false when the two ranges share
  // no line at all.
  bool middle_snake(ptrdiff_t a0, ptrdiff_t a1, ptrdiff_t b0, ptrdiff_t b1, ptrdiff_t& out_x,
                    ptrdiff_t& out_y) {
    const ptrdiff_t n = a1 - a0;
    const ptrdiff_t m = b1 - b0;
    const ptrdiff_t max_d = (n + m + 1) / 2;
    const ptrdiff_t offset = max_d;
    const ptrdiff_t length = 2 * max_d;
    ptrdiff_t* v1 = forward_.data();
    ptrdiff_t* v2 = backward_.data();
    std::fill(v1, v1 + length + 2, -1);
    std::fill(v2, v2 + length + 2, -1);
    v1[offset + 1] = 0;
    v2[offset + 1] = 0;
    const ptrdiff_t delta = n - m;
    const bool front = (delta % 2) != 0;
    ptrdiff_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (ptrdiff_t d = 0; d < max_d; ++d) {
      for (ptrdiff_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        const ptrdiff_t k1_offset = offset + k1;
        ptrdiff_t x1 = (k1 == -d || (k1 != d && v1[k1_offset - 1] < v1[k1_offset + 1])) ? v1[k1_offset + 1]
                                                                                      : v1[k1_offset - 1] + 1;
        ptrdiff_t y1 = x1 - k1;
        while (x1 < n && y1 < m && a_[a0 + x1] == b_[b0 + y1]) ++x1, ++y1;
        v1[k1_offset] = x1;
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (front) {
          const ptrdiff_t k2_offset = offset + delta - k1;
          if (k2_offset >= 0 && k2_offset < length && v2[k2_offset] != -1 && x1 >= n - v2[k2_offset]) {
            out_x = x1;
            out_y = y1;
            return true;
          }
        }
      }
      for (ptrdiff_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        const ptrdiff_t k2_offset = offset + k2;
        ptrdiff_t x2 = (k2 == -d || (k2 != d && v2[k2_offset - 1] < v2[k2_offset + 1])) ? v2[k2_offset + 1]
                                                                                      : v2[k2_offset - 1] + 1;
        ptrdiff_t y2 = x2 - k2;
        while (x2 < n && y2 < m && a_[a1 - x2 - 1] == b_[b1 - y2 - 1]) ++x2, ++y2;
        v2[k2_offset] = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          const ptrdiff_t k1_offset = offset + delta - k2;
          if (k1_offset >= 0 && k1_offset < length && v1[k1_offset] != -1) {
            const ptrdiff_t x1 = v1[k1_offset];
            if (x1 >= n - x2) {
              out_x = x1;
              out_y = x1 - (k1_offset - offset);
              return true;
            }
          }
        }
      }
    }
    return false;
  }

  const std::vector<Id>& a_;
  const std::vector<Id>& b_;
  std::vector<bool>& a_changed_;
  std::vector<bool>& b_changed_;
  std::vector<ptrdiff_t> forward_;
  std::vector<ptrdiff_t> backward_;
};

}  // namespace

std::vector<DiffOp> diff_line_lists(std::span<const std::string_view> old_lines,
                                    std::span<const std::string_view> new_lines) {
  const size_t n = old_lines.size();
  const size_t m = new_lines.size();

  // Lines as small ids, with how often each occurs on either side.
  std::unordered_map<std::string_view, Id> ids;
  ids.reserve(n + m);
  std::vector<size_t> in_old;
  std::vector<size_t> in_new;
  auto intern = [&](std::string_view line) {
    auto [it, added] = ids.try_emplace(line, static_cast<Id>(ids.size()));
    if (added) {
      in_old.push_back(0);
      in_new.push_back(0);
    }
    return it->second;
  };
  std::vector<Id> old_ids(n);
  std::vector<Id> new_ids(m);
  for (size_t i = 0; i < n; ++i) ++in_old[old_ids[i] = intern(old_lines[i])];
  for (size_t j = 0; j < m; ++j) ++in_new[new_ids[j] = intern(new_lines[j])];

  // A line found on one side only can never be matched: it is changed, and
  // leaving it out of the search keeps the script minimal while the search
  // runs on fewer lines.
  std::vector<bool> old_changed(n, false);
  std::vector<bool> new_changed(m, false);
  std::vector<Id> a, b;
  std::vector<size_t> a_at, b_at;
  for (size_t i = 0; i < n; ++i) {
    if (in_new[old_ids[i]] == 0) {
      old_changed[i] = true;
    } else {
      a.push_back(old_ids[i]);
      a_at.push_back(i);
    }
  }
  for (size_t j = 0; j < m; ++j) {
    if (in_old[new_ids[j]] == 0) {
      new_changed[j] = true;
    } else {
      b.push_back(new_ids[j]);
      b_at.push_back(j);
    }
  }
  {
    std::vector<bool> a_changed(a.size(), false);
    std::vector<bool> b_changed(b.size(), false);
    Bisector search(a, b, a_changed, b_changed);
    search.compare(0, static_cast<ptrdiff_t>(a.size()), 0, static_cast<ptrdiff_t>(b.size()));
    for (size_t i = 0; i < a.size(); ++i)
      if (a_changed[i]) old_changed[a_at[i]] = true;
    for (size_t j = 0; j < b.size(); ++j)
      if (b_changed[j]) new_changed[b_at[j]] = true;
  }

  // The unchanged lines of the two sides pair up in order.
  std::vector<DiffOp> ops;
  size_t i = 0;
  size_t j = 0;
  while (i < n || j < m) {
    DiffOp op{.old_start = i, .new_start = j};
    if (i < n && j < m && !old_changed[i] && !new_changed[j]) {
      while (i < n && j < m && !old_changed[i] && !new_changed[j]) ++i, ++j;
      op.kind = DiffOpKind::Equal;
    } else {
      while (i < n && old_changed[i]) ++i;
      while (j < m && new_changed[j]) ++j;
      op.kind = i == op.old_start ? DiffOpKind::Insert : j == op.new_start ? DiffOpKind::Delete : DiffOpKind::Replace;
    }
    op.old_len = i - op.old_start;
    op.new_len = j - op.new_start;
    ops.push_back(op);
  }
  return ops;
}

}  // namespace qm
