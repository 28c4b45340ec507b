#include "spec/import/imported_layers.h"

#include <gtest/gtest.h>

namespace qm::spec {
namespace {

ImportedLayer web_layer(std::string path) {
  ImportedLayer layer;
  layer.name = "imported-web";
  layer.path = std::move(path);
  layer.source = "conf.d/web.conf";
  layer.warnings = {"skipped x"};
  layer.agent_kind = "telegraf";
  layer.instances = Json::parse(R"({"outputs.file": {"options": {"files": ["a", null]}}})");
  return layer;
}

TEST(ImportedLayers, AssembledLayerIsCanonical) {
  ImportOptions options{"platform", "layers/imported", std::nullopt, -5};
  auto file = assemble_imported_layers(web_layer("layers/imported/web.toml"), options);
  ASSERT_TRUE(file.ok()) << file.error().chain();
  EXPECT_EQ(file->instances, std::vector<std::string>{"outputs.file"});
  EXPECT_EQ(file->warnings, std::vector<std::string>{"skipped x"});
  EXPECT_NE(file->text.find("precedence = -5"), std::string::npos) << file->text;
  EXPECT_NE(file->text.find("selector = {}"), std::string::npos) << file->text;
  EXPECT_NE(file->text.find("files = [\"a\"]"), std::string::npos) << file->text;
  EXPECT_NE(file->text.find("Imported from conf.d/web.conf"), std::string::npos);

  std::vector<ImportedFile> run = {*file, *file};
  dedupe_imported_file_names(run);
  EXPECT_EQ(run[1].path, "layers/imported/web-2.toml");
  EXPECT_EQ(run[1].text, run[0].text);
}

TEST(ImportedLayers, FindingsBecomeWarningsAndFailuresText) {
  ImportOptions options{"platform", "routes", std::nullopt, 1};
  auto file = assemble_imported_layers(web_layer("routes/web.toml"), options);
  ASSERT_TRUE(file.ok()) << file.error().chain();
  EXPECT_EQ(file->warnings,
            (std::vector<std::string>{"skipped x", ": a Layer must live under layers/"}));

  std::vector<std::string> warnings;
  EXPECT_EQ(build_imported_object("p.toml", Json::array(), warnings).error().chain(),
            "invalid type: sequence, expected a map");
  EXPECT_EQ(build_imported_object("p.toml", Json::parse(R"({"a": 18446744073709551615})"),
                                  warnings)
                .error()
                .chain(),
            "u64 value was too large");
}

}  // namespace
}  // namespace qm::spec
