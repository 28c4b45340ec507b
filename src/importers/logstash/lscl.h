// The Logstash pipeline configuration language: a backtracking parser that
// builds the tree of sections, plugins, values and branches, the checks
// Logstash itself runs on a loaded pipeline, and attribute values as JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"

namespace qm::importers {

// Arrays, hashes, plugin values, parenthesised conditions and branches nest
// at most this deep; the recursive rules would otherwise run out of stack.
inline constexpr int kLsclMaxDepth = 128;

struct LsclPlugin;
struct LsclHashEntry;

struct LsclValue {
  enum class Kind : uint8_t { plugin, bareword, quoted_string, number, array, hash };
  Kind kind = Kind::bareword;
  std::string text;  // bareword or number text, or a string's raw content
  char quote = 0;    // quoted_string: '"' or '\''
  std::vector<LsclValue> elements;     // array
  std::vector<LsclHashEntry> entries;  // hash
  std::vector<LsclPlugin> plugin;      // plugin: exactly one
};

struct LsclHashKey {
  enum class Kind : uint8_t { number, bareword, quoted_string };
  Kind kind = Kind::bareword;
  std::string text;
  char quote = 0;
};

struct LsclHashEntry {
  LsclHashKey key;
  LsclValue value;
};

struct LsclAttribute {
  std::string name;  // a quoted name without its quotes, not unescaped
  LsclValue value;
  uint64_t position = 0;
};

struct LsclPlugin {
  std::string name;  // a quoted name as written, quotes included
  std::vector<LsclAttribute> attributes;
  uint64_t position = 0;
};

struct LsclItem;

struct LsclClause {
  std::string condition_text;  // the condition's source bytes, as written
  uint64_t condition_position = 0;
  std::vector<LsclItem> body;
};

struct LsclBranch {
  std::vector<LsclClause> clauses;  // the if, then each else if
  std::optional<std::vector<LsclItem>> else_body;
};

struct LsclItem {
  std::variant<LsclPlugin, LsclBranch> node;
};

enum class LsclSectionKind : uint8_t { input = 0, filter = 1, output = 2 };

struct LsclSection {
  LsclSectionKind kind = LsclSectionKind::input;
  std::vector<LsclItem> items;
};

struct LsclConfig {
  std::vector<LsclSection> sections;
};

struct LsclRvalue {
  enum class Kind : uint8_t { string, number, selector, array, method_call, regexp };
  Kind kind = Kind::string;
  std::string text;  // number only
  uint64_t position = 0;
};

struct LsclCondition;

struct LsclExpr {
  enum class Kind : uint8_t { paren, not_, not_selector, in, compare, match, rvalue };
  Kind kind = Kind::rvalue;
  std::vector<LsclCondition> inner;  // paren, not_: exactly one
  LsclRvalue left, right;            // right: in and compare only
};

struct LsclCondition {
  std::vector<LsclExpr> expressions;
  std::vector<std::string> operators;  // "and", "or", "xor", "nand"
  uint64_t position = 0;
};

struct LsclError {
  std::string message;
  uint64_t line = 1;
  uint64_t column = 1;  // in characters
  uint64_t offset = 0;  // clamped to the source length

  // "{message} at line {line}, column {column}"
  std::string display() const;
};

// Parses one file and runs the checks; the first problem is the error.
// `escapes`: strings are read with config.support_escapes (for ids).
std::variant<LsclConfig, LsclError> parse_lscl_config(std::string_view source, bool escapes);

// Line and column of a byte offset: the offset is clamped to the source
// and moved back to the start of its character.
LsclError lscl_error_at(std::string_view source, uint64_t offset, std::string message);

// The escapes of config.support_escapes; `escapes` false returns the
// content unchanged.
std::string unescape_lscl_string(std::string_view content, bool escapes);

// Attribute values as JSON. Numbers: u64 from zero up, i64 below zero,
// else a finite double, else the text as a string.
Json value_to_json(const LsclValue& value, bool escapes);
// One plugin's attributes as an object; a repeated attribute is merged.
Json values_to_json(const std::vector<LsclAttribute>& attributes, bool escapes);
Json merge_json_values(Json old_value, Json new_value);

// Hash keys that two entries of one hash share after unescaping (the later
// value is kept): the attribute's name and the key, each in source order.
std::vector<std::pair<std::string, std::string>> repeated_lscl_hash_keys(
    const std::vector<LsclAttribute>& attributes, bool escapes);

}  // namespace qm::importers
