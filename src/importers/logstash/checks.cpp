// The checks Logstash runs on a pipeline that parsed, in its order and with
// its messages, so a file we accept is one Logstash would load.
#include <fmt/format.h>

#include "importers/logstash/lscl.h"
#include "importers/logstash/parser.h"

namespace qm::importers {

namespace {

// State for one validation pass: the source for error positions, the parser's conditions keyed by
// position, ids seen so far across every section and branch, and whether quoted ids are unescaped
// with escapes on.
struct CheckContext {
  std::string_view source;
  const std::map<uint64_t, LsclCondition>& conditions;
  std::set<std::string> seen_ids;
  bool escapes = false;
};

using Check = std::optional<LsclError>;

// Returns the first error from the enclosing check, so every walk stops at the first problem in
// source order.
#define CHECK_TRY(expr)                    \
  do {                                     \
    if (Check e_ = (expr)) return e_;      \
  } while (0)

const char* section_word(LsclSectionKind kind) {
  switch (kind) {
    case LsclSectionKind::input: return "input";
    case LsclSectionKind::filter: return "filter";
    case LsclSectionKind::output: return "output";
  }
  return "";
}

// Declared ahead because plugin and value equality call each other.
bool values_equal(const LsclValue& a, const LsclValue& b);

// Equal only when name, position and every attribute agree pairwise in order, so identical text at
// two places counts as different.
bool plugins_equal(const LsclPlugin& a, const LsclPlugin& b) {
  if (a.name != b.name || a.position != b.position || a.attributes.size() != b.attributes.size())
    return false;
  for (size_t i = 0; i < a.attributes.size(); ++i) {
    const LsclAttribute &x = a.attributes[i], &y = b.attributes[i];
    if (x.name != y.name || x.position != y.position || !values_equal(x.value, y.value))
      return false;
  }
  return true;
}

// Barewords and numbers compare by text, quoted strings also by quote character, arrays and hashes
// element by element in order, and plugin values by the first plugin each holds.
bool values_equal(const LsclValue& a, const LsclValue& b) {
  using K = LsclValue::Kind;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case K::bareword:
    case K::number: return a.text == b.text;
    case K::quoted_string: return a.quote == b.quote && a.text == b.text;
    case K::array:
      if (a.elements.size() != b.elements.size()) return false;
      for (size_t i = 0; i < a.elements.size(); ++i)
        if (!values_equal(a.elements[i], b.elements[i])) return false;
      return true;
    case K::hash:
      if (a.entries.size() != b.entries.size()) return false;
      for (size_t i = 0; i < a.entries.size(); ++i) {
        const LsclHashEntry &x = a.entries[i], &y = b.entries[i];
        if (x.key.kind != y.key.kind || x.key.text != y.key.text || x.key.quote != y.key.quote ||
            !values_equal(x.value, y.value))
          return false;
      }
      return true;
    case K::plugin: return plugins_equal(a.plugin.front(), b.plugin.front());
  }
  return false;
}

// Leading minus signs are stripped; then a number fails when it ends in a dot, or when it has no
// dot, two or more characters, a leading 0 and an 8 or 9. So '1.' and '-09' fail while '0.9', '07'
// and '1.5' pass.
Check check_number(const CheckContext& c, const std::string& text, uint64_t position) {
  std::string_view rest(text);
  while (rest.starts_with('-')) rest.remove_prefix(1);
  size_t dot = rest.find('.');
  bool bad = dot != std::string_view::npos
                 ? dot + 1 == rest.size()
                 : rest.size() >= 2 && rest[0] == '0' &&
                       rest.find_first_of("89") != std::string_view::npos;
  if (bad) return lscl_error_at(c.source, position, "invalid number " + text);
  return std::nullopt;
}

Check check_plugin(CheckContext& c, const LsclPlugin& plugin, std::optional<LsclSectionKind> kind);

// The position given is the owning attribute's, so errors deep inside arrays or hashes point at
// that attribute.
Check check_value(CheckContext& c, const LsclValue& value, uint64_t position) {
  using K = LsclValue::Kind;
  switch (value.kind) {
    case K::plugin: return check_plugin(c, value.plugin.front(), std::nullopt);
    case K::number: return check_number(c, value.text, position);
    case K::array:
      for (const LsclValue& v : value.elements) CHECK_TRY(check_value(c, v, position));
      return std::nullopt;
    case K::hash: {
      std::set<std::string> keys;
      for (const LsclHashEntry& e : value.entries) {
        // Keys are compared as written, quotes included: "a", 'a' and a are three keys, while two
        // "a" clash.
        std::string shown = e.key.kind == LsclHashKey::Kind::quoted_string
                                ? e.key.quote + e.key.text + e.key.quote
                                : e.key.text;
        if (!keys.insert(shown).second)
          return lscl_error_at(c.source, position,
                               "Duplicate keys found in your configuration: [" + shown + "]");
        if (e.key.kind == LsclHashKey::Kind::number)
          CHECK_TRY(check_number(c, e.key.text, position));
        CHECK_TRY(check_value(c, e.value, position));
      }
      return std::nullopt;
    }
    case K::bareword:
    case K::quoted_string: return std::nullopt;
  }
  return std::nullopt;
}

// kind is empty for plugins nested inside values, so the codec rule below applies only to plugins
// directly in input or output sections.
Check check_plugin(CheckContext& c, const LsclPlugin& plugin, std::optional<LsclSectionKind> kind) {
  if (!plugin.name.empty() && (plugin.name[0] == '"' || plugin.name[0] == '\''))
    return lscl_error_at(c.source, plugin.position, "Couldn't find any plugin named " + plugin.name);
  if (kind == LsclSectionKind::input || kind == LsclSectionKind::output) {
    std::vector<const LsclAttribute*> codecs;
    for (const LsclAttribute& a : plugin.attributes)
      if (a.name == "codec") codecs.push_back(&a);
    // Repeated codecs pass when each equals the first; otherwise the error is placed at the second
    // codec.
    for (size_t i = 1; i < codecs.size(); ++i)
      if (!values_equal(codecs[i]->value, codecs[0]->value))
        return lscl_error_at(c.source, codecs[1]->position,
                             fmt::format("Multiple codec blocks found for the {} plugin {}",
                                         section_word(*kind), plugin.name));
  }
  for (const LsclAttribute& a : plugin.attributes) CHECK_TRY(check_value(c, a.value, a.position));
  return std::nullopt;
}

// Only a plugin with exactly one id of bareword, number or string kind takes part. Quoted ids are
// unescaped first, so 'a', "a" and a all clash.
Check check_duplicate_id(CheckContext& c, const LsclPlugin& plugin) {
  const LsclAttribute* id = nullptr;
  for (const LsclAttribute& a : plugin.attributes) {
    if (a.name != "id") continue;
    if (id) return std::nullopt;
    id = &a;
  }
  if (!id) return std::nullopt;
  std::string text;
  switch (id->value.kind) {
    case LsclValue::Kind::bareword:
    case LsclValue::Kind::number: text = id->value.text; break;
    case LsclValue::Kind::quoted_string: text = unescape_lscl_string(id->value.text, c.escapes); break;
    default: return std::nullopt;
  }
  if (!c.seen_ids.insert(text).second)
    return lscl_error_at(c.source, plugin.position, "Config has duplicate Ids: " + text);
  return std::nullopt;
}

// With two or more operators in one condition, any xor or nand is an error: 'a and b xor c' fails
// while 'a xor b' passes. Each expression is then checked: inner conditions recursively, number
// sides of comparisons, in and rvalues, and the left side of a match.
Check check_expression(CheckContext& c, const LsclCondition& condition) {
  if (condition.operators.size() >= 2) {
    for (const std::string& op : condition.operators)
      if (op == "xor" || op == "nand")
        return lscl_error_at(c.source, condition.position,
                             "Unexpected operator " + op +
                                 ": xor and nand cannot be combined with another boolean "
                                 "operator without parentheses");
  }
  using E = LsclExpr::Kind;
  using R = LsclRvalue::Kind;
  auto number = [&](const LsclRvalue& r) -> Check {
    if (r.kind == R::number) return check_number(c, r.text, r.position);
    return std::nullopt;
  };
  for (const LsclExpr& e : condition.expressions) {
    switch (e.kind) {
      case E::paren:
      case E::not_: CHECK_TRY(check_expression(c, e.inner.front())); break;
      case E::not_selector: break;
      case E::in:
      case E::compare:
        CHECK_TRY(number(e.left));
        CHECK_TRY(number(e.right));
        break;
      case E::match: {
        CHECK_TRY(number(e.left));
        const char* what = e.left.kind == R::array         ? "an array"
                           : e.left.kind == R::method_call ? "a method call"
                           : e.left.kind == R::regexp      ? "a regexp"
                                                           : nullptr;
        if (what)
          return lscl_error_at(c.source, condition.position,
                               std::string("Expected a selector, not ") + what);
        break;
      }
      case E::rvalue: CHECK_TRY(number(e.left)); break;
    }
  }
  return std::nullopt;
}

// Each plugin gets the plugin checks before the id check. Each branch clause has its condition
// looked up by position and checked before its body; the else body comes last, with the section
// kind passed down.
Check validate_items(CheckContext& c, const std::vector<LsclItem>& items, LsclSectionKind kind) {
  for (const LsclItem& item : items) {
    if (const auto* plugin = std::get_if<LsclPlugin>(&item.node)) {
      CHECK_TRY(check_plugin(c, *plugin, kind));
      CHECK_TRY(check_duplicate_id(c, *plugin));
      continue;
    }
    const auto& branch = std::get<LsclBranch>(item.node);
    for (const LsclClause& clause : branch.clauses) {
      auto found = c.conditions.find(clause.condition_position);
      if (found != c.conditions.end()) CHECK_TRY(check_expression(c, found->second));
      CHECK_TRY(validate_items(c, clause.body, kind));
    }
    if (branch.else_body) CHECK_TRY(validate_items(c, *branch.else_body, kind));
  }
  return std::nullopt;
}

}  // namespace

// Errors come in a fixed order: excess nesting first, then unparsed input, and only after a
// complete parse the checks, section by section in file order.
std::variant<LsclConfig, LsclError> parse_lscl_config(std::string_view source, bool escapes) {
  LsclParser p;
  p.source = source;
  LsclConfig config = parse_lscl_sections(p);
  if (p.too_deep)
    return lscl_error_at(source, *p.too_deep,
                         fmt::format("nesting deeper than {}", kLsclMaxDepth));
  if (p.pos < source.size()) {
    // 'end of input' is recorded as expected at the stopping point before the error is built from
    // the recorded expectations.
    record_lscl_expected(p, p.pos, "end of input");
    return lscl_expected_error(p);
  }
  // The context borrows p.conditions by reference; p lives until this function returns.
  CheckContext c{source, p.conditions, {}, escapes};
  for (const LsclSection& s : config.sections)
    if (Check e = validate_items(c, s.items, s.kind)) return *e;
  return config;
}

}  // namespace qm::importers
