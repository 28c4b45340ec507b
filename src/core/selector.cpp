/*
 * Parses label selectors from the comma-separated short form and from a JSON table, writes them
 * back as JSON, and matches them against a label map. Both parsers build each expression through
 * check_operator_arity. That function maps the operator name to a SelectorOp, checks how many
 * values it has, compiles glob values into patterns and validates the key. A plain key=value short
 * term goes into match_labels when its key is not there yet. selector_matches requires every label
 * entry and every expression to hold. Values and glob patterns for the host.name key ignore ASCII
 * case.
 */
#include "core/selector.h"

#include <array>

#include <fmt/format.h>

#include "base/text.h"
#include "core/chars.h"

namespace qm {
namespace {

using core::trim_white_space;

// The order of these names must follow the SelectorOp enumerators. selector_op_name indexes this
// array by the enum value, and check_operator_arity casts the found index back to the enum.
constexpr std::array<std::string_view, 8> kOpNames = {
    "In", "NotIn", "Exists", "DoesNotExist", "Glob", "NotGlob", "Gt", "Lt"};

// The one label whose values compare without regard to ASCII case: host
// names are case-insensitive in DNS.
constexpr std::string_view kHostNameKey = "host.name";

// Only the exact key "host.name" compares without case. The key itself is always matched exactly.
bool label_value_equal(std::string_view key, std::string_view a, std::string_view b) {
  return key == kHostNameKey ? equal_ignoring_ascii_case(a, b) : a == b;
}

// The bytes allowed at both ends of a label key.
bool is_key_end_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Terms of the short form: the text cut at commas outside parentheses.
Result<std::vector<std::string_view>> split_terms(std::string_view text) {
  // Commas inside parentheses stay within their term, so "env in (a,b)" is one term. The whole
  // text is checked for balance before any term is parsed.
  std::vector<std::string_view> terms;
  size_t depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) return Error("unbalanced )");
      --depth;
    } else if (c == ',' && depth == 0) {
      terms.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (depth != 0) return Error("unbalanced (");
  // The last piece is added only when the whole text is not blank. So "" gives no terms, while
  // "a," gives "a" and an empty term that parse_short_term rejects.
  if (!trim_white_space(text).empty()) terms.push_back(text.substr(start));
  return terms;
}

// The operators of `key OP value` terms; the first one found anywhere in
// the term wins, so the longer spellings come first.
struct ShortOp {
  // The spelling searched for in the term.
  std::string_view token;
  SelectorOp op;
};
// Each token is searched anywhere in the term, in this order, and the first hit wins. For "a>=5",
// "=" is found before ">" is tried, so the key becomes "a>".
constexpr std::array<ShortOp, 7> kShortOps = {{{"!~=", SelectorOp::NotGlob},
                                               {"~=", SelectorOp::Glob},
                                               {"!=", SelectorOp::NotIn},
                                               {"==", SelectorOp::In},
                                               {"=", SelectorOp::In},
                                               {">", SelectorOp::Gt},
                                               {"<", SelectorOp::Lt}}};

// Reads "(v1, v2)" and appends one In or NotIn expression. Errors from the value set, the arity
// check or the key are returned.
Status add_set_term(Selector& out, std::string_view key, std::string_view value_text, SelectorOp op) {
  auto values = TRY(parse_value_set(value_text));
  out.match_expressions.push_back(TRY(check_operator_arity(key, selector_op_name(op), std::move(values))));
  return {};
}

// The checks run in this order: a leading '!' with the rest as the key, then " notin ", then " in
// ", then the operator tokens, and last the whole term as an Exists key.
Status parse_short_term(Selector& out, std::string_view raw) {
  std::string_view term = trim_white_space(raw);
  if (term.empty()) return Error("empty term");
  if (term.front() == '!') {
    std::string_view key = trim_white_space(term.substr(1));
    out.match_expressions.push_back(TRY(check_operator_arity(key, "DoesNotExist", {})));
    return {};
  }
  if (auto split = split_term_operator(term, " notin "))
    return add_set_term(out, split->first, split->second, SelectorOp::NotIn);
  if (auto split = split_term_operator(term, " in "))
    return add_set_term(out, split->first, split->second, SelectorOp::In);
  for (const ShortOp& candidate : kShortOps) {
    size_t at = term.find(candidate.token);
    if (at == std::string_view::npos) continue;
    std::string_view key = trim_white_space(term.substr(0, at));
    std::string_view value = trim_white_space(term.substr(at + candidate.token.size()));
    bool equality = candidate.op == SelectorOp::In;
    // Only = and == accept an empty value. For them the term becomes In with the one value "".
    if (value.empty() && !equality)
      return Error(fmt::format("term {} needs a value", qm::quoted(term)));
    // The first non-empty key=value for a key goes into match_labels. A repeat of the key, or an
    // empty value, goes into match_expressions as In. So "a=1,a=2" keeps both, and a label must
    // then equal both.
    if (equality && !value.empty() && !out.match_labels.count(std::string(key))) {
      TRY(check_label_key(key));
      out.match_labels.emplace(key, value);
      return {};
    }
    out.match_expressions.push_back(
        TRY(check_operator_arity(key, selector_op_name(candidate.op), {std::string(value)})));
    return {};
  }
  // A term with no operator is read as an Exists test, so a key text like "a in(b)" is checked as
  // a key and rejected.
  out.match_expressions.push_back(TRY(check_operator_arity(term, "Exists", {})));
  return {};
}

// Integer JSON values become decimal text, for example 4 gives "4" and -3 gives "-3". Unsigned
// values are checked first so that large ones keep their full range. Floats, booleans and null are
// rejected.
Result<std::string> value_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return Error("values must be strings");
}

// Unknown fields are rejected first, then a missing or non-string key or operator. A missing
// values field gives an empty list, which the arity check judges by operator.
Result<SelectorTerm> parse_expression(const Json& e) {
  if (!e.is_object()) return Error("expression must be a table");
  for (const auto& [name, value] : e.items()) {
    if (name != "key" && name != "operator" && name != "values")
      return Error(fmt::format("unknown expression field {}", qm::quoted(name)));
  }
  auto key = e.find("key");
  if (key == e.end() || !key->is_string()) return Error("expression needs key");
  auto op = e.find("operator");
  if (op == e.end() || !op->is_string()) return Error("expression needs operator");
  std::vector<std::string> values;
  if (auto list = e.find("values"); list != e.end()) {
    if (!list->is_array()) return Error("values must be an array");
    for (const Json& v : *list) values.push_back(TRY(value_text(v)));
  }
  return check_operator_arity(key->get_ref<const std::string&>(), op->get_ref<const std::string&>(),
                              std::move(values));
}

}  // namespace

// Indexes by enum value, so op must be one of the eight enumerators.
std::string_view selector_op_name(SelectorOp op) { return kOpNames[static_cast<size_t>(op)]; }

// For example, "a-" fails on its last byte, and "Env" fails because uppercase is not allowed.
Status check_label_key(std::string_view key) {
  bool ok = !key.empty() && key.size() <= 128 && is_key_end_byte(key.front()) &&
            is_key_end_byte(key.back());
  for (size_t i = 0; ok && i < key.size(); ++i) {
    char c = key[i];
    ok = is_key_end_byte(c) || c == '-' || c == '.' || c == '/' || c == '_';
  }
  if (!ok) return Error(fmt::format("invalid label key {}", qm::quoted(key)));
  return {};
}

// A lone "-", "+5" and "4.0" are rejected, while "-0" and "007" are accepted.
bool is_integer_text(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Expects texts that pass is_integer_text. Leading zeros are removed, and a minus sign on zero is
// dropped. Magnitudes of different lengths are ordered by length, and equal lengths are ordered by
// comparing the digits, which is numeric order. For example, "-10" against "-9" gives magnitudes
// "10" and "9", which order as 1, then the negative sign flips it to -1.
int compare_integer_strings(std::string_view a, std::string_view b) {
  auto split = [](std::string_view s) {
    bool negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    size_t zeros = s.find_first_not_of('0');
    s.remove_prefix(zeros == std::string_view::npos ? s.size() : zeros);
    return std::pair{negative && !s.empty(), s};
  };
  auto [a_neg, a_mag] = split(a);
  auto [b_neg, b_mag] = split(b);
  if (a_neg != b_neg) return a_neg ? -1 : 1;
  int magnitude = a_mag.size() != b_mag.size() ? (a_mag.size() < b_mag.size() ? -1 : 1)
                                               : (a_mag < b_mag ? -1 : a_mag > b_mag ? 1 : 0);
  return a_neg ? -magnitude : magnitude;
}

// The checks run in this order: operator name, value count, glob compilation, and then the key, so
// a bad pattern is reported before a bad key. Operator names match case-sensitively, so "in" is
// unknown.
Result<SelectorTerm> check_operator_arity(std::string_view key, std::string_view op_name,
                                          std::vector<std::string> values) {
  size_t index = 0;
  while (index < kOpNames.size() && kOpNames[index] != op_name) ++index;
  if (index == kOpNames.size()) return Error(fmt::format("unknown operator {}", qm::quoted(op_name)));
  SelectorOp op = static_cast<SelectorOp>(index);
  switch (op) {
    case SelectorOp::In:
    case SelectorOp::NotIn:
    case SelectorOp::Glob:
    case SelectorOp::NotGlob:
      if (values.empty()) return Error(fmt::format("operator {} needs at least one value", op_name));
      break;
    case SelectorOp::Exists:
    case SelectorOp::DoesNotExist:
      if (!values.empty()) return Error(fmt::format("operator {} takes no values", op_name));
      break;
    case SelectorOp::Gt:
    case SelectorOp::Lt:
      if (values.size() != 1 || !is_integer_text(values[0]))
        return Error(fmt::format("operator {} needs exactly one integer value", op_name));
      break;
  }
  SelectorTerm term;
  if (op == SelectorOp::Glob || op == SelectorOp::NotGlob) {
    for (const std::string& source : values) {
      auto pattern = compile_glob(source);
      // Only the compile error's own message is wrapped, prefixed by the quoted pattern.
      if (!pattern) return Error(fmt::format("glob {}: {}", qm::quoted(source), pattern.error().message()));
      term.patterns.push_back(std::move(*pattern));
    }
    // Glob values live only in patterns, so a term never holds both values and patterns.
    values.clear();
  }
  TRY(check_label_key(key));
  term.key = std::string(key);
  term.op = op;
  term.values = std::move(values);
  return term;
}

std::optional<std::pair<std::string_view, std::string_view>> split_term_operator(
    std::string_view term, std::string_view token) {
  size_t at = term.find(token);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view key = trim_white_space(term.substr(0, at));
  // Refusing keys that contain operator characters lets "title=made in (x)" fall through and
  // become the label title with the value "made in (x)".
  if (key.find_first_of("!<=>~(") != std::string_view::npos) return std::nullopt;
  return std::pair{key, trim_white_space(term.substr(at + token.size()))};
}

Result<std::vector<std::string>> parse_value_set(std::string_view text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')')
    return Error(fmt::format("expected (values) in {}", qm::quoted(text)));
  // Values are split at every comma, with no nesting or quoting, so "(b in c, d)" gives "b in c"
  // and "d".
  std::string_view inner = text.substr(1, text.size() - 2);
  std::vector<std::string> values;
  for (;;) {
    size_t comma = inner.find(',');
    std::string_view piece = trim_white_space(inner.substr(0, comma));
    // "()" yields one empty piece, and "(a,)" a trailing empty piece, and both are errors.
    if (piece.empty()) return Error("empty value in set");
    values.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  return values;
}

Result<Selector> parse_selector_short_form(std::string_view text) {
  Selector out;
  // split_terms finishes over the whole text before the first term is parsed, so an unbalanced ')'
  // is reported ahead of an earlier bad term.
  for (std::string_view term : TRY(split_terms(text))) TRY(parse_short_term(out, term));
  return out;
}

Result<Selector> parse_selector_table(const Json& value) {
  if (!value.is_object()) return Error("selector must be a table");
  Selector out;
  // Members come in byte order of their names, so matchExpressions is
  // checked before matchLabels.
  for (const auto& [name, member] : value.items()) {
    if (name == "matchExpressions") {
      if (!member.is_array()) return Error("matchExpressions must be an array");
      // Each expression is parsed in array order, and the first faulty one ends the parse.
      for (const Json& e : member) out.match_expressions.push_back(TRY(parse_expression(e)));
    } else if (name == "matchLabels") {
      if (!member.is_object()) return Error("matchLabels must be a table");
      for (const auto& [key, label] : member.items()) {
        TRY(check_label_key(key));
        if (!label.is_string()) return Error(fmt::format("matchLabels.{} must be a string", key));
        out.match_labels.emplace(key, label.get<std::string>());
      }
    } else {
      return Error(fmt::format("unknown selector field {}", qm::quoted(name)));
    }
  }
  return out;
}

// Glob terms give back the source texts of their patterns, so JSON output repeats the patterns as
// written.
std::vector<std::string> term_value_texts(const SelectorTerm& term) {
  if (term.op == SelectorOp::Glob || term.op == SelectorOp::NotGlob) {
    std::vector<std::string> sources;
    for (const GlobPattern& p : term.patterns) sources.push_back(p.source);
    return sources;
  }
  return term.values;
}

Json selector_terms_to_json(const std::vector<SelectorTerm>& terms) {
  Json list = Json::array();
  for (const SelectorTerm& term : terms) {
    Json e = {{"key", term.key}, {"operator", selector_op_name(term.op)}};
    // Exists and DoesNotExist write no values field. The table parser reads a missing field as an
    // empty list, so the output parses back to the same term.
    if (auto values = term_value_texts(term); !values.empty()) e["values"] = std::move(values);
    list.push_back(std::move(e));
  }
  return list;
}

Json selector_to_json(const Selector& selector) {
  Json out = Json::object();
  // Empty parts are left out, so an empty selector writes {}.
  if (!selector.match_labels.empty()) out["matchLabels"] = selector.match_labels;
  if (!selector.match_expressions.empty())
    out["matchExpressions"] = selector_terms_to_json(selector.match_expressions);
  return out;
}

// The any_value and any_pattern lambdas read found->second. Each use sits behind a present check
// through && or ||, so they run only when the label exists.
bool match_selector_term(const SelectorTerm& term, const LabelMap& labels) {
  auto found = labels.find(term.key);
  bool present = found != labels.end();
  bool host_name = term.key == kHostNameKey;
  auto any_value = [&] {
    for (const std::string& v : term.values)
      if (label_value_equal(term.key, v, found->second)) return true;
    return false;
  };
  auto any_pattern = [&] {
    for (const GlobPattern& p : term.patterns)
      if (glob_match(p, found->second, host_name)) return true;
    return false;
  };
  switch (term.op) {
    case SelectorOp::In:
      return present && any_value();
    case SelectorOp::NotIn:
      // NotIn and NotGlob hold when the label is absent.
      return !present || !any_value();
    case SelectorOp::Exists:
      return present;
    case SelectorOp::DoesNotExist:
      return !present;
    case SelectorOp::Glob:
      return present && any_pattern();
    case SelectorOp::NotGlob:
      return !present || !any_pattern();
    case SelectorOp::Gt:
    case SelectorOp::Lt: {
      // A label that is not an integer text makes both Gt and Lt false.
      if (!present || !is_integer_text(found->second) || term.values.size() != 1) return false;
      int order = compare_integer_strings(found->second, term.values[0]);
      return term.op == SelectorOp::Gt ? order > 0 : order < 0;
    }
  }
  return false;
}

// All match_labels entries are checked first, then all expressions. An empty selector matches any
// label map.
bool selector_matches(const Selector& selector, const LabelMap& labels) {
  for (const auto& [key, value] : selector.match_labels) {
    auto found = labels.find(key);
    if (found == labels.end() || !label_value_equal(key, value, found->second)) return false;
  }
  for (const SelectorTerm& term : selector.match_expressions)
    if (!match_selector_term(term, labels)) return false;
  return true;
}

}  // namespace qm
