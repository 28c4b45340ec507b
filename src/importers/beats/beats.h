// Filebeat and Winlogbeat configurations into one Elastic Agent layer:
// the configuration files of a path are found and read, each file's
// inputs become instances (log inputs rewritten as filestream), and each
// file's enabled output becomes a Route whose credentials move into
// Secrets without value.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "importers/common/listing.h"
#include "spec/import/imported_credentials.h"
#include "spec/import/imported_layers.h"

namespace qm::importers {

enum class BeatKind { filebeat = 0, winlogbeat = 1 };

// "filebeat" or "winlogbeat": the word a configuration must mention, and
// the name used when nothing better is at hand.
std::string_view beat_name(BeatKind kind);

// Dotted keys may unfold into objects at most this deep (the outermost
// object is 1), as deep as the YAML reader itself reads.
inline constexpr int kBeatsMaxDepth = 128;

struct ExternalInputFile {
  std::string name;  // relative to the configuration's directory, "/" between parts, for messages
  std::string text;
};

struct BeatsConfigFile {
  std::string name;  // the file's own name, for messages and the layer's source
  std::string text;
  std::vector<ExternalInputFile> external_inputs;
};

struct BeatsRoute {
  std::string name;
  Json output = Json::object();  // type, then the output's options
  std::vector<std::string> secrets;
};

struct BeatsFileResult {
  Json instances = Json::object();
  std::optional<BeatsRoute> route;
};

// The whole import of a file or a directory: one layer, whose further
// files are the route and secret documents, and whose warnings are all
// warnings of the import. Its source lists the files taken by their names
// (a file given alone by the last component of its path).
Result<spec::ImportedFile> import_beats_config(BeatKind kind, const InputPath& input,
                                               const spec::ImportOptions& options);

// One YAML text with its dotted keys unfolded; "{name}: not valid YAML:
// {message}" otherwise.
Result<Json> parse_beats_yaml(std::string_view name, std::string_view text);
// Keys holding "." become nested objects, at every depth. Fails when that
// would nest objects deeper than kBeatsMaxDepth.
Result<Json> expand_dotted_keys(const Json& value);
// Removes and returns the value at a dotted key; objects emptied on the way
// are removed too.
std::optional<Json> take_dotted_value(Json& object, std::string_view key);
// Stores `value` at a dotted key, creating objects on the way; false (and
// nothing stored) when a member on the way is not an object.
bool insert_dotted_value(Json& object, std::string_view key, Json value);
// A regular file (links followed) named *.yml or *.yaml, case as written.
bool is_beats_yaml_entry(const std::filesystem::path& path);

// The instances and route of one configuration file; `several` when the
// import took more than one file. Warnings are appended in the order they
// arise.
Result<BeatsFileResult> convert_beats_inputs(BeatKind kind, const BeatsConfigFile& file,
                                             bool several, std::vector<std::string>& warnings,
                                             spec::SecretNames& secret_names);
// The output section of one file's top level (removed from it) as a route.
std::optional<BeatsRoute> convert_beats_output(Json& top, const std::string& file_name,
                                               BeatKind kind, std::vector<std::string>& warnings,
                                               spec::SecretNames& secret_names);
// Appends the route documents, then their secrets (no value), to the
// layer's further files, ahead of any it already has; likewise the secret
// names.
Result<void> add_route_files(spec::ImportedFile& layer, const std::vector<BeatsRoute>& routes,
                             const spec::ImportOptions& options);
// The taken files of one import into its layer, with routes and secrets.
Result<spec::ImportedFile> write_elastic_agent_layer(BeatKind kind, const std::string& import_name,
                                                     const std::vector<BeatsConfigFile>& files,
                                                     const spec::ImportOptions& options);

}  // namespace qm::importers
