/*
 * Checks user_matches_name, the test resolve_member applies again to each user the server lists,
 * against tables of texts and user objects.
 */
#include "commands/lookups.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Only ASCII letters fold: "Ålice smith" matches the display name, but "åLICE SMITH" does not.
// Spaces are kept as given, and the id is never taken as a name.
TEST(UserMatchesName, ThreeKeysWithOnlyAsciiLettersFolded) {
  const Json user = Json::parse(
      R"({"subject": "alice", "email": "Alice.Smith@Example.org", "display_name": "Ålice Smith", "id": "u1"})");
  const std::pair<const char*, bool> cases[] = {
      {"alice", true},
      {"ALICE", true},
      {"alice.smith@example.ORG", true},
      {"Ålice smith", true},
      {"åLICE SMITH", false},  // no Unicode folding
      {"alice ", false},       // nothing is trimmed
      {" alice", false},
      {"alic", false},
      {"u1", false},  // the id is not a name
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(user_matches_name(user, text), expected) << text;
}

// Members that are not text are skipped, and a user that is no object never matches. A non-text
// subject does not stop a text display_name from matching.
TEST(UserMatchesName, ValuesThatAreNoTextNeverMatch) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"subject": null, "email": 7, "display_name": ["sam"]})", "sam"},
      {R"({"subject": {"display_name": "sam"}})", "sam"},
      {R"({"email": 7})", "7"},
      {R"({"display_name": true})", "true"},
      {R"(["sam"])", "sam"},
      {"null", "null"},
  };
  for (const auto& [user, text] : cases) EXPECT_FALSE(user_matches_name(Json::parse(user), text)) << user;
  EXPECT_TRUE(user_matches_name(Json::parse(R"({"subject": 1, "display_name": "Sam"})"), "sam"));
}

}  // namespace
}  // namespace qm
