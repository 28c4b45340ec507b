// The evidence of a stored test run (frames, a trace, console and network
// logs, screenshots), fetched item by item into a local directory. Used by
// `test run-show --evidence` and by the outputs of suite runs.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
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

// The names one download has written below its folder, so that no later
// file of it replaces an earlier one: `test try`'s parts and result, a
// run's evidence items.
using TakenNames = std::set<std::string, std::less<>>;
// `name` when it is not taken, else the first free of "{stem}-2{.ext}",
// "{stem}-3{.ext}"…, the number put before the extension of the last
// component ("frames/0001-2.png").
// With `next_number`, the search starts there (never below 2) and leaves it
// just past the number given, so names handed out one after another cost
// no more than their count.
std::string free_file_name(const TakenNames& taken, std::string_view name, size_t* next_number = nullptr);

// Creates `dir` (already joined to the current directory) and writes each
// item of the run's `evidence` array to it, one GET of
// "/api/v1/test-runs/{run}/evidence/{idx}" at a time, each written before the
// next request; two items of one name each get their own (free_file_name).
// Returns the written paths in download order; the first failure ends it,
// and what was written stays.
Result<std::vector<std::string>> download_test_evidence(CommandContext& ctx, std::string_view run,
                                                        const Json& run_value, const std::filesystem::path& dir);

}  // namespace qm
