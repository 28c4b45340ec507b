// The shared end of every importer: one converted source becomes a Layer
// file that has been through the spec check, whose findings become
// warnings rather than stopping the import.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace qm::spec {

struct ImportOptions {
  std::string owner;
  std::string prefix;
  std::optional<Json> selector;  // absent: every host
  int64_t precedence = 0;
};

struct ImportedLayer {
  std::string name;
  std::string path;
  std::string source;
  std::vector<std::string> warnings;
  std::string agent_kind;
  Json spec_entries = Json::object();
  Json instances = Json::object();
};

// The layer of one converted source as most importers make it: named after
// the source (or `kind` when the source gives no name), under the chosen
// prefix, with the instances and warnings of the conversion.
ImportedLayer imported_layer_of(std::string source, std::string_view kind, Json instances,
                                std::vector<std::string> warnings, const ImportOptions& options);

struct ImportedFile {
  std::string source;
  std::string path;
  std::string text;
  std::vector<std::string> instances;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> secrets;
  std::vector<std::string> warnings;
};

struct BuiltObject {
  std::string path;
  std::string text;
};

// The canonical text when the document passes the spec check; otherwise
// the plain TOML text, with one warning per finding: "{file}: {spec path}:
// {message}", or "{file}: {message}" for a finding about the whole file.
// Fails with a text when the document is not a table or not TOML, and with
// an OverSpecLimits error when the file would break one of the loader's
// limits.
Result<BuiltObject> build_imported_object(const std::string& path, Json document,
                                          std::vector<std::string>& warnings);
// The Layer of one converted source. Date-times in instance options are
// written as their text, and credentials move into value-less Secrets
// (added to `files` and `secrets`), each with a warning.
Result<ImportedFile> assemble_imported_layers(ImportedLayer layer, const ImportOptions& options);
// Renames paths that repeat an earlier file's path ("-2" before ".toml"),
// and the layer name inside the text alike.
void dedupe_imported_file_names(std::vector<ImportedFile>& files);
// The warnings an import gathered before it failed. They ride on its
// error so that the command can show them ahead of it: "no inputs to
// import" is explained by the "autodiscover is not imported" before it.
struct ImportWarnings {
  std::vector<std::string> warnings;
};
// `error` carrying `earlier` ahead of the warnings it carries already.
Error with_import_warnings(Error error, std::vector<std::string> earlier);
// The warnings an import's error carries; none when it carries none.
std::vector<std::string> import_warnings_of(const Error& error);
// The warnings of every file, in order.
std::vector<std::string> warnings_of(const std::vector<ImportedFile>& files);

// The conversion of an import of several files: `convert` appends each
// file it converts to the list it is given. When it fails, its error
// carries the warnings of the files converted before ahead of its own.
template <class Convert>
Result<std::vector<ImportedFile>> import_files(Convert&& convert) {
  std::vector<ImportedFile> files;
  Status done = convert(files);
  if (!done) return with_import_warnings(std::move(done).error(), warnings_of(files));
  return files;
}

// The source a layer's text records, as assemble_imported_layers writes
// it into the description ("Imported from {source}"); none for a text that
// is not TOML or records no source.
std::optional<std::string> imported_layer_source(std::string_view text);

}  // namespace qm::spec
