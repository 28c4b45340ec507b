/*
 * Pins the behaviour of the JSON reader and writer. On the reading side it checks which number
 * type each literal becomes, the exact message and line and column of each error, the 127-level
 * nesting limit, duplicate-key refusal, element-by-element streaming of one member, and the memory
 * budget. On the writing side it checks escaping, byte-ordered members, the pretty layout, pretty
 * text handed out in pieces, and doubles that read back bit for bit.
 */
#include "base/json.h"
#include "base/json_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace qm {
namespace {

// Puts `levels` copies of `open` around a 0 and closes them again. For example, nested(2, "[",
// "]") gives "[[0]]", whose 0 sits at depth 2.
std::string nested(int levels, std::string_view open, std::string_view close) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += open;
  s += "0";
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

TEST(JsonRead, NumberForms) {
  struct Case {
    const char* text;
    Json::value_t type;
    const char* written;
  };
  // An integer that fits uint64 stays unsigned, and a negative one that fits int64 stays signed.
  // Anything else becomes a double, including -0, any fraction or exponent, and integers just past
  // either limit. Doubles are written with ".0" or an exponent so they read back as doubles. Per
  // these cases, 1e15 is written out in full but 1e16 keeps an exponent, 0.00001 is written in
  // full but 0.000001 becomes 1e-6, and 1e-400 underflows to zero instead of failing.
  const Case cases[] = {
      {"0", Json::value_t::number_unsigned, "0"},
      {"18446744073709551615", Json::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", Json::value_t::number_float, "1.8446744073709552e19"},
      {"-1", Json::value_t::number_integer, "-1"},
      {"-9223372036854775808", Json::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", Json::value_t::number_float, "-9.223372036854776e18"},
      {"-0", Json::value_t::number_float, "-0.0"},
      {"-0.0", Json::value_t::number_float, "-0.0"},
      {"1.0", Json::value_t::number_float, "1.0"},
      {"1E2", Json::value_t::number_float, "100.0"},
      {"0.5", Json::value_t::number_float, "0.5"},
      {"0.1", Json::value_t::number_float, "0.1"},
      {"1e15", Json::value_t::number_float, "1000000000000000.0"},
      {"1e16", Json::value_t::number_float, "1e16"},
      {"123456.789e3", Json::value_t::number_float, "123456789.0"},
      {"0.00001", Json::value_t::number_float, "0.00001"},
      {"0.000001", Json::value_t::number_float, "1e-6"},
      {"1.5e-7", Json::value_t::number_float, "1.5e-7"},
      {"1.7976931348623157e308", Json::value_t::number_float, "1.7976931348623157e308"},
      {"5e-324", Json::value_t::number_float, "5e-324"},
      {"1e-400", Json::value_t::number_float, "0.0"},
      {"-1e-400", Json::value_t::number_float, "-0.0"},
      {"0.0000e99999", Json::value_t::number_float, "0.0"},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().chain();
    EXPECT_EQ(v->type(), c.type) << c.text;
    EXPECT_EQ(json::dump(*v), c.written) << c.text;
  }
  // The stored double for "-0" is a negative zero, not the integer 0.
  EXPECT_TRUE(std::signbit(json::parse("-0")->get<double>()));
}

TEST(JsonRead, Errors) {
  // Columns count characters from 1, and end of input is reported one past the last character: "
  // " gives column 3. In "[\"é€\", x]" the x is at column 8, although é and € take five bytes. A
  // number out of range points at its first character, while a malformed one points at the
  // offending character. A leading byte-order mark is not skipped.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  ", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 1"},
      {"[-1e309]", "number out of range at line 1 column 2"},
      {"0.01e311", "number out of range at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 3"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"-", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 5"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 2"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "unpaired surrogate in \\u escape at line 1 column 2"},
      {"\"\\udc00\"", "unpaired surrogate in \\u escape at line 1 column 2"},
      {"\"\\ud800\\u0041\"", "unpaired surrogate in \\u escape at line 1 column 2"},
      {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[\n  tru]", "expected value at line 2 column 6"},
      {"{\"é€\":\n x}", "expected value at line 2 column 2"},
      {"[\"é€\", x]", "expected value at line 1 column 8"},
  };
  for (const auto& [text, message] : cases) {
    auto v = json::parse(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().chain(), message) << text;
  }
}

TEST(JsonRead, DepthLimit) {
  // For both arrays and objects, 127 levels read and 128 fail. The error points just past the
  // 127th opener: column 128 for "[" (127×1+1), and column 636 for the five-character {"k":
  // (127×5+1).
  for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}}) {
    EXPECT_TRUE(json::parse(nested(127, open, close))) << open;
    auto deep = json::parse(nested(128, open, close));
    ASSERT_FALSE(deep) << open;
    EXPECT_EQ(deep.error().chain(), "nesting deeper than 127 levels at line 1 column " +
                                        std::to_string(127 * std::string_view(open).size() + 1));
  }
  // Far past the limit the reader stops early rather than recursing on.
  EXPECT_FALSE(json::parse(std::string(1'000'000, '[')));
}

TEST(JsonRead, StringsAndMembers) {
  auto v = json::parse(R"( { "b" : [true, false, null], "a": "\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t\u0000",
                             "a": {"z": 1, "y": {}}, "c": [] } )");
  // The second "a" replaces the first whole, array and all. Its members y and z come out sorted.
  ASSERT_TRUE(v) << v.error().chain();
  // The last of two equal keys wins; members come out in byte order.
  EXPECT_EQ(json::dump(*v), R"({"a":{"y":{},"z":1},"b":[true,false,null],"c":[]})");
  auto s = json::parse(R"("\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t\u0000\u001F")");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->get<std::string>(), std::string("é😀\"\\/\b\f\n\r\t\0\x1f", 16));
}

TEST(JsonRead, UniqueKeysRefusesARepeatAtAnyDepth) {
  // Equal keys in different objects are allowed: an outer and an inner "a", or "a" in two array
  // elements.
  EXPECT_TRUE(json::parse_unique_keys(R"({"a": {"a": 1}, "b": [{"a": 1}, {"a": 2}]})"));
  for (const char* text : {R"({"a": 1, "a": 1})", R"({"x": {"k": 1,
 "k": 2}})", R"([{"\u0061": 1, "a": 2}])"}) {
    auto v = json::parse_unique_keys(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().chain().rfind("duplicate key at line", 0), 0u) << v.error().chain();
  }
  EXPECT_EQ(json::parse_unique_keys(R"({"x": {"k": 1,
 "k": 2}})").error().chain(), "duplicate key at line 2 column 2");
}

TEST(JsonRead, StreamedMemberElementsComeOneByOne) {
  struct Case {
    const char* text;
    const char* elements;  // as a JSON array
    const char* rest;
  };
  const Case cases[] = {
      {R"({"t": [1, {"a": [2]}, "x"], "n": 1})", R"([1, {"a": [2]}, "x"])", R"({"n": 1, "t": []})"},
      {R"({"t": []})", "[]", R"({"t": []})"},
      // Only the top-level member, and only an array.
      {R"({"o": {"t": [1]}, "t": 5})", "[]", R"({"o": {"t": [1]}, "t": 5})"},
      {R"([{"t": [1]}])", "[]", R"([{"t": [1]}])"},
      // Each of a repeated member's arrays.
      {R"({"t": [1], "t": [2, 3]})", "[1, 2, 3]", R"({"t": []})"},
  };
  for (const Case& c : cases) {
    Json elements = Json::array();
    // The sink moves each element out. The returned value still holds the member, as an empty
    // array.
    auto rest = json::parse_streaming_member(c.text, "t", [&](Json& e) { elements.push_back(std::move(e)); });
    ASSERT_TRUE(rest) << c.text;
    EXPECT_EQ(elements, Json::parse(c.elements)) << c.text;
    EXPECT_EQ(*rest, Json::parse(c.rest)) << c.text;
  }
  // The plain reader's errors, the depth limit counted the same way.
  for (std::string text : {std::string(R"({"t": [1, 2)"), std::string(R"({"t": [1] x)"),
                           R"({"t": )" + nested(127, "[", "]") + "}"}) {
    // The streamed reader must give the plain reader's message, position included. In the third
    // text the object is one level and the 127 arrays are 127 more, so the limit is passed.
    auto streamed = json::parse_streaming_member(text, "t", [](Json&) {});
    auto plain = json::parse(text);
    ASSERT_FALSE(plain) << text;
    ASSERT_FALSE(streamed) << text;
    EXPECT_EQ(streamed.error().chain(), plain.error().chain());
  }
  // One level fewer, 1 + 126 = 127, is accepted: the streamed array counts toward depth like any
  // other.
  EXPECT_TRUE(json::parse_streaming_member(R"({"t": )" + nested(126, "[", "]") + "}", "t", [](Json&) {}));
}

// Every kind of value counts against the budget: a document of many of
// them is refused, with the budget as payload, where a few read.
TEST(JsonRead, MemoryBudgetCountsEveryKindOfValue) {
  // 64 << 10 is 65536 bytes, which the message shows as 64 KiB.
  constexpr uint64_t kBudget = 64 << 10;
  auto many = [](std::string_view open, const std::function<std::string(int)>& element, int count,
                 std::string_view close) {
    std::string text(open);
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + element(i);
    return text + std::string(close);
  };
  struct Case {
    const char* what;
    std::function<std::string(int)> text;  // of that many values
  };
  const Case cases[] = {
      {"empty objects", [&](int n) { return many("[", [](int) { return "{}"; }, n, "]"); }},
      {"empty arrays", [&](int n) { return many("[", [](int) { return "[]"; }, n, "]"); }},
      {"numbers", [&](int n) { return many("[", [](int) { return "0"; }, n, "]"); }},
      {"short strings", [&](int n) { return many("[", [](int) { return "\"\""; }, n, "]"); }},
      {"long strings",
       [&](int n) { return many("[", [](int) { return "\"" + std::string(100, 's') + "\""; }, n, "]"); }},
      {"members", [&](int n) { return many("{", [](int i) { return "\"" + std::to_string(i) + "\":0"; }, n, "}"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each kind of value is checked at 10 values, at 20,000 values under a budget a thousand times
    // larger, and at 20,000 values under this budget. The budget measures what is held once read,
    // not the text. For example, 20,000 "0" elements are only about 40,000 bytes of text, yet the
    // last read is refused.
    EXPECT_TRUE(json::parse(c.text(10), kBudget));
    const std::string large = c.text(20'000);
    EXPECT_TRUE(json::parse(large, kBudget * 1000));
    auto refused = json::parse(large, kBudget);
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().has<json::TooLarge>());
    EXPECT_EQ(refused.error().find<json::TooLarge>()->budget, kBudget);
    EXPECT_EQ(refused.error().chain().rfind("the document would take more than 64 KiB once read at line 1 column ", 0),
              0u)
        << refused.error().chain();
  }
  // The default budget is far above what ordinary documents take.
  EXPECT_TRUE(json::parse(many("[", [](int) { return "{}"; }, 100'000, "]")));
  // Streamed elements are dropped as they go, and so is what they took.
  const std::string items = many(R"({"items": [)", [](int) { return R"({"a": "b"})"; }, 20'000, "]}");
  size_t seen = 0;
  // Each {"a": "b"} is released once the sink returns, so the 20,000 of them never sum up against
  // the budget.
  EXPECT_TRUE(json::parse_streaming_member(items, "items", [&](Json&) { ++seen; }, kBudget));
  EXPECT_EQ(seen, 20'000u);
  // The same text read whole holds all 20,000 at once and exceeds 64 KiB.
  EXPECT_FALSE(json::parse(items, kBudget));
}

TEST(JsonWrite, StringsAreEscapedAsJsonRequires) {
  Json v = std::string("q\"b\\/\x01\x1f\x7f\n\t\b\f\ré\0", 16);
  EXPECT_EQ(json::dump(v), "\"q\\\"b\\\\/\\u0001\\u001f\x7f\\n\\t\\b\\f\\ré\\u0000\"");
  // Bytes that are not UTF-8 still give JSON that reads back.
  EXPECT_EQ(json::dump(Json("a\xff" "b\xe2\x82")), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
}

TEST(JsonWrite, CompactAndPretty) {
  Json v = {{"name", "web"}, {"Tags", Json::array()}, {"spec", {{"n", -3}, {"x", 1.0}, {"e", Json::object()}}},
            {"list", {1, Json::array({2}), nullptr}}, {"é", true}, {"z", "x"}};
  // Byte order puts "Tags" before the lowercase names and "é" last. The double 1.0 keeps its ".0".
  EXPECT_EQ(json::dump(v),
            R"({"Tags":[],"list":[1,[2],null],"name":"web","spec":{"e":{},"n":-3,"x":1.0},"z":"x","é":true})");
  // Two spaces per level, with each element on its own line. Empty arrays and objects stay as []
  // and {}.
  EXPECT_EQ(json::dump_pretty(v), R"({
  "Tags": [],
  "list": [
    1,
    [
      2
    ],
    null
  ],
  "name": "web",
  "spec": {
    "e": {},
    "n": -3,
    "x": 1.0
  },
  "z": "x",
  "é": true
})");
  EXPECT_EQ(json::dump_pretty(Json(7)), "7");
  // JSON has no NaN, so it is written as null.
  EXPECT_EQ(json::dump(Json(std::nan(""))), "null");
}

// Deep indents make the pretty text many times the document: it goes out
// in pieces of whole lines, which add up to the text written whole, and a
// failed piece ends the writing.
TEST(JsonWrite, PrettyTextInPieces) {
  Json deep = Json::array();
  for (int i = 0; i < 30'000; ++i) deep.push_back(i);
  // Wrapping the 30,000 numbers in 60 more arrays puts a deep indent before each number. At two
  // spaces a level that is over 100 spaces per line, several MB of text in all.
  for (int level = 0; level < 60; ++level) deep = Json::array({deep, level});
  std::vector<std::string> pieces;
  // Text already in the buffer goes out with the first piece. Whatever has not been handed out
  // when the call returns stays in `rest`.
  std::string rest = "[";
  ASSERT_TRUE(json::append_pretty(rest, deep, 2, [&](std::string_view piece) {
    pieces.emplace_back(piece);
    return Status{};
  }));
  ASSERT_GE(pieces.size(), 3u);
  std::string whole = "[";
  json::append_pretty(whole, deep, 2);
  std::string joined;
  for (const std::string& piece : pieces) {
    EXPECT_TRUE(piece.ends_with('\n'));
    // No piece reaches 2 MiB, so the whole text is never built at once.
    EXPECT_LT(piece.size(), 2u << 20);
    joined += piece;
  }
  // The pieces in order, then the unsent tail, equal the text built whole.
  EXPECT_TRUE(joined + rest == whole);

  int calls = 0;
  std::string cut;
  auto failed = json::append_pretty(cut, deep, 0, [&](std::string_view) {
    ++calls;
    return Status(Error("disk full"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), "disk full");
  // The first failing piece stops the writing, and its error is returned as is.
  EXPECT_EQ(calls, 1);
  EXPECT_LT(cut.size(), 2u << 20);
}

TEST(JsonWrite, DoublesReadBackExactly) {
  // The values include subnormals, the largest double, 9007199254740993.0 (not exact as a double),
  // and 1e21 and 1e22. Each must parse back to the identical double and stay number_float rather
  // than turn into an integer.
  for (double d : {0.1, 1.0 / 3, 2.5e-308, 123456789.125, -4.9406564584124654e-324, 9007199254740993.0,
                   1e21, 1e22, 1.7976931348623157e308}) {
    std::string text = json::dump(Json(d));
    auto back = json::parse(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->get<double>(), d) << text;
    EXPECT_EQ(back->type(), Json::value_t::number_float) << text;
  }
}

}  // namespace
}  // namespace qm
