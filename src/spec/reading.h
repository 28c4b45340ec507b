// Typed reading of the value tree, driven by declarations.
//
// Every value type a spec record holds has a Codec<T>: `read` takes one node
// of the tree (consumed) and gives the T or a reading error, `write` turns
// the T back into a node. Codecs exist for text, booleans, u16, u32, f64, any
// value (Json), std::optional, std::vector, std::map<std::string, T>, label
// selectors, every enum with an EnumInfo, and every record with a
// RecordInfo. A value form with its own rules adds its own Codec<T>
// specialisation with the same two functions.
//
// A record is a plain struct plus a RecordInfo naming it and listing its
// keys in declaration order. The member's type picks the codec; the
// member's initialiser is the value a defaulted key takes when left out:
//
//   struct Viewport {
//     uint32_t width = 0;
//     uint32_t height = 0;
//     std::optional<double> device_scale_factor;
//     bool mobile = false;
//     bool operator==(const Viewport&) const = default;
//   };
//   template <>
//   struct RecordInfo<Viewport> {
//     static constexpr std::string_view name = "Viewport";
//     static constexpr Field<Viewport> fields[] = {
//         required<&Viewport::width>("width"),
//         required<&Viewport::height>("height"),
//         optional<&Viewport::device_scale_factor>("deviceScaleFactor"),
//         defaulted<&Viewport::mobile>("mobile", WriteRule::IfTrue),
//     };
//   };
//
// The same list drives writing: each field carries the rule that decides
// whether its key is written (see WriteRule).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/selector.h"
#include "spec/key_path.h"
#include "spec/read_error.h"

namespace qm::spec {

template <class T>
struct Codec;

// Reads a T from `node` standing at `at`; a failure records `at` unless a
// deeper step already recorded its own place.
template <class T>
Result<T> read_at(Json&& node, const PathFrame& at, PathTracker& tracker) {
  Result<T> value = Codec<T>::read(std::move(node), at, tracker);
  if (!value.ok()) tracker.record(at);
  return value;
}

template <class T>
Json write_value(const T& value) {
  return Codec<T>::write(value);
}

// Any value: a copy that never fails; NaN and infinite floats become null.
Json deserialize_any_value(Json value);

// ---- Plain values

template <>
struct Codec<std::string> {
  static Result<std::string> read(Json&& node, const PathFrame&, PathTracker&);
  static Json write(const std::string& value) { return value; }
};

template <>
struct Codec<bool> {
  static Result<bool> read(Json&& node, const PathFrame&, PathTracker&);
  static Json write(bool value) { return value; }
};

template <>
struct Codec<uint16_t> {
  static Result<uint16_t> read(Json&& node, const PathFrame&, PathTracker&);
  static Json write(uint16_t value) { return value; }
};

template <>
struct Codec<uint32_t> {
  static Result<uint32_t> read(Json&& node, const PathFrame&, PathTracker&);
  static Json write(uint32_t value) { return value; }
};

template <>
struct Codec<double> {
  static Result<double> read(Json&& node, const PathFrame&, PathTracker&);
  static Json write(double value) { return value; }
};

template <>
struct Codec<Json> {
  static Result<Json> read(Json&& node, const PathFrame&, PathTracker&) {
    return deserialize_any_value(std::move(node));
  }
  static Json write(const Json& value) { return value; }
};

// Label selectors are given in table form only; the whole value goes to the
// selector parser, so a failure names the selector's key, never a place
// inside its table.
template <>
struct Codec<Selector> {
  static Result<Selector> read(Json&& node, const PathFrame&, PathTracker&);
  static Json write(const Selector& value) { return selector_to_json(value); }
};

// ---- Containers

// Null reads as absent; anything else as the inner type at the same place.
template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(Json&& node, const PathFrame& at, PathTracker& tracker) {
    if (node.is_null()) return std::optional<T>();
    Result<T> value = Codec<T>::read(std::move(node), at, tracker);
    if (!value.ok()) return std::move(value).error();
    return std::optional<T>(std::move(value).value());
  }
  static Json write(const std::optional<T>& value) {
    return value ? Codec<T>::write(*value) : Json();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(Json&& node, const PathFrame& at, PathTracker& tracker) {
    if (!node.is_array()) return invalid_type(node, "a sequence");
    auto& items = node.get_ref<Json::array_t&>();
    std::vector<T> out;
    out.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
      out.push_back(TRY(read_at<T>(std::move(items[i]), at.at_position(i), tracker)));
    return out;
  }
  static Json write(const std::vector<T>& value) {
    Json out = Json::array();
    for (const T& item : value) out.push_back(Codec<T>::write(item));
    return out;
  }
};

// A table keyed by text; the tree already holds its keys in byte order, and
// so does the map.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(Json&& node, const PathFrame& at,
                                               PathTracker& tracker) {
    if (!node.is_object()) return invalid_type(node, "a map");
    std::map<std::string, T> out;
    for (auto& [key, value] : node.get_ref<Json::object_t&>())
      out.emplace_hint(out.end(), key, TRY(read_at<T>(std::move(value), at.at_key(key), tracker)));
    return out;
  }
  static Json write(const std::map<std::string, T>& value) {
    Json out = Json::object();
    for (const auto& [key, item] : value) out[key] = Codec<T>::write(item);
    return out;
  }
};

// ---- Enums

// Specialised per enum: `names`, the variant names in value order (the
// enum's values are 0, 1, ... in that order).
template <class E>
struct EnumInfo;

template <class E>
concept SpecEnum = std::is_enum_v<E> && requires { EnumInfo<E>::names; };

// The index of the exact match of `text` in `names`, or names.size().
size_t find_name(std::span<const std::string_view> names, std::string_view text);

// The enum forms: a string naming the variant, or a one-key table whose key
// names it and whose value is null.
Result<size_t> read_variant_index(Json&& node, std::span<const std::string_view> names,
                                  const PathFrame& at, PathTracker& tracker);

template <SpecEnum E>
struct Codec<E> {
  static Result<E> read(Json&& node, const PathFrame& at, PathTracker& tracker) {
    size_t index = TRY(read_variant_index(std::move(node), EnumInfo<E>::names, at, tracker));
    return static_cast<E>(index);
  }
  static Json write(E value) {
    return std::string(EnumInfo<E>::names[static_cast<size_t>(value)]);
  }
};

// ---- Records

enum class Presence : uint8_t {
  Required,   // a missing key is an error
  Optional,   // the member is a std::optional, empty when the key is missing
  Defaulted,  // the member keeps its initialiser when the key is missing
};

// When a writer puts a field's key into the record's table.
enum class WriteRule : uint8_t {
  Always,         // also an empty list or table
  IfSet,          // an optional that holds a value (whatever the value)
  IfNonEmpty,     // a list or table with elements; a record unlike its default
  IfTrue,         // a boolean that is true
  UnlessDefault,  // a value other than the member's initialiser
};

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  WriteRule write_rule;
  Status (*read)(R& record, Json&& node, const PathFrame& at, PathTracker& tracker);
  void (*write)(const R& record, Json& table, std::string_view key, WriteRule rule);
};

// Specialised per record: `name` (as in "struct Name") and `fields`, the
// Field list in declaration order (required keys first, as the positional
// form needs).
template <class R>
struct RecordInfo;

template <class R>
concept SpecRecord = requires {
  RecordInfo<R>::name;
  RecordInfo<R>::fields;
};

namespace detail {

template <class P>
struct MemberPointer;
template <class R, class M>
struct MemberPointer<M R::*> {
  using Record = R;
  using Member = M;
};
template <auto P>
using RecordOf = typename MemberPointer<decltype(P)>::Record;
template <auto P>
using MemberOf = typename MemberPointer<decltype(P)>::Member;

template <class M>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class M>
concept HasEmpty = requires(const M& m) { m.empty(); };

template <class R>
const R& default_record() {
  static const R value{};
  return value;
}

template <class M>
bool should_write(const M& value, WriteRule rule, const M& initial) {
  switch (rule) {
    case WriteRule::Always:
      return true;
    case WriteRule::IfSet:
      if constexpr (kIsOptional<M>) return value.has_value();
      return true;
    case WriteRule::IfNonEmpty:
      if constexpr (HasEmpty<M>) return !value.empty();
      else if constexpr (std::equality_comparable<M>) return !(value == initial);
      return true;
    case WriteRule::IfTrue:
      if constexpr (std::is_same_v<M, bool>) return value;
      return true;
    case WriteRule::UnlessDefault:
      if constexpr (std::equality_comparable<M>) return !(value == initial);
      return true;
  }
  return true;
}

template <auto P>
Status read_member(RecordOf<P>& record, Json&& node, const PathFrame& at, PathTracker& tracker) {
  record.*P = TRY(read_at<MemberOf<P>>(std::move(node), at, tracker));
  return {};
}

template <auto P>
void write_member(const RecordOf<P>& record, Json& table, std::string_view key, WriteRule rule) {
  const auto& value = record.*P;
  if (should_write(value, rule, default_record<RecordOf<P>>().*P))
    table[std::string(key)] = Codec<MemberOf<P>>::write(value);
}

// A rule that cannot apply to the member's type stops the compilation
// (the field lists are constant-evaluated).
template <class M>
constexpr void check_rule(WriteRule rule) {
  if (rule == WriteRule::IfSet && !kIsOptional<M>) throw "IfSet needs a std::optional member";
  if (rule == WriteRule::IfTrue && !std::is_same_v<M, bool>) throw "IfTrue needs a bool member";
  if ((rule == WriteRule::UnlessDefault || (rule == WriteRule::IfNonEmpty && !HasEmpty<M>)) &&
      !std::equality_comparable<M>)
    throw "comparing with the default needs operator== on the member";
}

template <auto P>
constexpr Field<RecordOf<P>> make_field(std::string_view key, Presence presence, WriteRule rule) {
  check_rule<MemberOf<P>>(rule);
  return {key, presence, rule, &read_member<P>, &write_member<P>};
}

}  // namespace detail

template <auto P>
constexpr Field<detail::RecordOf<P>> required(std::string_view key,
                                              WriteRule rule = WriteRule::Always) {
  static_assert(!detail::kIsOptional<detail::MemberOf<P>>, "a required key is not a std::optional");
  return detail::make_field<P>(key, Presence::Required, rule);
}

template <auto P>
constexpr Field<detail::RecordOf<P>> optional(std::string_view key,
                                              WriteRule rule = WriteRule::IfSet) {
  static_assert(detail::kIsOptional<detail::MemberOf<P>>, "an optional key is a std::optional");
  return detail::make_field<P>(key, Presence::Optional, rule);
}

// Lists and tables are written only when non-empty unless told otherwise;
// other defaulted values always.
template <auto P>
constexpr Field<detail::RecordOf<P>> defaulted(
    std::string_view key, WriteRule rule = detail::HasEmpty<detail::MemberOf<P>>
                                               ? WriteRule::IfNonEmpty
                                               : WriteRule::Always) {
  return detail::make_field<P>(key, Presence::Defaulted, rule);
}

// The record's keys in declaration order, for matching and messages.
template <SpecRecord R>
inline constexpr auto kRecordKeys = [] {
  constexpr auto& fields = RecordInfo<R>::fields;
  std::array<std::string_view, std::size(fields)> keys{};
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = fields[i].key;
  return keys;
}();

// A record whose RecordInfo sets `redact_found_value = true` stands where a
// secret could be written by mistake: a reading error names only the kind
// of a text or number found in its place.
template <SpecRecord R>
inline constexpr FoundValue kFoundValueShown = [] {
  if constexpr (requires { RecordInfo<R>::redact_found_value; })
    return RecordInfo<R>::redact_found_value ? FoundValue::Redacted : FoundValue::Shown;
  else
    return FoundValue::Shown;
}();

template <SpecRecord R>
struct Codec<R> {
  static constexpr auto& kFields = RecordInfo<R>::fields;
  static constexpr size_t kCount = std::size(kFields);
  static_assert(kCount <= 64, "the seen-keys mask holds 64 fields");

  static Result<R> read(Json&& node, const PathFrame& at, PathTracker& tracker) {
    if (node.is_object()) return read_table(node.get_ref<Json::object_t&>(), at, tracker);
    if (node.is_array()) return read_array(node.get_ref<Json::array_t&>(), at, tracker);
    return invalid_type(node, std::string("struct ").append(RecordInfo<R>::name),
                        kFoundValueShown<R>);
  }

  static Json write(const R& record) {
    Json table = Json::object();
    for (const Field<R>& field : kFields) field.write(record, table, field.key, field.write_rule);
    return table;
  }

 private:
  // Keys come in byte order; a missing key is looked for only once every
  // given key has read cleanly.
  static Result<R> read_table(Json::object_t& table, const PathFrame& at, PathTracker& tracker) {
    R out{};
    uint64_t seen = 0;
    for (auto& [key, value] : table) {
      const PathFrame key_frame = at.at_key(key);
      const size_t i = find_name(kRecordKeys<R>, key);
      if (i == kCount) {
        tracker.record(key_frame);
        return unknown_field(key, kRecordKeys<R>);
      }
      if (seen >> i & 1) return duplicate_field(key);
      seen |= uint64_t{1} << i;
      TRY(kFields[i].read(out, std::move(value), key_frame, tracker));
    }
    for (size_t i = 0; i < kCount; ++i)
      if (!(seen >> i & 1) && kFields[i].presence == Presence::Required)
        return missing_field(kFields[i].key);
    return out;
  }

  // Positional form: element i holds the i-th key.
  static Result<R> read_array(Json::array_t& items, const PathFrame& at, PathTracker& tracker) {
    R out{};
    for (size_t i = 0; i < kCount; ++i) {
      if (i < items.size())
        TRY(kFields[i].read(out, std::move(items[i]), at.at_position(i), tracker));
      else if (kFields[i].presence == Presence::Required)
        return invalid_length(i, record_count_text(RecordInfo<R>::name, kCount));
    }
    if (items.size() > kCount) return invalid_length(items.size(), "fewer elements in array");
    return out;
  }
};

template <SpecRecord R>
Json write_record(const R& record) {
  return Codec<R>::write(record);
}

// ---- Entry points

// Reads a T from a whole value with a fresh key path. On failure the error's
// message is the display line ("<path>: <message>", or the message alone at
// the root) and its payload the PathError.
template <class T>
Result<T> read_entry(Json value) {
  PathTracker tracker;
  const PathFrame root;
  Result<T> result = read_at<T>(std::move(value), root, tracker);
  if (result.ok()) return result;
  PathError failure{tracker.take(), std::move(result).error().message()};
  std::string line = failure.line();
  return Error::with_payload(std::move(line), std::move(failure));
}

// The same on a copy; the caller's tree is left as it is.
template <class T>
Result<T> read_value_with_path(const Json& value) {
  return read_entry<T>(Json(value));
}

}  // namespace qm::spec
