// Test helpers shared by the reader and writer tests: toml++ as an oracle,
// and a generator of random documents. Tests only.
#pragma once

#include <cmath>
#include <optional>
#include <random>
#include <string>

#include <toml++/toml.h>

#include "toml/toml.h"

namespace qm::toml::testing {

// Declared ahead because same and same_table call each other.
inline bool same(const Value& ours, const ::toml::node& theirs, std::string& why);

// The sizes must match and each of our keys must exist in toml++, so the key sets agree; order is
// not compared. On failure the key is prefixed to why, so nested faults read like "a: b: values
// differ".
inline bool same_table(const Table& ours, const ::toml::table& theirs, std::string& why) {
  if (ours.size() != theirs.size()) {
    why = "table sizes differ";
    return false;
  }
  for (const Entry& e : ours.entries()) {
    const ::toml::node* n = theirs.get(e.key);
    if (!n) {
      why = "toml++ lacks key " + e.key;
      return false;
    }
    if (!same(e.value, *n, why)) {
      why = e.key + ": " + why;
      return false;
    }
  }
  return true;
}

inline bool same(const Value& ours, const ::toml::node& theirs, std::string& why) {
  // Set first so that any false result from a scalar case carries a message; deeper calls may
  // replace it.
  why = "values differ";
  switch (ours.type()) {
    case Type::string:
      return theirs.is_string() && *theirs.value<std::string>() == ours.as_string();
    case Type::integer:
      return theirs.is_integer() && *theirs.value<int64_t>() == ours.as_integer();
    case Type::floating: {
      if (!theirs.is_floating_point()) return false;
      double a = ours.as_float(), b = *theirs.value<double>();
      // Two NaNs are equal whatever their sign. Otherwise the sign bit is compared too, since 0.0
      // == -0.0 holds.
      return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
    }
    case Type::boolean: return theirs.is_boolean() && *theirs.value<bool>() == ours.as_bool();
    case Type::date_time: {
      const DateTime& d = ours.as_date_time();
      ::toml::date date{};
      ::toml::time time{};
      std::optional<::toml::time_offset> offset;
      // The toml++ node type fixes the kind: a date needs local_date, a time local_time, and a
      // date-time with an offset offset_date_time, without one local_date_time. Then only the
      // parts that kind has are compared.
      if (auto x = theirs.as_date()) {
        if (d.kind != DateTimeKind::local_date) return false;
        date = x->get();
      } else if (auto t = theirs.as_time()) {
        if (d.kind != DateTimeKind::local_time) return false;
        time = t->get();
      } else if (auto dt = theirs.as_date_time()) {
        date = dt->get().date;
        time = dt->get().time;
        offset = dt->get().offset;
        if (d.kind != (offset ? DateTimeKind::offset_date_time : DateTimeKind::local_date_time))
          return false;
      } else {
        return false;
      }
      if (d.has_date() && (date.year != d.year || date.month != d.month || date.day != d.day))
        return false;
      if (d.has_time() && (time.hour != d.hour || time.minute != d.minute ||
                           time.second != d.second || time.nanosecond != d.nanosecond))
        return false;
      return !offset || offset->minutes == d.offset_minutes;
    }
    case Type::array: {
      const ::toml::array* a = theirs.as_array();
      // Length first, then each element in order; the array kind is not compared.
      if (!a || a->size() != ours.as_array().items.size()) return false;
      for (size_t i = 0; i < a->size(); ++i)
        if (!same(ours.as_array().items[i], *a->get(i), why)) return false;
      return true;
    }
    case Type::table:
      return theirs.is_table() && same_table(ours.as_table(), *theirs.as_table(), why);
  }
  return false;
}

// Reads `text` with both readers; an empty result means they agree.
inline std::string disagreement(const std::string& text) {
  auto ours = parse(text);
  std::optional<::toml::table> theirs;
  std::string their_error;
  try {
    // A failure from toml++ arrives as a parse_error exception, whose description is kept.
    theirs = ::toml::parse(text);
  } catch (const ::toml::parse_error& e) {
    their_error = std::string(e.description());
  }
  // When the verdicts differ, the message names the reader that refused and gives its error. Two
  // refusals count as agreement, whatever their messages.
  if (ours.ok() != theirs.has_value())
    return ours.ok() ? "toml++ refuses: " + their_error : "we refuse: " + ours.error().chain();
  std::string why;
  if (ours.ok() && !same_table(ours->root, *theirs, why)) return why;
  return "";
}

// Random documents from TOML's pieces, half of them with a byte or two
// changed, so that both verdicts are exercised.
class DocumentGenerator {
 public:
  // A fixed seed yields the same sequence of documents on every run.
  explicit DocumentGenerator(uint32_t seed) : rng_(seed) {}

  std::string document() {
    std::string out;
    int lines = pick(1, 12);
    for (int i = 0; i < lines; ++i) {
      // Of ten outcomes, one each gives a table header, an array header, a comment or a blank
      // line; the other six give key = value.
      switch (pick(0, 9)) {
        case 0: out += "[" + dotted_key() + "]\n"; break;
        case 1: out += "[[" + dotted_key() + "]]\n"; break;
        case 2: out += "# note\n"; break;
        case 3: out += "\n"; break;
        default: out += dotted_key() + " = " + value(0) + "\n";
      }
    }
    if (pick(0, 1)) mutate(out);
    return out;
  }

 private:
  // Both bounds are inclusive.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  template <size_t N>
  const char* one_of(const char* const (&items)[N]) {
    return items[pick(0, N - 1)];
  }

  std::string key() {
    // Quoted, literal, digit-only and empty keys are mixed in. The set is small, so repeated keys
    // and redefined tables come up often.
    static const char* const keys[] = {"a", "b", "c", "\"a\"", "'b'", "\"a.b\"", "1", "x-y", "\"\""};
    return one_of(keys);
  }
  std::string dotted_key() {
    std::string k = key();
    while (pick(0, 3) == 0) k += "." + key();
    return k;
  }
  std::string value(int depth) {
    // The list holds lexemes that should be refused as well as accepted ones, e.g. 007 with its
    // leading zeros or the non-leap 1979-02-29 next to 2000-02-29.
    static const char* const scalars[] = {
        "0", "-12", "+7", "1_000", "0x1F", "0o17", "0b101", "007", "9223372036854775807",
        "1.5", "-0.0", "1e3", "6.02E+23", "inf", "-nan", "3.", "1e-400",
        "true", "false", "\"s\"", "\"e\\u00E9\\t\"", "'lit'", "\"\"\"\nml\\\n  x\"\"\"", "'''a\nb'''",
        "1979-05-27", "07:32:00", "1979-05-27T07:32:00Z", "1979-05-27 07:32:00.123+01:30",
        "2000-02-29", "1979-02-29", "23:59:60", "1979-05-27T07:32:00.1234567891"};
    // Depths 0 to 2 may open an array or an inline table; depth 3 always picks a scalar, which
    // bounds the nesting.
    int kind = depth < 3 ? pick(0, 9) : 0;
    if (kind == 8) {
      std::string out = "[";
      int n = pick(0, 3);
      for (int i = 0; i < n; ++i) out += (i ? ", " : "") + value(depth + 1);
      // One array in four ends with a trailing comma, which TOML allows in arrays.
      return out + (pick(0, 3) == 0 ? ",]" : "]");
    }
    if (kind == 9) {
      std::string out = "{";
      int n = pick(0, 3);
      for (int i = 0; i < n; ++i) out += (i ? ", " : " ") + dotted_key() + " = " + value(depth + 1);
      // With no entries the result is "{ }".
      return out + " }";
    }
    return one_of(scalars);
  }
  void mutate(std::string& text) {
    static const char pieces[] = "[]{}=,.\"'#\n\r\\ _-+:0aZ\t";
    int edits = pick(1, 2);
    // Stops once erasures have emptied the text, as pick(0, -1) would be an invalid range.
    for (int i = 0; i < edits && !text.empty(); ++i) {
      // The position is always that of an existing byte, so an insertion goes before it and
      // nothing is ever appended at the end.
      size_t at = static_cast<size_t>(pick(0, static_cast<int>(text.size()) - 1));
      if (pick(0, 1))
        text.erase(at, 1);
      else
        text.insert(at, 1, pieces[pick(0, sizeof pieces - 2)]);
    }
  }

  std::mt19937 rng_;
};

}  // namespace qm::toml::testing
