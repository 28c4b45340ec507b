// A Vector configuration (a file, or a directory of files and per-type
// component directories) as Vector layers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "importers/common/listing.h"
#include "spec/import/imported_layers.h"

namespace qm::importers {

// The format by the name's extension, lower-cased: toml (read as TOML
// 1.1), json, anything else YAML. Returns an object; an empty document
// gives an empty one.
Result<Json> load_vector_config(std::string_view name, std::string_view text);

// One configuration (an object) as one layer.
Result<spec::ImportedFile> vector_config_to_layer(const std::string& name, const Json& config,
                                                  const spec::ImportOptions& options);

// A file, or a directory's configuration files and component
// directories. A single file's layer is named after the last component of
// its path; a directory's files by their names there (vector.yaml), their
// messages naming component files by their paths below the directory with
// "/" (sources/app.toml), and the component directories' layer
// "{directory name}.d".
Result<std::vector<spec::ImportedFile>> import_vector_config(const InputPath& input,
                                                             const spec::ImportOptions& options);

}  // namespace qm::importers
