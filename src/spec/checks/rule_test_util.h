// Test helpers for the kind rules: a document of one kind from its spec
// body, and a load's findings as "code|path|message" lines.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "spec/spec_file.h"

namespace qm::spec::rule_test {

inline Diagnostics findings(std::string_view path, std::string_view text) {
  SpecFileResult r = load_spec_file(path, text);
  if (auto* d = std::get_if<Diagnostics>(&r)) return *d;
  return {};
}

// `body` is TOML under [spec]; tables of the body follow as [spec.x].
inline std::string spec_document(std::string_view kind, std::string_view body) {
  return "apiVersion = \"v1\"\nkind = \"" + std::string(kind) +
         "\"\n[metadata]\nname = \"a\"\nowner = \"o\"\n[spec]\n" + std::string(body);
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
