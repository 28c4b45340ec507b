// The evidence of a stored test run (frames, a trace, console and network
// logs, screenshots), fetched item by item into a local directory. Used by
// `test run-show --evidence` and by the outputs of suite runs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "output/context.h"

namespace qm {

// The item's file name below the evidence directory: "frames/{idx:04}.{ext}"
// for a frame, "{kind}.{ext}" for a trace, console or network log, else
// "{idx}-{kind}.{ext}"; the extension from the media type ("bin" for an
// unknown one). The kind comes from the server and is made one safe path
// component, so the name never leaves the directory.
std::string evidence_file_name(const Json& item);

// Creates `dir` (already joined to the current directory) and writes each
// item of the run's `evidence` array to it, one GET of
// "/api/v1/test-runs/{run}/evidence/{idx}" at a time, each written before the
// next request. Returns the written paths in download order; the first
// failure ends it, and what was written stays.
Result<std::vector<std::string>> download_test_evidence(CommandContext& ctx, std::string_view run,
                                                        const Json& run_value, const std::filesystem::path& dir);

}  // namespace qm
