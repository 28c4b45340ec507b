// The output of a Beats configuration as a Route. No credential value is
// copied: each moves into a Secret without value that the operator sets.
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

// An enabled output of any other type produces a warning and no route.
constexpr std::array<std::string_view, 3> kAgentOutputs = {"elasticsearch", "logstash", "kafka"};
// Index and template settings have no place once Elastic Agent writes data
// streams.
constexpr std::array<std::string_view, 4> kDataStreamKeys = {"index", "indices", "template", "ilm"};
// Dotted keys, found after unfolding, so ssl.key_passphrase is looked up as ssl: {key_passphrase:
// ...}.
constexpr std::array<std::string_view, 5> kCredentialKeys = {"password", "api_key", "ssl.key_passphrase",
                                                             "sasl.password", "token"};

// Non-object outputs count as enabled. Only an explicit enabled: false disables an output.
bool enabled(const Json& output) {
  if (!output.is_object()) return true;
  auto flag = output.find("enabled");
  return flag == output.end() || *flag != Json(false);
}

// Derived from the file name alone, so files with the same stem share a route name. A stem that
// sanitizes to nothing falls back to the beat's name, as the layer's name does.
std::string route_name(const std::string& file_name, BeatKind kind) {
  std::string id = spec::sanitize_import_id(file_stem(file_name), "");
  return "imported-" + (id.empty() ? std::string(beat_name(kind)) : id);
}

// Only the first enabled output, in the object's iteration order, can become a route. The other
// enabled outputs are merely counted in a warning.
std::optional<BeatsRoute> route_of(Json& top, const std::string& file, BeatKind kind,
                                   std::vector<std::string>& warnings, spec::SecretNames& secret_names) {
  std::optional<Json> output = take_dotted_value(top, "output");
  if (!output || !output->is_object()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [name, value] : output->items())
    if (enabled(value)) names.push_back(name);
  if (names.empty()) return std::nullopt;
  const std::string& name = names.front();
  if (names.size() > 1)
    warnings.push_back(fmt::format("{}: {} enabled outputs; only {} is imported", file, names.size(), name));
  if (std::find(kAgentOutputs.begin(), kAgentOutputs.end(), name) == kAgentOutputs.end()) {
    warnings.push_back(fmt::format("{}: output.{} is not an Elastic Agent output; not imported", file, name));
    return std::nullopt;
  }
  Json& options = (*output)[name];
  // A chosen output whose value is not an object gives no route. The caller then adds its generic
  // "no output imported" warning.
  if (!options.is_object()) return std::nullopt;
  options.erase("enabled");
  for (std::string_view key : kDataStreamKeys)
    if (options.erase(std::string(key)))
      warnings.push_back(fmt::format("{}: output.{}.{} is not imported: Elastic Agent writes data streams",
                                     file, name, key));

  BeatsRoute route{route_name(file, kind), Json::object(), {}};
  auto moved = [&](std::string_view key, std::string_view description, const std::string& secret) {
    warnings.push_back(fmt::format("{}: output.{}.{} ({}) is now Secret {}: set its value", file, name,
                                   key, description, secret));
    route.secrets.push_back(secret);
  };
  // Each credential found is replaced at its own dotted place by {secretRef: name}, so its value
  // never reaches the route. A "${" prefix changes only the wording of the warning.
  for (std::string_view key : kCredentialKeys) {
    std::optional<Json> value = take_dotted_value(options, key);
    if (!value) continue;
    // The name comes from the SecretNames shared by the whole import, keyed by the route's name
    // and the credential key.
    std::string secret = secret_names.take({route.name, std::string(key)});
    bool reference = value->is_string() && value->get_ref<const std::string&>().starts_with("${");
    moved(key, reference ? "a keystore or environment reference" : "a value in the file", secret);
    insert_dotted_value(options, key, Json{{"secretRef", secret}});
  }
  // Outputs hold credentials under other names too (proxy passwords,
  // OAuth secrets); none of them may reach the route in the clear.
  for (spec::MovedCredential& other : spec::move_credentials(options, {route.name}, secret_names))
    moved(other.path, "a value in the file", other.secret);

  // type is set first, then every remaining option is moved in beside it.
  route.output["type"] = name;
  for (auto& [key, value] : options.items()) route.output[key] = std::move(value);
  return route;
}

}  // namespace

std::optional<BeatsRoute> convert_beats_output(Json& top, const std::string& file_name, BeatKind kind,
                                               std::vector<std::string>& warnings,
                                               spec::SecretNames& secret_names) {
  std::optional<BeatsRoute> route = route_of(top, file_name, kind, warnings, secret_names);
  // The warning is added whenever no route results, whatever the reason, even after a more
  // specific warning.
  if (!route) warnings.push_back(file_name + ": no output imported; attach a route to the layer");
  return route;
}

// Builds every route document first and then every secret document, with secrets in route order,
// then places them all ahead of the layer's existing further files.
Result<void> add_route_files(spec::ImportedFile& layer, const std::vector<BeatsRoute>& routes,
                             const spec::ImportOptions& options) {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> secrets;
  for (const BeatsRoute& route : routes) {
    Json document = {
        {"apiVersion", "v1"},
        {"kind", "Route"},
        {"metadata",
         {{"name", route.name},
          {"owner", options.owner},
          {"description", "Output imported from " + layer.source}}},
        {"spec",
         {{"agentKind", "elastic-agent"},
          {"usableBy", {{"teams", Json::array({options.owner})}}},
          {"output", route.output}}},
    };
    // A build failure returns at once through TRY, and nothing has yet been added to the layer.
    spec::BuiltObject built = TRY(spec::build_imported_object("routes/" + route.name + ".toml", std::move(document),
                                                              layer.warnings));
    files.emplace_back(std::move(built.path), std::move(built.text));
    secrets.insert(secrets.end(), route.secrets.begin(), route.secrets.end());
  }
  for (const std::string& name : secrets) {
    Json document =
        spec::imported_secret_document(name, options, "Output credential imported from " + layer.source);
    spec::BuiltObject built =
        TRY(spec::build_imported_object("secrets/" + name + ".toml", std::move(document), layer.warnings));
    files.emplace_back(std::move(built.path), std::move(built.text));
  }
  // The layer's own secrets (credentials found among input options) follow.
  layer.files.insert(layer.files.begin(), files.begin(), files.end());
  // The secret names go first, as the files do, so the layer's earlier secret names follow them.
  layer.secrets.insert(layer.secrets.begin(), secrets.begin(), secrets.end());
  return {};
}

}  // namespace qm::importers
