// `secret`: named values the server keeps in versions and delivers to the
// agents that reference them. Values are written here, never printed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"
#include "output/output.h"

namespace qm {

struct SecretCmd {
  struct List {
    std::optional<std::string> owner;
    bool unset = false;
  };
  struct Show {
    std::string name;
  };
  struct Set {
    std::string name;
    std::optional<std::filesystem::path> from_file;
    std::optional<std::string> message;
    std::optional<std::string> change_set;
  };
  struct Disable {
    std::string name;
    int64_t version = 0;
  };
  struct Deliveries {
    std::string name;
  };
  std::variant<List, Show, Set, Disable, Deliveries> command;

  static args::Command& define(args::Command& c);
  static Result<SecretCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_secret_command(CommandContext& ctx, const SecretCmd& cmd);

// The text without one line end at its end: "\r\n", else "\n".
std::string_view strip_line_ending(std::string_view text);

AnswerTable secrets_table();
std::string secret_detail_text(const Json& secret);

const cli::TopCommand& secret_command();

}  // namespace qm
