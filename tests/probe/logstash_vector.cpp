// import-logstash [--escapes] and import-vector, in the importer probe form.
#include "importers/logstash/logstash.h"
#include "importers/vector/vector.h"
#include "probe/importers.h"

namespace qm::probe {
namespace {

// --escapes is a flag: its presence in the extras, whatever its count, is what passes true to
// import_logstash_pipeline.
ImportProbe logstash_probe(
    "logstash", "layers/imported",
    [](const std::string& path, const spec::ImportOptions& options,
       const ImportExtras& extras) -> Result<ImportRun> {
      bool escapes = extras.count("--escapes") > 0;
      // The importer's result becomes the run's items, with no run-level warnings.
      return ImportRun{TRY(importers::import_logstash_pipeline(path, options, escapes)), {}};
    },
    {}, {"--escapes"});

// Vector takes no options of its own and ignores the extras.
ImportProbe vector_probe("vector", "layers/imported",
                         [](const std::string& path, const spec::ImportOptions& options,
                            const ImportExtras&) -> Result<ImportRun> {
                           return ImportRun{TRY(importers::import_vector_config(path, options)), {}};
                         });

}  // namespace
}  // namespace qm::probe
