/*
 * Table tests for the script lint. Each case gives a script, a test mode and the exact messages
 * expected in order, scanned with or without a declaration of parameters and files. The groups
 * cover the catalogue of app methods and selector fields, identifier rules, compile and tokenizer
 * errors, app calls, selectors, parameters and files, shell keys and key chords, and the dropping
 * of consecutive repeats.
 */
#include "testscript/lint.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using Messages = std::vector<std::string>;

// One script, the mode it is linted in, and its expected messages in order.
struct Case {
  const char* script;
  TestMode mode;
  Messages messages;
};

// Scans every case with `declaration` and compares the messages in order;
// every one of them must carry the ordinary code.
void expect_messages(const std::vector<Case>& cases, const std::optional<TestDeclaration>& declaration) {
  // A case with shell-key findings would fail the code check here, so those are tested separately.
  for (const Case& c : cases) {
    Messages got;
    for (const ScriptFinding& f : scan_test_script(c.script, declaration, c.mode)) {
      got.push_back(f.message);
      EXPECT_EQ(f.code, kScriptFindingCode) << c.script;
    }
    EXPECT_EQ(got, c.messages) << c.script;
  }
}

constexpr TestMode kBrowser = TestMode::browser;
constexpr TestMode kDesktop = TestMode::desktop;
constexpr TestMode kUnknown = TestMode::unknown;

TEST(TestInterface, Catalogue) {
  // Pins the catalogue size and its order at both ends, so any added or moved method shows here.
  ASSERT_EQ(app_methods().size(), 37u);
  EXPECT_EQ(app_methods().front().name, "step");
  EXPECT_EQ(app_methods().back().name, "scroll");
  std::vector<std::string_view> browser_only;
  std::vector<std::string_view> desktop_only;
  for (const AppMethod& m : app_methods()) {
    if (m.offered_in == OfferedIn::browser) browser_only.push_back(m.name);
    if (m.offered_in == OfferedIn::desktop) desktop_only.push_back(m.name);
  }
  // Browser-only methods in catalogue order; every method in neither list is offered in both
  // modes.
  EXPECT_EQ(browser_only, (std::vector<std::string_view>{"expectUrl", "navigate", "cookies", "closePage",
                                                         "answerDialogs", "upload"}));
  EXPECT_EQ(desktop_only, std::vector<std::string_view>{"dismissWindows"});
  EXPECT_TRUE(is_app_method("waitFor"));
  // Method names are matched exactly, with no case folding.
  EXPECT_FALSE(is_app_method("waitfor"));
  EXPECT_FALSE(is_app_method("goto"));
  // drag takes two selector arguments; a name not in the catalogue, even by case alone, takes
  // none.
  EXPECT_EQ(app_method_selector_args("drag"), 2);
  EXPECT_EQ(app_method_selector_args("upload"), 1);
  EXPECT_EQ(app_method_selector_args("press"), 0);
  EXPECT_EQ(app_method_selector_args("Click"), 0);
  EXPECT_EQ(app_method_offered_in("Upload"), std::nullopt);
  EXPECT_EQ(selector_field_offered_in("xpath"), OfferedIn::browser);
  EXPECT_EQ(selector_field_offered_in("automationId"), OfferedIn::desktop);
  // image is offered in both modes, and role in neither list, so neither is ever reported.
  EXPECT_EQ(selector_field_offered_in("image"), OfferedIn::both);
  EXPECT_EQ(selector_field_offered_in("role"), std::nullopt);
}

// Covers consecutive repeats on one line merged while repeats on separate lines are kept, keys and
// member reads that pass, framework names before and after a binding, console members, and refused
// globals.
TEST(ScriptLint, IdentifierRules) {
  const char* kFramework =
      " is not defined: test scripts use the test API, app.* (app.click({ role: \"button\", name: "
      "\"\u2026\" }); see /catalog/test/api.d.ts)";
  // No declaration is passed, so params is never compared here.
  expect_messages(
      {
          {"", kUnknown, {}},
          {"fetch('a'); fetch('b');", kUnknown, {"line 1: fetch is not available in test scripts"}},
          {"fetch('a');\nfetch('b');",
           kUnknown,
           {"line 1: fetch is not available in test scripts", "line 2: fetch is not available in test scripts"}},
          {"const o = { fetch: 1, eval: 2 };", kUnknown, {}},
          {"const o = { await: 1,\n import: 2 };",
           kUnknown,
           {"line 1: await is not supported; the test API is synchronous",
            "line 2: modules are not available in test scripts"}},
          {"async function f() {\n  await g();\n}",
           kUnknown,
           {"line 1: async is not supported; the test API is synchronous",
            "line 2: await is not supported; the test API is synchronous"}},
          {"import('m').then(print);", kUnknown, {"line 1: modules are not available in test scripts"}},
          {"x.fetch(); a.page.goto(); o?.eval(); b.app.nothing();", kUnknown, {}},
          {"page.goto('/');\ncy.get('a')", kUnknown, {std::string("line 1: page") + kFramework,
                                                      std::string("line 2: cy") + kFramework}},
          {"const page = {};\npage.goto('/');", kUnknown, {}},
          // Declared only from the declaration on.
          {"driver.quit();\nlet driver = {};\ndriver.quit();", kUnknown, {std::string("line 1: driver") + kFramework}},
          {"function page() {}\npage();",
           kUnknown,
           {std::string("line 1: page") + kFramework, std::string("line 2: page") + kFramework}},
          {"let browser = 1; browser = 2;", kUnknown, {}},
          {"console.log(1); console.error(2); console.warn;",
           kUnknown,
           {"line 1: console.error is not available; use console.log or print",
            "line 1: console.warn is not available; use console.log or print"}},
          {"const g = globalThis;\nrequire('fs');\nnew Function('x');",
           kUnknown,
           {"line 1: globalThis is not available in test scripts", "line 2: require is not available in test scripts",
            "line 3: Function is not available in test scripts"}},
          // Code after a lone carriage return or a line separator is not
          // part of a line comment, to the engine or to the lint.
          {"// note\rfetch('x');\n// note\u2028eval('y');",
           kUnknown,
           {"line 1: fetch is not available in test scripts", "line 2: eval is not available in test scripts"}},
      },
      std::nullopt);
}

// A compile or tokenizer error is the only finding, apart from the async note, and nothing after
// it is walked.
TEST(ScriptLint, CompileAndTokenizerErrorsStopTheWalk) {
  const std::string async_note =
      "the test API is synchronous: no async or await (app.click(sel), not await page.click(sel); see "
      "/catalog/test/api.d.ts)";
  // Runs each script in desktop mode with an empty declaration and keeps the messages only.
  auto messages = [](std::string_view script) {
    Messages out;
    for (const ScriptFinding& f : scan_test_script(script, TestDeclaration{}, kDesktop)) out.push_back(f.message);
    return out;
  };
  Messages got = messages("fetch(1);\nawait app.find('x');\nasync () => 1;");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].starts_with("line 2: syntax error: SyntaxError: ")) << got[0];
  EXPECT_EQ(got[1], "line 2: " + async_note);

  // No async or await appears, so only the syntax error is given.
  got = messages("eval(1);\nlet = ;\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("line 2: syntax error: SyntaxError: ")) << got[0];

  // A broken string hides nothing but the note.
  got = messages("'a\nawait x");
  // The broken string also stops the tokenizer, so no await is found and no note is added.
  ASSERT_EQ(got.size(), 1u);

  // The engine gives no line for this error, so the message has no line prefix.
  EXPECT_EQ(messages(std::string_view("a\0b", 3)), Messages{"syntax error: script contains a NUL byte"});

  // The engine reads this as a division; the tokenizer cannot tell.
  EXPECT_EQ(messages("let i = 0;\ni++ / 2;\nfetch(i);\n"), Messages{"line 2: unterminated regular expression"});
  // A line continuation with a Windows line end is no broken string.
  EXPECT_EQ(messages("let s = 'a\\\r\nb';\r\nfetch(s);\r\n"), Messages{"line 3: fetch is not available in test scripts"});
}

// Covers unknown or wrongly cased methods, methods for the other mode, dynamic access, click
// buttons, and asserts on literals.
TEST(ScriptLint, AppRules) {
  expect_messages(
      {
          {"app.Click('#a'); app.goto('/');",
           kUnknown,
           {"line 1: app.Click is not part of the test API", "line 1: app.goto is not part of the test API"}},
          {"app.dismissWindows(); app.upload('#f', 'a');", kUnknown, {}},
          {"app.dismissWindows();\napp.navigate('/');", kBrowser, {"line 1: app.dismissWindows is for desktop tests"}},
          // The string selector of a browser-only upload adds nothing.
          {"app.upload('#f', 'a.txt');", kDesktop, {"line 1: app.upload is for browser tests"}},
          {"app.navigate('/');", kDesktop, {"line 1: app.navigate is for browser tests"}},
          {"app['click']('#a');\napp?.['click']('#a');", kUnknown, {"line 1: dynamic access to app is not allowed"}},
          {"const x = app; f(app, 1); app = 2;", kUnknown, {}},
          {"app?.click('#a', { button: 'Right' });",
           kUnknown,
           {"line 1: click: unknown button \"Right\" (expected \"left\", \"right\", or \"middle\")"}},
          {"app.click('#a', { count: 2, button: 'middle' }); app.click('#a', { button: b });", kUnknown, {}},
          {"app.click('#a', { button: 'x' }, 3); app.click('#a', { button: 'x' } || {});",
           kUnknown,
           {"line 1: click: unknown button \"x\" (expected \"left\", \"right\", or \"middle\")"}},
          {"app.assert(true); app.assert(ok, 'm'); app.assert(1 == n); app.assert(-1);", kUnknown, {}},
          {"app.assert('x', 'm');\napp.assert(0);\napp.assert({ a: 1 });\napp.assert(/r/);",
           kUnknown,
           {"line 1: app.assert with a literal condition never fails; assert on a value, e.g. "
            "app.assert(app.find({ text: \"monatlich\" }), \"price missing\")",
            "line 2: app.assert with a literal condition never fails; assert on a value, e.g. "
            "app.assert(app.find({ text: \"monatlich\" }), \"price missing\")",
            "line 3: app.assert with a literal condition never fails; assert on a value, e.g. "
            "app.assert(app.find({ text: \"monatlich\" }), \"price missing\")",
            "line 4: app.assert with a literal condition never fails; assert on a value, e.g. "
            "app.assert(app.find({ text: \"monatlich\" }), \"price missing\")"}},
      },
      std::nullopt);
}

// Covers string selectors in desktop tests, array limits and nesting, fields for the other mode,
// waitFor windows and waits, and what counts as a field.
TEST(ScriptLint, SelectorRules) {
  const std::string css =
      "CSS selector string is for browser tests; desktop tests select by { role, name }, { text }, "
      "{ automationId } or { ocr }";
  // press has no selector argument, so '#c' is not reported; TestMode::unknown reports no field of
  // either mode.
  expect_messages(
      {
          {"app.click('#a'); app.drag('#a', '#b'); app.step('x');", kBrowser, {}},
          {"app.click('#a');\napp.drag({ role: 'x' },\n '#b');\napp.press('#c');",
           kDesktop,
           {"line 1: " + css, "line 2: " + css}},
          {"app.find(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h']);", kBrowser, {}},
          {"app.find(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i']);",
           kBrowser,
           {"line 1: selector array has at most 8 selectors"}},
          // Elements are still examined, each with its own line.
          {"app.find(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',\n { ocr: 'i' }]);",
           kBrowser,
           {"line 1: selector array has at most 8 selectors", "line 2: selector field ocr is for desktop tests"}},
          {"app.find([]);\napp.find([,]);\napp.find([['a']]);",
           kBrowser,
           {"line 1: selector array must not be empty", "line 2: selector array must not be empty",
            "line 3: nested selector arrays are not allowed"}},
          {"app.find(sel); app.find(pick('a')); app.find('a' + b); app.find(['a'].concat(b));", kDesktop, {}},
          {"app.waitFor({ window: 'Print' }, { state: 'hidden' });", kBrowser, {}},
          {"app.waitFor({ window: 'Print', name: 'x' });\napp.find({ window: 'Print' });\n"
           "app.waitFor([{ window: 'Print' }]);",
           kBrowser,
           {"line 1: selector field window is for desktop tests", "line 2: selector field window is for desktop tests",
            "line 3: selector field window is for desktop tests"}},
          {"app.click({ className: 'b', automationId: 'x', 'ocr': 'y', role: 'r' });",
           kBrowser,
           {"line 1: selector field className is for desktop tests",
            "line 1: selector field automationId is for desktop tests",
            "line 1: selector field ocr is for desktop tests"}},
          {"app.waitFor({ url: 'u', download }, { state: 'x' });\napp.find({ url: 'u', css: 'c' });",
           kDesktop,
           {"line 1: app.waitFor({ url }) is for browser tests", "line 1: app.waitFor({ download }) is for browser tests",
            "line 2: selector field css is for browser tests"}},
          // Nested objects, numbers and computed keys are not fields.
          {"app.click({ role: 'r', near: { css: 'x' }, 1: 2, [k]: 3, pierce });",
           kDesktop,
           {"line 1: selector field pierce is for browser tests"}},
          {"app.click({ css: 'x' }); app.find(['a', { ocr: 1 }]); app.find({ automationId: 1 });", kUnknown, {}},
      },
      std::nullopt);
}

TEST(ScriptLint, ParametersAndFiles) {
  // Two parameters and two files; every name is compared exactly.
  const TestDeclaration declaration{{"user", "site"}, {"logo.png", "a.txt"}};
  // Covers reads of declared and undeclared parameters, a local params binding, literal file names
  // in upload, expectImage and image fields, and file names built at run time, which pass.
  expect_messages(
      {
          {"app.fill({ role: 'x' }, params.user + params?.site + params['user']);", kUnknown, {}},
          {"print(params.pass);\nprint(params['pass']);\nprint(params?.pass);",
           kUnknown,
           {"line 1: params.pass is not a parameter of this test", "line 2: params.pass is not a parameter of this test",
            "line 3: params.pass is not a parameter of this test"}},
          {"print(params.User, Object.keys(params), params[k]);",
           kUnknown,
           {"line 1: params.User is not a parameter of this test"}},
          {"print(params.a);\nconst params = {};\nprint(params.b);",
           kUnknown,
           {"line 1: params.a is not a parameter of this test"}},
          {"print(o.params.x, { params: 1 });", kUnknown, {}},
          {"app.upload('#f', 'a.txt'); app.upload('#f', ['a.txt', 'logo.png']); app.upload('#f', files);",
           kBrowser,
           {}},
          {"app.upload('#f', ['a.txt', 'b.txt',\n 'c\\n.txt']);\napp.expectImage({ role: 'x' }, 'shot.png');",
           kUnknown,
           {"line 1: \"b.txt\" is not one of the test's files", "line 1: \"c\\n.txt\" is not one of the test's files",
            "line 3: \"shot.png\" is not one of the test's files"}},
          {"app.upload({ css: 'x', image: 'no.png' }, 'b.txt');",
           kDesktop,
           {"line 1: app.upload is for browser tests", "line 1: \"no.png\" is not one of the test's files"}},
          {"app.click({ image: 'logo.png' }); app.click({ image: name }); app.expectImage(s, name + '.png');",
           kUnknown,
           {}},
          {"app.find([{ image: 'x.png' }]);", kBrowser, {"line 1: \"x.png\" is not one of the test's files"}},
      },
      declaration);
  // Without a declaration neither parameters nor files are compared.
  expect_messages({{"print(params.x); app.upload('#f', 'b.txt'); app.click({ image: 'y' });", kBrowser, {}}},
                  std::nullopt);
}

TEST(ScriptLint, LintTestScriptDeclaresTheContext) {
  // Empty context lists still act as a declaration, so the read and the file are both reported.
  EXPECT_EQ(lint_test_script("print(params.a);\napp.expectImage('#x', 'f.png');", LintContext{{}, {}, kBrowser}),
            (Messages{"line 1: params.a is not a parameter of this test",
                      "line 2: \"f.png\" is not one of the test's files"}));
  // Names that match the context pass.
  EXPECT_EQ(lint_test_script("print(params.a); app.upload('#u', 'f');", LintContext{{"a"}, {"f"}, kBrowser}),
            Messages{});
}

TEST(ScriptLint, ShellKeysComeLastWithTheirCode) {
  auto findings = scan_test_script(
      "app.press('Ctrl + ALT + del');\nfetch(1);\napp.press('Alt+F4'); app.press('Escape');\n"
      "app.press('Meta', { times: 2 });\napp.press(key); app.press('Meta' + x);",
      std::nullopt, kDesktop);
  EXPECT_EQ(findings, (std::vector<ScriptFinding>{
                          {"line 2: fetch is not available in test scripts", "test.script"},
                          {"line 1: press: \"Ctrl + ALT + del\" goes to the Windows shell, not the app; desktop "
                           "tests send keys to the app only",
                           "test.desktop_shell_key"},
                          {"line 4: press: \"Meta\" goes to the Windows shell, not the app; desktop tests send "
                           "keys to the app only",
                           "test.desktop_shell_key"},
                      }));
  // Browser and unknown modes never check key chords.
  EXPECT_TRUE(scan_test_script("app.press('Ctrl+Alt+Delete');", std::nullopt, kBrowser).empty());
  EXPECT_TRUE(scan_test_script("app.press('Ctrl+Alt+Delete');", std::nullopt, kUnknown).empty());
}

TEST(ScriptLint, KeyChords) {
  struct Chord {
    const char* chord;
    bool taken;
  };
  // Covers the taken combinations with modifier order and case, lone system keys, the plus key,
  // empty chords, a no-break space trimmed away, and a key written first.
  const Chord chords[] = {
      {"Ctrl+Alt+Del", true},      {"control + alt + DELETE", true}, {"Alt+Ctrl+Del", true},
      {"ControlOrMeta+Alt+Del", true}, {"Ctrl+Del", false},         {"Alt+Del", false},
      {"Ctrl+Esc", true},          {"alt+escape", true},             {"Escape", false},
      {"Shift+Esc", false},        {"Alt+Tab", true},                {"Ctrl+Tab", false},
      {"Alt+F4", false},           {"Win", true},                    {"super", true},
      {"Win+R", true},             {"OS+d", true},                   {"Meta+Shift+s", true},
      {"+", false},                {" + ", false},                   {"Ctrl++", false},
      {"", false},                 {"Alt+\u00a0tab ", true},         {"Del+Ctrl+Alt", false},
  };
  for (const Chord& c : chords) {
    std::optional<std::string> reason = parse_key_chord(c.chord);
    EXPECT_EQ(reason.has_value(), c.taken) << c.chord;
  }
  // The chord as written, in its quoted form.
  EXPECT_EQ(parse_key_chord(" win\t"), "\" win\\t\" goes to the Windows shell, not the app");
}

TEST(ScriptLint, RepeatsAreDroppedOnlyWhenConsecutive) {
  // The second script gives two equal CSS messages in a row, so one is kept.
  expect_messages(
      {
          {"fetch(1); fetch(2); eval(3); fetch(4);",
           kUnknown,
           {"line 1: fetch is not available in test scripts", "line 1: eval is not available in test scripts",
            "line 1: fetch is not available in test scripts"}},
          {"app.find(['a', 'b']);",
           kDesktop,
           {"line 1: CSS selector string is for browser tests; desktop tests select by { role, name }, "
            "{ text }, { automationId } or { ocr }"}},
      },
      std::nullopt);
}

}  // namespace
}  // namespace qm
