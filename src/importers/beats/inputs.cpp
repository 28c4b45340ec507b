// The inputs of a Beats configuration as Elastic Agent instances, and the
// one layer of an import. Log inputs are rewritten as filestream inputs,
// which Elastic Agent runs in their place.
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "importers/beats/beats.h"
#include "importers/common/listing.h"
#include "spec/import/imported_names.h"

namespace qm::importers {

namespace {

// Input types Elastic Agent runs as they are.
constexpr std::array<std::string_view, 14> kAgentInputTypes = {
    "filestream", "winlog", "journald",      "syslog", "tcp",       "udp",        "unix",
    "http_endpoint", "httpjson", "cel",      "kafka",  "aws-s3",    "gcp-pubsub", "azure-eventhub"};

// Log options that filestream names otherwise, in the order they move.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kRenamedLogOptions = {{
    {"exclude_files", "prospector.scanner.exclude_files"},
    {"recursive_glob.enabled", "prospector.scanner.recursive_glob"},
    {"symlinks", "prospector.scanner.symlinks"},
    {"scan_frequency", "prospector.scanner.check_interval"},
    {"close_inactive", "close.on_state_change.inactive"},
    {"close_renamed", "close.on_state_change.renamed"},
    {"close_removed", "close.on_state_change.removed"},
    {"close_eof", "close.reader.on_eof"},
    {"close_timeout", "close.reader.after_interval"},
    {"harvester_buffer_size", "buffer_size"},
    {"max_bytes", "message_max_bytes"},
    {"backoff", "backoff.init"},
    {"max_backoff", "backoff.max"},
}};

// Log options that filestream reads under the same name.
constexpr std::array<std::string_view, 16> kKeptLogOptions = {
    "id",       "paths",     "encoding",         "include_lines", "exclude_lines",
    "ignore_older", "clean_inactive", "clean_removed", "harvester_limit", "fields",
    "fields_under_root", "tags", "processors",   "pipeline",      "keep_null",
    "publisher_pipeline"};

// The members of a log input's json section that move unchanged into the ndjson parser.
// keys_under_root is taken before these, and any member not listed here is warned about and
// dropped.
constexpr std::array<std::string_view, 6> kNdjsonMembers = {
    "overwrite_keys", "add_error_key", "message_key", "expand_keys", "document_id",
    "ignore_decoding_error"};

// The members of a log input's multiline section that move unchanged into the multiline parser.
// type is taken on its own, with "pattern" as its default.
constexpr std::array<std::string_view, 8> kMultilineMembers = {
    "pattern", "negate", "match", "max_lines", "timeout", "flush_pattern", "count_lines",
    "skip_newline"};

// Takes a plain member: names here hold no dot.
std::optional<Json> take(Json& object, std::string_view name) {
  // Only an absent member gives nullopt. A member holding null is still returned as a value, and
  // it is erased from `object` in either case, so the caller owns what it took.
  auto member = object.find(std::string(name));
  if (member == object.end()) return std::nullopt;
  Json value = std::move(*member);
  object.erase(member);
  return value;
}

// Names missing from `from` are skipped. A name that is present overwrites any member of the same
// name already in `to`.
template <size_t N>
void move_members(Json& from, Json& to, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names)
    if (auto value = take(from, name)) to[std::string(name)] = std::move(*value);
}

// One warning per member left in `object`, as "label: what.key why". For example, a leftover foo
// in json gives "filebeat.yml: input log-1: json.foo has no ndjson parser equivalent; not
// imported".
void warn_left(const Json& object, std::vector<std::string>& warnings, const std::string& label,
               std::string_view what, std::string_view why) {
  for (const auto& [key, value] : object.items())
    warnings.push_back(fmt::format("{}: {}.{} {}", label, what, key, why));
}

// Empties `input` into a new filestream stream, in this order: parsers, renamed options, dropped
// options, kept options, then leftovers. Because leftovers are written last, a leftover such as
// close replaces whatever close_eof had written under close.
Json rewrite_log_input(Json& input, const std::string& label, std::vector<std::string>& warnings) {
  warnings.push_back(label +
                     ": log converted to filestream; files are read again from the start unless "
                     "their state is migrated");
  Json stream = Json::object();
  Json parsers = Json::array();
  // A json or multiline member that is not an object is still removed, but it yields no parser and
  // no warning. This is why {json: 1} imports silently.
  if (auto json = take(input, "json"); json && json->is_object()) {
    auto under_root = take(*json, "keys_under_root");
    // Only keys_under_root exactly true gives target "". Absent, false or any other value gives
    // "json".
    Json parser = {{"target", under_root == Json(true) ? "" : "json"}};
    move_members(*json, parser, kNdjsonMembers);
    warn_left(*json, warnings, label, "json", "has no ndjson parser equivalent; not imported");
    parsers.push_back({{"ndjson", std::move(parser)}});
  }
  if (auto multiline = take(input, "multiline"); multiline && multiline->is_object()) {
    Json parser = {{"type", take(*multiline, "type").value_or("pattern")}};
    move_members(*multiline, parser, kMultilineMembers);
    warn_left(*multiline, warnings, label, "multiline",
              "has no multiline parser equivalent; not imported");
    parsers.push_back({{"multiline", std::move(parser)}});
  }
  // parsers is added only when json or multiline produced something, so a plain input gets no
  // empty list.
  if (!parsers.empty()) stream["parsers"] = std::move(parsers);
  // Keys are looked up and stored by dotted path, so the unfolded recursive_glob: {enabled: false}
  // is found, and close_eof lands as close: {reader: {on_eof: ...}}, created on the way.
  for (const auto& [from, to] : kRenamedLogOptions)
    if (auto value = take_dotted_value(input, from)) insert_dotted_value(stream, to, std::move(*value));
  // backoff_factor is dropped whatever its value. tail_files is warned about only when it is
  // exactly true, and is dropped silently otherwise.
  if (take(input, "backoff_factor"))
    warnings.push_back(label + ": backoff_factor has no filestream equivalent; not imported");
  if (take(input, "tail_files") == Json(true))
    warnings.push_back(label +
                       ": tail_files has no filestream equivalent (ignore_inactive comes closest); "
                       "not imported");
  move_members(input, stream, kKeptLogOptions);
  // By now `input` holds only options that no table names. Each is copied into the stream under
  // its own name, with a warning.
  for (auto& [key, value] : input.items()) {
    warnings.push_back(fmt::format("{}: {} is not a known log option; kept as is, check it", label, key));
    stream[key] = std::move(value);
  }
  return stream;
}

// An input together with the name of the file it was read from (the main file or an external input
// file). Warnings about the input use that name.
struct SourcedInput {
  std::string source;
  Json value;
};

// Removes filebeat.inputs, filebeat.config.inputs and both module keys from `top`, so that
// warn_leftovers never reports them. The inputs come first from the main file, then from each
// external file in order.
Result<std::vector<SourcedInput>> filebeat_inputs(Json& top, const BeatsConfigFile& file,
                                                  std::vector<std::string>& warnings) {
  std::vector<SourcedInput> inputs;
  // A filebeat.inputs that is not a list is still removed from `top`, and nothing is imported from
  // it.
  if (auto list = take_dotted_value(top, "filebeat.inputs"); list && list->is_array())
    for (Json& input : *list) inputs.push_back({file.name, std::move(input)});
  if (auto config = take_dotted_value(top, "filebeat.config.inputs"); config && config->is_object()) {
    // Without external files, the inputs the configuration points to were never read. The warning
    // names the path when it is a string, and "?" otherwise.
    if (file.external_inputs.empty()) {
      auto path = config->find("path");
      warnings.push_back(fmt::format(
          "{}: filebeat.config.inputs ({}) are not imported; import the directory", file.name,
          path != config->end() && path->is_string() ? path->get<std::string>() : "?"));
    }
    for (const ExternalInputFile& external : file.external_inputs) {
      // A parse failure in any external file aborts the whole conversion through TRY. A file that
      // parses but is not a list is only skipped.
      Json parsed = TRY(parse_beats_yaml(external.name, external.text));
      if (!parsed.is_array()) {
        warnings.push_back(external.name + ": not a list of inputs; skipped");
        continue;
      }
      for (Json& input : parsed) inputs.push_back({external.name, std::move(input)});
    }
  }
  // Modules are never imported, only named in warnings. For a list, each object element with a
  // string module gives a name: [{module: nginx}, 3] warns once, for nginx. For anything else, the
  // path is used when it is a string, and "modules.d" otherwise.
  for (std::string_view key : {"filebeat.modules", "filebeat.config.modules"}) {
    auto modules = take_dotted_value(top, key);
    if (!modules) continue;
    std::vector<std::string> names;
    if (modules->is_array()) {
      for (const Json& m : *modules)
        if (m.is_object() && m.contains("module") && m["module"].is_string())
          names.push_back(m["module"].get<std::string>());
    } else {
      auto path = modules->is_object() ? modules->find("path") : modules->end();
      names.push_back(modules->is_object() && path != modules->end() && path->is_string()
                          ? path->get<std::string>()
                          : "modules.d");
    }
    for (const std::string& name : names)
      warnings.push_back(fmt::format(
          "{}: module {} needs its Elastic integration package; not imported", file.name, name));
  }
  return inputs;
}

// Each object event log gets type "winlog", which overwrites any type it names, so {name: Sys,
// type: x} becomes a winlog input. Non-object elements pass through, to be skipped later as "not a
// table".
std::vector<SourcedInput> winlogbeat_inputs(Json& top, const BeatsConfigFile& file) {
  std::vector<SourcedInput> inputs;
  if (auto list = take_dotted_value(top, "winlogbeat.event_logs"); list && list->is_array()) {
    for (Json& input : *list) {
      if (input.is_object()) input["type"] = "winlog";
      inputs.push_back({file.name, std::move(input)});
    }
  }
  return inputs;
}

// File-level settings turned into one processor list, which every input of the file receives:
// add_fields first, then add_tags, then the file's own processors in their order.
Json file_processors(Json& top) {
  Json processors = Json::array();
  if (auto fields = take_dotted_value(top, "fields"); fields && fields->is_object()) {
    // fields_under_root is taken only when fields is an object. Otherwise it stays in `top` and is
    // reported as a leftover.
    auto under_root = take_dotted_value(top, "fields_under_root");
    processors.push_back(
        {{"add_fields",
          {{"target", under_root == Json(true) ? "" : "fields"}, {"fields", std::move(*fields)}}}});
  }
  if (auto tags = take_dotted_value(top, "tags"); tags && tags->is_array())
    processors.push_back({{"add_tags", {{"tags", std::move(*tags)}}}});
  if (auto list = take_dotted_value(top, "processors"); list && list->is_array())
    for (Json& p : *list) processors.push_back(std::move(p));
  return processors;
}

// A non-empty object is reported member by member, so setup: {ilm: ..., kibana: ...} gives
// "setup.ilm is not imported" and "setup.kibana is not imported". Scalars, lists and empty objects
// such as queue: {} are reported by their own key.
void warn_leftovers(const Json& top, const std::string& file, std::vector<std::string>& warnings) {
  for (const auto& [key, value] : top.items()) {
    if (value.is_object() && !value.empty()) {
      warn_left(value, warnings, file, key, "is not imported");
    } else {
      warnings.push_back(fmt::format("{}: {} is not imported", file, key));
    }
  }
}

}  // namespace

Result<BeatsFileResult> convert_beats_inputs(BeatKind kind, const BeatsConfigFile& file,
                                             bool several, std::vector<std::string>& warnings,
                                             spec::SecretNames& secret_names) {
  // Each step below removes from `top` what it consumes. The output is taken first, so its warning
  // comes before any input warning, and warn_leftovers runs last so that it sees only what nothing
  // took.
  Json top = TRY(parse_beats_yaml(file.name, file.text));
  // A list, a scalar or an empty text is rejected here as the top level.
  if (!top.is_object()) return Error(file.name + ": the top level is not a table");
  BeatsFileResult result;
  result.route = convert_beats_output(top, file.name, kind, warnings, secret_names);
  Json processors = file_processors(top);
  std::vector<SourcedInput> inputs = kind == BeatKind::filebeat ? TRY(filebeat_inputs(top, file, warnings))
                                                                 : winlogbeat_inputs(top, file);
  warn_leftovers(top, file.name, warnings);

  // Used to prefix ids only when the import has several files, so that inputs of different files
  // keep apart. For example, Other.yml gives "other".
  const std::string stem = spec::sanitize_import_id(file_stem(file.name), "");
  for (size_t i = 0; i < inputs.size(); ++i) {
    // n counts every list position, skipped ones included. For example, the second input of [x,
    // {type: tcp}] becomes tcp-2.
    const size_t n = i + 1;
    auto& [source, input] = inputs[i];
    if (!input.is_object()) {
      warnings.push_back(fmt::format("{}: input {} is not a table; skipped", source, n));
      continue;
    }
    auto written_type = take(input, "type");
    // A missing or non-string type means log. The comparison with "log" is case-sensitive, so
    // "Log" is kept as an unknown type.
    std::string type = written_type && written_type->is_string() ? written_type->get<std::string>() : "log";
    // Once an id member exists, name is never consulted, even when id is not a string. So {type:
    // tcp, id: 7, name: n} at position 3 falls back to "tcp-3". An id that sanitizes to nothing,
    // such as '..', falls back the same way.
    auto written_id = input.find(input.contains("id") ? "id" : "name");
    std::string id = written_id != input.end() && written_id->is_string()
                         ? spec::sanitize_import_id(written_id->get<std::string>(), "")
                         : "";
    if (id.empty()) id = fmt::format("{}-{}", spec::sanitize_import_id(type, ""), n);
    if (several) id = stem + "-" + id;
    const std::string label = fmt::format("{}: input {}", source, id);
    // enabled is removed in every case, and only an explicit false skips the input.
    if (take(input, "enabled") == Json(false)) {
      warnings.push_back(label + " is disabled; not imported");
      continue;
    }
    // index is removed whatever its value, and is warned about whenever it was present.
    if (take(input, "index"))
      warnings.push_back(label + ": index is not imported: Elastic Agent writes data streams");
    Json stream;
    if (type == "log") {
      stream = rewrite_log_input(input, label, warnings);
      type = "filestream";
    } else {
      // Unknown types are still imported, with the input's remaining members as the stream.
      if (std::find(kAgentInputTypes.begin(), kAgentInputTypes.end(), type) == kAgentInputTypes.end())
        warnings.push_back(
            fmt::format("{}: input type {} kept as is; Elastic Agent may not run it", label, type));
      stream = std::move(input);
    }
    // This overwrites any id the stream carried. A log input written as id: App ends with stream
    // id "filestream-app" under the key inputs.app.
    stream["id"] = type + "-" + id;
    Json options = {{"type", type}, {"streams", Json::array({std::move(stream)})}};
    // processors is copied rather than moved, because every input of the file shares it.
    if (!processors.empty()) options["processors"] = processors;
    if (result.route) options["use_output"] = result.route->name;
    // Ids are compared after sanitizing, so ids a and A collide. The later input replaces the
    // earlier one whole.
    const std::string key = "inputs." + id;
    // A second input of one id would silently hide the first; say so, as
    // for the same id in two files.
    if (result.instances.contains(key))
      warnings.push_back(fmt::format("{}: {} appears twice; the later one is kept", file.name, key));
    result.instances[key] = {{"options", std::move(options)}};
  }
  return result;
}

// Converts the files in order. All of them share the one warning list and SecretNames. Instances
// are merged under their keys, with the later file winning, and routes are collected in file
// order.
Result<spec::ImportedFile> write_elastic_agent_layer(BeatKind kind, const std::string& import_name,
                                                     const std::vector<BeatsConfigFile>& files,
                                                     const spec::ImportOptions& options) {
  spec::ImportedLayer layer;
  spec::SecretNames secret_names;
  std::vector<BeatsRoute> routes;
  for (const BeatsConfigFile& file : files) {
    Result<BeatsFileResult> converted =
        convert_beats_inputs(kind, file, files.size() > 1, layer.warnings, secret_names);
    // The warnings gathered so far travel with the error, so that they are not lost when a later
    // file fails.
    if (!converted) return spec::with_import_warnings(std::move(converted).error(), std::move(layer.warnings));
    BeatsFileResult& result = *converted;
    for (auto& [key, instance] : result.instances.items()) {
      if (layer.instances.contains(key))
        layer.warnings.push_back(fmt::format("{}: {} appears twice; the later one is kept", file.name, key));
      layer.instances[key] = std::move(instance);
    }
    if (result.route) routes.push_back(std::move(*result.route));
  }
  // An import with routes but no instances still fails.
  if (layer.instances.empty())
    return spec::with_import_warnings(Error(import_name + ": no inputs to import"), std::move(layer.warnings));

  // A name made only of characters the id keeps none of would leave
  // "imported-" and a file named ".toml": the beat's name stands in.
  std::string id = spec::sanitize_import_id(import_name, "");
  layer.name = "imported-" + (id.empty() ? std::string(beat_name(kind)) : id);
  // The file names, joined by ", " in import order. Route and secret descriptions quote this
  // value.
  for (const BeatsConfigFile& file : files)
    layer.source += (layer.source.empty() ? "" : ", ") + file.name;
  layer.path = spec::imported_file_path(options.prefix, layer.name);
  layer.agent_kind = "elastic-agent";
  // Lists the name of each route, in file order. Two files with the same stem give the same name
  // twice.
  if (!routes.empty()) {
    Json names = Json::array();
    for (const BeatsRoute& r : routes) names.push_back(r.name);
    layer.spec_entries["routes"] = std::move(names);
  }
  // Route and secret files are added after the layer is assembled, and add_route_files places them
  // ahead of the layer's own further files.
  spec::ImportedFile file = TRY(spec::assemble_imported_layers(std::move(layer), options));
  Status routed = add_route_files(file, routes, options);
  if (!routed) return spec::with_import_warnings(std::move(routed).error(), std::move(file.warnings));
  return file;
}

}  // namespace qm::importers
