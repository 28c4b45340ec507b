// `catalog`: the server's catalog of agent plug-ins, per agent kind and
// version: `search` looks plug-ins up, `show` presents one with its options
// and a sample configuration.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "core/types.h"
#include "output/context.h"
#include "output/output.h"

namespace qm {

struct CatalogCmd {
  struct Search {
    std::string query;
    AgentKind kind = AgentKind::Telegraf;
    std::optional<std::string> version;
  };
  struct Show {
    AgentKind kind = AgentKind::Telegraf;
    std::string plugin;  // SECTION.PLUGIN
    std::optional<std::string> version;
  };
  std::variant<Search, Show> command;

  static args::Command& define(args::Command& c);
  static Result<CatalogCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_catalog_command(CommandContext& ctx, CatalogCmd cmd);

const cli::TopCommand& catalog_command();

// The version of the newest bundle of `kind` in a reply of the bundle list:
// semantic-version precedence between two semantic versions, byte order
// between any other two texts. None when the list holds no bundle of it.
std::optional<std::string> newest_catalog_bundle(const Json& bundles, AgentKind kind);
// One GET of the bundle list; "no catalog bundle for {kind}" when it holds
// none of the kind.
Result<std::string> find_catalog_bundle(CommandContext& ctx, AgentKind kind);

// What table mode prints: the table of a search, and a text ending with a
// line feed.
AnswerTable catalog_search_table();
std::string plugin_catalog_entry_text(const Json& entry, AgentKind kind, std::string_view version);

Status print_catalog_search(CommandContext& ctx, const Json& reply);
Status print_plugin_catalog_entry(CommandContext& ctx, const Json& entry, AgentKind kind,
                                  std::string_view version);

}  // namespace qm
