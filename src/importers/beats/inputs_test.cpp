/*
 * Tests drive write_elastic_agent_layer with configuration texts held in memory, parse the layer
 * text it writes as TOML, and compare the spec's instances and the full warning list with the
 * expected ones. Most tests are tables of cases that run one after another, each naming its input
 * in failure messages. They cover the rewriting of log inputs, the choice of ids and types,
 * file-level processors and leftovers, Winlogbeat event logs, and ids across several files
 * together with the layer's name and path. Every config here lacks an output, so the "no output
 * imported" warning opens each expected list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "importers/beats/beats.h"
#include "toml/toml.h"

namespace qm::importers {
namespace {

// The second member is the prefix of the layer's path, as the path check near the end shows
// ("layers/imported/filebeat.toml").
const spec::ImportOptions kOptions{"admins", "layers/imported", std::nullopt, 400};

// Dereferences the parse result without a check, so it is meant only for the well-formed JSON
// literals written in these tests.
Json J(std::string_view text) { return *json::parse(text); }

struct Imported {
  std::string error;
  Json spec;  // the layer's spec table
  std::vector<std::string> warnings;
};

// On failure, only the error chain is filled, with the spec left null. On success, the spec table
// and the warnings are filled.
Imported import_files(BeatKind kind, const std::vector<BeatsConfigFile>& files,
                      const std::string& name = "config") {
  Imported out;
  auto file = write_elastic_agent_layer(kind, name, files, kOptions);
  if (!file) {
    out.error = file.error().chain();
    return out;
  }
  // A layer text that is not valid TOML fails the test and prints that text.
  auto doc = toml::parse(file->text);
  EXPECT_TRUE(doc.ok()) << file->text;
  if (doc) out.spec = toml::to_json(doc->root)["spec"];
  out.warnings = file->warnings;
  return out;
}

// One file named filebeat.yml with no external inputs, so each warning starts with "filebeat.yml".
Imported import_text(const std::string& text, BeatKind kind = BeatKind::filebeat) {
  return import_files(kind, {{"filebeat.yml", text, {}}});
}

// The one stream of an instance.
Json stream_of(const Imported& r, const std::string& key) {
  return r.spec["instances"][key]["options"]["streams"][0];
}

// Appended to an input's label. The label itself depends on the id, so each case rebuilds it.
const std::string kConverted =
    ": log converted to filestream; files are read again from the start unless their state is migrated";

// Each case is a single filebeat.inputs element. The expected warnings are, in order: the output
// warning, the conversion warning, then the case's own warnings.
TEST(BeatsInputs, LogInputsBecomeFilestream) {
  const struct {
    const char* input;   // YAML of one filebeat.inputs element
    const char* stream;  // JSON of the stream options
    std::vector<std::string> warnings;  // after the conversion warning, label left out
  } cases[] = {
      {"{paths: [/a]}", R"({"id":"filestream-log-1","paths":["/a"]})", {}},
      {"{json.keys_under_root: true, json.add_error_key: true, json.foo: 1, json.document_id: d}",
       R"({"id":"filestream-log-1","parsers":[{"ndjson":{"target":"","add_error_key":true,"document_id":"d"}}]})",
       {"json.foo has no ndjson parser equivalent; not imported"}},
      {"{json: {message_key: m}, multiline: {pattern: '^x', negate: true, what: after}}",
       R"({"id":"filestream-log-1","parsers":[{"ndjson":{"target":"json","message_key":"m"}},)"
       R"({"multiline":{"type":"pattern","pattern":"^x","negate":true}}]})",
       {"multiline.what has no multiline parser equivalent; not imported"}},
      {"{multiline: {type: count, count_lines: 3}, json: 1}",
       R"({"id":"filestream-log-1","parsers":[{"multiline":{"type":"count","count_lines":3}}]})", {}},
      {"{close_eof: true, recursive_glob.enabled: false, scan_frequency: 5s, close_inactive: 1m,"
       " backoff: 1s, max_backoff: 10s, harvester_buffer_size: 9, max_bytes: 8, exclude_files: [x]}",
       R"({"id":"filestream-log-1","close":{"reader":{"on_eof":true},"on_state_change":{"inactive":"1m"}},)"
       R"("prospector":{"scanner":{"recursive_glob":false,"check_interval":"5s","exclude_files":["x"]}},)"
       R"("backoff":{"init":"1s","max":"10s"},"buffer_size":9,"message_max_bytes":8})",
       {}},
      {"{backoff_factor: 2, tail_files: true, id: App, fields: {a: 1}, keep_null: true}",
       R"({"id":"filestream-app","fields":{"a":1},"keep_null":true})",
       {"backoff_factor has no filestream equivalent; not imported",
        "tail_files has no filestream equivalent (ignore_inactive comes closest); not imported"}},
      {"{tail_files: false, name: n}", R"({"id":"filestream-n","name":"n"})",
       {"name is not a known log option; kept as is, check it"}},
      // A leftover option replaces what a renamed one wrote under its name.
      {"{close_eof: true, close: {x: 1}}", R"({"id":"filestream-log-1","close":{"x":1}})",
       {"close is not a known log option; kept as is, check it"}},
  };
  for (const auto& c : cases) {
    Imported r = import_text(std::string("filebeat.inputs:\n- ") + c.input + "\n");
    ASSERT_EQ(r.error, "") << c.input;
    ASSERT_EQ(r.spec["instances"].size(), 1u) << c.input;
    const std::string key = r.spec["instances"].begin().key();
    EXPECT_EQ(r.spec["instances"][key]["options"]["type"], "filestream") << c.input;
    // Compared as JSON values, so the order of members in the expected text does not matter.
    EXPECT_EQ(stream_of(r, key), J(c.stream)) << c.input;
    // substr(7) removes "inputs.", leaving the id the label is built from. For example,
    // "inputs.log-1" gives "filebeat.yml: input log-1".
    const std::string label = "filebeat.yml: input " + key.substr(7);
    std::vector<std::string> expected{"filebeat.yml: no output imported; attach a route to the layer",
                                      label + kConverted};
    for (const std::string& w : c.warnings) expected.push_back(label + ": " + w);
    EXPECT_EQ(r.warnings, expected) << c.input;
  }
}

// Ids come from id, else from name, else from the type and the 1-based position. The first case
// shows each fallback: '..' sanitizes to nothing, 7 is not a string and blocks name, and name 5 is
// not a string.
TEST(BeatsInputs, IdsTypesAndSkippedInputs) {
  const struct {
    const char* inputs;  // YAML list
    std::vector<std::string> keys;
    std::vector<std::string> warnings;  // after the output warning
  } cases[] = {
      {"[{type: filestream, name: My_App.Logs}, {type: tcp, id: '..', name: n}, {type: tcp, id: 7, name: n},"
       " {type: udp, name: 5}]",
       {"inputs.my-app-logs", "inputs.tcp-2", "inputs.tcp-3", "inputs.udp-4"},
       {}},
      {"[x, {type: container, id: c}, {type: Log, id: l}, {enabled: false, id: off}, {enabled: true, id: on,"
       " type: journald, index: i}]",
       {"inputs.c", "inputs.l", "inputs.on"},
       {"filebeat.yml: input 1 is not a table; skipped",
        "filebeat.yml: input c: input type container kept as is; Elastic Agent may not run it",
        "filebeat.yml: input l: input type Log kept as is; Elastic Agent may not run it",
        "filebeat.yml: input off is disabled; not imported",
        "filebeat.yml: input on: index is not imported: Elastic Agent writes data streams"}},
      // The later of two inputs of one id is kept, and said to be.
      {"[{type: tcp, id: a, port: 1}, {type: udp, id: A}]",
       {"inputs.a"},
       {"filebeat.yml: inputs.a appears twice; the later one is kept"}},
  };
  // Warnings are expected in input order, after the output warning.
  for (const auto& c : cases) {
    Imported r = import_text(std::string("filebeat.inputs: ") + c.inputs + "\n");
    ASSERT_EQ(r.error, "") << c.inputs;
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.spec["instances"].items()) keys.push_back(k);
    EXPECT_EQ(keys, c.keys) << c.inputs;
    std::vector<std::string> expected{"filebeat.yml: no output imported; attach a route to the layer"};
    expected.insert(expected.end(), c.warnings.begin(), c.warnings.end());
    EXPECT_EQ(r.warnings, expected) << c.inputs;
  }
  // The later input replaces the whole instance. Its options show udp with no port, and its stream
  // id is built from the sanitized id "a".
  Imported r = import_text("filebeat.inputs: [{type: tcp, id: a, port: 1}, {type: udp, id: A}]\n");
  EXPECT_EQ(r.spec["instances"]["inputs.a"]["options"], J(R"({"type":"udp","streams":[{"id":"udp-a"}]})"));
  // A type Elastic Agent runs is kept as written, including unknown members such as extra.
  r = import_text("filebeat.inputs: [{type: journald, id: 'x', extra: {k: v}}]\n");
  EXPECT_EQ(stream_of(r, "inputs.x"), J(R"({"id":"journald-x","extra":{"k":"v"}})"));
}

// Module warnings come before leftover warnings, because filebeat_inputs runs before
// warn_leftovers. The leftover order follows the iteration of the top-level object. The processors
// list checks the order add_fields, add_tags, then the file's own processors.
TEST(BeatsInputs, FileProcessorsModulesAndLeftovers) {
  Imported r = import_text(
      "fields: {env: prod}\nfields_under_root: true\ntags: [t]\nprocessors:\n- add_cloud_metadata: ~\n"
      "- drop_fields.fields: [a]\n"
      "filebeat.modules: [{module: nginx}, 3, {module: system}]\n"
      "filebeat.config.modules: {path: '${path.config}/modules.d/*.yml', reload.enabled: false}\n"
      "filebeat.inputs: [{type: tcp, id: t}]\nfilebeat.registry.path: r\n"
      "setup.template.name: x\nsetup.ilm.enabled: false\nsetup.kibana.host: k\nname: n\nqueue: {}\n");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.spec["instances"]["inputs.t"]["options"]["processors"],
            J(R"([{"add_fields":{"target":"","fields":{"env":"prod"}}},{"add_tags":{"tags":["t"]}},)"
              R"({"add_cloud_metadata":{}},{"drop_fields":{"fields":["a"]}}])"));
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "filebeat.yml: no output imported; attach a route to the layer",
                            "filebeat.yml: module nginx needs its Elastic integration package; not imported",
                            "filebeat.yml: module system needs its Elastic integration package; not imported",
                            "filebeat.yml: module ${path.config}/modules.d/*.yml needs its Elastic "
                            "integration package; not imported",
                            "filebeat.yml: filebeat.registry is not imported",
                            "filebeat.yml: name is not imported",
                            "filebeat.yml: queue is not imported",
                            "filebeat.yml: setup.ilm is not imported",
                            "filebeat.yml: setup.kibana is not imported",
                            "filebeat.yml: setup.template is not imported",
                        }));

  // fields of another kind leaves fields_under_root to the leftovers; a
  // modules object without a path names modules.d.
  r = import_text("fields: 1\nfields_under_root: true\nfilebeat.config.modules: {}\n"
                  "filebeat.inputs: [{type: tcp, id: t}]\n");
  // Because fields is not an object, no add_fields processor is built, and with no tags or
  // processors the instance has no processors member at all.
  EXPECT_FALSE(r.spec["instances"]["inputs.t"]["options"].contains("processors"));
  EXPECT_EQ(r.warnings[1], "filebeat.yml: module modules.d needs its Elastic integration package; not imported");
  EXPECT_EQ(r.warnings[2], "filebeat.yml: fields_under_root is not imported");
}

// For winlogbeat, filebeat.inputs is not consumed, so it is reported as a leftover. "Security" is
// a bare string, so input 2 is skipped, and that warning comes after the leftovers because inputs
// are looped over last.
TEST(BeatsInputs, WinlogbeatEventLogs) {
  Imported r = import_text(
      "winlogbeat.event_logs:\n- name: Application\n  ignore_older: 72h\n- Security\n- {name: Sys, type: x}\n"
      "winlogbeat.registry_file: r\nfilebeat.inputs: [{type: tcp}]\n",
      BeatKind::winlogbeat);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.spec["instances"],
            J(R"({"inputs.application":{"options":{"type":"winlog","streams":[{"id":"winlog-application",)"
              R"("name":"Application","ignore_older":"72h"}]}},)"
              R"("inputs.sys":{"options":{"type":"winlog","streams":[{"id":"winlog-sys","name":"Sys"}]}}})"));
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"filebeat.yml: no output imported; attach a route to the layer",
                                                  "filebeat.yml: filebeat.inputs is not imported",
                                                  "filebeat.yml: winlogbeat.registry_file is not imported",
                                                  "filebeat.yml: input 2 is not a table; skipped"}));
}

// With two files, ids gain the file's sanitized stem: Other.yml gives "other-log-1", and its
// stream id "filestream-other-log-1". Neither file has an output, so the spec has no routes.
TEST(BeatsInputs, IdsAcrossFilesAndTheLayer) {
  const std::string input = "filebeat.inputs: [{paths: [/a]}]\n";
  Imported several = import_files(BeatKind::filebeat, {{"filebeat.yml", input, {}}, {"Other.yml", input, {}}});
  ASSERT_EQ(several.error, "");
  EXPECT_TRUE(several.spec["instances"].contains("inputs.filebeat-log-1"));
  EXPECT_EQ(stream_of(several, "inputs.other-log-1")["id"], "filestream-other-log-1");
  EXPECT_FALSE(several.spec.contains("routes"));

  // a.yml and A.yaml both have the stem "a", so both inputs get the key inputs.a-x. The merge in
  // write_elastic_agent_layer warns, naming the later file, and keeps that file's udp input.
  Imported same = import_files(BeatKind::filebeat, {{"a.yml", "filebeat.inputs: [{type: tcp, id: x}]\n", {}},
                                                    {"A.yaml", "filebeat.inputs: [{type: udp, id: x}]\n", {}}});
  EXPECT_EQ(same.warnings.back(), "A.yaml: inputs.a-x appears twice; the later one is kept");
  EXPECT_EQ(stream_of(same, "inputs.a-x")["id"], "udp-a-x");

  // When every input is disabled, the error carries the import name rather than a file name.
  Imported none = import_files(BeatKind::filebeat, {{"f.yml", "filebeat.inputs: [{enabled: false}]\n", {}}},
                               "My Dir");
  EXPECT_EQ(none.error, "My Dir: no inputs to import");

  // An import name that sanitizes to nothing makes the beat's name serve as the layer's name and
  // path.
  auto file = write_elastic_agent_layer(BeatKind::filebeat, "\xc3\xa9\xc3\xa9",
                                        {{"f.yml", "filebeat.inputs: [{type: tcp, id: x}]\n", {}}}, kOptions);
  ASSERT_TRUE(file.ok()) << file.error().chain();
  EXPECT_EQ(file->path, "layers/imported/filebeat.toml");
  EXPECT_NE(file->text.find("name = \"imported-filebeat\""), std::string::npos) << file->text;

  // A list, a plain scalar and an empty text all fail as a top level that is not a table.
  for (const char* text : {"- a\n", "plain\n", ""}) {
    Imported r = import_text(text);
    EXPECT_EQ(r.error, "filebeat.yml: the top level is not a table") << text;
  }
}

}  // namespace
}  // namespace qm::importers
