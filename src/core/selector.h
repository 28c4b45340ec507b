// Label selectors: the short text form typed on the command line, the table
// form of spec files and server answers, the JSON form, and matching
// against the labels of a host (or agent, runner, test).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/glob.h"

namespace qm {

enum class SelectorOp : uint8_t { In, NotIn, Exists, DoesNotExist, Glob, NotGlob, Gt, Lt };

std::string_view selector_op_name(SelectorOp op);

struct SelectorTerm {
  std::string key;
  SelectorOp op = SelectorOp::Exists;
  // In, NotIn: the values in the given order; Gt, Lt: the one integer text.
  std::vector<std::string> values;
  // Glob, NotGlob: the compiled patterns in the given order.
  std::vector<GlobPattern> patterns;
  bool operator==(const SelectorTerm&) const = default;
};

using LabelMap = std::map<std::string, std::string>;

struct Selector {
  std::vector<SelectorTerm> match_expressions;  // all must hold
  LabelMap match_labels;                        // each label must be present with this value
  bool operator==(const Selector&) const = default;
};

Result<Selector> parse_selector_short_form(std::string_view text);
Result<Selector> parse_selector_table(const Json& value);
Json selector_to_json(const Selector& selector);
bool selector_matches(const Selector& selector, const LabelMap& labels);

// 1 to 128 bytes of a-z 0-9 - . / _, beginning and ending with a letter or digit.
Status check_label_key(std::string_view key);
// Builds a term, checking the operator name, its values and the key.
Result<SelectorTerm> check_operator_arity(std::string_view key, std::string_view op,
                                          std::vector<std::string> values);
bool match_selector_term(const SelectorTerm& term, const LabelMap& labels);

// An optional `-` and one or more ASCII digits; any length.
bool is_integer_text(std::string_view text);
// Compares two integer texts by value (-1, 0 or 1), without converting them.
int compare_integer_strings(std::string_view a, std::string_view b);

// Splits a short-form term at the first `token` (" in " or " notin ") into
// trimmed key and value texts; nothing when the key text holds an operator
// character, so that the term is read as another kind.
std::optional<std::pair<std::string_view, std::string_view>> split_term_operator(
    std::string_view term, std::string_view token);
// Reads "(a, b, c)" into its trimmed values.
Result<std::vector<std::string>> parse_value_set(std::string_view text);

std::vector<std::string> term_value_texts(const SelectorTerm& term);
Json selector_terms_to_json(const std::vector<SelectorTerm>& terms);

}  // namespace qm
