// `test import-chrome` through the built binary: where the files land,
// what is printed, and that refusals write nothing and send nothing.
#include <filesystem>

#include <gtest/gtest.h>

#include "e2e/api_fixture.h"
#include "support/platform.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One navigate step and two change steps. The change on aria/Password counts as a password, so its
// value must not reach any written file. The #email change becomes a typed literal that is
// reported with its length, which is 3 for "Ada".
const std::string kRecording = R"({"title": "Login", "steps": [
  {"type": "navigate", "url": "https://app.test/login"},
  {"type": "change", "selectors": [["aria/Password"]], "value": "hunter2-secret"},
  {"type": "change", "selectors": [["#email"]], "value": "Ada"}]})";

// Two warnings printed on every successful import of this recording. The first test appends them
// verbatim after the password warning and before the monitor-selector warning.
const std::string kWarnings =
    "warning: the recording has no assertions: a waitFor on the last page's main heading was added; name it and "
    "add assertions\n"
    "warning: allowHosts lists the recorded pages' hosts (app.test): add the hosts their scripts, styles and APIs "
    "load from; a run lists the requests it blocked in its output\n";

// Runs quillctl against the fixture server and isolated home, but from a chosen working directory,
// because where the files land depends on that directory.
class ImportChrome : public test::ApiCommandTest {
 protected:
  // Starts from the server options so the fake server and the home folder stay in use; only cwd is
  // overridden.
  test::RunResult run_in(const fs::path& cwd, const std::vector<std::string>& argv) {
    test::RunOptions o = test::server_run_options(server.url(), home.str());
    o.cwd = cwd.string();
    return test::run_quillctl(argv, o);
  }
};

// Run from wc/rec, a subfolder of a working copy marked by .quillmesh/base.json. The files are
// written under wc, not the subfolder. The existing tests/login.toml is overwritten, the unrelated
// old.toml is left alone, and --interval also yields a monitor file.
TEST_F(ImportChrome, FromASubfolderTheFilesLandAtTheRoot) {
  home.write("wc/.quillmesh/base.json", "{\"revision\": 4}\n");
  home.write("wc/tests/old.toml", "kept");
  home.write("wc/tests/login.toml", "replaced");
  home.write("wc/rec/login.json", kRecording);
  const fs::path wc = home.path() / "wc";
  auto r = run_in(wc / "rec", {"test", "import-chrome", "login", "login.json", "--interval", "5m"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Written paths come first, then the dropped-password count, then the warnings. The owner
  // warning appears because no --owner is given, and the selector warning appears because
  // --interval produced a monitor.
  EXPECT_EQ(r.out,
            "wrote " + test::shown_path(wc / "tests/login.toml") + "\n" + "wrote " +
                test::shown_path(wc / "monitors/login.toml") +
                "\ndropped 1 password value(s): use secret references\n"
                "warning: metadata.owner is \"unowned\": set the owning team\n"
                "warning: step 2: password value dropped; the script fills app.secret(\"password\")\n" +
                kWarnings +
                "warning: the monitor's selector defaults to matchLabels role=synthetic-runner: adjust it to the "
                "runners that should run the test\n"
                "warning: line 6: typed value (3 characters) for { css: \"#email\" } is a literal in the spec\n");
  std::string test_text = home.read("wc/tests/login.toml");
  EXPECT_NE(test_text.find("app.fill({ css: \"#email\" }, \"Ada\");"), std::string::npos) << test_text;
  // No part of the recorded password text may appear in the written test.
  EXPECT_EQ(test_text.find("hunter2"), std::string::npos);
  EXPECT_NE(home.read("wc/monitors/login.toml").find("interval = \"5m\""), std::string::npos);
  EXPECT_EQ(home.read("wc/tests/old.toml"), "kept");
  // Nothing is created under the folder the command was run from.
  EXPECT_FALSE(fs::exists(wc / "rec/tests"));
  // The import is local: not one request reaches the server.
  EXPECT_TRUE(requests_sent().empty());
}

// Without a .quillmesh marker above it, the command writes relative to the current folder. With -o
// json it reports paths, counts and warnings as fields, and monitor is null because no --interval
// was given.
TEST_F(ImportChrome, OutsideACopyInTheCurrentFolderAsJson) {
  home.write("here/login.json", kRecording);
  const fs::path here = home.path() / "here";
  auto r = run_in(here, {"-o", "json", "test", "import-chrome", "login", "login.json", "--owner", "web"});
  ASSERT_EQ(r.code, 0) << r.err;
  json got = json::parse(r.out);
  EXPECT_EQ(got["path"], "tests/login.toml");
  EXPECT_EQ(got["file"], test::shown_path(here / "tests/login.toml"));
  EXPECT_EQ(got["monitor"], nullptr);
  EXPECT_EQ(got["dropped_passwords"], 1);
  EXPECT_EQ(got["typed_values"], json::parse(R"([{"line": 6, "selector": "{ css: \"#email\" }", "length": 3}])"));
  EXPECT_EQ(got["warnings"].size(), 4u);
  EXPECT_EQ(got["warnings"][0], "step 2: password value dropped; the script fills app.secret(\"password\")");
  // --owner is written into the test, which is why no owner warning is among the four.
  EXPECT_NE(home.read("here/tests/login.toml").find("owner = \"web\""), std::string::npos);
  EXPECT_TRUE(requests_sent().empty());
}

TEST_F(ImportChrome, RefusalsWriteNothing) {
  home.write("here/login.json", kRecording);
  home.write("here/bad.json", "{\"steps\": [");
  home.write("here/other.json", "{\"steps\": 1}");
  const fs::path here = home.path() / "here";
  struct Case {
    std::vector<std::string> argv;
    int code;
    std::string err;
  };
  // Exit 2 marks an unusable argument, such as a selector that does not parse. Exit 1 marks a
  // failing input or a rejected combination, such as a selector without an interval. A missing
  // file is named by its path resolved against the working directory, while a parse error names
  // the argument as given.
  const Case cases[] = {
      {{"missing.json"}, 1, (here / "missing.json").string() + ": "},
      {{"bad.json"}, 1, "bad.json: "},
      {{"other.json"}, 1, "invalid recording: no steps"},
      {{"login.json", "--selector", "!!"}, 2, "invalid selector: "},
      {{"login.json", "--selector", "zone=eu"}, 1, "invalid test: the selector is the monitor's; give an interval too"},
  };
  for (const Case& c : cases) {
    // Every case shares the command and the test name login; the case's own arguments follow them.
    std::vector<std::string> argv = {"test", "import-chrome", "login"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    auto r = run_in(here, argv);
    EXPECT_EQ(r.code, c.code) << c.argv[0] << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // Whatever the refusal, no tests folder appears in the working directory.
    EXPECT_FALSE(fs::exists(here / "tests")) << c.argv[0];
  }
  // Checked once after all cases: no refusal sent anything to the server.
  EXPECT_TRUE(requests_sent().empty());
}

}  // namespace
}  // namespace qm
