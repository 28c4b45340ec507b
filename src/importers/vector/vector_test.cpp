/*
 * Tests for the Vector importer: format detection by extension, conversion of one configuration
 * into instances with renamed ids and rewritten inputs, and import of files and directories.
 * Expected warnings and instance keys are compared exactly, in the order the converter produces
 * them.
 */
#include "importers/vector/vector.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/imported_layer.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace qm::importers {
namespace {

using test::imported_instances;
const spec::ImportOptions& kOptions = test::kImportOptions;

// The string is used as the input path. On failure the chain is reported and an empty list is
// returned.
std::vector<spec::ImportedFile> import_ok(const std::string& path) {
  auto files = import_vector_config(path, kOptions);
  EXPECT_TRUE(files.ok()) << (files.ok() ? "" : files.error().chain());
  return files.ok() ? std::move(*files) : std::vector<spec::ImportedFile>{};
}

// Loads text as vector.yaml and converts it, falling back to an empty config or file so that
// failures show in expectations rather than crash.
spec::ImportedFile convert_yaml(const std::string& yaml) {
  auto config = load_vector_config("vector.yaml", yaml);
  EXPECT_TRUE(config.ok()) << config.error().chain();
  auto file = vector_config_to_layer("vector.yaml", config.ok() ? *config : Json::object(), kOptions);
  EXPECT_TRUE(file.ok()) << file.error().chain();
  return file.ok() ? *file : spec::ImportedFile{};
}

// Unknown or missing extensions are read as YAML. TOML and JSON are matched after lower-casing,
// and a null or empty document gives {}.
TEST(VectorLoad, FormatByLowerCasedExtension) {
  struct Case {
    std::string name, text, result;
  } cases[] = {
      {"vector.conf", "a: 1", R"({"a":1})"},
      {"vector", "a: [1, 2]", R"({"a":[1,2]})"},
      {"vector.TOML", "a = 1", R"({"a":1})"},
      // TOML 1.1: an inline table across lines.
      {"vector.toml", "a = {\n b = 1,\n}", R"({"a":{"b":1}})"},
      {"vector.Json", R"({"a": null})", R"({"a":null})"},
      {"empty.yaml", "", "{}"},
      {"null.json", "null", "{}"},
  };
  for (const Case& c : cases) {
    auto loaded = load_vector_config(c.name, c.text);
    ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error().chain();
    EXPECT_EQ(json::dump(*loaded), c.result) << c.name;
  }
  // Each error begins with the given name, then either the parser's complaint or the top-level
  // check. A YAML list or a JSON string parses fine but is rejected for not being a table.
  struct Failure {
    std::string name, text, error_start;
  } failures[] = {
      {"v.toml", "a = \n", "v.toml: not valid TOML at line 1, column 5: "},
      {"v.json", "{", "v.json: not valid JSON: "},
      {"v.yml", "a: b: c", "v.yml: not valid YAML: "},
      {"v.yaml", "- 1", "v.yaml: the top level is not a table"},
      {"v.json", "\"text\"", "v.json: the top level is not a table"},
  };
  for (const Failure& f : failures) {
    auto loaded = load_vector_config(f.name, f.text);
    ASSERT_FALSE(loaded.ok()) << f.name;
    EXPECT_TRUE(loaded.error().chain().starts_with(f.error_start)) << loaded.error().chain();
  }
}

TEST(VectorConvert, RenamesAndInputs) {
  spec::ImportedFile f = convert_yaml(R"(
data_dir: /var/lib/vector
api: {enabled: true}
sources:
  My Logs: {type: file}
  app: {type: file}
  App: {type: file}
  "!!!": {type: stdin}
  quillmesh_in: {type: stdin}
  broken: 5
transforms:
  Route A: {type: route, inputs: My Logs}
  t2: {type: remap, inputs: ["Route A.errors", app, App, "App_*", "nothing.x"]}
sinks:
  no_type: {inputs: [t2]}
  numeric: {type: 5}
  Bad: {type: Http-Sink}
)");
  // Keys come back sorted. App takes app-2 because app is reserved by its own writer, and !!! and
  // quillmesh_in gain the c_ prefix. broken, no_type, numeric and Bad are all absent; Bad is
  // renamed to bad before its type is refused.
  Json inst = imported_instances(f);
  std::vector<std::string> keys;
  for (auto& [key, _] : inst.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "settings.global", "sources.file.app", "sources.file.app-2",
                      "sources.file.my-logs", "sources.stdin.c_", "sources.stdin.c_quillmesh_in",
                      "transforms.remap.t2", "transforms.route.route-a"}));
  EXPECT_EQ(inst["settings.global"]["options"], (Json{{"data_dir", "/var/lib/vector"}}));
  EXPECT_EQ(inst["transforms.route.route-a"]["options"]["inputs"], Json::array({"my-logs"}));
  // App_* stays as written and is flagged, nothing.x names no component so it passes unchanged,
  // and app keeps pointing at the source written as app.
  EXPECT_EQ(inst["transforms.remap.t2"]["options"]["inputs"],
            Json::array({"route-a.errors", "app", "app-2", "App_*", "nothing.x"}));
  EXPECT_FALSE(inst["sources.file.app"].contains("options") &&
               inst["sources.file.app"]["options"].contains("type"));
  const std::string rule = " (component ids are [a-z0-9_-]; quillmesh* is reserved)";
  // All first-pass warnings come first: dropped top-level keys, renames and non-table entries, in
  // key order. The second pass's type and inputs warnings follow.
  EXPECT_EQ(f.warnings, (std::vector<std::string>{
                            R"(top-level "api" is not imported)",
                            R"(sinks.Bad: renamed to "bad")" + rule,
                            R"(sources.!!!: renamed to "c_")" + rule,
                            R"(sources.App: renamed to "app-2")" + rule,
                            R"(sources.My Logs: renamed to "my-logs")" + rule,
                            "sources.broken is not a table; skipped",
                            R"(sources.quillmesh_in: renamed to "c_quillmesh_in")" + rule,
                            R"(transforms.Route A: renamed to "route-a")" + rule,
                            R"(sinks.bad: type "Http-Sink" not supported; skipped)",
                            "sinks.no_type has no type; skipped",
                            "sinks.numeric has no type; skipped",
                            R"(transforms.t2: inputs pattern "App_*" is kept as written; check it against the renamed ids)",
                        }));
}

TEST(VectorConvert, ValuesCarriedAcross) {
  test::TempDir dir;
  auto files = import_ok(dir.write("vector.toml", R"(
[sources.in]
type = "demo_logs"
since = 2024-01-02T03:04:05Z
[sinks.out]
type = "http"
inputs = ["in"]
auth.password = "hunter2"
)").string());
  ASSERT_EQ(files.size(), 1u);
  // The password's value moves into the file's secrets and is absent from the layer text, and a
  // TOML datetime is carried as its text form.
  EXPECT_EQ(files[0].text.find("hunter2"), std::string::npos);
  ASSERT_EQ(files[0].secrets.size(), 1u);
  Json inst = imported_instances(files[0]);
  EXPECT_EQ(inst["sources.demo_logs.in"]["options"]["since"], "2024-01-02T03:04:05Z");
}

TEST(VectorImport, Directories) {
  test::TempDir dir;
  dir.write("vector/vector.yaml", "sources: {in: {type: stdin}}");
  // Neither vector.conf nor vector.TOML is picked up in a directory, which is why their broken
  // contents cause no error.
  dir.write("vector/vector.conf", "not: [taken");
  dir.write("vector/vector.TOML", "not taken = [");
  // Two component files share the stem app; the one listed later, app.yaml with type journald,
  // wins.
  dir.write("vector/sources/app.toml", "type = 'file'");
  dir.write("vector/sources/app.yaml", "type: journald");
  // Out.json's stem becomes the id out after renaming.
  dir.write("vector/sinks/Out.json", R"({"type": "console", "inputs": ["app"]})");
  auto imported = import_vector_config({"hostA/vector", dir.path() / "vector"}, kOptions);
  ASSERT_TRUE(imported.ok()) << imported.error().chain();
  const std::vector<spec::ImportedFile>& files = *imported;
  ASSERT_EQ(files.size(), 2u);
  // Named by their paths in the directory, "/" on every platform.
  EXPECT_EQ(files[0].source, "vector.yaml");
  EXPECT_EQ(files[0].path, "layers/imported/vector.toml");
  EXPECT_EQ(files[1].source, "vector.d");
  // Both layers would be vector.toml, so the combined one gets the -2 suffix.
  EXPECT_EQ(files[1].path, "layers/imported/vector-2.toml");
  Json inst = imported_instances(files[1]);
  EXPECT_TRUE(inst.contains("sources.journald.app")) << inst.dump();
  EXPECT_TRUE(inst.contains("sinks.console.out")) << inst.dump();

  dir.write("empty/vector.yaml", "");
  dir.write("none/readme.txt", "sources: {}");
  dir.write("parts/sinks/out.json", "{");
  // empty has a config with nothing in it, and none holds no config file. parts has only a broken
  // component file, named by its path below the directory. missing fails when listed, and the
  // error names the full path.
  struct Case {
    std::string path, error;
  } cases[] = {
      {"empty", "vector.yaml: no components or global options"},
      {"none", "no Vector config files in none"},
      {"parts/", "sinks/out.json: not valid JSON: "},
      {"missing", "reading " + test::shown_path(dir.path() / "missing") + ": "},
  };
  for (const Case& c : cases) {
    auto r = import_vector_config({c.path, dir.path() / c.path}, kOptions);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_TRUE(r.error().chain().starts_with(c.error)) << r.error().chain();
  }
  // A single file is read whatever its extension.
  EXPECT_EQ(import_ok(dir.write("one/agent.conf", "data_dir: /tmp").string()).size(), 1u);
}

}  // namespace
}  // namespace qm::importers
