// import-alloy PATH: an Alloy file or directory into one Layer.
#include "importers/alloy/alloy.h"
#include "probe/importers.h"

namespace {

// Registered as import-alloy at static initialisation, with default prefix layers/imported and no
// options of its own.
qm::probe::ImportProbe alloy_probe("alloy", "layers/imported", [](const std::string& path,
                                                                   const qm::spec::ImportOptions& options,
                                                                   const qm::probe::ImportExtras&)
                                                                    -> qm::Result<qm::probe::ImportRun> {
  // On success the single imported file becomes the run's only item, with no run-level warnings;
  // an error returns through TRY.
  qm::spec::ImportedFile file = TRY(qm::importers::run_import_alloy_s16(path, options));
  return qm::probe::ImportRun{{std::move(file)}, {}};
});

}  // namespace
