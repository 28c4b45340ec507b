/*
 * Builds the `import` command group, from its argument definitions to the written layers.
 * `from_matches` turns the chosen subcommand's matches into one alternative of the `ImportCmd`
 * variant, and `run_import_command` sends that alternative to its handler. Each handler first
 * requires a working copy at the current directory. It then turns the layer options into the
 * converter's settings, runs the converter on the typed path joined to the current directory, and
 * passes the resulting layers to `write_imported_layers`. That function warns before it replaces a
 * layer that records another source, writes each layer and its companion files, and prints a text
 * or JSON summary. The Telegraf, Vector and Logstash handlers also warn about host-program
 * plug-ins when no selector is given, and warnings carried by a failed conversion are printed
 * before the error.
 */
#include "commands/local/import.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "base/os/path.h"
#include "base/text.h"
#include "base/usage_error.h"
#include "cli/arg_parsers.h"
#include "core/chars.h"
#include "core/selector.h"
#include "importers/alloy/alloy.h"
#include "importers/beats/beats.h"
#include "importers/hiera/hiera.h"
#include "importers/logstash/logstash.h"
#include "importers/telegraf/telegraf.h"
#include "importers/vector/vector.h"
#include "output/output.h"
#include "spec/loader.h"

namespace qm {

using cli::HandlerOutcome;
using spec::ImportedFile;

namespace {

// Plug-ins that run programs on the host. A layer without a selector reaches
// every agent of its kind, so importing one of these deserves a word.
constexpr std::string_view kTelegrafHostPrograms[] = {"inputs.exec", "inputs.execd", "outputs.exec",
                                                      "processors.execd"};
constexpr std::string_view kLogstashHostPrograms[] = {"input.exec", "output.exec", "input.pipe",
                                                      "output.pipe"};
constexpr std::string_view kVectorHostPrograms[] = {"sources.exec"};

// ---- Arguments

args::Command& define_layer_options(args::Command& c) {
  // Owner, precedence and prefix have defaults and are read with `required` in
  // `layer_options_from`. Selector has no default and is read as optional, so leaving it out keeps
  // the layers for every host.
  c.option("owner").default_value("admins").help("Owner team of the layers");
  c.option("selector").help("Selector of the layers, short form (default: every host)");
  // Parsed as a signed 64-bit integer, so a negative precedence such as -5 is accepted and passed
  // through unchanged.
  c.option("precedence").integer<int64_t>().default_value("400");
  c.option("prefix").default_value("layers/imported").help("Directory of the layers in the working copy");
  return c;
}

// The shape shared by vector, logstash, alloy, filebeat and winlogbeat: one required positional
// "path" plus the layer options; telegraf and hiera name their positional "dir" and define their
// options themselves.
args::Command& define_path_args(args::Command& c, std::string_view help) {
  c.positional("path").path().required().help(std::string(help));
  return define_layer_options(c);
}

// A template because `ImportVectorArgs` and `ImportTelegrafArgs` share the member names owner,
// selector, precedence and prefix without sharing a base; `TRY` returns the first lookup that
// fails and leaves the rest unset.
template <class Args>
Result<void> layer_options_from(const args::Matches& m, Args& a) {
  a.owner = TRY(m.required<std::string>("owner"));
  a.selector = m.optional<std::string>("selector");
  a.precedence = TRY(m.required<int64_t>("precedence"));
  a.prefix = TRY(m.required<std::string>("prefix"));
  return {};
}

// Also fills the `ImportVectorArgs` part of logstash's arguments; the subcommands using it differ
// only by the wrapper type built around the result.
Result<ImportVectorArgs> vector_args_from(const args::Matches& m) {
  ImportVectorArgs a;
  a.path = TRY(m.required<std::filesystem::path>("path"));
  TRY(layer_options_from(m, a));
  return a;
}

// ---- Handlers

void warn_host_programs(CommandContext& ctx, const std::vector<ImportedFile>& layers,
                        const std::optional<std::string>& selector, std::span<const std::string_view> plugins) {
  // With a selector the layers reach only the chosen agents, so no warning is given; otherwise
  // each layer yields one stderr line per host-program plug-in it uses.
  if (selector) return;
  for (const ImportedFile& layer : layers) {
    for (const std::string& plugin : host_program_plugins(layer, plugins)) {
      write_stderr_line(ctx, fmt::format("warning: layer {} has {}, which runs programs on the host: without "
                                         "--selector it will run on every matching agent; consider --selector",
                                         layer.path, plugin));
    }
  }
}

// The converter's input: the path as typed, for what the import records
// and reports, and joined to the current directory, for reading.
importers::InputPath input_path(const CommandContext& ctx, const std::filesystem::path& typed) {
  // For example, typed "conf/telegraf.conf" with cwd "/home/u/repo" reads
  // "/home/u/repo/conf/telegraf.conf"; an absolute typed path replaces the cwd under
  // `std::filesystem` path joining, so it is read as typed.
  return {typed, ctx.cwd / typed};
}

HandlerOutcome finish(CommandContext& ctx, const WorkingCopy& wc, const std::vector<ImportedFile>& layers,
                      const std::optional<std::string>& selector, std::span<const std::string_view> plugins) {
  // The warnings go out before the write, so they are shown even when writing the layers fails; 0
  // is the success outcome.
  warn_host_programs(ctx, layers, selector, plugins);
  TRY(write_imported_layers(ctx, wc, layers));
  return 0;
}

HandlerOutcome run_import_telegraf(CommandContext& ctx, const ImportTelegrafArgs& a) {
  // Finding the working copy comes first, so a run outside one fails before any config is read or
  // converted.
  WorkingCopy wc = TRY(require_working_copy(ctx.cwd));
  spec::ImportOptions options = TRY(build_import_options(a.owner, a.prefix, a.selector, a.precedence));
  std::vector<ImportedFile> layers = TRY(importers::read_telegraf_config_dir(input_path(ctx, a.dir), options));
  if (a.local) {
    // The local directory is converted with the same options only to compare it with the import;
    // its layers are never written or reported, and `warn_plugins_also_local` gets both sets.
    std::vector<ImportedFile> local = TRY(importers::read_telegraf_config_dir(input_path(ctx, *a.local), options));
    importers::warn_plugins_also_local(layers, local);
  }
  return finish(ctx, wc, layers, a.selector, kTelegrafHostPrograms);
}

HandlerOutcome run_import_vector_s15(CommandContext& ctx, const ImportVectorArgs& a) {
  WorkingCopy wc = TRY(require_working_copy(ctx.cwd));
  spec::ImportOptions options = TRY(build_import_options(a.owner, a.prefix, a.selector, a.precedence));
  std::vector<ImportedFile> layers = TRY(importers::import_vector_config(input_path(ctx, a.path), options));
  return finish(ctx, wc, layers, a.selector, kVectorHostPrograms);
}

HandlerOutcome run_import_logstash(CommandContext& ctx, const ImportLogstashArgs& a) {
  WorkingCopy wc = TRY(require_working_copy(ctx.cwd));
  spec::ImportOptions options = TRY(build_import_options(a.owner, a.prefix, a.selector, a.precedence));
  // The `escapes` flag is passed on to the converter, which reads the pipeline with escape
  // sequences supported.
  std::vector<ImportedFile> layers =
      TRY(importers::import_logstash_pipeline(input_path(ctx, a.path), options, a.escapes));
  return finish(ctx, wc, layers, a.selector, kLogstashHostPrograms);
}

// Alloy yields a single layer and no host-program check is run for it; the layer is moved into a
// one-element vector for writing.
HandlerOutcome run_import_alloy_s15(CommandContext& ctx, const ImportVectorArgs& a) {
  WorkingCopy wc = TRY(require_working_copy(ctx.cwd));
  spec::ImportOptions options = TRY(build_import_options(a.owner, a.prefix, a.selector, a.precedence));
  ImportedFile layer = TRY(importers::run_import_alloy_s16(input_path(ctx, a.path), options));
  TRY(write_imported_layers(ctx, wc, {std::move(layer)}));
  return 0;
}

HandlerOutcome run_import_beats(CommandContext& ctx, const ImportVectorArgs& a, bool winlogbeat) {
  WorkingCopy wc = TRY(require_working_copy(ctx.cwd));
  spec::ImportOptions options = TRY(build_import_options(a.owner, a.prefix, a.selector, a.precedence));
  // The same arguments serve both Beats; only this flag, set by `run_import_command` from the
  // variant alternative, chooses the kind.
  importers::BeatKind kind = winlogbeat ? importers::BeatKind::winlogbeat : importers::BeatKind::filebeat;
  ImportedFile layer = TRY(importers::import_beats_config(kind, input_path(ctx, a.path), options));
  TRY(write_imported_layers(ctx, wc, {std::move(layer)}));
  return 0;
}

// Hiera takes no selector or precedence, so `build_import_options` is not used: facts are split
// first, so a malformed --fact is reported before a refused prefix.
HandlerOutcome run_import_hiera(CommandContext& ctx, const ImportHieraArgs& a) {
  WorkingCopy wc = TRY(require_working_copy(ctx.cwd));
  importers::HieraImportSettings settings;
  settings.facts = TRY(split_fact_args(a.facts));
  TRY(check_import_prefix(a.prefix));
  settings.owner = a.owner;
  settings.prefix = a.prefix;
  importers::HieraImportResult result = TRY(importers::import_hiera_hierarchy(input_path(ctx, a.dir), settings));
  // Warnings about the hierarchy as a whole are appended to the first object's warnings so the
  // report prints them once; with no objects there is no layer to carry them, and they are not
  // reported.
  if (!result.objects.empty()) {
    std::vector<std::string>& first = result.objects.front().warnings;
    first.insert(first.end(), result.warnings.begin(), result.warnings.end());
  }
  TRY(write_imported_layers(ctx, wc, result.objects));
  return 0;
}

}  // namespace

// ---- Arguments

args::Command& ImportCmd::define(args::Command& c) {
  // Telegraf reads its positional as "dir", so it calls `define_layer_options` directly instead of
  // `define_path_args`.
  args::Command& telegraf = c.subcommand("telegraf", "Turn a Telegraf config directory into layers");
  telegraf.positional("dir").path().required().help("telegraf.conf or a directory of *.conf files");
  telegraf.option("local").path().help(
      "Side-by-side mode: the config directory that stays on the hosts; its input plugins that the "
      "import also defines are reported");
  define_layer_options(telegraf);

  define_path_args(c.subcommand("vector", "Turn a Vector config file or config directory into layers"),
                   "A config file or a config directory");

  args::Command& logstash =
      c.subcommand("logstash", "Turn a Logstash pipeline config file or directory into layers");
  define_path_args(logstash, "A pipeline config file, or a directory of them (one pipeline)");
  // A flag, so `from_matches` reads it as false when absent.
  logstash.flag("escapes").help("The config is read with config.support_escapes: true");

  define_path_args(
      c.subcommand("alloy", "Turn an Alloy config file, or a directory Alloy loads as one, into a layer"),
      "A config file or a config directory");

  // Hiera defines only owner and prefix, with its own prefix default "layers/hiera"; it has no
  // --selector or --precedence.
  args::Command& hiera = c.subcommand(
      "hiera", "Turn a Hiera 5 hierarchy's telegraf::* data into Telegraf layers, a precedence band per level");
  hiera.positional("dir").path().required().help("The directory with hiera.yaml (a Puppet environment or module)");
  hiera.option("owner").default_value("admins").help("Owner team of the layers");
  hiera.option("prefix")
      .default_value("layers/hiera")
      .help("Directory of the layers in the working copy, one subdirectory per level");
  // Stored under "facts" but given on the command line as --fact; `from_matches` reads every
  // occurrence, in order, as a list under "facts".
  hiera.option("facts")
      .long_name("fact")
      .value_name("VAR=LABEL")
      .repeatable()
      .help("The label a fact or variable of the hierarchy's paths corresponds to, e.g. ::datacenter=dc "
            "(repeatable)");

  define_path_args(c.subcommand("filebeat", "Turn filebeat.yml, or a directory of Filebeat instances of one "
                                            "host, into an Elastic Agent layer with routes"),
                   "A config file or a config directory");
  define_path_args(c.subcommand("winlogbeat", "Turn winlogbeat.yml, or a directory of Winlogbeat instances of "
                                              "one host, into an Elastic Agent layer with routes"),
                   "A config file or a config directory");
  return c;
}

Result<ImportCmd> ImportCmd::from_matches(const args::Matches& m) {
  // Fails when no subcommand was given; a name not matched by any branch below ends in
  // `invalid_subcommand_error`.
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "telegraf") {
    Telegraf a;
    a.dir = TRY(s.required<std::filesystem::path>("dir"));
    a.local = s.optional<std::filesystem::path>("local");
    TRY(layer_options_from(s, a));
    return ImportCmd{std::move(a)};
  }
  if (sub->name == "logstash") {
    Logstash a;
    // `Logstash` derives from `ImportVectorArgs` through `ImportLogstashArgs`; assigning through
    // the base reference fills the shared fields, and `escapes` is set next.
    static_cast<ImportVectorArgs&>(a) = TRY(vector_args_from(s));
    a.escapes = s.flag("escapes");
    return ImportCmd{std::move(a)};
  }
  if (sub->name == "hiera") {
    Hiera a;
    a.dir = TRY(s.required<std::filesystem::path>("dir"));
    a.owner = TRY(s.required<std::string>("owner"));
    a.prefix = TRY(s.required<std::string>("prefix"));
    a.facts = s.list<std::string>("facts");
    return ImportCmd{std::move(a)};
  }
  // These four share `ImportVectorArgs`; only the wrapper type chooses the handler in
  // `run_import_command`.
  if (sub->name == "vector") return ImportCmd{Vector{TRY(vector_args_from(s))}};
  if (sub->name == "alloy") return ImportCmd{Alloy{TRY(vector_args_from(s))}};
  if (sub->name == "filebeat") return ImportCmd{Filebeat{TRY(vector_args_from(s))}};
  if (sub->name == "winlogbeat") return ImportCmd{Winlogbeat{TRY(vector_args_from(s))}};
  return args::invalid_subcommand_error(sub->name);
}

// ---- Options

Status check_import_prefix(std::string_view prefix) {
  // Trailing slashes are dropped first, so "layers/" passes while "/" and "//" become empty and
  // are refused. The leading-slash test looks at the prefix as given, so "/etc" is refused.
  std::string_view kept = without_trailing_slashes(prefix);
  bool dot_dot = false;
  // Whole path parts are compared, so "..a" and "x..y/z" pass while "a/.." and "a/../" (trailing
  // slash dropped) are refused.
  for (const auto& part : path_from_utf8(kept)) dot_dot = dot_dot || part == "..";
  if (kept.empty() || prefix.starts_with('/') || dot_dot)
    return usage_error(fmt::format("--prefix {}: expected a relative path inside the working copy", prefix));
  return {};
}

Result<spec::ImportOptions> build_import_options(const std::string& owner, const std::string& prefix,
                                                 const std::optional<std::string>& selector,
                                                 int64_t precedence) {
  spec::ImportOptions options;
  // Parsed only when given; "os=linux" becomes {"matchLabels":{"os":"linux"}}. A bad selector is
  // reported before the prefix is checked.
  if (selector) options.selector = selector_to_json(TRY(cli::parse_selector_arg(*selector)));
  TRY(check_import_prefix(prefix));
  options.owner = owner;
  options.prefix = prefix;
  options.precedence = precedence;
  return options;
}

// For example, "a=b=c" maps "a" to "b=c", " ::role = r " maps "::role" to "r" until a later
// "::role=last" overwrites it, and "=" maps "" to "". The first entry without "=" returns the
// error and discards what was split before it.
Result<std::map<std::string, std::string>> split_fact_args(std::span<const std::string> facts) {
  std::map<std::string, std::string> out;
  for (const std::string& fact : facts) {
    size_t eq = fact.find('=');
    if (eq == std::string::npos) return usage_error(fmt::format("--fact {}: expected VAR=LABEL", fact));
    std::string_view text = fact;
    out.insert_or_assign(std::string(core::trim_white_space(text.substr(0, eq))),
                         std::string(core::trim_white_space(text.substr(eq + 1))));
  }
  return out;
}

std::vector<std::string> host_program_plugins(const ImportedFile& layer,
                                              std::span<const std::string_view> plugins) {
  std::vector<std::string> found;
  for (const std::string& key : layer.instances) {
    for (std::string_view plugin : plugins) {
      // The found list is scanned so each plug-in is reported once; its order follows the
      // instances first, then the order of `plugins`.
      bool seen = std::find(found.begin(), found.end(), plugin) != found.end();
      // A match needs whole dotted parts: "inputs.exec" matches the keys "inputs.exec" and
      // "inputs.exec.b" but not "inputs.executor" or "inputs.execd.a", whose next character is not
      // a dot.
      bool uses = key.starts_with(plugin) && (key.size() == plugin.size() || key[plugin.size()] == '.');
      if (!seen && uses)
        found.emplace_back(plugin);
    }
  }
  return found;
}

// ---- Writing and the report

namespace {

// Overwriting a layer is what a second run of one import wants; a layer
// that records another source (a second host's Alloy file given by its
// path, hostA/config.alloy then hostB/config.alloy, or a telegraf.toml
// after a telegraf.conf) is another matter: its instances are lost, and
// its Secret files stay behind. The user hears of it before the file is
// replaced. Recorded sources are compared as the file system compares
// paths: on Windows a layer imported on Linux ("../in/x.alloy") and
// imported again there as "..\\In\\x.alloy" is the same source. The other
// importers record a file given alone by its own name, and a file found
// below an imported directory by its path there, alike for any folder:
// two hosts' telegraf.conf imported under one prefix cannot be told apart
// that way.
void warn_replaced_source(CommandContext& ctx, const WorkingCopy& wc, const ImportedFile& layer) {
  // `layer.path` is a UTF-8 path relative to the working copy's root, as the converters produce
  // it.
  const std::filesystem::path target = wc.root / path_from_utf8(layer.path);
  std::error_code ec;
  // A link at the layer's path is replaced, never followed, so nothing it
  // points to is lost; a file too large to be a layer was none.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(target, ec))) return;
  uintmax_t size = std::filesystem::file_size(target, ec);
  if (ec || size > spec::kMaxSpecFileBytes) return;
  Result<std::string> text = read_file(target);
  if (!text) return;
  // A file that records no source gives no warning, and neither does one whose recorded source
  // names the same path as the new import.
  std::optional<std::string> earlier = spec::imported_layer_source(*text);
  if (!earlier || same_path_text(*earlier, layer.source)) return;
  write_stderr_line(ctx, fmt::format("warning: {} was imported from {}; the import of {} replaces it "
                                     "(to keep both, import one of them with another --prefix)",
                                     layer.path, *earlier, layer.source));
}

}  // namespace

Status write_imported_layers(CommandContext& ctx, const WorkingCopy& wc, const std::vector<ImportedFile>& layers) {
  // The writes stop at the first failure: earlier layers stay written and no summary is printed.
  for (const ImportedFile& layer : layers) {
    warn_replaced_source(ctx, wc, layer);
    TRY(write_file_creating_dirs(wc.root, layer.path, layer.text));
    for (const auto& [path, text] : layer.files) TRY(write_file_creating_dirs(wc.root, path, text));
  }
  // The JSON report lists companion files by path only, next to each layer's instances, secrets,
  // source and warnings.
  if (ctx.json) {
    Json items = Json::array();
    for (const ImportedFile& layer : layers) {
      Json files = Json::array();
      for (const auto& file : layer.files) files.push_back(file.first);
      items.push_back({{"files", std::move(files)},
                       {"instances", layer.instances},
                       {"path", layer.path},
                       {"secrets", layer.secrets},
                       {"source", layer.source},
                       {"warnings", layer.warnings}});
    }
    return print_json_pretty(ctx, Json{{"items", std::move(items)}});
  }
  for (const ImportedFile& layer : layers) {
    // One line per layer, such as "conf/telegraf.conf → layers/imported/telegraf.toml (3
    // instance(s))", followed by its companion files and its warnings.
    TRY(write_stdout_line(ctx, fmt::format("{} \u2192 {} ({} instance(s))", layer.source, layer.path,
                                           layer.instances.size())));
    for (const auto& file : layer.files) TRY(write_stdout_line(ctx, "  + " + file.first));
    for (const std::string& warning : layer.warnings) TRY(write_stdout_line(ctx, "  warning: " + warning));
  }
  return {};
}

HandlerOutcome run_import_command(CommandContext& ctx, ImportCmd cmd) {
  // The final `else` handles `Winlogbeat`, the only alternative left; an alternative added to the
  // variant would also fall into that branch unless it gets a test of its own.
  HandlerOutcome outcome = std::visit(
      [&](auto& a) -> HandlerOutcome {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, ImportCmd::Telegraf>) return run_import_telegraf(ctx, a);
        else if constexpr (std::is_same_v<T, ImportCmd::Vector>) return run_import_vector_s15(ctx, a);
        else if constexpr (std::is_same_v<T, ImportCmd::Logstash>) return run_import_logstash(ctx, a);
        else if constexpr (std::is_same_v<T, ImportCmd::Alloy>) return run_import_alloy_s15(ctx, a);
        else if constexpr (std::is_same_v<T, ImportCmd::Hiera>) return run_import_hiera(ctx, a);
        else if constexpr (std::is_same_v<T, ImportCmd::Filebeat>) return run_import_beats(ctx, a, false);
        else return run_import_beats(ctx, a, true);
      },
      cmd.command);
  // What a failed conversion skipped often says why it failed ("no inputs
  // to import" after "autodiscover is not imported"): those warnings come
  // first, on standard error with the error itself.
  if (!outcome)
    for (const std::string& warning : spec::import_warnings_of(outcome.error()))
      write_stderr_line(ctx, "warning: " + warning);
  return outcome;
}

const cli::TopCommand& import_command() {
  static const cli::TopCommand row{
      .name = "import",
      .help = "Import existing agent configs into the working copy",
      .kind = cli::TopCommand::Kind::Group,
      .define = &ImportCmd::define,
      .from_matches = &cli::any_from_matches<ImportCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // `std::any_cast` to an rvalue reference throws `std::bad_any_cast` if the value holds
        // another type; the `ImportCmd` is moved out, not copied.
        return run_import_command(ctx, std::any_cast<ImportCmd&&>(std::move(value)));
      },
  };
  return row;
}

}  // namespace qm
