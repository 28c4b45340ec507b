/*
 * Tests for the Alloy importer. `convert` runs a source through convert_alloy_source, parses the
 * produced layer text as TOML, and keeps `spec.instances` as JSON, the warnings and the whole
 * ImportedFile, so each case compares exact JSON and exact warning lists. The cases cover key
 * naming and renames, how a component's body splits into options and raw text, warnings for raw
 * text naming renamed components, the layer file's path, source and secrets, error payloads, and
 * directories whose .alloy files are joined.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "importers/alloy/alloy.h"
#include "spec/import/imported_names.h"
#include "support/temp_dir.h"
#include "toml/toml.h"

namespace qm::importers {
namespace {

namespace fs = std::filesystem;

// The "layers/imported" prefix of every expected layer path comes from these options.
const spec::ImportOptions kOptions{"admins", "layers/imported", std::nullopt, 400};

struct Converted {
  std::string error;
  Json instances;  // spec.instances of the written layer
  std::vector<std::string> warnings;
  spec::ImportedFile file;
};

// On failure only `error` is filled. Otherwise the text must parse as TOML, or the calling test
// fails here.
Converted convert(std::string_view text, const std::string& name = "config.alloy") {
  Converted out;
  auto file = convert_alloy_source(name, text, kOptions);
  if (!file) {
    out.error = file.error().chain();
    return out;
  }
  auto doc = toml::parse(file->text);
  EXPECT_TRUE(doc.ok()) << file->text;
  if (doc) out.instances = toml::to_json(doc->root)["spec"]["instances"];
  out.warnings = file->warnings;
  out.file = std::move(*file);
  return out;
}

// The exact warning convert_alloy_source gives for a key that differs from its written id.
std::string renamed(const std::string& from, const std::string& to) {
  return from + ": renamed to " + to + " (labels of instance keys are [a-z_][a-z0-9_]*, quillmesh* is reserved)";
}

// In the second case, "é" becomes "_", which "a.b._" already holds, so the key is "a.b.__2".
// "Quillmesh_Agent" is lowered first, then gets "c_". The fourth case takes components only from
// the declare "quillmesh" block, so the top-level loki.write "b" is left out.
TEST(AlloyImport, ComponentsKeysAndWarnings) {
  const struct {
    std::string source;
    std::string instances;  // JSON
    std::vector<std::string> warnings;
  } cases[] = {
      {"prometheus.exporter.self \"Self\" { }", R"({"prometheus.exporter.self.self":{}})",
       {renamed("prometheus.exporter.self.Self", "prometheus.exporter.self.self")}},
      {"a.b \"_\" {}\na.b \"é\" {}\na.b \"quillmesh\" {}\na.b \"Quillmesh_Agent\" {}\na.b \"x1\" {}\n"
       "a.b \"quillmeshy\" {}",
       R"({"a.b._":{},"a.b.__2":{},"a.b.c_quillmesh":{},"a.b.c_quillmesh_agent":{},"a.b.c_quillmeshy":{},"a.b.x1":{}})",
       {renamed("a.b.é", "a.b.__2"), renamed("a.b.quillmesh", "a.b.c_quillmesh"),
        renamed("a.b.Quillmesh_Agent", "a.b.c_quillmesh_agent"), renamed("a.b.quillmeshy", "a.b.c_quillmeshy")}},
      {"p.s \"Default\" {}\np.s \"default\" {}\np.s \"default_2\" {}",
       R"({"p.s.default":{},"p.s.default_2":{},"p.s.default_2_2":{}})",
       {renamed("p.s.Default", "p.s.default"), renamed("p.s.default", "p.s.default_2"),
        renamed("p.s.default_2", "p.s.default_2_2")}},
      {"x = 1\nlogging { level = \"info\" }\nimport.file \"lib\" { }\nhttp \"h\" {}\nmycomponent \"x\" { }\n"
       "declare \"quillmesh\" {\n loki.write \"a\" { }\n b {}\n y = 1\n argument \"z\" {}\n}\nloki.write \"b\" { }",
       R"({"loki.write.a":{}})",
       {"top-level attribute x: not imported", "logging block: local config, not imported",
        "import.file.lib: modules and local config are not imported",
        "http.h: modules and local config are not imported",
        "declare.quillmesh: modules and local config are not imported"}},
      // Two components of one name and label keep their own options.
      {"loki.write \"a\" { x = 1 }\nloki.write \"a\" { x = 2 }\nother.c \"k\" { to = [loki.write.a.receiver] }",
       R"({"loki.write.a":{"options":{"x":1}},"loki.write.a_2":{"options":{"x":2}},)"
       R"("other.c.k":{"options":{"to":[{"ref":"loki.write.a.receiver"}]}}})",
       {renamed("loki.write.a", "loki.write.a_2")}},
  };
  for (const auto& c : cases) {
    Converted r = convert(c.source);
    ASSERT_EQ(r.error, "") << c.source;
    EXPECT_EQ(json::dump(r.instances), c.instances) << c.source;
    EXPECT_EQ(r.warnings, c.warnings) << c.source;
  }
}

// Each body is wrapped in `c.d "x" { ... }`, and results are read under the key "c.d.x".
TEST(AlloyImport, BodiesIntoOptionsAndRaw) {
  const std::string key = "c.d.x";
  const struct {
    std::string body;  // of the component c.d "x"
    std::string instance;  // JSON
    std::vector<std::string> warnings;
  } cases[] = {
      {"rule { }\nrule { }", R"({"options":{"rule":[{},{}]}})", {}},
      {"stage.json { }\nstage.labels { }", R"({"options":{"blocks":[{"stage.json":{}},{"stage.labels":{}}]}})", {}},
      {"b { }\na { }\nblocks = 1", R"({"options":{"blocks":[{"b":{}},{"a":{}}]}})", {}},
      {"a { x = 1 }\nb \"l\" { y = [1, 2] }", R"({"options":{"a":{"x":1},"b \"l\"":{"y":[1,2]}}})", {}},
      {"rule = 1\nrule { }\nrule { }", R"({"options":{"rule":[1,{},{}]}})", {}},
      {"timeout = \"5s\"\nurl = env(\"URL\")",
       R"({"options":{"timeout":"5s"},"raw":"url = env(\"URL\")\n"})", {}},
      {"x = 1\nx = 2\nn = null", R"({"options":{"x":2},"raw":"n = null\n"})", {}},
      {"outer {\n  b { v = 1 }\n  a { }\n}",
       R"({"options":{"outer":{"a":{},"b":{"v":1}}}})",
       {"c.d.x: the blocks inside b change order when sorted; check the imported order",
        "c.d.x: the blocks inside a change order when sorted; check the imported order"}},
      {"// kept\nstage.match \"m\" {\n\tselector = \"{a=\\\"b\\\"}\"\n\tinner { v = 1 + 1 }\n}\nk = 1",
       "{\"options\":{\"k\":1},\"raw\":\"// kept\\nstage.match \\\"m\\\" {\\n  selector = "
       "\\\"{a=\\\\\\\"b\\\\\\\"}\\\"\\n\\n  inner {\\n    v = 1 + 1\\n  }\\n}\\n\"}",
       {}},
      // Tabs inside string literals of copied expressions are part of the value.
      {"format = join([\"a\tb\", `c\td`], \"\t\") // \"\t\n\ty = [f(\"\t\")]",
       "{\"raw\":\"format = join([\\\"a\\tb\\\", `c\\td`], \\\"\\t\\\")\\ny = [f(\\\"\\t\\\")]\\n\"}", {}},
      // Other tabs become two blanks; a quote inside a comment opens no string.
      {"x = f(a,\n\t\t\"\t\", // \"\n\t\t/* \"\t */ `\t`\n\t)",
       "{\"raw\":\"x = f(a,\\n    \\\"\\t\\\", // \\\"\\n    /* \\\"   */ `\\t`\\n  )\\n\"}", {}},
      {"m = { a = 1, b = [1] }", R"({"options":{"m":{"literal":{"a":1,"b":[1]}}}})", {}},
  };
  // The env() call and the null value need raw, while plain literals stay options. The nested
  // `outer` body is out of order, so each of its blocks adds a warning. Nested tabs and comments
  // appear in the expected raw text after untabbing.
  for (const auto& c : cases) {
    Converted r = convert("c.d \"x\" {\n" + c.body + "\n}\n");
    ASSERT_EQ(r.error, "") << c.body;
    EXPECT_EQ(json::dump(r.instances[key]), c.instance) << c.body;
    EXPECT_EQ(r.warnings, c.warnings) << c.body;
  }
}

// Component "a" holds calls, so its attributes go to raw and keep loki.write.My, which earns a
// warning. "b" is plain, so its reference is mapped to loki.write.my. "c" refers to loki.write.my,
// which is no written id, and to the two-part loki.write, so it gets no warning.
TEST(AlloyImport, RawReferencesToRenamedComponents) {
  Converted r = convert(
      "loki.write \"My\" { }\n"
      "loki.source.file \"a\" {\n  forward_to = f(loki.write.My.receiver)\n  again = g(loki.write.My.receiver)\n}\n"
      "loki.source.file \"b\" {\n  forward_to = [loki.write.My.receiver]\n}\n"
      "loki.source.file \"c\" {\n  forward_to = f(loki.write.my.receiver, loki.write)\n}\n");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            renamed("loki.write.My", "loki.write.my"),
                            "loki.source.file.a: raw refers to a renamed component; update the reference"}));
  EXPECT_EQ(r.instances["loki.source.file.a"]["raw"],
            "forward_to = f(loki.write.My.receiver)\nagain = g(loki.write.My.receiver)\n");
  EXPECT_EQ(json::dump(r.instances["loki.source.file.b"]),
            R"({"options":{"forward_to":[{"ref":"loki.write.my.receiver"}]}})");
}

TEST(AlloyImport, LayerFileSecretsAndErrors) {
  Converted r = convert("prometheus.remote_write \"default\" {\n endpoint {\n  url = \"http://x\"\n"
                        "  basic_auth {\n   username = \"u\"\n   password = \"hunter2\"\n  }\n }\n}\n",
                        "dir/My Config.alloy");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.file.source, "dir/My Config.alloy");
  // The layer's file name comes from the source's base name, "My Config" giving my-config.toml.
  EXPECT_EQ(r.file.path, "layers/imported/my-config.toml");
  EXPECT_EQ(r.file.instances, std::vector<std::string>{"prometheus.remote_write.default"});
  // The password is kept out of the layer text and recorded as one secret.
  EXPECT_EQ(r.file.text.find("hunter2"), std::string::npos) << r.file.text;
  EXPECT_EQ(r.file.secrets.size(), 1u);
  EXPECT_NE(r.file.text.find("agentKind = \"alloy\""), std::string::npos) << r.file.text;

  const struct {
    const char* source;
    const char* error;
    std::optional<uint32_t> line;  // of the ParseError, when there is one
  } errors[] = {
      {"logging { level = \"info\" }", "config.alloy: no components to import", std::nullopt},
      {"", "config.alloy: no components to import", std::nullopt},
      {"a.b \"x\" {\n\n c = (", "config.alloy: 3:7: expected an expression, got end of file", 3},
      {"foo {", "config.alloy: 1:6: expected }, got end of file", 1},
  };
  // Only parse errors carry a ParseError, whose line is that of the syntax error and whose message
  // is the whole error text. "No components" carries none.
  for (const auto& e : errors) {
    auto file = convert_alloy_source("config.alloy", e.source, kOptions);
    ASSERT_FALSE(file.ok()) << e.source;
    EXPECT_EQ(file.error().chain(), e.error);
    const spec::ParseError* parse = file.error().find<spec::ParseError>();
    EXPECT_EQ(parse != nullptr, e.line.has_value()) << e.source;
    if (parse) {
      EXPECT_EQ(parse->line, e.line);
      EXPECT_EQ(parse->message, e.error);
    }
  }

  // A layer the loader would refuse is an error of its own, not a TOML one.
  std::string wide = "loki.write \"x\" {\n labels = { k0 = 0";
  // With k0 that makes 10001 keys in one object. The spec loader's limit error is passed through,
  // naming the layer path.
  for (int i = 1; i <= 10000; ++i) wide += ", k" + std::to_string(i) + " = " + std::to_string(i);
  auto too_wide = convert_alloy_source("config.alloy", wide + " }\n}\n", kOptions);
  ASSERT_FALSE(too_wide.ok());
  EXPECT_EQ(too_wide.error().chain(),
            "layers/imported/config.toml: over the spec loader's limits: more than 10000 keys");
}

TEST(AlloyImport, DirectoriesJoinTheirAlloyFiles) {
  test::TempDir tmp;
  tmp.write("conf/b.alloy", "loki.write \"b\" {\n  url = \"b\"\n}");
  tmp.write("conf/a.alloy", "loki.write \"a\" { }");
  tmp.write("conf/A.ALLOY", "not alloy at all {");
  tmp.write("conf/x.alloy.bak", "not alloy at all {");
  tmp.write("conf/sub/c.alloy", "not alloy at all {");
  tmp.write("conf/.alloy", "not alloy at all {");
  std::string dir = (tmp.path() / "conf").string();

  // Every other file in the directory would fail to parse, so success shows they were skipped.
  auto file = run_import_alloy_s16(dir, kOptions);
  ASSERT_TRUE(file.ok()) << file.error().chain();
  EXPECT_EQ(file->source, "conf.alloy");
  EXPECT_EQ(file->instances, (std::vector<std::string>{"loki.write.a", "loki.write.b"}));
  // A trailing "/." still names the directory "conf".
  auto slash = run_import_alloy_s16(dir + "/.", kOptions);
  ASSERT_TRUE(slash.ok());
  EXPECT_EQ(slash->source, "conf.alloy");

  // Lines of errors count in the joined text.
  tmp.write("conf/b.alloy", "loki.write \"b\" {\n  url = \n}");
  auto bad = run_import_alloy_s16(dir, kOptions);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().chain(), "conf.alloy: 4:1: expected an expression, got \"}\"");

  tmp.write("empty/readme.txt", "x");
  std::string empty = (tmp.path() / "empty").string();
  auto none = run_import_alloy_s16(empty, kOptions);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().chain(), empty + ": no .alloy files");

  std::string missing = (tmp.path() / "missing.alloy").string();
  auto unread = run_import_alloy_s16(missing, kOptions);
  ASSERT_FALSE(unread.ok());
  EXPECT_EQ(unread.error().chain(), missing + ": No such file or directory (os error 2)");

  // The layer records the path as typed, never the joined path it was
  // read from: the same import gives the same layer on any machine.
  tmp.write("one.alloy", "a.b \"c\" {}\n");
  // The first part is the path as shown and the second the path read from. The layer records only
  // the first.
  auto one = run_import_alloy_s16({"mine/one.alloy", tmp.path() / "one.alloy"}, kOptions);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->source, "mine/one.alloy");
  EXPECT_EQ(one->path, "layers/imported/one.toml");
  EXPECT_NE(one->text.find("Imported from mine/one.alloy"), std::string::npos) << one->text;
  EXPECT_EQ(one->text.find(tmp.str()), std::string::npos) << one->text;

  // A path without a name of its own: the default source name.
  tmp.write("conf/b.alloy", "");
  fs::path was = fs::current_path();
  fs::current_path(tmp.path() / "conf");
  auto dot = run_import_alloy_s16(".", kOptions);
  auto up = run_import_alloy_s16("sub/..", kOptions);
  // The working directory is restored before any assertion can end the test early.
  fs::current_path(was);
  ASSERT_TRUE(dot.ok()) << dot.error().chain();
  EXPECT_EQ(dot->source, "config.alloy");
  EXPECT_EQ(dot->path, "layers/imported/config.toml");
  ASSERT_TRUE(up.ok());
  EXPECT_EQ(up->source, "config.alloy");
}

}  // namespace
}  // namespace qm::importers
