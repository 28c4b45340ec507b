/*
 * Turns a Table tree back into TOML text, and converts between Table trees and JSON values.
 * write_table walks each table twice: first its plain key = value lines, then its sub-tables and
 * arrays of tables as headed sections, whose dotted paths are built from key_text. This way every
 * plain value lands under its own table's header. Everything inline, including mixed arrays and
 * tables inside arrays, goes through value_text, which renders recursively on one line. The JSON
 * side marks date-times with a one-member object and maps non-negative integers to unsigned
 * numbers; from_json undoes both.
 */
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "toml/toml.h"

namespace qm::toml {
namespace {

// Only ASCII letters, digits, '_' and '-' qualify; the empty key must be quoted as "".
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-'))
      return false;
  return true;
}

void basic_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", c);
        else
          out += ch;
    }
  }
  out += '"';
}

void float_text(std::string& out, double d) {
  if (std::isnan(d)) {
    // The sign of a NaN is not written: -nan comes out as nan.
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  // to_chars gives the shortest text that reads back to the same double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  (void)ec;
  std::string_view text(buf, static_cast<size_t>(end - buf));
  out += text;
  // Keeps the value a float when read back: 1.0 prints as "1" and becomes "1.0", -0.0 becomes
  // "-0.0", while "1e+16" already qualifies.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void value_text(std::string& out, const Value& v) {
  switch (v.type()) {
    case Type::string: basic_string(out, v.as_string()); break;
    case Type::integer: out += std::to_string(v.as_integer()); break;
    case Type::floating: float_text(out, v.as_float()); break;
    case Type::boolean: out += v.as_bool() ? "true" : "false"; break;
    case Type::date_time: out += v.as_date_time().rfc3339(); break;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const Value& item : v.as_array().items) {
        if (!first) out += ", ";
        first = false;
        value_text(out, item);
      }
      out += ']';
      break;
    }
    // Tables met here are inline, i.e. inside arrays or other inline tables; an empty one is "{}".
    case Type::table: {
      const Table& t = v.as_table();
      if (t.empty()) {
        out += "{}";
        break;
      }
      out += "{ ";
      bool first = true;
      for (const Entry& e : t.entries()) {
        if (!first) out += ", ";
        first = false;
        out += key_text(e.key);
        out += " = ";
        value_text(out, e.value);
      }
      out += " }";
      break;
    }
  }
}

// Written as a [[header]] section: a non-empty array of tables only.
bool is_table_array(const Value& v) {
  // An empty array, or one holding any non-table, stays inline as "[...]".
  if (!v.is_array() || v.as_array().items.empty()) return false;
  for (const Value& item : v.as_array().items)
    if (!item.is_table()) return false;
  return true;
}

bool is_section(const Value& v) { return v.is_table() || is_table_array(v); }

void blank_line(std::string& out) {
  // Ensures exactly one blank line before a header, and none at the very start of the output.
  if (!out.empty() && !(out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0)) out += '\n';
}

void header_line(std::string& out, const std::string& path, bool array) {
  blank_line(out);
  out += array ? "[[" : "[";
  out += path;
  out += array ? "]]\n" : "]\n";
}

void write_table(std::string& out, const std::string& path, const Table& t) {
  for (const Entry& e : t.entries()) {
    // Plain values go first even when they follow a section in entry order, since after a header
    // they would belong to that section.
    if (is_section(e.value)) continue;
    out += key_text(e.key);
    out += " = ";
    value_text(out, e.value);
    out += '\n';
  }
  for (const Entry& e : t.entries()) {
    if (!is_section(e.value)) continue;
    // Each key is quoted on its own when needed, e.g. contexts."my ctx.x".
    std::string child = path.empty() ? key_text(e.key) : path + "." + key_text(e.key);
    if (e.value.is_table()) {
      const Table& sub = e.value.as_table();
      bool has_line = false;
      for (const Entry& x : sub.entries()) has_line = has_line || !is_section(x.value);
      // A table of sections only is made by its sections' headers.
      if (sub.empty() || has_line) header_line(out, child, false);
      write_table(out, child, sub);
    } else {
      for (const Value& item : e.value.as_array().items) {
        // Every element gets its own [[child]] header, even an empty one, so the element count
        // survives.
        header_line(out, child, true);
        write_table(out, child, item.as_table());
      }
    }
  }
}

}  // namespace

std::string key_text(std::string_view key) {
  if (is_bare_key(key)) return std::string(key);
  std::string out;
  basic_string(out, key);
  return out;
}

std::string write_value(const Value& value) {
  std::string out;
  value_text(out, value);
  return out;
}

std::string write(const Table& root) {
  std::string out;
  write_table(out, "", root);
  return out;
}

Json to_json(const Value& v) {
  switch (v.type()) {
    case Type::string: return Json(v.as_string());
    case Type::integer:
      // Non-negative integers go out as unsigned JSON numbers, negative ones as signed.
      if (v.as_integer() >= 0) return Json(static_cast<uint64_t>(v.as_integer()));
      return Json(v.as_integer());
    case Type::floating: return Json(v.as_float());
    case Type::boolean: return Json(v.as_bool());
    case Type::date_time: {
      Json j = Json::object();
      j[std::string(kDateTimeMember)] = v.as_date_time().rfc3339();
      return j;
    }
    case Type::array: {
      Json j = Json::array();
      for (const Value& item : v.as_array().items) j.push_back(to_json(item));
      return j;
    }
    case Type::table: return to_json(v.as_table());
  }
  return Json();
}

Json to_json(const Table& table) {
  Json j = Json::object();
  for (const Entry& e : table.entries()) j[e.key] = to_json(e.value);
  return j;
}

Result<Value> from_json(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: return Value(j.get<std::string>());
    case Json::value_t::boolean: return Value(j.get<bool>());
    case Json::value_t::number_integer: return Value(j.get<int64_t>());
    case Json::value_t::number_unsigned: {
      uint64_t u = j.get<uint64_t>();
      // Values above the i64 maximum are refused, e.g. 9223372036854775808.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return Error("u64 value was too large");
      return Value(static_cast<int64_t>(u));
    }
    case Json::value_t::number_float: return Value(j.get<double>());
    case Json::value_t::array: {
      Array a;
      a.items.reserve(j.size());
      // TRY stops at the first element that fails and returns its error.
      for (const Json& item : j) a.items.push_back(TRY(from_json(item)));
      return Value(std::move(a));
    }
    case Json::value_t::object: {
      // Only a one-member object whose string parses as a date-time under TOML 1.1 rules (seconds
      // optional) becomes a date-time. Any other object, including one with that member holding a
      // non-date string, is read as a table.
      if (j.size() == 1 && j.begin().key() == kDateTimeMember && j.begin()->is_string())
        if (auto dt = parse_date_time(j.begin()->get_ref<const std::string&>(), true))
          return Value(std::move(*dt));
      return Value(TRY(table_from_json(j)));
    }
    case Json::value_t::null: return Error("unsupported null value");
    default: return Error("unsupported JSON value");
  }
}

Result<Table> table_from_json(const Json& object) {
  if (!object.is_object()) return Error("expected a table");
  // Tables read from JSON are marked as header tables; entries follow the JSON object's iteration
  // order.
  Table t(TableKind::header);
  for (auto it = object.begin(); it != object.end(); ++it) t.insert(it.key(), TRY(from_json(*it)));
  return t;
}

}  // namespace qm::toml
