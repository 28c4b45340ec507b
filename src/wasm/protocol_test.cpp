#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "wasm/protocol.h"
#include "wasm/telegraf.h"
#include "wasm/vrl.h"

namespace qm::wasm {
namespace {

// The error's display text, or "" for success.
template <class T>
std::string failure(const Result<T>& r) {
  return r.ok() ? "" : r.error().message();
}

constexpr const char* kVrlHead = R"("abi":1,"vector_version":"0.40","vrl_version":"0.19","compiled":true)";

// The answer's text is checked without building values; it must accept
// exactly what the generic reader accepts.
TEST(RecordReader, AcceptsWhatTheGenericReaderAccepts) {
  const std::string deep(127, '['), deeper(128, '[');
  const char* texts[] = {
      "{}", " [ ] ", "{\"a\":[1,-2,3.5,-0,0.0,1e3,1E-2,true,false,null,\"x\"]}", "{\"a\" : {\"b\" : [ ] } }\n",
      "\"\\u00e9\\n\\\"\"", "\"\\ud800\"", "\"\xc3\xa9\"", "\"\xff\"", "\"a\tb\"", "01", "1.", ".5", "-", "1e", "1e999",
      "12345678901234567890", "1.5e+10", "+1", "[1,]", "[,1]", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{,}", "{1:2}",
      "[1 2]", "{\"a\":1 \"b\":2}", "tru", "nulll", "[1]]", "[[1]", "", "  ", "\"open", "\"\\x\"", "[1] 2",
      "\xef\xbb\xbf{}", "{\"a\":1}\r\n\t",
  };
  std::vector<std::string> cases(std::begin(texts), std::end(texts));
  cases.push_back(deep + std::string(127, ']'));
  cases.push_back(deeper + std::string(128, ']'));
  for (const std::string& text : cases)
    EXPECT_EQ(RecordReader::open(text).ok(), json::parse(text).ok()) << text;
}

TEST(VrlAnswer, ReadsAndRefuses) {
  struct Case {
    std::string answer;
    const char* error;  // prefix of the message; null when accepted
  } cases[] = {
      {std::string("{") + kVrlHead + "}", nullptr},
      {std::string("{") + kVrlHead + R"(,"error":null,"extra":[1,{"x":2}]})", nullptr},
      {std::string("{") + kVrlHead + R"(,"abi2":5,"results":[[{"a":1},null,false]]})", nullptr},
      {R"({"error":"bad program"})", "bad program"},
      {R"({"error":"","abi":"x"})", ""},  // an empty refusal is still a refusal, with no text
      {R"({"error":"no","compiled":"yes"})", "no"},
      {R"({"error":3})", "invalid module response: invalid type: integer, expected a string"},
      {R"({"abi":1,"vector_version":"0.40","vrl_version":"0.19"})",
       "invalid module response: missing field `compiled`"},
      {R"({"compiled":true})", "invalid module response: missing field `abi`"},
      {std::string("{") + kVrlHead + R"(,"compiled":false})", "invalid module response: duplicate field `compiled`"},
      {std::string("{") + kVrlHead + R"(,"results":[[{"a":1}]]})",
       "invalid module response: invalid length 1, expected struct VrlResult with 4 elements"},
      {std::string("{") + kVrlHead + R"(,"diagnostics":[{"severity":"e","code":1,"message":"m","labels":[["l",true,1]]}]})",
       "invalid module response: invalid length 3, expected struct VrlLabel with 4 elements"},
      {std::string("{") + kVrlHead + R"(,"abi":4294967296})", "invalid module response: duplicate field `abi`"},
      {R"(["1","2"])", "invalid module response: invalid type: sequence"},
      {"", "invalid module response: "},
      {std::string("{") + kVrlHead + "} x", "invalid module response: "},
      {std::string("{") + kVrlHead + "}\n\t ", nullptr},
  };
  for (const Case& c : cases) {
    Result<VrlResponse> r = read_vrl_answer(c.answer);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.answer << " -> " << failure(r);
    } else {
      ASSERT_FALSE(r.ok()) << c.answer;
      EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << c.answer << " -> " << r.error().message();
      if (!*c.error) {
        EXPECT_EQ(r.error().message(), "");
      }
    }
  }
}

TEST(VrlAnswer, WrittenBackWithEveryField) {
  Result<VrlResponse> r = read_vrl_answer(std::string("{") + kVrlHead +
                                          R"(,"results":[{"event":{"b":1,"a":2},"output":null,"dropped":true},
                                          {"event":1,"output":{"z":1.0},"dropped":false,"error":"e"}]})");
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_EQ(json::dump(vrl_response_json(*r)),
            R"({"abi":1,"compiled":true,"diagnostics":[],"diagnostics_text":"","results":[)"
            R"({"dropped":true,"error":null,"event":{"a":2,"b":1},"output":null},)"
            R"({"dropped":false,"error":"e","event":1,"output":{"z":1.0}}],"vector_version":"0.40","vrl_version":"0.19"})");
}

TEST(VrlRequest, DeclarationOrderAndOptionalKeys) {
  VrlRunRequest plain;
  plain.program = "x = 1";
  plain.events = {Json::parse(R"({"b":1,"a":[true]})")};
  plain.default_time = "2024-01-01T00:00:00Z";
  EXPECT_EQ(vrl_request_json(plain),
            R"({"abi":1,"program":"x = 1","events":[{"a":[true],"b":1}],"default_time":"2024-01-01T00:00:00Z"})");
  VrlRunRequest full = plain;
  full.timezone = "Europe/Paris";
  full.enrichment_tables["t"] = {Json::parse(R"({"y":"2","x":"1"})")};
  EXPECT_EQ(vrl_request_json(full),
            R"({"abi":1,"program":"x = 1","events":[{"a":[true],"b":1}],"default_time":"2024-01-01T00:00:00Z",)"
            R"("timezone":"Europe/Paris","enrichment_tables":{"t":[{"x":"1","y":"2"}]}})");
}

TEST(TelegrafAnswer, ChecksInOrder) {
  struct Case {
    std::string answer;
    std::string error;
  } cases[] = {
      {R"({"abi":1,"results":[]})", ""},
      {R"([1,"v",[["s",[["m",{"t":"1"},{"f":1.0},"now"]]]]])", ""},
      {R"({"abi":2,"error":"refused","results":[],"other":"junk"})", "refused"},
      {R"({"abi":2,"results":[]})", "invalid module response: module answered with abi 2"},
      {R"({"abi":1})", "invalid module response: no results"},
      {R"({"abi":1,"results":null})", "invalid module response: no results"},
      {R"({"results":[]})", "invalid module response: missing field `abi`"},
      {R"({"abi":-1,"results":[]})", "invalid module response: invalid type: integer, expected u32"},
      {R"({"abi":1,"results":[{"sample":"a","metrics":[{"name":"m"}]}]})",
       "invalid module response: missing field `time`"},
      {R"({"abi":1,"results":[{"sample":"a","metrics":[{"name":"m","time":"t","tags":{"k":1}}]}]})",
       "invalid module response: invalid type: integer, expected a string"},
      {R"({"abi":1,"results":[{"sample":"a","sample":"b"}]})", "invalid module response: duplicate field `sample`"},
      {R"({"abi":1,"results":[["s"],[]]})",
       "invalid module response: invalid length 0, expected struct SampleResult with 5 elements"},
      {R"({"abi":1,"results":[]}{"abi":1})", "invalid module response: "},
      {"{\"abi\":1,\"results\":[]}\n", ""},
  };
  for (const Case& c : cases) {
    Result<TelegrafParseResponse> r = read_telegraf_answer(c.answer);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.answer << " -> " << failure(r);
    } else {
      ASSERT_FALSE(r.ok()) << c.answer;
      EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << c.answer << " -> " << r.error().message();
    }
  }
}

TEST(TelegrafAnswer, ErrorsNameTheirPlace) {
  Result<TelegrafParseResponse> r = read_telegraf_answer("{\"abi\":1,\n\"results\":[{\"x\":1}]}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid module response: missing field `sample` at line 2 column 18");
}

TEST(TelegrafAnswer, NumbersKeepTheirForm) {
  Result<TelegrafParseResponse> r = read_telegraf_answer(
      R"({"abi":1,"telegraf_version":"1.30","results":[{"sample":"s","metrics":[{"name":"m","time":"t",)"
      R"("fields":{"f":1.0,"i":-2,"u":18446744073709551615}}]}]})");
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_EQ(json::dump(telegraf_response_json(*r)),
            R"({"abi":1,"results":[{"error":null,"line_protocol":"","metrics":[{"fields":{"f":1.0,"i":-2,)"
            R"("u":18446744073709551615},"name":"m","tags":{},"time":"t"}],"sample":"s","warnings":[]}],)"
            R"("telegraf_version":"1.30"})");
}

// Metrics are kept as places in the answer; what they print must be what
// the generic reader makes of the same metric: escapes decoded, keys in
// order, of a repeated key the last.
TEST(TelegrafAnswer, MetricsReadAsTheGenericReaderReadsThem) {
  std::string many_tags;  // past the short sort, with repeats
  for (int i = 0; i < 40; ++i) many_tags += fmt::format(R"({}"k{}":"v{}")", i ? "," : "", (i * 7) % 23, i);
  const std::string metrics[] = {
      R"({"name":"cpu","tags":{"z":"1","a":"2","m":"3"},"fields":{"u":12.50,"c":-3,"ok":true,"n":"fine"},"time":"t"})",
      R"({"time":"t\u00e9","fields":{},"name":"c\"q\n","tags":{}})",
      R"({"name":"m","time":"t","tags":{"k\u0041":"x\ty","kA":"plain","k":"a","k":"b"},)"
      R"("fields":{"f":1,"f":[1,{"x":null}],"\u00e9":1e2}})",
      R"({"name":"m","time":"t","tags":{)" + many_tags + R"(},"fields":{"b":1,"a":2,"b":3}})",
      R"(["m",{"b":"1","a":"2"},{"y":-0,"x":0.0},"t"])",
      R"({"name":"m","time":"t"})",
  };
  for (const std::string& metric : metrics) {
    Result<TelegrafParseResponse> r =
        read_telegraf_answer(R"({"abi":1,"results":[{"sample":"s","metrics":[)" + metric + "]}]}");
    ASSERT_TRUE(r.ok()) << metric << " -> " << failure(r);
    Json expected = *json::parse(metric);
    if (expected.is_array())
      expected = {{"name", expected[0]}, {"tags", expected[1]}, {"fields", expected[2]}, {"time", expected[3]}};
    if (!expected.contains("tags")) expected["tags"] = Json::object();
    if (!expected.contains("fields")) expected["fields"] = Json::object();
    EXPECT_EQ(json::dump(telegraf_response_json(*r)["results"][0]["metrics"][0]), json::dump(expected)) << metric;
  }
}

TEST(TelegrafRequest, KeysInProtocolOrder) {
  TelegrafParseInput input{"json_v2", "[x]\n", {{"a.json", "e30="}}, std::nullopt, std::nullopt, 1};
  EXPECT_EQ(telegraf_request_json(input, "T"),
            R"({"abi":1,"parser":"json_v2","config_toml":"[x]\n","default_time":"T",)"
            R"("samples":[{"name":"a.json","data_b64":"e30="}]})");
  input.metric_name = "m";
  EXPECT_EQ(telegraf_request_json(input, "T").substr(0, 72),
            R"({"abi":1,"parser":"json_v2","config_toml":"[x]\n","metric_name":"m","def)");
  EXPECT_EQ(telegraf_parser_module("parquet"), "parsers-parquet");
  EXPECT_EQ(telegraf_parser_module("Parquet"), "parsers");
}

}  // namespace
}  // namespace qm::wasm
