// The spine of the program: from the command line to the exit code.
#pragma once

#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "base/error.h"
#include "cli/env.h"
#include "cli/grammar.h"
#include "http/interrupt.h"
#include "output/stream.h"

namespace qm::cli {

// The process's surroundings, built once by the main task.
struct OutputContext {
  std::filesystem::path cwd;  // "." when the current directory cannot be read
  std::unique_ptr<Reader> stdin;
  std::unique_ptr<Writer> stdout;
  std::unique_ptr<Writer> stderr;
  std::shared_ptr<const InterruptFactory> interrupt;
  bool stdin_is_terminal = false;
  bool stdout_is_terminal = false;
};

// The process's own streams and current directory.
OutputContext process_output_context();

// 2 for a usage error anywhere in the chain, 3 for an API error with status
// 409, 412 or 422, else 1.
int exit_code_for_error(const Error& error);

// What `run` gives, or the error "out of memory" when an allocation failed
// inside it: the command then ends with that message and exit code 1,
// never with an abort. The frames unwound on the way free what they held,
// so the message can still be made and written. What was printed before
// stays, under an exit code that says the command did not succeed.
template <class Run>
auto out_of_memory_as_error(Run&& run) -> decltype(run()) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  }
}

// Runs every command that the main task does not serve itself.
using Dispatcher = int (*)(OutputContext&& out, Cli&& cli, const EnvSettings& env);

// Parses `arguments` (without the program's own name) with the grammar of
// `table` and runs the command; returns the exit code.
int run_main(std::span<const std::string> arguments, std::span<const TopCommand> table,
             Dispatcher dispatch, OutputContext out, const EnvSettings& env);

// Process entry: the real arguments, streams and environment.
int run_process(int argc, char** argv, std::span<const TopCommand> table, Dispatcher dispatch);

}  // namespace qm::cli
