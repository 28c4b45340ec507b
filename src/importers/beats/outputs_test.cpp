/*
 * Exercises the step that turns a Beats configuration's output section into a route, and the layer
 * writer that puts routes and Secrets in files of their own. convert_output parses a YAML text the
 * way a configuration file is parsed, runs convert_beats_output on the result, and keeps the
 * route, the warnings and what is left of the top level. Case tables pair an input text with the
 * expected route output as JSON and the warnings in the order they are raised. The last test
 * writes a whole layer from two files, reads its TOML back as Json, and checks routes, Secrets and
 * grants, and that no credential value reaches any written text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "importers/beats/beats.h"
#include "toml/toml.h"

namespace qm::importers {
namespace {

// Parses a JSON literal from a case table into Json, so expectations compare with the converter's
// result as values, not as text.
Json J(std::string_view text) { return *json::parse(text); }

// What one run of the output step yields: route is empty whenever no output was imported, and
// warnings holds the messages in the order they were raised.
struct Output {
  std::optional<BeatsRoute> route;
  std::vector<std::string> warnings;
  Json left;  // the top level after the output step
};

// Parses yaml under the given file name, since warnings and route names follow it, then lets
// convert_beats_output take the output section out of the parsed top level.
Output convert_output(const std::string& yaml, const std::string& file = "filebeat.yml") {
  Output out;
  Json top = *parse_beats_yaml(file, yaml);
  // Each call starts from a new, empty names object, so no case shares it with another.
  spec::SecretNames names;
  out.route = convert_beats_output(top, file, BeatKind::filebeat, out.warnings, names);
  // The top level is kept after the step so that tests can check that the output section was
  // removed from it.
  out.left = std::move(top);
  return out;
}

// The warning expected whenever no route results; it comes after any other warning of the case.
const std::string kNoRoute = "filebeat.yml: no output imported; attach a route to the layer";

// Builds the warning for a credential moved into a Secret, with the wording chosen by reference.
// For example, moved("elasticsearch.password", false, "imported_filebeat_password") gives
// "filebeat.yml: output.elasticsearch.password (a value in the file) is now Secret
// imported_filebeat_password: set its value".
std::string moved(const std::string& key, bool reference, const std::string& secret) {
  return "filebeat.yml: output." + key + " (" +
         (reference ? "a keystore or environment reference" : "a value in the file") + ") is now Secret " +
         secret + ": set its value";
}

// The cases show how the output is chosen. An output with enabled: false is passed over. With
// logstash and elasticsearch both enabled, elasticsearch is taken and a warning counts the enabled
// outputs. console is refused by name. A scalar output value or a list for the whole section
// yields no route. A type key inside the table sets the route's type. For elasticsearch, index,
// indices, template and ilm are dropped with one warning each, in that order, while hosts is kept
// even as a scalar.
TEST(BeatsOutputs, SelectsOneSupportedEnabledOutput) {
  const struct {
    const char* yaml;
    const char* output;  // JSON of the route's output table, or nullptr for no route
    std::vector<std::string> warnings;
  } cases[] = {
      {"output.elasticsearch.hosts: [h]\n", R"({"type":"elasticsearch","hosts":["h"]})", {}},
      {"output: {elasticsearch: {enabled: false}, logstash: {hosts: [l], enabled: true}}\n",
       R"({"type":"logstash","hosts":["l"]})", {}},
      {"output: {logstash: {hosts: [l]}, elasticsearch: {hosts: [e]}}\n", R"({"type":"elasticsearch","hosts":["e"]})",
       {"filebeat.yml: 2 enabled outputs; only elasticsearch is imported"}},
      {"output.console.pretty: true\n", nullptr,
       {"filebeat.yml: output.console is not an Elastic Agent output; not imported", kNoRoute}},
      {"output.kafka: 1\n", nullptr, {kNoRoute}},
      {"output: [elasticsearch]\n", nullptr, {kNoRoute}},
      {"output.elasticsearch.enabled: false\n", nullptr, {kNoRoute}},
      {"name: x\n", nullptr, {kNoRoute}},
      {"output.kafka: {type: custom, topic: t}\n", R"({"type":"custom","topic":"t"})", {}},
      {"output.elasticsearch: {index: i, ilm.enabled: false, template: {name: n, pattern: p}, indices: [], hosts: h}\n",
       R"({"type":"elasticsearch","hosts":"h"})",
       {"filebeat.yml: output.elasticsearch.index is not imported: Elastic Agent writes data streams",
        "filebeat.yml: output.elasticsearch.indices is not imported: Elastic Agent writes data streams",
        "filebeat.yml: output.elasticsearch.template is not imported: Elastic Agent writes data streams",
        "filebeat.yml: output.elasticsearch.ilm is not imported: Elastic Agent writes data streams"}},
  };
  for (const auto& c : cases) {
    Output r = convert_output(c.yaml);
    // A route must exist exactly when the case gives an expected output.
    EXPECT_EQ(r.route.has_value(), c.output != nullptr) << c.yaml;
    if (r.route && c.output) {
      // The route is named from the file stem: "filebeat" from "filebeat.yml" gives
      // "imported-filebeat".
      EXPECT_EQ(r.route->name, "imported-filebeat");
      EXPECT_EQ(r.route->output, J(c.output)) << c.yaml;
    }
    EXPECT_EQ(r.warnings, c.warnings) << c.yaml;
    // The output section is gone from the top level in every case, also when nothing was imported.
    EXPECT_FALSE(r.left.contains("output")) << c.yaml;
  }
}

// A credential becomes the object {"secretRef": name}, named from "imported_", the file stem and
// the key path joined by "_", as in imported_filebeat_ssl_key_passphrase for ssl.key_passphrase.
// In the second case only the values that start with "${" ('${T}' and '${') count as references;
// '$' and ' ${x}', with its leading space, count as values in the file. A number and a null are
// moved too, while a header value such as '${K}' stays in place.
TEST(BeatsOutputs, CredentialsBecomeSecretReferences) {
  const struct {
    const char* yaml;
    const char* output;
    std::vector<std::string> secrets;
    std::vector<std::string> warnings;
  } cases[] = {
      {"output.elasticsearch: {hosts: [h], password: s3cret}\n",
       R"({"type":"elasticsearch","hosts":["h"],"password":{"secretRef":"imported_filebeat_password"}})",
       {"imported_filebeat_password"},
       {moved("elasticsearch.password", false, "imported_filebeat_password")}},
      {"output.logstash: {token: '${T}', api_key: '${', sasl.password: '$', ssl: {key_passphrase: ' ${x}',"
       " certificate: c}}\n",
       R"({"type":"logstash","api_key":{"secretRef":"imported_filebeat_api_key"},)"
       R"("ssl":{"certificate":"c","key_passphrase":{"secretRef":"imported_filebeat_ssl_key_passphrase"}},)"
       R"("sasl":{"password":{"secretRef":"imported_filebeat_sasl_password"}},)"
       R"("token":{"secretRef":"imported_filebeat_token"}})",
       {"imported_filebeat_api_key", "imported_filebeat_ssl_key_passphrase", "imported_filebeat_sasl_password",
        "imported_filebeat_token"},
       {moved("logstash.api_key", true, "imported_filebeat_api_key"),
        moved("logstash.ssl.key_passphrase", false, "imported_filebeat_ssl_key_passphrase"),
        moved("logstash.sasl.password", false, "imported_filebeat_sasl_password"),
        moved("logstash.token", true, "imported_filebeat_token")}},
      {"output.kafka: {password: 5, ssl.key_passphrase: ~}\n",
       R"({"type":"kafka","password":{"secretRef":"imported_filebeat_password"},)"
       R"("ssl":{"key_passphrase":{"secretRef":"imported_filebeat_ssl_key_passphrase"}}})",
       {"imported_filebeat_password", "imported_filebeat_ssl_key_passphrase"},
       {moved("kafka.password", false, "imported_filebeat_password"),
        moved("kafka.ssl.key_passphrase", false, "imported_filebeat_ssl_key_passphrase")}},
      // Credentials under other names move too, named the same way; the
      // name of one already handed out takes a counter.
      {"output.elasticsearch: {proxy_password: p, sasl_password: q, sasl.password: r, headers: {X-Api-Key: '${K}'}}\n",
       R"({"type":"elasticsearch","headers":{"X-Api-Key":"${K}"},)"
       R"("proxy_password":{"secretRef":"imported_filebeat_proxy_password"},)"
       R"("sasl":{"password":{"secretRef":"imported_filebeat_sasl_password"}},)"
       R"("sasl_password":{"secretRef":"imported_filebeat_sasl_password_2"}})",
       {"imported_filebeat_sasl_password", "imported_filebeat_proxy_password", "imported_filebeat_sasl_password_2"},
       {moved("elasticsearch.sasl.password", false, "imported_filebeat_sasl_password"),
        moved("elasticsearch.proxy_password", false, "imported_filebeat_proxy_password"),
        moved("elasticsearch.sasl_password", false, "imported_filebeat_sasl_password_2")}},
  };
  for (const auto& c : cases) {
    Output r = convert_output(c.yaml);
    // ASSERT ends the case here, because the checks below read through the route.
    ASSERT_TRUE(r.route.has_value()) << c.yaml;
    EXPECT_EQ(r.route->output, J(c.output)) << c.yaml;
    // Secrets are listed in the order their warnings are raised, which need not follow the key
    // order of the output table.
    EXPECT_EQ(r.route->secrets, c.secrets) << c.yaml;
    EXPECT_EQ(r.warnings, c.warnings) << c.yaml;
  }
  // A route name is lowercased, and the dot in "My.Beats-Out" becomes a hyphen.
  EXPECT_EQ(convert_output("output.logstash.hosts: [x]\n", "My.Beats-Out.yml").route->name,
            "imported-my-beats-out");
  // The stem "___" gives the same route name as filebeat.yml.
  EXPECT_EQ(convert_output("output.logstash.hosts: [x]\n", "___.yml").route->name, "imported-filebeat");
}

// Reads a written TOML document back as Json, so its tables compare with JSON literals.
Json parsed(const std::string& text) { return toml::to_json(toml::parse(text)->root); }

// Both files share an input holding auth_token, and each has its own output credential. The layer
// therefore gets one route per file and four Secrets: two from outputs and two from inputs.
TEST(BeatsOutputs, RouteAndSecretFilesBesideTheLayer) {
  const std::string input = "filebeat.inputs: [{type: tcp, id: t, auth_token: tok}]\n";
  const std::vector<BeatsConfigFile> files = {
      {"a.yml", input + "output.elasticsearch: {hosts: [h], password: p}\n", {}},
      {"b.yml", input + "output.logstash: {hosts: [l], ssl.key_passphrase: k}\n", {}},
  };
  // Owner "web", the layer directory "layers/imported", and a label selector that the Secrets take
  // as their grant.
  spec::ImportOptions options{"web", "layers/imported", J(R"({"matchLabels":{"env":"prod"}})"), 300};
  auto file = write_elastic_agent_layer(BeatKind::filebeat, "dir", files, options);
  ASSERT_TRUE(file.ok()) << file.error().chain();
  // Joins the layer text with the body of every extra file, so that one search covers everything
  // written.
  const std::string text = file->text + [&] {
    std::string all;
    for (const auto& [path, body] : file->files) all += body;
    return all;
  }();
  // None of the three credential values may appear quoted anywhere in what is written.
  for (const char* secret : {"\"p\"", "\"k\"", "\"tok\""}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;

  std::vector<std::string> paths;
  for (const auto& [path, body] : file->files) paths.push_back(path);
  // Route files come first, one per source file and named from its stem, then Secret files. An
  // input Secret's name carries the layer name "dir", the file stem, the input id, the stream
  // index and the key.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "routes/imported-a.toml", "routes/imported-b.toml", "secrets/imported_a_password.toml",
                       "secrets/imported_b_ssl_key_passphrase.toml",
                       "secrets/imported_dir_inputs_a_t_streams_0_auth_token.toml",
                       "secrets/imported_dir_inputs_b_t_streams_0_auth_token.toml"}));
  EXPECT_EQ(file->secrets, (std::vector<std::string>{"imported_a_password", "imported_b_ssl_key_passphrase",
                                                     "imported_dir_inputs_a_t_streams_0_auth_token",
                                                     "imported_dir_inputs_b_t_streams_0_auth_token"}));

  // Each input instance uses the route made from its own file's output.
  Json layer = parsed(file->text)["spec"];
  EXPECT_EQ(layer["routes"], J(R"(["imported-a","imported-b"])"));
  EXPECT_EQ(layer["instances"]["inputs.a-t"]["options"]["use_output"], "imported-a");
  EXPECT_EQ(layer["instances"]["inputs.b-t"]["options"]["use_output"], "imported-b");

  // files[1] is the route of b.yml. Its description names every source file of the layer, not only
  // b.yml.
  Json route = parsed(file->files[1].second);
  EXPECT_EQ(route["metadata"], J(R"({"name":"imported-b","owner":"web","description":"Output imported from a.yml, b.yml"})"));
  EXPECT_EQ(route["spec"], J(R"({"agentKind":"elastic-agent","usableBy":{"teams":["web"]},)"
                             R"("output":{"type":"logstash","hosts":["l"],)"
                             R"("ssl":{"key_passphrase":{"secretRef":"imported_b_ssl_key_passphrase"}}}})"));
  // files[2] is the Secret imported_a_password. Its grant comes from the options, and it is
  // written without a value.
  Json secret = parsed(file->files[2].second);
  EXPECT_EQ(secret["kind"], "Secret");
  EXPECT_EQ(secret["metadata"]["description"], "Output credential imported from a.yml, b.yml");
  EXPECT_EQ(secret["spec"]["grant"], J(R"({"matchLabels":{"env":"prod"}})"));
  EXPECT_FALSE(secret["spec"].contains("value"));

  // With no grant in the options, files[1] of this one-file layer is the Secret
  // imported_a_password, and its grant is an empty object.
  auto open = write_elastic_agent_layer(BeatKind::filebeat, "x", {files[0]},
                                        {"web", "layers/imported", std::nullopt, 1});
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(parsed(open->files[1].second)["spec"]["grant"], Json::object());
  // Every document passed the spec check: no finding among the warnings.
  EXPECT_EQ(file->warnings.size(), 4u) << json::dump(file->warnings);
}

}  // namespace
}  // namespace qm::importers
