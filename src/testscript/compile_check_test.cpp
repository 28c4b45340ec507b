/*
 * Tests the compile check end to end through check_script_compiles, where each call builds and
 * releases its own engine. A fixture also tests format_js_exception on its own: it evaluates an
 * expression in a separate runtime and formats the resulting value as if that value had been
 * thrown.
 */
#include "testscript/compile_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qm {

// Lets gtest print a CompileError in failure output as the line (or "-" when has_line is false)
// followed by the message; it sits in namespace qm so argument-dependent lookup finds it.
void PrintTo(const CompileError& e, std::ostream* os) {
  *os << (e.has_line ? std::to_string(e.line) : "-") << " " << e.message;
}

namespace {

using ::testing::StartsWith;

TEST(CompileCheck, CompilesWithoutRunning) {
  // Running either of these would throw or loop; compiling must not.
  EXPECT_EQ(check_script_compiles("throw new Error('ran');\n"), std::nullopt);
  EXPECT_EQ(check_script_compiles("while (true) {}"), std::nullopt);
  EXPECT_EQ(check_script_compiles(""), std::nullopt);
  EXPECT_EQ(check_script_compiles("const big = 10n ** 20n; app.click(`#${big}`);"), std::nullopt);
}

TEST(CompileCheck, SyntaxErrorCarriesLineAndName) {
  auto error = check_script_compiles("let a = 1;\n\n\n\n\n\nlet b = ;\n");
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->has_line);
  EXPECT_EQ(error->line, 7u);
  EXPECT_THAT(error->message, StartsWith("SyntaxError: "));
  // Checks that text follows the prefix, so the name alone is not the whole message.
  EXPECT_GT(error->message.size(), std::string("SyntaxError: ").size());
}

TEST(CompileCheck, TopLevelAwaitIsASyntaxError) {
  auto error = check_script_compiles("const page = 1;\nawait page.goto('x');\n");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->line, 2u);
  EXPECT_THAT(error->message, StartsWith("SyntaxError: "));
}

TEST(CompileCheck, NulByteIsRefusedWithoutLine) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL and everything after it; without it the view would stop at the NUL
  // and pass only the valid `let a = 1;`.
  auto error = check_script_compiles("let a = 1;\0 let b = ;"s);
  EXPECT_EQ(error, (CompileError{false, 0, "script contains a NUL byte"}));
}

TEST(CompileCheck, ChecksShareNothing) {
  // A failed check leaves no pending error behind, and a declaration seen
  // by one check is unknown to the next.
  EXPECT_TRUE(check_script_compiles("let shared = ;").has_value());
  // A pending exception left over from the failed check would make this valid script fail too.
  EXPECT_EQ(check_script_compiles("let shared = 1;"), std::nullopt);
  EXPECT_EQ(check_script_compiles("let shared = 2;"), std::nullopt);
}

TEST(CompileCheck, HostileNestingFailsCleanly) {
  // Deep nesting must come back as an error with a message rather than bring the process down.
  std::string deep(200000, '(');
  auto error = check_script_compiles(deep);
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->message.empty());
}

// format_js_exception on values a script can throw, evaluated (not just
// compiled) in a context of their own, under a name other than "test.js" so
// that only a stack set by the case itself names a line.
class FormatException : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = JS_NewRuntime();
    ctx_ = JS_NewContext(rt_);
  }
  void TearDown() override {
    JS_FreeContext(ctx_);
    JS_FreeRuntime(rt_);
  }
  // Evaluates the expression as setup.js and formats the value it yields; if the setup itself
  // throws, that is reported as a test failure.
  CompileError format(const std::string& expression) {
    JSValue value = JS_Eval(ctx_, expression.c_str(), expression.size(), "setup.js", 0);
    EXPECT_FALSE(JS_IsException(value)) << expression;
    CompileError error = format_js_exception(ctx_, value);
    // format_js_exception leaves the value owned by the caller, so it is freed here.
    JS_FreeValue(ctx_, value);
    return error;
  }

  JSRuntime* rt_ = nullptr;
  JSContext* ctx_ = nullptr;
};

TEST_F(FormatException, Values) {
  struct Case {
    const char* expression;
    CompileError expected;
  };
  const Case cases[] = {
      {"new Error('plain')", {false, 0, "plain"}},
      {"new TypeError('bad')", {false, 0, "TypeError: bad"}},
      {"var e = new RangeError(); e", {false, 0, "RangeError: "}},
      {"var e = new Error('x'); e.name = ''; e", {false, 0, "x"}},
      {"var e = new Error('x'); e.name = 7; e", {false, 0, "x"}},
      {"var e = new Error('m'); e.stack = 'at test.js:12\\n'; e", {true, 12, "m"}},
      {"var e = new Error('m'); e.stack = 'at test.js:99999999999'; e.lineNumber = 4; e",
       {true, 4, "m"}},
      {"var e = new Error('m'); e.stack = 'at other.js:3'; e.lineNumber = -1; e", {false, 0, "m"}},
      {"'just text'", {false, 0, "just text"}},
      {"undefined", {false, 0, "uncaught undefined"}},
      {"null", {false, 0, "uncaught null"}},
      {"true", {false, 0, "uncaught bool"}},
      {"42", {false, 0, "uncaught int"}},
      {"1.5", {false, 0, "uncaught float"}},
      {"10n", {false, 0, "uncaught big_int"}},
      {"Symbol('s')", {false, 0, "uncaught symbol"}},
      {"[1]", {false, 0, "uncaught array"}},
      {"(function () {}).bind(null); () => 1", {false, 0, "uncaught function"}},
      {"(class {})", {false, 0, "uncaught constructor"}},
      {"Promise.resolve(1)", {false, 0, "uncaught promise"}},
      {"new Proxy({}, {})", {false, 0, "uncaught proxy"}},
      {"({})", {false, 0, "uncaught object"}},
  };
  for (const Case& c : cases) EXPECT_EQ(format(c.expression), c.expected) << c.expression;
}

}  // namespace
}  // namespace qm
