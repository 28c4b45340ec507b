/*
 * Tests that the access helpers read missing or mistyped members as nothing rather than failing,
 * that the integer getters keep to their ranges, and that with_derived_members changes only its
 * copy. Each test builds its input with json::parse or Json literals and checks the helpers'
 * answers one by one.
 */
#include "base/json_access.h"

#include <tuple>

#include <gtest/gtest.h>

namespace qm {
namespace {

// Replies are read by key whatever their shape: a value of the wrong type
// reads as nothing, never as an error or a crash.
TEST(JsonAccess, MistypedAndMissingMembersReadAsNothing) {
  // The text is valid JSON, so dereferencing the parse result holds a value.
  const Json reply = *json::parse(
      R"({"s": "text", "n": null, "t": true, "one": 1, "list": [1],
          "obj": {"s": "inner"}})");
  EXPECT_NE(find_member(reply, "n"), nullptr);  // present, though null
  EXPECT_EQ(find_member(reply, "missing"), nullptr);
  EXPECT_EQ(find_member(Json::array({1}), "s"), nullptr);
  EXPECT_TRUE(member(reply, "missing").is_null());
  EXPECT_TRUE(member(Json("s"), "s").is_null());

  EXPECT_EQ(array_member(reply, "list"), Json::array({1}));
  EXPECT_EQ(array_member(reply, "s"), Json::array());
  EXPECT_EQ(items_of(Json::object()), Json::array());

  EXPECT_EQ(text_member(reply, "s"), "text");
  EXPECT_EQ(text_member(reply, "one"), "");
  EXPECT_EQ(string_member(reply, "n"), nullptr);
  EXPECT_EQ(optional_text_member(reply, "s"), "text");
  // An empty string member gives an engaged optional holding "", kept apart from the none a
  // missing or mistyped member gives.
  EXPECT_EQ(optional_text_member(Json({{"e", ""}}), "e"), "");
  EXPECT_EQ(optional_text_member(reply, "one"), std::nullopt);
  EXPECT_EQ(*string_member(member(reply, "obj"), "s"), "inner");

  EXPECT_TRUE(is_true(reply, "t"));
  EXPECT_FALSE(is_true(reply, "one"));
  EXPECT_FALSE(is_true(reply, "missing"));

  EXPECT_EQ(member_json_text(reply, "one"), "1");
  EXPECT_EQ(member_json_text(reply, "s"), "\"text\"");
  EXPECT_EQ(member_json_text(reply, "missing"), "null");
}

TEST(JsonAccess, IntegersWithinTheirRangeOnly) {
  const Json reply = *json::parse(R"({"one": 1, "neg": -3, "big": 18446744073709551615, "f": 1.0, "s": "1"})");
  // Each case is a key, what int64_member should give and what count_member should give: "big" is
  // 2^64-1, read as unsigned beyond the signed range, so only count_member takes it, while "neg"
  // fits int64 but is no count.
  const std::tuple<const char*, std::optional<int64_t>, std::optional<uint64_t>> cases[] = {
      {"one", 1, 1u},
      {"neg", -3, std::nullopt},
      {"big", std::nullopt, UINT64_MAX},
      {"f", std::nullopt, std::nullopt},
      {"s", std::nullopt, std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& [key, as_int64, as_count] : cases) {
    EXPECT_EQ(int64_member(reply, key), as_int64) << key;
    EXPECT_EQ(count_member(reply, key), as_count) << key;
  }
}

TEST(JsonAccess, BodiesAndOptionalTexts) {
  EXPECT_EQ(json_body_or_null(R"({"a": 1})"), Json({{"a", 1}}));
  EXPECT_TRUE(json_body_or_null("").is_null());
  EXPECT_TRUE(json_body_or_null("not json").is_null());
  EXPECT_EQ(optional_json(std::string("x")), Json("x"));
  EXPECT_TRUE(optional_json(std::nullopt).is_null());
}

TEST(JsonAccess, DerivedMembersLeaveTheAnswerAsItWas) {
  const Json answer = *json::parse(R"({"items": [{"a": 1}, 2], "other": [{"a": 1}]})");
  Json rows = with_derived_members(answer, "items", [](Json& item) { item["b"] = 2; });
  // Compact dump writes keys in byte order, so the added "b" follows "a"; the element 2 is no
  // object and the "other" list is not the one named, so both stay as they were.
  EXPECT_EQ(json::dump(rows), R"({"items":[{"a":1,"b":2},2],"other":[{"a":1}]})");
  // The answer passed in is unchanged, as the derived members went into a copy.
  EXPECT_EQ(json::dump(answer), R"({"items":[{"a":1},2],"other":[{"a":1}]})");
}

}  // namespace
}  // namespace qm
