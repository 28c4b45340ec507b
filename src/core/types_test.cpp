/*
 * Tests the kind tables against their expected names, order and directories, the exact messages
 * for unknown names, and the name rules on boundary cases.
 */
#include "core/types.h"

#include <string>

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(Kinds, NamesRoundTripInValueOrder) {
  const char* agent_names[] = {"telegraf", "elastic-agent", "quillmesh-agent", "vector", "logstash", "alloy"};
  for (size_t i = 0; i < kAgentKinds.size(); ++i) {
    // Fails if kAgentKinds lists the kinds out of value order; the display lookup indexes its
    // table by that value.
    ASSERT_EQ(static_cast<size_t>(kAgentKinds[i]), i);
    EXPECT_EQ(agent_kind_display(kAgentKinds[i]), agent_names[i]);
    auto parsed = parse_agent_kind(agent_names[i]);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, kAgentKinds[i]);
    EXPECT_EQ(write_agent_kind_name(kAgentKinds[i]), Json(agent_names[i]));
  }
  // Every SpecKind value must parse back from its display name, which catches a table row out of
  // step with the enum.
  for (size_t i = 0; i < kSpecKindCount; ++i) {
    auto kind = static_cast<SpecKind>(i);
    auto parsed = parse_spec_kind(spec_kind_display(kind));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, kind);
  }
  EXPECT_EQ(spec_kind_display(SpecKind::Layer), "Layer");
  EXPECT_EQ(spec_kind_display(SpecKind::RolloutPolicy), "RolloutPolicy");
  // Pins RolloutPolicy at value 9, its position in both the enum and the table.
  EXPECT_EQ(parse_spec_kind("RolloutPolicy").value(), static_cast<SpecKind>(9));
  EXPECT_EQ(spec_kind_display(SpecKind::Environment), "Environment");
  EXPECT_EQ(spec_kind_directory(SpecKind::RolloutPolicy), "policies/rollout/");
  EXPECT_EQ(spec_kind_directory(SpecKind::TestModule), "test-modules/");
  EXPECT_EQ(spec_kind_directory(SpecKind::Usage), "usage/");
}

TEST(Kinds, UnknownNames) {
  // Lookups are exact, so changed case, a leading space or '_' for '-' all fail, and the message
  // echoes the text in double quotes.
  for (const char* text : {"Elastic-Agent", " vector", "elastic_agent", ""})
    EXPECT_EQ(parse_agent_kind(text).error().chain(), "unknown AgentKind " + std::string("\"") + text + "\"");
  EXPECT_EQ(parse_spec_kind("rolloutpolicy").error().chain(), "unknown SpecKind \"rolloutpolicy\"");
  // The record form's message names the rejected text and every accepted name; "Vector" fails on
  // case alone.
  EXPECT_EQ(match_agent_kind_name("Vector").error().chain(),
            "unknown variant `Vector`, expected one of `telegraf`, `elastic-agent`, `quillmesh-agent`, "
            "`vector`, `logstash`, `alloy`");
  EXPECT_EQ(match_agent_kind_name("alloy").value(), AgentKind::Alloy);
}

TEST(Names, Rules) {
  struct Case {
    bool (*rule)(std::string_view);
    std::string text;
    bool ok;
  };
  auto layer = [](std::string_view t) { return is_valid_name(SpecKind::Layer, t); };
  auto secret = [](std::string_view t) { return is_valid_name(SpecKind::Secret, t); };
  // e_acute is one character in two bytes. e256 is therefore 512 bytes but 256 characters, the
  // most is_printable_text accepts, and e257 is one character too many.
  std::string e_acute = "\xC3\xA9";
  std::string e256, e257;
  for (int i = 0; i < 256; ++i) e256 += e_acute;
  e257 = e256 + e_acute;
  // Covers boundary cases: 63 against 64 for labels, 253 against 254 for layer names, a dot at
  // either end, upper case, and a 300-character secret name that passes because secrets have no
  // length limit.
  const Case cases[] = {
      {is_dns_label, "a", true},
      {is_dns_label, "0team", true},
      {is_dns_label, "team-", true},
      {is_dns_label, std::string(63, 'a'), true},
      {is_dns_label, "-team", false},
      {is_dns_label, "Team", false},
      {is_dns_label, "", false},
      {is_dns_label, std::string(64, 'a'), false},
      {is_dns_label, "a.b", false},
      {layer, "web.prod-1", true},
      {layer, "web.", false},
      {layer, ".web", false},
      {layer, std::string(253, 'a'), true},
      {layer, std::string(254, 'a'), false},
      {layer, "Web", false},
      {layer, "", false},
      {secret, "MY_VAR_1", true},
      {secret, std::string(300, 'A'), true},
      {secret, "my-var", false},
      {secret, "", false},
      {is_identifier, "_", true},
      {is_identifier, "a-b", false},
      {is_identifier, "", false},
      {is_printable_text, "", true},
      {is_printable_text, e256, true},
      {is_printable_text, e257, false},
      {is_printable_text, "a\tb", false},
      {is_printable_text, "a\nb", false},
      {is_printable_text, "a\x7f", false},
      {is_printable_text, "a\xC2\x85", false},
      {is_printable_text, "a\xC2\xA0" "b", true},
      {is_printable_text, "a\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace qm
