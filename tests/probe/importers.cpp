// The shared form of the importer probes, and import-assemble PLAN.json:
// the shared end of every importer on a plan written by hand.
#include "probe/importers.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "base/files.h"
#include "core/selector.h"
#include "probe/probe.h"

namespace qm::probe {

// Each extra file becomes a {path, text} object in the order file.files yields them; the other
// fields are copied as they stand.
Json imported_file_json(const spec::ImportedFile& file) {
  Json files = Json::array();
  for (const auto& [path, text] : file.files) files.push_back({{"path", path}, {"text", text}});
  return {{"files", std::move(files)}, {"instances", file.instances}, {"path", file.path},
          {"secrets", file.secrets},   {"source", file.source},       {"text", file.text},
          {"warnings", file.warnings}};
}

void print_import_run(const ImportRun& run) {
  Json items = Json::array();
  for (const spec::ImportedFile& f : run.items) items.push_back(imported_file_json(f));
  out(json::dump(Json{{"items", std::move(items)}, {"warnings", run.warnings}}) + "\n");
}

namespace {

// Splits the arguments into ImportOptions, importer extras and paths, then calls the importer
// once. It returns 2 for usage errors, 1 when the selector or the importer fails, and 0 after
// printing the run.
int run_import(Args args, const std::string& kind, const std::string& default_prefix,
               const Importer& importer, const std::vector<std::string>& extra_options,
               const std::vector<std::string>& flags) {
  // The defaults match the import command: owner admins, the probe's own default prefix, no
  // selector, precedence 400.
  spec::ImportOptions options{"admins", default_prefix, std::nullopt, 400};
  ImportExtras extras;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Flags are checked first and only create their extras entry with no values, so giving one
    // twice changes nothing.
    if (std::count(flags.begin(), flags.end(), a)) {
      extras[a];
      continue;
    }
    // Any argument that is not a known option is taken as a path unless it starts with "--", so no
    // path beginning with "--" can be given.
    bool known = a == "--owner" || a == "--prefix" || a == "--selector" || a == "--precedence" ||
                 std::count(extra_options.begin(), extra_options.end(), a);
    if (!known) {
      if (a.starts_with("--")) return usage_error("import-" + kind + ": unknown option " + a);
      paths.push_back(a);
      continue;
    }
    // Each known option takes the next argument as its value, even one starting with "--":
    // "--owner --prefix" sets owner to "--prefix".
    if (i + 1 == args.size()) return usage_error("import-" + kind + ": " + a + " needs a value");
    const std::string& value = args[++i];
    if (a == "--owner") {
      options.owner = value;
    } else if (a == "--prefix") {
      options.prefix = value;
    } else if (a == "--precedence") {
      // The whole value must parse as an integer. "12x" stops at "x" and is rejected, as is an
      // empty value or one out of the precedence type's range.
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.precedence);
      if (ec != std::errc() || end != value.data() + value.size())
        return usage_error("import-" + kind + ": --precedence takes an integer");
    } else if (a == "--selector") {
      auto selector = parse_selector_short_form(value);
      if (!selector) {
        err(selector.error().chain() + "\n");
        return 1;
      }
      // The short form is stored as selector JSON. A later --selector replaces an earlier one, as
      // a repeated --owner, --prefix or --precedence does.
      options.selector = selector_to_json(*selector);
    } else {
      // The importer's own options keep every value given, in order.
      extras[a].push_back(value);
    }
  }
  // Exactly one path is required; this is checked only after all options are read.
  if (paths.size() != 1) return usage_error("import-" + kind + " takes one PATH");
  auto run = importer(paths[0], options, extras);
  if (!run) {
    err(run.error().chain() + "\n");
    return 1;
  }
  print_import_run(*run);
  return 0;
}

}  // namespace

// Builds the usage text from the options, then registers import-KIND. The Command is a temporary,
// so only its registration outlives this constructor, with the handler capturing everything by
// copy.
ImportProbe::ImportProbe(std::string kind, std::string default_prefix, Importer importer,
                         std::vector<std::string> extra_options, std::vector<std::string> flags) {
  std::string usage = "[--owner TEAM] [--prefix DIR] [--selector SHORT] [--precedence N]";
  for (const std::string& f : flags) usage += " [" + f + "]";
  for (const std::string& o : extra_options) usage += " [" + o + " VALUE]...";
  usage += " PATH";
  Command("import-" + kind, usage,
          [=](Args args) {
            return run_import(args, kind, default_prefix, importer, extra_options, flags);
          });
}

namespace {

// import-assemble PLAN.json: {"options":{"owner","prefix","selector"?,
// "precedence"},"layers":[{"name","path","source","agentKind","spec",
// "instances","warnings"}],"dedupe":bool}
Command assemble_cmd("import-assemble", "PLAN.json", [](Args args) {
  if (args.size() != 1) return usage_error("import-assemble takes one PLAN.json");
  auto text = read_file(args[0]);
  if (!text) {
    err(text.error().chain() + "\n");
    return 1;
  }
  // A plan that is not JSON is a usage error. Anything thrown while reading the plan below, such
  // as from at() on a missing key, is caught and also reported as a usage error.
  auto plan = json::parse(*text);
  if (!plan) return usage_error(plan.error().chain());
  ImportRun run;
  try {
    const Json& o = plan->at("options");
    // Missing options fall back to run_import's defaults with layers/imported as prefix. A
    // selector, if present, is taken as JSON as it stands, not as short form.
    spec::ImportOptions options{o.value("owner", "admins"), o.value("prefix", "layers/imported"),
                                std::nullopt, o.value("precedence", int64_t{400})};
    if (o.contains("selector")) options.selector = o.at("selector");
    // Each layer is assembled on its own. The first failure exits 1 with nothing printed on
    // standard output.
    for (const Json& l : plan->at("layers")) {
      spec::ImportedLayer layer;
      layer.name = l.value("name", "");
      layer.path = l.value("path", "");
      layer.source = l.value("source", "");
      layer.agent_kind = l.value("agentKind", "");
      layer.warnings = l.value("warnings", std::vector<std::string>{});
      layer.spec_entries = l.value("spec", Json::object());
      layer.instances = l.value("instances", Json::object());
      auto file = spec::assemble_imported_layers(std::move(layer), options);
      if (!file) {
        err(file.error().chain() + "\n");
        return 1;
      }
      run.items.push_back(std::move(*file));
    }
    // Name deduplication runs over all assembled files at once, only after every layer succeeded.
    if (plan->value("dedupe", false)) spec::dedupe_imported_file_names(run.items);
  } catch (const std::exception& e) {
    return usage_error(std::string("import-assemble: bad plan: ") + e.what());
  }
  print_import_run(run);
  return 0;
});

}  // namespace
}  // namespace qm::probe
