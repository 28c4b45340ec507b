/*
 * Exercises the reading side of the Beats importer: parse_beats_yaml with its unfolding of dotted
 * keys and its nesting bound, the take and insert helpers for dotted paths, and how
 * import_beats_config chooses its files. Case tables feed short YAML or JSON texts and compare the
 * results as Json values. The discovery tests write files into a temporary directory and import
 * either the directory or one file. They check source names, the layer path, instance names,
 * warnings and error texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "importers/beats/beats.h"
#include "spec/import/imported_names.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace qm::importers {
namespace {

namespace fs = std::filesystem;

// Options shared by the import tests: owner "admins", layer directory "layers/imported", and no
// grant.
const spec::ImportOptions kOptions{"admins", "layers/imported", std::nullopt, 400};

Json J(std::string_view text) { return *json::parse(text); }

// A dotted key unfolds into nested objects and merges with a mapping already built under the same
// name. Where both give a value at one place, the key handled later wins, so "a: 1" then "a.b: 2"
// replaces the scalar with {"b":2}. Keys inside lists and nested mappings unfold too. An empty
// piece stays an empty key, so "a..b" becomes a, "", b, and an empty text parses as null.
TEST(BeatsYaml, DottedKeysUnfoldBottomUp) {
  const struct {
    const char* yaml;
    const char* expected;  // JSON
  } cases[] = {
      {"a: 1\na.b: 2\n", R"({"a":{"b":2}})"},
      {"output.elasticsearch.hosts: [h]\noutput:\n  elasticsearch:\n    username: u\n",
       R"({"output":{"elasticsearch":{"hosts":["h"],"username":"u"}}})"},
      {"a.b: 1\na: {b: 2, c: 3}\n", R"({"a":{"b":1,"c":3}})"},  // "a" first, then a.b replaces
      {"x:\n- fields: {k.l: 1}\n  p.q: [ {r.s: t} ]\n", R"({"x":[{"fields":{"k":{"l":1}},"p":{"q":[{"r":{"s":"t"}}]}}]})"},
      {"a.b: 1\na.b.c: 2\n", R"({"a":{"b":{"c":2}}})"},
      {"\"a..b\": 1\n.c: 2\n", R"({"":{"c":2},"a":{"":{"b":1}}})"},
      {"plain: [1, {k: v}]\n", R"({"plain":[1,{"k":"v"}]})"},
      {"", "null"},
  };
  for (const auto& c : cases) {
    auto value = parse_beats_yaml("f.yml", c.yaml);
    ASSERT_TRUE(value.ok()) << c.yaml << value.error().chain();
    EXPECT_EQ(*value, J(c.expected)) << c.yaml;
  }
}

// The error for a bad text starts with the name it was given and reports the position.
TEST(BeatsYaml, RefusesBadTextAndTreesBeyondTheBound) {
  auto bad = parse_beats_yaml("inputs.d/a.yml", "a: [\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().chain().starts_with("inputs.d/a.yml: not valid YAML: ")) << bad.error().chain();
  EXPECT_NE(bad.error().chain().find(" at line "), std::string::npos);

  // dots(n) writes a key of n + 1 pieces, which reaches n levels below the top-level object at
  // level 1.
  auto dots = [](int n) {
    std::string key = "k";
    for (int i = 0; i < n; ++i) key += ".k";
    return key + ": 1\n";
  };
  // With kBeatsMaxDepth at 128, dots(127) reaches 1 + 127 = 128 and is kept, while dots(128)
  // reaches 129 and is refused with the file name in front.
  EXPECT_TRUE(parse_beats_yaml("f.yml", dots(kBeatsMaxDepth - 1)).ok());
  auto deep = parse_beats_yaml("f.yml", dots(kBeatsMaxDepth));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().chain(), "f.yml: dotted keys nest deeper than 128");
  // Nesting written out plus dots in a key deep inside add up.
  std::string nested;
  // Each "n:" is indented two more spaces, so there are 100 nested mappings. The dotted key sits
  // in the innermost one at level 101, and 101 + 40 = 141 passes the bound, though neither part
  // passes it alone.
  for (int i = 0; i < 100; ++i) nested += std::string(static_cast<size_t>(i) * 2, ' ') + "n:\n";
  nested += std::string(200, ' ') + dots(40);
  EXPECT_FALSE(parse_beats_yaml("f.yml", nested).ok());
}

// take_dotted_value follows the key split at its dots, so a literal "a.b" key is never matched. It
// stops with nothing at a scalar on the path and takes a null like any other value. Parents left
// empty are erased on the way back even when nothing was taken, as {"a":{}} with "a.x" shows.
TEST(BeatsDottedPaths, TakePrunesEmptiedParentsAndInsertStopsAtScalars) {
  const struct {
    const char* object;
    const char* key;
    const char* taken;  // JSON, or nullptr for nothing
    const char* left;
  } takes[] = {
      {R"({"a":{"b":{"c":1}},"d":2})", "a.b.c", "1", R"({"d":2})"},
      {R"({"a":{"b":{"c":1,"e":2}}})", "a.b.c", "1", R"({"a":{"b":{"e":2}}})"},
      {R"({"a":{"b":1}})", "a.b.c", nullptr, R"({"a":{"b":1}})"},
      {R"({"a":1})", "a.b", nullptr, R"({"a":1})"},
      {R"({"a.b":1})", "a.b", nullptr, R"({"a.b":1})"},
      {R"({"a":{"b":null}})", "a.b", "null", R"({})"},
      {R"({"a":{}})", "a.x", nullptr, R"({})"},
  };
  for (const auto& c : takes) {
    Json object = J(c.object);
    std::optional<Json> taken = take_dotted_value(object, c.key);
    EXPECT_EQ(taken.has_value(), c.taken != nullptr) << c.object << " " << c.key;
    if (taken && c.taken) {
      EXPECT_EQ(*taken, J(c.taken)) << c.object;
    }
    EXPECT_EQ(object, J(c.left)) << c.object << " " << c.key;
  }

  // insert_dotted_value makes missing objects along the path and overwrites whatever sits at the
  // last piece, even an object. It refuses, leaving the object unchanged, when a scalar stands on
  // the path.
  const struct {
    const char* object;
    const char* key;
    bool stored;
    const char* after;
  } inserts[] = {
      {R"({})", "close.reader.on_eof", true, R"({"close":{"reader":{"on_eof":0}}})"},
      {R"({"close":{"x":1}})", "close.reader", true, R"({"close":{"reader":0,"x":1}})"},
      {R"({"close":true})", "close.reader.on_eof", false, R"({"close":true})"},
      {R"({"a":{"b":{"c":1}}})", "a.b", true, R"({"a":{"b":0}})"},
  };
  for (const auto& c : inserts) {
    Json object = J(c.object);
    EXPECT_EQ(insert_dotted_value(object, c.key, 0), c.stored) << c.object << " " << c.key;
    EXPECT_EQ(object, J(c.after)) << c.object << " " << c.key;
  }
}

// Returns the error text of an import, or an empty string when it succeeds.
std::string import_error(BeatKind kind, const std::string& path) {
  auto file = import_beats_config(kind, path, kOptions);
  return file ? "" : file.error().chain();
}

// A directory import here takes only comment.yaml and filebeat.yml. The mention check is a raw
// search for "filebeat." or "filebeat:", so a mention inside a YAML comment counts. UPPER.YML,
// .yml and sub/deep.yml are not taken, and notes.yaml does not mention the beat.
TEST(BeatsDiscovery, TakesTheFilesThatMentionTheBeat) {
  test::TempDir dir;
  const char* input = "inputs:\n  - {type: filestream, id: x}\n";
  dir.write("filebeat.yml", std::string("# filebeat.\n") + "filebeat." + input);
  dir.write("winlogbeat.yml", "winlogbeat.event_logs:\n  - name: Application\n");
  dir.write("notes.yaml", "text: about beats\n");
  dir.write("UPPER.YML", std::string("filebeat.") + input);
  dir.write("comment.yaml", std::string("# filebeat: here\nfilebeat.") + input);
  dir.write("sub/deep.yml", std::string("filebeat.") + input);
  dir.write(".yml", std::string("filebeat.") + input);

  auto filebeat = import_beats_config(BeatKind::filebeat, {"conf", dir.path()}, kOptions);
  ASSERT_TRUE(filebeat.ok()) << filebeat.error().chain();
  // The files of a directory are named by their names there.
  EXPECT_EQ(filebeat->source, "comment.yaml, filebeat.yml");
  EXPECT_EQ(filebeat->path,
            "layers/imported/" + spec::sanitize_import_id(dir.path().filename().string(), "") + ".toml");
  // Instances from a directory import put the file stem before the input id, as in "comment-x"; a
  // file given by name gives just "x", as below.
  EXPECT_EQ(filebeat->instances, (std::vector<std::string>{"inputs.comment-x", "inputs.filebeat-x"}));
  auto winlogbeat = import_beats_config(BeatKind::winlogbeat, {"conf", dir.path()}, kOptions);
  ASSERT_TRUE(winlogbeat.ok()) << winlogbeat.error().chain();
  EXPECT_EQ(winlogbeat->source, "winlogbeat.yml");

  // A file given by name is read whatever its extension; its stem names
  // the layer, and its own name, not the path to it, its source.
  auto upper = import_beats_config(BeatKind::filebeat, {"conf/UPPER.YML", dir.path() / "UPPER.YML"}, kOptions);
  ASSERT_TRUE(upper.ok()) << upper.error().chain();
  EXPECT_EQ(upper->source, "UPPER.YML");
  EXPECT_EQ(upper->path, "layers/imported/upper.toml");
  EXPECT_EQ(upper->instances, std::vector<std::string>{"inputs.x"});

  test::TempDir none;
  none.write("notes.yaml", "a: 1\n");
  EXPECT_EQ(import_error(BeatKind::filebeat, none.str()), "no filebeat config in " + test::shown_path(none.path()));
  const std::string missing = (none.path() / "missing").string();
  EXPECT_EQ(import_error(BeatKind::filebeat, missing),
            "reading " + test::shown_path(missing) + ": No such file or directory (os error 2)");
  // The file is read before its text is searched, so invalid UTF-8 fails the whole import.
  none.write("bad.yml", "filebeat: \xff\n");
  EXPECT_EQ(import_error(BeatKind::filebeat, none.str()),
            "reading " + test::shown_path(none.path() / "bad.yml") + ": the file is not valid UTF-8");
}

// The path loses "${path.config}/" and is resolved from the configuration's directory, and its
// leading "*" is dropped. Every file of inputs.d that ends in ".yml" is read, but c.yml.off is
// not. d.yml, a mapping rather than a list, is skipped with a warning.
TEST(BeatsDiscovery, ReadsExternalInputFiles) {
  test::TempDir dir;
  dir.write("filebeat.yml",
            "filebeat.config.inputs:\n  path: ${path.config}/inputs.d/*.yml\n"
            "output.logstash.hosts: [ls:5044]\n");
  dir.write("inputs.d/b.yml", "- {type: filestream, id: b}\n");
  dir.write("inputs.d/a.yml", "- {type: filestream, id: a}\n- {type: filestream, id: a2}\n");
  dir.write("inputs.d/c.yml.off", "- {type: filestream, id: c}\n");
  dir.write("inputs.d/d.yml", "type: filestream\n");
  auto file = import_beats_config(BeatKind::filebeat, dir.str(), kOptions);
  ASSERT_TRUE(file.ok()) << file.error().chain();
  // Inputs follow file order, a.yml before b.yml, although b.yml was written first.
  EXPECT_EQ(file->instances, (std::vector<std::string>{"inputs.a", "inputs.a2", "inputs.b"}));
  // Named by their paths below the configuration's directory, with "/" on
  // every platform.
  EXPECT_EQ(file->warnings, std::vector<std::string>{"inputs.d/d.yml: not a list of inputs; skipped"});

  // A file named but unreadable as YAML fails under its relative name;
  // a directory that is not there reports the inputs as not imported.
  dir.write("inputs.d/a.yml", "- [\n");
  EXPECT_TRUE(import_error(BeatKind::filebeat, dir.str()).starts_with("inputs.d/a.yml: not valid YAML: "));
  dir.write("filebeat.yml",
            "filebeat.config.inputs.path: nowhere/*.yml\nfilebeat.inputs: [{type: tcp, id: t}]\n");
  auto nowhere = import_beats_config(BeatKind::filebeat, dir.str(), kOptions);
  ASSERT_TRUE(nowhere.ok()) << nowhere.error().chain();
  // The import still succeeds on filebeat.inputs, and the path is reported as the file gives it.
  EXPECT_EQ(nowhere->warnings[1],
            "filebeat.yml: filebeat.config.inputs (nowhere/*.yml) are not imported; import the directory");

#ifndef _WIN32
  // Outside Windows a backslash is part of a name, not a separator; it is
  // recorded as "/" all the same, so that layers name files alike on every
  // platform.
  dir.write("filebeat.yml", "filebeat.config.inputs.path: inputs.d/*.yml\nfilebeat.inputs: [{type: tcp, id: t}]\n");
  dir.write("inputs.d/a.yml", "- {type: filestream, id: a}\n");
  // Outside Windows this is one file in inputs.d whose name contains a backslash.
  dir.write("inputs.d/e\\f.yml", "type: filestream\n");
  auto backslash = import_beats_config(BeatKind::filebeat, dir.str(), kOptions);
  ASSERT_TRUE(backslash.ok()) << backslash.error().chain();
  EXPECT_NE(std::find(backslash->warnings.begin(), backslash->warnings.end(),
                      "inputs.d/e/f.yml: not a list of inputs; skipped"),
            backslash->warnings.end())
      << testing::PrintToString(backslash->warnings);
#endif
}

// Only a leading "*" is a wildcard: app-*.yml is a literal suffix.
TEST(BeatsDiscovery, OnlyALeadingStarIsAWildcard) {
  test::TempDir dir;
  // The suffix stays "app-*.yml" because its star is not leading, so app-x.yml does not end with
  // it and no input remains.
  dir.write("filebeat.yml", "filebeat.config.inputs.path: inputs.d/app-*.yml\n");
  dir.write("inputs.d/app-x.yml", "- {type: filestream, id: x}\n");
  EXPECT_EQ(import_error(BeatKind::filebeat, (dir.path() / "filebeat.yml").string()),
            "filebeat: no inputs to import");
  // A file named literally "app-*.yml" ends with that suffix and is read.
  dir.write("inputs.d/app-*.yml", "- {type: filestream, id: star}\n");
  auto star = import_beats_config(BeatKind::filebeat, (dir.path() / "filebeat.yml").string(), kOptions);
  ASSERT_TRUE(star.ok()) << star.error().chain();
  EXPECT_EQ(star->instances, std::vector<std::string>{"inputs.star"});
}

}  // namespace
}  // namespace qm::importers
