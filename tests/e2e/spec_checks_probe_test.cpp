/*
 * Runs the probe binary with a subcommand and its arguments through run_probe, and compares the
 * exit code and output with exact text. It covers the file-name and time-zone checks, and the
 * target-format parser, which prints one tab-separated line per parsed part or an error line. It
 * also covers the matrix expansion of a Suite file written to a temporary folder.
 */
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using qm::test::run_probe;

TEST(SpecChecksProbe, FileNamesAndTimeZones) {
  EXPECT_EQ(run_probe({"spec-file-name", "a:b.txt"}).out,
            "file name \"a:b.txt\" has ':', which a file name cannot have\n");
  EXPECT_EQ(run_probe({"spec-file-name", "orders.csv"}).out, "");
  EXPECT_EQ(run_probe({"time-zone", "Europe/Berlin"}).out, "yes\n");
  EXPECT_EQ(run_probe({"time-zone", "../UTC"}).out, "no\n");
}

TEST(SpecChecksProbe, TargetFormatLinesAndExitCodes) {
  struct Case {
    const char* value;
    int code;
    const char* out;
  };
  // Tracing the first case: in "{{{address}}}:53", "{{" gives a literal {, "{address}" gives the
  // field address, and "}}" followed by ":53" gives the literal }:53. The where entries print with
  // env before site, not in the order written.
  const Case cases[] = {
      {R"({ targets = "dns", where = { site = "berlin", env = { label = "env" } }, format = "{{{address}}}:53" })",
       0,
       "targets\tdns\nwhere\tenv\tlabel\tenv\nwhere\tsite\tliteral\tberlin\n"
       "literal\t{\nfield\taddress\nliteral\t}:53\n"},
      {R"({ secretRef = "s" })", 0, "none\n"},
      {R"({ targets = "dns", format = "a}b" })", 1,
       "error\tformat \"a}b\": a single } (write }})\n"},
      {"{ targets = ", 2, ""},
  };
  for (const Case& c : cases) {
    auto r = run_probe({"target-format", c.value});
    EXPECT_EQ(r.code, c.code) << c.value << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.value;
  }
}

TEST(SpecChecksProbe, MatrixOfASuiteFile) {
  qm::test::TempDir dir;
  const auto suite = dir.write("suites/smoke.toml", R"(apiVersion = "v1"
kind = "Suite"
[metadata]
name = "smoke"
owner = "qa"
[spec]
tests = ["login"]
matrixExclude = [{ browser = "webkit", os = "linux" }]
[spec.matrix]
os = ["linux", "mac"]
browser = ["chromium", "webkit"]
)");
  // Two systems times two browsers give four combinations. matrixExclude drops webkit on linux,
  // leaving three, each printed as one JSON object per line with browser before os.
  auto r = run_probe({"matrix", suite.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"browser\":\"chromium\",\"os\":\"linux\"}\n"
            "{\"browser\":\"chromium\",\"os\":\"mac\"}\n"
            "{\"browser\":\"webkit\",\"os\":\"mac\"}\n");

  const auto broken = dir.write("suites/broken.toml", R"(apiVersion = "v1"
kind = "Suite"
[metadata]
name = "broken"
owner = "qa"
[spec]
matrix = { os = "linux" }
)");
  r = run_probe({"matrix", broken.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "spec: matrix.os: invalid type: string \"linux\", expected a sequence\n");
}

}  // namespace
