// PromQL: a parser and the static checks Prometheus applies before it runs a
// query, for the stable language of Prometheus 2.42 (no experimental
// functions). Alert templates are turned into rule expressions and checked
// here, so a rule that the monitoring server would refuse is caught before
// it is uploaded.
//
// The parser holds no recursion: operators, parentheses and calls live on
// explicit stacks, so the depth of an expression costs heap, not C++ stack,
// and nesting beyond `kMaxNesting` levels is refused with a parse error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm::promql {

inline constexpr size_t kMaxNesting = 1000;
// Positions are 32-bit; far longer than any rule needs.
inline constexpr size_t kMaxInputBytes = size_t{1} << 24;

enum class ValueType : uint8_t { scalar, vector, matrix, string };
std::string_view documented_type(ValueType t);  // "scalar", "instant vector", ...

enum class NodeKind : uint8_t {
  number,
  string,
  vector_selector,
  matrix_selector,
  subquery,
  call,       // a function call; `args` are its arguments
  aggregate,  // `args` are the parameter (when the operator takes one) and the body
  paren,
  unary,
  binary,
};

inline constexpr uint32_t kNoNode = UINT32_MAX;

// One node of the parsed tree. Children are indexes into Expr::nodes; the
// arguments of calls and aggregations are a run of Expr::args.
struct Node {
  NodeKind kind;
  ValueType type;
  bool has_offset = false;  // selectors and subqueries
  bool has_at = false;
  bool at_start_end = false;  // the @ is start() or end(), not a timestamp
  std::string_view op;      // operator, function or aggregation name, as written
  uint32_t start = 0;       // byte range in the input
  uint32_t end = 0;
  uint32_t lhs = kNoNode;   // unary/paren/range/subquery operand, binary left side
  uint32_t rhs = kNoNode;   // binary right side
  uint32_t first_arg = 0;
  uint32_t arg_count = 0;
};

struct Expr {
  std::vector<Node> nodes;
  std::vector<uint32_t> args;
  uint32_t root = kNoNode;
};

// Parses the whole text as one expression and type-checks it. The error
// message has the form "LINE:COL: parse error: ...". The tree's string views
// point into `text`, which must outlive it.
Result<Expr> parse(std::string_view text);

}  // namespace qm::promql

namespace qm {

// The parser's message when the text is not one valid expression; nothing
// when it is.
std::optional<std::string> check_promql(std::string_view text);

}  // namespace qm
