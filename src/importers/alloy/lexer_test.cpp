/*
 * Checks tokenize_alloy and alloy_error_at against tables of inputs. Token lists are compared as a
 * one-line rendering, so kind, text and the line-start mark are checked together. A separate test
 * pins byte offsets, stored comment text and the Eof span. Error rows require the error chain and
 * the AlloySyntaxError payload to give the same "line:column: message". Position rows call
 * alloy_error_at directly to cover clamping, '\r' handling and columns counted in characters.
 */
#include <gtest/gtest.h>

#include "importers/alloy/alloy.h"

namespace qm::importers {
namespace {

// Tokens as "Kind:text" with "^" before a token that follows a line feed.
std::string token_list(std::string_view source) {
  // A lexing failure is turned into a string too, so a bad row shows the error text in the
  // mismatch.
  auto lexed = tokenize_alloy(source);
  if (!lexed) return "error " + lexed.error().chain();
  std::string out;
  for (const AlloyToken& t : lexed->tokens) {
    if (!out.empty()) out += ' ';
    // Eof is always marked, so every expected list ends with "^EOF".
    if (t.newline_before) out += '^';
    switch (t.kind) {
      case AlloyTokenKind::Ident: out += "I:" + t.text; break;
      case AlloyTokenKind::String: out += "S:" + t.text; break;
      case AlloyTokenKind::Number: out += "N:" + t.text; break;
      case AlloyTokenKind::Punct: out += "P:" + t.text; break;
      case AlloyTokenKind::Eof: out += "EOF"; break;
    }
  }
  return out;
}

// Rows cover comments, number edge cases such as "1." and ".5", longest-match operators, Unicode
// identifiers, every escape form, and raw strings dropping '\r'.
TEST(AlloyLexer, Tokens) {
  const struct {
    const char* source;
    const char* tokens;
  } cases[] = {
      {"", "^EOF"},
      {"a=1", "^I:a P:= N:1 ^EOF"},
      {"x = 1 // note  \r\ny", "^I:x P:= N:1 ^I:y ^EOF"},
      {"a /* x\ny */ b", "^I:a ^I:b ^EOF"},
      {"a /* x */ b", "^I:a I:b ^EOF"},
      {"/**/a", "^I:a ^EOF"},
      {"1. .5 1.2.3 1e5 1E-5 2E+10", "^N:1. N:.5 N:1.2 N:.3 N:1e5 N:1E-5 N:2E+10 ^EOF"},
      {"10s a.5", "^N:10 I:s I:a N:.5 ^EOF"},
      {"== != <= >= && || { } [ ] ( ) = , . : < > ! + - * / % ^",
       "^P:== P:!= P:<= P:>= P:&& P:|| P:{ P:} P:[ P:] P:( P:) P:= P:, P:. P:: P:< P:> P:! P:+ P:- "
       "P:* P:/ P:% P:^ ^EOF"},
      {"<== !!= a.b", "^P:<= P:= P:! P:!= I:a P:. I:b ^EOF"},
      {"true false null _x été x²", "^I:true I:false I:null I:_x I:été I:x² ^EOF"},
      {R"("\x41\101\u0041\U0001F600\"\\\a\b\f\n\r\t\v")", "^S:AAA\xF0\x9F\x98\x80\"\\\a\b\f\n\r\t\v ^EOF"},
      {"\"\\U0010FFFF\"", "^S:\xF4\x8F\xBF\xBF ^EOF"},
      {"\"a\tb\rc\"", "^S:a\tb\rc ^EOF"},
      {"`a\r\nb\\n`", "^S:a\nb\\n ^EOF"},
      {"a\f\tb", "^I:a I:b ^EOF"},
  };
  // The source is printed on a mismatch so the failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(token_list(c.source), c.tokens) << c.source;
}

// The byte offsets follow from the input: "// note  \r" spans 6 to 15 with its '\n' at 16, "//
// two" ends at 23, "//" sits at 25 and 26, so "y" is at 28 and the source is 37 bytes long.
TEST(AlloyLexer, OffsetsAndComments) {
  auto lexed = tokenize_alloy("x = 1 // note  \r\n//  two\n//\ny /* c */");
  ASSERT_TRUE(lexed.ok());
  ASSERT_EQ(lexed->comments.size(), 3u);
  EXPECT_EQ(lexed->comments[0].offset, 6u);
  EXPECT_EQ(lexed->comments[0].text, "note");
  // Only one leading space is removed.
  EXPECT_EQ(lexed->comments[1].text, " two");
  EXPECT_EQ(lexed->comments[2].text, "");
  // The tokens are x, =, 1 and y; the block comment adds none.
  const AlloyToken& y = lexed->tokens[3];
  EXPECT_EQ(y.text, "y");
  EXPECT_EQ(y.start, 28u);
  EXPECT_EQ(y.end, 29u);
  const AlloyToken& eof = lexed->tokens.back();
  EXPECT_EQ(eof.start, 37u);
  EXPECT_EQ(eof.end, 37u);
  EXPECT_TRUE(eof.newline_before);
}

// Each error is placed as follows: escape errors at the backslash (column 2), unterminated strings
// and bad numbers at their start, invalid UTF-8 at the bad byte.
TEST(AlloyLexer, ErrorsAndTheirPositions) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"\xEF\xBB\xBF" "a", "1:1: illegal character '\\u{feff}'"},
      {"a = $", "1:5: illegal character '$'"},
      {"#", "1:1: illegal character '#'"},
      {"a\vb", "1:2: illegal character '\\u{b}'"},
      {"a & b", "1:3: illegal character '&'"},
      {"a | b", "1:3: illegal character '|'"},
      {"a\xC2\xA0", "1:2: illegal character '\\u{a0}'"},
      {"é = $", "1:5: illegal character '$'"},
      {"a\r\nb\r\n$", "3:1: illegal character '$'"},
      {"x\n  /* never closed", "2:3: comment not terminated"},
      {"/*/", "1:1: comment not terminated"},
      {"1e", "1:1: exponent has no digits"},
      {"x = 1e+", "1:5: exponent has no digits"},
      {"1else", "1:1: exponent has no digits"},
      {"\"\\x80\"", "1:2: byte escapes above 0x7f are not supported"},
      {"\"\\200\"", "1:2: byte escapes above 0x7f are not supported"},
      {"\"\\uD800\"", "1:2: escape sequence is invalid Unicode code point"},
      {"\"\\U00110000\"", "1:2: escape sequence is invalid Unicode code point"},
      {"\"\\x4\"", "1:2: illegal character in escape sequence"},
      {"\"\\0\"", "1:2: illegal character in escape sequence"},
      {"\"\\u12", "1:2: illegal character in escape sequence"},
      {"\"\\q\"", "1:2: unknown escape sequence"},
      {"\"\\'\"", "1:2: unknown escape sequence"},
      {"\"\\\n\"", "1:2: unknown escape sequence"},
      {"\"\\", "1:1: string literal not terminated"},
      {"x = \"ab\ncd\"", "1:5: string literal not terminated"},
      {"x = \"ab", "1:5: string literal not terminated"},
      {"a `raw", "1:3: raw string literal not terminated"},
      {"a \xFF", "1:3: invalid UTF-8"},
  };
  for (const auto& c : cases) {
    auto lexed = tokenize_alloy(c.source);
    ASSERT_FALSE(lexed.ok()) << c.source;
    EXPECT_EQ(lexed.error().chain(), c.error) << c.source;
    // The structured payload must be present as well and must format to the same text.
    const AlloySyntaxError* e = lexed.error().find<AlloySyntaxError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(), c.error);
  }
}

// Columns count characters, not bytes, and a '\r' before '\n' still takes a column on its own
// line.
TEST(AlloyLexer, PositionsOfOffsets) {
  const struct {
    const char* source;
    size_t offset;
    uint32_t line, column;
  } cases[] = {
      {"", 0, 1, 1},
      {"ab\ncd", 4, 2, 2},
      {"ab\r\ncd", 2, 1, 3},  // the carriage return ends line 1
      {"ab\r\ncd", 4, 2, 1},
      {"\t\tx", 2, 1, 3},
      {"é", 1, 1, 1},          // inside a character: its start
      {"éa", 99, 1, 3},        // beyond the end: the end
  };
  for (const auto& c : cases) {
    AlloySyntaxError e = alloy_error_at(c.source, c.offset, "m");
    EXPECT_EQ(e.line, c.line) << c.source << " @" << c.offset;
    EXPECT_EQ(e.column, c.column) << c.source << " @" << c.offset;
  }
}

}  // namespace
}  // namespace qm::importers
