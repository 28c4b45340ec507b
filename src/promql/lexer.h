// The PromQL lexer. Like Prometheus' own, it is modal: inside braces it reads
// label matchers, inside brackets durations and the subquery colon, and
// elsewhere expressions. The mode follows from the tokens it has produced,
// so the parser may look ahead freely.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::promql {

enum class Tok : uint8_t {
  eof,
  error,  // Token::text is the message
  identifier,
  metric_identifier,  // an identifier holding a colon
  number,
  string,
  duration,
  left_paren,
  right_paren,
  left_brace,
  right_brace,
  left_bracket,
  right_bracket,
  comma,
  colon,
  at,
  eql,        // =
  eql_regex,  // =~
  neq_regex,  // !~
  // binary operators
  add,
  sub,
  mul,
  div,
  mod,
  pow,
  eqlc,  // ==
  neq,   // != (also a matcher inside braces)
  lss,
  lte,
  gtr,
  gte,
  land,
  lor,
  lunless,
  atan2,
  // keywords
  by,
  without,
  on,
  ignoring,
  group_left,
  group_right,
  bool_,
  offset,
  start,
  end,
  // aggregation operators
  sum,
  avg,
  count,
  min,
  max,
  group,
  stddev,
  stdvar,
  topk,
  bottomk,
  count_values,
  quantile,
};

bool is_aggregator(Tok t);
bool is_binary_operator(Tok t);

struct Token {
  Tok type = Tok::eof;
  uint32_t start = 0;
  uint32_t end = 0;
  std::string_view text;  // the token as written, or the message of an error
};

// A printable description for messages: <op:+>, "(", identifier "foo".
std::string describe(const Token& t);

class Lexer {
 public:
  explicit Lexer(std::string_view input) : in_(input) {}
  Token next();

 private:
  Token make(Tok type, size_t start) const;
  Token fail(size_t start, std::string message);
  Token fail_character(size_t start, std::string_view what);
  void skip_space_and_comments();
  Token lex_statement();
  Token lex_inside_braces();
  Token lex_word(size_t start);
  Token lex_number_or_duration(size_t start);
  Token lex_string(size_t start, char quote);
  bool scan_number();
  bool accept_remaining_duration();

  std::string_view in_;
  size_t pos_ = 0;
  int paren_depth_ = 0;
  bool brace_open_ = false;
  bool bracket_open_ = false;
  bool got_colon_ = false;
  bool failed_ = false;
  std::string message_;  // storage for the last error token's text
};

}  // namespace qm::promql
