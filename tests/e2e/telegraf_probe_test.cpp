/*
 * Runs the probe's import-telegraf and import-hiera commands on inputs written to temporary
 * directories, or on sample configurations when there are any. Each test writes its files, calls
 * run_probe with arguments and options such as the working directory, and then checks the exit
 * code and error text. Where the command succeeds, the test reads the printed run through parsed
 * and checks its items and warnings.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace {

using qm::test::run_probe;

// Parses the probe's standard output as JSON. On failure it records a non-fatal failure that shows
// the raw output and returns an empty Json, so later checks fail on the content instead of
// crashing.
qm::Json parsed(const std::string& out) {
  auto json = qm::json::parse(out);
  EXPECT_TRUE(json.ok()) << out;
  return json ? *json : qm::Json();
}

TEST(TelegrafProbe, SideBySideWarningsAndFailures) {
  qm::test::TempDir dir;
  dir.write("import/telegraf.conf", "[[inputs.cpu]]\n[[inputs.cpu]]\n[[outputs.file]]\n");
  dir.write("local/cpu.conf", "[[inputs.cpu]]\n[[outputs.file]]\n");
  qm::test::RunOptions in_dir;
  in_dir.cwd = dir.str();
  // The working directory is the temporary dir, so the relative paths local and import resolve
  // inside it. Both imported inputs.cpu tables collide with the one in cpu.conf, which gives two
  // warnings; the second is keyed inputs.cpu.2.
  auto r = run_probe({"import-telegraf", "--local", "local", "--owner", "ops", "import"}, in_dir);
  ASSERT_EQ(r.code, 0) << r.err;
  qm::Json run = parsed(r.out);
  ASSERT_EQ(run["items"].size(), 1u);
  EXPECT_EQ(run["items"][0]["path"], "layers/imported/telegraf.toml");
  // The local files are named by their names in the local directory.
  EXPECT_EQ(run["items"][0]["warnings"],
            (qm::Json{"inputs.cpu: inputs.cpu is also in the local directory (cpu.conf); side by side, Telegraf runs both",
                      "inputs.cpu.2: inputs.cpu is also in the local directory (cpu.conf); side by side, Telegraf "
                      "runs both"}));

  // A local directory that cannot be read fails like the imported one.
  r = run_probe({"import-telegraf", "--local", (dir.path() / "none").string(),
                 (dir.path() / "import").string()});
  // A missing local directory gives exit code 1 and the no *.conf message, with the path as
  // shown_path renders it.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "no *.conf files in " + qm::test::shown_path(dir.path() / "none") + "\n");
}

TEST(HieraProbe, FactsTrimmedAndImportWarningsApart) {
  qm::test::TempDir dir;
  dir.write("hiera.yaml", "version: 5\nhierarchy:\n  - {name: Roles, path: 'roles/%{Role}.yaml'}\n"
                          "  - {name: Common, path: common.yaml}\n");
  dir.write("data/roles/web.yaml", "telegraf::inputs: {nginx: {urls: ['http://localhost/status']}}\n");
  dir.write("data/common.yaml", "telegraf::interval: 10s\n");

  auto r = run_probe({"import-hiera", dir.str()});
  ASSERT_EQ(r.code, 0) << r.err;
  qm::Json run = parsed(r.out);
  EXPECT_EQ(run["items"].size(), 1u);
  EXPECT_EQ(run["warnings"],
            (qm::Json{"data/roles/web.yaml: %{Role} has no label key (use --fact Role=LABEL); skipped"}));

  // The fact's name and value have spaces around them. They are trimmed, so Role fills %{Role},
  // both data files import and no warning remains.
  r = run_probe({"import-hiera", "--fact", " Role = role ", dir.str()});
  ASSERT_EQ(r.code, 0) << r.err;
  run = parsed(r.out);
  ASSERT_EQ(run["items"].size(), 2u);
  EXPECT_EQ(run["items"][0]["path"], "layers/hiera/roles/web.toml");
  EXPECT_EQ(run["warnings"], qm::Json::array());

  // A --fact without = is refused with exit code 1.
  r = run_probe({"import-hiera", "--fact", "Role", dir.str()});
  EXPECT_EQ(r.code, 1);
}

TEST(TelegrafProbe, RealConfigurations) {
  auto samples = qm::test::samples_dir("telegraf");
  // Without sample configurations the test is skipped instead of failing.
  if (samples.empty()) GTEST_SKIP() << "no sample configurations";
  auto r = run_probe({"import-telegraf", samples.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  qm::Json run = parsed(r.out);
  EXPECT_EQ(run["items"].size(), 2u);
  for (const auto& item : run["items"]) EXPECT_FALSE(item["instances"].empty()) << item["source"];
}

}  // namespace
