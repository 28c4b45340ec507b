/*
 * Compiles a glob text into a flat token list plus one shared table of class ranges, then matches
 * a whole text against it. Compiler reads the pattern one character at a time through next_char.
 * It merges runs of stars into one AnyString token and turns each [...] into a Class token that
 * points at its slice of GlobPattern::ranges. glob_match steps through the text's characters token
 * by token, using token_matches for every kind except stars. On a mismatch it falls back to the
 * last star seen and lets that star take one more character. Case folding in both places affects
 * only ASCII letters.
 */
#include "core/glob.h"

#include <fmt/format.h>

#include "core/chars.h"

namespace qm {
namespace {

using core::next_char;

// Lowers A-Z only, so that literals compare without case when both sides are folded. Every other
// code point is returned unchanged.
char32_t fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Swaps case in both directions so that a class range written in either case can be tried against
// the text character and its swapped form. For example, 'b' tested against [A-C] also tries 'B'.
char32_t other_case(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c >= 'a' && c <= 'z') return c - ('a' - 'A');
  return c;
}

// One class member, with the bytes it was written as (for messages).
struct Member {
  // The code point of the member, after any backslash.
  char32_t c;
  // The bytes of the member as written, without the escaping backslash. They are used only in the
  // reversed range message.
  std::string_view text;
};

// Holds the pattern view and a read position. pos_ only moves forward, so calling run a second
// time sees no input.
class Compiler {
 public:
  explicit Compiler(std::string_view pattern) : p_(pattern) {}

  Result<GlobPattern> run() {
    GlobPattern out;
    out.source = std::string(p_);
    while (pos_ < p_.size()) {
      char32_t c = next_char(p_, pos_);
      switch (c) {
        case '*':
          // Adjacent stars collapse into one token because several stars match the same texts as
          // one. This keeps a single star to return to in glob_match. For example, "a***" gives
          // the tokens a and *.
          if (out.tokens.empty() || out.tokens.back().kind != GlobToken::Kind::AnyString)
            out.tokens.push_back({GlobToken::Kind::AnyString});
          break;
        case '?':
          out.tokens.push_back({GlobToken::Kind::AnyChar});
          break;
        case '\\': {
          // A final backslash has nothing to escape. Any other character after a backslash,
          // including * ? [ and \, becomes a plain literal.
          if (pos_ >= p_.size()) return Error("trailing backslash");
          out.tokens.push_back({GlobToken::Kind::Literal, next_char(p_, pos_)});
          break;
        }
        case '[':
          // TRY returns read_class's error from run, and the partly built pattern is dropped.
          TRY(read_class(out));
          break;
        default:
          out.tokens.push_back({GlobToken::Kind::Literal, c});
      }
    }
    return out;
  }

 private:
  // A member at pos_: one character, or `\` and the character it stands for.
  Result<Member> read_member() {
    // start moves past an escaping backslash, so the member text holds only the character it
    // stands for.
    size_t start = pos_;
    char32_t c = next_char(p_, pos_);
    if (c == '\\') {
      if (pos_ >= p_.size()) return Error("trailing backslash");
      start = pos_;
      c = next_char(p_, pos_);
    }
    return Member{c, p_.substr(start, pos_ - start)};
  }

  Status read_class(GlobPattern& out) {
    GlobToken token{GlobToken::Kind::Class};
    token.first_range = static_cast<uint32_t>(out.ranges.size());
    // Only '!' straight after '[' negates the class. '^' is an ordinary member.
    if (pos_ < p_.size() && p_[pos_] == '!') {
      token.negated = true;
      ++pos_;
    }
    // On the first pass a ']' is read as a member rather than as the end, so "[]]" holds ']' and
    // "[]" is unterminated.
    for (bool first = true;; first = false) {
      if (pos_ >= p_.size()) return Error("unterminated [");
      if (!first && p_[pos_] == ']') {
        ++pos_;
        break;
      }
      Member low = TRY(read_member());
      // A single member is stored as a range from itself to itself.
      Member high = low;
      // `-` makes a range only between two members; before `]` or at the
      // end it is a member of its own.
      if (pos_ + 1 < p_.size() && p_[pos_] == '-' && p_[pos_ + 1] != ']') {
        ++pos_;
        high = TRY(read_member());
        // Ranges compare code points, so non-ASCII bounds work. The message quotes both bounds as
        // they were written.
        if (high.c < low.c)
          return Error(fmt::format("reversed range {}-{}", low.text, high.text));
      }
      out.ranges.push_back({low.c, high.c});
    }
    // The class's ranges are the ones appended since first_range was taken, and no other token can
    // append to the table between those two points.
    token.range_count = static_cast<uint32_t>(out.ranges.size()) - token.first_range;
    out.tokens.push_back(token);
    return {};
  }

  std::string_view p_;
  size_t pos_ = 0;
};

// Tests c, and its case-swapped form when ignoring case, against each range of the token, stopping
// at the first hit. The result is then flipped for a negated class. For example, [!a-c] against
// 'B' with ignore_case: 'b' is inside, so the result is false.
bool in_class(const GlobPattern& pattern, const GlobToken& token, char32_t c, bool ignore_case) {
  char32_t alt = ignore_case ? other_case(c) : c;
  bool inside = false;
  for (uint32_t i = 0; i < token.range_count && !inside; ++i) {
    const GlobRange& r = pattern.ranges[token.first_range + i];
    inside = (c >= r.low && c <= r.high) || (alt >= r.low && alt <= r.high);
  }
  return inside != token.negated;
}

// AnyString gives false here. glob_match handles stars before it calls this function, so a star
// never reaches it.
bool token_matches(const GlobPattern& pattern, const GlobToken& token, char32_t c, bool ignore_case) {
  switch (token.kind) {
    case GlobToken::Kind::Literal:
      return ignore_case ? fold(token.literal) == fold(c) : token.literal == c;
    case GlobToken::Kind::AnyChar:
      return true;
    case GlobToken::Kind::Class:
      return in_class(pattern, token, c, ignore_case);
    case GlobToken::Kind::AnyString:
      break;
  }
  return false;
}

}  // namespace

Result<GlobPattern> compile_glob(std::string_view pattern) { return Compiler(pattern).run(); }

// p indexes tokens and t is a byte offset into text. t always moves by whole characters, as read
// by next_char.
bool glob_match(const GlobPattern& pattern, std::string_view text, bool ignore_ascii_case) {
  const auto& tokens = pattern.tokens;
  size_t p = 0;
  size_t t = 0;
  // The last star seen: its token index and the text position it resumes at.
  // Going back to the last star only is enough, since an earlier star could
  // only swallow text the last one can swallow too.
  bool have_star = false;
  size_t star_p = 0;
  size_t star_t = 0;
  while (t < text.size()) {
    // Reaching a star records where to resume and then first tries the star with zero characters
    // by moving past it.
    if (p < tokens.size() && tokens[p].kind == GlobToken::Kind::AnyString) {
      have_star = true;
      star_p = p;
      star_t = t;
      ++p;
      continue;
    }
    size_t next = t;
    char32_t c = next_char(text, next);
    if (p < tokens.size() && token_matches(pattern, tokens[p], c, ignore_ascii_case)) {
      ++p;
      t = next;
    } else if (have_star) {
      next_char(text, star_t);
      t = star_t;
      p = star_p + 1;
    } else {
      // There is no star to fall back on, so the first mismatch is final.
      return false;
    }
  }
  while (p < tokens.size() && tokens[p].kind == GlobToken::Kind::AnyString) ++p;
  return p == tokens.size();
}

}  // namespace qm
