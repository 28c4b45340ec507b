// Reading back what an importer made, for importer tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "base/json.h"
#include "spec/import/imported_layers.h"
#include "toml/toml.h"

namespace qm::test {

// The `import` command's defaults.
inline const spec::ImportOptions kImportOptions{"admins", "layers/imported", std::nullopt, 400};

// The instances table of an imported layer's text.
inline Json imported_instances(const spec::ImportedFile& file) {
  auto doc = toml::parse(file.text);
  EXPECT_TRUE(doc.ok()) << file.text;
  if (!doc) return Json::object();
  return toml::to_json(doc->root)["spec"]["instances"];
}

}  // namespace qm::test
