// `vector-vrl` and `telegraf-parse` through the built binary: the module
// download and its cache, the version in use, and each command's texts and
// exit codes, with a stand-in module that answers what the request asks for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fmt/format.h>

#include "base/digest.h"
#include "base/json.h"
#include "e2e/api_fixture.h"
#include "support/platform.h"
#include "wasm/testing.h"

namespace qm {
namespace {

using test::FakeReply;
using test::FakeRequest;

// Catalog path of the VRL module for version 1.30/rc1. The slash in the version is percent-encoded
// so it stays one path segment, and the cache index names use an underscore in its place.
constexpr const char* kVrlPath = "/api/v1/catalog/vector/1.30%2Frc1/wasm/vrl";

// Bytes of the reply fixture module, which every download below serves; its sha256 names the
// cached module file.
std::string module_bytes() {
  std::ifstream in(wasm::test_tools::fixture_path("reply"), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A VRL answer the stand-in module gives back; the marker rides in the
// program text.
std::string answer_program(std::string_view answer) { return fmt::format("ANSWER[{}]ANSWER", answer); }

// An answer with one result. The text output prints that result's output event with keys in sorted
// order, then a summary line taken from vector_version and vrl_version.
constexpr std::string_view kOkAnswer =
    R"({"abi":1,"vector_version":"0.40.0","vrl_version":"0.19.0","compiled":true,"diagnostics_text":"",)"
    R"("results":[{"event":{"a":1},"output":{"b":2,"a":1},"dropped":false}]})";

// For each test this holds the module bytes, the cache folder under the isolated home and the
// module's hex digest, and it writes ok.vrl and ev.json before the test body runs.
struct WasmTools : test::ApiCommandTest {
  std::string module = module_bytes();
  std::filesystem::path wasm_dir = home.path() / ".cache/quillctl/wasm";
  std::string digest = hex(sha256(module));

  WasmTools() {
    home.write("ok.vrl", answer_program(kOkAnswer));
    home.write("ev.json", R"({"a":1})");
  }
  // Runs vector-vrl for version 1.30/rc1 with ok.vrl on ev.json, with any extra arguments
  // appended.
  test::RunResult vrl(std::vector<std::string> extra) {
    std::vector<std::string> argv = {"vector-vrl", "--version", "1.30/rc1", "--program", "ok.vrl", "ev.json"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run(argv);
  }
  // Queues one full 200 reply of the module per expected download.
  void serve_module(size_t times) {
    for (size_t i = 0; i < times; ++i) server.enqueue("GET", kVrlPath, FakeReply{200, {}, module});
  }
  // Gives nullopt when the i-th request carried no If-None-Match header.
  std::optional<std::string> if_none_match(size_t i) { return server.requests().at(i).header("if-none-match"); }
};

// The first run downloads without a condition and stores the digest in the index. The second run
// sends the quoted digest as If-None-Match and accepts a 304. Once the cached bytes are damaged, a
// 304 is checked against the digest and rejected, and the module is asked for again without the
// header.
TEST_F(WasmTools, DownloadsCachesAndRevalidates) {
  serve_module(1);
  test::RunResult first = vrl({});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "{\"a\":1,\"b\":2}\n# vector 0.40.0 (vrl 0.19.0): 1 event(s), 0 error(s)\n");
  EXPECT_EQ(if_none_match(0), std::nullopt);
  // The index is named from tool, version and module name, and it holds the module's digest on its
  // first line.
  std::ifstream index(wasm_dir / "vector-1.30_rc1-vrl.sha256");
  std::string line;
  std::getline(index, line);
  EXPECT_EQ(line, digest);
  EXPECT_TRUE(std::filesystem::exists(wasm_dir / (digest + ".wasm")));

  // Unchanged: one 304 and the cached bytes.
  server.enqueue("GET", kVrlPath, FakeReply{304, {}, ""});
  EXPECT_EQ(vrl({}).code, 0);
  EXPECT_EQ(if_none_match(1), "\"" + digest + "\"");

  // Damaged by hand: the 304 is not trusted; asked again without the header.
  std::ofstream(wasm_dir / (digest + ".wasm"), std::ios::trunc | std::ios::binary) << "junk";
  // Two replies: the 304 to the conditional request, which gets rejected, then the full module for
  // the unconditional retry.
  server.enqueue("GET", kVrlPath, FakeReply{304, {}, ""});
  serve_module(1);
  test::RunResult again = vrl({});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(if_none_match(2), "\"" + digest + "\"");
  EXPECT_EQ(if_none_match(3), std::nullopt);
  // The damaged file has been rewritten with the served bytes.
  EXPECT_EQ(std::filesystem::file_size(wasm_dir / (digest + ".wasm")), module.size());
}

// An index with trailing spaces and blank lines still yields the digest, so the request is
// conditional. When the module file it names is gone, the index counts as no entry and the request
// carries no header.
TEST_F(WasmTools, IndexReadTrimmedAndMissingModuleIsNoEntry) {
  std::filesystem::create_directories(wasm_dir);
  std::ofstream(wasm_dir / (digest + ".wasm"), std::ios::binary) << module;
  std::ofstream(wasm_dir / "vector-1.30_rc1-vrl.sha256", std::ios::binary) << digest << "  \n\n";
  server.enqueue("GET", kVrlPath, FakeReply{304, {}, ""});
  EXPECT_EQ(vrl({}).code, 0);
  EXPECT_EQ(if_none_match(0), "\"" + digest + "\"");

  std::filesystem::remove(wasm_dir / (digest + ".wasm"));
  // A 304 to a request without the header is asked again.
  server.enqueue("GET", kVrlPath, FakeReply{304, {}, ""});
  serve_module(1);
  test::RunResult r = vrl({});
  EXPECT_EQ(r.code, 0) << r.err;
  // Both requests are unconditional: the 304 to the first was not accepted, and the module was
  // fetched again.
  EXPECT_EQ(if_none_match(1), std::nullopt);
  EXPECT_EQ(if_none_match(2), std::nullopt);
}

// When the connection drops and there is no cache, the run exits 1 with nothing printed. When the
// cached bytes match the index digest, the run continues with a note on stderr. When they don't
// match, the cache is refused and no offline note is printed.
TEST_F(WasmTools, ServerGoneUsesOnlyAVerifiedCache) {
  server.set_keep_alive(false);
  server.route("GET", kVrlPath, [](const FakeRequest&) { return FakeReply::dropped(); });
  test::RunResult none = vrl({});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "");

  std::filesystem::create_directories(wasm_dir);
  std::ofstream(wasm_dir / (digest + ".wasm"), std::ios::binary) << module;
  std::ofstream(wasm_dir / "vector-1.30_rc1-vrl.sha256", std::ios::binary) << digest << "\n";
  test::RunResult cached = vrl({});
  EXPECT_EQ(cached.code, 0) << cached.err;
  // The note begins with offline and gives the reason in parentheses.
  EXPECT_TRUE(cached.err.starts_with("offline (")) << cached.err;
  EXPECT_NE(cached.err.find("); using the cached module\n"), std::string::npos) << cached.err;

  std::ofstream(wasm_dir / (digest + ".wasm"), std::ios::trunc | std::ios::binary) << "tampered";
  test::RunResult tampered = vrl({});
  EXPECT_EQ(tampered.code, 1);
  EXPECT_EQ(tampered.err.find("offline"), std::string::npos) << tampered.err;
}

#ifndef _WIN32
// The cache holds what is run: under any umask its folders and files are
// the user's alone (the configuration's too), and a cache file or folder
// that others can write is never used.
TEST_F(WasmTools, CacheIsOwnerOnlyAndOthersWritableIsRefused) {
  // One reply is queued for each request the three commands below make: the login's /me call, the
  // VRL download and the telegraf parsers download.
  server.enqueue("GET", "/api/v1/me", FakeReply::json(200, {{"display_name", "Ada"}}));
  serve_module(1);
  server.enqueue("GET", "/api/v1/catalog/telegraf/1.30/wasm/parsers", FakeReply{200, {}, module});
  home.write("p.toml", answer_program(R"({"abi":1,"telegraf_version":"1.30.1","results":[]})"));
  home.write("a.json", "{}");
  // With umask 0, any restricted permission must come from quillctl itself. The umask is restored
  // before the ASSERTs so that an early return cannot leave it changed.
  const mode_t before = ::umask(0);
  test::RunOptions login = test::server_run_options(server.url(), home.str());
  login.stdin_text = "qmt_e2e\n";
  test::RunResult logged_in = test::run_quillctl({"login", "--server", server.url()}, login);
  test::RunResult ran = vrl({});
  test::RunResult parsed = run({"telegraf-parse", "--version", "1.30", "--parser", "json", "--config", "p.toml", "a.json"});
  ::umask(before);
  ASSERT_EQ(logged_in.code, 0) << logged_in.err;
  ASSERT_EQ(ran.code, 0) << ran.err;
  ASSERT_EQ(parsed.code, 0) << parsed.err;
  size_t files = 0;
  for (const char* top : {".config/quillctl", ".cache/quillctl"}) {
    // Each top folder, and each folder below it at any depth, must be exactly owner rwx; each file
    // must be exactly owner rw.
    EXPECT_EQ(std::filesystem::status(home.path() / top).permissions(), std::filesystem::perms::owner_all) << top;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path() / top)) {
      auto expected = entry.is_directory() ? std::filesystem::perms::owner_all
                                           : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
      EXPECT_EQ(entry.status().permissions(), expected) << entry.path();
      files += entry.is_regular_file();
    }
  }
  // The configuration, two indexes, and the one module both were served
  // with its compiled code.
  EXPECT_EQ(files, 5u);

  // Made writable by others: refused, naming the path and the way out,
  // before the server is asked.
  const std::filesystem::path index = wasm_dir / "vector-1.30_rc1-vrl.sha256";
  const std::filesystem::path compiled = wasm_dir / "compiled";
  const std::string fix = "; run chmod go-w ";
  struct Case {
    std::filesystem::path path;
    std::string what;
  };
  // For each path, others-write is added, one run is refused with a message naming the path and
  // the chmod hint, and then the original mode is restored so the next case starts from a usable
  // cache. The request counts show the first three refusals happen before any request, and the
  // compiled folder only after one conditional request.
  for (const Case& c : {Case{index, "file"}, Case{wasm_dir / (digest + ".wasm"), "file"}, Case{wasm_dir, "folder"},
                        Case{compiled, "folder"}}) {
    const auto mode = std::filesystem::status(c.path).permissions();
    std::filesystem::permissions(c.path, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    // The compiled code's folder is reached after the download.
    if (c.path == compiled) server.enqueue("GET", kVrlPath, FakeReply{304, {}, ""});
    size_t sent = server.requests().size();
    test::RunResult refused = vrl({});
    std::filesystem::permissions(c.path, mode);
    EXPECT_EQ(refused.code, 1) << c.path;
    EXPECT_EQ(refused.err, "error: " + c.path.string() + ": refusing to use a cache " + c.what +
                               " others can write" + fix + c.path.string() + " (or delete it)\n");
    EXPECT_EQ(refused.out, "");
    // The bool adds one request only in the compiled-folder case.
    EXPECT_EQ(server.requests().size(), sent + (c.path == compiled)) << c.path;
  }
  // Compiled code that others can write is not run either.
  std::filesystem::path code = std::filesystem::directory_iterator(compiled)->path();
  std::filesystem::permissions(code, std::filesystem::perms::group_write, std::filesystem::perm_options::add);
  server.enqueue("GET", kVrlPath, FakeReply{304, {}, ""});
  test::RunResult refused = vrl({});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "error: " + code.string() + ": refusing to use a cache file others can write" + fix +
                             code.string() + " (or delete it)\n");
}
#endif

// An error status is asked again once. Two queued 404s give exit 1 with the server's detail on
// stderr, so the first run used both. A 404 followed by the module succeeds and creates the
// compiled folder.
TEST_F(WasmTools, ErrorStatusIsAskedOnce) {
  server.enqueue("GET", kVrlPath, FakeReply::json(404, {{"detail", "no such module"}}));
  server.enqueue("GET", kVrlPath, FakeReply::json(404, {{"detail", "no such module"}}));
  test::RunResult failed = vrl({});
  EXPECT_EQ(failed.code, 1) << failed.err;
  EXPECT_NE(failed.err.find("no such module"), std::string::npos) << failed.err;

  // A repeat that succeeds is used.
  server.enqueue("GET", kVrlPath, FakeReply::json(404, {{"detail", "no such module"}}));
  serve_module(1);
  test::RunResult recovered = vrl({});
  EXPECT_EQ(recovered.code, 0) << recovered.err;
  EXPECT_TRUE(std::filesystem::is_directory(wasm_dir / "compiled"));
}

TEST_F(WasmTools, VersionInUseAndRefusedSegments) {
  // Without --version, the version comes from the agents summary. Here 1.30/rc1, the group with 3
  // agents, is used, and the download goes to its encoded path.
  server.enqueue("GET", "/api/v1/agents/summary?kind=vector&group_by=version",
                 FakeReply::json(200, Json::parse(R"({"groups":[{"key":{"version":"1.30/rc1"},"count":3},
                                                     {"key":{"version":"1.2"},"count":2}]})")));
  serve_module(1);
  test::RunResult r = run({"vector-vrl", "--program", "ok.vrl", "ev.json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets().back(), kVrlPath);

  server.enqueue("GET", "/api/v1/agents/summary?kind=vector&group_by=version",
                 FakeReply::json(200, Json::parse(R"({"groups":[{"key":{"version":""},"count":3}]})")));
  test::RunResult none = run({"vector-vrl", "--program", "ok.vrl", "ev.json"});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err, "error: no vector agents to take the version from; give --version\n");

  size_t sent = server.requests().size();
  // A version of .. is refused as a path segment with exit 2 before any request.
  EXPECT_EQ(run({"vector-vrl", "--version", "..", "--program", "ok.vrl", "ev.json"}).code, 2);
  EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(WasmTools, VrlOutputsAndExitCodes) {
  serve_module(8);
  // A result with compiled false gives exit 3. The diagnostics text is printed, and the summary
  // line shows zero events.
  home.write("fail.vrl", answer_program(
                             R"({"abi":2,"vector_version":"v","vrl_version":"l","compiled":false,)"
                             R"("diagnostics_text":"error[E100]: bad\n","results":[]})"));
  test::RunResult failed = run({"vector-vrl", "--version", "1.30/rc1", "--program", "fail.vrl", "ev.json"});
  EXPECT_EQ(failed.code, 3);
  EXPECT_EQ(failed.out, "error[E100]: bad\n# vector v (vrl l): 0 event(s), 0 error(s)\n");

  // JSON output adds diagnostics and a per-result error field. The output is parsed and dumped
  // again before it is compared.
  test::RunResult as_json = vrl({"-o", "json"});
  EXPECT_EQ(as_json.code, 0) << as_json.err;
  EXPECT_EQ(json::dump(Json::parse(as_json.out)),
            R"({"abi":1,"compiled":true,"diagnostics":[],"diagnostics_text":"","results":[)"
            R"({"dropped":false,"error":null,"event":{"a":1},"output":{"a":1,"b":2}}],)"
            R"("vector_version":"0.40.0","vrl_version":"0.19.0"})");

  home.write("reject.vrl", answer_program(R"({"error":"module says no"})"));
  // An answer carrying an error field is printed on stderr as an error, with exit 1 and empty
  // stdout.
  test::RunResult rejected = run({"vector-vrl", "--version", "1.30/rc1", "--program", "reject.vrl", "ev.json"});
  EXPECT_EQ(rejected.code, 1);
  EXPECT_EQ(rejected.err, "error: module says no\n");
  EXPECT_EQ(rejected.out, "");

  home.write("t.csv", "k, v\nx,1\n");
  home.write("echo.vrl", ".a = 1");
  // This program has no answer markers, so the module replies with an error that holds the request
  // it received. Stderr therefore shows the program text, the events, --time as default_time, and
  // the CSV table as rows keyed by header. The space in the header "k, v" is dropped from the key
  // v. The event file may come before the options.
  test::RunResult echo = run({"vector-vrl", "ev.json", "--version", "1.30/rc1", "--program", "echo.vrl",
                              "--time", "2024-05-01T12:00:00+02:00", "--table", "t=t.csv"});
  EXPECT_EQ(echo.err,
            R"(error: {"abi":1,"program":".a = 1","events":[{"a":1}],"default_time":"2024-05-01T12:00:00+02:00",)"
            R"("enrichment_tables":{"t":[{"k":"x","v":"1"}]}})"
            "\n");
}

TEST_F(WasmTools, VrlLocalFailuresComeBeforeTheDownload) {
  home.write("bad.json", "1\n\n{nope\n");
  // Row 2 of this table has one cell for two columns.
  home.write("bad.csv", "a,b\n1\n");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"--program", "missing.vrl", "ev.json"}, 1, "missing.vrl: " + test::missing_file_message() + "\n"},
      {{"--program", "ok.vrl", "bad.json"}, 2, "bad.json:3: "},
      {{"--program", "ok.vrl", "ev.json", "--table", "nameonly"}, 2, "error: --table nameonly: expected NAME=FILE\n"},
      {{"--program", "ok.vrl", "ev.json", "--table", "t=bad.csv"}, 2,
       "error: --table t=bad.csv: row 2: 1 cells for 2 columns\n"},
      {{"--program", "", "ev.json"}, 2, ""},
      {{"--program", "ok.vrl"}, 2, ""},
  };
  // Version 1 is given, so no version lookup is needed. The empty check after the loop shows that
  // every one of these failures came before any request.
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"vector-vrl", "--version", "1"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    test::RunResult r = run(argv);
    EXPECT_EQ(r.code, c.code) << c.args[1] << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(WasmTools, TelegrafParseReportAndModuleChoice) {
  const char* parquet = "/api/v1/catalog/telegraf/1.30/wasm/parsers-parquet";
  const char* parsers = "/api/v1/catalog/telegraf/1.30/wasm/parsers";
  server.enqueue("GET", parquet, FakeReply{200, {}, module});
  server.enqueue("GET", parsers, FakeReply{200, {}, module});
  server.enqueue("GET", parsers, FakeReply{404, {}, ""});
  home.write("p.toml", answer_program(
                           R"({"abi":1,"telegraf_version":"1.30.1","results":[)"
                           R"({"sample":"a.json","metrics":[{"name":"m","time":"t","tags":{"h":"x"},"fields":{"n":1}}],)"
                           R"("line_protocol":"m,h=x n=1i"},)"
                           R"({"sample":"b.json","metrics":[{"name":"m","time":"t","fields":{"n":1.0}}],)"
                           R"("warnings":["w"],"error":"bad line"}]})"));
  home.write("a.json", "{}");
  // For each sample the report prints a header comment, its line protocol, and its warnings and
  // errors as comments. It ends with a summary of the metric count and key names, and a type
  // conflict because n is integer in one sample and float in the other. A sample error gives exit
  // 3. The parquet parser takes its own module path.
  test::RunResult r =
      run({"telegraf-parse", "a.json", "--version", "1.30", "--parser", "parquet", "--config", "p.toml"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out,
            "# a.json\nm,h=x n=1i\n# b.json\n# warning: w\n# error: bad line\n"
            "# telegraf 1.30.1: 2 metric(s); tags: h; fields: n\n# type conflict: n is float,integer\n");
  EXPECT_EQ(targets().back(), parquet);

  test::RunResult as_json =
      run({"telegraf-parse", "--version", "1.30", "--parser", "json", "--config", "p.toml", "-o", "json", "a.json"});
  EXPECT_EQ(as_json.code, 3) << as_json.err;
  Json doc = Json::parse(as_json.out);
  // The summary counts errors, lists the tag and field keys, and gives the conflicting types per
  // field.
  EXPECT_EQ(json::dump(doc["summary"]),
            R"({"errors":1,"field_keys":["n"],"metrics":2,"tag_keys":["h"],"type_conflicts":{"n":["float","integer"]}})");
  // The float 1.0 keeps its decimal point in the JSON output.
  EXPECT_NE(as_json.out.find("\"n\": 1.0"), std::string::npos) << as_json.out;
  EXPECT_EQ(targets().back(), parsers);

  // The second sample is unreadable: nothing is fetched.
  size_t sent = server.requests().size();
  // The unreadable sample is named by its path resolved in the home folder, with exit 1.
  test::RunResult missing =
      run({"telegraf-parse", "--version", "1.30", "--parser", "json", "--config", "p.toml", "a.json", "gone.json"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "error: " + (home.path() / "gone.json").string() + ": " + test::missing_file_message() + "\n");
  EXPECT_EQ(server.requests().size(), sent);
}

}  // namespace
}  // namespace qm
