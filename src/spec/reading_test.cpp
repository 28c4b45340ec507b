/*
 * Checks the declaration-driven reading and writing from reading.h against the exact display lines
 * users see. Small records shaped like spec records get their RecordInfo lists here. Each test
 * feeds JSON, or TOML through the loader, to read_entry and compares the returned line or the read
 * value with what is expected. Tables of Case rows pair a reader function with input text and the
 * expected line, where "ok" stands for success. The last test writes a record with write_record,
 * checks which keys each WriteRule kept, and reads the result back to an equal value.
 */
#include "spec/reading.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "spec/records/enums.h"
#include "spec/loader.h"

namespace qm::spec {
namespace {

// Small records shaped like the spec's, so the messages can be compared
// with the texts users see.
struct Viewport {
  // Declared required, so a table without this key fails; the initialiser is used only by the
  // default record that UnlessDefault and IfNonEmpty compare against.
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<double> device_scale_factor;
  // Declared defaulted with IfTrue: a missing key leaves false, and a writer emits the key only
  // when the value is true.
  bool mobile = false;
  bool operator==(const Viewport&) const = default;
};

struct Cookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  // An optional bool keeps a missing key (nullopt) apart from an explicit false; IfSet looks only
  // at presence, so a written cookie keeps `secure: false`.
  std::optional<bool> secure;
  bool http_only = false;
  std::optional<std::string> same_site;
  bool operator==(const Cookie&) const = default;
};

// Ten declared keys, so an empty positional array is reported as "expected struct TestBrowser with
// 10 elements".
struct Browser {
  std::string start_url;
  // Defaulted with WriteRule::Always, so even an empty list is written as []; the writing test
  // expects that key.
  std::vector<std::string> allow_hosts;
  std::optional<Viewport> viewport;
  std::optional<std::string> locale;
  std::optional<std::string> timezone;
  std::optional<std::string> color_scheme;
  std::vector<std::string> permissions;
  // Read under the key geolocation; an integer such as 52 reads as f64 52.0, while a string is
  // rejected.
  std::optional<double> latitude;
  std::vector<Cookie> cookies;
  std::optional<std::string> http_auth;
  bool operator==(const Browser&) const = default;
};

// Every key is optional or defaulted, so {} reads cleanly and each case can exercise one key on
// its own.
struct Body {
  std::optional<Browser> browser;
  // Defaulted with the Always rule, since an integer has no empty(); a written Body therefore
  // always carries replicas, even at 1.
  uint32_t replicas = 1;
  // Declared with UnlessDefault, so the key is written only when the value differs from 0, the
  // value in a value-initialised Body.
  uint16_t port = 0;
  std::optional<Charset> charset;
  std::vector<AgentKind> agent_kinds;
  std::optional<Selector> selector;
  std::map<std::string, std::string> labels;
  // Each entry goes through deserialize_any_value, so an entry of any shape reads; only a
  // non-table for the whole key fails, as "expected a map".
  std::map<std::string, Json> with;
  bool operator==(const Body&) const = default;
};

// All four keys are required, so table form reports the first missing one in declaration order,
// and the positional form needs four elements.
struct Window {
  std::vector<std::string> days;
  std::string from;
  std::string to;
  std::string time_zone;
  bool operator==(const Window&) const = default;
};

// The first required key, window, sits at index 2 behind two optional keys, so a too-short
// positional array is reported with length 2.
struct Alert {
  std::optional<std::string> expr;
  std::optional<std::string> absent;
  std::string window;
  std::string for_;
  bool operator==(const Alert&) const = default;
};

// Neither key is required, so an empty array or an empty table reads as the default record.
struct Constraints {
  Charset charset = Charset::Any;
  std::optional<uint32_t> max_length;
  bool operator==(const Constraints&) const = default;
};

// maxSkew defaults to 1, and a one-element positional array leaves it there.
struct Spread {
  std::string topology_key;
  uint32_t max_skew = 1;
  bool operator==(const Spread&) const = default;
};

struct FieldRef {
  std::string field_path;
  bool operator==(const FieldRef&) const = default;
};

struct Heartbeat {
  std::optional<std::string> interval;
  std::optional<std::string> ca_file;
  bool operator==(const Heartbeat&) const = default;
};

// Two defaulted enums; without a key each keeps its first-listed variant as set here.
struct Notify {
  SuiteNotifyKind kind = SuiteNotifyKind::Webhook;
  InputProfile profile = InputProfile::PrometheusRemoteWrite;
  bool operator==(const Notify&) const = default;
};

}  // namespace

// Declaration order serves twice: it is the positional element order and the order in which
// unknown-field messages list the keys.
template <>
struct RecordInfo<Viewport> {
  static constexpr std::string_view name = "Viewport";
  static constexpr Field<Viewport> fields[] = {
      required<&Viewport::width>("width"),
      required<&Viewport::height>("height"),
      optional<&Viewport::device_scale_factor>("deviceScaleFactor"),
      defaulted<&Viewport::mobile>("mobile", WriteRule::IfTrue),
  };
};

template <>
struct RecordInfo<Cookie> {
  static constexpr std::string_view name = "TestCookie";
  static constexpr Field<Cookie> fields[] = {
      required<&Cookie::name>("name"),
      required<&Cookie::value>("value"),
      optional<&Cookie::domain>("domain"),
      optional<&Cookie::path>("path"),
      optional<&Cookie::secure>("secure"),
      defaulted<&Cookie::http_only>("httpOnly", WriteRule::IfTrue),
      optional<&Cookie::same_site>("sameSite"),
  };
};

template <>
struct RecordInfo<Browser> {
  // The text after "struct" in type and length messages, e.g. "expected struct TestBrowser".
  static constexpr std::string_view name = "TestBrowser";
  static constexpr Field<Browser> fields[] = {
      required<&Browser::start_url>("startUrl"),
      defaulted<&Browser::allow_hosts>("allowHosts", WriteRule::Always),
      optional<&Browser::viewport>("viewport"),
      optional<&Browser::locale>("locale"),
      optional<&Browser::timezone>("timezone"),
      optional<&Browser::color_scheme>("colorScheme"),
      defaulted<&Browser::permissions>("permissions"),
      optional<&Browser::latitude>("geolocation"),
      defaulted<&Browser::cookies>("cookies"),
      optional<&Browser::http_auth>("httpAuth"),
  };
};

template <>
struct RecordInfo<Body> {
  static constexpr std::string_view name = "Test";
  // Only port names a rule; the lists and tables fall back to IfNonEmpty because they have
  // empty(), and replicas falls back to Always.
  static constexpr Field<Body> fields[] = {
      optional<&Body::browser>("browser"),
      defaulted<&Body::replicas>("replicas"),
      defaulted<&Body::port>("port", WriteRule::UnlessDefault),
      optional<&Body::charset>("charset"),
      defaulted<&Body::agent_kinds>("agentKinds"),
      optional<&Body::selector>("selector"),
      defaulted<&Body::labels>("labels"),
      defaulted<&Body::with>("with"),
  };
};

template <>
struct RecordInfo<Window> {
  static constexpr std::string_view name = "Window";
  static constexpr Field<Window> fields[] = {
      required<&Window::days>("days"),
      required<&Window::from>("from"),
      required<&Window::to>("to"),
      required<&Window::time_zone>("timeZone"),
  };
};

template <>
struct RecordInfo<Alert> {
  static constexpr std::string_view name = "Alert";
  // With window at index 2, "[]" and ["a", "b"] both stop there, and [null, null, "5m", "1m"] is
  // the shortest array that reads.
  static constexpr Field<Alert> fields[] = {
      optional<&Alert::expr>("expr"),       optional<&Alert::absent>("absent"),
      required<&Alert::window>("window"),   required<&Alert::for_>("for"),
      optional<&Alert::expr>("summary"),    optional<&Alert::expr>("description"),
      optional<&Alert::expr>("labels"),
  };
};

template <>
struct RecordInfo<Constraints> {
  static constexpr std::string_view name = "SecretConstraints";
  // The defaulted enum takes Always, because an enum has no empty(); the default is Charset::Any.
  static constexpr Field<Constraints> fields[] = {
      defaulted<&Constraints::charset>("charset"),
      optional<&Constraints::max_length>("maxLength"),
  };
};

template <>
struct RecordInfo<Spread> {
  static constexpr std::string_view name = "WorkloadSpread";
  static constexpr Field<Spread> fields[] = {
      required<&Spread::topology_key>("topologyKey"),
      defaulted<&Spread::max_skew>("maxSkew"),
  };
};

template <>
struct RecordInfo<FieldRef> {
  static constexpr std::string_view name = "WorkloadFieldRef";
  // A single key gives the short messages "expected `fieldPath`" and "with 1 element".
  static constexpr Field<FieldRef> fields[] = {required<&FieldRef::field_path>("fieldPath")};
};

template <>
struct RecordInfo<Heartbeat> {
  static constexpr std::string_view name = "LogstashHeartbeat";
  // Two keys are listed as "`interval` or `caFile`" rather than "one of".
  static constexpr Field<Heartbeat> fields[] = {
      optional<&Heartbeat::interval>("interval"),
      optional<&Heartbeat::ca_file>("caFile"),
  };
};

template <>
struct RecordInfo<Notify> {
  static constexpr std::string_view name = "SuiteNotify";
  // profile's enum has one variant, so its unknown-variant message names a single expected value.
  static constexpr Field<Notify> fields[] = {
      defaulted<&Notify::kind>("kind"),
      defaulted<&Notify::profile>("profile"),
  };
};

namespace {

// The line a failed read gives, or "ok".
template <class T>
std::string line_of(const char* json_text) {
  // The error message of read_entry is the full display line with its path prefix, so each
  // comparison checks both path tracking and wording.
  auto value = read_entry<T>(Json::parse(json_text));
  return value.ok() ? "ok" : value.error().message();
}

// One row: a reader (line_of or toml_line_of for some type), the input text, and the expected
// line.
struct Case {
  std::string (*read)(const char*);
  const char* json;
  const char* line;
};

// Numbers must fit the target: 1.0 fails by type for u32 even though it is integral, -1 and
// 4294967296 fail by value, and the limits 4294967295 and 65535 read.
TEST(Reading, ScalarsAndContainers) {
  const Case cases[] = {
      {line_of<Body>, R"({"replicas": 1.0})", "replicas: invalid type: floating point `1.0`, expected u32"},
      {line_of<Body>, R"({"replicas": -1})", "replicas: invalid value: integer `-1`, expected u32"},
      {line_of<Body>, R"({"replicas": 4294967296})", "replicas: invalid value: integer `4294967296`, expected u32"},
      {line_of<Body>, R"({"replicas": 4294967295})", "ok"},
      {line_of<Body>, R"({"port": 70000})", "port: invalid value: integer `70000`, expected u16"},
      {line_of<Body>, R"({"port": 65535})", "ok"},
      {line_of<Body>, R"({"port": "80"})", "port: invalid type: string \"80\", expected u16"},
      {line_of<Body>, R"({"browser": {"startUrl": "u", "geolocation": "52"}})",
       "browser.geolocation: invalid type: string \"52\", expected f64"},
      {line_of<Body>, R"({"browser": {"startUrl": "u", "viewport": [1, 2, 1, "true"]}})",
       "browser.viewport[3]: invalid type: string \"true\", expected a boolean"},
      {line_of<Body>, R"({"browser": {"startUrl": []}})",
       "browser.startUrl: invalid type: sequence, expected a string"},
      {line_of<Body>, R"({"browser": {"startUrl": "u", "allowHosts": {}}})",
       "browser.allowHosts: invalid type: map, expected a sequence"},
      {line_of<Body>, R"({"labels": ["a"]})", "labels: invalid type: sequence, expected a map"},
      {line_of<Body>, R"({"labels": {"b": "x", "a": false}})",
       "labels.a: invalid type: boolean `false`, expected a string"},
      {line_of<Body>, R"({"browser": {"startUrl": true}})",
       "browser.startUrl: invalid type: boolean `true`, expected a string"},
      {line_of<Body>, R"({"browser": {"startUrl": null}})",
       "browser.startUrl: invalid type: unit value, expected a string"},
      {line_of<Body>, R"({"with": {"a": [1, -2, 0.5, {"b": null}]}})", "ok"},
      {line_of<Body>, R"({"with": 1})", "with: invalid type: integer `1`, expected a map"},
  };
  // The input text is streamed on failure, so a mismatching row can be told from the others.
  for (const Case& c : cases) EXPECT_EQ(c.read(c.json), c.line) << c.json;
}

// Keys are visited in byte order, and that order decides which error wins: in {"zeta", "Alpha",
// "startUrl"} Alpha comes first because 'A' sorts before 's' and 'z'.
TEST(Reading, Records) {
  const Case cases[] = {
      {line_of<Body>, R"({"browser": "chromium"})",
       "browser: invalid type: string \"chromium\", expected struct TestBrowser"},
      {line_of<Body>, R"({"browser": []})",
       "browser: invalid length 0, expected struct TestBrowser with 10 elements"},
      {line_of<Browser>, R"({})", "missing field `startUrl`"},
      // The bad value sorts first, so it wins over the missing key.
      {line_of<Browser>, R"({"allowHosts": 5})",
       "allowHosts: invalid type: integer `5`, expected a sequence"},
      // Upper case sorts before lower case.
      {line_of<Browser>, R"({"zeta": 1, "Alpha": 1, "startUrl": "u"})",
       "Alpha: unknown field `Alpha`, expected one of `startUrl`, `allowHosts`, `viewport`, "
       "`locale`, `timezone`, `colorScheme`, `permissions`, `geolocation`, `cookies`, `httpAuth`"},
      {line_of<Browser>, R"({"zeta": 1, "allowHosts": [1]})",
       "allowHosts[0]: invalid type: integer `1`, expected a string"},
      {line_of<Browser>, R"({"startURL": "u"})",
       "startURL: unknown field `startURL`, expected one of `startUrl`, `allowHosts`, `viewport`, "
       "`locale`, `timezone`, `colorScheme`, `permissions`, `geolocation`, `cookies`, `httpAuth`"},
      {line_of<Body>, R"({"browser": {"startUrl": "u", "viewport": {"width": 1, "zoom": 2}}})",
       "browser.viewport.zoom: unknown field `zoom`, expected one of `width`, `height`, "
       "`deviceScaleFactor`, `mobile`"},
      {line_of<Body>, R"({"browser": {"startUrl": "u", "viewport": {"width": 1}}})",
       "browser.viewport: missing field `height`"},
      {line_of<Body>, R"({"browser": {"startUrl": "u", "viewport": {"width": -1, "Zoom": 2}}})",
       "browser.viewport.Zoom: unknown field `Zoom`, expected one of `width`, `height`, "
       "`deviceScaleFactor`, `mobile`"},
      {line_of<Body>, R"({"browser": {"startUrl": "u", "viewport": {"width": -1, "zoom": 2}}})",
       "browser.viewport.width: invalid value: integer `-1`, expected u32"},
      {line_of<Body>,
       R"({"browser": {"startUrl": "u", "cookies": [{"name": "a", "value": "b"}, {"name": 1}]}})",
       "browser.cookies[1].name: invalid type: integer `1`, expected a string"},
      {line_of<Browser>, R"({"startUrl": "u", "cookies": [{"path": "/"}]})",
       "cookies[0]: missing field `name`"},
      {line_of<FieldRef>, R"({"path": "x"})", "path: unknown field `path`, expected `fieldPath`"},
      {line_of<Heartbeat>, R"({"x": "y"})", "x: unknown field `x`, expected `interval` or `caFile`"},
      {line_of<Window>, R"({"days": [], "selector": {}})",
       "selector: unknown field `selector`, expected one of `days`, `from`, `to`, `timeZone`"},
      {line_of<Window>, R"({"days": [], "to": "b"})", "missing field `from`"},
      // Keys are written into messages byte for byte.
      {line_of<FieldRef>, "{\"a`\\u0001 b\": 1}",
       "a`\x01 b: unknown field `a`\x01 b`, expected `fieldPath`"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.json), c.line) << c.json;
}

// A short array fails at the first required index past its end: [1280] for Viewport stops at index
// 1 (height) and reports length 1. Extra elements are checked only after all fields read, so a bad
// value at [1] wins over the fifth element.
TEST(Reading, PositionalForm) {
  const Case cases[] = {
      {line_of<Viewport>, "[1280]", "invalid length 1, expected struct Viewport with 4 elements"},
      {line_of<Viewport>, "[1280, 720, 1.5, true, 1]", "invalid length 5, expected fewer elements in array"},
      {line_of<Viewport>, "[1280, -720, 1.5, true, 1]", "[1]: invalid value: integer `-720`, expected u32"},
      {line_of<Window>, R"([["mon"], "a", "b"])", "invalid length 3, expected struct Window with 4 elements"},
      // The count is the position of the first required key left out.
      {line_of<Alert>, "[]", "invalid length 2, expected struct Alert with 7 elements"},
      {line_of<Alert>, R"(["a", "b"])", "invalid length 2, expected struct Alert with 7 elements"},
      {line_of<Alert>, R"([null, null, "5m", "1m"])", "ok"},
      {line_of<FieldRef>, "[]", "invalid length 0, expected struct WorkloadFieldRef with 1 element"},
      {line_of<Constraints>, "[]", "ok"},
      {line_of<Constraints>, R"(["any", 5, 1])", "invalid length 3, expected fewer elements in array"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.json), c.line) << c.json;

  // One element sets topologyKey; maxSkew keeps its initialiser, 1.
  auto spread = read_entry<Spread>(Json::parse(R"(["zone"])"));
  ASSERT_TRUE(spread.ok());
  EXPECT_EQ(*spread, (Spread{"zone", 1}));
  // The missing trailing elements keep nullopt and false, so the result equals a record built with
  // those values.
  auto viewport = read_entry<Viewport>(Json::parse("[1280, 720]"));
  ASSERT_TRUE(viewport.ok());
  EXPECT_EQ(*viewport, (Viewport{1280, 720, std::nullopt, false}));
}

// Variant names match byte for byte, so "Any" fails against `any`. The table form needs exactly
// one key with a null value, and an error inside it is placed at the variant name.
TEST(Reading, Enums) {
  const Case cases[] = {
      {line_of<Constraints>, R"({"charset": "Any"})",
       "charset: unknown variant `Any`, expected `any` or `printable`"},
      {line_of<Constraints>, R"({"charset": "printable"})", "ok"},
      {line_of<Notify>, R"({"profile": "otlp"})",
       "profile: unknown variant `otlp`, expected `prometheus-remote-write`"},
      {line_of<Notify>, R"({"kind": "x"})",
       "kind: unknown variant `x`, expected one of `webhook`, `github`, `gitlab`"},
      {line_of<Constraints>, R"({"charset": {}})",
       "charset: invalid value: map, expected map with a single key"},
      {line_of<Constraints>, R"({"charset": {"any": null, "printable": null}})",
       "charset: invalid value: map, expected map with a single key"},
      {line_of<Constraints>, R"({"charset": 1})",
       "charset: invalid type: integer `1`, expected string or map"},
      {line_of<Constraints>, R"({"charset": ["any"]})",
       "charset: invalid type: sequence, expected string or map"},
      {line_of<Constraints>, R"({"charset": {"any": true}})",
       "charset.any: invalid type: boolean `true`, expected unit"},
      {line_of<Constraints>, R"({"charset": {"ascii": true}})",
       "charset: unknown variant `ascii`, expected `any` or `printable`"},
      {line_of<Constraints>, R"({"charset": {"printable": null}})", "ok"},
      {line_of<Body>, R"({"agentKinds": ["quillmesh-agent", "Telegraf"]})",
       "agentKinds[1]: unknown variant `Telegraf`, expected one of `telegraf`, `elastic-agent`, "
       "`quillmesh-agent`, `vector`, `logstash`, `alloy`"},
      {line_of<Body>, R"({"agentKinds": [{"telegraf": 1}]})",
       "agentKinds[0].telegraf: invalid type: integer `1`, expected unit"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.json), c.line) << c.json;

  // A list of enums reads each element by its index in the EnumInfo names, so order in the input
  // is kept in the result.
  auto kinds = read_entry<std::vector<AgentKind>>(Json::parse(R"(["alloy", "telegraf"])"));
  ASSERT_TRUE(kinds.ok());
  EXPECT_EQ(*kinds, (std::vector<AgentKind>{AgentKind::Alloy, AgentKind::Telegraf}));
  // Ties the EnumInfo spelling to the display function, so the names that are read and written are
  // the ones shown to users.
  for (AgentKind kind : kAgentKinds)
    EXPECT_EQ(EnumInfo<AgentKind>::names[static_cast<size_t>(kind)], agent_kind_display(kind));
}

// The selector parser takes the whole value, so its failures are placed at the selector key, and
// any inner place such as matchLabels.a shows only inside the message.
TEST(Reading, SelectorsFailAtTheirKey) {
  EXPECT_EQ(line_of<Body>(R"({"selector": "env=prod"})"), "selector: selector must be a table");
  EXPECT_EQ(line_of<Body>(R"({"selector": {"matchLabels": {"a": 1}}})"),
            "selector: matchLabels.a must be a string");
  // An empty table is a valid selector, equal to a default-constructed one.
  auto test = read_entry<Body>(Json::parse(R"({"selector": {}})"));
  ASSERT_TRUE(test.ok());
  EXPECT_EQ(test->selector, Selector{});
}

TEST(Reading, PathDisplay) {
  using K = PathSegment::Kind;
  // The root shows as ".", positions attach with no dot, and a variant segment joins with a dot
  // like a key.
  EXPECT_EQ(display_key_path({}), ".");
  EXPECT_EQ(display_key_path({{K::Position, 2, {}}}), "[2]");
  EXPECT_EQ(display_key_path({{K::Key, 0, "a"}, {K::Position, 0, {}}, {K::Position, 1, {}}}),
            "a[0][1]");
  EXPECT_EQ(display_key_path({{K::Key, 0, "x"}, {K::Variant, 0, "any"}}), "x.any");

  // A key named "." displays just like the root, so its line has no prefix; an empty key leaves a
  // bare ": " prefix; dots and spaces inside keys are not escaped.
  const Case cases[] = {
      {line_of<std::vector<std::string>>, R"(["a", "b", 3])",
       "[2]: invalid type: integer `3`, expected a string"},
      {line_of<std::vector<std::string>>, R"([1, 2])", "[0]: invalid type: integer `1`, expected a string"},
      {line_of<std::map<std::string, std::string>>, R"({".": 1})",
       "invalid type: integer `1`, expected a string"},
      {line_of<std::map<std::string, std::string>>, R"({"": 1})",
       ": invalid type: integer `1`, expected a string"},
      {line_of<Body>, R"({"labels": {"a.b": 1}})", "labels.a.b: invalid type: integer `1`, expected a string"},
      {line_of<Body>, R"({"labels": {"a b": 1}})", "labels.a b: invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.json), c.line) << c.json;

  // The failed result carries the PathError payload: its path has one segment per step down the
  // tree, and its message has no path prefix.
  auto failed = read_entry<Body>(Json::parse(R"({"browser": {"startUrl": "u", "cookies": [{}]}})"));
  ASSERT_FALSE(failed.ok());
  const PathError* error = failed.error().find<PathError>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "missing field `name`");
  EXPECT_EQ(error->path, (KeyPath{{K::Key, 0, "browser"}, {K::Key, 0, "cookies"}, {K::Position, 0, {}}}));
}

// read_value_with_path reads a copy, so the const tree stays unchanged and can be compared with
// the result afterwards.
TEST(Reading, ValuesReadAndDefaults) {
  const Json tree = Json::parse(R"({
    "browser": {"startUrl": "u", "geolocation": 52,
                "cookies": [{"name": "a", "value": "b"}, {"name": "c", "value": "d", "secure": false}]},
    "with": {"b": [1, -2, 0.5, true, "x", {"c": {}}]}
  })");
  auto test = read_value_with_path<Body>(tree);
  ASSERT_TRUE(test.ok()) << test.error().message();
  EXPECT_EQ(tree["browser"]["startUrl"], "u");  // the caller's tree is untouched
  EXPECT_EQ(test->replicas, 1u);
  ASSERT_TRUE(test->browser.has_value());
  EXPECT_EQ(test->browser->latitude, 52.0);
  EXPECT_FALSE(test->browser->viewport.has_value());
  EXPECT_EQ(test->browser->cookies[0].secure, std::nullopt);
  EXPECT_EQ(test->browser->cookies[1].secure, false);
  // Any-value entries keep their shape, including integers such as -2, which stay integers rather
  // than turning into floats.
  EXPECT_EQ(test->with.at("b"), tree["with"]["b"]);
  EXPECT_TRUE(test->with.at("b")[1].is_number_integer());

  // NaN and the infinities become null even inside nested arrays, while finite floats are kept as
  // they are.
  Json odd = Json::object();
  odd["a"] = Json::array({1.5, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()});
  Json copy = deserialize_any_value(odd);
  EXPECT_EQ(copy, Json::parse(R"({"a": [1.5, null, null]})"));
}

// float_text gives integral values a ".0", never uses exponent notation, and names NaN and the
// infinities; 1e308 becomes "1", 308 zeros and ".0", 311 characters.
TEST(Reading, FloatTexts) {
  const std::pair<double, const char*> cases[] = {
      {1e16, "10000000000000000.0"}, {0.00001, "0.00001"}, {0.000001, "0.000001"},
      {2.0, "2.0"},                  {12.5, "12.5"},        {1.5e-7, "0.00000015"},
      {0.0, "0.0"},                  {-0.0, "-0.0"},        {-3.25, "-3.25"},
      {std::nan(""), "NaN"},         {-1.0 / 0.0, "-inf"},  {1.0 / 0.0, "inf"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(float_text(value), text);
  EXPECT_EQ(float_text(1e308).size(), 311u);
  // Messages quote floats through the same text, so 1e16 appears in its long decimal form.
  EXPECT_EQ(line_of<Body>(R"({"replicas": 1e16})"),
            "replicas: invalid type: floating point `10000000000000000.0`, expected u32");
}

// The same reading behind the loader, from documents as users write them.
template <class T>
std::string toml_line_of(const char* toml_text) {
  // Loader failures get a "load: " prefix, so they cannot pass for reading lines.
  auto tree = load_spec_toml(toml_text);
  if (!tree.ok()) return "load: " + tree.error().message();
  auto value = read_entry<T>(std::move(*tree));
  return value.ok() ? "ok" : value.error().message();
}

// Tables from TOML follow the same byte-order rule: Zeta sorts before allowHosts, so the unknown
// key wins over the bad list; arrays of tables are numbered from 0.
TEST(Reading, FromTomlDocuments) {
  const Case cases[] = {
      {toml_line_of<Body>, "replicas = 1.0", "replicas: invalid type: floating point `1.0`, expected u32"},
      {toml_line_of<Body>, "replicas = 1e16",
       "replicas: invalid type: floating point `10000000000000000.0`, expected u32"},
      {toml_line_of<Body>, "[browser]\nstartUrl = 'u'\nZeta = 1\nallowHosts = 2",
       "browser.Zeta: unknown field `Zeta`, expected one of `startUrl`, `allowHosts`, `viewport`, "
       "`locale`, `timezone`, `colorScheme`, `permissions`, `geolocation`, `cookies`, `httpAuth`"},
      {toml_line_of<Body>, "[browser]\nstartUrl = 'u'\n[[browser.cookies]]\nname = 'a'\nvalue = 'x'\n[[browser.cookies]]\nvalue = 'b'",
       "browser.cookies[1]: missing field `name`"},
      {toml_line_of<Body>, "[browser]\nstartUrl = 'u'\nviewport = [1280, 720]", "ok"},
      {toml_line_of<Body>, "[charset]\nany = true", "charset.any: invalid type: boolean `true`, expected unit"},
      {toml_line_of<Window>, "days = ['mon']\nfrom = '1'\nto = '2'", "missing field `timeZone`"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.json), c.line) << c.json;
}

// With this record, allowHosts [] is written (Always), while empty permissions, labels and with
// are left out (IfNonEmpty). Port 0 is left out (UnlessDefault), replicas 1 is kept (Always),
// secure false is kept (IfSet) and httpOnly false is dropped (IfTrue).
TEST(Writing, FieldsFollowTheirRules) {
  Body test;
  test.browser = Browser{};
  test.browser->start_url = "u";
  // The braces follow Cookie's member order: name, value, domain, path, secure = false, httpOnly =
  // false, sameSite.
  test.browser->cookies.push_back({"a", "b", {}, {}, false, false, {}});
  test.charset = Charset::Printable;
  test.agent_kinds = {AgentKind::QuillmeshAgent};
  EXPECT_EQ(write_record(test), Json::parse(R"({
    "browser": {"startUrl": "u", "allowHosts": [], "cookies": [{"name": "a", "value": "b", "secure": false}]},
    "replicas": 1, "charset": "printable", "agentKinds": ["quillmesh-agent"]
  })"));
  // Moving port off 0 makes UnlessDefault write it, and a viewport with mobile true writes all
  // four of its keys.
  test.port = 8080;
  test.browser->viewport = Viewport{1, 2, 1.0, true};
  Json written = write_record(test);
  EXPECT_EQ(written["port"], 8080);
  EXPECT_EQ(written["browser"]["viewport"], Json::parse(R"({"width": 1, "height": 2, "deviceScaleFactor": 1.0, "mobile": true})"));
  // Reading the written tree back gives an equal Body, so every key dropped by a rule must read
  // back as that member's initialiser.
  auto back = read_entry<Body>(written);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, test);
}

}  // namespace
}  // namespace qm::spec
