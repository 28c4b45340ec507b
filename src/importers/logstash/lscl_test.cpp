/*
 * Tests the LSCL parser, its Logstash-style checks, and the conversion of attribute values to
 * JSON. Each test feeds source text to parse_lscl_config, then either compares the displayed error
 * (message, line and character column) or inspects the parsed tree and the JSON of its values.
 */
#include "importers/logstash/lscl.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::importers {
namespace {

// Records a failure and returns an empty config, so a single bad case does not stop the loop it
// runs in.
LsclConfig parse_ok(std::string_view source, bool escapes = false) {
  auto parsed = parse_lscl_config(source, escapes);
  if (auto* e = std::get_if<LsclError>(&parsed)) {
    ADD_FAILURE() << source << "\n  -> " << e->display();
    return {};
  }
  return std::get<LsclConfig>(std::move(parsed));
}

// "(parsed)" marks a source that was accepted.
std::string error_of(std::string_view source) {
  auto parsed = parse_lscl_config(source, false);
  if (auto* e = std::get_if<LsclError>(&parsed)) return e->display();
  return "(parsed)";
}

// at() throws if the first section or item is missing, and std::get throws if the first item is a
// branch.
LsclPlugin first_plugin(const LsclConfig& c) {
  return std::get<LsclPlugin>(c.sections.at(0).items.at(0).node);
}

// Each error lists every token that could have come next, at the point furthest into the source
// that the backtracking parser reached.
TEST(LsclParse, SyntaxErrorsNameWhatWasExpectedAtTheFurthestPoint) {
  // The set allowed at the top level: a comment, whitespace, a section keyword, or the end of
  // input.
  const std::string top = R"("#", "filter", "input", "output", [ \t\r\n], end of input)";
  struct Case {
    std::string source, error;
  } cases[] = {
      {"foo", "Expected one of " + top + " at line 1, column 1"},
      {"input { stdin { } } junk", "Expected one of " + top + " at line 1, column 21"},
      {"input { stdin { } }\njunk", "Expected one of " + top + " at line 2, column 1"},
      // A two-byte character counts as one column.
      {"input { stdin { x => \"é\" } } junk", "Expected one of " + top + " at line 1, column 30"},
      {"input { stdin { x => \"abc", R"(Expected one of '"' at line 1, column 26)"},
      {"input { } # c\r", R"(Expected one of [\n] at line 1, column 14)"},
      {"filter { x { a => [1, 2, ] } }",
       R"(Expected one of "#", "'", "-", "[", "{", '"', [ \t\r\n], [0-9], [A-Za-z0-9_-], [A-Za-z_] at line 1, column 26)"},
      {"input { stdin { id => \"x\"type => abc } }",
       R"(Expected one of "#", "{", "}", [ \t\r\n] at line 1, column 26)"},
      // A bareword has two characters at least: "b" can only start a plugin.
      {"filter { x { a => b } }", R"(Expected one of "#", "{", [ \t\r\n] at line 1, column 21)"},
      {"filter { x { h => { k => 1 } } }", "Expected one of [A-Za-z0-9_] at line 1, column 22"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.source), c.error) << c.source;
}

// For each kind of opener, 200 are nested and the error must land on the 129th one. The prefix is
// 18 characters, so "[" gives 18 + 128 + 1 = 147. A plugin value's opening token is its "{", two
// characters into "p { kk => ", hence the extra 2.
TEST(LsclParse, NestingIsBoundedWithAnErrorAtTheOpeningToken) {
  const std::string prefix = "filter { x { a => ";
  struct Case {
    std::string opener;
    size_t token_width;
  } cases[] = {{"[", 1}, {"{ kk => ", 8}, {"p { kk => ", 10}};
  for (const Case& c : cases) {
    std::string deep = prefix;
    for (int i = 0; i < 200; ++i) deep += c.opener;
    std::string error = error_of(deep);
    size_t column = prefix.size() + 128 * c.token_width + 1 + (c.opener[0] == 'p' ? 2 : 0);
    EXPECT_EQ(error, "nesting deeper than 128 at line 1, column " + std::to_string(column))
        << c.opener;
  }
  // The branch is the first level, so the 128th parenthesis is one too many.
  std::string parens = "filter { if ";
  for (int i = 0; i < 129; ++i) parens += "(";
  EXPECT_EQ(error_of(parens), "nesting deeper than 128 at line 1, column " +
                                  std::to_string(12 + 127 + 1));
  // The 128th call starts at column 12 + 127*3 + 1, and the error points 2 further on, at its "("
  // rather than its name.
  std::string calls = "filter { if ";
  for (int i = 0; i < 200; ++i) calls += "fn(";
  EXPECT_EQ(error_of(calls), "nesting deeper than 128 at line 1, column " +
                                 std::to_string(12 + 127 * 3 + 2 + 1));
  // Exactly at the limit still parses.
  std::string ok = prefix;
  for (int i = 0; i < 128; ++i) ok += "[";
  ok += "1";
  for (int i = 0; i < 128; ++i) ok += "]";
  parse_ok(ok + " } }");
}

TEST(LsclParse, Tree) {
  // An empty source and a comments-only source are valid and yield no sections; the last comment
  // needs no line break.
  EXPECT_TRUE(parse_ok("").sections.empty());
  EXPECT_TRUE(parse_ok("  # only comments\n\t# and a last one without a line break").sections.empty());

  // Sections keep source order, and a kind may repeat.
  LsclConfig three = parse_ok("input { } filter { } input { }");
  ASSERT_EQ(three.sections.size(), 3u);
  EXPECT_EQ(three.sections[2].kind, LsclSectionKind::input);
  EXPECT_EQ(three.sections[1].kind, LsclSectionKind::filter);

  // "elseif" is accepted as "else if".
  LsclConfig branch = parse_ok("filter { if [a] { } elseif [b] { x { } } else { } }");
  const auto& b = std::get<LsclBranch>(branch.sections[0].items.at(0).node);
  ASSERT_EQ(b.clauses.size(), 2u);
  EXPECT_EQ(b.clauses[1].condition_text, "[b]");
  EXPECT_EQ(b.clauses[1].body.size(), 1u);
  EXPECT_TRUE(b.else_body.has_value());
  // Outside a branch, else and iffy are ordinary plugin names.
  EXPECT_EQ(first_plugin(parse_ok("filter { else { } }")).name, "else");
  EXPECT_EQ(first_plugin(parse_ok("filter { iffy { } }")).name, "iffy");

  const LsclPlugin two = first_plugin(parse_ok("input { stdin { id => \"x\" type => abc } }"));
  ASSERT_EQ(two.attributes.size(), 2u);
  // Position is the 0-based byte offset of the attribute name; "type" starts at byte 26.
  EXPECT_EQ(two.attributes[1].position, 26u);

  // Hash keys may be barewords, quoted strings or numbers (including -2.5), and a quoted value may
  // run straight into the next key.
  for (const char* h : {R"(filter { x { h => { aa => 1 "b" => 2 } } })",
                        R"(filter { x { h => { "a" => 1"b" => 2 } } })",
                        R"(filter { x { h => { 1 => 1 -2.5 => 2 } } })"})
    EXPECT_EQ(first_plugin(parse_ok(h)).attributes.at(0).value.entries.size(), 2u) << h;
  EXPECT_TRUE(first_plugin(parse_ok("filter { x { a => [] } }")).attributes[0].value.elements.empty());

  // A plugin value needs its braces; without them the name is a bareword.
  const LsclPlugin codecs =
      first_plugin(parse_ok("input { x { codec => json { charset => \"UTF-8\" } c => json } }"));
  // "json { ... }" is a plugin value, while a bare "json" is a bareword.
  EXPECT_EQ(codecs.attributes[0].value.kind, LsclValue::Kind::plugin);
  EXPECT_EQ(codecs.attributes[1].value.kind, LsclValue::Kind::bareword);

  EXPECT_EQ(parse_ok("filter { if  [status] == 200  and [x] { } }").sections[0].items.size(), 1u);
  const LsclConfig commented = parse_ok("filter { if  [status] == 200 # note\n and [x] { } }");
  const auto& text = std::get<LsclBranch>(commented.sections[0].items[0].node);
  // The condition text runs from its first to its last token, so the spaces around it are trimmed,
  // while the comment and line break inside it are kept.
  EXPECT_EQ(text.clauses[0].condition_text, "[status] == 200 # note\n and [x]");
}

// The parser stores string content raw; a backslash pairs with the next character, so the quote
// after it does not end the string.
TEST(LsclParse, StringsKeepTheirRawContent) {
  struct Case {
    std::string source, content;
  } cases[] = {
      {R"(filter { x { s => 'it\'s' } })", R"(it\'s)"},
      // The second backslash pairs with the quote after it.
      {R"(filter { x { s => "a\\"b" } })", R"(a\\"b)"},
      {R"(filter { x { s => "tab\t" } })", R"(tab\t)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(first_plugin(parse_ok(c.source)).attributes.at(0).value.text, c.content) << c.source;
}

// One or two spaces between not and in are accepted, but a tab is rejected.
TEST(LsclParse, NotInNeedsOneSpaceAfterNot) {
  for (const char* ok : {"filter { if [a] not  in [b] { } }", "filter { if [a] not in [b] { } }",
                         "filter { if [a] in [b] { } }"})
    parse_ok(ok);
  EXPECT_NE(error_of("filter { if [a] not\tin [b] { } }"), "(parsed)");
}

// Each check reports its own message at the offending position: the second codec, the plugin, the
// attribute, the number, or the start of the condition.
TEST(LsclChecks, MessagesAndPositions) {
  struct Case {
    std::string source, error;
  } cases[] = {
      {"input { x { codec => json codec => plain } }",
       "Multiple codec blocks found for the input plugin x at line 1, column 27"},
      {"output { x { codec => json { } codec => json { } } }",
       "Multiple codec blocks found for the output plugin x at line 1, column 32"},
      {R"(input { "stdin" { } })", R"(Couldn't find any plugin named "stdin" at line 1, column 9)"},
      {R"(filter { x { h => { "a" => 1 "a" => 2 } } })",
       R"(Duplicate keys found in your configuration: ["a"] at line 1, column 14)"},
      {"filter { x { a => 08 } }", "invalid number 08 at line 1, column 14"},
      {"filter { x { a => -1. } }", "invalid number -1. at line 1, column 14"},
      {"filter { x { a => [1, 0189] } }", "invalid number 0189 at line 1, column 14"},
      {"filter { if [a] == 09 { } }", "invalid number 09 at line 1, column 20"},
      {"filter { if [a] or [b] xor [c] { } }",
       "Unexpected operator xor: xor and nand cannot be combined with another boolean operator "
       "without parentheses at line 1, column 13"},
      {"filter { if [a] nand [b] nand [c] { } }",
       "Unexpected operator nand: xor and nand cannot be combined with another boolean operator "
       "without parentheses at line 1, column 13"},
      {"filter { if [1, 2] =~ /x/ { } }", "Expected a selector, not an array at line 1, column 13"},
      {"filter { if fn(1) !~ /x/ { } }", "Expected a selector, not a method call at line 1, column 13"},
      {"input { a { id => \"xx\" } }\nfilter { if [a] { b { id => xx } } }",
       "Config has duplicate Ids: xx at line 2, column 19"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.source), c.error) << c.source;

  // Source that must pass: identical bareword codecs on an input, mixed codecs on a filter, keys
  // that differ only in quoting, the numbers 007, 08.5 and 00, xor inside parentheses,
  // non-selector match operands on the left, and a plugin that repeats id.
  for (const char* ok : {
           "input { x { codec => json codec => json } }",
           "filter { x { codec => json codec => plain } }",
           R"(filter { x { h => { "a" => 1 'a' => 2 } g => { ab => 1 "ab" => 2 } } })",
           "filter { x { a => 007 b => 0.5 c => 08.5 d => 00 } }",
           "filter { if [a] xor [b] { } if ([a] xor [b]) or [c] { } }",
           R"(filter { if "s" =~ /x/ { } if [a] =~ "x" { } })",
           "filter { x { id => aa id => bb } y { id => aa } }",
       })
    parse_ok(ok);
}

// With escapes on, "x\ty" unescapes to the same text as the literal tab and clashes; with escapes
// off the two ids differ.
TEST(LsclChecks, IdsCompareAfterUnescapingWhenAsked) {
  const char* source = R"(filter { a { id => "x\ty" } b { id => "x	y" } })";
  EXPECT_EQ(std::get<LsclError>(parse_lscl_config(source, true)).message,
            "Config has duplicate Ids: x\ty");
  parse_ok(source, false);
}

// Bareword true becomes a boolean, but TRUE and quoted "true" stay strings. -0 is unsigned, 2^63
// is out of i64 and u64 sign range so it becomes a double, and a 401-digit number stays as its
// text.
TEST(LsclValues, Conversion) {
  auto option = [](const std::string& value, bool escapes = false) {
    return values_to_json(first_plugin(parse_ok("filter { x { v => " + value + " } }")).attributes,
                          escapes)["v"];
  };
  EXPECT_EQ(option("true"), Json(true));
  EXPECT_EQ(option("\"true\""), Json("true"));
  EXPECT_EQ(option("TRUE"), Json("TRUE"));
  EXPECT_TRUE(option("9223372036854775807").is_number_unsigned());
  EXPECT_TRUE(option("0").is_number_unsigned());
  EXPECT_TRUE(option("-0").is_number_unsigned());
  EXPECT_TRUE(option("-9223372036854775808").is_number_integer() &&
              !option("-9223372036854775808").is_number_unsigned());
  EXPECT_TRUE(option("9223372036854775808").is_number_float());
  EXPECT_EQ(option("2.50"), Json(2.5));
  EXPECT_EQ(option("1" + std::string(400, '0')), Json("1" + std::string(400, '0')));
  EXPECT_EQ(option(R"({ "b" => 1 aa => 2 })").dump(), R"({"aa":2,"b":1})");
  EXPECT_EQ(option(R"({ aa => 1 "aa" => 2 })").dump(), R"({"aa":2})");
  EXPECT_EQ(option(R"(json { charset => "UTF-8" })").dump(), R"({"json":{"charset":"UTF-8"}})");
  EXPECT_EQ(option(R"("a\tb")", true), Json("a\tb"));
  // With escapes on, an unknown escape such as \q keeps its backslash.
  EXPECT_EQ(option(R"("a\qb")", true), Json("a\\qb"));
  EXPECT_EQ(option(R"("a\tb")", false), Json("a\\tb"));
  EXPECT_EQ(option(R"('\\\'\"\n\r\0x')", true), Json(std::string("\\'\"\n\r\0x", 7)));
  // A trailing lone backslash is kept as it is.
  EXPECT_EQ(unescape_lscl_string("a\\", true), "a\\");
}

// Repeated attributes merge as follows: equal values collapse, differing scalars form an array, an
// array absorbs the later value or array, a scalar followed by an array nests it, 1 and 1.0 stay
// distinct, and hashes merge key by key.
TEST(LsclValues, RepeatedAttributesMerge) {
  struct Case {
    std::string first, second, merged;
  } cases[] = {
      {"5", "5", "5"},
      {"5", "6", "[5,6]"},
      {"[1]", "2", "[1,2]"},
      {"[1]", "[2, 3]", "[1,2,3]"},
      {"1", "[2]", "[1,[2]]"},
      {"1", "1.0", "[1,1.0]"},
      {"-1", "-1", "-1"},
      {"{ aa => 1 }", "{ aa => 2 bb => 3 }", R"({"aa":[1,2],"bb":3})"},
      {"{ aa => 1 }", "1", R"([{"aa":1},1])"},
  };
  for (const Case& c : cases) {
    auto plugin = first_plugin(
        parse_ok("filter { x { v => " + c.first + " v => " + c.second + " } }"));
    EXPECT_EQ(json::dump(values_to_json(plugin.attributes, false)["v"]), c.merged)
        << c.first << " / " << c.second;
  }
  auto three = first_plugin(parse_ok("filter { x { v => 1 v => 2 v => 3 } }"));
  EXPECT_EQ(json::dump(values_to_json(three.attributes, false)["v"]), "[1,2,3]");
}

// These keys pass the parser's duplicate check, which treats them as distinct, yet they meet as
// JSON keys; pairs come in source order, including hashes inside arrays.
TEST(LsclValues, KeysThatMeetOnlyAfterUnescapingAreReported) {
  auto plugin = first_plugin(
      parse_ok(R"(filter { x { h => { "a" => 1 'a' => 2 } g => [{ ab => 1 "ab" => 2 }] } })"));
  auto repeated = repeated_lscl_hash_keys(plugin.attributes, false);
  ASSERT_EQ(repeated.size(), 2u);
  EXPECT_EQ(repeated[0], (std::pair<std::string, std::string>{"h", "a"}));
  EXPECT_EQ(repeated[1], (std::pair<std::string, std::string>{"g", "ab"}));
}

}  // namespace
}  // namespace qm::importers
