/*
 * Checks the helpers of the host commands that need no server: how label texts become the
 * manual_labels object, which texts are refused, the detail and owner-change texts, and the list
 * path.
 */
#include "commands/fleet/hosts.h"

#include <gtest/gtest.h>

#include "base/usage_error.h"

namespace qm {
namespace {

TEST(HostLabels, EditsBecomeTheManualLabelsObject) {
  struct Case {
    std::vector<std::string> labels;
    Json expected;
  };
  // The cases cover later edits overriding earlier ones in both directions, a split at the first
  // "=", and empty keys from "-" and "=x".
  const Case cases[] = {
      {{"env=prod", "team-"}, {{"env", "prod"}, {"team", nullptr}}},
      {{"env="}, {{"env", ""}}},
      {{"a=b=c"}, {{"a", "b=c"}}},
      // The "=" test comes first: this sets the key "tier-".
      {{"tier-=gold"}, {{"tier-", "gold"}}},
      {{"env=prod", "env=dev"}, {{"env", "dev"}}},
      {{"env-", "env=dev"}, {{"env", "dev"}}},
      {{"env=dev", "env-"}, {{"env", nullptr}}},
      {{"-"}, {{"", nullptr}}},
      {{"=x"}, {{"", "x"}}},
  };
  for (const Case& c : cases) {
    auto edits = label_edits(c.labels);
    // ASSERT ends the test at the first failing case; the first label of the case names it in the
    // message.
    ASSERT_TRUE(edits.ok()) << c.labels.front() << ": " << edits.error().chain();
    EXPECT_EQ(*edits, c.expected) << c.labels.front();
  }
}

TEST(HostLabels, FirstBadValueIsAUsageError) {
  // Each case pairs its texts with the one the error must quote; in the first case "broken" is
  // reported and "worse" is never reached.
  for (auto [labels, bad] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"env=prod", "broken", "worse"}, "broken"}, {{""}, ""}, {{"a-b"}, "a-b"}}) {
    auto edits = label_edits(labels);
    ASSERT_FALSE(edits.ok()) << bad;
    EXPECT_TRUE(edits.error().has<UsageError>());
    EXPECT_EQ(edits.error().message(), "expected KEY=VALUE or KEY-, got " + bad);
  }
}

TEST(HostTexts, DetailWithEverySection) {
  Json host = {{"name", "web-1"},
               {"kind", "server"},
               {"availability", "intermittent"},
               {"owner", "ops"},
               {"last_seen_at", "2024-05-01T12:11:12.5+02:00"},
               {"label_sources",
                {{{"key", "env"}, {"value", "prod"}, {"source", "manual"}, {"effective", true}},
                 {{"key", "env"}, {"value", "dev"}, {"source", "cmdb"}, {"effective", false}}}},
               {"agents", {{{"host_name", "web-1"}, {"kind", "vector"}, {"desired", {{"revision", 3}}}}}}};
  Json files = {{"items", {{{"path", "layers/web.toml"}, {"kind", "layer"}, {"agent_kind", nullptr}, {"precedence", 10}}}}};
  // Expected rendering: "2024-05-01T12:11:12.5+02:00" becomes "10:11:12Z" in UTC without the
  // fraction, a null agent_kind shows "-", true and false show yes and no, and desired revision 3
  // shows as "r3".
  EXPECT_EQ(host_detail_text(host, files),
            "name:         web-1\n"
            "kind:         server\n"
            "availability: intermittent\n"
            "owner:        ops\n"
            "last seen:    2024-05-01T10:11:12Z\n"
            "\n"
            "labels:\n"
            "  KEY  VALUE  SOURCE  EFFECTIVE\n"
            "  env  prod   manual  yes\n"
            "  env  dev    cmdb    no\n"
            "\n"
            "agents:\n"
            "  HOST   KIND    VERSION  HEALTH  SYNC  DESIRED  APPLIED  FLAGS\n"
            "  web-1  vector  -        -       -     r3       -        -\n"
            "\n"
            "matching spec objects:\n"
            "  PATH             KIND   AGENT KIND  PRECEDENCE\n"
            "  layers/web.toml  layer  -           10\n");
}

TEST(HostTexts, OwnerChangeCountsOnlyStringNames) {
  // Covers mixed entries, an empty array, a string instead of an array, and a reply that is null.
  const std::pair<Json, std::string> cases[] = {
      {{{"hosts", {"a", 7, "b", nullptr}}}, "owner changed on 2 host(s)\n  a\n  b\n"},
      {{{"hosts", Json::array()}}, "owner changed on 0 host(s)\n"},
      {{{"hosts", "a"}}, "owner changed on 0 host(s)\n"},
      {Json(nullptr), "owner changed on 0 host(s)\n"},
  };
  for (const auto& [reply, text] : cases) EXPECT_EQ(owner_change_text(reply), text) << reply.dump();
}

TEST(HostTexts, ListPathKeepsThePairOrder) {
  EXPECT_EQ(hosts_list_path({}), "/api/v1/hosts");
  // Spaces become "+" and the parentheses are percent-encoded, while the leading "-" of the sort
  // is kept.
  EXPECT_EQ(hosts_list_path({"env in (a b)", "pod", "-name"}),
            "/api/v1/hosts?selector=env+in+%28a+b%29&kind=pod&sort=-name");
}

}  // namespace
}  // namespace qm
