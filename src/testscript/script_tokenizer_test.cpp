#include "testscript/script_tokenizer.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Tokens as "K:text:line" joined by spaces, K one of I P S O.
std::string describe(const std::vector<ScriptToken>& tokens) {
  std::string out;
  for (const ScriptToken& t : tokens) {
    if (!out.empty()) out += ' ';
    out += "IPSO"[static_cast<int>(t.kind)];
    out += ':' + t.text + ':' + std::to_string(t.line);
  }
  return out;
}

TEST(ScriptTokenizer, Tokens) {
  struct Case {
    const char* script;
    const char* tokens;
  };
  const Case cases[] = {
      {"", ""},
      {"a\r\nb\rc", "I:a:1 I:b:2 I:c:2"},
      {"a\u2028b\u00a0c\n", "I:a:1 I:b:1 I:c:1"},
      // Line continuation: one Str on the start line, the next token below.
      {"x = 'ab\\\ncd'; y", "I:x:1 P:=:1 S:abcd:1 P:;:2 I:y:2"},
      {R"("a\"b\\c\n\t\r" 'it''s')", "S:a\"b\\c\n\tr:1 S:it:1 S:s:1"},
      {"'open", "S:open:1"},
      {"'trailing\\", "S:trailing\\:1"},
      {"a /* x\ny */ b // c\nd", "I:a:1 I:b:2 I:d:3"},
      {"a /* never closed\n", "I:a:1"},
      // A line comment ends at every line terminator the engine knows, but
      // only a line feed counts a line.
      {"// c\rfetch(x)\n", "I:fetch:1 P:(:1 I:x:1 P:):1"},
      {"a // c\u2028b // d\u2029c\r\nd", "I:a:1 I:b:1 I:c:1 I:d:2"},
      // Backslash and a Windows line end: one continuation.
      {"x = 'ab\\\r\ncd'\ny", "I:x:1 P:=:1 S:abcd:1 I:y:3"},
      // Substitution holding an object literal and a property access.
      {"`a ${ {k: 1}.k } b`", "O::1 P:{:1 I:k:1 P:::1 O::1 P:}:1 P:.:1 I:k:1 O::1"},
      {"`${`in${x}`}`", "O::1 O::1 I:x:1 O::1 O::1"},
      {"`a\nb` c", "O::1 I:c:2"},
      {"`a\\\nb` c", "O::1 I:c:2"},
      {"`a ${\nx\n} b\n` c", "O::1 I:x:2 O::3 I:c:4"},
      {"{ `${ } }` }", "P:{:1 O::1 O::1 P:}:1"},
      // Regular expression or division.
      {"return /a b/gi.test(s)", "I:return:1 O::1 P:.:1 I:test:1 P:(:1 I:s:1 P:):1"},
      {"a / b / c", "I:a:1 P:/:1 I:b:1 P:/:1 I:c:1"},
      {"/x/", "O::1"},
      {"f(a) / 2", "I:f:1 P:(:1 I:a:1 P:):1 P:/:1 O::1"},
      {"'s' / 2", "S:s:1 P:/:1 O::1"},
      {"x = /[/]\\/y/ + 1", "I:x:1 P:=:1 O::1 P:+:1 O::1"},
      {"typeof /r/", "I:typeof:1 O::1"},
      {"x = /open", "I:x:1 P:=:1 O::1"},
      // Numbers, optional chaining, punctuation.
      {"1.5e+3 0x1F_FF .5 1..toString", "O::1 P:+:1 O::1 O::1 O::1 O::1"},
      {"a?.b c?.5:1", "I:a:1 P:?.:1 I:b:1 I:c:1 P:?:1 O::1 P:::1 O::1"},
      {"a?.", "I:a:1 P:?.:1"},
      {"x=>...y", "I:x:1 P:=:1 P:>:1 P:.:1 P:.:1 P:.:1 I:y:1"},
      {"}} {", "P:}:1 P:}:1 P:{:1"},
      // Identifiers beyond ASCII.
      {"café_1$ = déjà…", "I:café_1$:1 P:=:1 I:déjà:1 P:…:1"},
      {"x² ²", "I:x²:1 P:²:1"},
      {"\xff", "P:\uFFFD:1"},
  };
  for (const Case& c : cases) {
    auto tokens = tokenize_script(c.script);
    ASSERT_TRUE(tokens.ok()) << c.script << ": " << tokens.error().chain();
    EXPECT_EQ(describe(*tokens), c.tokens) << c.script;
  }
}

TEST(ScriptTokenizer, Errors) {
  struct Case {
    const char* script;
    uint32_t line;
    const char* message;
  };
  const Case cases[] = {
      {"a\nx = 'one\ntwo'", 2, "unterminated string"},
      {"'a\\\nb\nc'", 2, "unterminated string"},
      {"'a\\\r\nb\r\nc'", 2, "unterminated string"},
      {"i++ / 2\n", 1, "unterminated regular expression"},
      {"a\nb = c++ / 2;\nd", 2, "unterminated regular expression"},
      {"x = 1;\n`", 2, "unterminated template literal"},
      {"`a\n${ b }\nc", 2, "unterminated template literal"},
      {"`a\\", 1, "unterminated template literal"},
  };
  for (const Case& c : cases) {
    auto tokens = tokenize_script(c.script);
    ASSERT_FALSE(tokens.ok()) << c.script;
    const ScriptTokenError* error = tokens.error().find<ScriptTokenError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line, c.line) << c.script;
    EXPECT_EQ(error->message, c.message) << c.script;
    EXPECT_EQ(tokens.error().message(), "line " + std::to_string(c.line) + ": " + c.message);
  }
}

}  // namespace
}  // namespace qm
