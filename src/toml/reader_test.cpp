/*
 * Tests a TOML reader against a corpus of snippets, each with a verdict, an exact error message
 * and byte offset, or an expected value tree in JSON. Further tests check document order and table
 * origins, date-time lexemes, comment collection by key path, nesting limits, offset-to-line
 * mapping and large tables. The last two tests compare the reader with toml++ through
 * `disagreement`, first on the corpus and then on generated documents. Cases marked `v11` are
 * parsed with the TOML 1.1 option and are left out of the toml++ comparison.
 */
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "toml/testing.h"

namespace qm::toml {
namespace {

using testing::disagreement;
using testing::DocumentGenerator;

// One corpus entry. A case is valid exactly when `error` is null, and only then are `json` and the
// values compared.
struct Case {
  const char* text;
  const char* error = nullptr;  // nullptr: valid
  // Byte offset into `text` where the error is reported. For example, in "a = 1\na = 2\n" the
  // offset is 6, the first byte of the second `a`.
  size_t offset = 0;
  // Sets `ParseOptions::toml_1_1` for the parse and keeps the case out of
  // `AgreesWithTomlplusplusOnCorpus`.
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
    {"a = 1e400\n", "float out of range", 4},
    {"a = 1e-400\nb = 4.9e-324\n"},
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

// Parses a case with its TOML version and, optionally, comment collection. A refusal is recorded
// as a non-fatal failure, and a default `Document` is returned so the calling test keeps running.
// Callers that need the error itself use `parse` directly.
Document read(const Case& c, bool decor = false) {
  ParseOptions options;
  options.toml_1_1 = c.v11;
  options.collect_decor = decor;
  auto doc = parse(c.text, options);
  if (!doc) {
    // `chain()` prints the whole error chain, not only the outer message.
    ADD_FAILURE() << "refused: " << doc.error().chain() << "\n" << c.text;
    return {};
  }
  return std::move(*doc);
}

// Runs every case in one test and checks the verdict first, then either the values or the exact
// error.
TEST(TomlReader, SnippetCorpus) {
  for (const Case& c : kCases) {
    // Tags every failure with the snippet text, since all cases share this single test.
    SCOPED_TRACE(c.text);
    ParseOptions options;
    options.toml_1_1 = c.v11;
    auto doc = parse(c.text, options);
    // A valid case must be accepted. Its values are compared only when `json` is given, so cases
    // with only text just check acceptance.
    if (!c.error) {
      EXPECT_TRUE(doc.ok()) << doc.error().chain();
      if (doc.ok() && c.json) {
        // The expected strings list keys sorted, for example "" and "1234" before "a", although
        // the document declares "a" first.
        EXPECT_EQ(to_json(doc->root), Json::parse(c.json));
      }
      continue;
    }
    // A snippet that should fail but parses is reported once, and the loop moves on to the next
    // case.
    if (doc.ok()) {
      ADD_FAILURE() << "accepted";
      continue;
    }
    // The `ParseError` is looked up in the error chain. `ASSERT_NE` ends the test if none is
    // found, because the next lines dereference it.
    const ParseError* e = doc.error().find<ParseError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message, c.error);
    // The top-level message must be the same text as the `ParseError` message, so callers see it
    // unchanged.
    EXPECT_EQ(doc.error().message(), c.error);
    // For "a b = 1\n" the expected offset is 2, the position of `b`, where `=` was expected.
    EXPECT_EQ(e->offset, c.offset);
  }
}

// Entries keep first-appearance order. `t` is created implicitly by `[t.u]` before `[t]` defines
// it, so it still comes fourth, giving z, a, m, t, arr.
TEST(TomlReader, KeepsDocumentOrderAndTableOrigins) {
  auto doc = read({"z = 1\na.y = 2\nm = { k = 1 }\n[t.u]\n[t]\n[[arr]]\n"});
  std::vector<std::string> keys;
  for (const Entry& e : doc.root.entries()) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "t", "arr"}));
  // The kind records how each table arose: `a` only through the dotted key `a.y`, `m` as an inline
  // table.
  EXPECT_EQ(doc.root.find("a")->as_table().kind, TableKind::dotted);
  EXPECT_EQ(doc.root.find("m")->as_table().kind, TableKind::inline_table);
  const Table& t = doc.root.find("t")->as_table();
  // `t` reports `header` even though it first existed as the implicit parent of `[t.u]`.
  EXPECT_EQ(t.kind, TableKind::header);
  EXPECT_EQ(t.find("u")->as_table().kind, TableKind::header);
  const Array& arr = doc.root.find("arr")->as_array();
  EXPECT_EQ(arr.kind, ArrayKind::array_of_tables);
  // Each table inside an array of tables is marked `array_element`, separately from the array's
  // own kind.
  EXPECT_EQ(arr.items[0].as_table().kind, TableKind::array_element);
}

// The source text is kept as `lexeme`, while `rfc3339()` gives a normalized form. The case is
// parsed as TOML 1.1 because `07:32` has no seconds.
TEST(TomlReader, KeepsDateTimeLexemes) {
  auto doc = read({"a = 1979-05-27 07:32:00.5z\nb = 07:32\n", nullptr, 0, true});
  const DateTime& a = doc.root.find("a")->as_date_time();
  EXPECT_EQ(a.kind, DateTimeKind::offset_date_time);
  // The space separator and lowercase `z` survive in the lexeme. `rfc3339()` turns them into `T`
  // and `Z`.
  EXPECT_EQ(a.lexeme, "1979-05-27 07:32:00.5z");
  EXPECT_EQ(a.rfc3339(), "1979-05-27T07:32:00.5Z");
  // The fraction `.5` becomes 500000000 nanoseconds.
  EXPECT_EQ(a.nanosecond, 500000000u);
  const DateTime& b = doc.root.find("b")->as_date_time();
  EXPECT_EQ(b.lexeme, "07:32");
  // The missing seconds are written as `:00` in the RFC 3339 form only, while the lexeme keeps
  // "07:32".
  EXPECT_EQ(b.rfc3339(), "07:32:00");
}

// Comments attach to the key path of the next entry or header. Elements of an array of tables are
// addressed by index, as "0" and "1".
TEST(TomlReader, CollectsCommentsByKeyPath) {
  const char* text =
      "# top\n"
      "apiVersion = \"v1\"  # version \n"
      "\n"
      "# above spec\n"
      "[spec]\n"
      "  # above a.b\n"
      "a.b = [\n  1, # lost inside the array\n]  # after array\n"
      "x = { y = 1 } # after inline\n"
      "# above first stage\n"
      "[[spec.stages]]  # lost on the header line\n"
      "name = \"one\"\n"
      "# above second stage\n"
      "[[spec.stages]]\n"
      "# above name\n"
      "name = \"two\"\n"
      "[spec.stages.inner]\n"
      "# end 1\n"
      "\n"
      "   # end 2\t\n";
  // `read` with `decor` set turns on `collect_decor`.
  Decor d = read({text}, true).decor;
  using Lines = std::vector<std::string>;
  // Only own-line comments before an entry or header are leading. Comments inside the array and on
  // the `[[spec.stages]]` line are not collected, and the indented "# above a.b" is stored without
  // its indent.
  EXPECT_EQ(d.leading, (std::map<KeyPath, Lines>{
                           {{"apiVersion"}, {"# top"}},
                           {{"spec"}, {"# above spec"}},
                           {{"spec", "a", "b"}, {"# above a.b"}},
                           {{"spec", "stages", "0"}, {"# above first stage"}},
                           {{"spec", "stages", "1"}, {"# above second stage"}},
                           {{"spec", "stages", "1", "name"}, {"# above name"}},
                       }));
  // An end-of-line comment loses trailing whitespace: "# version " becomes "# version". Comments
  // after a multi-line array's closing bracket or after an inline table still count.
  EXPECT_EQ(d.end_of_line, (std::map<KeyPath, std::string>{
                               {{"apiVersion"}, "# version"},
                               {{"spec", "a", "b"}, "# after array"},
                               {{"spec", "x"}, "# after inline"},
                           }));
  // Comments after the last entry become `trailing`. Blank lines are dropped, and surrounding
  // spaces and tabs are trimmed, as in "# end 2".
  EXPECT_EQ(d.trailing, (Lines{"# end 1", "# end 2"}));
  // Without the option nothing is collected.
  EXPECT_TRUE(read({text}).decor.leading.empty());
}

// Containers nested deeper than `kMaxDepth` are rejected with a fixed message, whether they are
// arrays, inline tables or dotted key segments.
TEST(TomlReader, BoundsNesting) {
  // Builds "a = " followed by `n` openers, the value 1 and `n` closers, for example "a = [[1]]\n"
  // for n = 2.
  auto nested = [](size_t n, const char* open, const char* close) {
    std::string s = "a = ";
    for (size_t i = 0; i < n; ++i) s += open;
    s += "1";
    for (size_t i = 0; i < n; ++i) s += close;
    return s + "\n";
  };
  // "a" holds the outermost container at depth 1.
  EXPECT_TRUE(parse(nested(kMaxDepth, "[", "]")).ok());
  EXPECT_TRUE(parse(nested(kMaxDepth, "{b=", "}")).ok());
  // One level past the limit fails, and so do 100000 levels, with the same message.
  for (std::string text : {nested(kMaxDepth + 1, "[", "]"), nested(100000, "[", "]"),
                           nested(100000, "{b=", "}")}) {
    auto doc = parse(text);
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error().message(), "nesting deeper than 128 levels");
  }
  // A key of 100001 segments is tried as a dotted key, a table header and an array-of-tables
  // header, and each is refused.
  std::string dotted = "a";
  for (int i = 0; i < 100000; ++i) dotted += ".a";
  for (std::string text : {dotted + " = 1\n", "[" + dotted + "]\n", "[[" + dotted + "]]\n"}) {
    auto doc = parse(text);
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error().message(), "nesting deeper than 128 levels");
  }
}

// `locate` turns a byte offset into a 1-based line and column. "\r\n" ends one line, and each
// two-byte é counts as one column.
TEST(TomlReader, LocatesOffsets) {
  std::string text = "a = 1\r\n\xc3\xa9\xc3\xa9x\nlast";
  struct {
    size_t offset, line, column;
  } cases[] = {{0, 1, 1}, {5, 1, 6}, {7, 2, 1}, {11, 2, 3}, {13, 3, 1}, {999, 3, 5}};
  for (auto c : cases) {
    Location loc = locate(text, c.offset);
    EXPECT_EQ(loc.line, c.line) << c.offset;
    EXPECT_EQ(loc.column, c.column) << c.offset;
  }
}

// Five thousand distinct keys, k0 to k4999, fill one table.
TEST(TomlReader, ReadsLargeTablesFast) {
  // Many keys in one table go through the index; duplicates are still found.
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  auto doc = parse(text);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->root.find("k4321")->as_integer(), 4321);
  // `k5000` was never written, so `find` returns null.
  EXPECT_EQ(doc->root.find("k5000"), nullptr);
  // A repeat of `k17` at the very end is still caught, and the message names the key.
  auto dup = parse(text + "k17 = 0\n");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message(), "duplicate key \"k17\"");
}

// `disagreement` returns an empty string when both readers agree. Any other value explains the
// difference and is printed with the snippet.
TEST(TomlReader, AgreesWithTomlplusplusOnCorpus) {
  for (const Case& c : kCases)
    if (!c.v11) {
      EXPECT_EQ(disagreement(c.text), "") << c.text;
    }
}

// Compares the two readers on 4000 generated documents. The loop stops after 10 disagreements so
// the failure output stays readable.
TEST(TomlReader, AgreesWithTomlplusplusOnRandomDocuments) {
  DocumentGenerator gen(5);
  int failures = 0, accepted = 0;
  const int count = 4000;
  for (int i = 0; i < count && failures < 10; ++i) {
    std::string text = gen.document();
    // Counts how many documents this reader accepts, to check the balance of verdicts afterwards.
    accepted += parse(text).ok();
    std::string why = disagreement(text);
    if (!why.empty()) {
      ++failures;
      ADD_FAILURE() << why << "\n---\n" << text << "---";
    }
  }
  // Both verdicts must be well represented for the comparison to mean much.
  EXPECT_GT(accepted, count / 5);
  EXPECT_LT(accepted, count * 4 / 5);
}

}  // namespace
}  // namespace qm::toml
