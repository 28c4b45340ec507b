/*
 * Turns one Logstash pipeline file, or every regular file of a directory, into imported layers,
 * one per file. import_logstash_pipeline reads each file and hands its text to
 * convert_logstash_plugins, which parses it with parse_lscl_config and then walks each section
 * with walk_sections. walk_sections goes depth-first through branches, carrying the enclosing
 * conditions as WhenTerm lists, and plugin_to_instance turns each plugin into an instance keyed
 * "section.plugin.id". A FileState collects one file's instances and warnings. One
 * LogstashIdRegistry spans the whole import, so ids stay unique and filter order numbers keep
 * rising from file to file in the order the files are converted.
 */
#include <fmt/format.h>

#include "base/text.h"
#include "importers/common/listing.h"
#include "importers/logstash/logstash.h"
#include "spec/import/imported_names.h"

namespace qm::importers {

namespace fs = std::filesystem;

namespace {

// Per-file accumulator: instances keyed "section.plugin.id" and the warnings that go into that
// file's layer; escapes is copied in so the helpers read strings the same way the parser did.
struct FileState {
  std::vector<std::string> warnings;
  Json instances = Json::object();
  bool escapes = false;
};

// Gives "" for a value outside the three enumerators.
const char* section_name(LsclSectionKind kind) {
  switch (kind) {
    case LsclSectionKind::input: return "input";
    case LsclSectionKind::filter: return "filter";
    case LsclSectionKind::output: return "output";
  }
  return "";
}

// Accepts only lowercase ASCII letters, digits and '_'; "Bad-Name" fails at 'B' and an empty name
// fails outright.
bool is_plugin_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The id is chosen as follows: a written id is taken out of the options (a non-string such as 42
// is dumped to "42"), then sanitized. If nothing usable is left, the plugin name is used, so "!!!"
// on drop becomes "drop". A "quillmesh" prefix gets "c_" in front. registry.ids.take then makes
// the id unique (grok, grok-2, grok-3).
void plugin_to_instance(FileState& state, LogstashIdRegistry& registry, const LsclPlugin& plugin,
                        LsclSectionKind kind, const std::vector<WhenTerm>& terms) {
  const std::string section = section_name(kind);
  if (!is_plugin_name(plugin.name)) {
    state.warnings.push_back(fmt::format("{} plugin {}: not a plugin name Quillmesh keys; skipped",
                                         section, quoted(plugin.name)));
    return;
  }
  Json options = values_to_json(plugin.attributes, state.escapes);

  std::optional<std::string> written;
  // Erased so the id is not kept as an ordinary option as well.
  if (auto found = options.find("id"); found != options.end()) {
    written = found->is_string() ? found->get<std::string>() : json::dump(*found);
    options.erase(found);
  }
  std::string id = written ? spec::sanitize_import_id(*written, "_") : std::string();
  if (id.empty()) id = plugin.name;
  // This also applies to ids taken from the plugin name, so a plugin named quillmesh becomes
  // "c_quillmesh".
  if (id.starts_with("quillmesh")) id = "c_" + id;
  id = registry.ids.take(id);
  // Only a written id that changed is reported; ids that come from the plugin name are renamed
  // without a warning.
  if (written && id != *written)
    state.warnings.push_back(fmt::format(
        "{} {} id {}: renamed to {} (ids are [a-z0-9_-], unique; quillmesh* is reserved)", section,
        plugin.name, quoted(*written), quoted(id)));

  const std::string key = fmt::format("{}.{}.{}", section, plugin.name, id);
  for (const auto& [option, hash_key] : repeated_lscl_hash_keys(plugin.attributes, state.escapes))
    state.warnings.push_back(fmt::format(
        "{}: option {}: hash key {} given twice; the later value is kept", key, option,
        quoted(hash_key)));

  // Inputs lose their condition and a warning records it; the other sections store it as the
  // "when" option, replacing any "when" written on the plugin.
  if (!terms.empty()) {
    std::string when = join_when_terms(terms);
    if (kind == LsclSectionKind::input)
      state.warnings.push_back(
          fmt::format("input.{}.{}: inputs take no condition; {} dropped", plugin.name, id, when));
    else
      options["when"] = std::move(when);
  }
  // Post-increment gives 0, 10, 20, ... Skipped plugins returned earlier and take no number, and
  // the counter lives in the registry, so it carries over to the next file.
  if (kind == LsclSectionKind::filter) options["order"] = 10 * registry.filter_count++;

  // Only top-level string options are scanned; a string inside an array or a hash is not checked.
  for (const auto& [option, v] : options.items())
    if (v.is_string() && v.get_ref<const std::string&>().find("@{quillmesh") != std::string::npos)
      state.warnings.push_back(
          fmt::format("{}: option {} holds the reserved text @{{quillmesh", key, option));
  state.instances[key] = Json{{"options", std::move(options)}};
}

// Visits items in source order; terms holds the conditions of every enclosing clause.
void walk_sections(FileState& state, LogstashIdRegistry& registry,
                   const std::vector<LsclItem>& items, LsclSectionKind kind,
                   const std::vector<WhenTerm>& terms) {
  for (const LsclItem& item : items) {
    if (const auto* plugin = std::get_if<LsclPlugin>(&item.node)) {
      plugin_to_instance(state, registry, *plugin, kind, terms);
      continue;
    }
    const auto& branch = std::get<LsclBranch>(item.node);
    // A copy per branch, so terms added here never reach sibling items.
    std::vector<WhenTerm> inner = terms;
    for (const LsclClause& clause : branch.clauses) {
      // While clause i is walked, inner holds the enclosing terms, the earlier clauses negated,
      // and this clause. For example, with if [a] ... else if [c], p4 gets "!([a]) and ([c])".
      inner.push_back({false, clause.condition_text});
      walk_sections(state, registry, clause.body, kind, inner);
      // Later clauses and the else hold where this clause did not.
      inner.back().negated = true;
    }
    // After the loop every clause is negated, so the else body runs under the negation of all of
    // them.
    if (branch.else_body) walk_sections(state, registry, *branch.else_body, kind, inner);
  }
}

// The ParseError payload carries the line, so callers can recover it with
// error.find<spec::ParseError>().
Error parse_error(std::string message, std::optional<uint32_t> line) {
  return Error::with_payload(message, spec::ParseError{line, message});
}

}  // namespace

// A lone positive term is returned verbatim, line breaks included. Otherwise each term is wrapped;
// [a] plus a negated [b] gives "([a]) and !([b])". An empty list gives "".
std::string join_when_terms(const std::vector<WhenTerm>& terms) {
  if (terms.size() == 1 && !terms[0].negated) return terms[0].text;
  std::string out;
  for (const WhenTerm& t : terms) {
    if (!out.empty()) out += " and ";
    out += (t.negated ? "!(" : "(") + t.text + ")";
  }
  return out;
}

Result<spec::ImportedFile> convert_logstash_plugins(LogstashIdRegistry& registry,
                                                    const std::string& file_name,
                                                    std::string_view text,
                                                    const spec::ImportOptions& options,
                                                    bool escapes) {
  auto parsed = parse_lscl_config(text, escapes);
  if (const auto* e = std::get_if<LsclError>(&parsed)) {
    std::optional<uint32_t> line;
    // The parser reports a 64-bit line; a line beyond uint32 is left unset rather than truncated.
    if (e->line <= UINT32_MAX) line = static_cast<uint32_t>(e->line);
    return parse_error(file_name + ": " + e->display(), line);
  }
  const LsclConfig& config = std::get<LsclConfig>(parsed);
  FileState state;
  state.escapes = escapes;
  // Each section starts with no enclosing conditions.
  for (const LsclSection& s : config.sections) walk_sections(state, registry, s.items, s.kind, {});
  // A file whose plugins were all skipped, or that holds only comments, is an error; its warnings
  // are kept with it.
  if (state.instances.empty())
    return spec::with_import_warnings(Error(file_name + ": no plugins"), std::move(state.warnings));

  return spec::assemble_imported_layers(
      spec::imported_layer_of(file_name, "logstash", std::move(state.instances), std::move(state.warnings), options),
      options);
}

// One registry for the whole call shares ids and filter order numbers across all files.
Result<std::vector<spec::ImportedFile>> import_logstash_pipeline(const InputPath& input,
                                                                 const spec::ImportOptions& options,
                                                                 bool escapes) {
  const fs::path& path = input.read;
  LogstashIdRegistry registry;
  return spec::import_files([&](std::vector<spec::ImportedFile>& files) -> Status {
    // A regular file is imported alone, named by shown_name; anything else is listed as a
    // directory.
    if (importers::is_regular_file(path)) {
      std::string text = TRY(read_text_file(path));
      files.push_back(TRY(convert_logstash_plugins(registry, shown_name(path), text, options, escapes)));
      return {};
    }
    // Editor backups ("main.conf~") are not part of the pipeline.
    for (const ListedFile& f : TRY(list_regular_files(path))) {
      if (f.name.ends_with('~')) continue;
      std::string text = TRY(read_text_file(f.path));
      files.push_back(TRY(convert_logstash_plugins(registry, f.name, text, options, escapes)));
    }
    // Reached when every listed file ended in '~' or the directory held no regular files.
    if (files.empty()) return Error(input.shown() + ": no config files");
    // main.conf and main.cfg would both be written to main.toml.
    spec::dedupe_imported_file_names(files);
    return {};
  });
}

}  // namespace qm::importers
