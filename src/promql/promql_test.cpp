/*
 * Tests the PromQL parser through its two entry points. `parse` is checked by flattening its tree
 * with `render` into a fully parenthesized string, which shows how operators bind. `check_promql`
 * is checked by comparing its message, or the absence of one, against expected text or validity.
 * The cases cover precedence, line-and-column messages, text spread over several lines with
 * comments, and the limits on nesting depth and input size.
 */
#include "promql/promql.h"

#include <gtest/gtest.h>

namespace {

using qm::promql::Expr;
using qm::promql::NodeKind;

// The tree with every binary and unary operation in parentheses; leaves and
// range selectors as written.
std::string render(const Expr& e, std::string_view src, uint32_t i) {
  const auto& n = e.nodes[i];
  switch (n.kind) {
    case NodeKind::binary:
      return "(" + render(e, src, n.lhs) + " " + std::string(n.op) + " " + render(e, src, n.rhs) + ")";
    case NodeKind::unary: return "(" + std::string(n.op) + render(e, src, n.lhs) + ")";
    case NodeKind::paren: return "(" + render(e, src, n.lhs) + ")";
    case NodeKind::call:
    case NodeKind::aggregate: {
      std::string out = std::string(n.op) + "(";
      for (uint32_t k = 0; k < n.arg_count; ++k)
        out += (k ? ", " : "") + render(e, src, e.args[n.first_arg + k]);
      return out + ")";
    }
    // Numbers, strings, selectors and subqueries print their source bytes from start to end, so `b
    // offset 5m` stays one unit. Modifiers such as `by` or `group_left` disappear because only
    // `op` and the operands are printed.
    default: return std::string(src.substr(n.start, n.end - n.start));
  }
}

TEST(Promql, PrecedenceAndAssociativity) {
  struct {
    const char* in;
    const char* tree;
  } cases[] = {
      {"a + b * c", "(a + (b * c))"},
      {"a * b + c", "((a * b) + c)"},
      {"a - b - c", "((a - b) - c)"},
      {"a / b % c", "((a / b) % c)"},
      {"a ^ b ^ c", "(a ^ (b ^ c))"},
      {"-a ^ b", "(-(a ^ b))"},
      {"-a * b", "((-a) * b)"},
      {"2 ^ -b ^ c", "(2 ^ (-(b ^ c)))"},
      {"a atan2 b + c", "((a atan2 b) + c)"},
      {"a > b + c", "(a > (b + c))"},
      {"a == b != c", "((a == b) != c)"},
      {"a and b > c", "(a and (b > c))"},
      {"a or b and c unless d", "(a or ((b and c) unless d))"},
      {"a + b offset 5m", "(a + b offset 5m)"},
      {"-a @ end() offset 5m", "(-a @ end() offset 5m)"},
      {"sum by (x) (a + b) * on (x) group_left c", "(sum((a + b)) * c)"},
      {"topk(3, -a) / (b)", "(topk(3, (-a)) / (b))"},
  };
  for (const auto& c : cases) {
    auto e = qm::promql::parse(c.in);
    // ASSERT stops the test at the first case that fails to parse, since rendering a failed result
    // would read an empty tree.
    ASSERT_TRUE(e.ok()) << c.in << ": " << e.error().message();
    // `c.in` is passed as the source because node byte ranges index into the parsed text.
    EXPECT_EQ(render(*e, c.in, e->root), c.tree) << c.in;
  }
}

TEST(Promql, MessagesNameTheLineAndColumn) {
  struct {
    const char* in;
    const char* message;
  } cases[] = {
      {"", "1:1: parse error: no expression found in input"},
      {" # nothing but a comment", "1:1: parse error: no expression found in input"},
      {"1 +\n  1 > 2", "2:5: parse error: comparisons between scalars must use BOOL modifier"},
      {"rate(foo)",
       "1:6: parse error: expected type range vector in call to function \"rate\", got instant vector"},
      {"foo[5m", "1:7: parse error: unclosed left bracket"},
      {"nope(foo)", "1:1: parse error: unknown function with name \"nope\""},
  };
  for (const auto& c : cases) {
    auto message = qm::check_promql(c.in);
    ASSERT_TRUE(message) << c.in;
    EXPECT_EQ(*message, c.message);
  }
}

// Line breaks, comments and carriage returns, which the one-line corpus
// files cannot hold.
TEST(Promql, TextOverSeveralLines) {
  struct {
    const char* in;
    bool valid;
  } cases[] = {
      {"(cpu_usage > on (host, use) group_left () max by (host, use) "
       "(max_over_time(quillmesh_use_max_cpu{template=\"t\",template_version=\"v\"}[5m])))\n"
       "* on (host, use) group_left ()\n"
       "max by (host, use) (max_over_time(quillmesh_use_applied{template=\"t\",template_version=\"v\"}[5m]))",
       true},
      {"foo{a=\"b\" # a note\n}", true},
      {"foo[5m # a note\n]", true},
      {"foo{a=\"b\" # the brace is part of the note}", false},
      {"`a\nb`", true},
      {"\"a\nb\"", false},
      {"{a=~`\r`}", true},  // a raw string keeps its carriage return
  };
  // A case is valid exactly when `check_promql` returns no message.
  for (const auto& c : cases) EXPECT_EQ(!qm::check_promql(c.in), c.valid) << c.in;
}

// Hostile sizes: deep nesting is refused with a message, a long flat
// expression is fine, nothing exhausts the stack.
TEST(Promql, NestingIsBounded) {
  // 1,048,576 bytes, far past `kMaxNesting` yet well under `kMaxInputBytes` (16,777,216), so only
  // the depth check can refuse these inputs.
  const size_t big = 1 << 20;
  // 999 opening parentheses, one below the limit, which must still pass.
  std::string ok_nested = std::string(qm::promql::kMaxNesting - 1, '(') + "x" +
                          std::string(qm::promql::kMaxNesting - 1, ')');
  EXPECT_FALSE(qm::check_promql(ok_nested));
  for (const std::string& deep : {std::string(big, '('), std::string(big, '-') + "x",
                                  std::string(big / 2, '(') + "x" + std::string(big / 2, ')')}) {
    auto message = qm::check_promql(deep);
    ASSERT_TRUE(message);
    // Even unbalanced input must report depth rather than an unclosed parenthesis.
    EXPECT_NE(message->find("nests deeper than"), std::string::npos) << *message;
  }
  std::string pow_chain = "x";
  std::string sum_chain = "x";
  // Each pass adds 4 bytes, so each chain ends with about 262,144 operators.
  while (sum_chain.size() < big) {
    pow_chain += " ^ x";
    sum_chain += " + x";
  }
  // At the same length the `+` chain passes and the `^` chain does not, because `^` associates to
  // the right and nests each operator inside the previous one.
  EXPECT_TRUE(qm::check_promql(pow_chain));
  EXPECT_FALSE(qm::check_promql(sum_chain));
  // All spaces would otherwise give "no expression found", so the size limit must be checked
  // before parsing starts.
  auto too_long = qm::check_promql(std::string(qm::promql::kMaxInputBytes + 1, ' '));
  ASSERT_TRUE(too_long);
  EXPECT_NE(too_long->find("longer than"), std::string::npos);
}

}  // namespace
