/*
 * Runs the probe binary's js-lint, recorder-selector, js-modules and js-is-module subcommands on
 * small scripts and compares their exact tab-separated output and exit codes. Each test writes its
 * scripts into a TempDir and passes the file path, so the probe reads real files. Output lines
 * start with a code or kind, then a location, then the message or fields.
 */
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using qm::test::run_probe;

TEST(TestScriptProbe, LintPrintsCodeAndMessage) {
  qm::test::TempDir dir;
  const std::string script = dir.write("t.js",
                                       "print(params.user, params.pass);\n"
                                       "app.press('Win+R');\n"
                                       "app.upload('#f', 'a.txt');\n")
                                 .string();
  // Desktop mode with only user declared yields three findings: pass is undeclared, upload is
  // browser-only, and Win+R is a shell key. The lines are grouped by code rather than sorted by
  // line, and any finding gives exit 1.
  auto r = run_probe({"js-lint", "--mode", "desktop", "--param", "user", script});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out,
            "test.script\tline 1: params.pass is not a parameter of this test\n"
            "test.script\tline 3: app.upload is for browser tests\n"
            "test.desktop_shell_key\tline 2: press: \"Win+R\" goes to the Windows shell, not the app; "
            "desktop tests send keys to the app only\n");

  // With --no-declaration and no mode, the same script has no findings, so the exit is 0 and
  // nothing is printed.
  r = run_probe({"js-lint", "--no-declaration", script});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");

  // Browser mode with no declared params flags both params. Upload's file must also be in the
  // --file list, which holds only b.txt.
  r = run_probe({"js-lint", "--mode", "browser", "--file", "b.txt", script});
  EXPECT_EQ(r.out,
            "test.script\tline 1: params.user is not a parameter of this test\n"
            "test.script\tline 1: params.pass is not a parameter of this test\n"
            "test.script\tline 3: \"a.txt\" is not one of the test's files\n");
}

TEST(TestScriptProbe, RecorderSelector) {
  // The fields are a leading number, the script selector built from the recording, and the
  // recorded text. An extra leading argument is joined to the selector with >>.
  EXPECT_EQ(run_probe({"recorder-selector", "aria/Sign in[role=\"button\"]"}).out,
            "0\t{ role: \"button\", name: \"Sign in\" }\taria/Sign in[role=\"button\"]\n");
  EXPECT_EQ(run_probe({"recorder-selector", "my-app", "pierce/#q"}).out, "4\t{ pierce: \"#q\" }\tmy-app >> pierce/#q\n");
  // Without a selector the command is a usage error, exit 2.
  EXPECT_EQ(run_probe({"recorder-selector"}).code, 2);
}

TEST(TestScriptProbe, ModulesAndIsModule) {
  qm::test::TempDir dir;
  const std::string good =
      dir.write("good.js", "import common, { a as b } from \"common\";\nimport \"setup\"\nimport * as u from 'common';\n")
          .string();
  auto r = run_probe({"js-modules", good});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "import\t1\t0\t40\tcommon\tdefault:common,named:a:b\n"
            "import\t2\t41\t55\tsetup\t\n"
            "import\t3\t56\t84\tcommon\tnamespace:u\n"
            "modules\tcommon,setup\n");

  // Each broken line gets its own error line with a code. Exports are not allowed, and a relative
  // path such as ./x.js is not a valid module name; any error gives exit 1.
  const std::string bad = dir.write("bad.js", "import * from 'm'\nexport default 1\nimport x from './x.js'\n").string();
  r = run_probe({"js-modules", bad});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "error\t1\tsyntax\texpected 'as' after '*' in import statement\n"
            "error\t2\texport-not-allowed\n"
            "error\t3\tinvalid-module-name\t./x.js\n");

  const std::string plain = dir.write("plain.js", "app.step('x');\n").string();
  r = run_probe({"js-modules", plain});
  // A script without imports still prints the modules line, with an empty list.
  EXPECT_EQ(r.out, "modules\t\n");
  EXPECT_EQ(run_probe({"js-is-module", plain}).out, "false\n");
  // The script counts as a module when an --import is given or when it contains import or export
  // statements, even broken ones.
  EXPECT_EQ(run_probe({"js-is-module", "--import", "common", plain}).out, "true\n");
  EXPECT_EQ(run_probe({"js-is-module", bad}).out, "true\n");
}

}  // namespace
