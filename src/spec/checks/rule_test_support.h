// Test helper: one spec document of a kind, and the findings it gives as
// "code|path|message" lines.
#pragma once

#include <string>
#include <string_view>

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

inline std::string finding_lines(const Diagnostics& list) {
  std::string out;
  for (const Diagnostic& d : list) {
    EXPECT_EQ(d.severity, Severity::Error);
    EXPECT_EQ(d.level, Level::Syntax);
    EXPECT_FALSE(d.line.has_value());
    if (!out.empty()) out += "\n";
    out += d.code + "|" + d.path.value_or("") + "|" + d.message;
  }
  return out;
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
