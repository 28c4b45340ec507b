// import-telegraf [--local DIR] ... PATH and import-hiera [--fact VAR=LABEL]... DIR
#include <algorithm>
#include <string_view>

#include "core/chars.h"
#include "importers/hiera/hiera.h"
#include "importers/telegraf/telegraf.h"
#include "probe/importers.h"

namespace qm::probe {
namespace {

ImportProbe telegraf_probe(
    "telegraf", "layers/imported",
    [](const std::string& path, const spec::ImportOptions& options,
       const ImportExtras& extras) -> Result<ImportRun> {
      ImportRun run;
      run.items = TRY(importers::read_telegraf_config_dir(path, options));
      // Only the last --local value is read, and its files are not added to run.items here; they
      // are passed with the items to warn_plugins_also_local.
      if (auto local = extras.find("--local"); local != extras.end()) {
        auto local_files = TRY(importers::read_telegraf_config_dir(local->second.back(), options));
        importers::warn_plugins_also_local(run.items, local_files);
      }
      return run;
    },
    {"--local"});

ImportProbe hiera_probe(
    "hiera", "layers/hiera",
    [](const std::string& path, const spec::ImportOptions& options,
       const ImportExtras& extras) -> Result<ImportRun> {
      // Only owner and prefix are carried over from the options; this probe does not pass on
      // selector or precedence.
      importers::HieraImportSettings settings;
      settings.owner = options.owner;
      settings.prefix = options.prefix;
      if (auto facts = extras.find("--fact"); facts != extras.end()) {
        // Each fact splits at its first '=' and trims both sides: " os = family " sets facts["os"]
        // to "family", and "a=b=c" sets a to "b=c". A later fact for the same VAR replaces an
        // earlier one. A fact without '=' fails the whole import.
        for (std::string_view fact : facts->second) {
          size_t eq = fact.find('=');
          if (eq == std::string_view::npos) return Error("--fact takes VAR=LABEL, not " + std::string(fact));
          settings.facts[std::string(core::trim_white_space(fact.substr(0, eq)))] =
              std::string(core::trim_white_space(fact.substr(eq + 1)));
        }
      }
      auto result = TRY(importers::import_hiera_hierarchy(path, settings));
      return ImportRun{std::move(result.objects), std::move(result.warnings)};
    },
    {"--fact"});

}  // namespace
}  // namespace qm::probe
