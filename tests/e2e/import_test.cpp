// `quillctl import` through the built binary, in a working copy made by the
// test (its base.json written directly): one small input per converter, the
// order of the checks, where files land, the two report forms, --local, the
// refused prefixes, a symbolic link at a layer's path, and the warnings shown
// ahead of a failed import.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/os/path.h"
#include "e2e/workcopy_fixture.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::listing;
using test::RunOptions;
using test::run_quillctl;

constexpr std::string_view kTelegraf =
    "[[inputs.cpu]]\n[[inputs.exec]]\ncommands = [\"uptime\"]\n"
    "[[outputs.influxdb]]\npassword = \"hunter2\"\n";

// The first line of `err` that is an error, warnings ahead of it skipped.
std::string first_error_line(const std::string& err) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("error: ")) return line;
  return "";
}

// A working copy at home/wc with the inputs beside it in home/in; no
// server, no login: import never talks to one.
struct ImportRun : ::testing::Test {
  test::TempDir home;
  fs::path wc = home.path() / "wc";

  ImportRun() {
    home.write("wc/.quillmesh/base.json", "{\"revision\": 3}\n");
    home.write("in/telegraf.conf", kTelegraf);
    home.write("in/local/local.conf", "[[inputs.cpu]]\n[[inputs.mem]]\n");
    home.write("in/vector.toml",
               "[sources.app]\ntype = \"exec\"\ncommand = [\"date\"]\nmode = \"scheduled\"\n"
               "[sinks.out]\ntype = \"console\"\ninputs = [\"app\"]\nencoding.codec = \"json\"\n");
    home.write("in/ls.conf", "input { pipe { command => \"tail\" } }\noutput { stdout { } }\n");
    home.write("in/c.alloy", "prometheus.exporter.unix \"node\" { }\n");
    home.write("in/filebeat.yml",
               "filebeat.inputs:\n- type: filestream\n  id: app\n  paths: [/var/log/app.log]\n"
               "output.elasticsearch:\n  hosts: [\"es:9200\"]\n  password: s3cret\n");
    home.write("in/winlogbeat.yml", "winlogbeat.event_logs:\n- name: Application\n");
    home.write("in/h/hiera.yaml",
               "version: 5\nhierarchy:\n  - name: role\n    path: \"role/%{::role}.yaml\"\n"
               "  - name: common\n    path: common.yaml\n");
    home.write("in/h/data/role/web.yaml", "telegraf::inputs:\n  cpu:\n    percpu: true\n");
    home.write("in/h/data/common.yaml", "telegraf::inputs:\n  mem: {}\n");
  }

  test::RunResult run(std::vector<std::string> args, const fs::path& cwd) {
    RunOptions o;
    o.env = std::map<std::string, std::string>{{"HOME", home.str()}};
    o.cwd = cwd.string();
    args.insert(args.begin(), "import");
    return run_quillctl(args, o);
  }
  test::RunResult run(std::vector<std::string> args) { return run(std::move(args), wc); }
  std::vector<std::string> written() {
    std::vector<std::string> out;
    for (const std::string& p : listing(wc))
      if (!p.starts_with(".quillmesh") && !p.ends_with("/")) out.push_back(p);
    return out;
  }
};

TEST_F(ImportRun, EveryConverterWritesItsLayersAndReportsThem) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> files;
    std::string err;  // the host-program warning, when there is one
  } cases[] = {
      {{"telegraf", "../in/telegraf.conf", "--selector", "os=linux"},
       "telegraf.conf → layers/imported/telegraf.toml (3 instance(s))\n"
       "  + secrets/imported_telegraf_outputs_influxdb_password.toml\n"
       "  warning: outputs.influxdb: option password looks like a credential; it is now Secret "
       "imported_telegraf_outputs_influxdb_password: set its value\n",
       {"layers/imported/telegraf.toml", "secrets/imported_telegraf_outputs_influxdb_password.toml"},
       ""},
      {{"vector", "../in/vector.toml"},
       "vector.toml → layers/imported/vector.toml (2 instance(s))\n",
       {"layers/imported/vector.toml"},
       "warning: layer layers/imported/vector.toml has sources.exec, which runs programs on the host: "
       "without --selector it will run on every matching agent; consider --selector\n"},
      {{"logstash", "--prefix=layers/ls/", "../in/ls.conf", "--escapes"},
       "ls.conf → layers/ls/ls.toml (2 instance(s))\n",
       {"layers/ls/ls.toml"},
       "warning: layer layers/ls/ls.toml has input.pipe, which runs programs on the host: "
       "without --selector it will run on every matching agent; consider --selector\n"},
      {{"alloy", (fs::path("..") / "in" / "c.alloy").string(), "--owner", "obs", "--precedence=-100"},
       test::shown_path("../in/c.alloy") + " → layers/imported/c.toml (1 instance(s))\n",
       {"layers/imported/c.toml"},
       ""},
      {{"filebeat", "../in/filebeat.yml"},
       "", {}, ""},  // checked below: its secret and route files
      {{"winlogbeat", "../in/winlogbeat.yml", "--prefix", "beats"},
       "", {"beats/winlogbeat.toml"}, ""},
      {{"hiera", "../in/h", "--fact", "::role=not a label", "--fact", " ::role = tier "},
       "", {"layers/hiera/common/common.toml", "layers/hiera/role/web.toml"}, ""},
  };
  for (const auto& c : cases) {
    for (const char* top : {"layers", "secrets", "routes", "beats"}) fs::remove_all(wc / top);
    auto r = run(c.args);
    SCOPED_TRACE(c.args[0]);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    if (!c.files.empty()) {
      EXPECT_EQ(written(), c.files);
    }
    // No credential value reaches the report.
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
    // Nothing written or reported depends on where the import ran: inputs
    // are named by their names, or as typed, never joined to the current
    // directory.
    EXPECT_EQ(r.out.find(home.str()), std::string::npos) << r.out;
    for (const std::string& file : written())
      EXPECT_EQ(read_file(wc / file)->find(home.str()), std::string::npos) << file;
  }
  // The hiera run above: the later --fact won, trimmed, so the role level's
  // label key is "tier".
  Result<std::string> web = read_file(wc / "layers/hiera/role/web.toml");
  ASSERT_TRUE(web.ok());
  EXPECT_NE(web->find("tier"), std::string::npos) << *web;
}

// A file found below an imported directory is named by its path there,
// "/" between parts, on every platform alike (the layers are read on every
// platform).
TEST_F(ImportRun, FilesOfADirectoryAreNamedByTheirPathsThere) {
  home.write("in/tg/telegraf.conf", "[[inputs.cpu]]\n");
  home.write("in/tg/telegraf.d/snmp.conf", "[[inputs.snmp]]\n");
  home.write("in/vec/vector.yaml", "sources: {in: {type: stdin}}\n");
  home.write("in/vec/sinks/out.yaml", "type: console\ninputs: [in]\n");
  home.write("in/fb/filebeat.yml", "filebeat.config.inputs.path: ${path.config}/inputs.d/*.yml\n");
  home.write("in/fb/inputs.d/x.yml", "- {type: foo, id: x}\n");
  home.write("wc/mine.alloy", "prometheus.exporter.unix \"node\" { }\n");
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::map<std::string, std::string> recorded;  // layer file -> its source
  } cases[] = {
      {{"telegraf", "../in/tg"},
       "telegraf.conf → layers/imported/telegraf.toml (1 instance(s))\n"
       "telegraf.d/snmp.conf → layers/imported/snmp.toml (1 instance(s))\n",
       {{"telegraf.toml", "telegraf.conf"}, {"snmp.toml", "telegraf.d/snmp.conf"}}},
      {{"vector", "../in/vec/"},
       "vector.yaml → layers/imported/vector.toml (1 instance(s))\n"
       "vec.d → layers/imported/vec.toml (1 instance(s))\n",
       {{"vector.toml", "vector.yaml"}, {"vec.toml", "vec.d"}}},
      {{"filebeat", "../in/fb"},
       "filebeat.yml → layers/imported/fb.toml (1 instance(s))\n"
       "  warning: filebeat.yml: no output imported; attach a route to the layer\n"
       "  warning: inputs.d/x.yml: input x: input type foo kept as is; Elastic Agent may not run it\n",
       {{"fb.toml", "filebeat.yml"}}},
      {{"alloy", "mine.alloy"}, "mine.alloy → layers/imported/mine.toml (1 instance(s))\n",
       {{"mine.toml", "mine.alloy"}}},
  };
  for (const auto& c : cases) {
    fs::remove_all(wc / "layers");
    auto r = run(c.args);
    SCOPED_TRACE(c.args[0]);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    for (const auto& [file, source] : c.recorded) {
      const std::string layer = home.read("wc/layers/imported/" + file);
      EXPECT_NE(layer.find("description = \"Imported from " + source + "\"\n"), std::string::npos) << layer;
    }
  }
}

// A file given alone is named by its own name, the last component of its
// path (at "\\" too on Windows), in the report, in the layer's description
// and in every message about it; an Alloy file keeps the path as typed.
// Each path is typed with "/" and with the platform's own separator.
TEST_F(ImportRun, AFileGivenAloneIsNamedByItsLastComponent) {
  const fs::path cwd = wc / "deep";
  home.write("wc/deep/tg/telegraf.conf", "[[inputs.cpu]]\n[[inputs.mem]]\n[agent]\ninterval = \"10s\"\n");
  home.write("wc/deep/bad/x.conf", "interval = $INTERVAL\n");
  home.write("wc/deep/emp/x.conf", "");
  home.write("wc/deep/p/main.conf", "input { stdin { } }\n");
  home.write("wc/deep/pbad/main.conf", "input { stdin { }\n");
  home.write("wc/deep/v/vector.yaml", "sources: {in: {type: stdin}}\n");
  home.write("wc/deep/vbad/vector.yaml", "sources: [\n");
  home.write("wc/deep/fb/filebeat.yml", "filebeat.config.inputs.path: ${path.config}/inputs.d/*.yml\n");
  home.write("wc/deep/fb/inputs.d/x.yml", "- {type: foo, id: x}\n");
  home.write("wc/deep/fbbad/filebeat.yml", "filebeat.inputs: [\n");
  home.write("wc/deep/wb/winlogbeat.yml", "winlogbeat.event_logs:\n- name: Application\n");
  home.write("wc/deep/wbbad/winlogbeat.yml", "- winlogbeat: 1\n");
  home.write("wc/deep/sub/mine.alloy", "prometheus.exporter.unix \"node\" { }\n");
  home.write("wc/deep/sub/bad.alloy", "prometheus.exporter.unix \"node\" {\n");
  const std::string alloy = test::shown_path("sub/mine.alloy");
  const struct {
    std::string importer, path, out, layer, source;
    std::map<std::string, std::string> broken;  // path -> the first error line
  } cases[] = {
      {"telegraf", "tg/telegraf.conf", "telegraf.conf → layers/imported/telegraf.toml (3 instance(s))\n",
       "telegraf.toml", "telegraf.conf",
       {{"bad/x.conf", "error: x.conf: not valid TOML at line 1, column 12: invalid value"},
        {"emp/x.conf", "error: x.conf: no plugins, [agent] or [global_tags]"}}},
      {"logstash", "p/main.conf", "main.conf → layers/imported/main.toml (1 instance(s))\n", "main.toml",
       "main.conf",
       {{"pbad/main.conf", "error: main.conf: Expected one of \"#\", \"'\", \"if\", \"}\", '\"', "
                           "[ \\t\\r\\n], [A-Za-z0-9_-] at line 2, column 1"}}},
      {"vector", "v/vector.yaml", "vector.yaml → layers/imported/vector.toml (1 instance(s))\n", "vector.toml",
       "vector.yaml",
       {{"vbad/vector.yaml",
         "error: vector.yaml: not valid YAML: did not find expected node content at line 2, column 1"}}},
      // Its external input files keep their names relative to its folder.
      {"filebeat", "fb/filebeat.yml",
       "filebeat.yml → layers/imported/filebeat.toml (1 instance(s))\n"
       "  warning: filebeat.yml: no output imported; attach a route to the layer\n"
       "  warning: inputs.d/x.yml: input x: input type foo kept as is; Elastic Agent may not run it\n",
       "filebeat.toml", "filebeat.yml",
       {{"fbbad/filebeat.yml",
         "error: filebeat.yml: not valid YAML: did not find expected node content at line 2, column 1"}}},
      {"winlogbeat", "wb/winlogbeat.yml",
       "winlogbeat.yml → layers/imported/winlogbeat.toml (1 instance(s))\n"
       "  warning: winlogbeat.yml: no output imported; attach a route to the layer\n",
       "winlogbeat.toml", "winlogbeat.yml",
       {{"wbbad/winlogbeat.yml", "error: winlogbeat.yml: the top level is not a table"}}},
      {"alloy", "sub/mine.alloy", alloy + " → layers/imported/mine.toml (1 instance(s))\n", "mine.toml", alloy,
       {{"sub/bad.alloy", "error: " + test::shown_path("sub/bad.alloy") + ": 2:1: expected }, got end of file"}}},
  };
  for (const auto& c : cases) {
    for (const std::string& typed : std::set<std::string>{c.path, test::shown_path(c.path)}) {
      SCOPED_TRACE(c.importer + " " + typed);
      for (const char* top : {"layers", "secrets", "routes"}) fs::remove_all(wc / top);
      auto r = run({c.importer, typed}, cwd);
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, c.out);
      const std::string layer = home.read("wc/layers/imported/" + c.layer);
      EXPECT_NE(layer.find("description = " + test::json_text("Imported from " + c.source) + "\n"),
                std::string::npos)
          << layer;
    }
    for (const auto& [path, error] : c.broken) {
      for (const std::string& typed : std::set<std::string>{path, test::shown_path(path)}) {
        SCOPED_TRACE(c.importer + " " + typed);
        fs::remove_all(wc / "layers");
        auto r = run({c.importer, typed}, cwd);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(first_error_line(r.err), error) << r.err;
        EXPECT_FALSE(fs::exists(wc / "layers"));
      }
    }
  }
}

TEST_F(ImportRun, JsonItemsListPathsNeverTexts) {
  auto r = run({"--output", "json", "filebeat", "../in/filebeat.yml"});
  ASSERT_EQ(r.code, 0) << r.err;
  Json report = Json::parse(r.out);
  ASSERT_EQ(report.size(), 1u);
  ASSERT_EQ(report["items"].size(), 1u);
  const Json& item = report["items"][0];
  std::vector<std::string> keys;
  for (const auto& [key, _] : item.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"files", "instances", "path", "secrets", "source", "warnings"}));
  EXPECT_EQ(item["path"], "layers/imported/filebeat.toml");
  EXPECT_EQ(item["source"], "filebeat.yml");
  ASSERT_FALSE(item["files"].empty());
  ASSERT_FALSE(item["secrets"].empty());
  for (const Json& file : item["files"]) EXPECT_TRUE(fs::is_regular_file(wc / file.get<std::string>())) << file;
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
  EXPECT_EQ(r.out.find("apiVersion"), std::string::npos);  // no file text
  // The report's keys are printed in this order too.
  EXPECT_LT(r.out.find("\"files\""), r.out.find("\"instances\""));
  EXPECT_LT(r.out.find("\"secrets\""), r.out.find("\"source\""));
}

TEST_F(ImportRun, ChecksRunInOrderAndFailuresWriteNothing) {
  home.write("bad/.quillmesh/base.json", "not json");
  home.write("in/broken/x.conf", "[[inputs.cpu\n");
  // A pipeline whose second file would make a layer the spec loader refuses.
  std::string wide = "filter { mutate { add_field => {";
  for (int i = 0; i <= 10000; ++i) wide += " \"k" + std::to_string(i) + "\" => \"v\"";
  home.write("in/pipe/a.conf", "input { pipe { command => \"tail\" } }\n");
  home.write("in/pipe/b.conf", wide + " } } }\n");
  const struct {
    std::vector<std::string> args;
    fs::path cwd;  // relative to home
    int code;
    std::string err_start;
  } cases[] = {
      // Outside a working copy, whatever else is wrong.
      {{"vector", "missing.toml", "--selector", "!!", "--prefix", "/etc"}, "in", 1,
       "error: not in a working copy (run `quillctl spec pull` first)\n"},
      {{"hiera", "h", "--fact", "nofact"}, "in", 1, "error: not in a working copy"},
      {{"vector", "x"}, "bad", 1, "error: "},
      // Then the options, before the converter reads anything.
      {{"vector", "missing.toml", "--selector", "!!"}, "wc", 2, "error: invalid selector: "},
      {{"hiera", "missing", "--fact", "datacenter"}, "wc", 2, "error: --fact datacenter: expected VAR=LABEL\n"},
      {{"hiera", "missing", "--prefix", ".."}, "wc", 2, "error: --prefix ..: expected a relative path"},
      {{"telegraf", "../in/telegraf.conf", "--prefix", "/tmp/x"}, "wc", 2,
       "error: --prefix /tmp/x: expected a relative path inside the working copy\n"},
      {{"telegraf", "../in/telegraf.conf", "--prefix", "a/../../x"}, "wc", 2, "error: --prefix a/../../x: "},
      {{"telegraf", "../in/telegraf.conf", "--prefix", "//"}, "wc", 2, "error: --prefix //: "},
      {{"telegraf", "../in/telegraf.conf", "--prefix="}, "wc", 2, "error: --prefix : "},
      // Then the converters: a failing --local stops the main import too.
      {{"vector", "missing.toml"}, "wc", 1, "error: "},
      {{"telegraf", "../in/telegraf.conf", "--local", "../in/broken"}, "wc", 1, "error: "},
      {{"logstash", "../in/pipe"}, "wc", 1,
       "error: layers/imported/b.toml: over the spec loader's limits: more than 10000 keys\n"},
      // The grammar's own refusals.
      {{"telegraf", "../in/telegraf.conf", "--precedence", "-100"}, "wc", 2, "error: "},
      {{"telegraf", "../in/telegraf.conf", "--precedence=9223372036854775808"}, "wc", 2, "error: "},
      {{"hiera", "../in/h", "--precedence=1"}, "wc", 2, "error: "},
      {{"vector", "../in/vector.toml", "--escapes"}, "wc", 2, "error: "},
      {{"vector", "../in/vector.toml", "--owner", "a", "--owner", "b"}, "wc", 2, "error: "},
  };
  for (const auto& c : cases) {
    auto r = run(c.args, home.path() / c.cwd);
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(written(), std::vector<std::string>{});
  }
  EXPECT_FALSE(fs::exists("/tmp/x/telegraf.toml"));
  EXPECT_FALSE(fs::exists(home.path() / "x"));
}

// What a failed import skipped often says why it found nothing: those
// warnings are printed ahead of the error, the warnings of files converted
// before the failing one included.
TEST_F(ImportRun, AFailedImportPrintsTheWarningsGatheredBeforeIt) {
  home.write("in/fb.yml",
             "filebeat.autodiscover:\n  providers:\n    - type: docker\n"
             "filebeat.config.modules:\n  path: modules.d/*.yml\n");
  home.write("in/top.alloy", "level = \"debug\"\n");
  home.write("in/t/a.conf", "[[inputs.cpu]]\n[extra]\nx = 1\n");
  home.write("in/t/b.conf", "[other]\ny = 2\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"filebeat", "../in/fb.yml"},
       "warning: fb.yml: no output imported; attach a route to the layer\n"
       "warning: fb.yml: module modules.d/*.yml needs its Elastic integration package; not imported\n"
       "warning: fb.yml: filebeat.autodiscover is not imported\n"
       "error: fb: no inputs to import\n"},
      {{"alloy", "../in/top.alloy"},
       "warning: top-level attribute level: not imported\n"
       "error: " + test::shown_path("../in/top.alloy") + ": no components to import\n"},
      {{"telegraf", "../in/t"},
       "warning: top-level \"extra\" is not imported\n"
       "warning: top-level \"other\" is not imported\n"
       "error: b.conf: no plugins, [agent] or [global_tags]\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(written(), std::vector<std::string>{});
  }
}

TEST_F(ImportRun, FromASubdirectoryLayersLandAtTheRootAndASecondRunOverwrites) {
  home.write("wc/deep/er/telegraf.conf", "[[inputs.mem]]\n");
  fs::create_directories(wc / "layers/imported");
  test::make_link(home.path() / "victim.toml", wc / "layers/imported/telegraf.toml");
  home.write("victim.toml", "keep");
  for (int round = 0; round < 2; ++round) {
    auto r = run({"telegraf", "telegraf.conf"}, wc / "deep/er");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "telegraf.conf → layers/imported/telegraf.toml (1 instance(s))\n");
  }
  // The link at the layer's path was replaced, never written through.
  EXPECT_EQ(*read_file(home.path() / "victim.toml"), "keep");
  EXPECT_FALSE(test::is_link(wc / "layers/imported/telegraf.toml"));
  EXPECT_NE(read_file(wc / "layers/imported/telegraf.toml")->find("inputs.mem"), std::string::npos);
  EXPECT_EQ(written(), (std::vector<std::string>{"deep/er/telegraf.conf", "layers/imported/telegraf.toml"}));
}

// Two hosts' Alloy files map to one layer file: the second import still
// replaces the first (as a rerun must), but says so; a rerun of the same
// import stays quiet, on Windows also when typed with the other separator.
// The other importers record a file given alone by its own name: two hosts'
// telegraf.conf are one source to them, a telegraf.toml another.
TEST_F(ImportRun, ReplacingTheLayerOfAnotherSourceWarns) {
  home.write("in/hostA/config.alloy", "prometheus.exporter.unix \"a\" { }\n");
  home.write("in/hostB/config.alloy", "prometheus.exporter.unix \"b\" { }\n");
  home.write("in/hostA/telegraf.conf", "[[inputs.cpu]]\n");
  home.write("in/hostB/telegraf.conf", "[[inputs.mem]]\n");
  home.write("in/hostB/telegraf.toml", "[[inputs.disk]]\n");
  const struct {
    std::string importer, path, err;
  } runs[] = {
      {"alloy", "../in/hostA/config.alloy", ""},
      {"alloy", test::shown_path("../in/hostA/config.alloy"), ""},
      {"alloy", "../in/hostB/config.alloy",
       "warning: layers/imported/config.toml was imported from " + test::shown_path("../in/hostA/config.alloy") +
           "; the import of " + test::shown_path("../in/hostB/config.alloy") +
           " replaces it (to keep both, import one of them with another --prefix)\n"},
      {"telegraf", "../in/hostA/telegraf.conf", ""},
      {"telegraf", "../in/hostB/telegraf.conf", ""},
      {"telegraf", "../in/hostB/telegraf.toml",
       "warning: layers/imported/telegraf.toml was imported from telegraf.conf; the import of telegraf.toml "
       "replaces it (to keep both, import one of them with another --prefix)\n"},
  };
  for (const auto& c : runs) {
    auto r = run({c.importer, c.path});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, c.err) << c.path;
  }
  EXPECT_NE(read_file(wc / "layers/imported/config.toml")->find("prometheus.exporter.unix.b"), std::string::npos);
  EXPECT_NE(read_file(wc / "layers/imported/telegraf.toml")->find("inputs.disk"), std::string::npos);
  // The same source recorded with "/" by a run on Linux: no warning on
  // Windows either, where "\\" separates too.
  {
    const std::string typed = "../in/hostB/config.alloy";
    const std::string quoted = test::json_text(test::shown_path(typed));  // TOML escapes "\\" alike
    const std::string recorded = quoted.substr(1, quoted.size() - 2);
    std::string layer = *read_file(wc / "layers/imported/config.toml");
    const size_t at = layer.find(recorded);
    ASSERT_NE(at, std::string::npos) << layer;
    layer.replace(at, recorded.size(), typed);
    home.write("wc/layers/imported/config.toml", layer);
    auto r = run({"alloy", test::shown_path(typed)});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  // With another prefix both stay.
  auto kept = run({"alloy", "../in/hostA/config.alloy", "--prefix", "layers/hostA"});
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_EQ(kept.err, "");
  EXPECT_EQ(written(), (std::vector<std::string>{"layers/hostA/config.toml", "layers/imported/config.toml",
                                                 "layers/imported/telegraf.toml"}));
}

TEST_F(ImportRun, LocalModeWarnsOfSharedInputsAndWritesOnlyTheImport) {
  auto r = run({"telegraf", "../in/telegraf.conf", "--local", "../in/local", "--selector", "os=linux"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  warning: "), std::string::npos);
  EXPECT_NE(r.out.find("inputs.cpu"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("inputs.mem"), std::string::npos) << r.out;
  EXPECT_EQ(written(), (std::vector<std::string>{"layers/imported/telegraf.toml",
                                                 "secrets/imported_telegraf_outputs_influxdb_password.toml"}));
}

}  // namespace
}  // namespace qm
