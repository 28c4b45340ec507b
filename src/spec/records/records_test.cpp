/*
 * Table-driven tests for the browser, workload and use/rollout record readers, checking both the
 * exact error text a bad document yields and the values that defaults fill in. Each Messages test
 * feeds JSON text through read_message<T>, which yields the error text or an empty string, so one
 * run() table can mix record types. Each Defaults test reads with read_entry<T> on JSON built by
 * J, inspects the struct, then writes it back through write_record and json::dump to pin which
 * keys the writer emits. Error texts carry a path prefix such as cookies[1] or
 * stages[0].windows[0].
 */
#include <string>

#include <gtest/gtest.h>

#include "spec/records/browser.h"
#include "spec/test_json.h"
#include "spec/records/use_rollout.h"
#include "spec/records/workload_parts.h"

namespace qm::spec {
namespace {

struct Case {
  std::string (*read)(std::string_view);
  const char* text;
  const char* want;  // "" when the text reads
};

void run(std::initializer_list<Case> cases) {
  // EXPECT rather than ASSERT, so one failing row does not hide the rest. Streaming c.text names
  // the input that failed.
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.want) << c.text;
}

TEST(BrowserRecords, Messages) {
  // Taking the address fixes T, turning each reader into the plain function pointer that
  // Case::read stores.
  auto browser = &read_message<TestBrowser>;
  // The viewport rows show the array-form rules. [1280] fails because height is required, though
  // the message speaks of 4 elements, and five elements are one too many.
  auto viewport = &read_message<Viewport>;
  auto cookie = &read_message<TestCookie>;
  // Only the first fault in sorted key order is reported. In {"allowHosts":1,"zz":1} the bad
  // allowHosts wins over the unknown zz, and in {"zeta":1,"Alpha":1} Alpha wins because uppercase
  // sorts before lowercase. Unknown-field messages list keys in field-table order, not
  // alphabetically. Param tables are taken by startUrl, allowHosts items and locale but refused
  // for colorScheme. httpAuth.password wants a bare string, not a secretRef table.
  run({
      {browser, R"({"startUrl":"https://a"})", ""},
      {browser, R"({"startUrl":{"param":"url","format":"https://{}"},"allowHosts":["a",{"param":"h"}],
                    "locale":{"param":"l"},"timezone":"UTC","colorScheme":"dark"})", ""},
      {browser, R"({"allowHosts":["a"],"locale":"de"})", "missing field `startUrl`"},
      {browser, R"({"allowHosts":1,"zz":1})",
       "allowHosts: invalid type: integer `1`, expected a sequence"},
      {browser, R"({"startURL":"x"})",
       "startURL: unknown field `startURL`, expected one of `startUrl`, `allowHosts`, `viewport`, "
       "`locale`, `timezone`, `colorScheme`, `permissions`, `geolocation`, `cookies`, `httpAuth`"},
      {browser, R"({"zeta":1,"Alpha":1})",
       "Alpha: unknown field `Alpha`, expected one of `startUrl`, `allowHosts`, `viewport`, "
       "`locale`, `timezone`, `colorScheme`, `permissions`, `geolocation`, `cookies`, `httpAuth`"},
      {browser, R"({"startUrl":"a","colorScheme":{"param":"x"}})",
       "colorScheme: invalid type: map, expected a string"},
      {browser, R"({"startUrl":"a","cookies":[{"name":"n","value":"v"},{"value":"v"}]})",
       "cookies[1]: missing field `name`"},
      {browser, R"({"startUrl":"a","httpAuth":{"user":"u","password":{"secretRef":"p"}}})",
       "httpAuth.password: invalid type: map, expected a string"},
      {browser, R"({"startUrl":"a","viewport":"big"})",
       "viewport: invalid type: string \"big\", expected struct Viewport"},
      {browser, R"({"startUrl":{"param":1}})",
       R"(startUrl: expected a string or { param = "<name>", format = "…{}…" })"},
      {viewport, R"({"width":-1,"Height":1})",
       "Height: unknown field `Height`, expected one of `width`, `height`, `deviceScaleFactor`, "
       "`mobile`"},
      {viewport, R"({"width":-1,"x":1})", "width: invalid value: integer `-1`, expected u32"},
      {viewport, R"({"width":4294967296,"height":1})",
       "width: invalid value: integer `4294967296`, expected u32"},
      {viewport, R"({"width":1280.0,"height":1})",
       "width: invalid type: floating point `1280.0`, expected u32"},
      {viewport, "[1280]", "invalid length 1, expected struct Viewport with 4 elements"},
      {viewport, "[1280, 720, 1.0, false, 1]",
       "invalid length 5, expected fewer elements in array"},
      {cookie, R"({"domain":"d"})", "missing field `name`"},
      {&read_message<Geolocation>, "[1]",
       "invalid length 1, expected struct Geolocation with 3 elements"},
      {&read_message<TestHttpAuth>, "[]",
       "invalid length 0, expected struct TestHttpAuth with 3 elements"},
  });
}

TEST(BrowserRecords, Defaults) {
  // viewport as [1280,720] fills width and height by position and leaves the last two fields at
  // their defaults. The integer latitude 52 becomes 52.0.
  auto b = read_entry<TestBrowser>(J(R"({"startUrl":"s","viewport":[1280,720],
      "geolocation":{"latitude":52,"longitude":13},
      "cookies":[{"name":"a","value":"1"},{"name":"b","value":"2","secure":false,"httpOnly":true}]})"));
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(b->viewport, (Viewport{1280, 720, std::nullopt, false}));
  EXPECT_EQ(b->geolocation, (Geolocation{52.0, 13.0, std::nullopt}));
  // secure is optional, so an absent key (nullopt) stays distinct from an explicit false.
  // http_only is a plain bool defaulting to false.
  EXPECT_EQ(b->cookies[0].secure, std::nullopt);
  EXPECT_FALSE(b->cookies[0].http_only);
  EXPECT_EQ(b->cookies[1].secure, false);
  EXPECT_TRUE(b->cookies[1].http_only);
  EXPECT_TRUE(b->allow_hosts.empty());
  // Keys come out sorted. The empty allowHosts is still written as []. Cookie a loses its false
  // httpOnly and its absent secure, while cookie b keeps secure:false because it was given.
  // viewport drops its unset deviceScaleFactor and false mobile.
  EXPECT_EQ(json::dump(write_record(*b)),
            R"({"allowHosts":[],"cookies":[{"name":"a","value":"1"},)"
            R"({"httpOnly":true,"name":"b","secure":false,"value":"2"}],)"
            R"("geolocation":{"latitude":52.0,"longitude":13.0},"startUrl":"s",)"
            R"("viewport":{"height":720,"width":1280}})");
}

TEST(WorkloadRecords, Messages) {
  auto spread = &read_message<WorkloadSpread>;
  auto env = &read_message<WorkloadEnv>;
  // maxSkew accepts 0 but refuses -1 and 1.5 as a u32. An empty valueFrom table and an empty
  // valueFrom array both read, and secret with configMap together is not refused by the reader.
  // Unknown-field messages name one key alone, two joined by "or", or more after "one of".
  run({
      {spread, R"({"topologyKey":"k","maxSkew":0})", ""},
      {spread, R"({"topologyKey":"k","maxSkew":-1})",
       "maxSkew: invalid value: integer `-1`, expected u32"},
      {spread, R"({"topologyKey":"k","maxSkew":1.5})",
       "maxSkew: invalid type: floating point `1.5`, expected u32"},
      {spread, "[]", "invalid length 0, expected struct WorkloadSpread with 3 elements"},
      {env, R"({"name":"A","value":"1","valueFrom":{}})", ""},
      {env, R"({"name":"A","valueFrom":[]})", ""},
      {env, R"({"name":"A","valueFrom":{"secretKeyRef":{"name":"s"}}})",
       "valueFrom.secretKeyRef: missing field `key`"},
      {env, R"({"name":"A","valueFrom":{"configMapKeyRef":{}}})",
       "valueFrom.configMapKeyRef: missing field `name`"},
      {env, R"({"name":"A","valueFrom":{"fieldRef":{"path":"x"}}})",
       "valueFrom.fieldRef.path: unknown field `path`, expected `fieldPath`"},
      {&read_message<WorkloadResources>, R"({"requests":{"cpu":1}})",
       "requests.cpu: invalid type: integer `1`, expected a string"},
      {&read_message<WorkloadResources>, R"({"x":{}})",
       "x: unknown field `x`, expected `requests` or `limits`"},
      {&read_message<WorkloadVolume>, R"({"name":"v","mountPath":"/m","projected":{}})",
       "projected: missing field `sources`"},
      {&read_message<WorkloadVolume>,
       R"({"name":"v","mountPath":"/m","projected":{"sources":[{"downwardAPI":{"items":[{"path":"p"}]}}]}})",
       "projected.sources[0].downwardAPI.items[0]: missing field `fieldPath`"},
      {&read_message<WorkloadVolume>, R"({"name":"v","mountPath":"/m","secret":"a","configMap":"b"})",
       ""},
      {&read_message<WorkloadPodMonitor>, R"("metrics")",
       "invalid type: string \"metrics\", expected struct WorkloadPodMonitor"},
      {&read_message<WorkloadKeyRef>, R"({"optional":true})", "missing field `name`"},
  });
}

TEST(WorkloadRecords, Defaults) {
  // A one-element array sets topologyKey by position. max_skew then takes its default of 1, not 0,
  // and the third field stays empty.
  EXPECT_EQ(*read_entry<WorkloadSpread>(J(R"(["zone"])")),
            (WorkloadSpread{"zone", 1, std::nullopt}));
  EXPECT_EQ(read_entry<WorkloadSpread>(J(R"({"topologyKey":"zone"})"))->max_skew, 1u);
  auto v = read_entry<WorkloadVolume>(J(R"({"name":"v","mountPath":"/m"})"));
  // readOnly defaults to true, and the positional false in the next line overrides it.
  EXPECT_TRUE(v->read_only);
  EXPECT_FALSE(read_entry<WorkloadVolume>(J(R"(["v","/m",false])"))->read_only);
  auto r = read_entry<WorkloadResources>(J(R"({"limits":{"memory":"1Gi","cpu":"2"}})"));
  // limits is an ordered map, so cpu comes first even though memory came first in the text.
  EXPECT_EQ(r->limits.begin()->first, "cpu");
  EXPECT_TRUE(read_entry<WorkloadProjected>(J(R"({"sources":[]})"))->sources.empty());
  // readOnly is written even at its default value of true.
  EXPECT_EQ(json::dump(write_record(*v)), R"({"mountPath":"/m","name":"v","readOnly":true})");
}

TEST(UseRolloutRecords, Messages) {
  auto use = &read_message<Use>;
  auto policy = &read_message<RolloutPolicy>;
  // Agent kind names match case-sensitively, so Telegraf fails at index 1 while vector passes. A
  // stage selector must be a table. The three-element window array fails because timeZone, the
  // fourth field, is required.
  run({
      {use, R"({"template":"t","with":{"a":1,"b":[1.5,{"c":true}],"d":"x"}})", ""},
      {use, R"({"with":{}})", "missing field `template`"},
      {use, R"({"template":"t","tags":{"team":1}})",
       "tags.team: invalid type: integer `1`, expected a string"},
      {use, R"({"template":"t","alertLabels":{"a":"x","b":false}})",
       "alertLabels.b: invalid type: boolean `false`, expected a string"},
      {policy, R"({"appliesTo":{"agentKinds":[]},"stages":[]})", ""},
      {policy, R"({"guardrails":{}})", "missing field `appliesTo`"},
      {policy, R"({"appliesTo":{"agentKinds":["vector","Telegraf"]},"stages":[]})",
       "appliesTo.agentKinds[1]: unknown variant `Telegraf`, expected one of `telegraf`, "
       "`elastic-agent`, `quillmesh-agent`, `vector`, `logstash`, `alloy`"},
      {policy, R"({"appliesTo":{"agentKinds":[]},"stages":[{"name":"a","selector":"env=prod"}]})",
       "stages[0].selector: selector must be a table"},
      {policy, R"({"appliesTo":{"agentKinds":[]},"stages":[{"bakeTime":"1h"}]})",
       "stages[0]: missing field `name`"},
      {policy,
       R"({"appliesTo":{"agentKinds":[]},"stages":[{"name":"a","selector":{},"windows":[{"days":[],"from":"a","to":"b"}]}]})",
       "stages[0].windows[0]: missing field `timeZone`"},
      {policy,
       R"({"appliesTo":{"agentKinds":[]},"stages":[{"name":"a","selector":{},"windows":[[[],"a","b"]]}]})",
       "stages[0].windows[0]: invalid length 3, expected struct Window with 4 elements"},
      {&read_message<Window>, R"({"selector":{}})",
       "selector: unknown field `selector`, expected one of `days`, `from`, `to`, `timeZone`"},
  });
}

TEST(UseRolloutRecords, Defaults) {
  auto use = read_entry<Use>(J(R"({"template":"t"})"));
  // A Use read with only a template equals a default-built Use with template_ set, so every other
  // field's read default matches its member initializer.
  Use want;
  want.template_ = "t";
  EXPECT_EQ(*use, want);
  auto p = read_entry<RolloutPolicy>(J(R"({"appliesTo":{"agentKinds":["alloy"]},
      "stages":[{"name":"canary","selector":{}}],"guardrails":{"maxNotReporting":0}})"));
  ASSERT_TRUE(p.ok()) << p.error().message();
  // The remaining three stage fields come out as nullopt, empty and false.
  EXPECT_EQ(p->stages[0], (Stage{"canary", Selector{}, std::nullopt, {}, false}));
  // An explicit maxNotReporting of 0 is kept and written back as 0.0. The unset min_in_sync_ratio
  // stays nullopt and is left out of the output, as are the stage's false flag and empty list.
  EXPECT_EQ(p->guardrails.max_not_reporting, 0.0);
  EXPECT_EQ(p->guardrails.min_in_sync_ratio, std::nullopt);
  EXPECT_EQ(json::dump(write_record(*p)),
            R"({"appliesTo":{"agentKinds":["alloy"]},"guardrails":{"maxNotReporting":0.0},)"
            R"("stages":[{"name":"canary","selector":{}}]})");
}

}  // namespace
}  // namespace qm::spec
