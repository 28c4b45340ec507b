// The host commands: `hosts` (the host list, also the way to try a selector)
// and `host` (one host: show, label, forget, owner, set-availability).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "commands/common.h"
#include "output/context.h"

namespace qm {

struct HostsArgs {
  std::optional<std::string> selector;
  std::optional<std::string> kind;
  std::optional<std::string> sort;

  static args::Command& define(args::Command& c);
  static Result<HostsArgs> from_matches(const args::Matches& m);
};

// The subcommands of `host`.
struct HostCmd {
  struct Show {
    std::string host;
  };
  struct Label {
    std::string host;
    std::vector<std::string> labels;  // one or more, in command-line order
  };
  struct Forget {
    std::string host;
  };
  struct Owner {
    std::string selector;
    std::optional<std::string> team;  // none with --none
  };
  struct SetAvailability {
    std::string host;
    std::string availability;
  };
  std::variant<Show, Label, Forget, Owner, SetAvailability> command;

  static args::Command& define(args::Command& c);
  static Result<HostCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_hosts_command(CommandContext& ctx, const HostsArgs& args);
cli::HandlerOutcome run_host_command(CommandContext& ctx, const HostCmd& cmd);

const cli::TopCommand& hosts_command();
const cli::TopCommand& host_command();

// "/api/v1/hosts/{host}", the name checked as one path segment.
Result<std::string> host_path(std::string_view host);

// "/api/v1/hosts" with the pairs selector, kind and sort, before paging.
std::string hosts_list_path(const HostsArgs& args);

// The `manual_labels` object of a label edit: KEY=VALUE sets, KEY- removes
// (null); the last edit of a key wins. The first text that is neither is the
// usage error "expected KEY=VALUE or KEY-, got {}".
Result<Json> label_edits(std::span<const std::string> labels);

// The table-mode texts, each line ending with a line feed.
std::string host_detail_text(const Json& host, const Json& files);
std::string owner_change_text(const Json& reply);

}  // namespace qm
