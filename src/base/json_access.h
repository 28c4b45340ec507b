// Reading JSON values that come from outside (server replies, recordings,
// data files): every helper takes a value of any type and answers with
// "nothing" (null, none, empty) where the member is missing or mistyped, so
// a reader never fails on the shape of what it was sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace qm {

// The member `key` of an object; null when the value is no object or has no
// such member. Where a member given as null must be told from a missing one.
const Json* find_member(const Json& object, std::string_view key);

// The member `key` of an object; null when the value is no object or has no
// such member.
const Json& member(const Json& object, std::string_view key);

// The value when it is an array, else an empty array: what a list that is
// missing or mistyped in a reply shows, no lines.
const Json& items_of(const Json& value);
// items_of the member `key`.
const Json& array_member(const Json& object, std::string_view key);

// A copy of `answer` in which every object element of the array member
// `list` went through `derive`, which adds the members a table shows; the
// answer itself, printed in JSON mode, stays as the server sent it.
template <class Derive>
Json with_derived_members(const Json& answer, std::string_view list, Derive derive) {
  Json copy = answer;
  if (copy.is_object())
    if (auto it = copy.find(list); it != copy.end() && it->is_array())
      for (Json& element : *it)
        if (element.is_object()) derive(element);
  return copy;
}

// The text of a JSON string; null for any other value.
const std::string* string_value(const Json& value);
// The text of a string member; null when it is missing or no string.
const std::string* string_member(const Json& object, std::string_view key);

// Whether the member holds the JSON value true: "true", 1 or a missing key
// all count as not true.
bool is_true(const Json& object, std::string_view key);

// A string member's text; the empty text for anything else.
std::string text_member(const Json& object, std::string_view key);
// A string member's text; none for anything else, for records that keep an
// absent text apart from an empty one.
std::optional<std::string> optional_text_member(const Json& object, std::string_view key);

// An integer member within the signed 64-bit range; none for anything else
// (missing, null, a float, a string, an unsigned beyond the range).
std::optional<int64_t> int64_member(const Json& object, std::string_view key);

// A count: an integer member from 0 to 2^64-1; none for a negative or
// fractional number and for anything else.
std::optional<uint64_t> count_member(const Json& object, std::string_view key);

// The JSON text of a member: digits for a number, a string in its quotes,
// "null" when missing. Numbered objects ("CS-{}", "r{}") show it so.
std::string member_json_text(const Json& object, std::string_view key);

// The text as a JSON string, or null when absent: request bodies send every
// key, an option not given as null.
Json optional_json(const std::optional<std::string>& text);

// A reply body as JSON; null when it is empty or not JSON.
Json json_body_or_null(std::string_view body);

}  // namespace qm
