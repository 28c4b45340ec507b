#include "commands/admin/tenant.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(TenantDetail, UsageKeysFirstThenLimitsOnlyKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"slug": "north", "display_name": "North Region", "state": "active",
           "limits": {"agents": 100, "hosts": 50}, "usage": {"agents": 12, "secrets": 3}})",
       "tenant:  north (North Region)\n"
       "state:   active\n"
       "agents:  12 / 100\n"
       "secrets: 3 / -\n"
       "hosts:   - / 50\n"},
      // A usage key that sorts after a limits-only key still comes first;
      // null and other values show as cells.
      {R"({"slug": "s", "state": "suspended", "usage": {"zones": 1, "a": null},
           "limits": {"b": true, "zones": null, "a": 2.5}})",
       "tenant: s (-)\n"
       "state:  suspended\n"
       "a:      - / 2.5\n"
       "zones:  1 / -\n"
       "b:      - / yes\n"},
      // Names are members, not pointers.
      {R"({"usage": {"/slug": 1}, "slug": "x"})",
       "tenant: x (-)\n"
       "state:  -\n"
       "/slug:  1 / -\n"},
      {R"({"usage": [1], "limits": "none"})", "tenant: - (-)\nstate:  -\n"},
      {"{}", "tenant: - (-)\nstate:  -\n"},
  };
  for (const auto& [tenant, text] : cases) EXPECT_EQ(tenant_detail_text(Json::parse(tenant)), text) << tenant;
}

}  // namespace
}  // namespace qm
