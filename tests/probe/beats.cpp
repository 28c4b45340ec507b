// import-filebeat PATH, import-winlogbeat PATH: Beats configurations into
// one Elastic Agent layer with its route and secret files.
#include "importers/beats/beats.h"
#include "probe/importers.h"

namespace {

qm::probe::Importer beats_importer(qm::importers::BeatKind kind) {
  return [kind](const std::string& path, const qm::spec::ImportOptions& options,
                const qm::probe::ImportExtras&) -> qm::Result<qm::probe::ImportRun> {
    qm::spec::ImportedFile file = TRY(qm::importers::import_beats_config(kind, path, options));
    return qm::probe::ImportRun{{std::move(file)}, {}};
  };
}

qm::probe::ImportProbe filebeat_probe("filebeat", "layers/imported",
                                      beats_importer(qm::importers::BeatKind::filebeat));
qm::probe::ImportProbe winlogbeat_probe("winlogbeat", "layers/imported",
                                        beats_importer(qm::importers::BeatKind::winlogbeat));

}  // namespace
