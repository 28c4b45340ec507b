// What the dispatcher lends to every command handler and output helper for
// the life of one command.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "http/interrupt.h"
#include "http/transport.h"
#include "output/stream.h"

namespace qm {

struct CommandContext {
  std::filesystem::path cwd;        // "." when the current directory is unreadable
  std::filesystem::path cache_dir;  // never created here
  std::chrono::milliseconds poll_interval{2000};
  std::shared_ptr<ApiTransport> api;
  std::unique_ptr<Writer> stdout;
  std::unique_ptr<Writer> stderr;
  std::unique_ptr<Reader> stdin;
  std::shared_ptr<const InterruptFactory> interrupt;  // only the following of a suite run uses it
  bool stdin_is_terminal = false;
  bool stdout_is_terminal = false;
  bool json = false;     // print the API's JSON instead of tables and messages
  bool no_wait = false;  // print a started operation's id instead of following it
};

}  // namespace qm
