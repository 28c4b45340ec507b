// `import`: existing agent configurations (Telegraf, Vector, Logstash,
// Alloy, Hiera, Filebeat, Winlogbeat) become layer files of the working
// copy. The converters live in src/importers; this is what every
// subcommand does around its converter: find the working copy, turn the
// arguments into the converter's options, write the layers and report them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"
#include "spec/import/imported_layers.h"
#include "workcopy/working_copy.h"

namespace qm {

// The arguments of `vector`, `alloy`, `filebeat` and `winlogbeat`.
struct ImportVectorArgs {
  std::filesystem::path path;
  std::string owner = "admins";
  std::optional<std::string> selector;
  int64_t precedence = 400;
  std::string prefix = "layers/imported";
};

struct ImportLogstashArgs : ImportVectorArgs {
  bool escapes = false;
};

struct ImportTelegrafArgs {
  std::filesystem::path dir;
  std::optional<std::filesystem::path> local;
  std::string owner = "admins";
  std::optional<std::string> selector;
  int64_t precedence = 400;
  std::string prefix = "layers/imported";
};

struct ImportHieraArgs {
  std::filesystem::path dir;
  std::string owner = "admins";
  std::string prefix = "layers/hiera";
  std::vector<std::string> facts;  // VAR=LABEL texts, unsplit, in command-line order
};

struct ImportCmd {
  struct Telegraf : ImportTelegrafArgs {};
  struct Vector : ImportVectorArgs {};
  struct Logstash : ImportLogstashArgs {};
  struct Alloy : ImportVectorArgs {};
  struct Hiera : ImportHieraArgs {};
  struct Filebeat : ImportVectorArgs {};
  struct Winlogbeat : ImportVectorArgs {};
  std::variant<Telegraf, Vector, Logstash, Alloy, Hiera, Filebeat, Winlogbeat> command;

  static args::Command& define(args::Command& c);
  static Result<ImportCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_import_command(CommandContext& ctx, ImportCmd cmd);

const cli::TopCommand& import_command();

// The layer options of every converter but Hiera's; "invalid selector: {}"
// or a refused prefix as a usage error.
Result<spec::ImportOptions> build_import_options(const std::string& owner, const std::string& prefix,
                                                 const std::optional<std::string>& selector,
                                                 int64_t precedence);

// The converters write "{prefix}/{name}.toml" below the working copy's
// root: a prefix that is empty (trailing "/" aside), absolute or has a ".."
// part would put layers at or above the root. A usage error.
Status check_import_prefix(std::string_view prefix);

// Each VAR=LABEL split at its first "=", both parts trimmed; the later
// variable wins. "--fact {}: expected VAR=LABEL" as a usage error.
Result<std::map<std::string, std::string>> split_fact_args(std::span<const std::string> facts);

// The plug-ins among `plugins` ("inputs.exec") that the layer's instances
// use, each once, in instance order.
std::vector<std::string> host_program_plugins(const spec::ImportedFile& layer,
                                              std::span<const std::string_view> plugins);

// Writes every layer and its companion files below the working copy's root,
// then prints the summary lines or the JSON report (never a file's text).
Status write_imported_layers(CommandContext& ctx, const WorkingCopy& wc,
                             const std::vector<spec::ImportedFile>& layers);

}  // namespace qm
