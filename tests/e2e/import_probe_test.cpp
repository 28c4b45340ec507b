/*
 * Runs the probe tool on YAML files, import plans and agent configurations, and checks its exit
 * code, stdout and stderr. Inline inputs are written to a temporary directory, and the probe gets
 * the written file's path. Tests of real configurations read a samples directory and skip when it
 * cannot be found. The import commands print JSON with an "items" array; each item carries path,
 * instances, secrets, files, warnings and the generated TOML text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/files.h"
#include "base/json.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qm::test::run_probe;

// Real agent configurations, kept outside the repository.
fs::path samples_dir() {
  // QM_SAMPLES_DIR overrides the search. Otherwise the first existing candidate wins, and an empty
  // path tells the callers to skip.
  if (const char* dir = std::getenv("QM_SAMPLES_DIR")) return dir;
  for (fs::path p : {fs::path(QM_SOURCE_DIR) / ".." / "shared" / "samples",
                     fs::path("/work/shared/samples")})
    if (fs::is_directory(p)) return p;
  return {};
}

TEST(YamlProbe, PrintsTheValueAndTheDocumentCount) {
  qm::test::TempDir dir;
  const struct {
    const char* text;
    int code;
    const char* out;
    const char* err;
  } cases[] = {
      {"version: 5\nv: 5.0\nq: '5'\nuri: ~\n", 0,
       "{\"documents\":1,\"value\":{\"q\":\"5\",\"uri\":null,\"v\":5.0,\"version\":5}}\n", ""},
      {"", 0, "{\"documents\":0,\"value\":null}\n", ""},
      {"---\n", 0, "{\"documents\":1,\"value\":null}\n", ""},
      {"a: b: c\n", 1, "", "mapping values are not allowed in this context at line 1, column 5\n"},
      {"a: 1\n---\nb: 2\n", 1, "", "expected a single document, found another at line 2, column 1\n"},
  };
  for (const auto& c : cases) {
    // write returns the path of the file it created, and that path is handed to the probe.
    auto r = run_probe({"yaml", dir.write("in.yaml", c.text).string()});
    EXPECT_EQ(r.code, c.code) << c.text;
    EXPECT_EQ(r.out, c.out) << c.text;
    EXPECT_EQ(r.err, c.err) << c.text;
  }
}

TEST(YamlProbe, ReadsRealConfigurations) {
  fs::path samples = samples_dir();
  if (samples.empty()) GTEST_SKIP() << "no sample configurations";
  const struct {
    const char* file;
    const char* key;  // a top-level key the file has
  } cases[] = {
      {"vector/docs_example.yaml", "sources"},
      {"beats/filebeat.docker.yml", "filebeat.config"},
      {"hiera/control-repo/hiera.yaml", "hierarchy"},
      {"hiera/control-repo/data/common.yaml", nullptr},
      {"hiera/control-repo/data/nodes/example-node.yaml", nullptr},
  };
  for (const auto& c : cases) {
    auto r = run_probe({"yaml", (samples / c.file).string()});
    ASSERT_EQ(r.code, 0) << c.file << ": " << r.err;
    auto out = qm::json::parse(r.out);
    ASSERT_TRUE(out.ok()) << r.out;
    // Each sample must hold exactly one document. Entries with a null key only get this count
    // check.
    EXPECT_EQ((*out)["documents"], 1) << c.file;
    if (c.key) {
      EXPECT_TRUE((*out)["value"].contains(c.key)) << c.file << ": " << r.out;
    }
  }
  auto hiera = run_probe({"yaml", (samples / "hiera/control-repo/hiera.yaml").string()});
  // The hiera version 5 must come back as an unsigned number, not as a float or string.
  EXPECT_TRUE(qm::json::parse(hiera.out)->at("value").at("version").is_number_unsigned());
}

TEST(ImportAssembleProbe, AssemblesMovesCredentialsAndRenames) {
  qm::test::TempDir dir;
  // Two layers share a name and path. With dedupe, the second becomes x-2.toml with name
  // imported-x-2. The http password moves into Secret imported_x_outputs_http_password, with its
  // own file under secrets/, and its value never appears in the output. The null tags entry is
  // written as an empty table.
  std::string plan = R"({
    "options": {"owner": "web", "prefix": "layers/imported", "precedence": 300},
    "layers": [
      {"name": "imported-x", "path": "layers/imported/x.toml", "source": "a/x.conf",
       "agentKind": "telegraf", "spec": {}, "warnings": ["w1"],
       "instances": {"outputs.http": {"options": {"password": "s3cret", "url": "u"}}}},
      {"name": "imported-x", "path": "layers/imported/x.toml", "source": "b/x.conf",
       "agentKind": "telegraf", "spec": {}, "warnings": [],
       "instances": {"processors.enum": {"options": {"mapping": [{"tags": null}]}}}}
    ],
    "dedupe": true})";
  auto r = run_probe({"import-assemble", dir.write("plan.json", plan).string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
  auto out = qm::json::parse(r.out);
  ASSERT_TRUE(out.ok()) << r.out;
  const qm::Json& items = out->at("items");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(out->at("warnings"), qm::Json::array());
  EXPECT_EQ(items[0]["secrets"], qm::Json::array({"imported_x_outputs_http_password"}));
  EXPECT_EQ(items[0]["files"][0]["path"], "secrets/imported_x_outputs_http_password.toml");
  EXPECT_EQ(items[0]["warnings"][0], "w1");
  EXPECT_EQ(items[1]["path"], "layers/imported/x-2.toml");
  std::string second = items[1]["text"];
  EXPECT_NE(second.find("name = \"imported-x-2\""), std::string::npos) << second;
  EXPECT_NE(second.find("tags = {}"), std::string::npos) << second;

  // An option holding the largest 64-bit unsigned value makes the probe exit 1 with only the error
  // on stderr.
  plan = R"({"options": {"owner": "web", "prefix": "p", "precedence": 1},
             "layers": [{"name": "n", "path": "p/n.toml", "source": "s", "agentKind": "telegraf",
                         "instances": {"i": {"options": {"big": 18446744073709551615}}}}]})";
  r = run_probe({"import-assemble", dir.write("plan.json", plan).string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "u64 value was too large\n");
}

TEST(AlloyImportProbe, ImportsARealConfiguration) {
  fs::path samples = samples_dir();
  if (samples.empty()) GTEST_SKIP() << "no sample configurations";
  fs::path sample = samples / "alloy/example-config.alloy";
  // The prefix's trailing slash does not double in the item path. Instances come out in
  // alphabetical order. The logging and tracing blocks become warnings, and references are written
  // as { ref = "..." } tables.
  auto r = run_probe({"import-alloy", "--owner", "obs", "--prefix", "layers/alloy/", sample.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  auto out = qm::json::parse(r.out);
  ASSERT_TRUE(out.ok()) << r.out;
  const qm::Json& item = out->at("items").at(0);
  EXPECT_EQ(item["source"], qm::test::shown_path(sample));
  EXPECT_EQ(item["path"], "layers/alloy/example-config.toml");
  EXPECT_EQ(item["instances"], qm::Json::array({"otelcol.exporter.otlp.tempo", "prometheus.exporter.unix.default",
                                                "prometheus.remote_write.default", "prometheus.scrape.default"}));
  EXPECT_EQ(item["warnings"], qm::Json::array({"logging block: local config, not imported",
                                               "tracing block: local config, not imported"}));
  std::string text = item["text"];
  for (const char* line : {"owner = \"obs\"", "agentKind = \"alloy\"", "tls = { insecure = true }",
                           "targets = { ref = \"prometheus.exporter.unix.default.targets\" }",
                           "ref = \"prometheus.remote_write.default.receiver\""})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

  qm::test::TempDir dir;
  // A file holding only a logging block has no components, so the probe exits 1 with the shown
  // path before the message.
  r = run_probe({"import-alloy", dir.write("only.alloy", "logging {}\n").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, qm::test::shown_path(dir.path() / "only.alloy") + ": no components to import\n");
}

TEST(BeatsImportProbe, ImportsRealConfigurations) {
  fs::path samples = samples_dir();
  if (samples.empty()) GTEST_SKIP() << "no sample configurations";
  qm::test::TempDir dir;
  // The stock Docker configuration has modules and autodiscovery but no
  // input of its own: alone it imports nothing.
  auto stock = qm::read_file(samples / "beats/filebeat.docker.yml");
  ASSERT_TRUE(stock.ok());
  auto r = run_probe({"import-filebeat", (samples / "beats/filebeat.docker.yml").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "filebeat.docker: no inputs to import\n");

  // A copy with one log input appended is imported as a directory. The item path is named after
  // the directory ("conf.toml"), and the input is named log-1. The output password becomes a
  // Secret, and each dropped or converted part gets a warning.
  dir.write("conf/filebeat.docker.yml", *stock + "\nfilebeat.inputs:\n- type: log\n  paths: [/var/log/*.log]\n");
  r = run_probe({"import-filebeat", "--owner", "obs", (dir.path() / "conf").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  auto out = qm::json::parse(r.out);
  ASSERT_TRUE(out.ok()) << r.out;
  const qm::Json& item = out->at("items").at(0);
  EXPECT_EQ(item["path"], "layers/imported/conf.toml");
  EXPECT_EQ(item["instances"], qm::Json::array({"inputs.log-1"}));
  EXPECT_EQ(item["secrets"], qm::Json::array({"imported_filebeat_docker_password"}));
  EXPECT_EQ(item["files"][0]["path"], "routes/imported-filebeat-docker.toml");
  EXPECT_EQ(item["warnings"],
            qm::Json::array({"filebeat.docker.yml: output.elasticsearch.password (a keystore or environment "
                             "reference) is now Secret imported_filebeat_docker_password: set its value",
                             "filebeat.docker.yml: module ${path.config}/modules.d/*.yml needs its Elastic "
                             "integration package; not imported",
                             "filebeat.docker.yml: filebeat.autodiscover is not imported",
                             "filebeat.docker.yml: input log-1: log converted to filestream; files are read "
                             "again from the start unless their state is migrated"}));
  std::string text = item["text"];
  for (const char* line : {"owner = \"obs\"", "agentKind = \"elastic-agent\"", "add_cloud_metadata = {}",
                           "use_output = \"imported-filebeat-docker\"", "id = \"filestream-log-1\""})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

  // The Application event log becomes instance inputs.application. The same directory then fails
  // import-filebeat because it holds no filebeat config.
  dir.write("win/winlogbeat.yml", "winlogbeat.event_logs:\n  - name: Application\n"
                                  "output.logstash:\n  hosts: [\"ls:5044\"]\n");
  r = run_probe({"import-winlogbeat", (dir.path() / "win").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(qm::json::parse(r.out)->at("items").at(0).at("instances"), qm::Json::array({"inputs.application"}));
  r = run_probe({"import-filebeat", (dir.path() / "win").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "no filebeat config in " + qm::test::shown_path(dir.path() / "win") + "\n");
}

}  // namespace
