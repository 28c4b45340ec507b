/*
 * Turns one converted source into a Layer file text plus any Secret files, and renames clashing
 * files across several imports. imported_layer_of fills an ImportedLayer. assemble_imported_layers
 * then rewrites date-times, moves credentials into Secrets, and wraps the instances in a Layer
 * document. It runs that document and each Secret through build_imported_object, which strips
 * nulls, writes TOML and checks the result with the spec loader. dedupe_imported_file_names later
 * renames repeated paths and the layer name inside the text. Warnings travel on each ImportedFile;
 * when a step fails, they travel on the Error as ImportWarnings, with earlier warnings ahead of
 * later ones.
 */
#include "spec/import/imported_layers.h"

#include <variant>

#include "base/text.h"
#include "spec/import/imported_credentials.h"
#include "spec/import/imported_names.h"
#include "spec/read_error.h"
#include "spec/spec_file.h"
#include "toml/toml.h"

namespace qm::spec {

Result<BuiltObject> build_imported_object(const std::string& path, Json document,
                                          std::vector<std::string>& warnings) {
  // Nulls go first, so a document that is null at the top fails the map check below; an array
  // gives "invalid type: sequence, expected a map".
  Json stripped = strip_nulls(std::move(document));
  if (!stripped.is_object())
    return Error("invalid type: " + describe_value(stripped) + ", expected a map");
  // Conversion can fail on values that TOML cannot hold, such as a u64 of 18446744073709551615,
  // which gives "u64 value was too large".
  auto table = toml::table_from_json(stripped);
  if (!table) return Error(table.error().chain());
  std::string text = toml::write(*table);
  // The loader's answer is one of three: an error when limits are broken, a LoadedSpec with
  // canonical text, or Diagnostics listing findings.
  Result<SpecFileResult> checked = load_written_spec_file(path, text, std::move(*table));
  // Checked before anything is written: a file over the limits is refused
  // by every later load, so writing it would only look like success.
  if (!checked)
    return Error::with_payload(path + ": over the spec loader's limits: " + checked.error().message(),
                               OverSpecLimits{path, checked.error().message()});
  SpecFileResult& loaded = *checked;
  // A clean pass returns the canonical text and adds no warnings.
  if (auto* ok = std::get_if<LoadedSpec>(&loaded)) return BuiltObject{path, ok->canonical};
  // Each warning names the file it belongs to: a layer and the Secret files
  // beside it share most of their metadata, so one finding of both would
  // otherwise read as the same warning twice.
  for (const Diagnostic& d : std::get<Diagnostics>(loaded))
    warnings.push_back(path + ": " + (d.path ? *d.path + ": " : "") + d.message);
  // With findings, the plain written text is returned, so the file is still produced and only the
  // warnings report the findings.
  return BuiltObject{path, std::move(text)};
}

namespace {

// How a layer records the source it was imported from.
constexpr std::string_view kImportedFrom = "Imported from ";

// The spec loader refuses date-times in option values, so a layer holding
// one would never load: they are written as their RFC 3339 text instead.
void date_times_as_text(Json& value, std::string& path, const std::string& instance,
                        std::vector<std::string>& warnings) {
  // `path` is shared through the recursion: each visit appends ".part" and cuts it back at the
  // end, so siblings never see each other's parts. For example, options {"windows": [{"from":
  // date}]} is reported as "windows.0.from".
  auto visit = [&](std::string_view part, Json& child) {
    // Scalars can neither be the date-time marker nor hold one, so they are skipped without
    // touching the path.
    if (!child.is_structured()) return;
    size_t size = path.size();
    if (!path.empty()) path += '.';
    path += part;
    // A date-time arrives as a table of exactly one member, keyed toml::kDateTimeMember, with a
    // string value; that table is replaced in place by the string.
    if (child.is_object() && child.size() == 1 && child.begin().key() == toml::kDateTimeMember &&
        child.begin()->is_string()) {
      std::string text = std::move(child.begin()->get_ref<std::string&>());
      warnings.push_back(instance + ": option " + path + " is a date-time; written as the string " +
                         quoted(text));
      child = std::move(text);
    } else {
      date_times_as_text(child, path, instance, warnings);
    }
    path.resize(size);
  };
  if (value.is_object()) {
    for (auto& [key, child] : value.get_ref<Json::object_t&>()) visit(key, child);
  } else if (value.is_array()) {
    auto& items = value.get_ref<Json::array_t&>();
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].is_structured()) visit(std::to_string(i), items[i]);
  }
}

// The name inside a layer text, renamed with the suffix its path took;
// the text stays canonical when it was.
std::string renamed_layer_text(const std::string& path, const std::string& text,
                               const std::string& suffix) {
  auto doc = toml::parse(text);
  // Text that does not parse, or that has no string metadata.name, comes back unchanged.
  if (!doc) return text;
  toml::Value* metadata = doc->root.find("metadata");
  toml::Value* name = metadata && metadata->is_table() ? metadata->as_table().find("name") : nullptr;
  if (!name || !name->is_string()) return text;
  *name = toml::Value(name->as_string() + suffix);
  std::string plain = toml::write(doc->root);
  SpecFileResult loaded = load_spec_file(path, plain);
  if (auto* ok = std::get_if<LoadedSpec>(&loaded)) return ok->canonical;
  // A renamed layer that has findings keeps its plain written text, the same form
  // build_imported_object gives such a layer.
  return plain;
}

}  // namespace

Result<ImportedFile> assemble_imported_layers(ImportedLayer layer, const ImportOptions& options) {
  ImportedFile file;
  // The same `names` is passed to every move_credentials call of this layer.
  SecretNames names;
  std::vector<std::string> secrets;
  for (auto& [key, body] : layer.instances.items()) {
    // Every instance key is listed, including those whose body has no options.
    file.instances.push_back(key);
    if (!body.is_object() || !body.contains("options")) continue;
    Json& instance_options = body["options"];
    std::string path;
    // `path` starts empty for each instance, so warnings name option paths relative to that
    // instance's options.
    date_times_as_text(instance_options, path, key, layer.warnings);
    // Each warning names the option path and the new Secret, never the credential's value.
    for (MovedCredential& moved : move_credentials(instance_options, {layer.name, key}, names)) {
      layer.warnings.push_back(key + ": option " + moved.path +
                               " looks like a credential; it is now Secret " + moved.secret +
                               ": set its value");
      secrets.push_back(std::move(moved.secret));
    }
  }

  // spec_entries is the base only when it is an object; the four keys set below overwrite any
  // entries of the same name.
  Json spec = layer.spec_entries.is_object() ? std::move(layer.spec_entries) : Json::object();
  spec["precedence"] = options.precedence;
  spec["agentKind"] = layer.agent_kind;
  // An absent selector is written as an empty table, which appears as "selector = {}".
  spec["selector"] = options.selector ? *options.selector : Json::object();
  spec["instances"] = std::move(layer.instances);

  Json document = {
      {"apiVersion", "v1"},
      {"kind", "Layer"},
      {"metadata",
       {{"name", layer.name},
        {"owner", options.owner},
        {"description", std::string(kImportedFrom) + layer.source}}},
      {"spec", std::move(spec)},
  };
  Result<BuiltObject> layer_object = build_imported_object(layer.path, std::move(document), layer.warnings);
  // On failure, the warnings gathered so far ride on the error rather than being lost.
  if (!layer_object) return with_import_warnings(std::move(layer_object).error(), std::move(layer.warnings));
  BuiltObject built = std::move(*layer_object);
  file.source = std::move(layer.source);
  file.path = std::move(built.path);
  file.text = std::move(built.text);
  file.warnings = std::move(layer.warnings);
  // Secrets are built after the layer, so their findings follow the layer's in file.warnings.
  for (std::string& name : secrets) {
    Json secret =
        imported_secret_document(name, options, "Credential imported from " + file.source);
    Result<BuiltObject> secret_object =
        build_imported_object("secrets/" + name + ".toml", std::move(secret), file.warnings);
    // A Secret that fails discards the layer already built; only the error is returned, carrying
    // every warning so far.
    if (!secret_object) return with_import_warnings(std::move(secret_object).error(), std::move(file.warnings));
    BuiltObject built = std::move(*secret_object);
    file.files.emplace_back(std::move(built.path), std::move(built.text));
    // `files` and `secrets` are filled together, so their entries stay in the same order.
    file.secrets.push_back(std::move(name));
  }
  return file;
}

// Relies on dedupe_imported_paths keeping the list's order and size, so paths[i] still belongs to
// files[i].
void dedupe_imported_file_names(std::vector<ImportedFile>& files) {
  std::vector<std::string> paths;
  for (const ImportedFile& f : files) paths.push_back(f.path);
  dedupe_imported_paths(paths);
  for (size_t i = 0; i < files.size(); ++i) {
    if (paths[i] == files[i].path) continue;
    // Two layers of one name would clash in the working copy as surely as
    // two files of one path: the name takes the same "-2" suffixes.
    std::string_view before(files[i].path), after(paths[i]);
    // The suffix is the part that was added before ".toml": "layers/imported/web.toml" renamed to
    // "layers/imported/web-2-2.toml" gives "-2-2".
    if (before.ends_with(".toml")) before.remove_suffix(5);
    // A renamed path always ends in ".toml", because dedupe_imported_paths appends "-2.toml".
    after.remove_suffix(5);
    std::string suffix(after.substr(before.size()));
    files[i].text = renamed_layer_text(paths[i], files[i].text, suffix);
    // The spec check's warnings name the file by the path it had then.
    std::string was = files[i].path + ": ";
    // Only warnings that start with the old path are rewritten; warnings of the Secrets beside the
    // layer keep their own paths.
    for (std::string& warning : files[i].warnings)
      if (warning.starts_with(was)) warning = paths[i] + ": " + warning.substr(was.size());
    // The path is replaced last, because `was` and the loop above need the old one.
    files[i].path = std::move(paths[i]);
  }
}

// The earlier warnings come first and the error's own follow; with none at all, the error is
// returned untouched.
Error with_import_warnings(Error error, std::vector<std::string> earlier) {
  if (const ImportWarnings* own = error.find<ImportWarnings>())
    earlier.insert(earlier.end(), own->warnings.begin(), own->warnings.end());
  if (earlier.empty()) return error;
  return std::move(error.attach(ImportWarnings{std::move(earlier)}));
}

std::vector<std::string> import_warnings_of(const Error& error) {
  const ImportWarnings* carried = error.find<ImportWarnings>();
  return carried ? carried->warnings : std::vector<std::string>{};
}

std::vector<std::string> warnings_of(const std::vector<ImportedFile>& files) {
  std::vector<std::string> out;
  for (const ImportedFile& f : files) out.insert(out.end(), f.warnings.begin(), f.warnings.end());
  return out;
}

// Reads back the description written by assemble_imported_layers: "Imported from conf.d/web.conf"
// gives "conf.d/web.conf". A metadata entry that is not a table, a missing or non-string
// description, or any other prefix gives nullopt.
std::optional<std::string> imported_layer_source(std::string_view text) {
  auto doc = toml::parse(text);
  if (!doc) return std::nullopt;
  const toml::Value* metadata = doc->root.find("metadata");
  const toml::Value* description =
      metadata && metadata->is_table() ? metadata->as_table().find("description") : nullptr;
  if (!description || !description->is_string()) return std::nullopt;
  std::string_view said = description->as_string();
  if (!said.starts_with(kImportedFrom)) return std::nullopt;
  return std::string(said.substr(kImportedFrom.size()));
}

ImportedLayer imported_layer_of(std::string source, std::string_view kind, Json instances,
                                std::vector<std::string> warnings, const ImportOptions& options) {
  ImportedLayer layer;
  // For source "conf.d/web.conf", the name is "imported-web", and with prefix "layers/imported"
  // the path is "layers/imported/web.toml".
  layer.name = imported_file_name(source, kind);
  layer.path = imported_file_path(options.prefix, layer.name);
  layer.source = std::move(source);
  layer.warnings = std::move(warnings);
  layer.agent_kind = std::string(kind);
  layer.instances = std::move(instances);
  return layer;
}

}  // namespace qm::spec
