/*
 * Runs the probe binary's import-logstash and import-vector commands end to end. First it runs
 * them against real sample configurations located by sample(), checking one expected instance key
 * and that no warning mentions the spec check. Then it runs them against tiny temporary files,
 * covering the --escapes switch and the exact error text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/json.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qm::test::run_probe;

// QM_SAMPLES_DIR wins when set, otherwise shared/samples beside the source tree; if the chosen
// root is not a directory, the fixed /work/shared/samples is used instead.
fs::path sample(const std::string& relative) {
  fs::path root;
  if (const char* dir = std::getenv("QM_SAMPLES_DIR")) root = dir;
  else root = fs::path(QM_SOURCE_DIR) / ".." / "shared" / "samples";
  if (!fs::is_directory(root)) root = "/work/shared/samples";
  return root / relative;
}

TEST(LogstashVectorProbes, ImportRealConfigurations) {
  const struct {
    const char* kind;
    const char* file;
    const char* instance;  // one instance key the layer must have
  } cases[] = {
      {"logstash", "logstash/logstash-sample.conf", "output.elasticsearch.elasticsearch"},
      {"logstash", "logstash/apache2-pipeline.conf", "filter.grok.grok-2"},
      {"vector", "vector/docs_example.toml", "sources.file.apache_logs"},
      {"vector", "vector/docs_example.yaml", "settings.global"},
  };
  for (const auto& c : cases) {
    fs::path path = sample(c.file);
    // One missing sample skips the whole test, including cases already checked.
    if (!fs::exists(path)) GTEST_SKIP() << "no sample configurations";
    auto r = run_probe({"import-" + std::string(c.kind), path.string()});
    ASSERT_EQ(r.code, 0) << c.file << ": " << r.err;
    auto out = qm::json::parse(r.out);
    ASSERT_TRUE(out.ok()) << r.out;
    const qm::Json& item = (*out)["items"].at(0);
    const auto& keys = item["instances"];
    EXPECT_NE(std::find(keys.begin(), keys.end(), c.instance), keys.end()) << c.file << r.out;
    // Every layer passed the spec check: no finding came back as a warning.
    for (const auto& w : item["warnings"])
      EXPECT_EQ(w.get<std::string>().find("spec."), std::string::npos) << c.file << ": " << w;
  }
}

TEST(LogstashVectorProbes, EscapesSwitchAndErrors) {
  qm::test::TempDir dir;
  std::string conf = dir.write("p.conf", R"(filter { mutate { x => "a\tb" } })").string();
  auto plain = run_probe({"import-logstash", conf});
  auto escaped = run_probe({"import-logstash", "--escapes", conf});
  ASSERT_EQ(plain.code, 0) << plain.err;
  ASSERT_EQ(escaped.code, 0) << escaped.err;
  // The file holds a backslash then t, and the patterns are matched against JSON text, which
  // doubles every backslash: plain import keeps the backslash as a character (emitted as \\),
  // while --escapes reads it as a tab (emitted as \t).
  EXPECT_NE(plain.out.find(R"(x = \"a\\\\tb\")"), std::string::npos) << plain.out;
  EXPECT_NE(escaped.out.find(R"(x = \"a\\tb\")"), std::string::npos) << escaped.out;

  // Files are named as the path was typed.
  dir.write("b.conf", "foo");
  qm::test::RunOptions in_dir;
  in_dir.cwd = dir.str();
  // A relative path run from inside the temp directory, so the message must echo b.conf as typed.
  auto broken = run_probe({"import-logstash", "b.conf"}, in_dir);
  EXPECT_EQ(broken.code, 1);
  EXPECT_EQ(broken.err,
            "b.conf: Expected one of \"#\", \"filter\", \"input\", \"output\", [ \\t\\r\\n], end "
            "of input at line 1, column 1\n");
  auto none = run_probe({"import-vector", dir.str() + "/nothing"});
  EXPECT_EQ(none.code, 1);
  // Only the prefix is fixed; the system's reason after it varies.
  EXPECT_TRUE(none.err.starts_with("reading " + qm::test::shown_path(dir.path() / "nothing") + ": ")) << none.err;
}

}  // namespace
