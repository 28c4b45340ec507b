/*
 * Reads scalars and variant indexes out of the loaded JSON tree for the Codec specializations.
 * Each node is taken by rvalue, so strings move out rather than being copied. Integer reads check
 * range against the target type, while double reads accept integers too. Variant reads match a
 * string or a one-key map against a name list. Only a variant with non-null content records a path
 * in the tracker.
 */
#include "spec/reading.h"

#include <cmath>
#include <limits>

namespace qm::spec {
namespace {

// Replaces non-finite floats with null at any depth and moves every other value through unchanged.
Json any_copy(Json&& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      if (!std::isfinite(value.get<double>())) return Json();
      return std::move(value);
    case Json::value_t::array:
      // Each element is moved out, rewritten and assigned back in place, so order and keys stay as
      // they were.
      for (Json& item : value.get_ref<Json::array_t&>()) item = any_copy(std::move(item));
      return std::move(value);
    case Json::value_t::object:
      for (auto& [key, item] : value.get_ref<Json::object_t&>()) item = any_copy(std::move(item));
      return std::move(value);
    default:
      return std::move(value);
  }
}

// Integers only, never floats; `name` is both the expectation and the range.
template <class T>
Result<T> read_unsigned(const Json& node, std::string_view name) {
  switch (node.type()) {
    case Json::value_t::number_unsigned: {
      uint64_t v = node.get<uint64_t>();
      // Out of range is a value error, not a type error: for u16, 65536 gives "invalid value:
      // integer `65536`, expected u16".
      if (v > std::numeric_limits<T>::max()) return invalid_value(describe_value(node), name);
      return static_cast<T>(v);
    }
    case Json::value_t::number_integer: {
      int64_t v = node.get<int64_t>();
      // Negative numbers fail by value. The unsigned cast is only evaluated once v is known to be
      // nonnegative.
      if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<T>::max())
        return invalid_value(describe_value(node), name);
      return static_cast<T>(v);
    }
    default:
      // Floats fail as a type error, even whole ones like 1.0, as do strings, booleans, null and
      // containers.
      return invalid_type(node, name);
  }
}

}  // namespace

Json deserialize_any_value(Json value) { return any_copy(std::move(value)); }

Result<std::string> Codec<std::string>::read(Json&& node, const PathFrame&, PathTracker&) {
  if (!node.is_string()) return invalid_type(node, "a string");
  // The string is moved out of a node the caller has handed over.
  return std::move(node.get_ref<std::string&>());
}

Result<bool> Codec<bool>::read(Json&& node, const PathFrame&, PathTracker&) {
  if (!node.is_boolean()) return invalid_type(node, "a boolean");
  return node.get<bool>();
}

Result<uint16_t> Codec<uint16_t>::read(Json&& node, const PathFrame&, PathTracker&) {
  return read_unsigned<uint16_t>(node, "u16");
}

Result<uint32_t> Codec<uint32_t>::read(Json&& node, const PathFrame&, PathTracker&) {
  return read_unsigned<uint32_t>(node, "u32");
}

Result<double> Codec<double>::read(Json&& node, const PathFrame&, PathTracker&) {
  switch (node.type()) {
    case Json::value_t::number_float:
      return node.get<double>();
    case Json::value_t::number_unsigned:
      // Integers widen to double, so beyond 2^53 the nearest double is returned.
      return static_cast<double>(node.get<uint64_t>());
    case Json::value_t::number_integer:
      return static_cast<double>(node.get<int64_t>());
    default:
      return invalid_type(node, "f64");
  }
}

Result<Selector> Codec<Selector>::read(Json&& node, const PathFrame&, PathTracker&) {
  // The node first goes through deserialize_any_value, so any non-finite float reaches the
  // selector parser as null.
  return parse_selector_table(deserialize_any_value(std::move(node)));
}

// Returns names.size() when the text is absent, and callers compare against that.
size_t find_name(std::span<const std::string_view> names, std::string_view text) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return i;
  return names.size();
}

Result<size_t> read_variant_index(Json&& node, std::span<const std::string_view> names,
                                  const PathFrame& at, PathTracker& tracker) {
  if (node.is_string()) {
    const std::string& text = node.get_ref<const std::string&>();
    size_t i = find_name(names, text);
    if (i == names.size()) return unknown_variant(text, names);
    return i;
  }
  if (node.is_object()) {
    auto& table = node.get_ref<Json::object_t&>();
    // An empty map fails here, as does a map with two keys.
    if (table.size() != 1) return invalid_value("map", "map with a single key");
    auto& [name, content] = *table.begin();
    size_t i = find_name(names, name);
    if (i == names.size()) return unknown_variant(name, names);
    // Every variant is a unit: the content must be null.
    if (!content.is_null()) {
      // The recorded path ends in the variant's name, since the failure lies in its content.
      tracker.record(at.at_variant(name));
      return invalid_type(content, "unit");
    }
    return i;
  }
  // Numbers, booleans, lists and null all fail as type errors.
  return invalid_type(node, "string or map");
}

}  // namespace qm::spec
