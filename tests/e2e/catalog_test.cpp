// The plug-in catalog through the built binary against the fake API server.
#include <gtest/gtest.h>

#include "e2e/api_fixture.h"

namespace qm {
namespace {

using nlohmann::json;
using test::FakeReply;

// No members of its own; each test gets a fresh fake server and a private HOME from
// ApiCommandTest, so nothing queued or recorded leaks between tests.
class Catalog : public test::ApiCommandTest {};

// One entry of a bundles reply's items, pairing an agent kind with a version.
json bundle(const char* kind, const char* version) { return {{"agent_kind", kind}, {"version", version}}; }

// A show reply with one option per cell rule.
const json kCpuEntry = {
    {"section", "inputs"},
    {"plugin", "cpu"},
    {"description", "Metrics about cpu usage"},
    {"since", "0.1.5"},
    {"schema",
     {{"properties",
       {{"percpu", {{"type", "boolean"}, {"default", true}, {"description", "Per CPU\r\nand more"}}},
        {"interval", {{"type", {"string", "null"}}, {"default", "10s"}}},
        {"total", {{"type", "integer"}, {"default", 10}, {"description", "Total\nsecond line"}}},
        {"limit", {{"type", "string"}, {"default", "10"}}},
        {"core_tags", {{"default", {"a", "b"}}, {"description", 7}}},
        {"name", {{"type", "string"}, {"default", nullptr}, {"description", "Name"}}}}},
      {"required", {"name", 3, "percpu"}}}},
    {"sample", "[[inputs.cpu]]\n  percpu = true"},
};

// The table expected for kCpuEntry. Options are sorted by name. A type list is joined with commas,
// and a missing type shows as "-". REQUIRED comes from the required array, whose non-string entry
// 3 is skipped. A string default prints bare, while booleans, numbers and arrays print as compact
// JSON, and a null default as "-". Only a description's first line is kept, so "\r\n" cuts it. The
// non-string description 7 leaves the core_tags row ending at its default. A missing deprecated
// shows "-", and the sample is printed as it is.
const char* const kCpuText =
    "plugin:      inputs.cpu (telegraf 1.30.0)\n"
    "description: Metrics about cpu usage\n"
    "since:       0.1.5\n"
    "deprecated:  -\n"
    "\n"
    "options:\n"
    "  OPTION     TYPE         REQUIRED  DEFAULT    DESCRIPTION\n"
    "  core_tags  -            -         [\"a\",\"b\"]\n"
    "  interval   string,null  -         10s\n"
    "  limit      string       -         10\n"
    "  name       string       yes       -          Name\n"
    "  percpu     boolean      yes       true       Per CPU\n"
    "  total      integer      -         10         Total\n"
    "\n"
    "sample:\n"
    "[[inputs.cpu]]\n"
    "  percpu = true\n";

// One queued GET reply. The path carries no query string, yet the first case shows a reply queued
// for .../plugins answering a target that ends in ?q=cpu+usage.
struct Served {
  std::string path;
  FakeReply reply;
};

// Each case queues its replies and runs one command line. It checks the exit code, the exact
// request targets in order, standard output, and the start of standard error.
TEST_F(Catalog, RequestsAndOutput) {
  // Default kind telegraf picks 1.10.0, as the expected second target shows. It is chosen over
  // 1.9.0, so versions compare by number rather than as text. It is also chosen over the
  // pre-release 1.10.0-rc.1, and the vector entry is ignored because its kind differs.
  const json telegraf_bundles = {{"items",
                                  {bundle("telegraf", "1.9.0"), bundle("vector", "2.0.0"), bundle("telegraf", "1.10.0"),
                                   bundle("telegraf", "1.10.0-rc.1")}}};
  // Rendered as rows: deprecated false prints "no", and a string prints as that text. A missing
  // since or description prints "-". A null next_cursor means no further page is requested.
  const json search_reply = {
      {"items",
       {{{"section", "inputs"}, {"plugin", "cpu"}, {"since", "1.0.0"}, {"deprecated", false}, {"description", "CPU"}},
        {{"section", "outputs"}, {"plugin", "file"}, {"deprecated", "use files"}}}},
      {"next_cursor", nullptr}};
  // The err field is only a prefix of standard error (see the starts_with check below). On
  // success, standard error must be empty.
  struct Case {
    std::vector<std::string> argv;
    std::vector<Served> served;
    std::vector<std::string> targets;
    int code;
    std::string out;
    std::string err;
  };
  // Cases in order. A default search finds the bundle first. With --version, the bundles lookup is
  // skipped and "+" and "/" in the version are percent-encoded. With no telegraf bundle, the exit
  // is 1. An explicit show decodes the cell rules. A show without a version takes it from the
  // bundle and splits the plug-in at the first dot only. JSON mode prints the reply with sorted
  // keys, wherever -o stands. A bundle version ".." stops with exit 1. A 404 puts its detail in
  // the error.
  const Case cases[] = {
      {{"catalog", "search", "cpu usage"},
       {{"/api/v1/catalog/bundles", FakeReply::json(200, telegraf_bundles)},
        {"/api/v1/catalog/telegraf/1.10.0/plugins", FakeReply::json(200, search_reply)}},
       {"/api/v1/catalog/bundles", "/api/v1/catalog/telegraf/1.10.0/plugins?q=cpu+usage"},
       0,
       "SECTION  PLUGIN  SINCE  DEPRECATED  DESCRIPTION\n"
       "inputs   cpu     1.0.0  no          CPU\n"
       "outputs  file    -      use files   -\n",
       ""},
      // A hyphen query after "--"; the version typed is encoded.
      {{"catalog", "search", "--kind", "vector", "--version=0.39.0+a/b", "--", "-remap x"},
       {{"/api/v1/catalog/vector/0.39.0%2Ba%2Fb/plugins", FakeReply::json(200, json::object())}},
       {"/api/v1/catalog/vector/0.39.0%2Ba%2Fb/plugins?q=-remap+x"},
       0,
       "SECTION  PLUGIN  SINCE  DEPRECATED  DESCRIPTION\n",
       ""},
      {{"catalog", "search", "cpu"},
       {{"/api/v1/catalog/bundles", FakeReply::json(200, {{"items", {bundle("vector", "0.39.0")}}})}},
       {"/api/v1/catalog/bundles"},
       1,
       "",
       "error: no catalog bundle for telegraf\n"},
      {{"catalog", "show", "telegraf", "inputs.cpu", "--version", "1.30.0"},
       {{"/api/v1/catalog/telegraf/1.30.0/plugins/inputs/cpu", FakeReply::json(200, kCpuEntry)}},
       {"/api/v1/catalog/telegraf/1.30.0/plugins/inputs/cpu"},
       0,
       kCpuText,
       ""},
      // The bundle decides the version; the plug-in name keeps its dots.
      {{"catalog", "show", "elastic-agent", "a.b.c"},
       {{"/api/v1/catalog/bundles", FakeReply::json(200, {{"items", {bundle("elastic-agent", "8.1.0")}}})},
        {"/api/v1/catalog/elastic-agent/8.1.0/plugins/a/b.c",
         FakeReply::json(200, {{"section", "a"},
                               {"plugin", "b.c"},
                               {"deprecated", true},
                               {"schema", {{"properties", json::array()}}},
                               {"sample", ""}})}},
       {"/api/v1/catalog/bundles", "/api/v1/catalog/elastic-agent/8.1.0/plugins/a/b.c"},
       0,
       "plugin:      a.b.c (elastic-agent 8.1.0)\n"
       "description: -\n"
       "since:       -\n"
       "deprecated:  yes\n",
       ""},
      {{"-o", "json", "catalog", "show", "telegraf", "inputs.cpu", "--version", "1.30.0"},
       {{"/api/v1/catalog/telegraf/1.30.0/plugins/inputs/cpu",
         FakeReply::json(200, {{"sample", "x"}, {"schema", {{"properties", {{"b", 1}, {"a", 2}}}}}})}},
       {"/api/v1/catalog/telegraf/1.30.0/plugins/inputs/cpu"},
       0,
       "{\n  \"sample\": \"x\",\n  \"schema\": {\n    \"properties\": {\n      \"a\": 2,\n      \"b\": 1\n    }\n  }\n}\n",
       ""},
      {{"catalog", "search", "x", "-o", "json", "--version", "1"},
       {{"/api/v1/catalog/telegraf/1/plugins", FakeReply::json(200, {{"total", 0}, {"items", json::array()}})}},
       {"/api/v1/catalog/telegraf/1/plugins?q=x"},
       0,
       "{\n  \"items\": [],\n  \"total\": 0\n}\n",
       ""},
      // A bundle version that would leave its path segment is not followed.
      {{"catalog", "show", "vector", "sources.file"},
       {{"/api/v1/catalog/bundles", FakeReply::json(200, {{"items", {bundle("vector", "..")}}})}},
       {"/api/v1/catalog/bundles"},
       1,
       "",
       "error: catalog bundle of vector: \"..\" cannot be a request path segment\n"},
      {{"catalog", "show", "telegraf", "inputs.cpu", "--version", "1.30.0"},
       {{"/api/v1/catalog/telegraf/1.30.0/plugins/inputs/cpu",
         FakeReply::json(404, {{"title", "Not Found"}, {"detail", "no such plugin"}})}},
       {"/api/v1/catalog/telegraf/1.30.0/plugins/inputs/cpu"},
       1,
       "",
       "error: 404 no such plugin\n"},
  };
  for (const Case& c : cases) {
    // The command line joined with spaces, used only to label a failing expectation.
    std::string line;
    for (const std::string& a : c.argv) line += a + " ";
    // Clearing first makes targets() hold this case's requests alone.
    server.clear_requests();
    for (const Served& s : c.served) server.enqueue("GET", s.path, s.reply);
    auto r = run(c.argv);
    EXPECT_EQ(r.code, c.code) << line << r.err;
    EXPECT_EQ(targets(), c.targets) << line;
    EXPECT_EQ(r.out, c.out) << line;
    // Failures also print the whole of standard error, to show what came instead.
    EXPECT_TRUE(r.err.starts_with(c.err)) << line << r.err;
    if (c.code == 0) {
      EXPECT_EQ(r.err, "") << line;
    }
  }
}

// Every case must exit 2 with nothing on standard output, and all of them together leave the
// server untouched.
TEST_F(Catalog, RefusalsSendNothing) {
  struct Case {
    std::vector<std::string> argv;
    std::string err;  // a piece of standard error
  };
  // "inputs.." fails on PLUGIN being ".", which shows the split happens at the first dot. Kind
  // names are matched case-sensitively. The show command takes the kind as a positional argument,
  // so --kind is refused there. A query starting with "-" is read as a flag unless it follows
  // "--". A repeated --version is refused. A bare "catalog" prints the group help and still exits
  // 2.
  const Case cases[] = {
      {{"catalog", "show", "telegraf", "cpu"}, "error: expected SECTION.PLUGIN, e.g. inputs.cpu\n"},
      {{"catalog", "show", "telegraf", "inputs.."}, "PLUGIN cannot be \".\""},
      {{"catalog", "show", "telegraf", ".cpu"}, "SECTION cannot be empty"},
      {{"catalog", "search", "cpu", "--version", ".."}, "VERSION cannot be \"..\""},
      {{"catalog", "show", "telegraf", "inputs.cpu", "--version", ""}, "VERSION cannot be empty"},
      {{"catalog", "show", "Telegraf", "inputs.cpu"}, "telegraf, elastic-agent, quillmesh-agent, vector, logstash, alloy"},
      {{"catalog", "search", "cpu", "--kind", "splunk"}, "telegraf, elastic-agent, quillmesh-agent, vector, logstash, alloy"},
      {{"catalog", "show", "inputs.cpu"}, "inputs.cpu"},
      {{"catalog", "show", "--kind", "telegraf", "telegraf", "inputs.cpu"}, "--kind"},
      {{"catalog", "search", "--kind", "vector"}, "<QUERY>"},
      {{"catalog", "search", "-cpu"}, "unexpected argument '-c'"},
      {{"catalog", "search", "a", "--version", "1", "--version", "2"}, "--version"},
      {{"catalog", "list"}, "list"},
      {{"catalog"}, "Plugins and options of the catalog"},
  };
  for (const Case& c : cases) {
    auto r = run(c.argv);
    // argv.back() only labels the failure; every case has at least one argument.
    EXPECT_EQ(r.code, 2) << c.argv.back() << r.err;
    EXPECT_EQ(r.out, "") << c.argv.back();
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.argv.back() << "\n" << r.err;
  }
  // Requests are never cleared in this test, so this one check covers every case above.
  EXPECT_TRUE(server.requests().empty());
}

// Checks the group help, the help of each subcommand, and the "commands" registry, all read from
// standard output with exit 0.
TEST_F(Catalog, HelpAndRegistry) {
  auto group = run({"catalog", "--help"});
  ASSERT_EQ(group.code, 0);
  size_t search = group.out.find("search  Search plugins");
  size_t show = group.out.find("show    A plugin: options, schema, sample and docs");
  EXPECT_NE(search, std::string::npos) << group.out;
  EXPECT_NE(show, std::string::npos) << group.out;
  // Both lines must appear, with search listed above show.
  EXPECT_LT(search, show);

  auto search_help = run({"catalog", "search", "--help"});
  ASSERT_EQ(search_help.code, 0);
  // The possible-values list is checked as two pieces, because the help wraps it after
  // "elastic-agent,".
  for (const char* text : {"<QUERY>", "--kind <KIND>", "[default: telegraf]", "--version <VERSION>",
                           "[possible values: telegraf, elastic-agent,", "quillmesh-agent, vector, logstash, alloy]"})
    EXPECT_NE(search_help.out.find(text), std::string::npos) << text << "\n" << search_help.out;
  auto show_help = run({"catalog", "show", "--help"});
  ASSERT_EQ(show_help.code, 0);
  for (const char* text : {"<KIND>", "<PLUGIN>", "SECTION.PLUGIN, e.g. inputs.cpu", "--version <VERSION>"})
    EXPECT_NE(show_help.out.find(text), std::string::npos) << text << "\n" << show_help.out;
  // show takes the kind as a positional argument, so its help must not offer a --kind option.
  EXPECT_EQ(show_help.out.find("--kind"), std::string::npos);

  auto registry = run({"commands"});
  ASSERT_EQ(registry.code, 0) << registry.err;
  // Each row starts after a newline, so a match must be at the beginning of a line and not
  // somewhere inside one.
  for (const char* row : {"\ncatalog search ", "\ncatalog show "}) {
    size_t at = registry.out.find(row);
    ASSERT_NE(at, std::string::npos) << row;
    // The substring runs from the row's leading newline to the next newline after it, which is
    // that row's own line, and "remote-read" must appear on it.
    EXPECT_NE(registry.out.substr(at, registry.out.find('\n', at + 1) - at).find("remote-read"), std::string::npos) << row;
  }
}

}  // namespace
}  // namespace qm
