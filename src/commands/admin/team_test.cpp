/*
 * Checks the team request bodies and the show text against literal JSON and text. Each table row
 * pairs parsed arguments with the exact expected result.
 */
#include "commands/admin/team.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Shorthand for an absent option in the case tables.
std::optional<std::string> none;

// Covers absent options, empty strings and all options set; an empty display name stays empty
// instead of becoming the slug.
TEST(TeamBodies, CreateAlwaysSendsThreeKeys) {
  const std::pair<TeamCmd::Create, const char*> cases[] = {
      {{"platform", none, none}, R"({"slug": "platform", "display_name": "platform", "external_id": null})"},
      {{"platform", "", ""}, R"({"slug": "platform", "display_name": "", "external_id": ""})"},
      {{"ops", "Ops Team", "grp-7"}, R"({"slug": "ops", "display_name": "Ops Team", "external_id": "grp-7"})"},
  };
  // Streaming the expected body labels which case failed.
  for (const auto& [args, body] : cases) EXPECT_EQ(team_create_body(args), Json::parse(body)) << body;
}

// One row for no options and rows for each option on its own, including an empty external id.
TEST(TeamBodies, UpdateSendsOnlyWhatIsGiven) {
  const std::pair<TeamCmd::Update, const char*> cases[] = {
      {{"ops", none, none}, "{}"},
      {{"ops", "", none}, R"({"display_name": ""})"},
      {{"ops", none, ""}, R"({"external_id": null})"},
      {{"ops", "Ops", "grp-7"}, R"({"display_name": "Ops", "external_id": "grp-7"})"},
  };
  for (const auto& [args, body] : cases) EXPECT_EQ(team_update_body(args), Json::parse(body)) << body;
}

// A member with only an id shows "-" in every other column, and field values line up after the
// longest label, "external id:".
TEST(TeamDetail, FieldsAlignedThenMembers) {
  EXPECT_EQ(team_detail_text(Json::parse(R"({"slug": "ops", "display_name": "Ops", "source": "scim", "id": "t1",
      "members": [{"display_name": "Alice", "subject": "alice", "email": "a@x.org", "id": "u1"}, {"id": "u2"}]})")),
            "team:        ops\n"
            "name:        Ops\n"
            "source:      scim\n"
            "external id: -\n"
            "id:          t1\n"
            "\n"
            "MEMBER  SUBJECT  EMAIL    ID\n"
            "Alice   alice    a@x.org  u1\n"
            "-       -        -        u2\n");
  // No team fields and members given as an object: every field is "-" and the table has only its
  // header.
  EXPECT_EQ(team_detail_text(Json::parse(R"({"members": {"a": 1}})")),
            "team:        -\nname:        -\nsource:      -\nexternal id: -\nid:          -\n\nMEMBER  SUBJECT  EMAIL  ID\n");
}

}  // namespace
}  // namespace qm
