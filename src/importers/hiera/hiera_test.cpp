/*
 * Runs import_hiera_hierarchy end to end over temporary Hiera 5 trees: each test writes a
 * hiera.yaml and data files, imports, and checks the produced layer files, their TOML content read
 * back as JSON, per-file warnings and run-wide warnings. Together the tests cover how levels
 * become folders, names and precedence, which levels and files are skipped with a warning, how
 * data directories are resolved and shown, when the first-found warning appears, which inputs stop
 * the run with an error, and how telegraf:: keys become layer instances.
 */
#include "importers/hiera/hiera.h"

#include <gtest/gtest.h>

#include "base/os/path.h"
#include "support/platform.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "toml/toml.h"

namespace qm::importers {
namespace {

namespace fs = std::filesystem;

// A TOML parse failure is recorded as a test failure and yields an empty Json, so the caller's
// field checks still run and fail rather than the test stopping here.
Json layer_of(const spec::ImportedFile& file) {
  auto doc = toml::parse(file.text);
  EXPECT_TRUE(doc.ok()) << file.text;
  return doc ? toml::to_json(doc->root) : Json();
}

// The levels each take a different path through the import: a fact-keyed path, a paths list
// holding a non-string and the unmapped %{Role}, a level with no data path, a json_data level
// whose name needs quoting in messages, and a list whose *.yaml also catches stray files. With no
// fact settings only the first and last yield layers.
const char* const kHierarchy = R"(version: 5
defaults:
  datadir: data
hierarchy:
  - name: "Per-node data"
    path: "nodes/%{trusted.certname}.yaml"
  - name: Roles
    paths: [7, "roles/%{Role}.yaml"]
  - name: Vault
    uri: ~
  - name: "Site \"DC\""
    data_hash: json_data
    path: x.json
  - name: "Common"
    paths: ["common.yaml", "common.yml", "*.yaml"]
)";

TEST(HieraImport, LevelsLabelsAndPrecedence) {
  test::TempDir dir;
  dir.write("hiera.yaml", kHierarchy);
  dir.write("data/nodes/Web01.Example.com.yaml",
            "telegraf::inputs:\n  cpu: {percpu: true}\n  mem: ~\n"
            "telegraf::interval: 10s\ntelegraf::agent: {}\nother::key: 1\n");
  dir.write("data/nodes/__.yaml", "telegraf::global_tags: {dc: '%{facts.dc}'}\n");
  dir.write("data/nodes/none.yaml", "telegraf::agent: {}\nprofile::x: 1\n");
  dir.write("data/nodes/x/deeper.yaml", "telegraf::interval: 1s\n");
  dir.write("data/roles/web.yaml", "telegraf::inputs:\n  disk: {}\n");
  dir.write("data/common.yml", "telegraf::inputs:\n  cpu: [{percpu: true}]\n");
  dir.write("data/nulldoc.yaml", "---\n");
  dir.write("data/list.yaml", "- 1\n");

  auto run = import_hiera_hierarchy(dir.path(), {});
  ASSERT_TRUE(run.ok()) << run.error().chain();
  std::vector<std::string> got;
  for (const spec::ImportedFile& f : run->objects) got.push_back(f.source + " -> " + f.path);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "data/nodes/Web01.Example.com.yaml -> layers/hiera/per-node-data/web01.example.com.toml",
                     "data/nodes/__.yaml -> layers/hiera/per-node-data/data.toml",
                     "data/common.yml -> layers/hiera/common/common.toml",
                 }));

  Json web = layer_of(run->objects[0]);
  EXPECT_EQ(web["metadata"]["name"], "hiera-per-node-data-web01.example.com");
  EXPECT_EQ(web["spec"]["precedence"], 500);
  EXPECT_EQ(web["spec"]["selector"], (Json{{"matchLabels", {{"host.name", "Web01.Example.com"}}}}));
  // 'mem: ~' becomes an instance with no options, and the agent key telegraf::interval lands under
  // settings.agent.
  EXPECT_EQ(web["spec"]["instances"],
            (Json{{"inputs.cpu", {{"options", {{"percpu", true}}}}},
                  {"inputs.mem", Json::object()},
                  {"settings.agent", {{"options", {{"interval", "10s"}}}}}}));
  EXPECT_EQ(run->objects[0].warnings,
            std::vector<std::string>{
                "telegraf::agent is not a Telegraf setting the import knows; not imported"});
  EXPECT_EQ(run->objects[1].warnings,
            std::vector<std::string>{"telegraf::global_tags: holds %{...}, copied as written "
                                     "(Hiera would interpolate it)"});

  Json common = layer_of(run->objects[2]);
  EXPECT_EQ(common["spec"]["precedence"], 100);
  EXPECT_EQ(common["spec"]["selector"], Json::object());
  // common.yml writes cpu as a one-element list of tables, and it imports the same as the single
  // table in the node file.
  EXPECT_EQ(common["spec"]["instances"], (Json{{"inputs.cpu", {{"options", {{"percpu", true}}}}}}));

  // The count of 3 covers nodes/Web01, roles/web and common.yml; the roles level counts even
  // though its file was skipped for the missing label key.
  EXPECT_EQ(run->warnings,
            (std::vector<std::string>{
                "data/roles/web.yaml: %{Role} has no label key (use --fact Role=LABEL); skipped",
                "level \"Vault\": only yaml_data with path, paths, glob or globs is imported; skipped",
                "level \"Site \\\"DC\\\"\": only yaml_data with path, paths, glob or globs is "
                "imported; skipped",
                "telegraf::inputs is set at 3 levels with first-found lookup: in Puppet the most "
                "specific one replaces the others, as layers they add up; remove instances a more "
                "specific level drops with ensure = \"absent\""}));

  // With the fact mapped, the role file becomes a layer of its own.
  HieraImportSettings settings;
  settings.facts["Role"] = "role";
  // The doubled trailing slash in the prefix is collapsed, as the expected path
  // 'layers/h/roles/web.toml' shows.
  settings.prefix = "layers/h//";
  auto mapped = import_hiera_hierarchy(dir.path(), settings);
  ASSERT_TRUE(mapped.ok()) << mapped.error().chain();
  // The role layer sits between the node layers and Common, following level order, and its folder
  // is the level name 'Roles' lowercased.
  ASSERT_EQ(mapped->objects.size(), 4u);
  EXPECT_EQ(mapped->objects[2].path, "layers/h/roles/web.toml");
  EXPECT_EQ(layer_of(mapped->objects[2])["spec"]["selector"],
            (Json{{"matchLabels", {{"role", "web"}}}}));
}

// Level and file names that keep no letter or digit, or only dots at an
// end, still make valid names and visible files in a named folder.
TEST(HieraImport, NamesOfOddLevelsAndFiles) {
  test::TempDir dir;
  dir.write("hiera.yaml", "version: 5\nhierarchy:\n  - name: '!!!'\n    glob: '*.yaml'\n");
  dir.write("data/_..yaml", "telegraf::interval: 1s\n");
  dir.write("data/x..yaml", "telegraf::interval: 2s\n");
  auto run = import_hiera_hierarchy(dir.path(), {});
  ASSERT_TRUE(run.ok()) << run.error().chain();
  std::vector<std::string> got;
  for (const spec::ImportedFile& f : run->objects)
    got.push_back(f.path + " " + layer_of(f)["metadata"]["name"].get<std::string>());
  // Level '!!!' falls back to 'level'; '_.' falls back to 'data' and 'x.' loses its trailing dot.
  EXPECT_EQ(got, (std::vector<std::string>{"layers/hiera/level/data.toml hiera-level-data",
                                           "layers/hiera/level/x.toml hiera-level-x"}));
}

// The data directory is UTF-8 text like the rest of hiera.yaml, whatever
// the system's code page.
TEST(HieraImport, DataDirectoryBeyondAscii) {
  const std::string data = "d\xc3\xa4ten";  // "däten"
  test::TempDir dir;
  dir.write("hiera.yaml", "version: 5\ndefaults:\n  datadir: " + data + "\nhierarchy:\n  - name: Common\n"
                          "    path: common.yaml\n");
  dir.write(data + "/common.yaml", "telegraf::interval: 1s\n");
  auto run = import_hiera_hierarchy(dir.path(), {});
  ASSERT_TRUE(run.ok()) << run.error().chain();
  ASSERT_EQ(run->objects.size(), 1u);
  // The source name keeps the datadir's bytes exactly as written in hiera.yaml.
  EXPECT_EQ(run->objects[0].source, data + "/common.yaml");
}

// Data files below the imported directory are named by their path there,
// "/" between parts on every platform, however the data directory is
// written; elsewhere by their path as reached from the typed directory, a
// local path with the platform's own separators.
TEST(HieraImport, DataFilesAreNamedByTheirPathBelowTheImportedDirectory) {
  test::TempDir dir;
  dir.write("shared/common.yaml", "telegraf::interval: 1s\n");
  dir.write("h/data/sub/common.yaml", "telegraf::interval: 2s\n");
  const std::string below = path_to_utf8(dir.path() / "h" / "data" / "sub");
  const struct {
    std::string datadir;
    std::string source;
  } cases[] = {
      {"data/sub", "data/sub/common.yaml"},
      {"./data//sub/", "data/sub/common.yaml"},
      {"'" + below + "'", "data/sub/common.yaml"},
      {"../shared", test::shown_path("conf/h/../shared/common.yaml")},
  };
  for (const auto& c : cases) {
    dir.write("h/hiera.yaml", "version: 5\ndefaults:\n  datadir: " + c.datadir +
                                  "\nhierarchy:\n  - name: Common\n    path: common.yaml\n");
    // The first element is the directory as typed, which names files reached outside it; the
    // second is where it is on disk.
    auto run = import_hiera_hierarchy({"conf/h", dir.path() / "h"}, {});
    ASSERT_TRUE(run.ok()) << c.datadir << ": " << run.error().chain();
    ASSERT_EQ(run->objects.size(), 1u);
    // Rows one to three normalise './', '//', a trailing '/' and a quoted absolute path below the
    // directory to the same relative name; the last row keeps '..' as typed.
    EXPECT_EQ(run->objects[0].source, c.source) << c.datadir;
  }
}

// nodes/a and nodes/b share level n, so only a key also set in common.yaml can warn. A merge of
// deep or a hash strategy in lookup_options, in either file, silences it; unique does not.
TEST(HieraImport, FirstFoundWarningOnlyForFirstFoundLookups) {
  const struct {
    const char* node_a;
    const char* common;
    bool warns;
  } cases[] = {
      // Two files of one level are one level.
      {"telegraf::inputs: {cpu: {}}\n", "x: 1\n", false},
      {"telegraf::inputs: {cpu: {}}\n", "telegraf::inputs: {mem: {}}\n", true},
      {"telegraf::inputs: {cpu: {}}\n",
       "telegraf::inputs: {mem: {}}\nlookup_options: {'telegraf::inputs': {merge: deep}}\n", false},
      {"telegraf::inputs: {cpu: {}}\nlookup_options: {'telegraf::inputs': {merge: {strategy: hash}}}\n",
       "telegraf::inputs: {mem: {}}\n", false},
      {"telegraf::inputs: {cpu: {}}\n",
       "telegraf::inputs: {mem: {}}\nlookup_options: {'telegraf::inputs': {merge: unique}}\n", true},
      // Agent settings replace one another in a layer merge as in Puppet.
      {"telegraf::interval: 1s\n", "telegraf::interval: 2s\n", false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    dir.write("hiera.yaml",
              "version: 5\nhierarchy:\n  - {name: n, path: 'nodes/%{::fqdn}.yaml'}\n"
              "  - {name: c, path: common.yaml}\n");
    dir.write("data/nodes/a.yaml", c.node_a);
    dir.write("data/nodes/b.yaml", "telegraf::inputs: {disk: {}}\ntelegraf::interval: 3s\n");
    dir.write("data/common.yaml", c.common);
    auto run = import_hiera_hierarchy(dir.path(), {});
    ASSERT_TRUE(run.ok()) << run.error().chain();
    EXPECT_EQ(run->warnings.size(), c.warns ? 1u : 0u) << c.node_a << c.common;
  }
}

// Messages are checked by prefix because the parser's detail follows the colon. Version must be
// the integer 5, so 5.0, '5' and the older ':backends' form all fail; a missing or empty hierarchy
// fails alike; an empty data file is invalid YAML; a null option value cannot become TOML; and a
// file with only unknown keys fails for want of telegraf data.
TEST(HieraImport, Errors) {
  const struct {
    const char* hiera;
    const char* data;  // data/common.yaml, or nullptr for none
    std::string message;
  } cases[] = {
      {"", nullptr, "hiera.yaml: not valid YAML: "},
      {"version: 5\n---\nversion: 5\n", nullptr, "hiera.yaml: not valid YAML: "},
      {"version: 5.0\nhierarchy: [{path: common.yaml}]\n", nullptr,
       "hiera.yaml: only Hiera 5 hierarchies are imported"},
      {"version: '5'\n", nullptr, "hiera.yaml: only Hiera 5 hierarchies are imported"},
      {":backends: [yaml]\n", nullptr, "hiera.yaml: only Hiera 5 hierarchies are imported"},
      {"version: 5\nhierarchy: []\n", nullptr, "hiera.yaml: no hierarchy"},
      {"version: 5\n", nullptr, "hiera.yaml: no hierarchy"},
      {"version: 5\nhierarchy: [{path: common.yaml}]\n", "",
       "data/common.yaml: not valid YAML: "},
      {"version: 5\nhierarchy: [{path: common.yaml}]\n", "telegraf::outputs: {file: {files: ~}}\n",
       "not representable as TOML: "},
      {"version: 5\nhierarchy: [{path: common.yaml}]\n", "telegraf::inputs: {}\n",
       "data/common.yaml: no plugins, [agent] or [global_tags]"},
      {"version: 5\nhierarchy: [{path: common.yaml}]\n", "profile::x: 1\ntelegraf::agent: {}\n",
       "no data file of "},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    dir.write("hiera.yaml", c.hiera);
    if (c.data) dir.write("data/common.yaml", c.data);
    auto run = import_hiera_hierarchy(dir.path(), {});
    ASSERT_FALSE(run.ok()) << c.hiera;
    EXPECT_TRUE(run.error().chain().starts_with(c.message)) << run.error().chain();
  }

  test::TempDir dir;
  auto missing = import_hiera_hierarchy(dir.path(), {});
  ASSERT_FALSE(missing.ok());
  // A missing hiera.yaml fails while reading it, naming the full path.
  EXPECT_TRUE(missing.error().chain().starts_with("reading " + test::shown_path(dir.path() / "hiera.yaml")));
  dir.write("hiera.yaml", "version: 5\nhierarchy: [{path: common.yaml}]\n");
  // A byte that is not valid UTF-8 makes reading the data file fail, and the error names that
  // file.
  dir.write("data/common.yaml", "telegraf::interval: '\xff'\n");
  auto binary = import_hiera_hierarchy(dir.path(), {});
  ASSERT_FALSE(binary.ok());
  EXPECT_TRUE(binary.error().chain().starts_with("reading " + test::shown_path(dir.path() / "data/common.yaml")))
      << binary.error().chain();
}

// Rows show that a non-table telegraf::inputs is ignored without a warning while other keys still
// import, that a wrongly cased or unknown key alone leaves nothing and fails the run, and that a
// key with a trailing space warns with that space kept. A password becomes a secretRef named from
// level, file, section, plugin and option: c, common, outputs, influxdb, password.
TEST(HieraData, KeyTable) {
  const struct {
    const char* yaml;
    bool some;
    Json instances;
    std::vector<std::string> warnings;
  } cases[] = {
      {"telegraf::interval: 10s\n", true,
       {{"settings.agent", {{"options", {{"interval", "10s"}}}}}}, {}},
      {"telegraf::inputs: plain\ntelegraf::flush_jitter: 1s\n", true,
       {{"settings.agent", {{"options", {{"flush_jitter", "1s"}}}}}}, {}},
      {"telegraf::Inputs: {cpu: {}}\ntelegraf::secretstores: {}\n", false, nullptr, {}},
      {"telegraf::outputs: {file: {}}\n'telegraf::quiet ': true\n", true,
       {{"outputs.file", Json::object()}},
       {"telegraf::quiet  is not a Telegraf setting the import knows; not imported"}},
      {"telegraf::outputs:\n  influxdb: [{urls: ['http://x'], password: hunter2}]\n", true,
       {{"outputs.influxdb",
         {{"options", {{"password", {{"secretRef", "hiera_c_common_outputs_influxdb_password"}}},
                       {"urls", {"http://x"}}}}}}},
       {}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    dir.write("hiera.yaml", "version: 5\nhierarchy: [{name: c, path: common.yaml}]\n");
    dir.write("data/common.yaml", c.yaml);
    auto run = import_hiera_hierarchy(dir.path(), {});
    ASSERT_EQ(run.ok(), c.some) << c.yaml << (run ? "" : run.error().chain());
    if (!c.some) continue;
    EXPECT_EQ(layer_of(run->objects[0])["spec"]["instances"], c.instances) << c.yaml;
    std::vector<std::string> warnings = run->objects[0].warnings;
    // Warnings mentioning a credential are dropped so the rows need not spell out that wording.
    std::erase_if(warnings, [](const std::string& w) { return w.find("credential") != std::string::npos; });
    EXPECT_EQ(warnings, c.warnings) << c.yaml;
  }
}

TEST(HieraSamples, ControlRepoHasNoTelegrafData) {
  fs::path samples = test::samples_dir("hiera/control-repo");
  // The sample tree is optional; without it the test is skipped, not failed.
  if (samples.empty()) GTEST_SKIP() << "no sample configurations";
  auto run = import_hiera_hierarchy(samples, {});
  ASSERT_FALSE(run.ok());
  // A control repository without telegraf keys ends in the same error as a single file with none,
  // naming hiera.yaml in full.
  EXPECT_EQ(run.error().chain(), "no data file of " + test::shown_path(samples / "hiera.yaml") + " sets telegraf::*");
}

}  // namespace
}  // namespace qm::importers
