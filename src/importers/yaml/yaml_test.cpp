/*
 * Tests read_yaml with tables of inputs, each with expected compact JSON or the exact error
 * message including its position. expect_values asserts success and compares json::dump of the
 * value; expect_errors asserts failure and compares the error chain. Separate tests cover
 * core-schema scalars, number kinds, tags, keys, merge keys, anchors, limits on alias expansion
 * and nesting, document counting and positioned syntax errors.
 */
#include "importers/yaml/yaml.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::importers {
namespace {

struct Case {
  const char* yaml;
  const char* json;  // the value as compact JSON (doubles always with a fraction)
};

// The ASSERT leaves this helper at the first failing case, so later cases in the list are not run.
void expect_values(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    auto r = read_yaml(c.yaml);
    // The message is streamed only when the assertion fails. So r.error() is read only when r
    // holds an error.
    ASSERT_TRUE(r.ok()) << c.yaml << "\n" << r.error().chain();
    EXPECT_EQ(json::dump(r->value), c.json) << c.yaml;
  }
}

struct ErrorCase {
  std::string yaml;
  const char* message;
};

void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const ErrorCase& c : cases) {
    auto r = read_yaml(c.yaml);
    // Likewise, r->value is read only on failure, that is when r does hold a value.
    ASSERT_FALSE(r.ok()) << c.yaml << "\n" << json::dump(r->value);
    EXPECT_EQ(r.error().chain(), c.message) << c.yaml;
  }
}

TEST(Yaml, PlainScalarsFollowTheCoreSchema) {
  expect_values({
      {"a: ~\nb: null\nc: Null\nd: NULL\ne:\nf: ''", R"({"a":null,"b":null,"c":null,"d":null,"e":null,"f":""})"},
      {"[true, True, TRUE, false, False, FALSE, yes, no, on, tRUE]",
       R"([true,true,true,false,false,false,"yes","no","on","tRUE"])"},
      {"[5, +5, -5, 0600, 0o17, 0x1F, 0xff, -0, 0o8, 0x, 1_000]",
       R"([5,5,-5,600,15,31,255,0,"0o8","0x","1_000"])"},
      {"[18446744073709551615, -9223372036854775808]",
       R"([18446744073709551615,-9223372036854775808])"},
      {"[5.0, 5., .5, -1.5e3, 1e3, 1E-2, +2.5]", R"([5.0,5.0,0.5,-1500.0,1000.0,0.01,2.5])"},
      {"[.inf, -.Inf, +.INF, .nan, .NaN, inf, nan, .Nan, 1e, e3, 1.2.3]",
       R"([null,null,null,null,null,"inf","nan",".Nan","1e","e3","1.2.3"])"},
      {"- '5'\n- \"5\"\n- |\n  5\n- >-\n  true\n- ! 7", R"(["5","5","5\n","true","7"])"},
      {"a b: c d\n\"x\": 'it''s'", R"({"a b":"c d","x":"it's"})"},
  });
  // JSON has no infinity or NaN, so these dump as null; they are checked by value here instead.
  auto inf = read_yaml("[.inf, -.inf, .nan, 1e400]");
  ASSERT_TRUE(inf.ok());
  EXPECT_TRUE(std::isinf(inf->value[0].get<double>()) && inf->value[0].get<double>() > 0);
  EXPECT_TRUE(std::isinf(inf->value[1].get<double>()) && inf->value[1].get<double>() < 0);
  EXPECT_TRUE(std::isnan(inf->value[2].get<double>()));
  // 1e400 is past the range of a double, and strtod gives infinity.
  EXPECT_TRUE(std::isinf(inf->value[3].get<double>()));
}

TEST(Yaml, NumberKindsAreToldApart) {
  // Hiera's `version: 5` must differ from 5.0 and '5'; negative integers
  // are signed, the others unsigned.
  auto r = read_yaml("[5, 5.0, '5', -5, 0]");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->value[0].is_number_unsigned());
  EXPECT_TRUE(r->value[1].is_number_float());
  EXPECT_TRUE(r->value[2].is_string());
  EXPECT_TRUE(r->value[3].is_number_integer() && !r->value[3].is_number_unsigned());
  EXPECT_TRUE(r->value[4].is_number_unsigned());
}

TEST(Yaml, Tags) {
  expect_values({
      {"[!!str 5, !!str true, !!int '7', !!int 0x10, !!float 3, !!float '1.5', !!bool 'TRUE']",
       R"(["5","true",7,16,3.0,1.5,true])"},
      {"[!!null '', !!null ~, !!str, !!seq [1], !!map {a: 1}, ! [x], !!float 99999999999999999999]",
       R"([null,null,"",[1],{"a":1},["x"],1e20])"},
      {"%TAG !e! tag:yaml.org,2002:\n---\n!e!int 5", "5"},
  });
  expect_errors({
      {"a: !!int abc", "tag !!int does not fit \"abc\" at line 1, column 4"},
      {"a: !!float x", "tag !!float does not fit \"x\" at line 1, column 4"},
      {"- !!bool yes", "tag !!bool does not fit \"yes\" at line 1, column 3"},
      {"- !!null 0", "tag !!null does not fit \"0\" at line 1, column 3"},
      {"!!map [1]", "tag !!map does not fit a sequence at line 1, column 1"},
      {"!!seq {}", "tag !!seq does not fit a mapping at line 1, column 1"},
      {"- !!str [1]", "tag !!str does not fit a sequence at line 1, column 3"},
      {"- !!seq x", "tag !!seq does not fit \"x\" at line 1, column 3"},
      {"x: !!binary aGk=", "unsupported tag !!binary at line 1, column 4"},
      {"x: !custom 1", "unsupported tag !custom at line 1, column 4"},
      {"x: !<tag:example.com:v> 1", "unsupported tag tag:example.com:v at line 1, column 4"},
      {"- !!merge x", "unsupported tag !!merge at line 1, column 3"},
  });
}

TEST(Yaml, KeysAreScalarTextsWrittenOnce) {
  expect_values({
      {"80: http\n1.0: x\ntrue: y\n~: z\n'q': 1\n? \n: e", R"({"":"e","1.0":"x","80":"http","q":1,"true":"y","~":"z"})"},
      {"b: 1\na: 2\nB: 3", R"({"B":3,"a":2,"b":1})"},
      {"&k name: *k", R"({"name":"name"})"},
      {"a: &k 5\n*k : six", R"({"5":"six","a":5})"},
  });
  expect_errors({
      {"a: 1\nb: 2\na: 3", "duplicate key \"a\" at line 3, column 1"},
      {"{x: 1, 'x': 2}", "duplicate key \"x\" at line 1, column 8"},
      {"[1]: x", "a mapping key must be a scalar at line 1, column 1"},
      {"? {a: 1}\n: x", "a mapping key must be a scalar at line 1, column 3"},
      {"a: &s [1]\n*s : x", "a mapping key must be a scalar at line 2, column 1"},
  });
}

TEST(Yaml, MergeKeys) {
  expect_values({
      // Written keys win, wherever the merge key stands.
      {"base: &b {a: 1, b: 2}\nx:\n  <<: *b\n  b: 3", R"({"base":{"a":1,"b":2},"x":{"a":1,"b":3}})"},
      {"base: &b {a: 1, b: 2}\nx:\n  b: 3\n  <<: *b", R"({"base":{"a":1,"b":2},"x":{"a":1,"b":3}})"},
      // Of a list, the earlier mapping wins.
      {"p: &p {a: 1, c: 1}\nq: &q {a: 2, b: 2}\nx: {<<: [*p, *q]}",
       R"({"p":{"a":1,"c":1},"q":{"a":2,"b":2},"x":{"a":1,"b":2,"c":1}})"},
      {"x: {<<: {a: 1}}", R"({"x":{"a":1}})"},
      {"x: {<<: []}", R"({"x":{}})"},
      // A quoted or tagged "<<" is an ordinary key.
      {"x: {'<<': {a: 1}}", R"({"x":{"<<":{"a":1}}})"},
      {"x: {!!str <<: 2}", R"({"x":{"<<":2}})"},
      {"x: {\"<<\": 5}", R"({"x":{"<<":5}})"},
      // Merged values keep working as anchors later on.
      {"x: {<<: {a: &in [1]}}\ny: *in", R"({"x":{"a":[1]},"y":[1]})"},
  });
  expect_errors({
      {"x:\n  <<: 5", "merge value must be a mapping or a list of mappings at line 2, column 7"},
      {"x:\n  <<: [{a: 1}, 2]", "merge value must be a mapping or a list of mappings at line 2, column 7"},
      {"x: {<<: {a: 1}, <<: {b: 2}}", "duplicate key \"<<\" at line 1, column 17"},
      {"x: {\"x\": 1, '<<': 1, '<<': 2}", "duplicate key \"<<\" at line 1, column 22"},
  });
}

TEST(Yaml, AnchorsAndAliases) {
  expect_values({
      {"a: &x {k: [1, 2]}\nb: *x\nc: *x", R"({"a":{"k":[1,2]},"b":{"k":[1,2]},"c":{"k":[1,2]}})"},
      {"- &x 1\n- &x 2\n- *x", "[1,2,2]"},
      {"- &n\n- *n", "[null,null]"},
  });
  expect_errors({
      {"a: *nope", "undefined alias \"nope\" at line 1, column 4"},
      // An anchor cannot be used inside its own node.
      {"a: &x [*x]", "undefined alias \"x\" at line 1, column 8"},
  });
}

TEST(Yaml, AliasExpansionIsBounded) {
  // Each level doubles the values: 2^20 values in a text of a few lines.
  std::string text = "l0: &l0 [1, 1]\n";
  for (int i = 1; i <= 20; ++i)
    text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [*l" + std::to_string(i - 1) +
            ", *l" + std::to_string(i - 1) + "]\n";
  auto r = read_yaml(text);
  ASSERT_FALSE(r.ok());
  // Aliases up to l16 charge 524,248 values. The first *l16 on the 18th line, for l17, brings
  // 786,391; the second, at column 18, brings 1,048,534, past the bound.
  EXPECT_EQ(r.error().chain(), "alias expansion exceeds 1000000 values at line 18, column 18");

  // Exactly at the bound: 1,000,000 copies of one scalar.
  std::string many = "- &a 1\n";
  for (int i = 0; i < 1000000; ++i) many += "- *a\n";
  auto fine = read_yaml(many);
  ASSERT_TRUE(fine.ok()) << fine.error().chain();
  EXPECT_EQ(fine->value.size(), 1000001u);
  auto over = read_yaml(many + "- *a\n");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().chain(), "alias expansion exceeds 1000000 values at line 1000002, column 3");

  // Few values, but long ones: the bytes copied are bounded too.
  std::string long_text = "- &t " + std::string(1 << 20, 'x') + "\n- &m {" + std::string(1000, 'k') +
                          ": *t}\n";
  for (int i = 0; i < 62; ++i) long_text += "- *m\n";
  // 1,048,576 + 62 × 1,049,576 = 66,122,288 bytes, within 67,108,864. The 63rd *m, on the text's
  // 65th line, brings 67,171,864.
  EXPECT_TRUE(read_yaml(long_text).ok());
  EXPECT_EQ(read_yaml(long_text + "- *m\n").error().chain(),
            "alias expansion exceeds 67108864 bytes at line 65, column 3");
}

TEST(Yaml, NestingIsBounded) {
  auto flow = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto ok = read_yaml(flow(128));
  ASSERT_TRUE(ok.ok()) << ok.error().chain();
  auto deep = read_yaml(flow(129));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().chain(), "nesting deeper than 128 at line 1, column 129");
  auto huge = read_yaml(flow(200000));
  ASSERT_FALSE(huge.ok());
  // Events are composed as they are parsed, so the read stops at the 129th '[' and never builds
  // the rest.
  EXPECT_EQ(huge.error().chain(), "nesting deeper than 128 at line 1, column 129");

  // Block mappings count alike; an alias counts with its own depth.
  std::string block;
  // The i-th line, indented i - 1 spaces, opens the i-th nested mapping. The 129th opens on the
  // 129th line at column 129.
  for (int i = 0; i < 129; ++i) block += std::string(i, ' ') + "k:\n";
  EXPECT_EQ(read_yaml(block).error().chain(), "nesting deeper than 128 at line 129, column 129");
  // The root mapping plus 27 brackets make 28 open frames; with the anchored 100 levels that is
  // 128 and passes. On "c" it is 29 + 100, failing at the '*' in column 32.
  std::string aliased = "a: &a " + flow(100) + "\nb: " + std::string(27, '[') + "*a" +
                        std::string(27, ']') + "\nc: " + std::string(28, '[') + "*a" +
                        std::string(28, ']');
  EXPECT_EQ(read_yaml(aliased).error().chain(), "nesting deeper than 128 at line 3, column 32");
}

TEST(Yaml, Documents) {
  const struct {
    const char* yaml;
    size_t documents;
    const char* json;
  } cases[] = {
      {"", 0, "null"},
      {"# only a comment\n", 0, "null"},
      {"---", 1, "null"},
      {"---\n...\n", 1, "null"},
      {"~", 1, "null"},
      {"a: 1\n...\n", 1, R"({"a":1})"},
      {"--- 5", 1, "5"},
  };
  for (const auto& c : cases) {
    auto r = read_yaml(c.yaml);
    ASSERT_TRUE(r.ok()) << c.yaml;
    EXPECT_EQ(r->documents, c.documents) << c.yaml;
    EXPECT_EQ(json::dump(r->value), c.json) << c.yaml;
  }
  expect_errors({
      {"a: 1\n---\nb: 2", "expected a single document, found another at line 2, column 1"},
      {"---\n---\n", "expected a single document, found another at line 2, column 1"},
      {"a: 1\n...\n--- b", "expected a single document, found another at line 3, column 1"},
  });
}

TEST(Yaml, SyntaxErrorsArePositioned) {
  expect_errors({
      {"a: b: c", "mapping values are not allowed in this context at line 1, column 5"},
      {"a: [1, 2", "did not find expected ',' or ']' at line 2, column 1"},
      {"key: \"open", "found unexpected end of stream at line 1, column 11"},
      {"a:\n\tb: 1", "found character that cannot start any token at line 2, column 1"},
      // Columns count characters, not bytes; the reader's own faults too.
      {"\xc3\xa9\xc3\xa9: b: c", "mapping values are not allowed in this context at line 1, column 6"},
      {"ok: 1\nk\xc3\xa9: \xff", "invalid leading UTF-8 octet at line 2, column 5"},
      {"a: \"\\q\"", "found unknown escape character at line 1, column 5"},
  });
}

}  // namespace
}  // namespace qm::importers
