/*
 * Checks the tenant detail text. Members come out sorted by key bytes, so B comes before a. Values
 * start two columns past the longest key, and null, an empty array and non-object answers collapse
 * as listed.
 */
#include "commands/admin/platform.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(PlatformTenantDetail, EveryMemberInKeyOrderTimestampsWhole) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"slug": "blue", "state": "active", "id": "t-17", "display_name": "Blue Team",
           "created_at": "2024-03-01T08:15:30.123456Z"})",
       "created_at:   2024-03-01T08:15:30.123456Z\n"
       "display_name: Blue Team\n"
       "id:           t-17\n"
       "slug:         blue\n"
       "state:        active\n"},
      {R"({"b": null, "a": true, "B": {"x": 1}, "limits": []})", "B:      x=1\na:      yes\nb:      -\nlimits: -\n"},
      {"{}", ""},
      {"[1]", ""},
      {"null", ""},
  };
  for (const auto& [tenant, text] : cases) EXPECT_EQ(platform_tenant_detail_text(Json::parse(tenant)), text) << tenant;
}

}  // namespace
}  // namespace qm
