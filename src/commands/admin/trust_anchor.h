// `trust-anchor`: named CA certificates the server trusts, sent from a PEM
// file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

// Parsed form of a trust-anchor command, one alternative per subcommand.
struct TrustAnchorCmd {
  struct List {};
  struct Create {
    std::string name;
    // A path as typed, joined to the context's working directory only when the file is read.
    std::filesystem::path ca_cert;
    std::optional<std::string> crl_url;
    std::optional<std::string> host_mapping;
  };
  struct Delete {
    // Despite its name, the handler looks this value up by name.
    std::string id;
  };
  // Exactly one alternative is held; the handlers visit it.
  std::variant<List, Create, Delete> command;

  static args::Command& define(args::Command& c);
  static Result<TrustAnchorCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_trust_anchor_command(CommandContext& ctx, const TrustAnchorCmd& cmd);

const cli::TopCommand& trust_anchor_command();

}  // namespace qm
