/*
 * Runs the process through the CLI dispatcher with the top-level command table.
 */
#include "cli/dispatch.h"
#include "cli/main_task.h"
#include "commands/table.h"

int main(int argc, char** argv) {
  return qm::cli::run_process(argc, argv, qm::commands::top_commands(), qm::cli::run_command);
}
