/*
 * Table test of newest_catalog_bundle: each case pairs a bundle-list reply with the version
 * expected for one agent kind, and the case text is printed on a mismatch.
 */
#include "commands/admin/catalog.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// kind and version are taken as JSON so cases can pass numbers or null to check that non-strings
// are skipped.
Json bundle(Json kind, Json version) { return Json{{"agent_kind", std::move(kind)}, {"version", std::move(version)}}; }

Json bundles(std::initializer_list<const char*> telegraf_versions) {
  Json items = Json::array();
  // Every bundle built here shares one kind, so these cases test only the version ordering.
  for (const char* v : telegraf_versions) items.push_back(bundle("telegraf", v));
  return Json{{"items", std::move(items)}};
}

TEST(CatalogBundle, NewestOfTheKind) {
  struct Case {
    const char* what;
    Json reply;
    std::optional<std::string> want;
  };
  // In the two mixed cases the answer depends on list order: the scan replaces the kept version
  // only when the next ranks strictly above it, following the cycle 1.9 < 1.9.0 < 1.10.0 < 1.9.
  const Case cases[] = {
      {"precedence, not text order", bundles({"1.9.0", "1.10.0", "1.10.0-rc.1"}), "1.10.0"},
      {"a release above its pre-release", bundles({"1.10.0", "1.10.0-rc.1"}), "1.10.0"},
      {"build metadata ranks above none", bundles({"1.30.0+b2", "1.30.0", "1.30.0+b10", "1.30.0-rc"}), "1.30.0+b2"},
      {"no semantic version: byte order", bundles({"2024-01", "2024-02", "2023-12"}), "2024-02"},
      {"lone text", bundles({"latest"}), "latest"},
      // Mixed texts have no total order; the first is kept until a later one
      // ranks above it, so the answer depends on the order but exists.
      {"mixed, cycle from the front", bundles({"1.9", "1.9.0", "1.10.0"}), "1.10.0"},
      {"mixed, cycle rotated", bundles({"1.10.0", "1.9", "1.9.0"}), "1.9.0"},
      {"other kinds, letter case and non-texts are skipped",
       Json{{"items",
             {bundle("vector", "9.0.0"), bundle("Telegraf", "8.0.0"), bundle("telegraf", 7),
              bundle(nullptr, "6.0.0"), Json{{"version", "5.0.0"}}, Json("telegraf"), bundle("telegraf", "1.2.3")}}},
       "1.2.3"},
      {"only other kinds", Json{{"items", {bundle("vector", "0.39.0")}}}, std::nullopt},
      {"items not an array", Json{{"items", {{"telegraf", "1.0.0"}}}}, std::nullopt},
      {"no items", Json::object(), std::nullopt},
      {"not an object", Json::array({bundle("telegraf", "1.0.0")}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(newest_catalog_bundle(c.reply, AgentKind::Telegraf), c.want) << c.what;
  // A second AgentKind checks that the name compared is that kind's own display name, not only the
  // one used above.
  EXPECT_EQ(newest_catalog_bundle(Json{{"items", {bundle("elastic-agent", "8.1.0")}}}, AgentKind::ElasticAgent),
            "8.1.0");
}

}  // namespace
}  // namespace qm
