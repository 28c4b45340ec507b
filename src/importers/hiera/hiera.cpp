/*
 * Imports a Puppet Hiera 5 hierarchy as Telegraf layers. import_hiera_levels reads hiera.yaml
 * below the read path, and for each usable level lists the YAML files under its data directory and
 * matches them against the level's patterns. Each matched file is read, its telegraf:: keys are
 * turned into TOML by collect_hiera_telegraf_data, and build_hiera_layer wraps the result as a
 * layer labelled from the pattern's captures, with a precedence taken from the level's position.
 * Warnings accumulate in one shared HieraImportResult, so a failure part way through still reports
 * what was gathered before it.
 */
#include "importers/hiera/hiera.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "base/json_access.h"
#include "base/os/path.h"
#include "base/text.h"
#include "core/selector.h"
#include "importers/common/listing.h"
#include "importers/telegraf/telegraf.h"
#include "importers/yaml/yaml.h"
#include "spec/import/imported_names.h"
#include "toml/toml.h"

namespace qm::importers {

namespace fs = std::filesystem;

namespace {

// Keys without this prefix are ignored entirely; the rest of the key after it is the Telegraf
// setting name.
constexpr std::string_view kTelegrafPrefix = "telegraf::";
// Telegraf tables whose values pass through as plugin sections.
constexpr std::array<std::string_view, 4> kPluginSections = {"aggregators", "inputs", "outputs",
                                                             "processors"};
// Settings gathered under the [agent] table.
constexpr std::array<std::string_view, 14> kAgentSettings = {
    "collection_jitter", "debug",    "flush_interval", "flush_jitter",     "hostname",
    "interval",          "logfile",  "logtarget",      "metric_batch_size", "metric_buffer_limit",
    "omit_hostname",     "precision", "quiet",         "round_interval"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Walks strings, array elements, object keys and object values. Numbers, booleans and null never
// count, and {"%{x}": 1} counts because of its key.
bool holds_interpolation(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().find("%{") != std::string::npos;
  if (value.is_array())
    return std::any_of(value.begin(), value.end(), [](const Json& v) { return holds_interpolation(v); });
  if (value.is_object())
    for (const auto& [key, child] : value.items())
      if (key.find("%{") != std::string::npos || holds_interpolation(child)) return true;
  return false;
}

// One document, or the reader's failure under `what`: an empty text is no
// document and fails alike.
Result<Json> read_one_yaml_document(std::string_view text, const std::string& what) {
  auto read = read_yaml(text);
  if (!read) return std::move(read).error().context(what + ": not valid YAML");
  // A text that parses to zero documents gets the same "not valid YAML" context as a parse
  // failure.
  if (read->documents == 0) return Error("the text holds no document").context(what + ": not valid YAML");
  return std::move(read->value);
}

// The level's data directory as its files are named (HieraLevel): relative
// to the import directory when it lies below it, else as reached from the
// typed path, or whole when written as an absolute path.
void set_data_dir_shown(HieraLevel& level, const InputPath& dir, const std::string& written) {
  fs::path p = path_from_utf8(written);
  // Reset first, so that only the branch that finds the directory below the import directory sets
  // it back to true.
  level.data_dir_below = false;
  // On Windows "/srv/data" is relative to the drive alone: a whole path too.
  if (p.is_relative() && !p.has_root_directory()) {
    fs::path normal = p.lexically_normal();
    // A relative path that stays below after normalizing is shown in generic form with trailing
    // "/" trimmed: "data/" gives data, and "." stays ".". An empty written path normalizes to
    // empty and takes the branch below.
    if (!normal.empty() && *normal.begin() != "..") {
      std::string s = lossy_utf8(path_to_generic_utf8(normal));
      while (s.size() > 1 && s.back() == '/') s.pop_back();
      level.data_dir_shown = std::move(s);
      level.data_dir_below = true;
      return;
    }
    // A path leading outside, such as "../shared", is shown as reached from the typed path, for
    // example conf/../shared with the platform's separators.
    level.data_dir_shown = dir.shown(written);
    return;
  }
  std::error_code ec;
  fs::path base = fs::absolute(dir.read, ec).lexically_normal();
  fs::path relative = ec ? fs::path() : p.lexically_normal().lexically_relative(base);
  // An absolute path inside the read directory is shown as relative to it: a read directory of
  // /srv/h and a written /srv/h/data recurse with "data" and are marked below.
  if (!relative.empty() && *relative.begin() != "..") return set_data_dir_shown(level, dir, path_to_utf8(relative));
  // If making the path relative fails or leads outside, the path is shown as written, with native
  // separators.
  level.data_dir_shown = lossy_utf8(path_to_native_utf8(p));
}

// A data file's name, from its path below the data directory ("/" between
// parts).
std::string data_file_name(const HieraLevel& level, const std::string& relative) {
  // Outside the import directory the name uses native separators: "/etc/puppet" and "nodes/a.yaml"
  // give /etc/puppet/nodes/a.yaml on POSIX.
  if (!level.data_dir_below) return level.data_dir_shown + native_separators("/" + relative);
  // Below the import directory, "/" is used on every platform, and a data directory of "." adds no
  // prefix.
  return level.data_dir_shown == "." ? relative : level.data_dir_shown + "/" + relative;
}

std::string first_found_warning(const std::string& key, size_t levels) {
  return key + " is set at " + std::to_string(levels) +
         " levels with first-found lookup: in Puppet the most specific one replaces the others, "
         "as layers they add up; remove instances a more specific level drops with ensure = "
         "\"absent\"";
}

}  // namespace

Result<std::optional<HieraTelegrafData>> collect_hiera_telegraf_data(const Json& content) {
  Json config = Json::object();
  Json agent = Json::object();
  HieraTelegrafData data;
  for (const auto& [key, value] : content.items()) {
    if (!std::string_view(key).starts_with(kTelegrafPrefix)) continue;
    std::string_view name = std::string_view(key).substr(kTelegrafPrefix.size());
    // Sections, global_tags and agent settings are imported. Every other telegraf:: key is listed
    // as not imported and skips the interpolation check.
    if (one_of(kPluginSections, name)) {
      Json section = value;
      // `mem: ~` under a section is how Hiera data lists a plugin with its
      // defaults: one empty plugin table.
      if (section.is_object())
        for (Json& plugin : section)
          if (plugin.is_null()) plugin = Json::object();
      config[std::string(name)] = std::move(section);
    } else if (name == "global_tags") {
      config[std::string(name)] = value;
    } else if (one_of(kAgentSettings, name)) {
      agent[std::string(name)] = value;
    } else {
      data.not_imported_keys.push_back(key);
      continue;
    }
    // The check runs only for keys that were imported.
    if (holds_interpolation(value)) data.interpolated_keys.push_back(key);
  }
  // The [agent] table appears only when at least one agent setting was found.
  if (!agent.empty()) config["agent"] = std::move(agent);
  // A file with no imported Telegraf key gives no data rather than an error, and its
  // not_imported_keys are dropped with it.
  if (config.empty()) return std::optional<HieraTelegrafData>();
  auto table = toml::table_from_json(config);
  // JSON that TOML cannot hold, such as a null value that is not a direct plugin entry, fails
  // here.
  if (!table) return std::move(table).error().context("not representable as TOML");
  data.toml_text = toml::write(*table);
  return std::optional<HieraTelegrafData>(std::move(data));
}

Result<spec::ImportedFile> build_hiera_layer(const HieraDataFile& file,
                                             const HieraImportSettings& settings,
                                             const HieraTelegrafData& data, size_t levels) {
  const HieraLevel& level = *file.level;
  std::string id_source;
  if (file.captures.empty()) {
    std::string_view rel = file.relative_path;
    // Without captures, the id comes from the stem of the last part: "nodes/web.yaml" gives web.
    // When there is no "/", rfind returns npos, and npos + 1 wraps to 0, so the whole name is
    // used.
    id_source = file_stem(rel.substr(rel.rfind('/') + 1));
  } else {
    // Captures are joined in pattern order: "web01" and "eu" give web01-eu.
    for (size_t i = 0; i < file.captures.size(); ++i)
      id_source += (i ? "-" : "") + file.captures[i].value;
  }
  std::string file_id = spec::import_name_id(id_source);
  // A file id of nothing would make a hidden file and a name ending in
  // "-", neither of which the spec accepts.
  if (file_id.empty()) file_id = "data";

  std::string prefix = settings.prefix;
  while (prefix.ends_with('/')) prefix.pop_back();
  // Trailing "/" is trimmed from the prefix, so "layers/hiera/" and level "nodes" give
  // layers/hiera/nodes.
  std::string directory = prefix + "/" + level.id;

  spec::ImportOptions options;
  options.owner = settings.owner;
  options.prefix = directory;
  // A matchLabels selector is set only when the captures produced labels.
  if (!file.labels.empty()) {
    Json labels = Json::object();
    for (const auto& [key, value] : file.labels) labels[key] = value;
    options.selector = Json{{"matchLabels", std::move(labels)}};
  }
  // Lower positions rank higher: with 3 levels, position 0 gets 300 and position 2 gets 100.
  // levels counts skipped levels too.
  options.precedence = static_cast<int64_t>(levels - level.position) * 100;

  spec::ImportedFile out =
      TRY(merge_telegraf_plugin_tables(file.display_name, "hiera-" + level.id + "-" + file_id,
                                       directory + "/" + file_id + ".toml", data.toml_text, options));
  // A section or tag value that is no mapping is dropped without a word:
  // in Hiera data it is no Telegraf setting the user wrote as such.
  std::erase_if(out.warnings, [](const std::string& w) { return w.starts_with("top-level"); });
  // These warnings are appended after the merge's own warnings.
  for (const std::string& key : data.not_imported_keys)
    out.warnings.push_back(key + " is not a Telegraf setting the import knows; not imported");
  for (const std::string& key : data.interpolated_keys)
    out.warnings.push_back(key + ": holds %{...}, copied as written (Hiera would interpolate it)");
  return out;
}

namespace {

// The import, filling `result` as it goes, so that a failure can still
// show the warnings gathered before it.
Status import_hiera_levels(const InputPath& input, const HieraImportSettings& settings,
                           HieraImportResult& result) {
  // Only the read path is opened; the typed path appears only in shown text.
  const fs::path& dir = input.read;
  const fs::path hiera_yaml = dir / "hiera.yaml";
  std::string text = TRY(read_text_file(hiera_yaml));
  Json root = TRY(read_one_yaml_document(text, "hiera.yaml"));
  const Json* version = find_member(root, "version");
  // The version must be the integer 5; 5.0 or "5" is rejected.
  if (!version || !version->is_number_integer() || *version != 5)
    return Error("hiera.yaml: only Hiera 5 hierarchies are imported");
  std::string default_data_dir = "data";
  if (const Json* defaults = find_member(root, "defaults"))
    if (const std::string* d = string_member(*defaults, "datadir")) default_data_dir = *d;
  const Json* hierarchy = find_member(root, "hierarchy");
  if (!hierarchy || !hierarchy->is_array() || hierarchy->empty())
    return Error("hiera.yaml: no hierarchy");
  // Skipped entries keep their positions, so precedence follows the full hierarchy list.
  const size_t levels = hierarchy->size();

  // Collected across every level and file, before the final check that issues warnings.
  std::set<std::string> merge_keys;
  // Maps each telegraf:: key to the positions of files with Telegraf data that set it; two files
  // at one level count once.
  std::map<std::string, std::set<size_t>> levels_setting;
  for (size_t position = 0; position < levels; ++position) {
    const Json& entry = (*hierarchy)[position];
    HieraLevel level;
    level.position = position;
    const std::string* name = string_member(entry, "name");
    level.name = name ? *name : "level";
    level.id = spec::sanitize_import_id(level.name, "");
    // A name with no letter or digit ("!!!") would leave the level's folder
    // without a name.
    if (level.id.empty()) level.id = "level";
    const std::string* data_hash = string_member(entry, "data_hash");
    // A missing data_hash counts as yaml_data.
    if (find_member(entry, "mapped_paths") || find_member(entry, "uri") ||
        (data_hash && *data_hash != "yaml_data")) {
      result.warnings.push_back("level " + quoted(level.name) +
                                ": only yaml_data with path, paths, glob or globs is imported; "
                                "skipped");
      continue;
    }
    const std::string* data_dir = string_member(entry, "datadir");
    const std::string& written_dir = data_dir ? *data_dir : default_data_dir;
    // The path is joined to the read directory for reading; a written absolute path replaces that
    // directory in the join.
    level.data_dir = dir / path_from_utf8(written_dir);
    set_data_dir_shown(level, input, written_dir);
    for (const char* single : {"path", "glob"})
      if (const std::string* p = string_member(entry, single)) level.patterns.push_back(*p);
    for (const char* several : {"paths", "globs"}) {
      const Json* list = find_member(entry, several);
      if (!list || !list->is_array()) continue;
      for (const Json& p : *list)
        if (p.is_string()) level.patterns.push_back(p.get<std::string>());
    }
    // A level without any pattern is skipped without a warning.
    if (level.patterns.empty()) continue;

    std::vector<fs::path> candidates;
    // The listing is made once per level, and the generic "/" forms are what the patterns match.
    list_hiera_data_files(level.data_dir, level.data_dir, candidates);
    std::vector<std::string> texts;
    for (const fs::path& c : candidates) texts.push_back(lossy_utf8(path_to_generic_utf8(c)));

    // A file matched by an earlier pattern of the same level is not taken again, so it makes at
    // most one layer per level.
    std::set<std::string> taken;
    for (const std::string& pattern : level.patterns) {
      const std::vector<HieraPathSegment> segments = parse_hiera_path(pattern);
      for (size_t i = 0; i < candidates.size(); ++i) {
        HieraDataFile file;
        file.level = &level;
        if (!match_hiera_path(segments, texts[i], file.captures) || !taken.insert(texts[i]).second)
          continue;
        file.relative_path = texts[i];
        file.display_name = data_file_name(level, texts[i]);
        // A read or parse failure ends the whole import.
        std::string data_text = TRY(read_text_file(level.data_dir / candidates[i]));
        file.content = TRY(read_one_yaml_document(data_text, file.display_name));
        if (!file.content.is_object()) continue;

        if (const Json* lookup = find_member(file.content, "lookup_options"); lookup && lookup->is_object()) {
          for (const auto& [key, options] : lookup->items()) {
            const Json* merge = find_member(options, "merge");
            const Json* strategy = merge ? find_member(*merge, "strategy") : nullptr;
            // merge may be a string or a mapping with a strategy, and only "hash" or "deep" count.
            const Json* chosen = strategy ? strategy : merge;
            if (chosen && chosen->is_string() && (*chosen == "hash" || *chosen == "deep"))
              merge_keys.insert(key);
          }
        }

        // lookup_options were already recorded above, even for a file without Telegraf data.
        std::optional<HieraTelegrafData> data = TRY(collect_hiera_telegraf_data(file.content));
        if (!data) continue;
        for (const auto& [key, value] : file.content.items())
          if (std::string_view(key).starts_with(kTelegrafPrefix)) levels_setting[key].insert(position);

        bool labelled = true;
        // Every capture is checked, so each capture without a label key gets its own warning
        // before the file is skipped.
        for (const HieraCapture& capture : file.captures) {
          std::string label = resolve_fact_label(capture.name, settings.facts);
          if (!check_label_key(label)) {
            result.warnings.push_back(file.display_name + ": %{" + capture.name +
                                      "} has no label key (use --fact " + capture.name +
                                      "=LABEL); skipped");
            labelled = false;
          } else {
            file.labels[label] = capture.value;
          }
        }
        if (!labelled) continue;
        result.objects.push_back(TRY(build_hiera_layer(file, settings, *data, levels)));
      }
    }
  }

  for (const auto& [key, positions] : levels_setting) {
    std::string_view name = std::string_view(key).substr(kTelegrafPrefix.size());
    // Only plugin sections set at two or more levels without a hash or deep merge are warned
    // about.
    if (positions.size() >= 2 && one_of(kPluginSections, name) && !merge_keys.count(key))
      result.warnings.push_back(first_found_warning(key, positions.size()));
  }
  if (result.objects.empty())
    return Error("no data file of " + input.shown("hiera.yaml") + " sets telegraf::*");
  // Two files of one level may share a file id (nodes/a.yaml, roles/a.yaml
  // taken by one pattern each): they must not overwrite each other.
  spec::dedupe_imported_file_names(result.objects);
  return {};
}

}  // namespace

Result<HieraImportResult> import_hiera_hierarchy(const InputPath& input,
                                                 const HieraImportSettings& settings) {
  HieraImportResult result;
  Status done = import_hiera_levels(input, settings, result);
  if (!done) {
    // The warnings of layers built before the failure come first, followed by the level warnings.
    std::vector<std::string> earlier = spec::warnings_of(result.objects);
    earlier.insert(earlier.end(), result.warnings.begin(), result.warnings.end());
    return spec::with_import_warnings(std::move(done).error(), std::move(earlier));
  }
  return result;
}

}  // namespace qm::importers
