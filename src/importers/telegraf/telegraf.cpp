/*
 * Imports Telegraf TOML configuration as one imported layer per file. A file is parsed with TOML
 * 1.1 enabled and its top-level tables walked in byte order of their keys: [agent] becomes the
 * settings.agent instance, [global_tags] become text tags, and each plugin table becomes an
 * instance keyed by section, plugin, alias and a counter, with its options as JSON. Everything
 * else becomes a warning, and a file that gives neither instances nor tags is an error. The
 * directory reader imports a single file or the *.conf files of a directory and its telegraf.d,
 * and `warn_plugins_also_local` then checks the imported inputs against local files.
 */
#include "importers/telegraf/telegraf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/os/path.h"
#include "base/text.h"
#include "importers/common/listing.h"
#include "spec/import/imported_names.h"

namespace qm::importers {

namespace fs = std::filesystem;

namespace {

// Top-level tables whose entries are plugins; each goes through `walk_plugin_section`.
constexpr std::array<std::string_view, 5> kPluginSections = {"aggregators", "inputs", "outputs",
                                                             "processors", "secretstores"};

// Entries of a table in byte order of their keys: the reader keeps the
// order of the text, and neither layers nor warnings may depend on it.
std::vector<const toml::Entry*> sorted_entries(const toml::Table& table) {
  std::vector<const toml::Entry*> out;
  out.reserve(table.size());
  for (const toml::Entry& e : table.entries()) out.push_back(&e);
  std::sort(out.begin(), out.end(),
            [](const toml::Entry* a, const toml::Entry* b) { return a->key < b->key; });
  return out;
}

// Telegraf accepts nan and inf, a layer cannot hold them: they become
// nulls, which the layer writer leaves out.
void drop_non_finite(Json& value) {
  // Only floats can hold nan or inf, so integers are left as they are; objects and arrays are
  // walked down to every leaf.
  if (value.is_number_float()) {
    if (!std::isfinite(value.get<double>())) value = nullptr;
  } else if (value.is_object() || value.is_array()) {
    for (Json& child : value) drop_non_finite(child);
  }
}

template <class TomlValue>  // a Value or a Table
Json option_tree(const TomlValue& value) {
  // Works for a single value as well as for a table, as the [agent] entry needs.
  Json out = toml::to_json(value);
  drop_non_finite(out);
  return out;
}

// Only lowercase ASCII letters, digits and underscores pass; an empty name passes too, since
// `all_of` over no characters is true.
bool supported_plugin_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

void walk_plugin_section(std::string_view section, const toml::Table& plugins, Json& instances,
                         std::vector<std::string>& warnings) {
  // Next counter to try per key stem, shared by every plugin of this section.
  std::map<std::string, int> next_counter;
  for (const toml::Entry* plugin : sorted_entries(plugins)) {
    const std::string base = std::string(section) + "." + plugin->key;
    std::vector<const toml::Table*> tables;
    // An array of tables ([[inputs.cpu]]) gives one instance per table, its non-table items are
    // left out, and a single table gives one.
    if (plugin->value.is_array()) {
      for (const toml::Value& item : plugin->value.as_array().items)
        if (item.is_table()) tables.push_back(&item.as_table());
    } else if (plugin->value.is_table()) {
      tables.push_back(&plugin->value.as_table());
    } else {
      warnings.push_back(base + " is not a table; skipped");
      continue;
    }
    // The shape is checked first, so a non-table with an unsupported name only warns that it is
    // not a table.
    if (!supported_plugin_name(plugin->key)) {
      warnings.push_back(base + ": plugin name not supported; skipped");
      continue;
    }
    for (const toml::Table* table : tables) {
      Json options = option_tree(*table);
      std::optional<std::string> alias;
      // The alias counts only as a string, but the alias key is removed from the options either
      // way.
      if (const toml::Value* a = table->find("alias"); a && a->is_string()) alias = a->as_string();
      options.erase("alias");
      // E.g. alias "cpu0" gives key inputs.cpu.cpu0; without an alias the key is inputs.cpu; a
      // sanitized alias that comes out empty falls back to the base.
      std::string alias_id = alias ? spec::sanitize_import_id(*alias, "_") : std::string();
      std::string key = alias && !alias_id.empty() ? base + "." + alias_id : base;
      const std::string prefix = alias ? alias_id + "-" : std::string();
      // Keys are only ever added, so a counter once found taken stays
      // taken: the search for one base and prefix resumes where it ended,
      // and a thousand [[inputs.cpu]] blocks cost no quadratic time.
      if (instances.contains(key)) {
        // E.g. a second [[inputs.cpu]] finds inputs.cpu taken and gets inputs.cpu.2, a third
        // inputs.cpu.3; a taken aliased key inputs.cpu.cpu0 becomes inputs.cpu.cpu0-2.
        std::string stem = base + "." + prefix;
        int& counter = next_counter.try_emplace(stem, 2).first->second;
        for (key = stem + std::to_string(counter); instances.contains(key);)
          key = stem + std::to_string(++counter);
      }
      // A key that no longer ends with the sanitized alias was given a counter.
      if (alias && !std::string_view(key).ends_with(alias_id))
        warnings.push_back(key + ": alias " + quoted(*alias) + " was taken; renamed");
      // Options are stored under "options" within each instance.
      instances[key] = Json{{"options", std::move(options)}};
    }
  }
}

}  // namespace

Result<toml::Document> parse_telegraf_toml(std::string_view text) {
  // Telegraf configuration is read with TOML 1.1 syntax enabled.
  toml::ParseOptions options;
  options.toml_1_1 = true;
  return toml::parse(text, options);
}

Result<spec::ImportedFile> merge_telegraf_plugin_tables(std::string_view source,
                                                        std::string_view name,
                                                        std::string_view path,
                                                        std::string_view text,
                                                        const spec::ImportOptions& options) {
  auto document = parse_telegraf_toml(text);
  if (!document) {
    // The offset comes from the TOML parse error when the payload carries one; otherwise the
    // general message is placed without a position.
    const toml::ParseError* at = document.error().find<toml::ParseError>();
    spec::ParseError error = spec::toml_error_at(
        source, text, at ? std::string_view(at->message) : document.error().message(),
        at ? std::optional<size_t>(at->offset) : std::nullopt);
    return Error::with_payload(error.message, error);
  }

  std::vector<std::string> warnings;
  Json instances = Json::object();
  Json tags = Json::object();
  for (const toml::Entry* entry : sorted_entries(document->root)) {
    const std::string& key = entry->key;
    bool known = key == "agent" || key == "global_tags" ||
                 std::find(kPluginSections.begin(), kPluginSections.end(), key) !=
                     kPluginSections.end();
    // Unknown keys and known ones that are not tables (such as agent = 1) only warn.
    if (!known || !entry->value.is_table()) {
      warnings.push_back("top-level " + quoted(key) + " is not imported");
    } else if (key == "agent") {
      instances["settings.agent"] = Json{{"options", option_tree(entry->value)}};
    } else if (key == "global_tags") {
      // String tags are kept as they are; other values are written back as TOML text.
      for (const toml::Entry* tag : sorted_entries(entry->value.as_table()))
        tags[tag->key] =
            tag->value.is_string() ? tag->value.as_string() : toml::write_value(tag->value);
    } else {
      walk_plugin_section(key, entry->value.as_table(), instances, warnings);
    }
  }
  // The warnings still travel with the error so the reason for an empty result can be seen.
  if (instances.empty() && tags.empty())
    return spec::with_import_warnings(Error(std::string(source) + ": no plugins, [agent] or [global_tags]"),
                                      std::move(warnings));

  spec::ImportedLayer layer;
  layer.name = std::string(name);
  layer.path = std::string(path);
  layer.source = std::string(source);
  layer.warnings = std::move(warnings);
  layer.agent_kind = "telegraf";
  if (!tags.empty()) layer.spec_entries["tags"] = std::move(tags);
  layer.instances = std::move(instances);
  return spec::assemble_imported_layers(std::move(layer), options);
}

Result<spec::ImportedFile> import_telegraf_file(std::string_view key, std::string_view text,
                                                const spec::ImportOptions& options) {
  // The layer's name and path both derive from the file's key, with "telegraf" passed for the
  // name.
  std::string name = spec::imported_file_name(key, "telegraf");
  std::string path = spec::imported_file_path(options.prefix, name);
  return merge_telegraf_plugin_tables(key, name, path, text, options);
}

Result<std::vector<spec::ImportedFile>> read_telegraf_config_dir(const InputPath& input,
                                                                 const spec::ImportOptions& options) {
  const fs::path& path = input.read;
  std::vector<std::pair<std::string, fs::path>> list;
  if (importers::is_regular_file(path)) {
    list.emplace_back(shown_name(path), path);
  } else {
    // "" stands for the directory itself, listed before its telegraf.d subdirectory.
    for (std::string_view sub : {"", "telegraf.d"}) {
      auto files = list_regular_files(sub.empty() ? path : path / sub);
      if (!files) continue;  // a missing or unreadable directory adds nothing
      for (ListedFile& f : *files) {
        // Only names whose extension is exactly conf are imported.
        if (file_extension(f.name) != std::optional<std::string_view>("conf")) continue;
        // Files in telegraf.d are recorded as telegraf.d/<name>, which keeps them apart from
        // same-named top-level files.
        list.emplace_back(recorded_name(sub.empty() ? f.name : std::string(sub) + "/" + f.name),
                          std::move(f.path));
      }
    }
    // Sorting by recorded name makes the import order independent of listing order.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  if (list.empty()) return Error("no *.conf files in " + input.shown());

  // The first failing read or import ends the loop with its error.
  return spec::import_files([&](std::vector<spec::ImportedFile>& out) -> Status {
    for (const auto& [key, file] : list) {
      std::string text = TRY(read_text_file(file));
      out.push_back(TRY(import_telegraf_file(key, text, options)));
    }
    // Names are deduplicated once every file has been imported.
    spec::dedupe_imported_file_names(out);
    return {};
  });
}

bool local_file_has_plugin(const spec::ImportedFile& file, std::string_view plugin) {
  return std::any_of(file.instances.begin(), file.instances.end(), [&](const std::string& key) {
    // The plugin must be followed by a dot or the end, so inputs.cpu matches inputs.cpu.2 but not
    // inputs.cpus.
    return key.starts_with(plugin) && (key.size() == plugin.size() || key[plugin.size()] == '.');
  });
}

// Adds a warning to each imported inputs instance whose plugin also appears in any local file and
// returns the number added; two instances of one plugin warn twice.
size_t warn_plugins_also_local(std::vector<spec::ImportedFile>& files,
                               const std::vector<spec::ImportedFile>& local) {
  size_t added = 0;
  for (spec::ImportedFile& file : files) {
    for (const std::string& key : file.instances) {
      if (!key.starts_with("inputs.")) continue;
      // 7 skips "inputs.", so the cut falls before any alias or counter: inputs.cpu.2 gives
      // inputs.cpu, and a key with no further dot is kept whole.
      size_t second = key.find('.', 7);
      std::string plugin = key.substr(0, second);
      std::string sources;
      for (const spec::ImportedFile& l : local) {
        if (!local_file_has_plugin(l, plugin)) continue;
        // Every local file holding the plugin is listed, separated by commas.
        sources += (sources.empty() ? "" : ", ") + l.source;
      }
      if (sources.empty()) continue;
      file.warnings.push_back(key + ": " + plugin + " is also in the local directory (" + sources +
                              "); side by side, Telegraf runs both");
      ++added;
    }
  }
  return added;
}

}  // namespace qm::importers
