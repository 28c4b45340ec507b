#include "spec/import/imported_layers.h"

#include <variant>

#include "spec/import/imported_names.h"
#include "spec/read_error.h"
#include "spec/spec_file.h"
#include "toml/toml.h"

namespace qm::spec {

Result<BuiltObject> build_imported_object(const std::string& path, const Json& document,
                                          std::vector<std::string>& warnings) {
  Json stripped = strip_nulls(document);
  if (!stripped.is_object())
    return Error("invalid type: " + describe_value(stripped) + ", expected a map");
  auto table = toml::table_from_json(stripped);
  if (!table) return Error(table.error().chain());
  std::string text = toml::write(*table);
  SpecFileResult loaded = load_spec_file(path, text);
  if (auto* ok = std::get_if<LoadedSpec>(&loaded)) return BuiltObject{path, ok->canonical};
  for (const Diagnostic& d : std::get<Diagnostics>(loaded))
    warnings.push_back(d.path.value_or("") + ": " + d.message);
  return BuiltObject{path, std::move(text)};
}

Result<ImportedFile> assemble_imported_layers(ImportedLayer layer, const ImportOptions& options) {
  ImportedFile file;
  for (const auto& [key, body] : layer.instances.items()) file.instances.push_back(key);

  Json spec = layer.spec_entries.is_object() ? layer.spec_entries : Json::object();
  spec["precedence"] = options.precedence;
  spec["agentKind"] = layer.agent_kind;
  spec["selector"] = options.selector ? *options.selector : Json::object();
  spec["instances"] = layer.instances;

  Json document = {
      {"apiVersion", "v1"},
      {"kind", "Layer"},
      {"metadata",
       {{"name", layer.name},
        {"owner", options.owner},
        {"description", "Imported from " + layer.source}}},
      {"spec", std::move(spec)},
  };
  BuiltObject built = TRY(build_imported_object(layer.path, document, layer.warnings));
  file.source = std::move(layer.source);
  file.path = std::move(built.path);
  file.text = std::move(built.text);
  file.warnings = std::move(layer.warnings);
  return file;
}

void dedupe_imported_file_names(std::vector<ImportedFile>& files) {
  std::vector<std::string> paths;
  for (const ImportedFile& f : files) paths.push_back(f.path);
  dedupe_imported_paths(paths);
  for (size_t i = 0; i < files.size(); ++i) files[i].path = std::move(paths[i]);
}

}  // namespace qm::spec
