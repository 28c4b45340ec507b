// Puppet Hiera 5 data into Telegraf layers. A hierarchy's data-file paths
// such as nodes/%{trusted.certname}.yaml are not filled in for one node:
// every YAML file below a level's data directory is matched against them,
// and what stood where a variable stands becomes a host label of the
// layer made from that file. Each level gets one precedence, higher for
// the more specific levels. Nothing is looked up, merged or interpolated
// the way a Puppet run would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "importers/common/listing.h"
#include "spec/import/imported_layers.h"

namespace qm::importers {

struct HieraImportSettings {
  std::string owner = "admins";
  std::string prefix = "layers/hiera";
  std::map<std::string, std::string> facts;  // path variable -> label key
};

// One piece of a data-file pattern: literal text (where "*" is a
// wildcard) or a %{...} variable with its name as written.
struct HieraPathSegment {
  bool variable = false;
  std::string text;
};

struct HieraCapture {
  std::string name;
  std::string value;
};

struct HieraLevel {
  size_t position = 0;
  std::string name;
  std::string id;
  std::filesystem::path data_dir;
  // How the level's data files are named, in messages and as the sources of
  // their layers: below the import directory by their path there, "/"
  // between parts on every platform (data/nodes/a.yaml); elsewhere as local
  // paths, as the system shows them. "." when it is the import directory.
  std::string data_dir_shown;
  bool data_dir_below = true;
  std::vector<std::string> patterns;
};

struct HieraDataFile {
  const HieraLevel* level = nullptr;
  std::string relative_path;
  std::string display_name;
  std::vector<HieraCapture> captures;
  std::map<std::string, std::string> labels;
  Json content;
};

struct HieraTelegrafData {
  std::string toml_text;
  std::vector<std::string> not_imported_keys;
  // Imported keys whose values hold "%{": copied as written, where Hiera
  // would have interpolated them.
  std::vector<std::string> interpolated_keys;
};

struct HieraImportResult {
  std::vector<spec::ImportedFile> objects;
  std::vector<std::string> warnings;
};

// Splits a pattern at its %{...} groups; a "%{" without "}" is literal.
std::vector<HieraPathSegment> parse_hiera_path(std::string_view pattern);
// Whether the whole text matches; `captures` then holds one value per
// variable. Wildcards and variables never cross "/", take whole
// characters, and the leftmost takes the shortest choice that works.
bool match_hiera_path(const std::vector<HieraPathSegment>& segments, std::string_view text,
                      std::vector<HieraCapture>& captures);
// The label key a path variable stands for.
std::string resolve_fact_label(std::string_view name,
                               const std::map<std::string, std::string>& facts);
// The YAML files below `dir` (links followed, each directory entered
// once), relative to `root`, depth first in byte order of the names.
void list_hiera_data_files(const std::filesystem::path& root, const std::filesystem::path& dir,
                           std::vector<std::filesystem::path>& out);

// The Telegraf settings among a data file's top-level keys as a Telegraf
// configuration text; none when the file sets none.
Result<std::optional<HieraTelegrafData>> collect_hiera_telegraf_data(const Json& content);
Result<spec::ImportedFile> build_hiera_layer(const HieraDataFile& file,
                                             const HieraImportSettings& settings,
                                             const HieraTelegrafData& data, size_t levels);

Result<HieraImportResult> import_hiera_hierarchy(const InputPath& input,
                                                 const HieraImportSettings& settings);

}  // namespace qm::importers
