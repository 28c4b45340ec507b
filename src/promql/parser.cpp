// An operator-precedence parser over explicit stacks. Operands wait on one
// stack, pending operators, parentheses, calls and aggregations on another;
// a node's type is fixed when it is built, so the checks run as the tree
// grows and nothing ever walks it recursively.
//
// The language accepted (keywords in any case):
//
//   expr      = operand { postfix } | ("+" | "-") expr | expr binop modifiers expr
//   operand   = number | string | selector | "(" expr ")"
//             | function "(" [ expr { "," expr } ] ")"
//             | aggregator [ grouping ] "(" [ expr { "," expr } ] ")" [ grouping ]
//   selector  = metric [ "{" [ matcher { "," matcher } [ "," ] ] "}" ]
//             | "{" [ matcher { "," matcher } [ "," ] ] "}"
//   matcher   = label ( "=" | "!=" | "=~" | "!~" ) string
//   postfix   = "[" duration "]" | "[" duration ":" [ duration ] "]"
//             | "offset" [ "-" ] duration
//             | "@" ( [ "+" | "-" ] number | "start" "(" ")" | "end" "(" ")" )
//   grouping  = ( "by" | "without" ) labels
//   modifiers = [ "bool" ] [ ( "on" | "ignoring" ) labels
//                            [ ( "group_left" | "group_right" ) [ labels ] ] ]
//   labels    = "(" [ label { "," label } [ "," ] ] ")"
//
// Binary operators from loosest to tightest: or; and unless; == != < <= > >=;
// + -; * / % atan2 (and unary + -); ^ (right-associative). Postfix forms bind
// tighter than any operator. A metric may be named by an identifier, a name
// with colons, an aggregator or one of by, without, offset, and, or, unless,
// start, end. A label may be any identifier or keyword except "without".
//
// The checks, as Prometheus applies them: operand and argument types, "bool"
// only on comparisons and required between two scalars, vector matching only
// between instant vectors, no grouping on set operators, ranges only on
// selectors without offset or timestamp, subqueries only on instant vectors,
// a selector needs a matcher that does not match the empty value, regular
// expressions must compile (RE2 syntax, anchored), durations are positive.
#include <re2/re2.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#include <limits>

#include "base/text.h"
#include "promql/functions.h"
#include "promql/lexer.h"
#include "promql/promql.h"

namespace qm::promql {

std::string_view documented_type(ValueType t) {
  switch (t) {
    case ValueType::scalar: return "scalar";
    case ValueType::vector: return "instant vector";
    case ValueType::matrix: return "range vector";
    case ValueType::string: return "string";
  }
  return "?";
}

namespace {

enum class FrameKind : uint8_t { binary, unary, paren, call, aggregate };
enum class Card : uint8_t { one_to_one, many_to_one, one_to_many };

struct LabelRange {
  uint32_t first = 0;
  uint32_t count = 0;
};

struct Frame {
  Frame(FrameKind k, const Token& t, int p = 0) : kind(k), token(t), prec(p) {}
  FrameKind kind;
  Token token;        // the operator, "(" or the name of the function or aggregation
  int prec = 0;
  bool return_bool = false;
  bool on = false;
  Card card = Card::one_to_one;
  LabelRange matching;  // on/ignoring, or an aggregation's by/without
  LabelRange include;   // group_left/group_right
  uint32_t operand_base = 0;  // operand stack height when a group opened
  const Function* function = nullptr;
  bool grouped = false;       // an aggregation's by/without came before its body
};

// Binding strength of binary operators, loosest first. Unary minus and plus
// bind like multiplication; "^" is the only right-associative operator.
int precedence(Tok t) {
  switch (t) {
    case Tok::lor: return 1;
    case Tok::land:
    case Tok::lunless: return 2;
    case Tok::eqlc:
    case Tok::neq:
    case Tok::lss:
    case Tok::lte:
    case Tok::gtr:
    case Tok::gte: return 3;
    case Tok::add:
    case Tok::sub: return 4;
    case Tok::mul:
    case Tok::div:
    case Tok::mod:
    case Tok::atan2: return 5;
    case Tok::pow: return 6;
    default: return 0;
  }
}
constexpr int kUnaryPrecedence = 5;

bool is_comparison(Tok t) { return precedence(t) == 3; }
bool is_set_operator(Tok t) { return t == Tok::land || t == Tok::lor || t == Tok::lunless; }
bool has_parameter(Tok t) {
  return t == Tok::topk || t == Tok::bottomk || t == Tok::quantile || t == Tok::count_values;
}

// Words that may name a metric although they are keywords.
bool is_metric_word(Tok t) {
  switch (t) {
    case Tok::identifier:
    case Tok::metric_identifier:
    case Tok::by:
    case Tok::without:
    case Tok::offset:
    case Tok::land:
    case Tok::lor:
    case Tok::lunless:
    case Tok::start:
    case Tok::end: return true;
    default: return is_aggregator(t);
  }
}

// Words accepted in a label list of by, without, on, ignoring and the group
// modifiers. Prometheus takes every keyword there except "without".
bool is_label_word(Tok t) {
  if (t == Tok::identifier || is_aggregator(t)) return true;
  if (t == Tok::without) return false;
  return t == Tok::land || t == Tok::lor || t == Tok::lunless || t == Tok::atan2 ||
         (t >= Tok::by && t <= Tok::end);
}

// The value of a string token: escapes resolved as Go resolves them; raw
// strings as written.
std::string unquote(std::string_view text) {
  std::string out;
  char quote = text.front();
  std::string_view body = text.substr(1, text.size() - 2);
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (quote == '`' || c != '\\') {
      out += c;
      continue;
    }
    char e = body[++i];
    auto hex = [&](int n) {
      uint32_t v = 0;
      for (int k = 0; k < n; ++k) {
        char d = body[++i];
        v = v * 16 + static_cast<uint32_t>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
      }
      return v;
    };
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'x': out += static_cast<char>(hex(2)); break;
      case 'u': append_utf8(out, hex(4)); break;
      case 'U': append_utf8(out, hex(8)); break;
      default:
        if (e >= '0' && e <= '7') {
          uint32_t v = static_cast<uint32_t>(e - '0');
          for (int k = 0; k < 2; ++k) v = v * 8 + static_cast<uint32_t>(body[++i] - '0');
          out += static_cast<char>(v);
        } else {
          out += e;  // \\ and the escaped quote
        }
    }
  }
  return out;
}

// Durations are written as unit runs in descending order: 1y2w3d4h5m6s7ms.
// The result is in nanoseconds; spans beyond what a signed 64-bit count of
// nanoseconds holds are refused, as Prometheus refuses them.
std::optional<std::string> parse_duration(std::string_view text, int64_t& out) {
  struct Unit {
    std::string_view name;
    int64_t ns;
  };
  static constexpr Unit kUnits[] = {
      {"y", 365LL * 24 * 3600 * 1000000000}, {"w", 7LL * 24 * 3600 * 1000000000},
      {"d", 24LL * 3600 * 1000000000},       {"h", 3600LL * 1000000000},
      {"m", 60LL * 1000000000},              {"s", 1000000000LL},
      {"ms", 1000000LL},
  };
  auto invalid = [&] { return fmt::format("not a valid duration string: {}", quoted(text)); };
  size_t pos = 0;
  size_t next_unit = 0;
  bool overflow = false;
  __int128 total = 0;
  while (pos < text.size()) {
    if (text[pos] < '0' || text[pos] > '9') return invalid();
    int64_t n = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (n > (std::numeric_limits<int64_t>::max() - 9) / 10) overflow = true;
      else n = n * 10 + (text[pos] - '0');
      ++pos;
    }
    size_t len = 0;
    if (pos < text.size()) len = text.substr(pos, 2) == "ms" ? 2 : 1;
    size_t u = next_unit;
    while (u < std::size(kUnits) && kUnits[u].name != text.substr(pos, len)) ++u;
    if (len == 0 || u == std::size(kUnits)) return invalid();
    pos += len;
    next_unit = u + 1;
    if (n > std::numeric_limits<int64_t>::max() / kUnits[u].ns) overflow = true;
    else total += static_cast<__int128>(n) * kUnits[u].ns;
  }
  if (overflow || total > std::numeric_limits<int64_t>::max()) return "duration out of range";
  if (total == 0) return "duration must be greater than 0";
  out = static_cast<int64_t>(total);
  return std::nullopt;
}

// A number literal as Go's ParseInt (base prefixes) and ParseFloat read it.
std::optional<std::string> parse_number(std::string_view text, double& out) {
  auto fail = [&](std::string_view why) {
    return fmt::format("error parsing number: strconv.ParseFloat: parsing {}: {}", quoted(text), why);
  };
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  if (lower == "inf") {
    out = std::numeric_limits<double>::infinity();
    return std::nullopt;
  }
  if (lower == "nan") {
    out = std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
  }
  if (lower.size() >= 2 && lower[0] == '0' && lower[1] == 'x') {
    // Only whole hexadecimal numbers that fit a signed 64-bit integer.
    std::string_view digits = std::string_view(lower).substr(2);
    if (digits.empty() || digits.find_first_not_of("0123456789abcdef") != std::string_view::npos)
      return fail("invalid syntax");
    size_t first = digits.find_first_not_of('0');
    if (first != std::string_view::npos &&
        (digits.size() - first > 16 || (digits.size() - first == 16 && digits[first] > '7')))
      return fail("invalid syntax");
    out = static_cast<double>(std::strtoull(lower.c_str() + 2, nullptr, 16));
    return std::nullopt;
  }
  size_t e = lower.find('e');
  if (e != std::string::npos && lower.find_first_of("0123456789", e) == std::string::npos)
    return fail("invalid syntax");
  out = std::strtod(lower.c_str(), nullptr);
  if (std::isinf(out)) return fail("value out of range");
  return std::nullopt;
}

// A float as Go's %f shows it.
std::string go_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:f}", v);
}

Node make_node(NodeKind kind, ValueType type, uint32_t start, uint32_t end,
               std::string_view op = {}, uint32_t lhs = kNoNode, uint32_t rhs = kNoNode) {
  Node n{};
  n.kind = kind;
  n.type = type;
  n.op = op;
  n.start = start;
  n.end = end;
  n.lhs = lhs;
  n.rhs = rhs;
  return n;
}

class Parser {
 public:
  explicit Parser(std::string_view input) : in_(input), lex_(input) {
    // Every node takes at least one token, and tokens are rarely shorter
    // than two bytes with the space around them: one allocation in general.
    expr_.nodes.reserve(std::min(input.size(), kMaxInputBytes) / 2 + 4);
  }

  Result<Expr> run() {
    if (!parse() && !failed_) fail(0, "internal parser error");
    if (failed_) return Error(position(err_pos_) + " parse error: " + err_);
    expr_.root = operands_.back();
    return std::move(expr_);
  }

 private:
  // Token stream with one token of lookahead.
  const Token& peek() {
    if (!have_peek_) {
      peeked_ = lex_.next();
      have_peek_ = true;
    }
    return peeked_;
  }
  Token take() {
    peek();
    have_peek_ = false;
    return peeked_;
  }

  bool fail(uint32_t pos, std::string message) {
    if (!failed_) {
      failed_ = true;
      err_pos_ = pos;
      err_ = std::move(message);
    }
    return false;
  }
  bool unexpected(const Token& t, std::string_view context = {}, std::string_view expected = {}) {
    if (t.type == Tok::error) return fail(t.start, std::string(t.text));
    std::string msg = "unexpected " + describe(t);
    if (!context.empty()) msg += fmt::format(" in {}", context);
    if (!expected.empty()) msg += fmt::format(", expected {}", expected);
    return fail(t.start, std::move(msg));
  }

  std::string position(uint32_t pos) const {
    int line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < pos && i < in_.size(); ++i)
      if (in_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    return fmt::format("{}:{}:", line, pos - line_start + 1);
  }

  uint32_t add_node(Node n) {
    expr_.nodes.push_back(n);
    return static_cast<uint32_t>(expr_.nodes.size() - 1);
  }
  Node& node(uint32_t i) { return expr_.nodes[i]; }
  bool push_operand(Node n) {
    operands_.push_back(add_node(n));
    return true;
  }
  // A call or aggregation takes the operands pushed since its frame opened.
  bool push_group(Node n, const Frame& f) {
    n.first_arg = static_cast<uint32_t>(expr_.args.size());
    n.arg_count = static_cast<uint32_t>(operands_.size()) - f.operand_base;
    expr_.args.insert(expr_.args.end(), operands_.begin() + f.operand_base, operands_.end());
    operands_.resize(f.operand_base);
    return push_operand(n);
  }
  bool push_frame(Frame f) {
    if (frames_.size() >= kMaxNesting)
      return fail(f.token.start, fmt::format("expression nests deeper than {} levels", kMaxNesting));
    frames_.push_back(f);
    return true;
  }
  // `function` names the called function; without it the context is an aggregation's.
  bool expect_type(uint32_t n, ValueType want, std::string_view context,
                   std::string_view function = {}) {
    if (node(n).type == want) return true;
    std::string where = function.empty() ? std::string(context)
                                         : fmt::format("{} {}", context, quoted(function));
    return fail(node(n).start, fmt::format("expected type {} in {}, got {}", documented_type(want),
                                           where, documented_type(node(n).type)));
  }

  bool parse();
  bool parse_operand(const Token& t);
  bool parse_selector(const Token& name);
  bool parse_matcher(std::string_view name, uint32_t name_start, bool& non_empty);
  bool parse_labels(std::string_view context, LabelRange& out);
  bool parse_binary(const Token& op);
  bool parse_range(uint32_t bracket);
  bool parse_offset();
  bool parse_at();
  bool close_group(const Token& paren);
  bool close_call(const Frame& f, uint32_t end);
  bool close_aggregate(const Frame& f, uint32_t end);
  bool reduce(int prec, bool right_assoc);
  bool reduce_top();
  bool check_binary(const Frame& f, uint32_t lhs, uint32_t rhs);

  std::string_view in_;
  Lexer lex_;
  Token peeked_;
  bool have_peek_ = false;
  Expr expr_;
  std::vector<uint32_t> operands_;
  std::vector<Frame> frames_;
  std::vector<std::string_view> labels_;
  bool opened_call_ = false;  // parse_operand opened a call or aggregation
  bool failed_ = false;
  uint32_t err_pos_ = 0;
  std::string err_;
};

bool Parser::parse() {
  if (in_.size() > kMaxInputBytes)
    return fail(0, fmt::format("expression is longer than {} bytes", kMaxInputBytes));
  if (peek().type == Tok::eof) return fail(0, "no expression found in input");
  bool want_operand = true;
  for (;;) {
    if (want_operand) {
      Token t = take();
      if (t.type == Tok::add || t.type == Tok::sub) {
        if (!push_frame(Frame(FrameKind::unary, t, kUnaryPrecedence))) return false;
        continue;
      }
      if (t.type == Tok::left_paren) {
        if (!push_frame(Frame(FrameKind::paren, t))) return false;
        frames_.back().operand_base = static_cast<uint32_t>(operands_.size());
        continue;
      }
      opened_call_ = false;
      if (!parse_operand(t)) return false;
      // A call or aggregation was opened: its arguments follow, or ")" at once.
      if (opened_call_) {
        if (peek().type != Tok::right_paren) continue;
        if (!close_group(take())) return false;
      }
      want_operand = false;
      continue;
    }
    Token t = peek();
    if (is_binary_operator(t.type)) {
      take();
      if (!parse_binary(t)) return false;
      want_operand = true;
    } else if (t.type == Tok::left_bracket) {
      if (!parse_range(take().start)) return false;
    } else if (t.type == Tok::offset) {
      take();
      if (!parse_offset()) return false;
    } else if (t.type == Tok::at) {
      take();
      if (!parse_at()) return false;
    } else if (t.type == Tok::right_paren) {
      if (!close_group(take())) return false;
    } else if (t.type == Tok::comma) {
      take();
      if (!reduce(0, false)) return false;
      if (frames_.empty() || frames_.back().kind == FrameKind::paren) return unexpected(t);
      if (peek().type == Tok::right_paren)
        return fail(t.start, "trailing commas not allowed in function call args");
      want_operand = true;
    } else if (t.type == Tok::eof) {
      if (!reduce(0, false)) return false;
      if (!frames_.empty()) return fail(frames_.back().token.start, "unclosed left parenthesis");
      return operands_.size() == 1;
    } else {
      return unexpected(t);
    }
  }
}

bool Parser::parse_operand(const Token& t) {
  switch (t.type) {
    case Tok::number: {
      double value = 0;
      if (auto e = parse_number(t.text, value)) return fail(t.start, *e);
      return push_operand(make_node(NodeKind::number, ValueType::scalar, t.start, t.end));
    }
    case Tok::string:
      return push_operand(make_node(NodeKind::string, ValueType::string, t.start, t.end));
    case Tok::left_brace: return parse_selector(Token{Tok::eof, t.start, t.start, {}});
    case Tok::identifier:
      if (peek().type == Tok::left_paren) {
        const Function* f = find_function(t.text);
        if (!f) return fail(t.start, fmt::format("unknown function with name {}", quoted(t.text)));
        take();
        Frame frame{FrameKind::call, t};
        frame.function = f;
        frame.operand_base = static_cast<uint32_t>(operands_.size());
        opened_call_ = true;
        return push_frame(frame);
      }
      return parse_selector(t);
    default: break;
  }
  if (is_aggregator(t.type)) {
    Tok next = peek().type;
    if (next == Tok::left_paren || next == Tok::by || next == Tok::without) {
      Frame frame{FrameKind::aggregate, t};
      if (next != Tok::left_paren) {
        take();
        frame.grouped = true;
        if (!parse_labels("grouping opts", frame.matching)) return false;
      }
      Token paren = take();
      if (paren.type != Tok::left_paren) return unexpected(paren, "aggregation", "\"(\"");
      frame.operand_base = static_cast<uint32_t>(operands_.size());
      opened_call_ = true;
      return push_frame(frame);
    }
  }
  if (is_metric_word(t.type)) return parse_selector(t);
  if (t.type == Tok::eof) return fail(t.start, "unexpected end of input");
  return unexpected(t);
}

// A vector selector: a metric name, label matchers in braces, or both.
// `name` is an eof token when the selector began with "{" (already taken).
bool Parser::parse_selector(const Token& name) {
  bool named = name.type != Tok::eof;
  bool non_empty = named;
  uint32_t end = name.end;
  bool braces = !named || peek().type == Tok::left_brace;
  if (named && braces) take();
  if (braces) {
    for (;;) {
      Token t = peek();
      if (t.type == Tok::right_brace) {
        take();
        end = t.end;
        break;
      }
      if (!parse_matcher(name.text, name.start, non_empty)) return false;
      Token sep = take();
      if (sep.type == Tok::right_brace) {
        end = sep.end;
        break;
      }
      if (sep.type != Tok::comma) return unexpected(sep, "label matching", "\",\" or \"}\"");
    }
  }
  if (!non_empty)
    return fail(name.start, "vector selector must contain at least one non-empty matcher");
  Node n = make_node(NodeKind::vector_selector, ValueType::vector, name.start, end, name.text);
  return push_operand(n);
}

// One matcher; `name` is the metric name written before the braces, if any.
bool Parser::parse_matcher(std::string_view name, uint32_t name_start, bool& non_empty) {
  Token label = take();
  if (label.type != Tok::identifier)
    return unexpected(label, "label matching", "identifier or \"}\"");
  Token op = take();
  if (op.type != Tok::eql && op.type != Tok::neq && op.type != Tok::eql_regex &&
      op.type != Tok::neq_regex)
    return unexpected(op, "label matching", "label matching operator");
  Token value = take();
  if (value.type != Tok::string) return unexpected(value, "label matching", "string");
  std::string text = unquote(value.text);
  if (!name.empty() && label.text == "__name__")
    return fail(name_start, fmt::format("metric name must not be set twice: {} or {}",
                                         quoted(name), quoted(text)));
  bool matches_empty = text.empty();
  if (op.type == Tok::eql_regex || op.type == Tok::neq_regex) {
    // Go's regexp has no \C (any byte); RE2 has. Everything else agrees.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != '\\') continue;
      if (text[i + 1] == 'C')
        return fail(label.start, "error parsing regexp: invalid escape sequence: `\\C`");
      ++i;
    }
    // Prometheus compiles the pattern both on its own ("a)(b" is refused)
    // and anchored as ^(?:...)$. The two differ only when a \Q quote runs to
    // the end and swallows the closing parenthesis; otherwise FullMatch on
    // the bare pattern is the anchored form.
    RE2::Options options;
    options.set_log_errors(false);
    RE2 re(text, options);
    if (!re.ok()) return fail(label.start, "error parsing regexp: " + re.error());
    if (text.find("\\Q") != std::string::npos) {
      RE2 anchored("^(?:" + text + ")$", options);
      if (!anchored.ok()) return fail(label.start, "error parsing regexp: " + anchored.error());
    }
    matches_empty = RE2::FullMatch("", re);
  }
  if (op.type == Tok::neq || op.type == Tok::neq_regex) matches_empty = !matches_empty;
  if (!matches_empty) non_empty = true;
  return true;
}

// "(" label, ... ")" with an optional trailing comma; the list may be empty.
bool Parser::parse_labels(std::string_view context, LabelRange& out) {
  out.first = static_cast<uint32_t>(labels_.size());
  Token open = take();
  if (open.type != Tok::left_paren) return unexpected(open, context, "\"(\"");
  for (;;) {
    Token t = take();
    if (t.type == Tok::right_paren) break;
    if (!is_label_word(t.type)) return unexpected(t, context, "label");
    labels_.push_back(t.text);
    Token sep = take();
    if (sep.type == Tok::right_paren) break;
    if (sep.type != Tok::comma) return unexpected(sep, context, "\",\" or \")\"");
  }
  out.count = static_cast<uint32_t>(labels_.size()) - out.first;
  return true;
}

bool Parser::parse_binary(const Token& op) {
  Frame f{FrameKind::binary, op, precedence(op.type)};
  if (peek().type == Tok::bool_) {
    take();
    f.return_bool = true;
  }
  Tok t = peek().type;
  if (t == Tok::on || t == Tok::ignoring) {
    take();
    f.on = t == Tok::on;
    if (!parse_labels("grouping opts", f.matching)) return false;
    t = peek().type;
    if (t == Tok::group_left || t == Tok::group_right) {
      take();
      f.card = t == Tok::group_left ? Card::many_to_one : Card::one_to_many;
      if (peek().type == Tok::left_paren && !parse_labels("grouping opts", f.include)) return false;
    }
  }
  if (!reduce(f.prec, op.type == Tok::pow)) return false;
  f.operand_base = static_cast<uint32_t>(operands_.size());
  return push_frame(f);
}

// "[" range "]" makes a range selector, "[" range ":" [step] "]" a subquery.
bool Parser::parse_range(uint32_t bracket) {
  int64_t range = 0;
  int64_t step = 0;
  Token d = take();
  if (d.type != Tok::duration) return unexpected(d, "subquery or range selector", "duration");
  if (auto e = parse_duration(d.text, range)) return fail(d.start, *e);
  Token t = take();
  bool subquery = t.type == Tok::colon;
  if (subquery) {
    t = take();
    if (t.type == Tok::duration) {
      if (auto e = parse_duration(t.text, step)) return fail(t.start, *e);
      t = take();
    }
  }
  if (t.type != Tok::right_bracket)
    return unexpected(t, subquery ? "subquery selector" : "range selector", "\"]\"");
  uint32_t inner = operands_.back();
  const Node& in = node(inner);
  if (subquery) {
    if (in.type != ValueType::vector)
      return fail(in.start, fmt::format("subquery is only allowed on instant vector, got {} instead",
                                        documented_type(in.type)));
  } else if (in.kind != NodeKind::vector_selector) {
    return fail(bracket, "ranges only allowed for vector selectors");
  } else if (in.has_offset) {
    return fail(bracket, "no offset modifiers allowed before range");
  } else if (in.has_at && !in.at_start_end) {
    // Prometheus lets "@ start()" and "@ end()" stand before a range.
    return fail(bracket, "no @ modifiers allowed before range");
  }
  Node n = make_node(subquery ? NodeKind::subquery : NodeKind::matrix_selector, ValueType::matrix,
                     in.start, t.end, {}, inner);
  if (!subquery) {
    n.has_at = in.has_at;
    n.at_start_end = in.at_start_end;
  }
  operands_.back() = add_node(n);
  return true;
}

bool Parser::parse_offset() {
  Token d = take();
  if (d.type == Tok::sub) d = take();
  if (d.type != Tok::duration) return unexpected(d, "offset", "duration");
  int64_t span = 0;
  if (auto e = parse_duration(d.text, span)) return fail(d.start, *e);
  Node& n = node(operands_.back());
  if (n.kind != NodeKind::vector_selector && n.kind != NodeKind::matrix_selector &&
      n.kind != NodeKind::subquery)
    return fail(n.start, "offset modifier must be preceded by an instant vector selector or range "
                         "vector selector or a subquery");
  if (n.has_offset) return fail(n.start, "offset may not be set multiple times");
  n.has_offset = true;
  n.end = d.end;
  return true;
}

bool Parser::parse_at() {
  Token t = take();
  uint32_t end = t.end;
  bool start_end = t.type == Tok::start || t.type == Tok::end;
  if (start_end) {
    Token open = take();
    if (open.type != Tok::left_paren) return unexpected(open, "@", "\"(\"");
    Token close = take();
    if (close.type != Tok::right_paren) return unexpected(close, "@", "\")\"");
    end = close.end;
  } else {
    bool negative = t.type == Tok::sub;
    if (t.type == Tok::add || t.type == Tok::sub) t = take();
    if (t.type != Tok::number) return unexpected(t, "@", "timestamp");
    double ts = 0;
    if (auto e = parse_number(t.text, ts)) return fail(t.start, *e);
    if (negative) ts = -ts;
    end = t.end;
    constexpr double kLimit = static_cast<double>(std::numeric_limits<int64_t>::max());
    if (std::isnan(ts) || ts >= kLimit || ts <= -kLimit)
      return fail(node(operands_.back()).start,
                  fmt::format("timestamp out of bounds for @ modifier: {}", go_float(ts)));
  }
  Node& n = node(operands_.back());
  if (n.kind != NodeKind::vector_selector && n.kind != NodeKind::matrix_selector &&
      n.kind != NodeKind::subquery)
    return fail(n.start, "@ modifier must be preceded by an instant vector selector or range "
                         "vector selector or a subquery");
  if (n.has_at) return fail(n.start, "@ <timestamp> may not be set multiple times");
  n.has_at = true;
  n.at_start_end = start_end;
  n.end = end;
  return true;
}

// Reduces pending operators that bind at least as tightly as an incoming
// operator of precedence `prec` (0 reduces them all).
bool Parser::reduce(int prec, bool right_assoc) {
  while (!frames_.empty()) {
    const Frame& top = frames_.back();
    if (top.kind != FrameKind::binary && top.kind != FrameKind::unary) break;
    if (top.prec < prec || (top.prec == prec && right_assoc)) break;
    if (!reduce_top()) return false;
  }
  return true;
}

bool Parser::reduce_top() {
  Frame f = frames_.back();
  frames_.pop_back();
  uint32_t rhs = operands_.back();
  operands_.pop_back();
  if (f.kind == FrameKind::unary) {
    ValueType t = node(rhs).type;
    if (t != ValueType::scalar && t != ValueType::vector)
      return fail(f.token.start, fmt::format("unary expression only allowed on expressions of type "
                                             "scalar or instant vector, got {}",
                                             quoted(documented_type(t))));
    Node n = make_node(NodeKind::unary, t, f.token.start, node(rhs).end, f.token.text, rhs);
    return push_operand(n);
  }
  uint32_t lhs = operands_.back();
  operands_.pop_back();
  if (!check_binary(f, lhs, rhs)) return false;
  bool scalar = node(lhs).type == ValueType::scalar && node(rhs).type == ValueType::scalar;
  Node n = make_node(NodeKind::binary, scalar ? ValueType::scalar : ValueType::vector,
                     node(lhs).start, node(rhs).end, f.token.text, lhs, rhs);
  return push_operand(n);
}

bool Parser::check_binary(const Frame& f, uint32_t lhs, uint32_t rhs) {
  Tok op = f.token.type;
  ValueType lt = node(lhs).type;
  ValueType rt = node(rhs).type;
  uint32_t at = f.token.start;
  if (f.return_bool && !is_comparison(op))
    return fail(at, "bool modifier can only be used on comparison operators");
  if (is_comparison(op) && !f.return_bool && lt == ValueType::scalar && rt == ValueType::scalar)
    return fail(at, "comparisons between scalars must use BOOL modifier");
  if (f.on)
    for (uint32_t i = 0; i < f.matching.count; ++i)
      for (uint32_t j = 0; j < f.include.count; ++j)
        if (labels_[f.matching.first + i] == labels_[f.include.first + j])
          return fail(at, fmt::format("label {} must not occur in ON and GROUP clause at once",
                                      quoted(labels_[f.matching.first + i])));
  if (lt != ValueType::scalar && lt != ValueType::vector)
    return fail(node(lhs).start, "binary expression must contain only scalar and instant vector types");
  if (rt != ValueType::scalar && rt != ValueType::vector)
    return fail(node(rhs).start, "binary expression must contain only scalar and instant vector types");
  if (lt != ValueType::vector || rt != ValueType::vector) {
    // Matching clauses with no labels are tolerated next to a scalar.
    if (f.matching.count > 0)
      return fail(node(lhs).start, "vector matching only allowed between instant vectors");
    if (is_set_operator(op))
      return fail(node(lhs).start, fmt::format("set operator {} not allowed in binary scalar "
                                               "expression", quoted(f.token.text)));
  } else if (is_set_operator(op) && f.card != Card::one_to_one) {
    return fail(node(lhs).start, fmt::format("no grouping allowed for {} operation",
                                             quoted(f.token.text)));
  }
  return true;
}

// ")" closes a parenthesis, a call or an aggregation.
bool Parser::close_group(const Token& paren) {
  if (!reduce(0, false)) return false;
  if (frames_.empty()) return unexpected(paren);
  Frame f = frames_.back();
  frames_.pop_back();
  if (f.kind == FrameKind::call) return close_call(f, paren.end);
  if (f.kind == FrameKind::aggregate) return close_aggregate(f, paren.end);
  if (operands_.size() == f.operand_base) return unexpected(paren);
  uint32_t inner = operands_.back();
  Node n = make_node(NodeKind::paren, node(inner).type, f.token.start, paren.end, {}, inner);
  operands_.back() = add_node(n);
  return true;
}

bool Parser::close_call(const Frame& f, uint32_t end) {
  const Function& fn = *f.function;
  uint32_t count = static_cast<uint32_t>(operands_.size()) - f.operand_base;
  uint32_t nargs = fn.arg_count;
  if (fn.variadic == 0) {
    if (count != nargs)
      return fail(f.token.start, fmt::format("expected {} argument(s) in call to {}, got {}", nargs,
                                             quoted(fn.name), count));
  } else {
    uint32_t least = nargs - 1;
    if (count < least)
      return fail(f.token.start, fmt::format("expected at least {} argument(s) in call to {}, got {}",
                                             least, quoted(fn.name), count));
    if (fn.variadic > 0 && count > least + static_cast<uint32_t>(fn.variadic))
      return fail(f.token.start, fmt::format("expected at most {} argument(s) in call to {}, got {}",
                                             least + fn.variadic, quoted(fn.name), count));
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t slot = i < nargs ? i : nargs - 1;
    if (!expect_type(operands_[f.operand_base + i], fn.args[slot], "call to function", fn.name))
      return false;
  }
  return push_group(make_node(NodeKind::call, fn.result, f.token.start, end, fn.name), f);
}

bool Parser::close_aggregate(const Frame& f, uint32_t end) {
  uint32_t count = static_cast<uint32_t>(operands_.size()) - f.operand_base;
  if (count == 0) return fail(f.token.start, "no arguments for aggregate expression provided");
  Tok op = f.token.type;
  uint32_t want = has_parameter(op) ? 2 : 1;
  if (count != want)
    return fail(f.token.start, fmt::format("wrong number of arguments for aggregate expression "
                                           "provided, expected {}, got {}", want, count));
  if (!expect_type(operands_.back(), ValueType::vector, "aggregation expression")) return false;
  if (want == 2 && !expect_type(operands_[f.operand_base],
                                op == Tok::count_values ? ValueType::string : ValueType::scalar,
                                "aggregation parameter"))
    return false;
  if (!f.grouped && (peek().type == Tok::by || peek().type == Tok::without)) {
    take();
    LabelRange unused;
    if (!parse_labels("grouping opts", unused)) return false;
  }
  return push_group(make_node(NodeKind::aggregate, ValueType::vector, f.token.start, end,
                              f.token.text), f);
}

}  // namespace

Result<Expr> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace qm::promql

namespace qm {

std::optional<std::string> check_promql(std::string_view text) {
  auto parsed = promql::parse(text);
  if (parsed) return std::nullopt;
  return parsed.error().message();
}

}  // namespace qm
