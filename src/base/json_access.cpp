/*
 * Reads members out of a Json value of any shape and answers with a null pointer, a shared null or
 * empty array, an empty text or none where the member is missing or mistyped. member and the typed
 * getters all go through find_member, which checks the value is an object before looking up the
 * key; string_value, items_of and the number getters then check the type of what was found. The
 * static values handed back by reference live for the whole program, so a caller may keep the
 * reference.
 */
#include "base/json_access.h"

namespace qm {

const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& member(const Json& object, std::string_view key) {
  // One static null shared by every call, so the reference returned for a missing member stays
  // valid after the call returns.
  static const Json null;
  const Json* found = find_member(object, key);
  return found ? *found : null;
}

const Json& items_of(const Json& value) {
  static const Json empty = Json::array();
  // An array comes back as the very value passed in, not a copy; anything else gets the one shared
  // empty array.
  return value.is_array() ? value : empty;
}

const Json& array_member(const Json& object, std::string_view key) { return items_of(member(object, key)); }

const std::string* string_value(const Json& value) {
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

const std::string* string_member(const Json& object, std::string_view key) {
  return string_value(member(object, key));
}

bool is_true(const Json& object, std::string_view key) {
  const Json& v = member(object, key);
  return v.is_boolean() && v.get<bool>();
}

std::string text_member(const Json& object, std::string_view key) {
  const std::string* text = string_member(object, key);
  return text ? *text : std::string();
}

std::optional<std::string> optional_text_member(const Json& object, std::string_view key) {
  const std::string* text = string_member(object, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<int64_t> int64_member(const Json& object, std::string_view key) {
  return json::as_int64(member(object, key));
}

std::optional<uint64_t> count_member(const Json& object, std::string_view key) {
  const Json& v = member(object, key);
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // A negative integer such as -3 gives none rather than wrapping round to a huge count.
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

std::string member_json_text(const Json& object, std::string_view key) { return json::dump(member(object, key)); }

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

Json json_body_or_null(std::string_view body) {
  Result<Json> parsed = json::parse(body);
  // Any parse failure, an empty body, text that is not JSON or one past the memory budget, is
  // dropped for a null value.
  return parsed ? std::move(parsed).value() : Json();
}

}  // namespace qm
