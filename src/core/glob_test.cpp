/*
 * Tests compile_glob and glob_match with tables: patterns matched against texts with and without
 * ignoring case, the exact messages of compile errors, the token list built for a pattern with
 * repeated stars, and the running time on a pattern that makes naive backtracking explode.
 */
#include "core/glob.h"

#include <string>

#include <gtest/gtest.h>

namespace qm {
namespace {

// One match check: a pattern, a text, whether ASCII case is ignored, and the expected outcome.
struct MatchCase {
  const char* pattern;
  const char* text;
  bool ignore_case;
  bool matches;
};

TEST(Glob, Matches) {
  // Cases worth noting: in "[!]]" the ']' is a member because it comes first. In "[a-]" and "[-a]"
  // the '-' is a member because it stands at an edge. "[^a]" matches '^' because '^' does not
  // negate. "a*" fails on "" because the literal 'a' is left over.
  const MatchCase cases[] = {
      {"", "", false, true},
      {"", "a", false, false},
      {"*", "", false, true},
      {"*", "anything/at.all", false, true},
      {"a**b", "axyb", false, true},
      {"a**b", "ax", false, false},
      {"web-*", "web-", false, true},
      {"web-*", "web-01", false, true},
      {"web-*", "web-a/b", false, true},
      {"web-*", "Web-01", false, false},
      {"web-*", "Web-01", true, true},
      {"?", "\xC3\xA9", false, true},
      {"?", "", false, false},
      {"?", "ab", false, false},
      {"*.log", "a.b.log", false, true},
      {"a*b*c", "abxbc", false, true},
      {"a*b*c", "abxb", false, false},
      {"[!a-c]x", "dx", false, true},
      {"[!a-c]x", "!x", false, true},
      {"[!a-c]x", "bx", false, false},
      {"[^a]", "^", false, true},
      {"[]]", "]", false, true},
      {"[!]]", "]", false, false},
      {"[!]]", "x", false, true},
      {"[a-]", "-", false, true},
      {"[a-]", "a", false, true},
      {"[-a]", "-", false, true},
      {"[\\]]", "]", false, true},
      {"\\*", "*", false, true},
      {"\\*", "a", false, false},
      {"\\\\", "\\", false, true},
      {"[A-C]x", "bx", true, true},
      {"[A-C]x", "bx", false, false},
      {"[a-c]", "B", true, true},
      {"[!a-c]", "B", true, false},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", false, true},
      {"\xC3\xA9", "\xC3\x89", true, false},  // only ASCII letters fold
      {"a?c", "a\xE2\x82\xAC" "c", false, true},
      {"*a", "bbbba", false, true},
      {"a*", "", false, false},
      // Bytes that are not UTF-8 match only themselves and the wildcards.
      {"\xFF", "\xFF", false, true},
      {"\xFF", "\xEF\xBF\xBD", false, false},
      {"?", "\xFF", false, true},
  };
  for (const auto& c : cases) {
    auto pattern = compile_glob(c.pattern);
    // Every pattern in the table must compile; ASSERT stops before *pattern would be read from an
    // error.
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(glob_match(*pattern, c.text, c.ignore_case), c.matches)
        << "pattern " << c.pattern << " text " << c.text << " ignore case " << c.ignore_case;
  }
}

TEST(Glob, CompileErrors) {
  // "[a-" ends with an unterminated class: no character follows the '-', so it is kept as a member
  // and the text then runs out. In "[a-\\" a backslash follows the '-', so a range starts and its
  // upper bound hits the end.
  const std::pair<const char*, const char*> cases[] = {
      {"abc\\", "trailing backslash"},
      {"[a\\", "trailing backslash"},
      {"[a-\\", "trailing backslash"},
      {"[abc", "unterminated ["},
      {"[]", "unterminated ["},
      {"[!]", "unterminated ["},
      {"[a-", "unterminated ["},
      {"[z-a]", "reversed range z-a"},
      {"[\xC3\xA9-a]", "reversed range \xC3\xA9-a"},
  };
  for (const auto& [pattern, message] : cases) {
    auto result = compile_glob(pattern);
    ASSERT_FALSE(result) << pattern;
    EXPECT_EQ(result.error().chain(), message) << pattern;
  }
}

TEST(Glob, KeepsSourceAndFoldsStars) {
  // The four tokens are a, one merged star, the class [b-d] and ?.
  auto pattern = compile_glob("a***[b-d]?");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->source, "a***[b-d]?");
  ASSERT_EQ(pattern->tokens.size(), 4u);
  EXPECT_EQ(pattern->tokens[1].kind, GlobToken::Kind::AnyString);
  EXPECT_EQ(pattern->tokens[2].kind, GlobToken::Kind::Class);
}

// The classic blow-up for backtracking matchers: many stars and a text that
// almost matches. One remembered star keeps this quadratic at worst.
TEST(Glob, HostilePatternStaysFast) {
  std::string pattern;
  // The text holds no 'b', so the match must fail after the single remembered star has been
  // retried at every text position.
  for (int i = 0; i < 200; ++i) pattern += "a*";
  pattern += "b";
  auto compiled = compile_glob(pattern);
  ASSERT_TRUE(compiled);
  EXPECT_FALSE(glob_match(*compiled, std::string(20000, 'a')));
}

}  // namespace
}  // namespace qm
