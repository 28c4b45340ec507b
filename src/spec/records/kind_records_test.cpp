// The records of the spec kinds read from TOML snippets: defaults, presence
// rules, enum forms and the positional form, with the exact texts users see.
#include <gtest/gtest.h>

#include "spec/records/enums.h"
#include "spec/reading.h"
#include "spec/records/pipeline.h"
#include "spec/records/policy.h"
#include "spec/records/secret.h"
#include "spec/records/settings.h"
#include "spec/records/suite.h"
#include "spec/records/targets.h"
#include "spec/records/tests.h"
#include "spec/records/usage.h"
#include "spec/records/workload.h"
#include "toml/toml.h"

namespace qm::spec {
namespace {

// Parses TOML text into the JSON form that records are read from. A parse failure is recorded as a
// test failure and an empty table is returned, so the read still runs.
Json tree(std::string_view toml_text) {
  auto doc = toml::parse(toml_text);
  EXPECT_TRUE(doc.ok()) << toml_text;
  return doc.ok() ? toml::to_json(doc->root) : Json::object();
}

// Reads a record of type T from TOML text through read_entry, the same path the loader's records
// take.
template <class T>
Result<T> read_toml(std::string_view toml_text) {
  return read_entry<T>(tree(toml_text));
}

// The line a read gives, or "ok".
template <class T>
std::string line_of(std::string_view toml_text) {
  auto value = read_toml<T>(toml_text);
  return value.ok() ? "ok" : value.error().message();
}

// One row of a table. read is a line_of instance for some record type, so one table can mix types;
// line is the exact expected message or "ok".
struct Case {
  std::string (*read)(std::string_view);
  const char* toml;
  const char* line;
};

// Checks every row and names the TOML text when a row differs.
void run(std::span<const Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(c.read(c.toml), c.line) << c.toml;
}

// The smallest valid Secret body, since grant is its only required field.
const char* const kGrant = "grant = {}\n";

// Messages name the failing path, as constraints.maxLength. Enum variants match case-sensitively.
// Numbers must be integers within u32 even when a float is whole, as 64.0 shows. charset is a
// table with exactly one key whose value is unit. Unknown-field messages list the fields in their
// declared order.
TEST(SecretRecords, Reading) {
  const Case cases[] = {
      {line_of<Secret>, "", "missing field `grant`"},
      {line_of<Secret>, "grant = \"env=prod\"", "grant: selector must be a table"},
      {line_of<Secret>, "grant = {}\nminAssurance = \"medium\"",
       "minAssurance: unknown variant `medium`, expected `low` or `high`"},
      {line_of<Secret>, "grant = {}\nminAssurance = \"HIGH\"",
       "minAssurance: unknown variant `HIGH`, expected `low` or `high`"},
      {line_of<Secret>, "grant = {}\nconstraints = \"x\"",
       "constraints: invalid type: string \"x\", expected struct SecretConstraints"},
      {line_of<Secret>, "grant = {}\nconstraints = { maxLength = -1 }",
       "constraints.maxLength: invalid value: integer `-1`, expected u32"},
      {line_of<Secret>, "grant = {}\nconstraints = { maxLength = 4294967296 }",
       "constraints.maxLength: invalid value: integer `4294967296`, expected u32"},
      {line_of<Secret>, "grant = {}\nconstraints = { maxLength = 64.0 }",
       "constraints.maxLength: invalid type: floating point `64.0`, expected u32"},
      {line_of<Secret>, "grant = {}\nconstraints = { charset = { any = true } }",
       "constraints.charset.any: invalid type: boolean `true`, expected unit"},
      {line_of<Secret>, "grant = {}\nconstraints = { charset = { ascii = true } }",
       "constraints.charset: unknown variant `ascii`, expected `any` or `printable`"},
      {line_of<Secret>, "grant = {}\nconstraints = { charset = {} }",
       "constraints.charset: invalid value: map, expected map with a single key"},
      {line_of<Secret>, "grant = {}\nconstraints = { charset = { any = 1, printable = 2 } }",
       "constraints.charset: invalid value: map, expected map with a single key"},
      {line_of<Secret>, "grant = {}\nconstraints = [\"printable\", 64, 1]",
       "constraints: invalid length 3, expected fewer elements in array"},
      {line_of<Secret>, "grant = {}\nsource = { connection = \"vault\" }",
       "source: missing field `path`"},
      {line_of<Secret>, "grant = {}\nsource = [\"store\"]",
       "source: invalid length 1, expected struct SecretSource with 3 elements"},
      {line_of<Secret>, "grant = {}\nallowInUnreviewed = \"yes\"",
       "allowInUnreviewed: invalid type: string \"yes\", expected a boolean"},
      {line_of<Secret>, "grant = {}\nvalue = \"hunter2\"",
       "value: unknown field `value`, expected one of `minAssurance`, `grant`, `constraints`, "
       "`source`, `allowInUnreviewed`"},
      {line_of<SecretRef>, "", "missing field `secretRef`"},
      {line_of<SecretRef>, "secretRef = \"db\"\nversion = 2",
       "version: unknown field `version`, expected `secretRef`"},
  };
  run(cases);

  // Given only `grant`, everything else takes its default.
  auto bare = read_toml<Secret>(kGrant);
  // Reading only grant gives the same record as Secret{}, so an empty grant table equals the
  // default selector.
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(*bare, Secret{});

  // An empty table declares constraints; leaving it out does not.
  auto empty = read_toml<Secret>("grant = {}\nminAssurance = \"high\"\nconstraints = {}");
  // An explicit empty constraints table compares equal to a default SecretConstraints, beside
  // minAssurance read as high.
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->min_assurance, Assurance::High);
  EXPECT_EQ(empty->constraints, SecretConstraints{});

  // The array form of constraints is positional, charset then maxLength. A three-element array is
  // refused as too long.
  auto positional = read_toml<Secret>("grant = {}\nconstraints = [\"printable\", 64]");
  ASSERT_TRUE(positional.ok());
  EXPECT_EQ(positional->constraints, (SecretConstraints{Charset::Printable, 64}));

  // An empty array reports length 1, not 0. That is the position of grant, the first required
  // field in the order the unknown-field message lists.
  auto whole = read_entry<Secret>(Json::array());
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().message(), "invalid length 1, expected struct Secret with 5 elements");
}

// Each agent kind's settings take their own key set, as the unknown-field lists show. This read
// accepts interval strings such as "soon" and "12h" as written, accepts repeated labels, and
// accepts 4294967295 as the largest u32.
TEST(SettingsRecords, Reading) {
  const Case cases[] = {
      {line_of<TelegrafSettings>, "pollInterval = \"1m\"",
       "pollInterval: unknown field `pollInterval`, expected one of `watchInterval`, `heartbeat`, "
       "`status`, `telemetry`, `projectedLabels`, `hostTag`, `tap`"},
      {line_of<VectorSettings>, "watchInterval = \"1m\"",
       "watchInterval: unknown field `watchInterval`, expected one of `pollInterval`, "
       "`heartbeat`, `projectedLabels`, `telemetry`, `tap`"},
      {line_of<TelegrafSettings>, "status = { interval = \"1m\" }",
       "status.interval: unknown field `interval`, expected `fail` or `warn`"},
      {line_of<TelegrafSettings>, "heartbeat = { logLimit = -1 }",
       "heartbeat.logLimit: invalid value: integer `-1`, expected u32"},
      {line_of<TelegrafSettings>, "heartbeat = { logLimit = 100.0 }",
       "heartbeat.logLimit: invalid type: floating point `100.0`, expected u32"},
      {line_of<TelegrafSettings>, "heartbeat = { logLimit = 4294967295 }", "ok"},
      {line_of<TelegrafSettings>, "hostTag = \"Agent\"",
       "hostTag: unknown variant `Agent`, expected one of `lowercase`, `inventory`, `agent`"},
      {line_of<TelegrafSettings>, "watchInterval = \"soon\"", "ok"},
      {line_of<ElasticSettings>, "upgradeSourceUri = \"http://x\"", "ok"},
      {line_of<LogstashSettings>, "caFile = \"/ca.pem\"",
       "caFile: unknown field `caFile`, expected one of `pollInterval`, `heartbeat`, "
       "`projectedLabels`, `tap`"},
      {line_of<LogstashSettings>, "heartbeat = { logLevel = \"info\" }",
       "heartbeat.logLevel: unknown field `logLevel`, expected `interval` or `caFile`"},
      {line_of<AlloySettings>, "heartbeat = { logLevel = \"info\" }", "ok"},
      {line_of<AlloySettings>, "stabilityLevel = \"preview\"",
       "stabilityLevel: unknown variant `preview`, expected one of `experimental`, "
       "`public-preview`, `generally-available`"},
      {line_of<AlloySettings>, "communityComponents = \"yes\"",
       "communityComponents: invalid type: string \"yes\", expected a boolean"},
      {line_of<LogstashSettings>, "tap = { maxEvents = 10.5 }",
       "tap.maxEvents: invalid type: floating point `10.5`, expected u32"},
      {line_of<TestSettings>, "failedRunsKept = 2.5",
       "failedRunsKept: invalid type: floating point `2.5`, expected u32"},
      {line_of<TestSettings>, "metricLabels = [\"a\", 1]",
       "metricLabels[1]: invalid type: integer `1`, expected a string"},
      {line_of<UsageSettings>, "labels = []",
       "labels: unknown field `labels`, expected `metricLabels`"},
      {line_of<AssistantSettings>, "mcp = \"true\"",
       "mcp: invalid type: string \"true\", expected a boolean"},
      {line_of<AlertingSettings>, "labels = [\"a\", \"a\"]", "ok"},
      {line_of<RetentionSettings>, "silentAgents = \"12h\"", "ok"},
  };
  run(cases);

  // Taps default off, telemetry on; an empty array is all defaults too.
  auto telegraf = read_toml<TelegrafSettings>(
      "telemetry = { interval = \"30s\" }\ntap = { maxSeconds = 60 }");
  // A telemetry table without enabled reads as enabled, a tap table without enabled reads as
  // disabled, and maxSeconds keeps the value given.
  ASSERT_TRUE(telegraf.ok());
  EXPECT_TRUE(telegraf->telemetry->enabled);
  EXPECT_FALSE(telegraf->tap->enabled);
  EXPECT_EQ(telegraf->tap->max_seconds, 60u);
  // The array forms: an empty telemetry array still reads as enabled, and a one-element heartbeat
  // array fills only its first field.
  auto vector = read_toml<VectorSettings>("telemetry = []\nheartbeat = [\"1m\"]");
  ASSERT_TRUE(vector.ok());
  EXPECT_TRUE(vector->telemetry->enabled);
  EXPECT_EQ(vector->heartbeat, (Heartbeat{"1m", std::nullopt, std::nullopt}));
  // An empty text gives the default AlloySettings, and alerting labels default to an empty list.
  EXPECT_EQ(*read_toml<AlloySettings>(""), AlloySettings{});
  EXPECT_EQ(read_toml<AlertingSettings>("")->labels, TextList{});
}

// Targets need only source. The cases cover enum variants, u32 bounds on max (0 is accepted) and
// the key lists for the top level and for source.
TEST(TargetRecords, Reading) {
  const char* source = "[source]\nconnection = \"ipam\"\n";
  const Case cases[] = {
      {line_of<Targets>, "", "missing field `source`"},
      {line_of<Targets>, "key = \"ip\"\n[source]",
       "key: unknown variant `ip`, expected `address` or `name`"},
      {line_of<Targets>, "[source]\nobject = \"record-host\"",
       "source.object: unknown variant `record-host`, expected `ipv4address` or `record:host`"},
      {line_of<Targets>, "[source]\nhosts = {}", "source.hosts: missing field `selector`"},
      {line_of<Targets>, "max = -1\n[source]", "max: invalid value: integer `-1`, expected u32"},
      {line_of<Targets>, "max = 2.5\n[source]", "max: invalid type: floating point `2.5`, expected u32"},
      {line_of<Targets>, "max = 0\n[source]", "ok"},
      {line_of<Targets>, "[source]\nnetwork = \"10.0.0.0/8\"",
       "source.network: unknown field `network`, expected one of `connection`, `object`, "
       "`networkView`, `networks`, `networkAttrs`, `name`, `dnsView`, `hosts`"},
      {line_of<Targets>, "spec = [{}, \"name\", {}]",
       "spec: unknown field `spec`, expected one of `usableBy`, `key`, `attrs`, `max`, `limits`, "
       "`source`"},
  };
  run(cases);

  // With only a connection given, the defaults apply: no teams, key Address, max 1000 and default
  // limits.
  auto bare = read_toml<Targets>(source);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->usable_by.teams, TextList{});
  EXPECT_EQ(bare->key, TargetKey::Address);
  EXPECT_EQ(bare->max, 1000u);
  EXPECT_EQ(bare->limits, TargetLimits{});
  EXPECT_EQ(bare->source.connection, "ipam");

  // attrs are held sorted by key, so app comes first though written second. "record:host" reads as
  // RecordHost.
  auto ordered = read_toml<Targets>("attrs = { zone = \"z\", app = \"a\" }\n[source]\n"
                                    "object = \"record:host\"");
  ASSERT_TRUE(ordered.ok());
  EXPECT_EQ(ordered->attrs.begin()->first, "app");
  EXPECT_EQ(ordered->source.object, WapiObject::RecordHost);

  // The three elements reach usableBy, key and attrs. The message names position 5, where source,
  // the first required field in the listed order, would be.
  auto short_array = read_entry<Targets>(Json::parse(R"([{}, "name", {}])"));
  ASSERT_FALSE(short_array.ok());
  EXPECT_EQ(short_array.error().message(),
            "invalid length 5, expected struct Targets with 6 elements");
}

// inputs is required but may be empty. Each input checks its own keys and profile variants, and
// password must be a secretRef table.
TEST(PipelineRecords, Reading) {
  // A complete input named main, reused below to build a second one.
  const char* input =
      "[inputs.main]\nsource = \"sources.prometheus_remote_write\"\n"
      "profile = \"prometheus-remote-write\"\nurl = \"https://in\"\nusername = \"u\"\n"
      "password = { secretRef = \"pw\" }\nsenders = {}\n";
  const std::string pipeline = std::string("layer = \"edge\"\n") + input;
  // The password cases show string and number values hidden as (redacted) in the message, while a
  // boolean is shown as written.
  const Case cases[] = {
      {line_of<Pipeline>, "layer = \"edge\"", "missing field `inputs`"},
      {line_of<Pipeline>, "layer = \"edge\"\ninputs = {}", "ok"},
      {line_of<Pipeline>, "layer = \"edge\"\n[inputs.main]\nsource = \"s\"",
       "inputs.main: missing field `profile`"},
      {line_of<Pipeline>, "layer = \"edge\"\n[inputs.main]\nsender = {}",
       "inputs.main.sender: unknown field `sender`, expected one of `source`, `profile`, `url`, "
       "`username`, `password`, `usableBy`, `senders`"},
      {line_of<Pipeline>,
       "layer = \"e\"\n[inputs.a]\nsource = \"s\"\nprofile = \"prometheus_remote_write\"",
       "inputs.a.profile: unknown variant `prometheus_remote_write`, expected "
       "`prometheus-remote-write`"},
      // A password written in place of its reference never shows in the message.
      {line_of<Pipeline>, "layer = \"e\"\n[inputs.a]\npassword = \"hunter2\"",
       "inputs.a.password: invalid type: string (redacted), expected struct SecretRef"},
      {line_of<Pipeline>, "layer = \"e\"\n[inputs.a]\npassword = 123456",
       "inputs.a.password: invalid type: integer (redacted), expected struct SecretRef"},
      {line_of<Pipeline>, "layer = \"e\"\n[inputs.a]\npassword = -12",
       "inputs.a.password: invalid type: integer (redacted), expected struct SecretRef"},
      {line_of<Pipeline>, "layer = \"e\"\n[inputs.a]\npassword = 1.5",
       "inputs.a.password: invalid type: floating point (redacted), expected struct SecretRef"},
      {line_of<Pipeline>, "layer = \"e\"\n[inputs.a]\npassword = true",
       "inputs.a.password: invalid type: boolean `true`, expected struct SecretRef"},
      {line_of<Attachment>, "pipeline = \"p\"\ninput = \"i\"", "missing field `selector`"},
      {line_of<Attachment>, "pipeline = \"p\"\ninput = \"i\"\nselector = {}\nenabled = \"yes\"",
       "enabled: invalid type: string \"yes\", expected a boolean"},
      {line_of<Attachment>, "pipeline = \"p\"\ninput = \"i\"\nselector = {}\nagentKind = \"Vector\"",
       "agentKind: unknown variant `Vector`, expected one of `telegraf`, `elastic-agent`, "
       "`quillmesh-agent`, `vector`, `logstash`, `alloy`"},
  };
  run(cases);

  // Inputs are held by name, whatever the order written.
  std::string two = std::string("layer = \"e\"\n") + input + "[inputs.zeta]\n" +
                    (strchr(input, '\n') + 1);
  // The second input, zeta, reuses main's body taken after main's header line. Both read; main
  // sorts first, and zeta's usableBy, never written, is the default.
  auto both = read_toml<Pipeline>(two);
  ASSERT_TRUE(both.ok()) << both.error().message();
  EXPECT_EQ(both->inputs.begin()->first, "main");
  EXPECT_EQ(both->inputs.at("zeta").password.secret_ref, "pw");
  EXPECT_EQ(both->inputs.at("zeta").usable_by, UsableBy{});

  // An Attachment given only pipeline, input and selector gets agent kind Telegraf, no
  // measurements, and is disabled.
  auto bare = read_toml<Attachment>("pipeline = \"p\"\ninput = \"i\"\nselector = {}");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->agent_kind, AgentKind::Telegraf);
  EXPECT_TRUE(bare->measurements.empty());
  EXPECT_FALSE(bare->enabled);

  // An empty array reports length 1 against six elements.
  auto short_array = read_entry<Attachment>(Json::array());
  EXPECT_EQ(short_array.error().message(),
            "invalid length 1, expected struct Attachment with 6 elements");
}

TEST(UsageRecords, Reading) {
  const char* base = "selector = {}\ninterval = \"1h\"\nport = 8080\n";
  // Each variant appends one line to the valid base.
  auto with = [&](const char* more) { return std::string(base) + more; };
  const std::string web = with("web = { idleThreshold = \"5m\" }");
  const std::string domain = with("web = { domain = [] }");
  const std::string product = with("products = [{ name = \"db\" }]");
  const std::string pattern = with("products = [{ name = \"a\", match = [] }, { name = \"b\", match = [1] }]");
  // Usage needs selector and interval, and port must be an integer within u16. web needs domains,
  // each product needs a match list of strings, and the messages index into arrays, as in
  // products[1].match[0].
  const Case cases[] = {
      {line_of<Usage>, "port = 1", "missing field `selector`"},
      {line_of<Usage>, "selector = {}\nport = 1", "missing field `interval`"},
      {line_of<Usage>, "selector = {}\ninterval = \"1h\"\nport = 70000",
       "port: invalid value: integer `70000`, expected u16"},
      {line_of<Usage>, "selector = {}\ninterval = \"1h\"\nport = 8080.0",
       "port: invalid type: floating point `8080.0`, expected u16"},
      {line_of<Usage>, web.c_str(), "web: missing field `domains`"},
      {line_of<Usage>, domain.c_str(),
       "web.domain: unknown field `domain`, expected `domains` or `idleThreshold`"},
      {line_of<Usage>, product.c_str(), "products[0]: missing field `match`"},
      {line_of<Usage>, pattern.c_str(),
       "products[1].match[0]: invalid type: integer `1`, expected a string"},
  };
  run(cases);

  // From the base alone: no products, default apps and no web table.
  auto bare = read_toml<Usage>(base);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->port, 8080);
  EXPECT_TRUE(bare->products.empty());
  EXPECT_EQ(bare->apps, UsageApps{});
  EXPECT_FALSE(bare->web.has_value());
}

TEST(SuiteRecords, Reading) {
  // Suite has no required key, and retries must be a u32. Each notify row needs kind and url, its
  // secretRef is a plain string rather than a table, and matrix values must be arrays.
  const Case cases[] = {
      {line_of<Suite>, "retries = -1", "retries: invalid value: integer `-1`, expected u32"},
      {line_of<Suite>, "retries = 1.0", "retries: invalid type: floating point `1.0`, expected u32"},
      {line_of<Suite>, "retries = 5", "ok"},
      {line_of<Suite>, "[[notify]]\non = []", "notify[0]: missing field `kind`"},
      {line_of<Suite>, "[[notify]]\nkind = \"github\"", "notify[0]: missing field `url`"},
      {line_of<Suite>, "[[notify]]\nkind = \"slack\"\nurl = \"u\"",
       "notify[0].kind: unknown variant `slack`, expected one of `webhook`, `github`, `gitlab`"},
      {line_of<Suite>, "[[notify]]\nkind = \"webhook\"\nurl = \"u\"\nsecretRef = { secretRef = \"s\" }",
       "notify[0].secretRef: invalid type: map, expected a string"},
      {line_of<Suite>, "notify = [[\"webhook\"]]",
       "notify[0]: invalid length 1, expected struct SuiteNotify with 6 elements"},
      {line_of<Suite>, "[[cases]]\nparams = {}", "cases[0]: missing field `name`"},
      {line_of<Suite>, "testSelector = \"env=prod\"", "testSelector: selector must be a table"},
      {line_of<Suite>, "matrix = { browser = \"chrome\" }",
       "matrix.browser: invalid type: string \"chrome\", expected a sequence"},
  };
  run(cases);

  // An empty text reads as Suite{}.
  auto empty = read_toml<Suite>("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, Suite{});
  // maxParallel 0 is accepted as written, and a case given only its name has its other field
  // empty.
  auto zero = read_toml<Suite>("maxParallel = 0\n[[cases]]\nname = \"a\"");
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->max_parallel, 0u);
  EXPECT_EQ(zero->cases, (std::vector<SuiteCaseRow>{{"a", {}}}));
  // No key is required, so an empty array is a Suite.
  EXPECT_TRUE(read_entry<Suite>(Json::array()).ok());
}

TEST(PolicyRecords, Reading) {
  // Placement needs among and label, and count is a u32 where 0 is accepted. selector-typed fields
  // refuse a string.
  const Case cases[] = {
      {line_of<ApprovalPolicy>, "anyHost = \"env=prod\"", "anyHost: selector must be a table"},
      {line_of<Placement>, "among = {}\ncount = 2", "missing field `label`"},
      {line_of<Placement>, "label = { tier = \"a\" }", "missing field `among`"},
      {line_of<Placement>, "among = {}\ncount = 1.0\nlabel = {}",
       "count: invalid type: floating point `1.0`, expected u32"},
      {line_of<Placement>, "among = {}\ncount = -2\nlabel = {}",
       "count: invalid value: integer `-2`, expected u32"},
      {line_of<Placement>, "among = {}\ncount = 0\nlabel = {}", "ok"},
  };
  run(cases);

  // With only anyHost given, no external reference is required and no pattern is set, and the
  // selector's matchLabels are read.
  auto bare = read_toml<ApprovalPolicy>("anyHost = { matchLabels = { env = \"prod\" } }");
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->require_external_ref);
  EXPECT_FALSE(bare->external_ref_pattern.has_value());
  EXPECT_EQ(bare->any_host.match_labels.at("env"), "prod");

  // Three positional elements fall short at position 3 of five. Four are enough, and the fifth,
  // grace, is then absent.
  auto short_array = read_entry<Placement>(Json::parse(R"([{}, 3, "zone"])"));
  EXPECT_EQ(short_array.error().message(),
            "invalid length 3, expected struct Placement with 5 elements");
  auto four = read_entry<Placement>(Json::parse(R"([{}, 3, "zone", {"tier": "edge"}])"));
  ASSERT_TRUE(four.ok());
  EXPECT_FALSE(four->grace.has_value());
}

TEST(WorkloadRecords, Reading) {
  // A Workload that reads cleanly; the other strings add one line each to it.
  const char* base = "connector = \"c/ns\"\nagentKind = \"vector\"\nversion = \"0.40\"\n";
  auto with = [&](const char* more) { return std::string(base) + more; };
  const std::string replicas_float = with("replicas = 2.0");
  const std::string replicas_zero = with("replicas = 0");
  const std::string downward = with("[[volumes]]\nname = \"v\"\nmountPath = \"/v\"\n"
                                    "projected = { sources = [{ downwardAPI = {} }] }");
  // agentKind is case-sensitive. replicas must be an integer and may be 0, ports are u16 and 0 is
  // accepted, and a downwardAPI source needs items.
  const Case cases[] = {
      {line_of<Workload>, "agentKind = \"vector\"", "missing field `connector`"},
      {line_of<Workload>, "connector = \"c\"\nagentKind = \"Vector\"\nversion = \"1\"",
       "agentKind: unknown variant `Vector`, expected one of `telegraf`, `elastic-agent`, "
       "`quillmesh-agent`, `vector`, `logstash`, `alloy`"},
      {line_of<Workload>, replicas_float.c_str(),
       "replicas: invalid type: floating point `2.0`, expected u32"},
      {line_of<Workload>, replicas_zero.c_str(), "ok"},
      {line_of<Workload>, downward.c_str(),
       "volumes[0].projected.sources[0].downwardAPI: missing field `items`"},
      {line_of<WorkloadPort>, "name = \"http\"\nport = 70000",
       "port: invalid value: integer `70000`, expected u16"},
      {line_of<WorkloadPort>, "name = \"http\"\nport = 0", "ok"},
      {line_of<WorkloadPort>, "name = \"http\"\nport = 80\nhost = \"h\"",
       "host: unknown field `host`, expected one of `name`, `port`, `protocol`, `routes`"},
      {line_of<Toleration>, "operator = \"Exists\"\neffect = \"NoSchedule\"", "ok"},
  };
  run(cases);
  // From the base alone, replicas default to 1 and maxUnavailable is unset.
  auto bare = read_toml<Workload>(base);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->replicas, 1u);
  EXPECT_EQ(bare->agent_kind, AgentKind::Vector);
  EXPECT_FALSE(bare->max_unavailable.has_value());
  // Two elements report length 2 against eighteen. Toleration reads four positional strings in
  // order, and an empty table gives the default WorkloadRoute.
  EXPECT_EQ(read_entry<Workload>(Json::parse(R"(["c", "vector"])")).error().message(),
            "invalid length 2, expected struct Workload with 18 elements");
  EXPECT_EQ(*read_entry<Toleration>(Json::parse(R"(["k", "Equal", "v", "NoSchedule"])")),
            (Toleration{"k", "Equal", "v", "NoSchedule"}));
  EXPECT_EQ(*read_entry<WorkloadRoute>(Json::object()), WorkloadRoute{});
}

TEST(TestKindRecords, Reading) {
  // Test needs script and timeout, and an empty script still counts as present. Param types come
  // from a fixed list, and TestDesktop accepts only the camel-case allowHosts.
  const Case cases[] = {
      {line_of<spec::Test>, "timeout = \"1m\"", "missing field `script`"},
      {line_of<spec::Test>, "script = \"\"", "missing field `timeout`"},
      {line_of<spec::Test>, "timeout = \"1m\"\nscript = \"\"\nbrowser = {}\ndesktop = { app = \"a\" }",
       "browser: missing field `startUrl`"},
      {line_of<spec::Test>, "timeout = \"1m\"\nscript = \"\"\nparams = { p = { type = \"float\" } }",
       "params.p.type: unknown variant `float`, expected one of `string`, `integer`, `number`, "
       "`boolean`, `duration`, `list`, `table`, `secret`"},
      {line_of<Monitor>, "test = \"t\"\ninterval = \"5m\"", "missing field `selector`"},
      {line_of<Monitor>, "interval = \"5m\"", "missing field `test`"},
      {line_of<Monitor>, "test = \"t\"\ninterval = \"5m\"\nselector = \"pool=eu\"",
       "selector: selector must be a table"},
      {line_of<Environment>, "selector = \"pool=eu\"", "selector: selector must be a table"},
      {line_of<TestModule>, "", "missing field `script`"},
      {line_of<TestDesktop>, "args = []", "missing field `app`"},
      {line_of<TestDesktop>, "app = \"calc\"\nallowhosts = []",
       "allowhosts: unknown field `allowhosts`, expected one of `app`, `args`, `allowHosts`"},
  };
  run(cases);

  // A Test with only timeout and script has evidence Failure, no browser, desktop or selector, and
  // no secrets, params or files.
  auto test = read_toml<spec::Test>("timeout = \"1m\"\nscript = \"s\"");
  ASSERT_TRUE(test.ok());
  EXPECT_EQ(test->evidence, EvidenceMode::Failure);
  EXPECT_FALSE(test->browser || test->desktop || test->selector);
  EXPECT_TRUE(test->secrets.empty() && test->params.empty() && test->files.empty());

  // Environment has no required field, so an empty text reads as its default.
  auto env = read_toml<Environment>("");
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(*env, Environment{});
  // app may be written as a table naming a parameter instead of a plain string.
  auto desktop = read_toml<TestDesktop>("app = { param = \"app\" }\nallowHosts = [\"h\"]");
  ASSERT_TRUE(desktop.ok()) << desktop.error().message();
  EXPECT_EQ(desktop->allow_hosts.size(), 1u);
  // An empty array reports length 0 against six elements.
  EXPECT_EQ(read_entry<Monitor>(Json::array()).error().message(),
            "invalid length 0, expected struct Monitor with 6 elements");
}

}  // namespace
}  // namespace qm::spec
