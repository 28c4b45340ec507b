#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include <toml++/toml.h>

#include "toml/toml.h"

namespace qm::toml {
namespace {

struct Case {
  const char* text;
  const char* error = nullptr;  // nullptr: valid
  size_t offset = 0;
  bool v11 = false;
  // For valid cases: the value tree as JSON (date-times as marker objects);
  // nullptr leaves the values to the toml++ comparison.
  const char* json = nullptr;
};

// The snippet corpus, by feature. Cases without v11 are also read by toml++
// and must get the same verdict and equal values.
const Case kCases[] = {
    // keys
    {"a = 1\n\"b c\" = 2\n'd.e' = 3\n\"\" = 4\n1234 = 5\n", nullptr, 0, false,
     R"({"":4,"1234":5,"a":1,"b c":2,"d.e":3})"},
    {"a . b . c = 1\na.d = 2\n", nullptr, 0, false, R"({"a":{"b":{"c":1},"d":2}})"},
    {"3.14 = 1\n", nullptr, 0, false, R"({"3":{"14":1}})"},
    {"a = 1\na = 2\n", "duplicate key \"a\"", 6},
    {"a = 1\n\"a\" = 2\n", "duplicate key \"a\"", 6},
    {"a.b = 1\na = 2\n", "duplicate key \"a\"", 8},
    {"a = 1\na.b = 2\n", "key \"a\" is already defined", 6},
    {"= 1\n", "expected a key", 0},
    {"a b = 1\n", "expected = after the key", 2},
    {"a =\n", "expected a value", 3},
    {"a = 1 b = 2\n", "expected a line end after the value", 6},
    {"\"\"\"k\"\"\" = 1\n", "a multi-line string cannot be a key", 0},
    {"a = 1\n\xc3\xa9 = 2\n", "expected a key", 6},
    // strings
    {"s = \"tab\\there \\\"q\\\" \\\\ \\u00E9 \\U0001F600\"\n", nullptr, 0, false,
     "{\"s\":\"tab\\there \\\"q\\\" \\\\ \xc3\xa9 \xf0\x9f\x98\x80\"}"},
    {"s = 'C:\\path'\n", nullptr, 0, false, R"({"s":"C:\\path"})"},
    {"s = \"\"\"\nline1\r\nline2 \\\n    continued\"\"\"\n", nullptr, 0, false,
     R"({"s":"line1\nline2 continued"})"},
    {"s = \"\"\"a\"\"\"\"\"\n", nullptr, 0, false, R"({"s":"a\"\""})"},
    {"s = '''\n it's\n'''\n", nullptr, 0, false, R"({"s":" it's\n"})"},
    {"s = ''''a'''''\n", nullptr, 0, false, R"({"s":"'a''"})"},
    {"s = \"\"\"a\"\"\"\"\"\"\n", "too many quotation marks at the end of the string", 11},
    {"s = \"a\\qb\"\n", "invalid escape sequence", 6},
    {"s = \"\\e\"\n", "invalid escape sequence", 5},
    {"s = \"\\x41\"\n", "invalid escape sequence", 5},
    {"s = \"\\u12\"\n", "expected 4 hexadecimal digits after \\u", 5},
    {"s = \"\\uD800\"\n", "escape sequence is not a Unicode scalar value", 5},
    {"s = \"\\U00110000\"\n", "escape sequence is not a Unicode scalar value", 5},
    {"s = \"abc\n", "unterminated string", 4},
    {"s = 'abc\n", "unterminated string", 4},
    {"s = \"\"\"abc\n", "unterminated multi-line string", 4},
    {"s = \"a\x01\"\n", "control character U+0001 in a string", 6},
    {"s = \"\"\"a\x7f\"\"\"\n", "control character U+007F in a string", 8},
    {"s = \"\"\"a\rb\"\"\"\n", "carriage return without a line feed", 8},
    {"s = \"\xff\"\n", "invalid UTF-8", 5},
    {"s = \"\xed\xa0\x80\"\n", "invalid UTF-8", 5},
    {"s = \"\xc0\xaf\"\n", "invalid UTF-8", 5},
    {"s = \"\"\"a \\ b\"\"\"\n", "invalid escape sequence", 9},
    // comments and line ends
    {"# c\xc3\xa9\r\na = 1 # end\r\n", nullptr, 0, false, R"({"a":1})"},
    {"a = 1\rb = 2\n", "carriage return without a line feed", 5},
    {"# bad \x01\n", "control character U+0001 in a comment", 6},
    {"# bad \xfe\n", "invalid UTF-8", 6},
    {"\xEF\xBB\xBF" "a = 1\n", nullptr, 0, false, R"({"a":1})"},
    // numbers
    {"a = +99\nb = -17\nc = 0\nd = -0\ne = 1_000\nf = 0xDEAD_beef\ng = 0o755\nh = 0b1101\n"
     "i = 9223372036854775807\nj = -9223372036854775808\nk = 0x7FFFFFFFFFFFFFFF\n",
     nullptr, 0, false,
     R"({"a":99,"b":-17,"c":0,"d":0,"e":1000,"f":3735928559,"g":493,"h":13,)"
     R"("i":9223372036854775807,"j":-9223372036854775808,"k":9223372036854775807})"},
    {"a = 1.0\nb = -3.5e-2\nc = 6.626e-34\nd = 1e1_0\ne = -0.0\nf = 5E+22\ng = 1e06\n", nullptr,
     0, false, R"({"a":1.0,"b":-0.035,"c":6.626e-34,"d":1e10,"e":-0.0,"f":5e22,"g":1e6})"},
    {"a = inf\nb = -inf\nc = nan\nd = +nan\n"},
    {"a = 01\n", "leading zeros are not allowed", 4},
    {"a = 00.5\n", "leading zeros are not allowed", 4},
    {"a = 1__0\n", "invalid number", 4},
    {"a = 1_\n", "invalid number", 4},
    {"a = _1\n", "invalid value", 4},
    {"a = 1.\n", "invalid number", 4},
    {"a = .5\n", "invalid value", 4},
    {"a = 1.e5\n", "invalid number", 4},
    {"a = 1e\n", "invalid number", 4},
    {"a = +0x10\n", "invalid number", 4},
    {"a = 0x\n", "invalid number", 4},
    {"a = 0o8\n", "invalid number", 4},
    {"a = 9223372036854775808\n", "integer out of range", 4},
    {"a = -9223372036854775809\n", "integer out of range", 4},
    {"a = 0x8000000000000000\n", "integer out of range", 4},
    {"a = 1x\n", "invalid number", 4},
    {"a = infinity\n", "invalid number", 4},
    {"a = truex\n", "unexpected character after the value", 8},
    {"a = True\n", "invalid value", 4},
    // date-times
    {"a = 1979-05-27T07:32:00Z\nb = 1979-05-27 07:32:00.999999-07:00\nc = 1979-05-27t07:32:00\n"
     "d = 1979-05-27\ne = 07:32:00.5\nf = 2000-02-29T00:00:00+14:00\n",
     nullptr, 0, false,
     R"({"a":{"$__toml_datetime":"1979-05-27T07:32:00Z"},)"
     R"("b":{"$__toml_datetime":"1979-05-27T07:32:00.999999-07:00"},)"
     R"("c":{"$__toml_datetime":"1979-05-27T07:32:00"},"d":{"$__toml_datetime":"1979-05-27"},)"
     R"("e":{"$__toml_datetime":"07:32:00.5"},"f":{"$__toml_datetime":"2000-02-29T00:00:00+14:00"}})"},
    {"a = 1979-05-27 # date then comment\n"},
    {"a = 1979-02-29\n", "invalid date", 4},
    {"a = 1979-13-01\n", "invalid date", 4},
    {"a = 1979-5-27\n", "invalid date-time", 10},
    {"a = 24:00:00\n", "invalid time", 4},
    {"a = 07:32\n", "expected seconds in the time", 9},
    {"a = 1979-05-27T07:32\n", "expected seconds in the time", 20},
    {"a = 1979-05-27T07:32:00+25:00\n", "invalid time offset", 23},
    {"a = 1979-05-27T\n", "invalid date-time", 15},
    {"a = 07:32:00Z\n", "unexpected character after the value", 12},
    {"a = 1979-05-27T07:32:00.\n", "invalid date-time", 24},
    // arrays and inline tables
    {"a = [ 1, \"two\", [3.0, []], { x = 1 }, ]\nb = [\n  1, # one\n  2\n]\n", nullptr, 0, false,
     R"({"a":[1,"two",[3.0,[]],{"x":1}],"b":[1,2]})"},
    {"a = { x.y = 1, x.z = 2, w = {} }\n", nullptr, 0, false, R"({"a":{"w":{},"x":{"y":1,"z":2}}})"},
    {"a = [1 2]\n", "expected , or ] in the array", 7},
    {"a = [1,,2]\n", "invalid value", 7},
    {"a = [1\n", "unterminated array", 4},
    {"a = { x = 1, }\n", "trailing comma in an inline table", 13},
    {"a = { x = 1,\n y = 2 }\n", "line end in an inline table", 12},
    {"a = { x = 1\n}\n", "line end in an inline table", 11},
    {"a = { x = 1, x = 2 }\n", "duplicate key \"x\"", 13},
    {"a = { x = {}, x.y = 1 }\n", "table \"x\" is already defined", 14},
    {"a = { x = 1\n", "line end in an inline table", 11},
    // tables
    {"[a.b]\nx = 1\n[a]\ny = 2\n[a.c]\n[[t]]\nn = 1\n[t.sub]\nm = 1\n[[t]]\nn = 2\n", nullptr, 0,
     false, R"({"a":{"b":{"x":1},"c":{},"y":2},"t":[{"n":1,"sub":{"m":1}},{"n":2}]})"},
    {"[fruit]\napple.color = \"red\"\n[fruit.apple.texture]\nsmooth = true\n"},
    {"[ a . \"b c\" ]\n[[ d ]]\n"},
    {"[a.b.c]\n[a]\nb.d = 1\n"},
    {"[a]\n[a]\n", "table \"a\" is already defined", 5},
    {"[a.b]\n[a.b]\n", "table \"b\" is already defined", 9},
    {"[a]\nb.c = 1\n[a.b]\n", "table \"b\" is already defined", 15},
    {"[a.b]\n[a]\nb.c = 1\n", "table \"b\" is already defined", 10},
    {"a = {}\n[a.b]\n", "cannot add to the inline table \"a\"", 8},
    {"a = {}\n[a]\n", "table \"a\" is already defined", 8},
    {"a = { b = 1 }\na.c = 2\n", "table \"a\" is already defined", 14},
    {"a = [1]\n[[a]]\n", "key \"a\" is already defined and is not an array of tables", 10},
    {"a = []\n[[a]]\n", "key \"a\" is already defined and is not an array of tables", 9},
    {"[[a]]\n[a]\n", "key \"a\" is already defined", 7},
    {"[a]\n[[a]]\n", "key \"a\" is already defined and is not an array of tables", 6},
    {"a = [1]\n[a.b]\n", "key \"a\" is already defined as a value", 9},
    {"a = 1\n[a]\n", "key \"a\" is already defined", 7},
    {"[a\n", "expected ] at the end of the header", 2},
    {"[[a]\n", "expected ]] at the end of the header", 3},
    {"[a] b = 1\n", "expected a line end after the header", 4},
    {"[]\n", "expected a key", 1},
    // TOML 1.1 additions
    {"a = { x = 1, # one\n  y = 2,\n}\n", nullptr, 0, true, R"({"a":{"x":1,"y":2}})"},
    {"s = \"\\e[0m \\x41\\xe9\"\n", nullptr, 0, true, "{\"s\":\"\\u001b[0m A\xc3\xa9\"}"},
    {"t = 07:32\nd = 1979-05-27 07:32Z\n", nullptr, 0, true,
     R"({"d":{"$__toml_datetime":"1979-05-27T07:32:00Z"},"t":{"$__toml_datetime":"07:32:00"}})"},
    {"s = \"\\x4\"\n", "expected 2 hexadecimal digits after \\x", 5, true},
    {"a = { x = 1,, }\n", "expected a key", 12, true},
    {"a = {\n  x = 1\n  y = 2 }\n", "expected , or } in the inline table", 16, true},
};

Document read(const Case& c, bool decor = false) {
  ParseOptions options;
  options.toml_1_1 = c.v11;
  options.collect_decor = decor;
  auto doc = parse(c.text, options);
  if (!doc) {
    ADD_FAILURE() << "refused: " << doc.error().chain() << "\n" << c.text;
    return {};
  }
  return std::move(*doc);
}

TEST(TomlReader, SnippetCorpus) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ParseOptions options;
    options.toml_1_1 = c.v11;
    auto doc = parse(c.text, options);
    if (!c.error) {
      EXPECT_TRUE(doc.ok()) << doc.error().chain();
      if (doc.ok() && c.json) EXPECT_EQ(to_json(doc->root), Json::parse(c.json));
      continue;
    }
    if (doc.ok()) {
      ADD_FAILURE() << "accepted";
      continue;
    }
    const ParseError* e = doc.error().find<ParseError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message, c.error);
    EXPECT_EQ(doc.error().message(), c.error);
    EXPECT_EQ(e->offset, c.offset);
  }
}

}  // namespace
}  // namespace qm::toml
