#include "base/text.h"

#include <tuple>

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace qm {
namespace {

TEST(Quoted, CharacterClasses) {
  const std::pair<std::string, std::string> cases[] = {
      // Escaped by name.
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
      // Control characters, lower-case hex without leading zeros.
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"\x01\x7f\u0085", R"("\u{1}\u{7f}\u{85}")"},
      // Format characters.
      {"a\u200bb\u00ad\ufeff\U000e0001", R"("a\u{200b}b\u{ad}\u{feff}\u{e0001}")"},
      // Private use.
      {"\ue000\U0010fffd", R"("\u{e000}\u{10fffd}")"},
      // Unassigned, noncharacters included.
      {"\u0378\uffff\U0010ffff", R"("\u{378}\u{ffff}\u{10ffff}")"},
      // Separators other than the space.
      {"a b\u00a0c\u2028\u2029\u3000", R"("a b\u{a0}c\u{2028}\u{2029}\u{3000}")"},
      // Combining marks (Grapheme_Extend), also outside the mark categories.
      {"e\u0301\u20dd\uff9e", R"("e\u{301}\u{20dd}\u{ff9e}")"},
      // Everything else as itself, the apostrophe included; CJK and Hangul
      // sit in ranges the database lists by their ends only.
      {"it's é € 😀 中 한 \U0002a6d6", "\"it's é € 😀 中 한 \U0002a6d6\""},
      {"", R"("")"},
      // Bytes that are not UTF-8 show as U+FFFD.
      {"a\xff", "\"a\uFFFD\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(quoted(text), expected) << expected;
  // Surrogates never decode from UTF-8; the class still holds them.
  EXPECT_TRUE(unicode::is_hidden(0xD800));
  EXPECT_TRUE(unicode::is_hidden(0xDFFF));
}

TEST(Quoted, SingleCharacterEscapesItsOwnQuote) {
  const std::pair<char32_t, std::string> cases[] = {
      {U'\'', R"('\'')"}, {U'"', R"('"')"},     {U'\\', R"('\\')"},
      {U'\t', R"('\t')"}, {0, R"('\0')"},        {0x85, R"('\u{85}')"},
      {U'é', "'é'"},     {U':', "':'"},
  };
  for (const auto& [c, expected] : cases) EXPECT_EQ(quoted_char(c), expected) << expected;
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"Alice@Example.ORG", "alice@example.org", true},
      {"", "", true},
      {"sam", "sam ", false},
      {"[", "{", false},  // '[' is 'Z' + 1, '{' is 'z' + 1
      {"@", "`", false},  // and the bytes before 'A' and 'a'
      {"É", "é", false},  // letters beyond ASCII are bytes like any other
      {"Straße", "STRASSE", false},
  };
  for (const auto& [a, b, equal] : cases) {
    EXPECT_EQ(equal_ignoring_ascii_case(a, b), equal) << a << " / " << b;
    EXPECT_EQ(equal_ignoring_ascii_case(b, a), equal) << b << " / " << a;
  }
}

TEST(UnicodeWhiteSpace, FollowsTheProperty) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\u0085', U'\u00a0', U'\u2003', U'\u3000'})
    EXPECT_TRUE(unicode::is_white_space(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U'a', U'\u200b', U'\ufeff', U'\u0000'})
    EXPECT_FALSE(unicode::is_white_space(c)) << static_cast<unsigned>(c);
}

TEST(TrimEndWhiteSpace, TakesOffOnlyTrailingWhiteSpace) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {" a \t\r\n", " a"},
      {"a\u3000\u0085", "a"},
      {"a\u200b", "a\u200b"},   // zero width space is no white space
      {"a \xff ", "a \xff"},  // an invalid byte ends the trim
      {"\n\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_end_white_space(c.in), c.out) << c.in;

  // Read from the end, it must find what a reading from the start finds,
  // whatever broken sequences stand before or among the white space.
  auto from_start = [](std::string_view text) {
    size_t end = 0;
    for (size_t pos = 0; pos < text.size();) {
      std::optional<char32_t> c = decode_utf8(text, pos);
      if (!c || !unicode::is_white_space(*c)) end = pos;
    }
    return text.substr(0, end);
  };
  const unsigned char bytes[] = {0x20, 0x61, 0x80, 0x85, 0x9F, 0xA0, 0xBF, 0xC2, 0xE2, 0xE3, 0xF0, 0xFF};
  std::string text;
  for (unsigned n = 0; n < 20736; ++n) {  // every string of four of these bytes
    text.clear();
    for (unsigned k = n; text.size() < 4; k /= 12) text += static_cast<char>(bytes[k % 12]);
    for (size_t len = 0; len <= text.size(); ++len) {
      std::string_view in = std::string_view(text).substr(0, len);
      ASSERT_EQ(trim_end_white_space(in), from_start(in)) << testing::PrintToString(std::string(in));
    }
  }
}

TEST(TrimAsciiBlanks, TakesOffAsciiWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_ascii_blanks(" \t\r\n\f\va b\v\f\n\r\t "), "a b");
  EXPECT_EQ(trim_ascii_blanks(" \t "), "");
  EXPECT_EQ(trim_ascii_blanks("\u3000a\u3000"), "\u3000a\u3000");  // Unicode blanks stay
}

TEST(WithoutTrailingSlashes, TakesOffEverySlashAtTheEndOnly) {
  EXPECT_EQ(without_trailing_slashes("https://h:8443//"), "https://h:8443");
  EXPECT_EQ(without_trailing_slashes("/a/b"), "/a/b");
  EXPECT_EQ(without_trailing_slashes("///"), "");
}

TEST(ParseU32, TakesTheWholeTextAsAnUnsignedDecimal) {
  const std::pair<std::string_view, std::optional<uint32_t>> cases[] = {
      {"0", 0u},        {"+7", 7u},        {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt},      {"++1", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1x", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_u32(in), want) << in;
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain é😀", "plain é😀"},
      {"a\xffz", "a\uFFFDz"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},                 // overlong lead byte
      {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},       // overlong three-byte form
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},       // encoded surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF0\x9F\x98z", "\uFFFDz"},                 // truncated, next byte kept
      {"\xE2\x82", "\uFFFD"},                       // truncated at the end
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lossy_utf8(in), out);
    EXPECT_EQ(is_valid_utf8(in), in == out);
    EXPECT_EQ(count_scalars(in), count_scalars(out));
  }
}

TEST(Utf8, ValidityAtEveryOffsetOfLongText) {
  // The ASCII runs are skipped a word at a time: a bad or good sequence must
  // be seen wherever it falls against the word boundaries.
  for (size_t at = 0; at <= 20; ++at) {
    std::string ascii(20, 'a');
    EXPECT_FALSE(is_valid_utf8(std::string(ascii).insert(at, "\xff"))) << at;
    EXPECT_FALSE(is_valid_utf8(std::string(ascii).insert(at, "\xED\xA0\x80"))) << at;
    EXPECT_TRUE(is_valid_utf8(std::string(ascii).insert(at, "\xC3\xA9\xF0\x9F\x98\x80"))) << at;
    EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + "\xE2\x82")) << at;
  }
}

}  // namespace
}  // namespace qm
