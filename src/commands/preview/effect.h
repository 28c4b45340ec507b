// What a push or a connection run did, or would do: the effect summary, the
// dry-run report, the run block, and the upload of a pushed file that the
// target-set and inventory pushes share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

// The text of an effect: the target-set form when its `targets` is an
// object, else the label-writing form (null included). Every line ends with
// a line feed; missing or mistyped members show as "-" or as no lines.
std::string format_effect_summary(const Json& effect);

// A push reply of a dry run: the effect summary and, when `held`, the line
// naming the limits exceeded and who decides. JSON mode prints the reply
// alone.
Status print_push_effect(CommandContext& ctx, const Json& reply, bool held);

// One run: its six labelled lines (created in full, not cut), then the
// summary of its `effect`.
std::string print_connection_run(const Json& run);

// Whether a dry run's reply would be held: its `exceeded` is an array with
// at least one element.
bool push_would_be_held(const Json& reply);

// "text/csv" when the file name's extension is "csv" in any ASCII case,
// else "application/json". A name whose only "." leads it has none.
std::string_view push_content_type(const std::filesystem::path& file);

// Uploads `file` (joined to the current directory; read whole as UTF-8,
// sent unchanged) by POST to `path` + "/push", with "?dry_run=true" for a
// dry run, and prints the strictly decoded reply: a dry run through
// print_push_effect, exit code 3 when it would be held; otherwise the run
// block, exit code 3 when the run's `state` is exactly "held".
cli::HandlerOutcome run_push(CommandContext& ctx, std::string_view path, const std::filesystem::path& file,
                             bool dry_run);

}  // namespace qm
