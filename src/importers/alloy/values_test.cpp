/*
 * Tests conversion of parsed Alloy values to option JSON, the check for what needs raw text, and
 * the printer. The printer cases compare rendered text with expected output, then parse and render
 * that output again to check it is stable. A randomized test sends generated strings through
 * quote_alloy_string and tokenize_alloy to check that quoting reads back to the same text.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/json.h"
#include "importers/alloy/alloy.h"

namespace qm::importers {
namespace {

// The value of the single attribute `x` of a source.
AlloyExpr value_of(const std::string& source) {
  auto file = parse_alloy_source(source);
  EXPECT_TRUE(file.ok()) << source << ": " << (file ? "" : file.error().chain());
  // After recording a parse failure, returns a default AlloyExpr so the row's later checks fail
  // instead of reading a missing body.
  if (!file || file->body.empty()) return {};
  return file->body[0].value;
}

TEST(AlloyValues, AttributeOptions) {
  // The table maps a mixed-case prefix to a lowercase one. The rows show that a reference is
  // rewritten only when at least one part follows a matching prefix.
  const AlloyReferenceTable table{{"loki.write.My", "loki.write.my"}, {"a.b", "a.b"}};
  const struct {
    const char* value;
    const char* option;  // JSON
  } cases[] = {
      {"42", "42"},
      {"-7", "-7"},
      {"007", "7"},
      {"1.", "1.0"},
      {".5", "0.5"},
      {"-1.5e3", "-1500.0"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9.223372036854776e18"},
      {"1e400", "\"1e400\""},
      {"--1", "\"--1\""},
      {"\"s\"", "\"s\""},
      {"true", "true"},
      {"[1, \"a\", true]", "[1,\"a\",true]"},
      {"{ b = 1, a = 2, a = 3 }", "{\"literal\":{\"a\":3,\"b\":1}}"},
      {"[{ a = 1 }, 2]", "{\"literal\":[{\"a\":1},2]}"},
      {"[[{ a = 1 }]]", "[[{\"a\":1}]]"},
      {"loki.write.My.receiver", "{\"ref\":\"loki.write.my.receiver\"}"},
      {"[loki.write.My.receiver]", "[{\"ref\":\"loki.write.my.receiver\"}]"},
      {"loki.write.My.a.b", "{\"ref\":\"loki.write.my.a.b\"}"},
      {"loki.write", "{\"ref\":\"loki.write\"}"},
      {"loki.write.My", "{\"ref\":\"loki.write.My\"}"},
      {"other.comp.x.out", "{\"ref\":\"other.comp.x.out\"}"},
      {"{ k = loki.write.My.receiver }", "{\"literal\":{\"k\":{\"ref\":\"loki.write.my.receiver\"}}}"},
  };
  for (const auto& c : cases) {
    AlloyExpr v = value_of(std::string("x = ") + c.value);
    EXPECT_FALSE(alloy_expr_needs_raw(v)) << c.value;
    Json option = alloy_attribute_option(table, v);
    EXPECT_EQ(json::dump(option), c.option) << c.value;
  }
}

// A null anywhere, a call or parentheses need raw text. A nested block needs it only when some
// attribute inside it does.
TEST(AlloyValues, WhatNeedsRawText) {
  const struct {
    const char* source;
    bool raw;
  } cases[] = {
      {"x = null", true},          {"x = [1, null]", true},     {"x = { a = null }", true},
      {"x = env(\"A\")", true},    {"x = (1)", true},           {"x = [1, \"a\", true]", false},
      {"x = a.b", false},          {"x = {}", false},           {"b { c { x = 1 + 1 } }", true},
      {"b { c { x = 1 }\n y = 2 }", false},
  };
  for (const auto& c : cases) {
    auto file = parse_alloy_source(c.source);
    ASSERT_TRUE(file.ok()) << c.source;
    EXPECT_EQ(alloy_statement_needs_raw(file->body[0]), c.raw) << c.source;
  }
}

TEST(AlloyPrinter, Statements) {
  // Three quoted forty-byte strings count 3 * (42 + 2) = 132 bytes, over the one-line limit, so
  // that row prints multi-line.
  std::string forty(40, 'x');
  const struct {
    std::string source;
    std::string printed;
  } cases[] = {
      {"a = 1\n// note\nb {}\nc = 2", "a = 1\n\n// note\nb { }\n\nc = 2\n"},
      {"a = 1\nb = 2", "a = 1\nb = 2\n"},
      {"stage.match \"m\" { selector = \"{a=\\\"b\\\"}\" }",
       "stage.match \"m\" {\n\tselector = \"{a=\\\"b\\\"}\"\n}\n"},
      {"a {\n//\n// c\nb { c { d = [] } }\n}", "a {\n\t//\n\t// c\n\tb {\n\t\tc {\n\t\t\td = []\n\t\t}\n\t}\n}\n"},
      {"x = [1, 2, 3]", "x = [1, 2, 3]\n"},
      {"x = [\"" + forty + "\", \"" + forty + "\", \"" + forty + "\"]",
       "x = [\n\t\"" + forty + "\",\n\t\"" + forty + "\",\n\t\"" + forty + "\",\n]\n"},
      {"x = { a = 1, \"b-c\" = 2, \"true\" = 3, \"\" = 4 }", "x = { a = 1, \"b-c\" = 2, \"true\" = 3, \"\" = 4 }\n"},
      {"x = {}", "x = {}\n"},
      {"b { x = [{ a = [1], b = null }, a.b] }",
       "b {\n\tx = [\n\t\t{\n\t\t\ta = [1],\n\t\t\tb = null,\n\t\t},\n\t\ta.b,\n\t]\n}\n"},
      {"x = f(\n\t\ta,\n\t)", "x = f(\n\t\ta,\n\t)\n"},
  };
  for (const auto& c : cases) {
    auto file = parse_alloy_source(c.source);
    ASSERT_TRUE(file.ok()) << c.source << ": " << file.error().chain();
    EXPECT_EQ(render_alloy_statements(file->body), c.printed) << c.source;
    // What is printed reads back as the same tree.
    auto again = parse_alloy_source(c.printed);
    ASSERT_TRUE(again.ok()) << c.printed;
    EXPECT_EQ(render_alloy_statements(again->body), c.printed);
  }
}

TEST(AlloyPrinter, OneLineLimitCountsBytes) {
  // Element texts of 48 bytes: two fit (2 * 50 = 100), and 49 bytes do not.
  for (size_t len : {46u, 47u}) {
    std::string s(len, 'y');
    // Lengths 46 and 47 plus the two quotes give items of 48 and 49 bytes.
    AlloyExpr array = AlloyExpr::array({AlloyExpr::string(s), AlloyExpr::string(s)});
    std::string out;
    write_alloy_expr(out, array, 0);
    EXPECT_EQ(out.find('\n') == std::string::npos, len == 46u) << len;
  }
}

TEST(AlloyPrinter, QuotedStrings) {
  const struct {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"\t\x01\xC3\xA9", "\"\\t\\x01\xC3\xA9\""},
      {"a\"b\\c\n\r", "\"a\\\"b\\\\c\\n\\r\""},
      {"\x7f\xC2\x85\xE2\x80\xA8\xE2\x80\xA9\xEF\xBB\xBF", "\"\\x7f\\u0085\\u2028\\u2029\\ufeff\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_alloy_string(c.text), c.quoted) << c.text;
}

TEST(AlloyPrinter, QuotedStringsLexBackUnchanged) {
  // The fixed seed makes every round reproducible.
  std::mt19937 rng(48);
  // Code points drawn mostly from the awkward ranges.
  const char32_t ranges[][2] = {{0, 0x7f}, {0x80, 0x9f}, {0xa0, 0x2ff}, {0x2000, 0x206f},
                                {0xfeff, 0xfeff}, {0xe000, 0xffff}, {0x10000, 0x10ffff}};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    size_t length = rng() % 12;
    for (size_t i = 0; i < length; ++i) {
      const auto& r = ranges[rng() % std::size(ranges)];
      char32_t c = r[0] + static_cast<char32_t>(rng() % (r[1] - r[0] + 1));
      // Surrogates cannot be encoded as UTF-8 scalar values, so they are replaced.
      if (c >= 0xd800 && c <= 0xdfff) c = 'x';
      std::string utf8;
      // Encodes the code point by hand in one to four UTF-8 bytes, chosen by its range.
      if (c < 0x80) {
        utf8 = std::string(1, static_cast<char>(c));
      } else if (c < 0x800) {
        utf8 = {static_cast<char>(0xc0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3f))};
      } else if (c < 0x10000) {
        utf8 = {static_cast<char>(0xe0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3f)),
                static_cast<char>(0x80 | (c & 0x3f))};
      } else {
        utf8 = {static_cast<char>(0xf0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3f)),
                static_cast<char>(0x80 | ((c >> 6) & 0x3f)), static_cast<char>(0x80 | (c & 0x3f))};
      }
      text += utf8;
    }
    std::string quoted = quote_alloy_string(text);
    auto lexed = tokenize_alloy(quoted);
    ASSERT_TRUE(lexed.ok()) << quoted << ": " << lexed.error().chain();
    // The quoted text must lex as exactly one string token plus one other token, and that string
    // must equal the original text.
    ASSERT_EQ(lexed->tokens.size(), 2u) << quoted;
    EXPECT_EQ(lexed->tokens[0].kind, AlloyTokenKind::String);
    EXPECT_EQ(lexed->tokens[0].text, text) << quoted;
  }
}

}  // namespace
}  // namespace qm::importers
