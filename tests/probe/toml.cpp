// toml-decode: the tagged JSON form shared by TOML conformance suites.
#include <fmt/format.h>

#include "base/json.h"
#include "probe/probe.h"
#include "toml/toml.h"

namespace {

// One leaf of the tagged form: an object with the type name and the value written as text.
qm::Json scalar(const char* type, std::string text) {
  return qm::Json{{"type", type}, {"value", std::move(text)}};
}

// Recurses through the value: scalars become type and value objects, arrays become JSON arrays of
// tagged items, and tables become objects whose entries are tagged.
qm::Json tagged(const qm::toml::Value& v) {
  using qm::toml::Type;
  switch (v.type()) {
    case Type::string: return scalar("string", v.as_string());
    // Integers go out as decimal text, so 42 becomes an object with type "integer" and value "42".
    case Type::integer: return scalar("integer", std::to_string(v.as_integer()));
    case Type::floating: {
      // Our writer's form of a float is TOML's own.
      std::string text = qm::toml::write_value(v);
      return scalar("float", text);
    }
    case Type::boolean: return scalar("bool", v.as_bool() ? "true" : "false");
    case Type::date_time: {
      // Indexed by the numeric value of the date-time kind, so the four names have to follow that
      // enum's order.
      static const char* const kinds[] = {"datetime", "datetime-local", "date-local", "time-local"};
      const auto& dt = v.as_date_time();
      return scalar(kinds[static_cast<int>(dt.kind)], dt.rfc3339());
    }
    case Type::array: {
      qm::Json a = qm::Json::array();
      for (const auto& item : v.as_array().items) a.push_back(tagged(item));
      return a;
    }
    case Type::table: {
      qm::Json o = qm::Json::object();
      for (const auto& e : v.as_table().entries()) o[e.key] = tagged(e.value);
      return o;
    }
  }
  // Reached only when the type matches none of the cases above; the result is then a null Json.
  return {};
}

qm::probe::Command toml_decode("toml-decode", "[--toml-1.1] < DOCUMENT", [](qm::probe::Args args) {
  qm::toml::ParseOptions options;
  for (const auto& a : args) {
    if (a == "--toml-1.1")
      options.toml_1_1 = true;
    else
      return qm::probe::usage_error("toml-decode takes only --toml-1.1");
  }
  std::string text = qm::probe::read_stdin();
  // The whole of standard input is one document; on failure, locate turns the error's byte offset
  // into the line and column that are printed.
  auto doc = qm::toml::parse(text, options);
  if (!doc) {
    const auto* e = doc.error().find<qm::toml::ParseError>();
    auto loc = qm::toml::locate(text, e->offset);
    qm::probe::err(fmt::format("{} at line {}, column {}\n", e->message, loc.line, loc.column));
    return 1;
  }
  qm::Json out = qm::Json::object();
  // The root table is written untagged, as a plain object whose entries are tagged.
  for (const auto& e : doc->root.entries()) out[e.key] = tagged(e.value);
  qm::probe::out(qm::json::dump(out) + "\n");
  return 0;
});

}  // namespace
