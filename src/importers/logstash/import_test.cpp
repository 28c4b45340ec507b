/*
 * Runs the Logstash importer end to end. Config text is written into a temporary directory,
 * import_logstash_pipeline is called on it, and the tests check the resulting instance keys,
 * options, warnings, layer paths and error messages. import_text wraps the usual case of a single
 * main.conf.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "importers/logstash/logstash.h"
#include "spec/import/imported_names.h"
#include "support/imported_layer.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace qm::importers {
namespace {

using test::imported_instances;
// The shared test options, used for every import here.
const spec::ImportOptions& kOptions = test::kImportOptions;

// On failure, records a test failure and returns an empty vector, so the caller's later checks
// fail instead of the test crashing.
std::vector<spec::ImportedFile> import_ok(const std::string& path, bool escapes = false) {
  auto files = import_logstash_pipeline(path, kOptions, escapes);
  EXPECT_TRUE(files.ok()) << (files.ok() ? "" : files.error().chain());
  return files.ok() ? std::move(*files) : std::vector<spec::ImportedFile>{};
}

// Returns a default ImportedFile if the import produced nothing.
spec::ImportedFile import_text(std::string_view text, bool escapes = false) {
  test::TempDir dir;
  auto files = import_ok(dir.write("main.conf", text).string(), escapes);
  EXPECT_EQ(files.size(), 1u);
  return files.empty() ? spec::ImportedFile{} : files[0];
}

// Needs an exact, whole-string match.
bool has_warning(const spec::ImportedFile& f, const std::string& w) {
  return std::find(f.warnings.begin(), f.warnings.end(), w) != f.warnings.end();
}

// Ids come from one registry across sections, so the output tcp becomes "tcp-2" after the input
// tcp. "My Filter" sanitizes to "my-filter", and date's numeric id 42 becomes "42" with no
// warning, because the text is unchanged.
TEST(LogstashImport, IdsAreUniqueAcrossSectionsAndRenamesAreReported) {
  spec::ImportedFile f = import_text(R"(
input { tcp { } }
filter {
  grok { } grok { } grok { }
  mutate { id => "My Filter" }
  mutate { id => quillmesh_out }
  quillmesh { }
  Bad-Name { id => "skipped" }
  drop { id => "!!!" }
  date { id => 42 }
}
output { tcp { } }
)");
  Json inst = imported_instances(f);
  std::vector<std::string> keys;
  for (auto& [key, _] : inst.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "filter.date.42", "filter.drop.drop", "filter.grok.grok",
                      "filter.grok.grok-2", "filter.grok.grok-3", "filter.mutate.c_quillmesh_out",
                      "filter.mutate.my-filter", "filter.quillmesh.c_quillmesh", "input.tcp.tcp",
                      "output.tcp.tcp-2"}));
  // f.instances must list the same keys in the same order as the JSON object.
  EXPECT_EQ(f.instances, keys);
  // The skipped plugin takes no order: date follows drop directly.
  EXPECT_EQ(inst["filter.drop.drop"]["options"]["order"], 60);
  // Filter orders run grok 0, 10, 20, mutate 30, 40, quillmesh 50, drop 60, date 70.
  EXPECT_EQ(inst["filter.date.42"]["options"]["order"], 70);
  EXPECT_FALSE(inst["filter.date.42"]["options"].contains("id"));
  // Only written ids that changed warn; the three groks and quillmesh take their ids from plugin
  // names and stay silent.
  EXPECT_EQ(f.warnings,
            (std::vector<std::string>{
                R"(filter mutate id "My Filter": renamed to "my-filter" (ids are [a-z0-9_-], unique; quillmesh* is reserved))",
                R"(filter mutate id "quillmesh_out": renamed to "c_quillmesh_out" (ids are [a-z0-9_-], unique; quillmesh* is reserved))",
                R"(filter plugin "Bad-Name": not a plugin name Quillmesh keys; skipped)",
                R"(filter drop id "!!!": renamed to "drop" (ids are [a-z0-9_-], unique; quillmesh* is reserved))",
            }));
}

// Traces how if / else if / else chains become "when" texts, including nested branches, an empty
// then-body, and an input condition that is dropped.
TEST(LogstashImport, BranchesBecomeWhenTexts) {
  spec::ImportedFile f = import_text(R"(
input { if [type] == "x" { stdin { } } }
filter {
  if [a] {
    p1 { }
    if [b] { p2 { } } else { p3 { } }
  } else if [c] { p4 { } } else { p5 { } }
  if [d] { } else { p6 { } }
}
output { if [e] and
  [f] { stdout { } } }
)");
  Json inst = imported_instances(f);
  // Eight plugins: stdin, p1 to p6 and stdout.
  ASSERT_EQ(inst.size(), 8u) << inst.dump();
  auto when = [&](const std::string& key) {
    const Json& options = inst[key]["options"];
    // "(none)" marks an instance with no "when" option.
    return options.is_object() ? options.value("when", std::string("(none)")) : "(none)";
  };
  EXPECT_EQ(when("filter.p1.p1"), "[a]");
  EXPECT_EQ(when("filter.p2.p2"), "([a]) and ([b])");
  EXPECT_EQ(when("filter.p3.p3"), "([a]) and !([b])");
  EXPECT_EQ(when("filter.p4.p4"), "!([a]) and ([c])");
  EXPECT_EQ(when("filter.p5.p5"), "!([a]) and !([c])");
  EXPECT_EQ(when("filter.p6.p6"), "!([d])");
  // A single condition keeps its source text, including the line break and the indentation.
  EXPECT_EQ(when("output.stdout.stdout"), "[e] and\n  [f]");
  EXPECT_EQ(when("input.stdin.stdin"), "(none)");
  EXPECT_TRUE(has_warning(f, R"(input.stdin.stdin: inputs take no condition; [type] == "x" dropped)"));
}

// Checks the reserved-text warning, a repeated hash key, and how a credential option is written
// into the layer.
TEST(LogstashImport, OptionWarnings) {
  spec::ImportedFile f = import_text(R"(
filter { mutate {
  add_tag => "@{quillmesh.secret}"
  list => ["@{quillmesh.x}"]
  when => "replaced"
  h => { "aa" => 1 'aa' => 2 }
} }
output { http { user => "me" password => "hunter2" } }
)");
  Json inst = imported_instances(f);
  // 'aa' and "aa" meet as one JSON key, and the later value 2 is kept.
  EXPECT_EQ(inst["filter.mutate.mutate"]["options"]["h"], (Json{{"aa", 2}}));
  EXPECT_TRUE(has_warning(f, "filter.mutate.mutate: option add_tag holds the reserved text @{quillmesh"));
  // The reserved text inside an array element is not reported, because only top-level strings are
  // scanned.
  EXPECT_FALSE(has_warning(f, "filter.mutate.mutate: option list holds the reserved text @{quillmesh"));
  EXPECT_TRUE(has_warning(
      f, R"(filter.mutate.mutate: option h: hash key "aa" given twice; the later value is kept)"));
  // Credentials never stay in the layer text.
  EXPECT_EQ(f.text.find("hunter2"), std::string::npos);
  // The test expects the password value to become an object holding a secretRef, with one secret
  // recorded on the file.
  EXPECT_TRUE(inst["output.http.http"]["options"]["password"].contains("secretRef"));
  EXPECT_EQ(f.secrets.size(), 1u);
}

// The directory import reads neither the '~' backup nor the file in a subdirectory. main.cfg is
// converted first, so its grok keeps "main" with order 0 and mutate gets 10; main.conf's grok then
// becomes "main-2" with order 20.
TEST(LogstashImport, DirectoryFilesShareIdsAndOrder) {
  test::TempDir dir;
  dir.write("main.conf", "filter { grok { id => main } }");
  dir.write("main.cfg", "filter { grok { id => main } mutate { } }");
  dir.write("main.conf~", "this is no pipeline");
  dir.write("sub/other.conf", "this is not read either");
  // The first member is the name shown in messages, the second the path that is read.
  auto files = import_logstash_pipeline({"pipeline", dir.path()}, kOptions, false);
  ASSERT_TRUE(files.ok()) << files.error().chain();
  ASSERT_EQ(files->size(), 2u);
  // Named by their names in the directory, whatever it was typed as.
  EXPECT_EQ((*files)[0].source, "main.cfg");
  EXPECT_EQ((*files)[1].source, "main.conf");
  // Both files map to main.toml, so the second one is deduplicated to main-2.toml.
  EXPECT_EQ((*files)[0].path, "layers/imported/main.toml");
  EXPECT_EQ((*files)[1].path, "layers/imported/main-2.toml");
  Json second = imported_instances((*files)[1]);
  EXPECT_EQ(second["filter.grok.main-2"]["options"]["order"], 20);
  Json first = imported_instances((*files)[0]);
  EXPECT_EQ(first["filter.grok.main"]["options"]["order"], 0);
  EXPECT_EQ(first["filter.mutate.mutate"]["options"]["order"], 10);
  EXPECT_TRUE(has_warning(
      (*files)[1],
      R"(filter grok id "main": renamed to "main-2" (ids are [a-z0-9_-], unique; quillmesh* is reserved))"));
}

// Each failure kind: a directory with only a backup file, a file with no plugins, a missing path,
// and a syntax error.
TEST(LogstashImport, Failures) {
  test::TempDir dir;
  dir.write("backup/old.conf~", "input { stdin { } }");
  dir.write("comments/only.conf", "# nothing here\n");
  dir.write("broken/a.conf", "input { stdin { } }\nfilter { x => }");
  struct Case {
    std::string path, error;
  } cases[] = {
      {"backup", "backup: no config files"},
      {"comments", "only.conf: no plugins"},
      {"missing", "reading " + test::shown_path(dir.path() / "missing") + ": "},
  };
  for (const Case& c : cases) {
    // Each case reads a directory under the temporary directory.
    auto r = import_logstash_pipeline({c.path, dir.path() / c.path}, kOptions, false);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_TRUE(r.error().chain().starts_with(c.error)) << r.error().chain();
  }
  auto broken = import_logstash_pipeline({"broken/", dir.path() / "broken"}, kOptions, false);
  ASSERT_FALSE(broken.ok());
  const auto* pe = broken.error().find<spec::ParseError>();
  ASSERT_NE(pe, nullptr);
  // The line comes from the ParseError payload, not from the message text.
  EXPECT_EQ(pe->line, 2u);
  EXPECT_EQ(broken.error().chain(),
            R"(a.conf: Expected one of "#", "{", [ \t\r\n] at line 2, column 12)");
}

}  // namespace
}  // namespace qm::importers
