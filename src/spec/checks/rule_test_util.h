// Test helpers for the kind rules: a document of one kind from its spec
// body, a load's findings as "code|path|message" lines, and the object a
// document reads into.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "spec/envelope.h"
#include "spec/loader.h"
#include "spec/spec_file.h"

namespace qm::spec {

// Owner "o"; `spec` is the text after the [spec] header.
inline std::string spec_document(std::string_view kind, std::string_view name,
                                 std::string_view spec) {
  return "apiVersion = \"v1\"\nkind = \"" + std::string(kind) + "\"\n[metadata]\nname = \"" +
         std::string(name) + "\"\nowner = \"o\"\n[spec]\n" + std::string(spec);
}

}  // namespace qm::spec

namespace qm::spec::rule_test {

inline Diagnostics findings(std::string_view path, std::string_view text) {
  SpecFileResult r = load_spec_file(path, text);
  if (auto* d = std::get_if<Diagnostics>(&r)) return *d;
  return {};
}

// `body` is TOML under [spec]; tables of the body follow as [spec.x].
inline std::string spec_document(std::string_view kind, std::string_view body) {
  return qm::spec::spec_document(kind, "a", body);
}

inline std::string lines_of(const Diagnostics& list) {
  std::string out;
  for (const Diagnostic& d : list) {
    if (!out.empty()) out += "\n";
    out += d.code + "|" + d.path.value_or("") + "|" + d.message;
  }
  return out;
}

// One load of a document; findings in the loader's order.
struct RuleCase {
  std::string path;  // the spec path, which also fixes the kind's directory
  std::string body;
  std::string expected;  // "code|path|message" lines, or "" for a clean load
};

inline void expect_cases(std::string_view kind, std::initializer_list<RuleCase> cases) {
  for (const RuleCase& c : cases) {
    const std::string text = spec_document(kind, c.body);
    EXPECT_EQ(lines_of(findings(c.path, text)), c.expected) << c.path << "\n" << text;
  }
}

}  // namespace qm::spec::rule_test

namespace qm::spec {

// The lines of a list of findings, each checked to be a plain syntax error.
inline std::string finding_lines(const Diagnostics& list) {
  for (const Diagnostic& d : list) {
    EXPECT_EQ(d.severity, Severity::Error);
    EXPECT_EQ(d.level, Level::Syntax);
    EXPECT_FALSE(d.line.has_value());
  }
  return rule_test::lines_of(list);
}

// What the loader gives back, sorted as it sorts; "" for a clean load.
inline std::string load_findings(std::string_view path, std::string_view text) {
  SpecFileResult r = load_spec_file(path, text);
  const auto* list = std::get_if<Diagnostics>(&r);
  if (!list) return "";
  for (const Diagnostic& d : *list) EXPECT_EQ(d.file, std::string(path));
  return finding_lines(*list);
}

// The document read into its object, failing the test when it cannot be.
inline SpecObject read_object(std::string_view text) {
  auto tree = load_spec_toml(text);
  EXPECT_TRUE(tree.ok()) << text;
  if (!tree.ok()) return {};
  auto object = parse_object_envelope(*tree);
  EXPECT_TRUE(object.ok()) << (object.ok() ? "" : object.error().message());
  return object.ok() ? std::move(*object) : SpecObject{};
}

}  // namespace qm::spec
