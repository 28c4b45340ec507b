// The importer probes, one form for all:
//
//   qm-probe import-KIND [--owner TEAM] [--prefix DIR] [--selector SHORT]
//                        [--precedence N] [importer's own options] PATH
//
// with the `import` command's defaults (owner admins, every host,
// precedence 400). A success prints one line of compact JSON,
// {"items":[...],"warnings":[...]}, each item an ImportedFile; a failure
// prints the error on standard error and exits 1. An importer registers
// its probe from its own file:
//
//   static qm::probe::ImportProbe vector_probe("vector", "layers/imported", [](auto& path,
//       auto& options, auto&) -> qm::Result<qm::probe::ImportRun> { ... });
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "spec/import/imported_layers.h"

namespace qm::probe {

struct ImportRun {
  std::vector<spec::ImportedFile> items;
  std::vector<std::string> warnings;  // the import's own, beside each item's
};

// The importer's own options: each name (with its "--") and every value
// given for it, in order.
using ImportExtras = std::map<std::string, std::vector<std::string>>;
using Importer = std::function<Result<ImportRun>(
    const std::string& path, const spec::ImportOptions& options, const ImportExtras& extras)>;

struct ImportProbe {
  // `extra_options`: the names of the importer's own options, each taking
  // a value and repeatable ("--fact"). `flags`: its options without a
  // value ("--escapes"), present in the extras with no values when given.
  ImportProbe(std::string kind, std::string default_prefix, Importer importer,
              std::vector<std::string> extra_options = {}, std::vector<std::string> flags = {});
};

Json imported_file_json(const spec::ImportedFile& file);
// {"items":[...],"warnings":[...]} and a line feed on standard output.
void print_import_run(const ImportRun& run);

}  // namespace qm::probe
