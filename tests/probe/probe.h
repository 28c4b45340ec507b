// qm-probe: a test-only executable that exposes library entry points to
// scripts, one subcommand each. A subcommand registers itself from its own
// file:
//
//   static qm::probe::Command json_cmd("json", "FILE", [](qm::probe::Args args) { ... });
//
// A handler returns the exit code; 0 for success, 1 for a refused input,
// 2 for a usage error (printed by the caller).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qm::probe {

using Args = std::span<const std::string>;
using Handler = std::function<int(Args)>;

struct Command {
  Command(std::string name, std::string usage, Handler handler);
};

// Helpers for handlers.
void out(std::string_view text);   // to standard output, as is
void err(std::string_view text);   // to standard error, as is
std::string read_stdin();
int usage_error(std::string_view message);

}  // namespace qm::probe
