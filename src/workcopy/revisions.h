// The server's spec revisions: the number of the latest one and the files
// of one, fetched as a gzip tar archive.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "http/transport.h"
#include "workcopy/working_copy.h"

namespace qm {

// `revision` of GET /api/v1/spec/revisions/latest, an integer within 64 bits;
// else "no revision in {the answer as compact JSON}".
Result<int64_t> latest_revision(ApiTransport& api);
// GET /api/v1/spec/revisions/{revision}/archive, unpacked in memory.
Result<SpecFiles> download_revision_archive(ApiTransport& api, int64_t revision);

}  // namespace qm
