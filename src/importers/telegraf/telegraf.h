// Telegraf configurations into Telegraf layers: a file, or a directory with
// its telegraf.d, one layer per configuration file; [agent] becomes the
// instance settings.agent, [global_tags] the layer's tags and every plugin
// table one instance keyed by section, plugin name and alias.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "importers/common/listing.h"
#include "spec/import/imported_layers.h"
#include "toml/toml.h"

namespace qm::importers {

// The configuration text as TOML 1.1; a failure carries the reader's
// toml::ParseError (message and offset).
Result<toml::Document> parse_telegraf_toml(std::string_view text);

// One configuration text as one layer named `name` at `path`; `source`
// names the text in messages and in the layer's description. Fails on
// text that is not TOML, or that holds no plugin, [agent] or tag.
Result<spec::ImportedFile> merge_telegraf_plugin_tables(std::string_view source,
                                                        std::string_view name,
                                                        std::string_view path,
                                                        std::string_view text,
                                                        const spec::ImportOptions& options);

// One configuration file under `key` (its name inside what was imported),
// which also names it in messages and in the description: the layer
// imported-{stem} under the options' prefix.
Result<spec::ImportedFile> import_telegraf_file(std::string_view key, std::string_view text,
                                                const spec::ImportOptions& options);

// A file alone under its own name (the last component of its path), or
// the *.conf files of a directory and of its telegraf.d (one level each),
// in byte order of their keys such as telegraf.d/inputs.conf, "/" between
// parts on every platform (the layers are read on every platform);
// colliding layer paths get "-2".
Result<std::vector<spec::ImportedFile>> read_telegraf_config_dir(const InputPath& input,
                                                                 const spec::ImportOptions& options);

// Whether one of the file's instance keys has `plugin` ("inputs.cpu") as
// its first two dot-separated parts.
bool local_file_has_plugin(const spec::ImportedFile& file, std::string_view plugin);

// Side by side, Telegraf runs the imported layers and the local directory
// together: each imported input whose plugin a local file also defines
// gets a warning. Returns the number of warnings added.
size_t warn_plugins_also_local(std::vector<spec::ImportedFile>& files,
                               const std::vector<spec::ImportedFile>& local);

}  // namespace qm::importers
