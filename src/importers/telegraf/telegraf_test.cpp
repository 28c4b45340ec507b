/*
 * Tests for the Telegraf importer: merging one configuration text into a layer, reading a file or
 * a directory into layers, and warning about plugins that a local directory also defines. Most
 * checks read the written layer back as TOML and compare its spec's instances, tags and options.
 * Warning and error texts are compared exactly, since their wording and byte order are part of
 * what the importer promises.
 */
#include "importers/telegraf/telegraf.h"

#include <gtest/gtest.h>

#include "spec/import/imported_names.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace qm::importers {
namespace {

namespace fs = std::filesystem;

// The expectations below rely on these options giving layer paths under layers/imported and a spec
// precedence of 400.
const spec::ImportOptions kOptions{"admins", "layers/imported", std::nullopt, 400};

// Merges text as t.conf into the layer imported-t. On failure the expectation reports the error
// chain and an empty file is returned, so the caller's checks fail instead of crashing.
spec::ImportedFile merge(std::string_view text) {
  auto file = merge_telegraf_plugin_tables("t.conf", "imported-t", "layers/imported/t.toml", text,
                                           kOptions);
  EXPECT_TRUE(file.ok()) << (file ? "" : file.error().chain());
  return file ? *file : spec::ImportedFile{};
}

// The layer's spec as written, read back.
Json layer_spec(const spec::ImportedFile& file) {
  // Parses the layer text as plain TOML and returns its spec table as JSON, or an empty Json when
  // the text does not parse.
  auto doc = toml::parse(file.text);
  EXPECT_TRUE(doc.ok()) << file.text;
  return doc ? toml::to_json(doc->root)["spec"] : Json();
}

// Each case gives the instance keys and warnings expected from one text. Repeats without an alias
// are counted from .2. An alias is reduced to key form (Web Server gives web-server), and a taken
// one gets -2 with a warning. A non-string alias is ignored, and a plugin name such as my-plugin
// is skipped. cpu = 5 is skipped with a warning, mem = [1, 2] silently, and an empty inline table
// still becomes an instance.
TEST(TelegrafMerge, InstanceKeysFromAliasesAndCounters) {
  const struct {
    const char* text;
    std::vector<std::string> keys;
    std::vector<std::string> warnings;
  } cases[] = {
      {"[[inputs.cpu]]\n[[inputs.cpu]]\n[[inputs.cpu]]\n",
       {"inputs.cpu", "inputs.cpu.2", "inputs.cpu.3"},
       {}},
      {"[[outputs.influxdb]]\nalias = 'a'\n[[outputs.influxdb]]\nalias = 'a'\n",
       {"outputs.influxdb.a", "outputs.influxdb.a-2"},
       {"outputs.influxdb.a-2: alias \"a\" was taken; renamed"}},
      {"[[inputs.exec]]\nalias = 'Web Server'\n[[inputs.exec]]\nalias = 'web_1'\n",
       {"inputs.exec.web-server", "inputs.exec.web_1"},
       {}},
      {"[[inputs.cpu]]\nalias = '!!!'\n[[inputs.cpu]]\nalias = '!!!'\n",
       {"inputs.cpu", "inputs.cpu.-2"},
       {}},
      {"[[inputs.cpu]]\n[[inputs.cpu]]\nalias = '2'\n[[inputs.cpu]]\n",
       {"inputs.cpu", "inputs.cpu.2", "inputs.cpu.3"},
       {}},
      {"[[inputs.cpu]]\nalias = 5\n", {"inputs.cpu"}, {}},
      // A counter an alias already took is passed over.
      {"[[inputs.cpu]]\nalias = '3'\n[[inputs.cpu]]\n[[inputs.cpu]]\n[[inputs.cpu]]\n",
       {"inputs.cpu", "inputs.cpu.2", "inputs.cpu.3", "inputs.cpu.4"},
       {}},
      {"[inputs.my-plugin]\n[inputs.mem]\n",
       {"inputs.mem"},
       {"inputs.my-plugin: plugin name not supported; skipped"}},
      {"[inputs]\ncpu = 5\nmem = [1, 2]\ndisk = {}\n",
       {"inputs.disk"},
       {"inputs.cpu is not a table; skipped"}},
      // Keys and warnings in byte order, whatever the order of the text.
      {"interval = '10s'\nagent = 'x'\n[outputs.file]\n[inputs.zz]\n[inputs.aa]\n"
       "[processors]\nx = 1\n",
       {"inputs.aa", "inputs.zz", "outputs.file"},
       {"top-level \"agent\" is not imported", "top-level \"interval\" is not imported",
        "processors.x is not a table; skipped"}},
  };
  for (const auto& c : cases) {
    spec::ImportedFile file = merge(c.text);
    EXPECT_EQ(file.instances, c.keys) << c.text;
    EXPECT_EQ(file.warnings, c.warnings) << c.text;
    // Besides the keys and warnings, checks that no instance's options keep the alias, since it
    // has already become part of the key.
    const Json spec = layer_spec(file);
    for (const auto& [key, instance] : spec["instances"].items())
      EXPECT_FALSE(instance.value("options", Json::object()).contains("alias")) << c.text << key;
  }
}

// Global tags are written as strings whatever their TOML type, and [agent] becomes the
// settings.agent instance. NaN and infinite floats are dropped, both as whole keys and as list
// elements, while nested tables pass through unchanged.
TEST(TelegrafMerge, AgentTagsAndValues) {
  spec::ImportedFile file = merge(
      "[global_tags]\ndc = 'eu'\nrack = 12\non = true\n"
      "[agent]\ninterval = '10s'\n"
      "[[inputs.x]]\nratio = nan\nbig = inf\nlist = [1.0, nan, 2.5]\nnested = {a = {b = 1}}\n");
  Json spec = layer_spec(file);
  EXPECT_EQ(spec["tags"], (Json{{"dc", "eu"}, {"on", "true"}, {"rack", "12"}}));
  EXPECT_EQ(spec["instances"]["settings.agent"]["options"], (Json{{"interval", "10s"}}));
  EXPECT_EQ(spec["instances"]["inputs.x"]["options"],
            (Json{{"list", {1.0, 2.5}}, {"nested", {{"a", {{"b", 1}}}}}}));
  EXPECT_EQ(spec["agentKind"], "telegraf");
  EXPECT_EQ(spec["precedence"], 400);

  // Only an [agent], even empty, or only tags: still a layer.
  EXPECT_EQ(merge("[agent]\n").instances, std::vector<std::string>{"settings.agent"});
  spec::ImportedFile tags_only = merge("[global_tags]\ndc = 'eu'\n");
  EXPECT_TRUE(tags_only.instances.empty());
  EXPECT_EQ(layer_spec(tags_only)["tags"], (Json{{"dc", "eu"}}));
  // A layer with no global tags leaves out the tags key entirely rather than writing an empty
  // table.
  EXPECT_FALSE(layer_spec(merge("[agent]\n")).contains("tags"));
}

// Of the two credentials only one becomes a secret, and the password's value must not appear
// anywhere in the layer text.
TEST(TelegrafMerge, CredentialsBecomeSecrets) {
  spec::ImportedFile file = merge("[[outputs.influxdb]]\nusername = 'u'\npassword = 'hunter2'\n");
  EXPECT_EQ(file.secrets.size(), 1u);
  EXPECT_EQ(file.text.find("hunter2"), std::string::npos);
}

// A text that parses but yields no plugin, [agent] or tag fails, and the message starts with the
// source name. An empty [global_tags] counts as no tags, and a plugin section holding only
// non-table values counts as no plugin. Invalid TOML reports its line and column.
TEST(TelegrafMerge, Errors) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "t.conf: no plugins, [agent] or [global_tags]"},
      {"[global_tags]\n", "t.conf: no plugins, [agent] or [global_tags]"},
      {"[inputs]\nx = 1\n", "t.conf: no plugins, [agent] or [global_tags]"},
      {"[agent]\n\nx = = 1\n", "t.conf: not valid TOML at line 3, column 5: "},
  };
  for (const auto& c : cases) {
    auto file = merge_telegraf_plugin_tables("t.conf", "imported-t", "t.toml", c.text, kOptions);
    ASSERT_FALSE(file.ok()) << c.text;
    EXPECT_TRUE(file.error().chain().starts_with(c.message)) << file.error().chain();
  }
  // Besides the message, a parse failure carries a spec::ParseError payload with a line, which
  // callers can reach through find.
  auto bad = merge_telegraf_plugin_tables("t.conf", "n", "t.toml", "a = [\n", kOptions);
  ASSERT_FALSE(bad.ok());
  const spec::ParseError* error = bad.error().find<spec::ParseError>();
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->line.has_value());
}

// Renders each file as "source -> path", so one comparison covers both the recorded name and the
// layer path.
std::vector<std::string> sources(const std::vector<spec::ImportedFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.source + " -> " + f.path);
  return out;
}

#ifndef _WIN32
// A backslash is part of a name here, a separator on Windows: layers name
// such a file with "/" on both, so that they read alike everywhere.
TEST(TelegrafDirectory, BackslashesInNamesAreRecordedAsSlashes) {
  // The layer path takes the stem after the last slash, so a\b.conf under telegraf.d becomes
  // b.toml.
  test::TempDir dir;
  dir.write("telegraf.d/a\\b.conf", "[[inputs.cpu]]\n");
  auto files = read_telegraf_config_dir({"tg", dir.path()}, kOptions);
  ASSERT_TRUE(files.ok()) << files.error().chain();
  EXPECT_EQ(sources(*files), std::vector<std::string>{"telegraf.d/a/b.conf -> layers/imported/b.toml"});
}
#endif

TEST(TelegrafDirectory, ListsTheDirectoryAndTelegrafD) {
  test::TempDir dir;
  dir.write("telegraf.conf", "[agent]\n");
  dir.write("x.conf", "[[inputs.mem]]\n");
  dir.write("telegraf.d/inputs.conf", "[[inputs.cpu]]\n");
  dir.write("telegraf.d/x.conf", "[[inputs.disk]]\n");
  // Each of these must be passed over: their content is not TOML, so reading any of them would
  // fail the whole import. They cover an upper-case extension, a longer suffix, a bare .conf,
  // another subdirectory and a second level below telegraf.d.
  for (const char* skipped : {"INPUTS.CONF", "inputs.conf.bak", ".conf", "other/a.conf",
                              "telegraf.d/deeper/b.conf"})
    dir.write(skipped, "not toml at all = = =");

  // Files of a directory are named by their paths there, with "/" on every
  // platform, whatever the directory was typed as; only reading goes
  // through the path joined to the current directory.
  for (const char* typed : {"hostA/", "../in/hostB"}) {
    auto files = read_telegraf_config_dir({path_from_utf8(typed), dir.path()}, kOptions);
    ASSERT_TRUE(files.ok()) << files.error().chain();
    // Keys sort in byte order. telegraf.d/x.conf keeps x.toml, while the later x.conf, colliding
    // on the same stem, gets x-2.
    EXPECT_EQ(sources(*files), (std::vector<std::string>{"telegraf.conf -> layers/imported/telegraf.toml",
                                                         "telegraf.d/inputs.conf -> layers/imported/inputs.toml",
                                                         "telegraf.d/x.conf -> layers/imported/x.toml",
                                                         "x.conf -> layers/imported/x-2.toml"}));
  }

  // The telegraf.d directory itself, and a single file of any extension,
  // named by its own name, not the path to it.
  auto inner = read_telegraf_config_dir({"telegraf.d", dir.path() / "telegraf.d"}, kOptions);
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(sources(*inner), (std::vector<std::string>{"inputs.conf -> layers/imported/inputs.toml",
                                                       "x.conf -> layers/imported/x.toml"}));
  dir.write("agent.toml", "[agent]\n");
  auto single = read_telegraf_config_dir({"../a/agent.toml", dir.path() / "agent.toml"}, kOptions);
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(sources(*single), std::vector<std::string>{"agent.toml -> layers/imported/agent.toml"});
}

TEST(TelegrafDirectory, Failures) {
  test::TempDir dir;
  auto missing = read_telegraf_config_dir({"nope", dir.path() / "nope"}, kOptions);
  ASSERT_FALSE(missing.ok());
  // A missing path is reported as holding no *.conf files, under the name it was typed as.
  EXPECT_EQ(missing.error().chain(), "no *.conf files in nope");

  dir.write("a.conf", "[agent]\n");
  // One failing file fails the whole directory, even though a.conf alone would import.
  dir.write("x.conf", "");
  auto empty = read_telegraf_config_dir({".", dir.path()}, kOptions);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().chain(), "x.conf: no plugins, [agent] or [global_tags]");

  // A raw high byte in the text makes reading fail, and that error names the full path that was
  // read rather than the key.
  dir.write("x.conf", "[agent]\nhostname = '\xff'\n");
  auto binary = read_telegraf_config_dir(dir.path(), kOptions);
  ASSERT_FALSE(binary.ok());
  EXPECT_TRUE(binary.error().chain().starts_with("reading " + (dir.path() / "x.conf").string() + ": "))
      << binary.error().chain();
}

TEST(TelegrafSideBySide, WarnsForInputsTheLocalDirectoryHasToo) {
  std::vector<spec::ImportedFile> imported(1);
  imported[0].instances = {"inputs.cpu", "inputs.cpu.2", "inputs.cpux", "outputs.file"};
  std::vector<spec::ImportedFile> local(3);
  local[0].source = "cpu.conf";
  local[0].instances = {"inputs.cpu"};
  local[1].source = "other.conf";
  local[1].instances = {"inputs.mem", "outputs.file"};
  local[2].source = "more.conf";
  local[2].instances = {"inputs.cpu.web"};
  EXPECT_EQ(warn_plugins_also_local(imported, local), 2u);
  const char* tail = "is also in the local directory (cpu.conf, more.conf); side by side, Telegraf runs both";
  EXPECT_EQ(imported[0].warnings,
            (std::vector<std::string>{std::string("inputs.cpu: inputs.cpu ") + tail,
                                      std::string("inputs.cpu.2: inputs.cpu ") + tail}));
}

// Runs only where sample configurations are present, and expects two layers, each holding at least
// one instance.
TEST(TelegrafSamples, RealConfigurationsImport) {
  fs::path samples = test::samples_dir("telegraf");
  if (samples.empty()) GTEST_SKIP() << "no sample configurations";
  auto files = read_telegraf_config_dir(samples, kOptions);
  ASSERT_TRUE(files.ok()) << files.error().chain();
  EXPECT_EQ(files->size(), 2u);
  for (const auto& f : *files) EXPECT_FALSE(f.instances.empty()) << f.source;
}

}  // namespace
}  // namespace qm::importers
