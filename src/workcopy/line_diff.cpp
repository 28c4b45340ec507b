#include "workcopy/line_diff.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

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

// The share of `a`'s lines that lie in a run of `run` lines found as a
// whole in `b` (by a rolling hash of the ids: a rare false match only makes
// the search go on longer).
double shared_run_share(const std::vector<Id>& a, const std::vector<Id>& b, size_t run) {
  if (run == 0 || run > a.size() || run > b.size()) return 0;
  constexpr uint64_t kBase = 0x9E3779B97F4A7C15ull;
  uint64_t top = 1;  // kBase^(run - 1): the weight of the id leaving the window
  for (size_t i = 1; i < run; ++i) top *= kBase;
  auto windows = [&](const std::vector<Id>& ids, auto&& each) {
    uint64_t hash = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i >= run) hash -= top * (ids[i - run] + 1);
      hash = hash * kBase + ids[i] + 1;
      if (i + 1 >= run) each(i + 1 - run, hash);
    }
  };
  std::unordered_set<uint64_t> in_b;
  in_b.reserve(b.size());
  windows(b, [&](size_t, uint64_t hash) { in_b.insert(hash); });
  size_t covered = 0;
  size_t covered_to = 0;  // lines of `a` below this are counted
  windows(a, [&](size_t start, uint64_t hash) {
    if (!in_b.count(hash)) return;
    covered += start + run - std::max(start, covered_to);
    covered_to = start + run;
  });
  return static_cast<double>(covered) / static_cast<double>(a.size());
}

size_t root(size_t n) { return static_cast<size_t>(std::sqrt(static_cast<double>(n))); }

// The edit costs at which a search gives up on a minimal script (see the
// header): `scattered` where the texts share only scattered lines, `runs`
// where they share runs of lines, and in between in proportion to the share
// of lines in such runs.
struct CostBounds {
  size_t scattered;
  size_t runs;
};

CostBounds cost_bounds(size_t lines) {
  return {std::max<size_t>(256, root(lines)), std::max<size_t>(4096, 160 * root(lines))};
}

// A run counts when it is long enough that lines drawn at random with the
// texts' own line frequencies would hardly ever make one: with p the chance
// that two lines picked one from each text are equal, p^run * |a| * |b| < 1.
size_t cost_bound(const std::vector<Id>& a, const std::vector<Id>& b, const std::vector<size_t>& in_a,
                  const std::vector<size_t>& in_b) {
  const CostBounds bounds = cost_bounds(a.size() + b.size());
  const double cells = static_cast<double>(a.size()) * static_cast<double>(b.size());
  double pairs = 0;
  for (size_t id = 0; id < in_a.size(); ++id) pairs += static_cast<double>(in_a[id]) * static_cast<double>(in_b[id]);
  const double run = std::floor(std::log(cells) / std::log(cells / pairs)) + 1;
  double share = 0;
  if (run <= static_cast<double>(std::min(a.size(), b.size())))
    share = shared_run_share(a, b, std::max<size_t>(2, static_cast<size_t>(run)));
  return bounds.scattered + static_cast<size_t>(share * static_cast<double>(bounds.runs - bounds.scattered));
}

// Myers' search over two id lists, marking the lines that are not part of
// one longest common subsequence (or, past the cost bound, of a long common
// subsequence). Works in place on the two change maps. `I` holds indexes
// and diagonals: 32 bits where the lists allow, which halves the memory the
// inner loop walks.
template <class I>
class Bisector {
 public:
  Bisector(const std::vector<Id>& a, const std::vector<Id>& b, std::vector<bool>& a_changed,
           std::vector<bool>& b_changed, const std::vector<size_t>& in_a, const std::vector<size_t>& in_b)
      : a_(a), b_(b), a_changed_(a_changed), b_changed_(b_changed), in_a_(in_a), in_b_(in_b) {
    // One pair of diagonal arrays serves every call: a call is done with
    // them before it recurses.
    size_t size = 2 * ((a.size() + b.size() + 1) / 2) + 2;
    forward_.resize(size);
    backward_.resize(size);
  }

  // `bounded`: the search may give up at the cost bound; a range known to
  // cost less than the bound is searched without it.
  void compare(I a0, I a1, I b0, I b1, bool bounded) {
    for (;;) {
      while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) ++a0, ++b0;
      while (a0 < a1 && b0 < b1 && a_[a1 - 1] == b_[b1 - 1]) --a1, --b1;
      if (a0 == a1 || b0 == b1) {
        mark(a0, a1, b0, b1);
        return;
      }
      Split split;
      if (!middle_snake(a0, a1, b0, b1, bounded, split)) {
        mark(a0, a1, b0, b1);
        return;
      }
      // The half that may still give up is taken in this loop, so that a
      // long run of bounded splits does not deepen the stack.
      if (split.high_bounded) {
        compare(a0, a0 + split.x, b0, b0 + split.y, split.low_bounded);
        a0 += split.x;
        b0 += split.y;
        bounded = split.high_bounded;
      } else {
        compare(a0 + split.x, a1, b0 + split.y, b1, split.high_bounded);
        a1 = a0 + split.x;
        b1 = b0 + split.y;
        bounded = split.low_bounded;
      }
    }
  }

 private:
  struct Split {
    I x = 0;
    I y = 0;
    bool low_bounded = false;
    bool high_bounded = false;
  };

  // 0 <= at < length, in one comparison.
  static bool in_band(I at, I length) {
    return static_cast<std::make_unsigned_t<I>>(at) < static_cast<std::make_unsigned_t<I>>(length);
  }

  void mark(I a0, I a1, I b0, I b1) {
    for (I i = a0; i < a1; ++i) a_changed_[i] = true;
    for (I j = b0; j < b1; ++j) b_changed_[j] = true;
  }

  // Whether `cost` edits are past the bound. The bound takes a pass over
  // both lists, made only once a search costs more than the least it can
  // be, which ordinary edits never do.
  bool past_bound(I cost) {
    if (static_cast<size_t>(cost) < least_bound_) return false;
    if (!bound_) bound_ = cost_bound(a_, b_, in_a_, in_b_);
    return static_cast<size_t>(cost) >= *bound_;
  }

  // A point (x, y), relative to the range, on a shortest edit path where the
  // forward and the backward searches meet; false when the two ranges share
  // no line at all. A bounded search that reaches the cost bound first gives
  // the furthest point either search has reached instead.
  bool middle_snake(I a0, I a1, I b0, I b1, bool bounded, Split& out) {
    const I n = a1 - a0;
    const I m = b1 - b0;
    const I max_d = (n + m + 1) / 2;
    const I offset = max_d;
    const I length = 2 * max_d;
    I* v1 = forward_.data();
    I* v2 = backward_.data();
    std::fill(v1, v1 + length + 2, I(-1));
    std::fill(v2, v2 + length + 2, I(-1));
    v1[offset + 1] = 0;
    v2[offset + 1] = 0;
    const Id* forward_a = a_.data() + a0;
    const Id* forward_b = b_.data() + b0;
    const Id* backward_a = a_.data() + a1 - 1;
    const Id* backward_b = b_.data() + b1 - 1;
    const I delta = n - m;
    const bool front = (delta % 2) != 0;
    I k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (I d = 0; d < max_d; ++d) {
      // The furthest x of a diagonal comes from its neighbours: the larger
      // of one down (an insertion) and one right (a deletion), a tie going
      // right. The diagonals just outside the band still hold -1 (never
      // reached) or an older, smaller x, so the maximum also serves the
      // band's two ends, and it compiles without a branch to mispredict.
      // The neighbour above is the next diagonal's below: read once.
      I below1 = v1[offset - d + k1start - 1];
      for (I k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        I* at = v1 + offset + k1;
        const I above = at[1];
        I x1 = std::max<I>(below1 + 1, above);
        below1 = above;
        I y1 = x1 - k1;
        while (x1 < n && y1 < m && forward_a[x1] == forward_b[y1]) ++x1, ++y1;
        *at = x1;
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (front) {
          const I k2_offset = offset + delta - k1;
          if (in_band(k2_offset, length) && v2[k2_offset] != -1 && x1 >= n - v2[k2_offset]) {
            out = Split{x1, y1, false, false};
            return true;
          }
        }
      }
      I below2 = v2[offset - d + k2start - 1];
      for (I k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        I* at = v2 + offset + k2;
        const I above = at[1];
        I x2 = std::max<I>(below2 + 1, above);
        below2 = above;
        I y2 = x2 - k2;
        while (x2 < n && y2 < m && backward_a[-x2] == backward_b[-y2]) ++x2, ++y2;
        *at = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          const I k1_offset = offset + delta - k2;
          if (in_band(k1_offset, length) && v1[k1_offset] != -1) {
            const I x1 = v1[k1_offset];
            if (x1 >= n - x2) {
              out = Split{x1, x1 - (k1_offset - offset), false, false};
              return true;
            }
          }
        }
      }
      if (bounded && past_bound(d + 1) && furthest_point(n, m, d, out)) return true;
    }
    return false;
  }

  // The point either search has carried furthest (x + y from its start),
  // the forward one on a tie going backward. The part between that search's
  // start and the point costs at most d + 1 and is searched without the
  // bound; the rest stays bounded.
  bool furthest_point(I n, I m, I d, Split& out) const {
    const I offset = (n + m + 1) / 2;
    const I* v1 = forward_.data() + offset;
    const I* v2 = backward_.data() + offset;
    I forward_best = 0, forward_x = 0, backward_best = 0, backward_x = 0;
    for (I k = -d; k <= d; k += 2) {
      const I x1 = v1[k], y1 = x1 - k;
      if (x1 >= 0 && x1 <= n && y1 >= 0 && y1 <= m && x1 + y1 > forward_best) forward_best = x1 + y1, forward_x = x1;
      const I x2 = v2[k], y2 = x2 - k;
      if (x2 >= 0 && x2 <= n && y2 >= 0 && y2 <= m && x2 + y2 > backward_best)
        backward_best = x2 + y2, backward_x = x2;
    }
    if (forward_best == 0 && backward_best == 0) return false;
    if (forward_best > backward_best)
      out = Split{forward_x, forward_best - forward_x, false, true};
    else
      out = Split{n - backward_x, m - (backward_best - backward_x), true, false};
    return true;
  }

  const std::vector<Id>& a_;
  const std::vector<Id>& b_;
  std::vector<bool>& a_changed_;
  std::vector<bool>& b_changed_;
  const std::vector<size_t>& in_a_;
  const std::vector<size_t>& in_b_;
  size_t least_bound_ = cost_bounds(a_.size() + b_.size()).scattered;
  std::optional<size_t> bound_;  // worked out when a search first needs it
  std::vector<I> forward_;
  std::vector<I> backward_;
};

template <class I>
void search(const std::vector<Id>& a, const std::vector<Id>& b, std::vector<bool>& a_changed,
            std::vector<bool>& b_changed, const std::vector<size_t>& in_a, const std::vector<size_t>& in_b) {
  Bisector<I> bisector(a, b, a_changed, b_changed, in_a, in_b);
  bisector.compare(0, static_cast<I>(a.size()), 0, static_cast<I>(b.size()), true);
}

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
    // Counts of the lines left in the search: a line left out has none on
    // one side, so the product of the two counts is that of the search.
    if (a.size() + b.size() < (size_t{1} << 30))
      search<int32_t>(a, b, a_changed, b_changed, in_old, in_new);
    else
      search<ptrdiff_t>(a, b, a_changed, b_changed, in_old, in_new);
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
