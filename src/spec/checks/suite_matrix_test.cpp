/*
 * Tests expand_matrix through expand_text, which turns a result into one comparable string: the
 * combinations in order, or the error message. The cases cover key order, exclusion matching and
 * type-strict equality, the combination and byte limits with saturating counts, and the case-name
 * and plain-value texts.
 */
#include "spec/checks/suite_matrix.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm::spec {
namespace {

// Each combination is dumped and followed by a space. An empty string therefore means an empty
// result with no error.
std::string expand_text(const Matrix& matrix, const std::vector<MatrixExclusion>& exclusions) {
  auto result = expand_matrix(matrix, exclusions);
  if (!result.ok()) return result.error().message();
  std::string out;
  for (const Json& combination : *result) out += json::dump(combination) + " ";
  return out;
}

TEST(ExpandMatrix, OrderAndExclusions) {
  // b is declared before a, but the map iterates a first, so a varies slowest in the expected
  // text.
  const Matrix ab = {{"b", {"x", "y"}}, {"a", {1, 2}}};
  const Json float_one = 1.0;
  struct Case {
    Matrix matrix;
    std::vector<MatrixExclusion> exclusions;
    std::string expected;
  };
  const Case cases[] = {
      {{}, {}, ""},
      {{{"os", {"linux", "mac", "win"}}}, {}, R"({"os":"linux"} {"os":"mac"} {"os":"win"} )"},
      // Keys in byte order whatever their order of declaration; a slowest.
      {ab, {}, R"({"a":1,"b":"x"} {"a":1,"b":"y"} {"a":2,"b":"x"} {"a":2,"b":"y"} )"},
      {ab, {{{"a", 1}}}, R"({"a":2,"b":"x"} {"a":2,"b":"y"} )"},
      {ab, {{{"a", 1}, {"b", "x"}}}, R"({"a":1,"b":"y"} {"a":2,"b":"x"} {"a":2,"b":"y"} )"},
      // 1.0 is not 1; an empty exclusion and one naming another key match nothing.
      {ab, {{{"a", float_one}}, {}, {{"c", 1}}}, expand_text(ab, {})},
      {ab, {{{"a", 1}}, {{"a", 2}}}, ""},
      {{{"a", {1, 2}}, {"b", {}}}, {}, ""},
      // Values of every kind are copied whole and compared whole.
      {{{"v", {Json::array({1, "a"}), Json{{"k", true}}, nullptr}}},
       {{{"v", Json::array({1, "a"})}}},
       R"({"v":{"k":true}} {"v":null} )"},
      {{{"v", {Json::array({1, "a"})}}}, {{{"v", Json::array({1})}}}, R"({"v":[1,"a"]} )"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_text(c.matrix, c.exclusions), c.expected);
}

TEST(ExpandMatrix, RefusesWhatWouldNotFitInMemory) {
  std::vector<Json> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(i);
  // 10^4 combinations equals kMaxMatrixCombinations exactly and passes, since the limit is only
  // exceeded when the count is greater.
  Matrix matrix = {{"a", ten}, {"b", ten}, {"c", ten}, {"d", ten}};
  EXPECT_EQ(expand_matrix(matrix, {})->size(), 10000u);
  // Two more values double the count to 20000, which is over the limit.
  matrix["e"] = {1, 2};
  EXPECT_EQ(expand_text(matrix, {}), "matrix expands to more than 10000 combinations");
  // Forty keys of ten values would overflow any counter.
  for (int i = 0; i < 40; ++i) matrix["k" + std::to_string(i)] = ten;
  EXPECT_EQ(expand_text(matrix, {}), "matrix expands to more than 10000 combinations");
  // A key with no values empties the result before anything is copied.
  matrix["z"] = {};
  EXPECT_EQ(expand_text(matrix, {}), "");
  // Few combinations, but each a copy of a large value.
  const Matrix heavy = {{"big", {std::string(1 << 20, 'x')}}, {"n", ten}, {"m", ten}};
  EXPECT_EQ(expand_text(heavy, {}), "matrix expands to more than 64 MiB of values");
}

TEST(ValueEquality, KindsNeverMix) {
  EXPECT_TRUE(matrix_values_equal(Json(1), Json(1)));
  EXPECT_FALSE(matrix_values_equal(Json(1), Json(1.0)));
  // Unsigned and signed integers are different JSON types, so they never match.
  EXPECT_FALSE(matrix_values_equal(Json(1u), Json(int64_t{1})));
  EXPECT_TRUE(matrix_values_equal(Json(0.5), Json(0.5)));
  EXPECT_FALSE(matrix_values_equal(Json{{"a", 1}}, Json{{"a", 1}, {"b", 1}}));
  // Nested values are compared with the same type rule, so 1 inside an object does not equal 1.0.
  EXPECT_FALSE(matrix_values_equal(Json{{"a", 1}}, Json{{"a", 1.0}}));
  EXPECT_FALSE(matrix_values_equal(Json::array({1}), Json::array({1, 1})));
}

TEST(CaseTexts, NameDetailAndPlainValues) {
  EXPECT_EQ(format_name_with_detail("smoke", "linux"), "smoke [linux]");
  EXPECT_EQ(format_name_with_detail("smoke", std::nullopt), "smoke");
  const std::pair<Json, std::string> cases[] = {
      {"a \"b\"\n", "a \"b\"\n"}, {true, "true"},  {42, "42"},        {-3, "-3"},
      {1.0, "1.0"},               {nullptr, "null"}, {Json::array({1, "x"}), R"([1,"x"])"},
      {Json{{"k", "v"}}, R"({"k":"v"})"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value_plain_text(value), text);
}

}  // namespace
}  // namespace qm::spec
