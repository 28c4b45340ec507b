/*
 * Google Test cases for the local-file helpers of a test run. The fixture builds files under a
 * temporary directory, marks a working copy by writing ".quillmesh/base.json" below its root, and
 * moves the context's current directory with `at`; each case sets up this layout before calling
 * the function under test. The cases cover spec paths, load refusals, the choice among several
 * Environment files, module discovery inside and outside a working copy (symbolic links included),
 * and the exit-code mapping.
 */
#include "commands/testing/test_files.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/usage_error.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// A Test the loader accepts; its timeout "2m" is read back by the load case.
const std::string kTest =
    "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"login\"\nowner = \"qa\"\n\n"
    "[spec]\ntimeout = \"2m\"\nscript = \"export default async function (app) {}\"\n"
    "browser = { startUrl = \"https://app.example/login\" }\n";

// `extra` is appended after the spec table; "bogus = 1" is how the broken environment gets
// refused.
std::string environment(const std::string& name, const std::string& extra = "") {
  return "apiVersion = \"v1\"\nkind = \"Environment\"\n\n[metadata]\nname = \"" + name +
         "\"\nowner = \"qa\"\n\n[spec]\nvalues = { base = \"x\" }\n" + extra;
}

class TestFiles : public ::testing::Test {
 protected:
  test::TempDir dir;
  CommandContext ctx;

  void SetUp() override { ctx.cwd = dir.path(); }
  // A working copy rooted at `root` (below the temp directory).
  void working_copy(const std::string& root) { dir.write(root + "/.quillmesh/base.json", "{\"revision\": 1}\n"); }
  // The directory is also created, so a case can stand in a folder no file was written to.
  void at(const std::string& relative) {
    ctx.cwd = dir.path() / relative;
    fs::create_directories(ctx.cwd);
  }
  // A failure is recorded without stopping the case, and it then yields an empty list, so
  // comparisons still run.
  std::vector<std::string> module_paths(const fs::path& typed) {
    Result<std::vector<ModuleFile>> files = collect_module_files(ctx, typed);
    EXPECT_TRUE(files.ok()) << files.error().chain();
    std::vector<std::string> out;
    if (files)
      for (const ModuleFile& f : *files) out.push_back(f.path);
    return out;
  }
};

TEST_F(TestFiles, SpecPathIsThePlaceUnderTheRootElseTestsAndTheLastName) {
  // test_spec_path uses only this root; the files themselves need not exist.
  WorkingCopy wc{dir.path() / "wc", {}};
  struct Case {
    bool in_copy;
    std::string cwd;
    std::string typed;
    std::string want;
  };
  // Worked cases: from "wc/tests", "../other/x.toml" stays under the root and becomes
  // "other/x.toml"; "../elsewhere/x.toml" leaves it and falls back to its last name; ".." has no
  // last name, giving "tests/"; a trailing "." is ignored, giving "b".
  const Case cases[] = {
      {true, "wc/tests", "login.toml", "tests/login.toml"},
      {true, "wc", "tests/a/../login.toml", "tests/login.toml"},
      {true, "wc/tests", "../other/x.toml", "other/x.toml"},
      {true, "wc", "../elsewhere/x.toml", "tests/x.toml"},
      {true, "wc", (dir.path() / "abs/y.toml").string(), "tests/y.toml"},
      {false, "wc", "deep/down/z.toml", "tests/z.toml"},
      {false, "", "..", "tests/"},
      {false, "", "a/b/.", "tests/b"},
  };
  for (const Case& c : cases) {
    std::optional<WorkingCopy> copy;
    if (c.in_copy) copy = wc;
    EXPECT_EQ(test_spec_path(copy, dir.path() / c.cwd, c.typed), c.want) << c.cwd << " " << c.typed;
  }
}

TEST_F(TestFiles, LoadTestFileGivesItsPlaceAndTheTextAsRead) {
  working_copy("wc");
  // The trailing comment shows that the text is kept byte for byte, not rebuilt from the parsed
  // Test.
  dir.write("wc/tests/login.toml", kTest + "# kept\n");
  at("wc/tests");
  Result<LoadedTest> loaded = load_test_file(ctx, "login.toml");
  ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
  EXPECT_EQ(loaded->spec_path, "tests/login.toml");
  EXPECT_EQ(loaded->text, kTest + "# kept\n");
  EXPECT_EQ(loaded->test.timeout, "2m");
}

TEST_F(TestFiles, LoadTestFileRefusals) {
  // This Monitor loads cleanly but is the wrong kind, which makes it a usage error rather than a
  // loader refusal.
  dir.write("wc/monitors/m.toml",
            "apiVersion = \"v1\"\nkind = \"Monitor\"\n\n[metadata]\nname = \"m\"\nowner = \"qa\"\n\n"
            "[spec]\ntest = \"login\"\ninterval = \"5m\"\nselector = { matchLabels = { a = \"b\" } }\n");
  // Two findings: the name and the start URL.
  dir.write("bad.toml", "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"Bad Name\"\nowner = \"qa\"\n\n"
                        "[spec]\ntimeout = \"1m\"\nscript = \"x\"\nbrowser = { startUrl = \"ftp:\" }\n");
  // A lone byte that is not valid UTF-8, so the read itself fails before any loading.
  dir.write("latin.toml", "a = \"\xe9\"\n");

  working_copy("wc");
  at("wc");
  Result<LoadedTest> monitor = load_test_file(ctx, "monitors/m.toml");
  ASSERT_FALSE(monitor.ok());
  EXPECT_TRUE(monitor.error().has<UsageError>());
  EXPECT_EQ(monitor.error().chain(), test::shown_path("monitors/m.toml") + " is a Monitor, not a Test");
  // Back at the temporary root, outside any working copy, the remaining loads use the
  // "tests/{name}" fallback.
  at("");

  Result<LoadedTest> bad = load_test_file(ctx, "./bad.toml");
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().has<UsageError>());
  const std::string chain = bad.error().chain();
  // Loader refusals show the path as typed ("./bad.toml"), whereas read failures below show the
  // full joined path.
  EXPECT_TRUE(chain.starts_with(test::shown_path("./bad.toml") + ": ")) << chain;
  EXPECT_NE(chain.find("; "), std::string::npos) << chain;

  EXPECT_EQ(load_test_file(ctx, "none.toml").error().chain(),
            test::shown_path(dir.path() / "none.toml") + ": " + test::missing_file_message());
  EXPECT_EQ(load_test_file(ctx, "latin.toml").error().chain(),
            test::shown_path(dir.path() / "latin.toml") + ": stream did not contain valid UTF-8");

  // A malformed marker in the current directory makes the working-copy lookup fail after the file
  // was read, so the error comes from reading the marker rather than from the loader.
  dir.write(".quillmesh/base.json", "{");
  EXPECT_TRUE(load_test_file(ctx, "bad.toml").error().chain().starts_with("reading ")) << dir.str();
}

TEST_F(TestFiles, EnvironmentFileIsTheFirstValidOneOfThatExactName) {
  // Outside a working copy, the lookup answers none without any error.
  EXPECT_EQ(find_environment_file(ctx, "prod").value(), std::nullopt);  // no working copy
  working_copy("wc");
  at("wc/tests");
  EXPECT_EQ(find_environment_file(ctx, "prod").value(), std::nullopt);  // no environments directory

  // a/broken.toml comes first but is refused, so b/prod.toml is the first match; the later
  // c/prod.toml shows that any later match is ignored.
  dir.write("wc/environments/a/broken.toml", environment("prod", "bogus = 1\n"));
  dir.write("wc/environments/b/prod.toml", environment("prod"));
  dir.write("wc/environments/c/prod.toml", environment("prod") + "# later\n");
  dir.write("wc/environments/upper.toml", environment("Prod"));
  dir.write("wc/environments/.hidden.toml", environment("hidden"));

  std::optional<EnvironmentFile> found = find_environment_file(ctx, "prod").value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->spec_path, "environments/b/prod.toml");
  EXPECT_EQ(found->text, environment("prod"));
  // Names are compared exactly; an upper-case name is no valid name at all.
  EXPECT_EQ(find_environment_file(ctx, "Prod").value(), std::nullopt);
  EXPECT_EQ(find_environment_file(ctx, "hidden").value(), std::nullopt);
}

TEST_F(TestFiles, ModulesOfTheWorkingCopyDepthFirstInByteOrderWithoutLinks) {
  working_copy("wc");
  dir.write("wc/test-modules/b.toml", "b");
  dir.write("wc/test-modules/a/z.toml", "z");
  dir.write("wc/test-modules/B.toml", "B");
  dir.write("wc/test-modules/.dot.toml", "dot");
  dir.write("wc/test-modules/c.TOML", "upper");
  dir.write("wc/test-modules/.toml", "no extension");
  dir.write("wc/test-modules/notes.md", "md");
  // This file sits outside the module folder, and both a file link and a directory link point at
  // it; neither may appear in the result.
  dir.write("secret/config.toml", "token = \"qmt_x\"\n");
  fs::create_symlink(dir.path() / "secret/config.toml", dir.path() / "wc/test-modules/link.toml");
  fs::create_symlink(dir.path() / "secret", dir.path() / "wc/test-modules/linked");
  at("wc/tests");

  // c.TOML, the bare ".toml", notes.md and both links are absent. Dot and upper-case names sort
  // before lower-case ones, and "a/" comes between "B.toml" and "b.toml".
  EXPECT_EQ(module_paths("t.toml"), (std::vector<std::string>{"test-modules/.dot.toml", "test-modules/B.toml",
                                                             "test-modules/a/z.toml", "test-modules/b.toml"}));
  Result<std::vector<ModuleFile>> files = collect_module_files(ctx, "t.toml");
  // The last entry, b.toml, also carries the text that was read, not just its path.
  EXPECT_EQ(files->back().content, "b");

  // A module directory that is itself a link is not followed either.
  fs::remove_all(dir.path() / "wc/test-modules");
  // is_real_directory rejects the linked folder, so no module directory is found and the list is
  // empty.
  fs::create_symlink(dir.path() / "secret", dir.path() / "wc/test-modules");
  EXPECT_EQ(module_paths("t.toml"), std::vector<std::string>{});
}

TEST_F(TestFiles, ModulesOutsideAWorkingCopyAreLookedForFourLevelsUp) {
  // The Test file sits five levels below "a". a/test-modules is four above its folder and out of
  // reach, so cwd/test-modules is the fallback.
  dir.write("a/test-modules/far.toml", "far");
  dir.write("a/b/c/d/e/t.toml", kTest);
  dir.write("cwd/test-modules/here.toml", "here");
  at("cwd");
  EXPECT_EQ(module_paths("../a/b/c/d/e/t.toml"), std::vector<std::string>{"test-modules/here.toml"});
  // b is three above e and is checked before the current directory, so "near" replaces "here".
  dir.write("a/b/test-modules/near.toml", "near");
  EXPECT_EQ(module_paths("../a/b/c/d/e/t.toml"), std::vector<std::string>{"test-modules/near.toml"});
  // The "x/.." is removed lexically before the parent is taken, so the search starts at e as
  // before.
  EXPECT_EQ(module_paths("../a/b/c/d/e/x/../t.toml"), std::vector<std::string>{"test-modules/near.toml"});
  fs::remove_all(dir.path() / "cwd/test-modules");
  // The file's own folder, a, holds a test-modules directory and is looked at first.
  EXPECT_EQ(module_paths("../a/t.toml"), std::vector<std::string>{"test-modules/far.toml"});
  // Nothing is found at any level or in the current directory; the typed folder need not exist.
  EXPECT_EQ(module_paths("../elsewhere/t.toml"), std::vector<std::string>{});
}

TEST_F(TestFiles, UnreadableModuleEndsTheWalk) {
  working_copy("wc");
  dir.write("wc/test-modules/ok.toml", "ok");
  // latin.toml sorts before ok.toml and fails, so only the error is returned, with no partial
  // list.
  dir.write("wc/test-modules/latin.toml", "\xe9");
  at("wc");
  Result<std::vector<ModuleFile>> files = collect_module_files(ctx, "t.toml");
  ASSERT_FALSE(files.ok());
  EXPECT_EQ(files.error().chain(),
            test::shown_path(dir.path() / "wc/test-modules/latin.toml") + ": stream did not contain valid UTF-8");
}

TEST(ResultExitCode, OnlyTheExactTextPassedIsSuccess) {
  EXPECT_EQ(result_exit_code(Json{{"result", "passed"}}), 0);
  // The wrong case, a boolean, a missing key and a non-object reply all count as failure.
  for (const Json& reply : {Json{{"result", "failed"}}, Json{{"result", "Passed"}}, Json{{"result", true}},
                            Json::object(), Json("passed")})
    EXPECT_EQ(result_exit_code(reply), 3) << reply.dump();
}

}  // namespace
}  // namespace qm
