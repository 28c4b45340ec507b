/*
 * Turns Vector configurations into layers. load_vector_config parses one text as TOML, JSON or
 * YAML into an object. vector_config_to_layer walks its top-level keys: it gives each component
 * under a known section an id through ComponentIds, warns about sections it drops and keeps other
 * keys as global settings. It then builds one instance per typed component, with inputs rewritten
 * to the new ids. import_vector_config applies both to a single file, or to a directory's config
 * files plus one combined configuration gathered from its per-section component directories.
 */
#include "importers/vector/vector.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "base/os/path.h"
#include "base/text.h"
#include "importers/common/listing.h"
#include "importers/yaml/yaml.h"
#include "spec/import/imported_names.h"
#include "toml/toml.h"

namespace qm::importers {

namespace fs = std::filesystem;

namespace {

// Top-level keys holding components; any other key is either dropped through kNotImported or kept
// as a global option.
constexpr std::string_view kComponentSections[] = {"enrichment_tables", "sinks", "sources",
                                                    "transforms"};
constexpr std::string_view kNotImported[] = {"api", "provider", "secret", "tests"};
// The component directories, in the order their tables are gathered.
constexpr std::string_view kComponentDirectories[] = {"enrichment_tables", "sources", "transforms",
                                                      "sinks"};

template <size_t N>
bool one_of(std::string_view key, const std::string_view (&set)[N]) {
  for (std::string_view s : set)
    if (s == key) return true;
  return false;
}

// The comparison is case-sensitive, so vector.TOML or vector.conf in a directory are not picked
// up, although load_vector_config itself lower-cases extensions.
bool is_vector_config_file(std::string_view name) {
  auto ext = file_extension(name);
  return ext && (*ext == "toml" || *ext == "yaml" || *ext == "yml" || *ext == "json");
}

// Accepts only lowercase ASCII letters, digits and underscores, so a type such as Http-Sink is
// refused rather than rewritten.
bool is_component_type(std::string_view type) {
  for (char c : type)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// table points into the config being converted and is valid only while that Json lives.
struct Component {
  std::string section;
  std::string id;
  const Json* table;
};

// Component ids as the layer keeps them: [a-z0-9_-], never quillmesh*,
// and unique across sections, so that no component takes another's
// instance key. Ids already in that form keep it; the others give way.
class ComponentIds {
 public:
  // Reserves every id already in kept form across all sections before any renaming happens, so a
  // renamed id never takes a name that a later component wrote itself.
  explicit ComponentIds(const Json& config) {
    for (std::string_view section : kComponentSections) {
      auto s = config.find(std::string(section));
      if (s == config.end() || !s->is_object()) continue;
      for (const auto& [id, component] : s->items())
        if (component.is_object() && kept_as_written(id)) reserved_.insert(id);
    }
  }

  // Example: app is reserved and App comes first. App is not in kept form and reduces to app,
  // which is reserved by a different written id, so App becomes app-2; app later claims itself
  // unchanged. A kept-form id that repeats across sections is claimed once, and its second writer
  // gets a numbered form.
  std::string take(const std::string& written) {
    if (kept_as_written(written) && claimed_.insert(written).second) return written;
    std::string id = spec::sanitize_import_id(written, "_");
    // Ids that reduce to nothing, or that land in the reserved quillmesh prefix, get c_ in front:
    // !!! gives c_ and quillmesh_in gives c_quillmesh_in.
    if (id.empty() || id.starts_with("quillmesh")) id = "c_" + id;
    std::string candidate = id;
    for (int n = 2; taken(candidate, written); ++n) candidate = fmt::format("{}-{}", id, n);
    claimed_.insert(candidate);
    return candidate;
  }

  // An id written in the layer's form and held by an earlier component:
  // references to it keep meaning that one.
  bool held_as_written(const std::string& written) const {
    return kept_as_written(written) && claimed_.count(written);
  }

 private:
  static bool kept_as_written(const std::string& id) {
    return !id.empty() && !id.starts_with("quillmesh") && spec::sanitize_import_id(id, "_") == id;
  }
  bool taken(const std::string& candidate, const std::string& written) const {
    // A reserved name is free only to the component that wrote it.
    return claimed_.count(candidate) || (candidate != written && reserved_.count(candidate));
  }

  std::set<std::string> reserved_;
  std::set<std::string> claimed_;
};

// "route a.errors" names output "errors" of component "route a".
Json rewrite_inputs(const Json& inputs, const std::map<std::string, std::string>& renamed,
                    const std::string& key, std::vector<std::string>& warnings) {
  // A single string input is treated as a one-element list, and any other non-array value is
  // returned untouched. Only the part before the first dot is looked up, so Route A.errors becomes
  // route-a.errors with its output suffix kept.
  Json out = inputs.is_string() ? Json::array({inputs}) : inputs;
  if (!out.is_array()) return out;
  for (Json& element : out) {
    if (!element.is_string()) continue;
    const std::string text = element.get<std::string>();
    size_t dot = text.find('.');
    auto found = renamed.find(text.substr(0, dot));
    if (found != renamed.end()) {
      element = found->second + (dot == std::string::npos ? "" : text.substr(dot));
    } else if (!renamed.empty() && text.find('*') != std::string::npos) {
      warnings.push_back(fmt::format(
          "{}: inputs pattern {} is kept as written; check it against the renamed ids", key,
          quoted(text)));
    }
  }
  return out;
}

Result<spec::ImportedFile> load_and_convert(const fs::path& file, const std::string& name,
                                            const spec::ImportOptions& options) {
  std::string text = TRY(read_text_file(file));
  Json config = TRY(load_vector_config(name, text));
  return vector_config_to_layer(name, config, options);
}

}  // namespace

Result<Json> load_vector_config(std::string_view name, std::string_view text) {
  // The format is the file's own: a name may be a path through folders.
  std::string ext(file_extension(name.substr(name.find_last_of(kPathSeparators) + 1)).value_or(""));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  Json value;
  if (ext == "toml") {
    toml::ParseOptions parse_options;
    parse_options.toml_1_1 = true;
    auto doc = toml::parse(text, parse_options);
    if (!doc) {
      const toml::ParseError* at = doc.error().find<toml::ParseError>();
      spec::ParseError e =
          at ? spec::toml_error_at(name, text, at->message, at->offset)
             : spec::toml_error_at(name, text, doc.error().chain(), std::nullopt);
      return Error::with_payload(e.message, e);
    }
    value = toml::to_json(doc->root);
  } else if (ext == "json") {
    auto parsed = json::parse(text);
    if (!parsed) return Error(fmt::format("{}: not valid JSON: {}", name, parsed.error().chain()));
    value = std::move(*parsed);
  } else {
    auto parsed = read_yaml(text);
    if (!parsed) return Error(fmt::format("{}: not valid YAML: {}", name, parsed.error().chain()));
    value = std::move(parsed->value);
  }
  // A null document, such as an empty YAML file or the JSON text null, is read as an empty table.
  if (value.is_null()) return Json::object();
  if (!value.is_object()) return Error(fmt::format("{}: the top level is not a table", name));
  return value;
}

Result<spec::ImportedFile> vector_config_to_layer(const std::string& name, const Json& config,
                                                  const spec::ImportOptions& options) {
  std::vector<std::string> warnings;
  std::vector<Component> components;
  std::map<std::string, std::string> renamed;
  Json globals = Json::object();
  ComponentIds ids(config);

  for (const auto& [key, value] : config.items()) {
    if (one_of(key, kComponentSections)) {
      if (!value.is_object()) {
        warnings.push_back(key + " is not a table; skipped");
        continue;
      }
      for (const auto& [written, component] : value.items()) {
        if (!component.is_object()) {
          warnings.push_back(fmt::format("{}.{} is not a table; skipped", key, written));
          continue;
        }
        // This is asked before take claims the id. A kept-form id already held by an earlier
        // component is renamed for this one, but references to the written id must keep meaning
        // the first, so no rename is recorded.
        bool held = ids.held_as_written(written);
        std::string id = ids.take(written);
        if (id != written) {
          warnings.push_back(fmt::format(
              "{}.{}: renamed to {} (component ids are [a-z0-9_-]; quillmesh* is reserved)", key,
              written, quoted(id)));
          if (!held) renamed[written] = id;
        }
        components.push_back({key, std::move(id), &component});
      }
    } else if (one_of(key, kNotImported)) {
      warnings.push_back(fmt::format("top-level {} is not imported", quoted(key)));
    } else {
      globals[key] = value;
    }
  }

  // This second pass runs after all renames are known, so inputs naming a component from a later
  // section are rewritten too. Components lacking a string type, or with a type outside [a-z0-9_],
  // are skipped with a warning that names their new id.
  Json instances = Json::object();
  for (const Component& c : components) {
    Json table = *c.table;
    auto type = table.find("type");
    if (type == table.end() || !type->is_string()) {
      warnings.push_back(fmt::format("{}.{} has no type; skipped", c.section, c.id));
      continue;
    }
    const std::string type_text = type->get<std::string>();
    if (!is_component_type(type_text)) {
      warnings.push_back(fmt::format("{}.{}: type {} not supported; skipped", c.section, c.id,
                                     quoted(type_text)));
      continue;
    }
    // type moves into the instance key section.type.id and is removed from the options.
    table.erase(type);
    if (auto inputs = table.find("inputs"); inputs != table.end())
      *inputs = rewrite_inputs(*inputs, renamed, c.section + "." + c.id, warnings);
    instances[fmt::format("{}.{}.{}", c.section, type_text, c.id)] =
        Json{{"options", std::move(table)}};
  }
  if (!globals.empty()) instances["settings.global"] = Json{{"options", std::move(globals)}};
  // A config whose entries were all skipped or dropped fails, still carrying the warnings gathered
  // so far.
  if (instances.empty())
    return spec::with_import_warnings(Error(name + ": no components or global options"), std::move(warnings));

  return spec::assemble_imported_layers(
      spec::imported_layer_of(name, "vector", std::move(instances), std::move(warnings), options), options);
}

Result<std::vector<spec::ImportedFile>> import_vector_config(const InputPath& input,
                                                             const spec::ImportOptions& options) {
  const fs::path& path = input.read;
  return spec::import_files([&](std::vector<spec::ImportedFile>& files) -> Status {
    // A single file is loaded whatever its extension; the format falls back to YAML.
    if (importers::is_regular_file(path)) {
      files.push_back(TRY(load_and_convert(path, shown_name(path), options)));
      return {};
    }
    for (const ListedFile& f : TRY(list_regular_files(path)))
      if (is_vector_config_file(f.name)) files.push_back(TRY(load_and_convert(f.path, recorded_name(f.name), options)));

    // Each component directory holds one component per file, its id the
    // file's stem; together they make one more configuration.
    Json combined = Json::object();
    for (std::string_view dir : kComponentDirectories) {
      // A missing component directory is not an error; it is simply passed over.
      auto listed = list_regular_files(path / path_from_utf8(dir));
      if (!listed) continue;
      Json section = Json::object();
      for (const ListedFile& f : *listed) {
        if (!is_vector_config_file(f.name)) continue;
        std::string text = TRY(read_text_file(f.path));
        // Each file's id is its stem, so two files with the same stem share one id and the one
        // listed later replaces the earlier. Messages name the file as dir/name.
        section[std::string(file_stem(f.name))] = TRY(load_vector_config(recorded_name(std::string(dir) + "/" + f.name), text));
      }
      if (!section.empty()) combined[std::string(dir)] = std::move(section);
    }
    if (!combined.empty())
      files.push_back(TRY(vector_config_to_layer(shown_name(path) + ".d", combined, options)));
    if (files.empty()) return Error("no Vector config files in " + input.shown());
    // Layer paths that collide, such as vector.toml from both vector.yaml and vector.d, are made
    // distinct here.
    spec::dedupe_imported_file_names(files);
    return {};
  });
}

}  // namespace qm::importers
