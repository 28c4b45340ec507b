/*
 * Checks of the value forms: each one-key form and its fixed refusal message, the evidence mode,
 * the key path put in front by read_entry, agent-version requirements, strict base64 decoding of
 * file bodies, parameter-string resolution, and parameter value checks and conversion from text.
 * Most checks are tables of an input and the expected output or message.
 */
#include "spec/value_forms.h"

#include <string>

#include <gtest/gtest.h>

#include "spec/test_json.h"

#include "spec/records/template_parts.h"

namespace qm::spec {
namespace {

// The fixed messages the readers return for any shape they refuse.
constexpr const char* kFileMsg = R"(a file is { text = "…" } or { base64 = "…" })";
constexpr const char* kSecretMsg = R"(a secret is { secretRef = "<Secret>" } or { required = true })";
constexpr const char* kParamStringMsg =
    R"(expected a string or { param = "<name>", format = "…{}…" })";

TEST(ValueForms, ReadsOneKeyForms) {
  EXPECT_EQ(*deserialize_file_content(J(R"({"text":"a"})")),
            (FileContent{FileContent::Kind::Text, "a"}));
  // Empty base64 is accepted at read time; decoding happens only in file_content_bytes.
  EXPECT_EQ(*deserialize_file_content(J(R"({"base64":""})")),
            (FileContent{FileContent::Kind::Base64, ""}));
  // Two keys, a non-string value, no key, a plain string and an unknown key all give the same
  // message.
  for (const char* bad : {R"({"text":"a","base64":"YQ=="})", R"({"text":1})", "{}", R"("a")",
                          R"({"bytes":"a"})"})
    EXPECT_EQ(deserialize_file_content(J(bad)).error().message(), kFileMsg) << bad;

  EXPECT_EQ(*deserialize_secret_value(J(R"({"secretRef":"db"})")),
            (SecretValue{SecretValue::Kind::Ref, "db"}));
  EXPECT_EQ(deserialize_secret_value(J(R"({"required":true})"))->kind, SecretValue::Kind::Required);
  // required must be true, and a secretRef beside required makes two keys.
  for (const char* bad : {R"({"required":false})", R"({"secretRef":"a","required":true})",
                          R"({"secretRef":1})", "{}", R"("db")"})
    EXPECT_EQ(deserialize_secret_value(J(bad)).error().message(), kSecretMsg) << bad;

  EXPECT_EQ(*deserialize_param_string(J(R"("x")")), ParamString{"x"});
  using FP = ParamString::FromParam;
  EXPECT_EQ(*deserialize_param_string(J(R"({"param":"user"})")), (ParamString{FP{"user", {}}}));
  EXPECT_EQ(*deserialize_param_string(J(R"({"param":"user","format":"id-{}"})")),
            (ParamString{FP{"user", "id-{}"}}));
  // A table without param, a non-string format, an extra key, no key, a number, and a non-string
  // param.
  for (const char* bad : {R"({"format":"a"})", R"({"param":"a","format":1})",
                          R"({"param":"a","x":"b"})", "{}", "1", R"({"param":2})"})
    EXPECT_EQ(deserialize_param_string(J(bad)).error().message(), kParamStringMsg) << bad;
}

TEST(ValueForms, ReadsEvidenceMode) {
  EXPECT_EQ(*parse_evidence_mode(J(R"("trace")")), EvidenceMode::Trace);
  EXPECT_EQ(*parse_evidence_mode(J(R"("off")")), EvidenceMode::Off);
  // Names match exactly, so a capitalised form is refused with its text quoted.
  EXPECT_EQ(parse_evidence_mode(J(R"("Trace")")).error().message(),
            R"(evidence "Trace" is not "off", "failure", "trace" or "always")");
  EXPECT_EQ(parse_evidence_mode(J("1")).error().message(),
            R"(evidence is "off", "failure", "trace" or "always")");
}

TEST(ValueForms, KeyPathGoesInFront) {
  // The second entry fails, and the map reader puts its key and a colon in front of the one-line
  // message.
  auto r = read_entry<std::map<std::string, SecretValue>>(J(R"({"a":{"secretRef":"x"},"b":{}})"));
  EXPECT_EQ(r.error().message(), std::string("b: ") + kSecretMsg);
}

TEST(ValueForms, AgentVersionRequirement) {
  auto ok = parse_agent_version_req(">=1.2, <2");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->text, ">=1.2, <2");
  EXPECT_EQ(ok->req.comparators.size(), 2u);
  auto bad = parse_agent_version_req("1.x.3");
  ASSERT_FALSE(bad.ok());
  // rfind from position 0 returns 0 only when the message starts with the prefix, so the parser's
  // own text is not pinned.
  EXPECT_EQ(bad.error().message().rfind(R"(agentVersions "1.x.3": )", 0), 0u)
      << bad.error().message();
}

TEST(ValueForms, FileContentBytes) {
  struct Case {
    std::string text;
    std::string want;  // bytes, or the message
    bool ok;
  };
  // Positions in the messages are offsets after white space removal; the third case mixes spaces,
  // tabs, newlines, a form feed and a carriage return into the text.
  const Case cases[] = {
      {"", "", true},
      {"aGVsbG8=", "hello", true},
      {"aGVs\n bG8g\r\n\td29y\fbGQ=", "hello world", true},
      {"YQ==", "a", true},
      {"YWI=", "ab", true},
      {"YWJj", "abc", true},
      {"YWJ", "base64 does not decode: invalid length at 3", false},
      {"YW!j", "base64 does not decode: invalid symbol at 2", false},
      {"YQ=a", "base64 does not decode: invalid symbol at 3", false},
      {"YR==", "base64 does not decode: non-zero trailing bits at 1", false},
      {"YWK=", "base64 does not decode: non-zero trailing bits at 2", false},
      {"Y===", "base64 does not decode: invalid padding length at 1", false},
      {"====", "base64 does not decode: invalid padding length at 0", false},
      {"YQ==YQ==", "base64 does not decode: invalid symbol at 4", false},
  };
  for (const auto& c : cases) {
    auto r = file_content_bytes({FileContent::Kind::Base64, c.text});
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
  // Text content is never decoded, even when it looks like base64.
  EXPECT_EQ(*file_content_bytes({FileContent::Kind::Text, "YQ=="}), "YQ==");
}

TEST(ValueForms, ResolvesParamStrings) {
  const std::map<std::string, Json> params = {{"user", "ann"}, {"n", 3}};
  using FP = ParamString::FromParam;
  EXPECT_EQ(resolve_param_string({"plain"}, params), "plain");
  // Only the first {} is filled.
  EXPECT_EQ(resolve_param_string({FP{"user", "id-{}-{}"}}, params), "id-ann-{}");
  EXPECT_EQ(resolve_param_string({FP{"user", "fixed"}}, params), "fixed");
  EXPECT_EQ(resolve_param_string({FP{"user", std::nullopt}}, params), "ann");
  // A non-string parameter value gives nothing rather than being converted.
  EXPECT_EQ(resolve_param_string({FP{"n", "{}"}}, params), std::nullopt);
  EXPECT_EQ(resolve_param_string({FP{"missing", "{}"}}, params), std::nullopt);
}

// Builds a parameter of the given type and allowed values for the tables below.
Param P(ParamType type, std::vector<std::string> values = {}) {
  Param p;
  p.type = type;
  p.values = std::move(values);
  return p;
}

TEST(ValueForms, ChecksParamValues) {
  using T = ParamType;
  struct Case {
    Param param;
    const char* value;
    const char* want;  // "" when the value fits
  };
  // "expected a integer" is the type name table's text as is; a list without allowed values
  // accepts nested arrays here, and only check_param_default refuses them.
  const Case cases[] = {
      {P(T::String), R"("x")", ""},
      {P(T::String), "1", "expected a string"},
      {P(T::String, {"red", "green"}), R"("blue")", R"("blue" is not one of red, green)"},
      {P(T::String, {"red", "green"}), R"("red")", ""},
      {P(T::Integer), "3", ""},
      {P(T::Integer), "-3", ""},
      {P(T::Integer), "3.0", "expected a integer"},
      {P(T::Number), "3", ""},
      {P(T::Number), "-3", ""},
      {P(T::Number), "3.0", ""},
      {P(T::Number), R"("3")", "expected a number"},
      {P(T::Boolean), "1", "expected a boolean"},
      {P(T::Duration), R"("5m")", ""},
      {P(T::Duration), R"("5 parsecs")", "expected a duration"},
      {P(T::Duration, {"1m"}), R"("5m")", R"("5m" is not one of 1m)"},
      {P(T::List), R"("a")", "expected a list"},
      {P(T::List, {"a", "b"}), R"(["a", 1])", "expected a string element from a, b"},
      {P(T::List, {"a", "b"}), R"(["a", "c"])", R"("c" is not one of a, b)"},
      {P(T::List), R"([["x"]])", ""},
      {P(T::Table), R"({"secretRef":"x"})", "expected a table"},
      {P(T::Table), "[]", "expected a table"},
      {P(T::Table), R"({"a":1})", ""},
      {P(T::Secret), R"({"secretRef":"x","other":1})", ""},
      {P(T::Secret), R"({"secretRef":1})", "expected a secret"},
      {P(T::Secret), R"("x")", "expected a secret"},
  };
  for (const auto& c : cases) {
    auto fault = check_param_value(c.param, J(c.value));
    EXPECT_EQ(fault.value_or(""), c.want) << c.value;
  }
  EXPECT_EQ(check_param_default(P(T::List), J(R"([["x"]])")).value_or(""),
            "list elements must be strings, numbers or booleans");
  EXPECT_EQ(check_param_default(P(T::List), J(R"(["x", 1, true])")), std::nullopt);
}

TEST(ValueForms, ParamValueFromText) {
  using T = ParamType;
  struct Case {
    Param param;
    std::string text;
    const char* want;  // the value as JSON text, or the message
    bool ok;
  };
  // The 64-bit minimum is accepted while its positive counterpart overflows; 1e-400 underflows to
  // 0.0 but 1e400 is refused; white space beyond ASCII around true is trimmed; text starting with
  // [ is read as JSON and other text is split at commas.
  const Case cases[] = {
      {P(T::Integer), " 42 ", "42", true},
      {P(T::Integer), "-7", "-7", true},
      {P(T::Integer), "+0", "0", true},
      {P(T::Integer), "-9223372036854775808", "-9223372036854775808", true},
      {P(T::Integer), "9223372036854775808", R"("9223372036854775808" is not an integer)", false},
      {P(T::Integer), "+", R"("+" is not an integer)", false},
      {P(T::Integer), "", R"("" is not an integer)", false},
      {P(T::Integer), "1.0", R"("1.0" is not an integer)", false},
      {P(T::Number), "3", "3.0", true},
      {P(T::Number), " .5e1 ", "5.0", true},
      {P(T::Number), "1e-400", "0.0", true},
      {P(T::Number), "inf", R"("inf" is not a number)", false},
      {P(T::Number), "1e400", R"("1e400" is not a number)", false},
      {P(T::Number), ".", R"("." is not a number)", false},
      {P(T::Boolean), " true\u3000", "true", true},
      {P(T::Boolean), "True", R"("True" is not true or false)", false},
      {P(T::List), "a, b,,c", R"(["a","b","c"])", true},
      {P(T::List), "  ", "[]", true},
      {P(T::List), "[1, 2]", "[1,2]", true},
      {P(T::List), "[1,", R"("[1," is not a valid JSON array)", false},
      {P(T::List), "{}", R"(["{}"])", true},
      {P(T::List, {"a"}), "a,b", R"("b" is not one of a)", false},
      {P(T::Table), "x", "a table parameter cannot come from a label", false},
      {P(T::Secret), "x", "a secret parameter cannot come from a label", false},
      {P(T::String), " x ", R"(" x ")", true},
      {P(T::Duration), "soon", "expected a duration", false},
  };
  for (const auto& c : cases) {
    auto r = param_value_from_text(c.param, c.text);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
      // Values are compared through their JSON dump, which is why a float shows a point.
      EXPECT_EQ(json::dump(*r), c.want) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
  // Integers of zero and more are unsigned in the tree, negative ones signed.
  EXPECT_TRUE(param_value_from_text(P(T::Integer), "5")->is_number_unsigned());
  // Number text always gives a float, even without a point, so "3" dumps as 3.0.
  EXPECT_TRUE(param_value_from_text(P(T::Number), "5")->is_number_float());
}

}  // namespace
}  // namespace qm::spec
