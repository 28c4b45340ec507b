/*
 * Checks the shared end of importing: assembled Layer text, warnings and their order, Secrets made
 * from credentials, date-times, errors for the loader's limits, reading back the recorded source,
 * and renaming of clashing files. Each test starts from web_layer and varies its instances, path
 * or options. Dedupe tests assemble a file once and copy it to make the clash.
 */
#include "spec/import/imported_layers.h"

#include <gtest/gtest.h>

#include "spec/import/imported_names.h"

namespace qm::spec {
namespace {

// The fixture carries an earlier warning, "skipped x", and a null inside a list, so tests can
// check that earlier warnings stay first and that nulls are dropped.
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
  // The fields in order are owner, prefix, selector (absent, so written as an empty table) and
  // precedence.
  ImportOptions options{"platform", "layers/imported", std::nullopt, -5};
  auto file = assemble_imported_layers(web_layer("layers/imported/web.toml"), options);
  ASSERT_TRUE(file.ok()) << file.error().chain();
  EXPECT_EQ(file->instances, std::vector<std::string>{"outputs.file"});
  EXPECT_EQ(file->warnings, std::vector<std::string>{"skipped x"});
  EXPECT_NE(file->text.find("precedence = -5"), std::string::npos) << file->text;
  EXPECT_NE(file->text.find("selector = {}"), std::string::npos) << file->text;
  // The null in ["a", null] is gone from the written list.
  EXPECT_NE(file->text.find("files = [\"a\"]"), std::string::npos) << file->text;
  EXPECT_NE(file->text.find("Imported from conf.d/web.conf"), std::string::npos);

  // Two copies of one file clash by path, so only the second is renamed.
  std::vector<ImportedFile> run = {*file, *file};
  dedupe_imported_file_names(run);
  EXPECT_EQ(run[1].path, "layers/imported/web-2.toml");
  // The layer name takes the same suffix as the path.
  EXPECT_NE(run[1].text.find("name = \"imported-web-2\""), std::string::npos) << run[1].text;
}

// The source a layer records is read back from its text, so that an
// import can tell a rerun of itself from an import of something else.
TEST(ImportedLayers, SourceReadBackFromTheDescription) {
  ImportOptions options{"platform", "layers/imported", std::nullopt, 1};
  auto file = assemble_imported_layers(web_layer("layers/imported/web.toml"), options);
  ASSERT_TRUE(file.ok()) << file.error().chain();
  EXPECT_EQ(imported_layer_source(file->text), "conf.d/web.conf");
  // Each text lacks a recorded source in its own way: another description, a non-string
  // description, metadata that is not a table, a description outside metadata, and text that is
  // not TOML.
  const char* none[] = {
      "[metadata]\ndescription = \"Written by hand\"\n",
      "[metadata]\ndescription = 3\n",
      "metadata = \"Imported from x\"\n",
      "description = \"Imported from x\"\n",
      "[metadata\ndescription = \"Imported from x\"\n",
  };
  for (const char* text : none) EXPECT_EQ(imported_layer_source(text), std::nullopt) << text;
}

TEST(ImportedLayers, FindingsBecomeWarningsAndFailuresText) {
  // The prefix "routes" puts the Layer outside layers/, a spec finding that becomes a warning
  // while the assembly still succeeds.
  ImportOptions options{"platform", "routes", std::nullopt, 1};
  auto file = assemble_imported_layers(web_layer("routes/web.toml"), options);
  ASSERT_TRUE(file.ok()) << file.error().chain();
  EXPECT_EQ(file->warnings,
            (std::vector<std::string>{"skipped x", "routes/web.toml: a Layer must live under layers/"}));

  std::vector<std::string> warnings;
  EXPECT_EQ(build_imported_object("p.toml", Json::array(), warnings).error().chain(),
            "invalid type: sequence, expected a map");
  // The largest u64 cannot be a TOML integer, so conversion fails before any check.
  EXPECT_EQ(build_imported_object("p.toml", Json::parse(R"({"a": 18446744073709551615})"),
                                  warnings)
                .error()
                .chain(),
            "u64 value was too large");
}

// A layer the loader would refuse for its size is an error naming the file
// and the limit, never a file written with a warning.
TEST(ImportedLayers, LayersOverTheLoaderLimitsAreErrors) {
  Json many = Json::object();
  for (int i = 0; i < 10000; ++i) many["k" + std::to_string(i)] = i;
  Json deep = 1;
  // Forty nested arrays exceed the nesting limit of 32.
  for (int i = 0; i < 40; ++i) deep = Json::array({std::move(deep)});
  Json large = Json::object();
  // Six strings of 200000 bytes each stay under the string limit of 262144, but together they
  // break only the file size limit; that message is compared by its start alone.
  for (int i = 0; i < 6; ++i) large["s" + std::to_string(i)] = std::string(200000, 'x');
  const struct {
    Json options;
    std::string message;  // its start, for the file size
  } cases[] = {
      {many, "more than 10000 keys"},
      {Json{{"a", deep}}, "nesting deeper than 32"},
      {Json{{"s", std::string(262145, 'x')}}, "string of 262145 bytes, the limit is 262144"},
      {large, "file is 12"},
  };
  ImportOptions options{"platform", "layers/imported", std::nullopt, 1};
  for (const auto& c : cases) {
    ImportedLayer layer = web_layer("layers/imported/web.toml");
    layer.instances = Json{{"outputs.file", {{"options", c.options}}}};
    auto file = assemble_imported_layers(layer, options);
    ASSERT_FALSE(file.ok()) << c.message;
    EXPECT_TRUE(file.error().chain().starts_with("layers/imported/web.toml: over the spec loader's limits: " +
                                                 c.message))
        << file.error().chain();
    // The payload must be present so that callers can tell a limits failure from other errors, and
    // it must name the layer's path.
    const OverSpecLimits* over = file.error().find<OverSpecLimits>();
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(over->path, "layers/imported/web.toml");
  }
}

TEST(ImportedLayers, CredentialsMoveIntoValuelessSecrets) {
  ImportedLayer layer = web_layer("layers/imported/web.toml");
  // Two credentials have plain values and move into Secrets; the mysql password is a "${DB_PW}"
  // reference, which stays in the layer as it is.
  layer.instances = Json::parse(R"({
    "outputs.http": {"options": {"url": "https://x", "password": "hunter2",
                                 "headers": {"X-Api-Token": "tok-1"}}},
    "inputs.mysql": {"options": {"servers": ["db"], "password": "${DB_PW}"}}
  })");
  Json selector = Json::parse(R"({"matchLabels": {"env": "prod"}})");
  ImportOptions options{"platform", "layers/imported", selector, 10};
  auto file = assemble_imported_layers(layer, options);
  ASSERT_TRUE(file.ok()) << file.error().chain();
  EXPECT_EQ(file->warnings,
            (std::vector<std::string>{
                "skipped x",
                "outputs.http: option headers.X-Api-Token looks like a credential; it is now "
                "Secret imported_web_outputs_http_headers_x_api_token: set its value",
                "outputs.http: option password looks like a credential; it is now Secret "
                "imported_web_outputs_http_password: set its value",
            }));
  EXPECT_EQ(file->secrets, (std::vector<std::string>{"imported_web_outputs_http_headers_x_api_token",
                                                     "imported_web_outputs_http_password"}));
  // One Secret file per moved credential, in the same order as `secrets`; files[1] is the password
  // one.
  ASSERT_EQ(file->files.size(), 2u);
  EXPECT_EQ(file->files[1].first, "secrets/imported_web_outputs_http_password.toml");
  const std::string& secret = file->files[1].second;
  EXPECT_NE(secret.find("kind = \"Secret\""), std::string::npos) << secret;
  EXPECT_NE(secret.find("Credential imported from conf.d/web.conf"), std::string::npos) << secret;
  // The import's selector reaches the Secret as well as the layer.
  EXPECT_NE(secret.find("env = \"prod\""), std::string::npos) << secret;
  EXPECT_NE(file->text.find("secretRef = \"imported_web_outputs_http_password\""),
            std::string::npos)
      << file->text;
  EXPECT_NE(file->text.find("${DB_PW}"), std::string::npos);
  // No value reaches a file or a warning.
  for (const std::string& text : {file->text, file->files[0].second, secret})
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  for (const std::string& w : file->warnings) EXPECT_EQ(w.find("tok-1"), std::string::npos) << w;
}

// A finding shared by the layer and the Secret beside it is two warnings,
// each naming its own file; a file renamed for a clash is named as renamed.
TEST(ImportedLayers, FindingsNameTheirFile) {
  ImportedLayer layer = web_layer("layers/imported/web.toml");
  layer.warnings.clear();
  layer.instances = Json::parse(R"({"outputs.http": {"options": {"password": "hunter2"}}})");
  // The owner "Ops Team" is not a team slug, a finding that both the layer and its Secret report.
  auto file = assemble_imported_layers(layer, ImportOptions{"Ops Team", "layers/imported", {}, 1});
  ASSERT_TRUE(file.ok()) << file.error().chain();
  const std::string finding = "metadata.owner: owner \"Ops Team\" is not a team slug";
  EXPECT_EQ(file->warnings,
            (std::vector<std::string>{
                "outputs.http: option password looks like a credential; it is now Secret "
                "imported_web_outputs_http_password: set its value",
                "layers/imported/web.toml: " + finding,
                "secrets/imported_web_outputs_http_password.toml: " + finding,
            }));

  std::vector<ImportedFile> run = {*file, *file};
  dedupe_imported_file_names(run);
  // After the rename, the layer's finding names its new path while the Secret's keeps its own.
  EXPECT_EQ(run[1].warnings[1], "layers/imported/web-2.toml: " + finding);
  EXPECT_EQ(run[1].warnings[2], "secrets/imported_web_outputs_http_password.toml: " + finding);
}

TEST(ImportedLayers, DateTimesAreWrittenAsText) {
  ImportedLayer layer = web_layer("layers/imported/web.toml");
  // One date-time sits directly in the options and one in a table inside a list, so its warning
  // path carries the index 0.
  layer.instances = Json::parse(R"({"inputs.x": {"options": {
    "since": {"$__toml_datetime": "1979-05-27T07:32:00Z"},
    "windows": [{"from": {"$__toml_datetime": "07:32:00"}}]}}})");
  auto file = assemble_imported_layers(layer, ImportOptions{"platform", "layers/imported", {}, 1});
  ASSERT_TRUE(file.ok()) << file.error().chain();
  EXPECT_EQ(file->warnings,
            (std::vector<std::string>{
                "skipped x",
                "inputs.x: option since is a date-time; written as the string "
                "\"1979-05-27T07:32:00Z\"",
                "inputs.x: option windows.0.from is a date-time; written as the string \"07:32:00\"",
            }));
  EXPECT_NE(file->text.find("since = \"1979-05-27T07:32:00Z\""), std::string::npos) << file->text;
}

TEST(ImportedLayers, DedupeRenamesLayersLikeTheirPaths) {
  ImportOptions options{"platform", "layers/imported", std::nullopt, 1};
  auto assembled = [&](const char* name, const char* path) {
    ImportedLayer layer = web_layer(path);
    layer.name = name;
    auto file = assemble_imported_layers(layer, options);
    EXPECT_TRUE(file.ok());
    return *file;
  };
  ImportedFile first = assembled("imported-web", "layers/imported/web.toml");
  // The first file sits at positions 0, 2 and 3: position 2 becomes web-2, and position 3 becomes
  // web-2 as well, clashes with position 2, and so becomes web-2-2.
  std::vector<ImportedFile> run = {first, assembled("imported-other", "layers/imported/o.toml"),
                                   first, first};
  dedupe_imported_file_names(run);
  EXPECT_EQ(run[0].text, first.text);
  EXPECT_EQ(run[2].path, "layers/imported/web-2.toml");
  EXPECT_EQ(run[3].path, "layers/imported/web-2-2.toml");
  // The renamed files are what assembling them under their new names gives.
  EXPECT_EQ(run[2].text, assembled("imported-web-2", "layers/imported/web-2.toml").text);
  EXPECT_EQ(run[3].text, assembled("imported-web-2-2", "layers/imported/web-2-2.toml").text);
}

}  // namespace
}  // namespace qm::spec
