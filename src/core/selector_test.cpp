/*
 * Table tests for the short form, the table form, matching and integer comparison. Parsed
 * selectors are compared through selector_to_json against expected JSON, and table-form results
 * are also written out and parsed again to check that the round trip gives an equal Selector.
 * Error cases compare the full error chain text.
 */
#include "core/selector.h"

#include <string>

#include <gtest/gtest.h>

namespace qm {
namespace {

// A bad JSON text records a failure but returns a null Json, so the test goes on to report its
// other checks.
Json parse_json(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

// Builds a label map from a JSON object of string values.
LabelMap labels_from(const std::string& text) { return parse_json(text).get<LabelMap>(); }

struct ParseCase {
  std::string text;
  // For success cases this is the expected JSON form; for error cases it is the expected error
  // chain.
  std::string expected;  // the JSON form, or the error message
};

TEST(SelectorShortForm, Parses) {
  // Cases worth noting: "a=1,a=2" sends the second term to expressions. "a=(x,y)" is a plain label
  // because value sets follow only " in ". "mem<-007" keeps the value as written. The bytes around
  // "a=1" are trimmed as white space.
  const ParseCase cases[] = {
      {"", "{}"},
      {"  \t", "{}"},
      {"a=1, b == 2 ,c",
       R"({"matchLabels":{"a":"1","b":"2"},"matchExpressions":[{"key":"c","operator":"Exists"}]})"},
      {"env in (prod, staging),tier!=web",
       R"({"matchExpressions":[{"key":"env","operator":"In","values":["prod","staging"]},)"
       R"({"key":"tier","operator":"NotIn","values":["web"]}]})"},
      {"a=1,a=2",
       R"({"matchLabels":{"a":"1"},"matchExpressions":[{"key":"a","operator":"In","values":["2"]}]})"},
      {"a=", R"({"matchExpressions":[{"key":"a","operator":"In","values":[""]}]})"},
      {"a==", R"({"matchExpressions":[{"key":"a","operator":"In","values":[""]}]})"},
      {"x~=web-*", R"({"matchExpressions":[{"key":"x","operator":"Glob","values":["web-*"]}]})"},
      {"x!~=a*", R"({"matchExpressions":[{"key":"x","operator":"NotGlob","values":["a*"]}]})"},
      {"!gpu", R"({"matchExpressions":[{"key":"gpu","operator":"DoesNotExist"}]})"},
      {"! gpu ", R"({"matchExpressions":[{"key":"gpu","operator":"DoesNotExist"}]})"},
      {"cpu>4,mem<-007", R"({"matchExpressions":[{"key":"cpu","operator":"Gt","values":["4"]},)"
                         R"({"key":"mem","operator":"Lt","values":["-007"]}]})"},
      {"a=1,b notin (x,y),!c",
       R"({"matchLabels":{"a":"1"},"matchExpressions":[{"key":"b","operator":"NotIn","values":["x","y"]},)"
       R"({"key":"c","operator":"DoesNotExist"}]})"},
      // A key holding an operator character is no set term: the term is
      // read as a label whose value holds " in ".
      {"title=made in (x)", R"j({"matchLabels":{"title":"made in (x)"}})j"},
      {"a=(x,y)", R"j({"matchLabels":{"a":"(x,y)"}})j"},
      {"a in (b in c, d)", R"({"matchExpressions":[{"key":"a","operator":"In","values":["b in c","d"]}]})"},
      {"a=\"q\\\"", R"({"matchLabels":{"a":"\"q\\\""}})"},
      {"\xE3\x80\x80" "a=1" "\xC2\xA0", R"({"matchLabels":{"a":"1"}})"},
      {"a.b/c_d-e=v", R"({"matchLabels":{"a.b/c_d-e":"v"}})"},
      {std::string(128, 'k') + "=v", R"({"matchLabels":{")" + std::string(128, 'k') + R"(":"v"}})"},
  };
  for (const auto& c : cases) {
    auto selector = parse_selector_short_form(c.text);
    ASSERT_TRUE(selector) << c.text << ": " << selector.error().chain();
    EXPECT_EQ(selector_to_json(*selector), parse_json(c.expected)) << c.text;
  }
}

TEST(SelectorShortForm, Errors) {
  // Examples: in "a>x" the '>' is found with the value x, which fails the integer check. In "a~= "
  // the value trims to empty, and the message quotes the trimmed term. "=v" gives the empty key.
  const ParseCase cases[] = {
      {"a)", "unbalanced )"},
      {"x=1,a)", "unbalanced )"},
      {"Bad,a)", "unbalanced )"},  // the split runs before any term is read
      {"a in (b", "unbalanced ("},
      {"a,,b", "empty term"},
      {"a,", "empty term"},
      {",", "empty term"},
      {"a!=", "term \"a!=\" needs a value"},
      {"a~= ", "term \"a~=\" needs a value"},
      {"a>", "term \"a>\" needs a value"},
      {"a>x", "operator Gt needs exactly one integer value"},
      {"a>+5", "operator Gt needs exactly one integer value"},
      {"a<4.0", "operator Lt needs exactly one integer value"},
      {"x~=[z-a]", "glob \"[z-a]\": reversed range z-a"},
      {"X~=[z-a]", "glob \"[z-a]\": reversed range z-a"},  // the pattern is checked before the key
      {"!", "invalid label key \"\""},
      {"!a=b", "invalid label key \"a=b\""},
      {"env in prod", "expected (values) in \"prod\""},
      {"env in ()", "empty value in set"},
      {"env in (a,)", "empty value in set"},
      {"env in (a,,b)", "empty value in set"},
      {"Env=prod", "invalid label key \"Env\""},
      {std::string(129, 'k') + "=v", "invalid label key \"" + std::string(129, 'k') + "\""},
      {"a-", "invalid label key \"a-\""},
      {"a in(b)", "invalid label key \"a in(b)\""},
      {"a>=5", "invalid label key \"a>\""},
      {"=v", "invalid label key \"\""},
  };
  for (const auto& c : cases) {
    auto selector = parse_selector_short_form(c.text);
    ASSERT_FALSE(selector) << c.text;
    EXPECT_EQ(selector.error().chain(), c.expected) << c.text;
  }
}

TEST(SelectorTable, Parses) {
  // Numbers in values are stored as text, duplicate values are kept, and an empty values array is
  // dropped on output.
  const ParseCase cases[] = {
      {"{}", "{}"},
      {R"({"matchExpressions":[{"key":"cpu","operator":"Gt","values":[4]}]})",
       R"({"matchExpressions":[{"key":"cpu","operator":"Gt","values":["4"]}]})"},
      {R"({"matchExpressions":[{"key":"t","operator":"In","values":[-3,"x","x"]}]})",
       R"({"matchExpressions":[{"key":"t","operator":"In","values":["-3","x","x"]}]})"},
      {R"({"matchExpressions":[{"key":"a","operator":"Exists","values":[]}]})",
       R"({"matchExpressions":[{"key":"a","operator":"Exists"}]})"},
      {R"({"matchExpressions":[{"key":"x","operator":"NotGlob","values":["web-*","[!a]"]}]})",
       R"({"matchExpressions":[{"key":"x","operator":"NotGlob","values":["web-*","[!a]"]}]})"},
      {R"({"matchLabels":{"a":"1","host.name":"Web-01"}})",
       R"({"matchLabels":{"a":"1","host.name":"Web-01"}})"},
  };
  for (const auto& c : cases) {
    auto selector = parse_selector_table(parse_json(c.text));
    ASSERT_TRUE(selector) << c.text << ": " << selector.error().chain();
    Json written = selector_to_json(*selector);
    EXPECT_EQ(written, parse_json(c.expected)) << c.text;
    // Writing and parsing again must give an equal Selector. Glob patterns compare by their source
    // text.
    auto again = parse_selector_table(written);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *selector) << c.text;
  }
}

TEST(SelectorTable, Errors) {
  // Each case is paired with the full error chain it must produce.
  const ParseCase cases[] = {
      {"[]", "selector must be a table"},
      {R"({"matchlabels":{}})", "unknown selector field \"matchlabels\""},
      // matchExpressions comes first in byte order, so its fault wins.
      {R"({"matchLabels":5,"matchExpressions":5})", "matchExpressions must be an array"},
      {R"({"matchLabels":5})", "matchLabels must be a table"},
      {R"({"matchLabels":{"Bad":5}})", "invalid label key \"Bad\""},
      {R"({"matchLabels":{"a":5}})", "matchLabels.a must be a string"},
      {R"({"matchExpressions":[5]})", "expression must be a table"},
      {R"({"matchExpressions":[{"op":"In"}]})", "unknown expression field \"op\""},
      {R"({"matchExpressions":[{"operator":"In"}]})", "expression needs key"},
      {R"({"matchExpressions":[{"key":1,"operator":"In"}]})", "expression needs key"},
      {R"({"matchExpressions":[{"key":"a"}]})", "expression needs operator"},
      {R"({"matchExpressions":[{"key":"a","operator":"In","values":"x"}]})", "values must be an array"},
      {R"({"matchExpressions":[{"key":"a","operator":"Gt","values":[4.5]}]})", "values must be strings"},
      {R"({"matchExpressions":[{"key":"a","operator":"In","values":[true]}]})", "values must be strings"},
      {R"({"matchExpressions":[{"key":"a","operator":"in","values":["x"]}]})", "unknown operator \"in\""},
      {R"({"matchExpressions":[{"key":"a","operator":"In"}]})", "operator In needs at least one value"},
      {R"({"matchExpressions":[{"key":"a","operator":"Exists","values":["x"]}]})",
       "operator Exists takes no values"},
      {R"({"matchExpressions":[{"key":"a","operator":"Lt","values":["1","2"]}]})",
       "operator Lt needs exactly one integer value"},
      {R"({"matchExpressions":[{"key":"A","operator":"In","values":["x"]}]})", "invalid label key \"A\""},
  };
  for (const auto& c : cases) {
    auto selector = parse_selector_table(parse_json(c.text));
    ASSERT_FALSE(selector) << c.text;
    EXPECT_EQ(selector.error().chain(), c.expected) << c.text;
  }
}

TEST(Selector, Matches) {
  struct MatchCase {
    std::string selector;
    std::string labels;
    bool matches;
  };
  // Cases worth noting: "Host.Name" is a different key, so the host.name term finds no label.
  // "name~=WEB-*" is case-sensitive because only host.name folds. "004" equals 4, so it is not
  // greater. "-0" equals 0. "-" and "" are not integers, so Gt and Lt fail. The 24-digit value is
  // greater than 99 by its length alone.
  const MatchCase cases[] = {
      {"", "{}", true},
      {"", R"({"a":"1"})", true},
      {"a=1,a=2", R"({"a":"1"})", false},
      {"a=1,a=2", R"({"a":"2"})", false},
      {"a=", R"({"a":""})", true},
      {"a=", "{}", false},
      {"a!=x", "{}", true},
      {"a!=x", R"({"a":"x"})", false},
      {"env in (prod,staging)", R"({"env":"staging"})", true},
      {"env notin (prod,staging)", R"({"env":"dev"})", true},
      {"c", R"({"c":""})", true},
      {"!c", R"({"c":""})", false},
      {"host.name=Web-01", R"({"host.name":"web-01"})", true},
      {"host.name=Web-01", R"({"Host.Name":"web-01"})", false},
      {"host.name in (WEB)", R"({"host.name":"web"})", true},
      {"host.name notin (WEB)", R"({"host.name":"web"})", false},
      {"host.name~=WEB-*", R"({"host.name":"web-1"})", true},
      {"name~=WEB-*", R"({"name":"web-1"})", false},
      {"name!~=web-*", R"({"name":"db-1"})", true},
      {"name!~=web-*", "{}", true},
      {"name~=web-*", "{}", false},
      {"cpu>4", R"({"cpu":"10"})", true},
      {"cpu>4", R"({"cpu":"004"})", false},
      {"cpu>4", R"({"cpu":"4.0"})", false},
      {"cpu>4", "{}", false},
      {"cpu<0", R"({"cpu":"-1"})", true},
      {"cpu<0", R"({"cpu":"-0"})", false},
      {"cpu<0", R"({"cpu":"-"})", false},
      {"cpu<0", R"({"cpu":""})", false},
      {"cpu>99", R"({"cpu":"100000000000000000000000"})", true},
  };
  for (const auto& c : cases) {
    auto selector = parse_selector_short_form(c.selector);
    ASSERT_TRUE(selector) << c.selector;
    EXPECT_EQ(selector_matches(*selector, labels_from(c.labels)), c.matches)
        << c.selector << " against " << c.labels;
  }
}

TEST(Selector, CompareIntegerStrings) {
  struct CompareCase {
    const char* a;
    const char* b;
    int order;
  };
  // Leading zeros and a minus sign on zero do not change the value, so "007" equals "7" and "-000"
  // equals "0".
  const CompareCase cases[] = {
      {"007", "7", 0},   {"-0", "0", 0},  {"-000", "0", 0},  {"-10", "-9", -1}, {"-9", "-10", 1},
      {"10", "9", 1},    {"-1", "1", -1}, {"1", "-1", 1},    {"123", "124", -1},
      {"100000000000000000000000", "99", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_integer_strings(c.a, c.b), c.order) << c.a << " " << c.b;
}

}  // namespace
}  // namespace qm
