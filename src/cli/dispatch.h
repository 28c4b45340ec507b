// The dispatcher: every command but login and context runs here, inside a
// command context built from the configuration, the chosen context and the
// HTTP transport. It reports the handler's failure and turns the outcome
// into the exit code.
#pragma once

#include "base/error.h"
#include "cli/env.h"
#include "cli/grammar.h"
#include "cli/main_task.h"
#include "output/context.h"

namespace qm::cli {

int run_command(OutputContext&& out, Cli&& cli, const EnvSettings& env);

// "error: " and the chain on standard error (write_error); for an API error
// (also one wrapped in context) its own one-line text and one indented line
// per diagnostic, after its body on standard output in JSON mode. Each line
// stays one line on a terminal, whatever a server's texts hold.
void report_error(CommandContext& ctx, const Error& error);

}  // namespace qm::cli
