/*
 * Drives import_chrome_recording with recordings written as JSON text and compares the script
 * lines, warnings, counts and spec text it returns. Helpers convert with default options, unwrap a
 * success and cut the script back out of the canonical Test text. The table tests put each case
 * after a fixed first navigate and compare only the lines and warnings that case adds. They use
 * the importer's fixed closing lines and warnings to find where those end.
 */
#include "testscript/recorder_import.h"

#include <gtest/gtest.h>

#include "testscript/compile_check.h"

namespace qm {
namespace {

using Lines = std::vector<std::string>;

// Must match the importer's closing warning word for word; StepConversions uses it to find where
// the step warnings end.
constexpr const char* kNoAssertions =
    "the recording has no assertions: a waitFor on the last page's main heading was added; name it and add "
    "assertions";

// The hosts text is the sorted host list joined by ", ", as the importer writes it.
std::string hosts_warning(const char* hosts) {
  return std::string("allowHosts lists the recorded pages' hosts (") + hosts +
         "): add the hosts their scripts, styles and APIs load from; a run lists the requests it blocked in its "
         "output";
}

// The default options name the test login with owner web and give no interval or selector, so no
// Monitor is built.
ChromeImportResult convert(const std::string& recording, ChromeImportOptions options = {"login", "web", {}, {}}) {
  return import_chrome_recording(options, Json::parse(recording));
}

// A failed import is reported with its display text; std::get then throws bad_variant_access,
// which also fails the test.
ChromeImport ok(const ChromeImportResult& result) {
  if (const ChromeImportError* e = std::get_if<ChromeImportError>(&result)) ADD_FAILURE() << e->display();
  return std::get<ChromeImport>(result);
}

// The script of the Test text: the canonical text holds it as a multi-line
// string, which the spec loader reads back.
Lines script_lines(const ChromeImport& got) {
  // The script sits after the 13-character opener script = ''' plus its newline and runs to the
  // next '''. Every script line ends with a newline, so the body ends with one and no empty last
  // line is added.
  std::string text = got.test.text;
  size_t begin = text.find("script = '''\n");
  if (begin == std::string::npos) {
    ADD_FAILURE() << text;
    return {};
  }
  begin += 13;
  size_t end = text.find("'''", begin);
  Lines lines;
  std::string body = text.substr(begin, end - begin);
  size_t pos = 0;
  while (pos < body.size()) {
    size_t nl = body.find('\n', pos);
    lines.push_back(body.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// A full login trace: viewport, first navigate, click, typed email, password, and an Enter that
// navigates.
TEST(ImportChromeRecording, WorkedExample) {
  const char* recording = R"({"title":"Login","steps":[
    {"type":"setViewport","width":1280,"height":720},
    {"type":"navigate","url":"https://app.test/login","assertedEvents":[{"type":"navigation","url":"https://app.test/login","title":"Sign in"}]},
    {"type":"click","target":"main","selectors":[["aria/Email[role=\"textbox\"]"],["#email"]],"offsetX":3},
    {"type":"change","selectors":[["#email"]],"value":"Ada"},
    {"type":"change","selectors":[["aria/Password"],["#pw"]],"value":"hunter2-secret"},
    {"type":"keyDown","key":"Enter"},
    {"type":"keyUp","key":"Enter","assertedEvents":[{"type":"navigation","url":"https://app.test/account","title":"Account"}]}
  ]})";
  ChromeImport got = ok(convert(recording));
  // The first navigate gives only a blank line and a step named by its asserted title. The click
  // picks the aria selector and lists #email as its alternative, and Enter's keyUp supplies the
  // next navigation.
  const Lines want = {
      R"(// Imported from Chrome Recorder: "Login")",
      "",
      R"(app.step("Sign in");)",
      "// alternatives: #email",
      R"(app.click({ role: "textbox", name: "Email" });)",
      R"(app.fill({ css: "#email" }, "Ada");)",
      "// alternatives: #pw",
      "// TODO(import): the recorded password was dropped; name its Secret in spec.secrets: password = { secretRef = "
      "\"\u2026\" }",
      R"(app.fill({ name: "Password" }, app.secret("password"));)",
      R"(app.press("Enter");)",
      "",
      R"(app.step("Account");)",
      R"(app.waitFor({ url: "https://app.test/account" });)",
      "// TODO(import): recordings contain no assertions; name the main heading and assert what this test proves",
      R"(app.waitFor({ role: "heading" });)",
  };
  EXPECT_EQ(script_lines(got), want);
  EXPECT_EQ(got.typed_values, (std::vector<TypedValue>{{6, R"({ css: "#email" })", 3}}));
  EXPECT_EQ(got.dropped_passwords, 1u);
  // Step warnings come first, then the two closing ones; anything after those comes from the
  // script lint.
  ASSERT_GE(got.warnings.size(), 3u);
  EXPECT_EQ(got.warnings[0], R"(step 5: password value dropped; the script fills app.secret("password"))");
  EXPECT_EQ(got.warnings[1], kNoAssertions);
  EXPECT_EQ(got.warnings[2], hosts_warning("app.test"));
  for (size_t i = 3; i < got.warnings.size(); ++i) EXPECT_EQ(got.warnings[i].rfind("script check: ", 0), 0u);
  EXPECT_EQ(got.test.path, "tests/login.toml");
  EXPECT_FALSE(got.monitor);
  // The recorded password must appear nowhere in the Test text.
  EXPECT_EQ(got.test.text.find("hunter2"), std::string::npos);
  for (const char* piece : {"startUrl = \"https://app.test/login\"", "allowHosts = [\"app.test\"]", "timeout = \"30s\"",
                            "width = 1280", "height = 720", "description = \"Imported from Chrome Recorder: Login\""})
    EXPECT_NE(got.test.text.find(piece), std::string::npos) << piece << "\n" << got.test.text;
}

// Each case must fail with the given display text; a null message checks only the "invalid test: "
// prefix.
TEST(ImportChromeRecording, Failures) {
  struct Case {
    ChromeImportOptions options;
    const char* recording;
    const char* message;
  };
  // The bad name is caught before the recording is read. [] has no steps member, and an object
  // steps is not an array. A navigate without url never sets the start URL. The last case differs
  // from a valid import only by the interval "often", so its error comes from the Monitor
  // document.
  const Case cases[] = {
      {{"My Test", "web", {}, {}}, "null", "invalid test: invalid test name My Test"},
      {{"t", "web", {}, Json{{"matchLabels", {{"a", "b"}}}}}, "null",
       "invalid test: the selector is the monitor's; give an interval too"},
      {{"t", "web", {}, {}}, "[]", "invalid recording: no steps"},
      {{"t", "web", {}, {}}, R"({"steps":{}})", "invalid recording: no steps"},
      {{"t", "web", {}, {}}, R"({"steps":[]})", "invalid recording: the recording has no navigate step"},
      {{"t", "web", {}, {}}, R"({"steps":[{"type":"navigate"},{"type":"click","selectors":["#a"]}]})",
       "invalid recording: the recording has no navigate step"},
      {{"t", "web", "often", {}}, R"({"steps":[{"type":"navigate","url":"https://a.test/"}]})", nullptr},
  };
  for (const Case& c : cases) {
    ChromeImportResult got = import_chrome_recording(c.options, Json::parse(c.recording));
    const ChromeImportError* e = std::get_if<ChromeImportError>(&got);
    ASSERT_TRUE(e) << c.recording;
    if (c.message) EXPECT_EQ(e->display(), c.message);
    else EXPECT_EQ(e->display().rfind("invalid test: ", 0), 0u) << e->display();
  }
}

// Each case: the steps after a first navigate to https://a.test/; the lines
// between its step line and the closing heading wait, and the warnings
// before the closing ones.
TEST(ImportChromeRecording, StepConversions) {
  struct Case {
    const char* steps;
    Lines lines;
    Lines warnings;
  };
  const Case cases[] = {
      {R"({"type":"navigate","url":"https://b.test/x?y"})",
       {"", R"(app.step("b.test/x");)", R"(app.navigate("https://b.test/x?y");)"},
       {}},
      {R"({"type":"scroll","target":"main","x":0,"y":400})",
       {R"(// TODO(import): {"target":"main","type":"scroll","x":0,"y":400})"},
       {"step 2: scroll is not converted"}},
      {R"({"y":1})", {R"(// TODO(import): {"y":1})"}, {"step 2: this step is not converted"}},
      {R"({"type":"navigate"})", {R"(// TODO(import): {"type":"navigate"})"}, {"step 2: navigate without url"}},
      {R"({"type":"setViewport","width":1280.0,"height":5},{"type":"setViewport","width":0,"height":5})",
       {R"(// TODO(import): {"height":5,"type":"setViewport","width":1280.0})",
        R"(// TODO(import): {"height":5,"type":"setViewport","width":0})"},
       {"step 2: viewport without size", "step 3: viewport without size"}},
      {R"({"type":"keyDown","key":"Shift"},{"type":"keyDown","key":"A"},{"type":"keyUp","key":"A"},{"type":"keyUp","key":"B"})",
       {R"(// TODO(import): {"key":"Shift","type":"keyDown"})", R"(app.press("A");)",
        R"(// TODO(import): {"key":"B","type":"keyUp"})"},
       {"step 2: keyDown without a matching keyUp", "step 5: keyUp is not converted"}},
      {R"({"type":"click","selectors":[7,[],[1]]})", {R"(// TODO(import): {"selectors":[7,[],[1]],"type":"click"})"},
       {"step 2: no selector"}},
      {R"({"type":"doubleClick","selectors":["xpath//a","#b"]},{"type":"hover","selectors":[["my-app","#q"]]})",
       {"// alternatives: xpath//a", R"(app.click({ css: "#b" }, { count: 2 });)", R"(app.hover({ pierce: "#q" });)"},
       {"step 3: only an XPath or pierce selector ({ pierce: \"#q\" }); prefer a role and name"}},
      {R"({"type":"click","selectors":["#a\nb","text/x\u2028y","aria/z"]})",
       {R"(// alternatives: text/x\u2028y | #a\nb)", R"(app.click({ name: "z" });)"},
       {}},
      {R"({"type":"click","selectors":["#a\u0000b\u0007\u007f","aria/z"]})",
       {R"(// alternatives: #a\u0000b\u0007\u007f)", R"(app.click({ name: "z" });)"},
       {}},
      {R"({"type":"click","selectors":["aria/Go"],"frame":[0,"f"]},{"type":"click","selectors":["#go"],"frame":[0,"f"]})",
       {R"(app.click({ name: "Go" });)",
        R"(// TODO(import): in frame [0, "f"]; add frame: "<its title, name or URL>" to the selector when it also matches outside)",
        R"(app.click({ css: "#go" });)"},
       {R"(step 3: in frame [0, "f"] with a CSS, XPath or pierce selector: narrow it with frame)"}},
      {R"({"type":"waitForElement","selectors":["#a"],"visible":false,"count":1,"operator":">="},{"type":"waitForElement","selectors":["#a"],"visible":null})",
       {R"(app.waitFor({ css: "#a" }, { state: "hidden" });)", "// TODO(import): conditions not converted: operator, count",
        R"(app.waitFor({ css: "#a" });)"},
       {"step 2: waitForElement conditions not converted (operator, count)"}},
      {R"({"type":"click","selectors":["#a"],"assertedEvents":[{"type":"navigation","url":"https://c.test/done","title":"Done"}]})",
       {R"(app.click({ css: "#a" });)", "", R"(app.step("Done");)", R"(app.waitFor({ url: "https://c.test/done" });)"},
       {}},
      {R"({"type":"click","target":"https://login.test:8443/auth?x=1","selectors":["#a"]},{"type":"click","target":"https://login.test:8443/auth?x=1","selectors":["#a"]},{"type":"click","target":"main","selectors":["#a"]})",
       {R"(// TODO(import): the next steps ran in "https://login.test:8443/auth", taken as a popup or new tab; if it is a frame of the page, delete this line and the app.waitFor({ page: 0 }) after them)",
        R"(app.waitFor({ page: "https://login.test:8443/auth" });)", R"(app.click({ css: "#a" });)",
        R"(app.click({ css: "#a" });)", "app.waitFor({ page: 0 });", R"(app.click({ css: "#a" });)"},
       {"step 2: runs in https://login.test:8443/auth, imported as another page (a popup or tab); a cross-origin "
        "frame of the page is recorded alike and needs no page wait"}},
  };
  for (const Case& c : cases) {
    std::string recording =
        std::string(R"({"title":"t","steps":[{"type":"navigate","url":"https://a.test/"},)") + c.steps + "]}";
    ChromeImport got = ok(convert(recording));
    Lines lines = script_lines(got);
    ASSERT_GE(lines.size(), 6u) << c.steps;
    // Skips the header, blank and step lines of the first navigate and drops the two closing
    // lines; the size check keeps this range valid.
    EXPECT_EQ(Lines(lines.begin() + 3, lines.end() - 2), c.lines) << c.steps;
    Lines warnings;
    // Warnings from the no-assertions one onward are closing or lint warnings and are not
    // compared.
    for (const std::string& w : got.warnings) {
      if (w == kNoAssertions) break;
      warnings.push_back(w);
    }
    EXPECT_EQ(warnings, c.warnings) << c.steps;
  }
}

// The value of a change step is uploaded, selected, dropped or typed.
TEST(ImportChromeRecording, ChangeClassification) {
  struct Case {
    const char* step;
    const char* line;
    bool typed;
  };
  // Covers fakepath in any case with a trailing space trimmed, a quoted type="file" selector with
  // a Unix path, CSS and XPath selects, selection and aria/select as typed fills, and passwords
  // found by word in any case or without a value. #pass holds no listed word and is typed.
  const Case cases[] = {
      {R"({"type":"change","selectors":["#f"],"value":"c:\\FAKEPATH\\report.pdf "})", R"(app.upload({ css: "#f" }, "report.pdf");)", false},
      {R"({"type":"change","selectors":["input[type=\"file\"]"],"value":"/home/a/x.txt"})", R"(app.upload({ css: "input[type=\"file\"]" }, "x.txt");)", false},
      {R"({"type":"change","selectors":["#country > select"],"value":"DE"})", R"(app.select({ css: "#country > select" }, "DE");)", false},
      {R"({"type":"change","selectors":["select.large"],"value":"DE"})", R"(app.select({ css: "select.large" }, "DE");)", false},
      {R"({"type":"change","selectors":["#a",["xpath//form/select[2]"]],"value":"DE"})", R"(app.select({ css: "#a" }, "DE");)", false},
      {R"({"type":"change","selectors":["selection"],"value":"DE"})", R"(app.fill({ css: "selection" }, "DE");)", true},
      {R"({"type":"change","selectors":["aria/select"],"value":"DE"})", R"(app.fill({ name: "select" }, "DE");)", true},
      {R"({"type":"change","selectors":["aria/Contrase\u00d1a"],"value":"x"})", "app.fill({ name: \"Contrase\u00d1a\" }, app.secret(\"password\"));", false},
      {R"({"type":"change","selectors":["input[type=password]"]})", R"(app.fill({ css: "input[type=password]" }, app.secret("password"));)", false},
      {R"({"type":"change","selectors":["#pass"],"value":"s3cret"})", R"(app.fill({ css: "#pass" }, "s3cret");)", true},
  };
  for (const Case& c : cases) {
    std::string recording =
        std::string(R"({"steps":[{"type":"navigate","url":"https://a.test/"},)") + c.step + "]}";
    ChromeImport got = ok(convert(recording));
    Lines lines = script_lines(got);
    // Checks only that the expected line appears somewhere, and that only typed fills record a
    // typed value.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.step << "\n" << got.test.text;
    EXPECT_EQ(got.typed_values.size(), c.typed ? 1u : 0u) << c.step;
  }
}

TEST(ImportChromeRecording, UploadsListedOnceAndEmptyFileNameNotConverted) {
  ChromeImport got = ok(convert(R"({"steps":[{"type":"navigate","url":"https://a.test/"},
    {"type":"change","selectors":["#f"],"value":"C:\\fakepath\\report.pdf"},
    {"type":"change","selectors":["#f"],"value":"C:\\fakepath\\report.pdf"},
    {"type":"change","selectors":["#f"],"value":"C:\\fakepath\\"}]})"));
  // The same file uploaded twice warns once per step, and a fakepath with nothing after it is not
  // converted.
  Lines want = {"step 2: uploads report.pdf: add the file to spec.files",
                "step 3: uploads report.pdf: add the file to spec.files",
                "step 4: a file input without a file name"};
  EXPECT_EQ(Lines(got.warnings.begin(), got.warnings.begin() + 3), want);
  // The lint gets the upload names, so no lint warning may call an uploaded file unknown.
  for (const std::string& w : got.warnings) EXPECT_EQ(w.find("is not one of the test's files"), std::string::npos) << w;
}

TEST(ImportChromeRecording, HostsInputBeforeNavigationAndEmptyTitle) {
  // Two clicks before any navigate give one warning, and the first navigate is step 3. The IPv6
  // host from an asserted event and the scroll's url still reach allowHosts, sorted with [::1]
  // first.
  ChromeImport got = ok(convert(R"({"steps":[
    {"type":"click","selectors":["#a"]},{"type":"click","selectors":["#b"]},
    {"type":"navigate","url":"https://b.test/"},{"type":"navigate","url":"https://a.test/","assertedEvents":[{"type":"navigation","url":"http://[::1]:81/"}]},
    {"type":"scroll","url":"https://b.test/z"}]})"));
  Lines lines = script_lines(got);
  EXPECT_EQ(lines.front(), R"(// Imported from Chrome Recorder: "")");
  EXPECT_EQ(got.warnings[0], "step 1: input before the first navigation");
  EXPECT_EQ(got.warnings[1], "step 5: scroll is not converted");
  // warnings[2] is the no-assertions warning, so the hosts warning follows it.
  EXPECT_EQ(got.warnings[3], hosts_warning("[::1], a.test, b.test"));
  // With no title, the header quotes an empty string and no description is written.
  EXPECT_EQ(got.test.text.find("description"), std::string::npos);
}

TEST(ImportChromeRecording, Monitor) {
  // A single navigate is enough for a Monitor once an interval is given.
  const char* recording = R"({"steps":[{"type":"navigate","url":"https://a.test/"}]})";
  ChromeImport plain = ok(convert(recording, {"login", "web", "5m", {}}));
  ASSERT_TRUE(plain.monitor);
  EXPECT_EQ(plain.monitor->path, "monitors/login.toml");
  EXPECT_NE(plain.monitor->text.find("synthetic-runner"), std::string::npos) << plain.monitor->text;
  EXPECT_NE(std::find(plain.warnings.begin(), plain.warnings.end(),
                      "the monitor's selector defaults to matchLabels role=synthetic-runner: adjust it to the runners "
                      "that should run the test"),
            plain.warnings.end());
  // A given selector replaces the default and suppresses its warning.
  ChromeImport chosen = ok(convert(recording, {"login", "web", "5m", Json{{"matchLabels", {{"zone", "eu"}}}}}));
  ASSERT_TRUE(chosen.monitor);
  EXPECT_NE(chosen.monitor->text.find("eu"), std::string::npos) << chosen.monitor->text;
  for (const std::string& w : chosen.warnings) EXPECT_EQ(w.find("defaults"), std::string::npos);
}

// Recorder texts written into comments or strings never end them: the
// script still compiles and the recorded code stays inert.
TEST(ImportChromeRecording, HostileTextsStayInert) {
  ChromeImport got = ok(convert(R"j({"title":"x\u2028boom()","steps":[
    {"type":"navigate","url":"https://a.test/"},
    {"type":"click","selectors":["#a","#b\u2029boom()","#c\rboom()"]},
    {"type":"scroll","z":"\u2028boom()","frame":["\u2028boom()"]},
    {"type":"click","selectors":["#d"],"frame":["\u2029boom()"]}]})j"));
  Lines lines = script_lines(got);
  std::string script;
  for (const std::string& line : lines) script += line + "\n";
  // The compile check is expected to return nothing for the script, and none of the three
  // characters may appear in it.
  EXPECT_FALSE(check_script_compiles(script)) << script;
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
  EXPECT_EQ(script.find("\u2029"), std::string::npos);
  EXPECT_EQ(script.find('\r'), std::string::npos);
}

TEST(IsPasswordSelector, WordsInAnyCase) {
  // Only the selectors member is searched, lowercased, so a value or a bare string never matches,
  // and "#pass" holds no listed word.
  const std::pair<const char*, bool> cases[] = {
      {R"({"selectors":["#PassWord"]})", true},   {R"({"selectors":[["aria/Passwort"]]})", true},
      {R"({"selectors":["#pwd"]})", true},        {R"({"selectors":["aria/Mot de passe"]})", true},
      {R"({"selectors":["#KENNWORT"]})", true},   {R"({"selectors":["aria/CONTRASE\u00d1A"]})", true},
      {R"({"selectors":["#pass"]})", false},      {R"({})", false},
      {R"({"value":"password"})", false},         {R"("password")", false},
  };
  for (const auto& [step, want] : cases) EXPECT_EQ(is_password_selector(Json::parse(step)), want) << step;
}

}  // namespace
}  // namespace qm
