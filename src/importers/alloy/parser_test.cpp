/*
 * Tests the Alloy parser by flattening each parsed tree into a compact string and comparing it
 * with expected text. The helpers dotted, show and parse turn an expression, a statement list or a
 * whole parse result into that form, with file comments and error chains folded in, so each table
 * row states its input and its shape. The other tests check error messages with line:column
 * positions, the nesting bound, lookups through a declare wrapper and through attributes, and the
 * rules for identifiers.
 */
#include <gtest/gtest.h>

#include <string>

#include "importers/alloy/alloy.h"

namespace qm::importers {
namespace {

// Joins path parts with dots, so {"a", "b"} gives "a.b" and an empty vector gives "".
std::string dotted(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ".") + p;
  return out;
}

// A compact form of the tree: null, true, 1.5, "s", a.b, [..], {k=..},
// expr(`raw` a.b c).
std::string show(const AlloyExpr& e) {
  // Number returns its source text unchanged, so "-1.5" and "--1" show as written and are never
  // normalised.
  switch (e.kind) {
    case AlloyExpr::Kind::Null: return "null";
    case AlloyExpr::Kind::Bool: return e.boolean ? "true" : "false";
    case AlloyExpr::Kind::Number: return e.text;
    case AlloyExpr::Kind::String: return "\"" + e.text + "\"";
    case AlloyExpr::Kind::Reference: return dotted(e.path);
    case AlloyExpr::Kind::Array: {
      std::string out = "[";
      // Elements are separated by single spaces, e.g. [1 "a" null foo.bar].
      for (size_t i = 0; i < e.elements.size(); ++i) out += (i ? " " : "") + show(e.elements[i]);
      return out + "]";
    }
    case AlloyExpr::Kind::Object: {
      std::string out = "{";
      for (size_t i = 0; i < e.entries.size(); ++i)
        out += (i ? " " : "") + e.entries[i].key + "=" + show(e.entries[i].value);
      return out + "}";
    }
    case AlloyExpr::Kind::Expression: {
      // An Expression shows its raw source in backticks, then each reference path the parser
      // collected in order, e.g. "a.b + c[d.e]" becomes expr(`a.b + c[d.e]` a.b c d.e).
      std::string out = "expr(`" + e.text + "`";
      for (const auto& r : e.refs) out += " " + dotted(r);
      return out + ")";
    }
  }
  // Reached only when kind holds a value outside the listed enumerators, because every case above
  // returns.
  return "?";
}

// Statements are joined with "; ". Attributes show as name=value, and blocks show their attached
// comments, then the name, the quoted label and the body in braces, recursively.
std::string show(const std::vector<AlloyStatement>& body) {
  std::string out;
  for (const AlloyStatement& s : body) {
    if (!out.empty()) out += "; ";
    if (!s.is_block) {
      out += s.name + "=" + show(s.value);
      continue;
    }
    // The stored comment text carries no leading space, as the cases show: "// head" is printed
    // here as "//head".
    for (const std::string& c : s.block.comments) out += "//" + c + " ";
    out += alloy_block_name(s.block);
    if (s.block.label) out += " \"" + *s.block.label + "\"";
    out += " {" + show(s.block.body) + "}";
  }
  return out;
}

// Returns either the flattened tree or "error " followed by the chain, so a row that fails to
// parse shows its message in the mismatch. Each file-level comment comes first, followed by " | ".
std::string parse(std::string_view source) {
  auto file = parse_alloy_source(source);
  if (!file) return "error " + file.error().chain();
  std::string out;
  for (const std::string& c : file->comments) out += "//" + c + " | ";
  return out + show(file->body);
}

// A value stays a literal node only while every part is plain. A unary minus on a reference, or
// any operator, call, index or parentheses, turns the whole value into an Expression. "true = 1"
// shows that keywords are still accepted as attribute names.
TEST(AlloyParser, Trees) {
  const struct {
    const char* source;
    const char* tree;
  } cases[] = {
      {"", ""},
      {"// a\n// b\n", "//a | //b | "},
      {"a { b = 1 }", "a {b=1}"},
      {"true = 1", "true=1"},
      {"x = -1.5", "x=-1.5"},
      {"x = --1", "x=--1"},
      {"x = -a", "x=expr(`-a` a)"},
      {"x = !true", "x=expr(`!true`)"},
      {"x = [1, \"a\", null, foo.bar,]", "x=[1 \"a\" null foo.bar]"},
      {"x = []", "x=[]"},
      {"x = {}", "x={}"},
      {"x = { \"k\" = 1, k = 2, true = false, }", "x={k=1 k=2 true=false}"},
      {"x = (1)", "x=expr(`(1)`)"},
      {"x = a.b + c[d.e]", "x=expr(`a.b + c[d.e]` a.b c d.e)"},
      {"x = f.g(\"s\")", "x=expr(`f.g(\"s\")`)"},
      {"x = f(a.out, [b])", "x=expr(`f(a.out, [b])` a.out b)"},
      {"x = f()", "x=expr(`f()`)"},
      {"x = f(a,)", "x=expr(`f(a,)` a)"},
      {"x = g(a)(b)", "x=expr(`g(a)(b)` a b)"},
      {"x = [a, b + 1]", "x=expr(`[a, b + 1]` a b)"},
      {"x = [a, b]", "x=[a b]"},
      {"x = {k = a, l = b.c[0]}", "x=expr(`{k = a, l = b.c[0]}` a b.c)"},
      {"x = [a][0].b", "x=expr(`[a][0].b` a)"},
      {"x = \"s\".len", "x=expr(`\"s\".len`)"},
      {"x = 2 ^ 3 ^ 2", "x=expr(`2 ^ 3 ^ 2`)"},
      {"x = 1 - 2 - 3", "x=expr(`1 - 2 - 3`)"},
      {"x = a < b < c || d && !e == f % g", "x=expr(`a < b < c || d && !e == f % g` a b c d e f g)"},
      {"x = a\n  + b\ny = 1", "x=expr(`a\n  + b` a b); y=1"},
      {"x = a /* c */ . b", "x=a.b"},
      {"x = f(a // c\n)", "x=expr(`f(a // c\n)` a)"},
      {"a.b \"l\" {\n}\n", "a.b \"l\" {}"},
      {"a \"x\" { b {\n c = 1\n d = 2 }\n}", "a \"x\" {b {c=1; d=2}}"},
      // Comments go to the next block; attributes drop theirs.
      {"// head\na {}\n// c1\nx = 1 // c2\nb {}", "//head | a {}; x=1; //c2 b {}"},
      {"a {}\n// between\nb {}", "a {}; //between b {}"},
      {"a {\n// inside\n}\nb {}\n// after", "a {}; //inside b {}"},
      {"a {\nx = 1\n// trailing\n}\nb { c {} }", "a {x=1}; //trailing b {c {}}"},
  };
  // The source is streamed with a failure so the failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(parse(c.source), c.tree) << c.source;
}

// Positions are 1-based line:column and point at the offending token. At end of file they point
// just past the last character, so "foo {" (5 characters) reports column 6.
TEST(AlloyParser, Errors) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"foo {", "1:6: expected }, got end of file"},
      {"foo {\n  a = 1\n", "3:1: expected }, got end of file"},
      {"}", "1:1: expected an attribute or a block, got \"}\""},
      {"a {} }", "1:6: expected an attribute or a block, got \"}\""},
      {"1 = 2", "1:1: expected an attribute or a block, got 1"},
      {"\"a\" {}", "1:1: expected an attribute or a block, got a string"},
      {"a = 1 b = 2", "1:7: expected a newline between statements"},
      {"a {} b {}", "1:6: expected a newline between statements"},
      {"a { b = 1 c = 2 }", "1:11: expected a newline between statements"},
      {"a.b = 1", "1:1: attribute names cannot contain dots"},
      {"foo bar {}", "1:5: expected {, got \"bar\""},
      {"foo my-label {}", "1:5: expected {, got \"my\""},
      {"foo \"my-label\" {}", "1:5: expected block label to be a valid identifier, but got \"my-label\""},
      {"foo \"a\\tb\" {}", "1:5: expected block label to be a valid identifier, but got \"a\\tb\""},
      {"foo \"\" {}", "1:5: expected block label to be a valid identifier, but got \"\""},
      {"foo \"x\" = 1", "1:9: expected {, got \"=\""},
      {"foo 42 {}", "1:5: expected {, got 42"},
      {"a. = 1", "1:4: expected an identifier, got \"=\""},
      {"x = a.", "1:7: expected an identifier, got end of file"},
      {"x = {a: 1}", "1:7: expected =, got \":\""},
      {"x = {1 = 2}", "1:6: expected an object key, got 1"},
      {"x = [1 2]", "1:8: expected ,, got 2"},
      {"x = f(1 2)", "1:9: expected ,, got 2"},
      {"x = (1", "1:7: expected ), got end of file"},
      {"x = a[1", "1:8: expected ], got end of file"},
      {"x = )", "1:5: expected an expression, got \")\""},
      {"x =", "1:4: expected an expression, got end of file"},
      {"x = 1 +", "1:8: expected an expression, got end of file"},
      {"é = $", "1:5: illegal character '$'"},
  };
  for (const auto& c : cases) {
    auto file = parse_alloy_source(c.source);
    ASSERT_FALSE(file.ok()) << c.source;
    EXPECT_EQ(file.error().chain(), c.error) << c.source;
    // Also requires an AlloySyntaxError somewhere in the chain, not just matching text.
    EXPECT_NE(file.error().find<AlloySyntaxError>(), nullptr) << c.source;
  }
}

// Each form is nested exactly kAlloyMaxDepth levels, which must parse, and one level deeper, which
// must fail with the depth message. The forms cover arrays, objects, parentheses, both unary
// operators, calls, indexing and chained "^".
TEST(AlloyParser, NestingIsBoundedWithoutRecursingPastTheBound) {
  // nested("[", "1", "]", 2) gives "x = [[1]]". Unary and "^" forms pass an empty close.
  auto nested = [](std::string open, std::string middle, std::string close, size_t n) {
    std::string s = "x = ";
    for (size_t i = 0; i < n; ++i) s += open;
    s += middle;
    for (size_t i = 0; i < n; ++i) s += close;
    return s;
  };
  // The message checks below assume kAlloyMaxDepth is 128.
  const size_t ok = kAlloyMaxDepth, over = kAlloyMaxDepth + 1;
  const struct {
    std::string open, middle, close;
  } forms[] = {{"[", "1", "]"}, {"{a = ", "1", "}"}, {"(", "1", ")"}, {"-", "1", ""},
               {"!", "1", ""},  {"f(", "1", ")"},     {"a[", "1", "]"}, {"2 ^ ", "2", ""}};
  for (const auto& f : forms) {
    EXPECT_TRUE(parse_alloy_source(nested(f.open, f.middle, f.close, ok)).ok()) << f.open;
    auto deep = parse_alloy_source(nested(f.open, f.middle, f.close, over));
    ASSERT_FALSE(deep.ok()) << f.open;
    EXPECT_NE(deep.error().chain().find("nesting deeper than 128"), std::string::npos)
        << f.open << ": " << deep.error().chain();
  }
  std::string blocks;
  for (size_t i = 0; i < over; ++i) blocks += "b {\n";
  auto deep = parse_alloy_source(blocks);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().chain(), "129:3: nesting deeper than 128");

  // A megabyte of openers fails at the bound instead of exhausting the stack.
  for (const char* opener : {"[", "-", "(", "{a=", "2^"}) {
    // Grows the source to at least 1 << 20 bytes of openers with no closers, so the parse must
    // fail. The test only needs it to return an error.
    std::string huge = "x = ";
    while (huge.size() < (1u << 20)) huge += opener;
    EXPECT_FALSE(parse_alloy_source(huge).ok()) << opener;
  }
}

// find_declare_block returns only the labelled block a "x" from inside the "quillmesh" wrapper.
// The unlabelled b, the attribute y and the outer c "z" are left out. With a wrapper under any
// other label, it returns the labelled top-level blocks instead: declare and b.c, but not d.
TEST(AlloyParser, DeclareWrapperAndLookups) {
  auto file = parse_alloy_source(
      "declare \"quillmesh\" {\n a \"x\" {}\n b {}\n y = 1\n}\nc \"z\" {}\n"
      "remotecfg {\n bearer_token = \"t1\"\n inner { bearer_token = \"no\" }\n bearer_token = \"t2\"\n}\n");
  ASSERT_TRUE(file.ok()) << file.error().chain();
  auto found = find_declare_block(*file);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(alloy_block_name(*found[0]), "a");
  EXPECT_EQ(found[0]->label, "x");

  const AlloyBlock& remotecfg = file->body[2].block;
  // Returns the first direct attribute of that name ("t1", not the later "t2"). It ignores
  // attributes inside nested blocks and never matches a block name such as "inner".
  const AlloyExpr* token = find_alloy_attribute(remotecfg, "bearer_token");
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(token->text, "t1");
  EXPECT_EQ(find_alloy_attribute(remotecfg, "inner"), nullptr);
  EXPECT_EQ(find_alloy_attribute(file->body[0].block, "nope"), nullptr);

  auto other = parse_alloy_source("declare \"other\" { a \"x\" {} }\nb.c \"y\" {}\nd {}\n");
  ASSERT_TRUE(other.ok());
  auto top = find_declare_block(*other);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(alloy_block_name(*top[0]), "declare");
  EXPECT_EQ(alloy_block_name(*top[1]), "b.c");
}

// A letter or underscore must come first, and that includes non-ASCII letters. Later characters
// may be digits or "²", but "²" cannot come first. Empty text, hyphens, spaces, dots and invalid
// UTF-8 are rejected.
TEST(AlloyParser, Identifiers) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {{"a", true},  {"_", true},     {"a1", true},  {"été", true}, {"x²", true},
               {"", false},  {"1a", false},   {"²", false},  {"a-b", false}, {"a b", false},
               {"a.b", false}, {"\xFF", false}};
  for (const auto& c : cases) EXPECT_EQ(is_alloy_identifier(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace qm::importers
