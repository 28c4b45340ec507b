/*
 * Table-driven test of resolve_test_param: each case gives a name and a value, and the kind,
 * message and value of the outcome are all compared.
 */
#include "spec/checks/test_params.h"

#include <string>

#include <gtest/gtest.h>

#include "spec/checks/suite_matrix.h"

namespace qm::spec {
namespace {

using Kind = ParamOutcome::Kind;

TEST(ResolveTestParam, Outcomes) {
  // "both" is a secret and also a parameter, which shows that the secret wins.
  const std::map<std::string, SecretValue> secrets = {
      {"token", {SecretValue::Kind::Required, ""}},
      {"both", {SecretValue::Kind::Ref, "db"}},
  };
  std::map<std::string, Param> params;
  params["n"].type = ParamType::Integer;
  params["both"].type = ParamType::String;
  params["l"].type = ParamType::List;
  params["color"].values = {"red", "green"};

  struct Case {
    const char* name;
    Json given;
    ParamOutcome outcome;
  };
  // Text " 42 " is trimmed and parsed into 42. A non-text 3.0 is refused for an integer while 7
  // passes. "a, b" is split into two strings, and "blue" falls outside color's values.
  const Case cases[] = {
      {"token", "x", {Kind::IsSecret, {}, {}}},
      {"both", "x", {Kind::IsSecret, {}, {}}},
      {"missing", "x", {Kind::NotDeclared, {}, {}}},
      {"n", " 42 ", {Kind::Accepted, 42u, {}}},
      {"n", "-3", {Kind::Accepted, int64_t{-3}, {}}},
      {"n", "4x", {Kind::Refused, {}, R"(parameter n: "4x" is not an integer)"}},
      // A value that is not text is checked as it is.
      {"n", 7, {Kind::Accepted, 7, {}}},
      {"n", 3.0, {Kind::Refused, {}, "parameter n: expected a integer"}},
      {"color", "green", {Kind::Accepted, "green", {}}},
      {"color", "blue", {Kind::Refused, {}, R"(parameter color: "blue" is not one of red, green)"}},
      {"l", "a, b", {Kind::Accepted, Json::array({"a", "b"}), {}}},
      // Nested lists pass the type check but not the element rule.
      {"l",
       "[[1]]",
       {Kind::Refused, {}, "parameter l: list elements must be strings, numbers or booleans"}},
      {"l",
       Json::array({Json::array({1})}),
       {Kind::Refused, {}, "parameter l: list elements must be strings, numbers or booleans"}},
  };
  for (const Case& c : cases) {
    const ParamOutcome got = resolve_test_param(secrets, params, c.name, c.given);
    EXPECT_EQ(got.kind, c.outcome.kind) << c.name << " " << c.given;
    EXPECT_EQ(got.message, c.outcome.message) << c.name << " " << c.given;
    EXPECT_TRUE(matrix_values_equal(got.value, c.outcome.value)) << c.name << " " << got.value;
  }
}

}  // namespace
}  // namespace qm::spec
