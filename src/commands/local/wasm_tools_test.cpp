/*
 * Checks the pure helpers of the local WebAssembly tools against tables of inputs and expected
 * texts: reading VRL events and enrichment tables, the VRL and Telegraf report texts and exit
 * codes, the Telegraf summary, the JSON report written in pieces, and the version choice and index
 * file naming of wasm_modules.h. Each table test loops over its cases and streams the input into
 * the failure message, so a failing row names itself. No network, cache or module engine is
 * involved: responses are built in place or read from text with read_telegraf_answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/local/telegraf_parse.h"
#include "commands/local/vector_vrl.h"
#include "commands/local/wasm_modules.h"

namespace qm {
namespace {

// Joins each value's compact JSON with a trailing ";" so a list compares as one string; an empty
// list gives "", which the cases use for "no events" and "no rows".
std::string dumped(const std::vector<Json>& values) {
  std::string out;
  for (const Json& v : values) out += json::dump(v) + ";";
  return out;
}

TEST(VrlEvents, DocumentOrJsonLines) {
  struct Case {
    std::string text;
    // For an error case only the leading part is compared (see the loop), so "ev.json:3: " checks
    // the location and not the wording after it.
    std::string events;  // or the error
  } cases[] = {
      {"[1, 2]", "1;2;"},
      {" {\"a\":1} \n", "{\"a\":1};"},
      {"", ""},
      {"[]", ""},
      {"[1,2]\n3\n", "[1,2];3;"},
      {"{\"a\":1}\r\n\n  \n{\"b\":2}", "{\"a\":1};{\"b\":2};"},
      {"1\n\nnope\n", "ev.json:3: "},
      {"{\n  \"a\": 1,\n}\n", "ev.json:1: "},
  };
  for (const Case& c : cases) {
    Result<std::vector<Json>> r = parse_vrl_events("ev.json", c.text);
    // Cutting the message to the expected length keeps the test independent of the text after the
    // prefix; a successful parse is compared in full.
    std::string got = r.ok() ? dumped(*r) : r.error().message().substr(0, c.events.size());
    EXPECT_EQ(got, c.events) << c.text;
  }
}

// CSV cells and headers are trimmed ("name, code" and "x " give "name", "code" and "x") and every
// value stays a string. Rows are numbered without blank lines, the header being row 1, so "3" in
// the third case is row 3. Quotes get no special meaning: "\"q,r\"" splits into two cells and
// "\"q\"" keeps its quotes. A repeated column keeps the later value.
TEST(VrlTables, JsonArrayOrCsv) {
  struct Case {
    std::string text;
    std::string rows;  // or the error
  } cases[] = {
      {R"([{"a":1},{"b":[2]}])", R"({"a":1};{"b":[2]};)"},
      {"[]", ""},
      {"[{\"a\":1}, 2]", "a JSON table is an array of objects"},
      {"name, code\n\nx , 1\r\n", R"({"code":"1","name":"x"};)"},
      {"name, code\nx,1,2\n", "row 2: 3 cells for 2 columns"},
      {"a,b\n\n1,2\n3\n", "row 3: 1 cells for 2 columns"},
      {"a\n\"q,r\"\n", "row 2: 2 cells for 1 columns"},
      {"a,b\n\"q\",\n", R"({"a":"\"q\"","b":""};)"},
      {"a,a\n1,2\n", R"({"a":"2"};)"},
      {"{\"a\": 1}\n", ""},  // an object is read as CSV: its line is the header
      {" \n\n", "an empty table"},
  };
  for (const Case& c : cases) {
    Result<std::vector<Json>> r = parse_enrichment_table(c.text);
    EXPECT_EQ(r.ok() ? dumped(*r) : r.error().message(), c.rows) << c.text;
  }
}

// Only the output, dropped flag and error reach the report; the first member is left null.
wasm::VrlResult result(std::optional<Json> output, bool dropped, std::optional<std::string> error) {
  return wasm::VrlResult{Json(), std::move(output), dropped, std::move(error)};
}

// The warning text comes first, unchanged, and a closing line gives both versions and the event
// and error counts.
TEST(VrlReport, TextAndExitCode) {
  wasm::VrlResponse r{1, "0.40", "0.19", true, {}, "warning: x\n", {}};
  EXPECT_EQ(vrl_report_text(r), "warning: x\n# vector 0.40 (vrl 0.19): 0 event(s), 0 error(s)\n");
  EXPECT_EQ(vrl_exit_code(r), 0);
  // A program that did not compile gives exit code 3 even with no results.
  r.compiled = false;
  EXPECT_EQ(vrl_exit_code(r), 3);
  r.compiled = true;
  // Output objects print as compact JSON with sorted keys, and one result carrying an error is
  // enough for exit code 3 although the program compiled.
  r.results = {result(Json::parse(R"({"b":1,"a":"x"})"), false, std::nullopt), result(std::nullopt, true, "abort"),
               result(std::nullopt, false, std::nullopt), result(std::nullopt, true, std::nullopt)};
  EXPECT_EQ(vrl_report_text(r),
            "warning: x\n{\"a\":\"x\",\"b\":1}\n# dropped (abort)\n# error: abort\n# dropped (abort)\n"
            "# vector 0.40 (vrl 0.19): 4 event(s), 1 error(s)\n");
  EXPECT_EQ(vrl_exit_code(r), 3);
}

// Metrics named "m" at "t" with the given fields; the first one has `tags`.
wasm::SampleResult sample(const char* name, std::vector<std::string> metric_fields,
                          std::optional<std::string> error = std::nullopt,
                          std::vector<std::pair<std::string, std::string>> tags = {}) {
  wasm::SampleResult s;
  s.sample = name;
  s.error = std::move(error);
  for (const std::string& fields : metric_fields) {
    std::vector<std::pair<std::string, Json>> values;
    // Each text must parse as a JSON object; its items become the metric's fields.
    Json parsed = Json::parse(fields);
    for (auto& [k, v] : parsed.items()) values.emplace_back(k, v);
    s.add_metric("m", std::exchange(tags, {}), values, "t");
  }
  return s;
}

// Metrics are counted over all samples (two from "a", one from "b"), errors per sample that has
// one. Tag and field keys come sorted without repeats. A key seen with several types lists them
// sorted: n is integer in "a" and float in "b"; s is string and, as null, "other". The "{}" metric
// is counted but adds no keys.
TEST(TelegrafSummary, KeysAndTypeConflicts) {
  std::vector<wasm::SampleResult> results = {
      sample("a", {R"({"n":1,"s":"x"})", "{}"}, std::nullopt, {{"host", "h"}, {"dc", "1"}}),
      sample("b", {R"({"n":1.5,"s":null,"k":true})"}, "bad")};
  Json summary = summarize_telegraf_results(results);
  EXPECT_EQ(json::dump(summary),
            R"({"errors":1,"field_keys":["k","n","s"],"metrics":3,"tag_keys":["dc","host"],)"
            R"("type_conflicts":{"n":["float","integer"],"s":["other","string"]}})");
  // Each sample's line protocol follows its "# name" heading, with a line feed added when missing
  // ("m n=1.5"), then its warnings, then its error.
  results[0].line_protocol = "m n=1i\n";
  results[1].line_protocol = "m n=1.5";
  results[1].warnings = {"w"};
  // An empty Telegraf version leaves a space before the colon in "# telegraf : 3 metric(s)".
  wasm::TelegrafParseResponse response{1, "", results};
  EXPECT_EQ(telegraf_report_text(response, summary),
            "# a\nm n=1i\n# b\nm n=1.5\n# warning: w\n# error: bad\n"
            "# telegraf : 3 metric(s); tags: dc,host; fields: k,n,s\n"
            "# type conflict: n is float,integer\n# type conflict: s is other,string\n");
  // With no results, the key lists show "-".
  EXPECT_EQ(telegraf_report_text({1, "1.30", {}}, summarize_telegraf_results({})),
            "# telegraf 1.30: 0 metric(s); tags: -; fields: -\n");
}

// A field's type is read from its JSON text; it must be the type the JSON
// reader gives the value.
TEST(TelegrafSummary, FieldTypesAsTheJsonReaderTypesThem) {
  struct Case {
    const char* value;
    const char* type;
  } cases[] = {{"1", "integer"},  {"-5", "integer"}, {"18446744073709551615", "integer"},
               {"-0", "float"},   {"1e2", "float"},  {"18446744073709551616", "float"},
               {"-9223372036854775809", "float"}, {"2.0", "float"}, {"[1]", "other"},
               {"{}", "other"}, {"false", "boolean"}};
  // Each answer has two metrics for field v, the case's value and then the string "x", so the
  // expected conflict is always the case's type beside "string", which sorts after the other type
  // names. The edges: 18446744073709551615 is still an integer, one more is a float, and so are
  // "-0", "2.0" and anything below -9223372036854775808.
  for (const Case& c : cases) {
    Result<wasm::TelegrafParseResponse> r = wasm::read_telegraf_answer(
        fmt::format(R"({{"abi":1,"results":[{{"sample":"s","metrics":[{{"name":"m","time":"t","fields":{{"v":{}}}}},)"
                    R"({{"name":"m","time":"t","fields":{{"v":"x"}}}}]}}]}})",
                    c.value));
    ASSERT_TRUE(r.ok()) << c.value;
    Json summary = summarize_telegraf_results(r->results);
    EXPECT_EQ(json::dump(summary["type_conflicts"]["v"]), json::dump(Json::array({c.type, "string"}))) << c.value;
  }
}

// The JSON report is written piece by piece; it must be the document that
// print_json_pretty prints.
TEST(TelegrafReport, JsonInPiecesIsThePrettyDocument) {
  std::string many;  // more metrics than one piece holds
  // The "," prefix is skipped for the first metric so the list stays valid JSON.
  for (int i = 0; i < 2000; ++i)
    many += fmt::format(R"({}{{"name":"m","time":"t","tags":{{"h":"w{}"}},"fields":{{"v":{}}}}})", i ? "," : "", i, i);
  // The three answers: no results; escapes, a non-ASCII tag, nested fields and a metric without
  // tags or fields; and the large one.
  const std::string answers[] = {
      R"({"abi":1,"results":[]})",
      R"({"abi":1,"telegraf_version":"1.30","results":[{"sample":"a","metrics":[]},)"
      R"({"sample":"b\n","line_protocol":"m v=1\n","warnings":["w1","w2"],"error":"bad","metrics":[)"
      R"({"name":"m","time":"t","tags":{"b":"1","a":"\u00e9"},"fields":{"x":1.50,"y":{"z":[]}}},)"
      R"({"name":"n","time":"t"}]}]})",
      R"({"abi":1,"results":[{"sample":"s","metrics":[)" + many + "]}]}",
  };
  for (const std::string& answer : answers) {
    Result<wasm::TelegrafParseResponse> r = wasm::read_telegraf_answer(answer);
    ASSERT_TRUE(r.ok()) << answer.substr(0, 200);
    Json summary = summarize_telegraf_results(r->results);
    Json document = wasm::telegraf_response_json(*r);
    // The expected document is the response's JSON with the summary added as "summary",
    // pretty-printed and ended with a line feed.
    document["summary"] = summary;
    std::string written;
    int pieces = 0;
    // The sink gathers each piece and counts it; returning an empty Status lets writing go on.
    ASSERT_TRUE(write_telegraf_json(*r, summary, [&](std::string_view text) -> Status {
                  written += text;
                  ++pieces;
                  return {};
                }).ok());
    EXPECT_EQ(written, json::dump_pretty(document) + "\n") << answer.substr(0, 200);
    // Only the answer of more than 100000 bytes may come in several pieces; the small ones must
    // arrive whole.
    EXPECT_EQ(pieces > 1, answer.size() > 100000) << answer.substr(0, 200);
  }
}

// Equal counts tie to the greater text in byte order, so "1.9.0" beats "1.10.0" ('9' after '1')
// until the latter has more agents. The counts -1, 1.5, 18446744073709551615 or none do not let
// "a" win. An empty version, a key without a version, a group without a key, or groups as an
// object give none.
TEST(WasmModules, VersionInUseAndIndexName) {
  struct Case {
    const char* summary;
    std::optional<std::string> version;
  } cases[] = {
      {R"({"groups":[{"key":{"version":"1.9.0"},"count":5},{"key":{"version":"1.10.0"},"count":5}]})", "1.9.0"},
      {R"({"groups":[{"key":{"version":"1.9.0"},"count":5},{"key":{"version":"1.10.0"},"count":6}]})", "1.10.0"},
      {R"({"groups":[{"key":{"version":"a"},"count":-1},{"key":{"version":"b"},"count":1.5}]})", "b"},
      {R"({"groups":[{"key":{"version":"a"},"count":18446744073709551615},{"key":{"version":"b"}}]})", "b"},
      {R"({"groups":[{"key":{"version":""},"count":5},{"key":{},"count":9},{"count":1}]})", std::nullopt},
      {R"({"groups":[]})", std::nullopt},
      {R"({"groups":{}})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(best_summary_version(Json::parse(c.summary)), c.version) << c.summary;
  // A version from the server is one whole file name component, whatever it holds.
  const std::pair<std::string, std::string> names[] = {
      {"1.30/rc1\\x", "vector-1.30_rc1_x-vrl.sha256"},
      {std::string("1.2\0/../x", 9), "vector-1.2__.._x-vrl.sha256"},
      {"1.2\n\x1b[2J", "vector-1.2__[2J-vrl.sha256"},
      {"..", "vector-unnamed-vrl.sha256"},
  };
  for (const auto& [version, name] : names) EXPECT_EQ(wasm_index_file_name("vector", version, "vrl"), name);
  // A 5000-character version is cut so the whole name stays within 255 - 18 bytes.
  EXPECT_LE(wasm_index_file_name("telegraf", std::string(5000, 'v'), "parsers-parquet").size(), 255u - 18);
}

}  // namespace
}  // namespace qm
