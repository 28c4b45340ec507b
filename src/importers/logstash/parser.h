// The parser's state and the pieces the checks and tests reach into.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "importers/logstash/lscl.h"

namespace qm::importers {

struct LsclParser {
  std::string_view source;
  uint64_t pos = 0;
  // The furthest offset where a rule failed and what was expected there;
  // both survive backtracking. The texts are the parser's own constants,
  // kept as views: failed alternatives are recorded all through a valid
  // file, and a string made for each would cost a quarter of the parse.
  struct Expected {
    std::string_view text;
    bool quoted = false;  // shown in double quotes
    bool operator==(const Expected&) const = default;
  };
  uint64_t furthest = 0;
  std::vector<Expected> expected;
  // The parsed conditions of the clauses that succeeded, by offset.
  std::map<uint64_t, LsclCondition> conditions;
  int depth = 0;
  std::optional<uint64_t> too_deep;  // where nesting first passed the limit
};

// `text` must outlive the parser (a constant); `quoted`: shown in quotes.
void record_lscl_expected(LsclParser& p, uint64_t offset, std::string_view text, bool quoted = false);
bool match_lscl_literal(LsclParser& p, std::string_view literal);
// The `_` rule: blanks and comments; never fails.
void skip_lscl_whitespace(LsclParser& p);
// (_ section)* _ : the position is left after the trailing blanks.
LsclConfig parse_lscl_sections(LsclParser& p);
LsclError lscl_expected_error(const LsclParser& p);

}  // namespace qm::importers
