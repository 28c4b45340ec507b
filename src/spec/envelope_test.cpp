// Documents through the envelope: the order of its checks, their exact
// messages, one valid object of every kind, and the key and variant lists
// typed out by hand so that a slip in a descriptor shows.
#include "spec/envelope.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "spec/records/enums.h"
#include "spec/loader.h"

namespace qm::spec {
namespace {

// The message a document gives, or its kind's name when it loads.
std::string outcome(std::string_view text) {
  // Loader failures get a "load: " prefix so they cannot be taken for envelope messages.
  auto tree = load_spec_toml(text);
  if (!tree.ok()) return "load: " + tree.error().message();
  auto object = parse_object_envelope(*tree);
  // An envelope error is returned as its bare message. A success is returned as the kind's display
  // name, so each expected string is either an error message or a kind name.
  if (!object.ok()) return object.error().message();
  return std::string(spec_kind_display(object->kind));
}

// Passes the apiVersion and kind checks for a Secret. Cases join it with metadata and body text to
// reach the later checks.
constexpr const char* kHead = "apiVersion = \"v1\"\nkind = \"Secret\"\n";
// Holds only the required name and owner. Cases append keys to it to reach the metadata field
// checks or the body.
constexpr const char* kMeta = "[metadata]\nname = \"s\"\nowner = \"o\"\n";

std::string doc(std::string head, std::string rest) { return head + rest; }

// Each case adds just enough to pass the earlier checks, so its message shows the next check in
// line: top-level keys, apiVersion, kind, metadata, then the body.
TEST(Envelope, ChecksInOrder) {
  const std::string meta = kMeta;
  // The empty document is an empty table and fails on apiVersion. With "zeta" and "alpha" both
  // unknown, "alpha" is expected, which follows the table's iteration order rather than the
  // document's order.
  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {"", "missing apiVersion"},
      {"zeta = 1\nalpha = 2\n", "unknown top-level key \"alpha\""},
      {"Kind = \"Secret\"\napiVersion = \"v1\"", "unknown top-level key \"Kind\""},
      {"apiVersion = 1", "missing apiVersion"},
      {"apiVersion = \"V1\"", "unsupported apiVersion \"V1\", expected \"v1\""},
      {"apiVersion = \"v1\"", "missing kind"},
      {"apiVersion = \"v1\"\nkind = \"layer\"", "unknown SpecKind \"layer\""},
      {doc(kHead, "[spec]\nwhat = 1"), "missing [metadata]"},
      {doc(kHead, "metadata = \"m\""), "metadata: invalid type: string \"m\", expected struct Metadata"},
      {doc(kHead, "[metadata]\nname = \"s\""), "metadata: missing field `owner`"},
      {doc(kHead, meta + "labels = { a = 1 }"),
       "metadata: invalid type: integer `1`, expected a string"},
      {doc(kHead, meta + "title = \"t\""),
       "metadata: unknown field `title`, expected one of `name`, `owner`, `description`, `labels`"},
      {doc(kHead, meta), "spec: missing field `grant`"},
      {doc(kHead, "spec = 5\n" + meta), "spec: invalid type: integer `5`, expected struct Secret"},
      {doc(kHead, meta + "[spec]\ngrant = {}\nconstraints = { maxLength = -1 }"),
       "spec: constraints.maxLength: invalid value: integer `-1`, expected u32"},
      {doc(kHead, meta + "[spec]\ngrant = {}"), "Secret"},
      // A kind whose record needs nothing loads without a spec table.
      {doc("apiVersion = \"v1\"\nkind = \"Suite\"\n", meta), "Suite"},
      {doc("apiVersion = \"v1\"\nkind = \"Layer\"\n", meta),
       "spec: missing or non-integer precedence"},
      {doc("apiVersion = \"v1\"\nkind = \"Settings\"\n", "[metadata]\nname = \"test\"\nowner = \"o\""),
       "spec: unknown Settings object \"test\"; expected one of telegraf, elastic-agent, vector, "
       "logstash, alloy, tests, usage, retention, assistant, alerting"},
      {doc("apiVersion = \"v1\"\nkind = \"Settings\"\n", "[metadata]\nname = \"usage\"\nowner = \"o\""),
       "Settings"},
      {doc("apiVersion = \"v1\"\nkind = \"Monitor\"\n", meta + "[spec]\ntest = \"t\"\ninterval = \"1m\""),
       "spec: missing field `selector`"},
  };
  // The case text is streamed on failure so the failing document is shown.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

// A Targets body lands in the variant alternative whose index is the Targets kind's value. Fields
// left unset take their defaults: max reads 1000 though the document gives none.
TEST(Envelope, BodyIsTheKindsRecord) {
  auto tree = load_spec_toml(
      "apiVersion = \"v1\"\nkind = \"Targets\"\n[metadata]\nname = \"t\"\nowner = \"o\"\n"
      "description = \"d\"\n[spec.source]\nconnection = \"ipam\"");
  ASSERT_TRUE(tree.ok());
  auto object = parse_object_envelope(*tree);
  ASSERT_TRUE(object.ok()) << object.error().message();
  EXPECT_EQ(object->spec.index(), static_cast<size_t>(SpecKind::Targets));
  EXPECT_EQ(std::get<Targets>(object->spec).max, 1000u);
  EXPECT_EQ(object->metadata.description, "d");
  // A JSON array is not a table, so the first check fails.
  EXPECT_EQ(parse_object_envelope(Json::array()).error().message(), "document must be a table");
}

// One small object of every kind, in its kind's folder.
TEST(Envelope, EveryKindLoads) {
  // The sample objects are read from the source tree located by QM_SOURCE_DIR. The test fails
  // rather than skips when the variable is unset.
  const char* source_dir = std::getenv("QM_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr);
  const std::filesystem::path root = std::filesystem::path(source_dir) / "tests/spec_objects";
  size_t kinds_seen = 0;
  // Kinds are walked by numeric value, each mapped to its folder. Only the first .toml file the
  // iterator yields is loaded, because of the break.
  for (size_t k = 0; k < kSpecKindCount; ++k) {
    const auto kind = static_cast<SpecKind>(k);
    const auto dir = root / spec_kind_directory(kind);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".toml") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      // The document must load as exactly this folder's kind, so a file placed in the wrong folder
      // fails.
      EXPECT_EQ(outcome(text.str()), spec_kind_display(kind)) << entry.path();
      ++kinds_seen;
      break;
    }
  }
  // This equals kSpecKindCount only when every kind's folder held at least one .toml file.
  EXPECT_EQ(kinds_seen, kSpecKindCount);
}

// Copies a record's key list into a vector so it can be compared with a typed-out list and printed
// readably on failure.
template <class R>
std::vector<std::string_view> keys_of() {
  return {kRecordKeys<R>.begin(), kRecordKeys<R>.end()};
}

// Same as keys_of, but for the spelled names of an enum's values.
template <class E>
std::vector<std::string_view> names_of() {
  return {EnumInfo<E>::names.begin(), EnumInfo<E>::names.end()};
}

using Names = std::vector<std::string_view>;

// Vector equality checks both order and content. Any change to a record's field list or its key
// order must be mirrored here.
TEST(Envelope, KeyListsAsDocumented) {
  EXPECT_EQ(keys_of<Metadata>(), (Names{"name", "owner", "description", "labels"}));
  EXPECT_EQ(keys_of<Secret>(),
            (Names{"minAssurance", "grant", "constraints", "source", "allowInUnreviewed"}));
  EXPECT_EQ(keys_of<spec::Test>(), (Names{"timeout", "selector", "environments", "browser", "desktop",
                                    "evidence", "secrets", "params", "imports", "script", "files"}));
  EXPECT_EQ(keys_of<Monitor>(),
            (Names{"test", "interval", "selector", "timeout", "environment", "params"}));
  EXPECT_EQ(keys_of<Suite>(),
            (Names{"tests", "testSelector", "setup", "teardown", "selector", "environment",
                   "params", "matrix", "matrixExclude", "cases", "quarantine", "retries",
                   "maxParallel", "failFast", "schedule", "timezone", "notify"}));
  EXPECT_EQ(keys_of<SuiteNotify>(), (Names{"kind", "url", "on", "secretRef", "repo", "context"}));
  EXPECT_EQ(keys_of<Usage>(),
            (Names{"selector", "interval", "port", "products", "apps", "web"}));
  EXPECT_EQ(keys_of<Workload>(),
            (Names{"connector", "agentKind", "version", "image", "replicas", "labels",
                   "podAnnotations", "ports", "resources", "persistence", "volumes",
                   "maxUnavailable", "nodeSelector", "tolerations", "priorityClassName",
                   "topologySpread", "env", "podMonitor"}));
  EXPECT_EQ(keys_of<Toleration>(), (Names{"key", "operator", "value", "effect"}));
  EXPECT_EQ(keys_of<Placement>(), (Names{"among", "count", "spread", "label", "grace"}));
  EXPECT_EQ(keys_of<ApprovalPolicy>(),
            (Names{"anyHost", "requireExternalRef", "externalRefPattern"}));
  EXPECT_EQ(keys_of<Targets>(), (Names{"usableBy", "key", "attrs", "max", "limits", "source"}));
  EXPECT_EQ(keys_of<TargetSource>(), (Names{"connection", "object", "networkView", "networks",
                                            "networkAttrs", "name", "dnsView", "hosts"}));
  EXPECT_EQ(keys_of<PublishedInput>(), (Names{"source", "profile", "url", "username", "password",
                                              "usableBy", "senders"}));
  EXPECT_EQ(keys_of<Attachment>(),
            (Names{"agentKind", "pipeline", "input", "selector", "measurements", "enabled"}));
  EXPECT_EQ(keys_of<TelegrafSettings>(), (Names{"watchInterval", "heartbeat", "status", "telemetry",
                                                "projectedLabels", "hostTag", "tap"}));
  EXPECT_EQ(keys_of<AlloySettings>(), (Names{"pollInterval", "stabilityLevel", "communityComponents",
                                             "heartbeat", "projectedLabels", "tap"}));
}

// The enum names are written as they appear in documents, for example "public-preview" and
// "record:host", and in declaration order.
TEST(Envelope, VariantListsAsDocumented) {
  EXPECT_EQ(names_of<Assurance>(), (Names{"low", "high"}));
  EXPECT_EQ(names_of<Charset>(), (Names{"any", "printable"}));
  EXPECT_EQ(names_of<HostTag>(), (Names{"lowercase", "inventory", "agent"}));
  EXPECT_EQ(names_of<InputProfile>(), (Names{"prometheus-remote-write"}));
  EXPECT_EQ(names_of<StabilityLevel>(),
            (Names{"experimental", "public-preview", "generally-available"}));
  EXPECT_EQ(names_of<SuiteNotifyKind>(), (Names{"webhook", "github", "gitlab"}));
  EXPECT_EQ(names_of<TargetKey>(), (Names{"address", "name"}));
  EXPECT_EQ(names_of<WapiObject>(), (Names{"ipv4address", "record:host"}));
  EXPECT_EQ(names_of<ParamType>(), (Names{"string", "integer", "number", "boolean", "duration",
                                          "list", "table", "secret"}));
}

}  // namespace
}  // namespace qm::spec
