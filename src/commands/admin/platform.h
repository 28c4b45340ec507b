// `platform`: what platform administrators do across tenants: the tenants
// themselves, signed catalog bundles and the platform-wide audit events.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

struct PlatformTenantCmd {
  struct List {};
  struct Show {
    std::string tenant;
  };
  struct Update {
    std::string tenant;
    std::filesystem::path file;
  };
  struct Delete {
    std::string tenant;
  };
  std::variant<List, Show, Update, Delete> command;

  static args::Command& define(args::Command& c);
  static Result<PlatformTenantCmd> from_matches(const args::Matches& m);
};

struct PlatformCatalogCmd {
  struct Import {
    std::filesystem::path file;
  };
  std::variant<Import> command;

  static args::Command& define(args::Command& c);
  static Result<PlatformCatalogCmd> from_matches(const args::Matches& m);
};

struct PlatformCmd {
  struct Audit {
    std::optional<std::string> tenant;
    std::optional<std::string> action;
  };
  std::variant<PlatformTenantCmd, PlatformCatalogCmd, Audit> command;

  static args::Command& define(args::Command& c);
  static Result<PlatformCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_platform_command(CommandContext& ctx, const PlatformCmd& cmd);

// Every member in key order, its value as a cell, timestamps whole; nothing
// for an answer that is not an object.
std::string platform_tenant_detail_text(const Json& tenant);

const cli::TopCommand& platform_command();

}  // namespace qm
