/*
 * Tests the pin table's pure helpers on parsed JSON with no server: each case pairs a pin object
 * with the TARGET cell or full row it should give.
 */
#include "commands/preview/pin.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(PinViews, TargetCell) {
  // Covers agent pins, empty selectors in both spellings, selectors shown as compact JSON, and
  // values that are no selector table falling back to their cell text.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"agent_id": "agt 1", "agent_kinds": ["vector"], "selector": {}})", "agent agt 1"},
      {R"({"agent_kinds": ["alloy"], "selector": {}})", "alloy (all hosts)"},
      {R"({"agent_kinds": ["alloy"], "selector": {"matchLabels": {}, "matchExpressions": []}})",
       "alloy (all hosts)"},
      {R"({"agent_kinds": ["vector", "alloy"], "selector": {"matchLabels": {"env": "prod"}}})",
       R"(vector,alloy {"matchLabels":{"env":"prod"}})"},
      {R"({"agent_kinds": ["vector"], "selector": {"matchExpressions": [{"key": "env", "operator": "Exists"}],
                                                    "matchLabels": {}}})",
       R"(vector {"matchExpressions":[{"key":"env","operator":"Exists"}],"matchLabels":{}})"},
      // An agent id that is no text reads as a selector pin.
      {R"({"agent_id": 7, "agent_kinds": ["telegraf"], "selector": {}})", "telegraf (all hosts)"},
      {R"({"agent_id": null})", "- -"},
      // What is no selector table shows as its cell.
      {R"({"agent_kinds": [], "selector": "env=prod"})", "- env=prod"},
      {R"({"agent_kinds": ["vector"], "selector": {"matchLabels": {"Bad Key": "x"}}})", "vector matchLabels=Bad Key=x"},
      {R"({"agent_kinds": ["vector"], "selector": {"other": 1}})", "vector other=1"},
  };
  // The pin's text is streamed on failure so the failing case can be identified.
  for (const auto& [pin, cell] : cases) EXPECT_EQ(pin_target_cell(Json::parse(pin)), cell) << pin;
}

TEST(PinViews, Row) {
  Json pin = Json::parse(R"({"id": "pin-1", "revision": 42, "agent_id": "a1", "agents": 1, "active_now": false,
                             "starts_at": "2030-01-01T10:00:00.123456Z", "expires_at": null, "reason": "freeze"})");
  // time_cell_text drops the fractional seconds of starts_at, a null expires_at shows "-", and
  // false active_now shows "no".
  EXPECT_EQ(pin_row(pin), (TableRow{"pin-1", "r42", "agent a1", "1", "no", "2030-01-01T10:00:00Z", "-", "freeze"}));
  // In an empty object every missing field shows "-" except the revision, whose dumped null gives
  // "rnull".
  EXPECT_EQ(pin_row(Json::object()), (TableRow{"-", "rnull", "- -", "-", "-", "-", "-", "-"}));
  EXPECT_EQ(pin_row(Json::parse(R"({"revision": "7"})"))[1], "r\"7\"");
}

}  // namespace
}  // namespace qm
