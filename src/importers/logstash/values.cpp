// Attribute values as JSON options, the way Logstash hands them to a
// plugin: a repeated attribute is merged, not replaced.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "importers/logstash/lscl.h"

namespace qm::importers {

namespace {

// A whole-text 64-bit integer becomes signed when negative and unsigned otherwise: "-3" is signed,
// "7" unsigned. Anything else that strtod reads completely and finitely becomes a double, for
// example "1.5", or "99999999999999999999", which overflows from_chars. Any other text is kept as
// a string.
Json number_to_json(const std::string& text) {
  int64_t i = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
  if (ec == std::errc() && end == text.data() + text.size()) {
    if (i < 0) return Json(i);
    return Json(static_cast<uint64_t>(i));
  }
  // from_chars for doubles is missing from clang 14's library.
  errno = 0;
  char* stop = nullptr;
  double d = std::strtod(text.c_str(), &stop);
  if (stop == text.c_str() + text.size() && std::isfinite(d)) return Json(d);
  return Json(text);
}

// Only quoted keys are unescaped; bareword and number keys keep their text, so "a" and a compare
// equal afterwards.
std::string key_text(const LsclHashKey& key, bool escapes) {
  return key.kind == LsclHashKey::Kind::quoted_string ? unescape_lscl_string(key.text, escapes)
                                                      : key.text;
}

// Reports each key seen again within one hash, paired with the attribute name: { "a" => 1 a => 2 }
// gives one (option, "a"). Keys are compared per hash only; arrays, hash values and the attributes
// of plugin values are searched recursively.
void repeated_keys_in(const LsclValue& value, bool escapes, const std::string& option,
                      std::vector<std::pair<std::string, std::string>>& out) {
  switch (value.kind) {
    case LsclValue::Kind::array:
      for (const LsclValue& v : value.elements) repeated_keys_in(v, escapes, option, out);
      break;
    case LsclValue::Kind::hash: {
      std::set<std::string> keys;
      for (const LsclHashEntry& e : value.entries) {
        std::string key = key_text(e.key, escapes);
        if (!keys.insert(key).second) out.emplace_back(option, key);
        repeated_keys_in(e.value, escapes, option, out);
      }
      break;
    }
    case LsclValue::Kind::plugin:
      for (const LsclAttribute& a : value.plugin.front().attributes)
        repeated_keys_in(a.value, escapes, option, out);
      break;
    default: break;
  }
}

// Equal in kind and value: 1 and 1.0 differ, as do u64 1 and a signed 1.
bool same_json(const Json& a, const Json& b) {
  // Objects are compared pair by pair in iteration order, which works because both keep their keys
  // in the same sorted order.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
      if (x.key() != y.key() || !same_json(*x, *y)) return false;
    return true;
  }
  return a == b;
}

}  // namespace

Json value_to_json(const LsclValue& value, bool escapes) {
  using K = LsclValue::Kind;
  switch (value.kind) {
    case K::bareword:
      // Only the exact barewords true and false become booleans; every other bareword stays a
      // string.
      if (value.text == "true") return true;
      if (value.text == "false") return false;
      return value.text;
    case K::quoted_string: return unescape_lscl_string(value.text, escapes);
    case K::number: return number_to_json(value.text);
    case K::array: {
      Json out = Json::array();
      for (const LsclValue& v : value.elements) out.push_back(value_to_json(v, escapes));
      return out;
    }
    case K::hash: {
      // The object keeps its keys in byte order; of one key the last wins.
      Json out = Json::object();
      for (const LsclHashEntry& e : value.entries)
        out[key_text(e.key, escapes)] = value_to_json(e.value, escapes);
      return out;
    }
    case K::plugin: {
      // A plugin value becomes a one-key object from the plugin name to its merged attributes.
      const LsclPlugin& plugin = value.plugin.front();
      Json out = Json::object();
      out[plugin.name] = values_to_json(plugin.attributes, escapes);
      return out;
    }
  }
  return nullptr;
}

// A repeated attribute name is merged with its earlier value instead of replacing it.
Json values_to_json(const std::vector<LsclAttribute>& attributes, bool escapes) {
  Json out = Json::object();
  for (const LsclAttribute& a : attributes) {
    Json v = value_to_json(a.value, escapes);
    auto found = out.find(a.name);
    if (found != out.end()) v = merge_json_values(std::move(*found), std::move(v));
    out[a.name] = std::move(v);
  }
  return out;
}

// An old array absorbs the new value, or the new array's elements. Two objects merge key by key,
// recursively. Otherwise, equal values are kept once and differing ones are paired. For example, 1
// then 2 gives [1,2]; [1] then 2 gives [1,2]; {a:1} then {a:2,b:3} gives {a:[1,2],b:3}; "x" then
// "x" gives "x".
Json merge_json_values(Json old_value, Json new_value) {
  if (old_value.is_array()) {
    if (new_value.is_array()) {
      for (Json& v : new_value) old_value.push_back(std::move(v));
    } else {
      old_value.push_back(std::move(new_value));
    }
    return old_value;
  }
  if (old_value.is_object() && new_value.is_object()) {
    for (auto& [key, v] : new_value.items()) {
      auto found = old_value.find(key);
      if (found != old_value.end())
        *found = merge_json_values(std::move(*found), std::move(v));
      else
        old_value[key] = std::move(v);
    }
    return old_value;
  }
  if (same_json(old_value, new_value)) return old_value;
  return Json::array({std::move(old_value), std::move(new_value)});
}

// Pairs come in attribute order, and within each value in the order its keys were written.
std::vector<std::pair<std::string, std::string>> repeated_lscl_hash_keys(
    const std::vector<LsclAttribute>& attributes, bool escapes) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const LsclAttribute& a : attributes) repeated_keys_in(a.value, escapes, a.name, out);
  return out;
}

}  // namespace qm::importers
