#include "cli/registry.h"

#include <set>

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(Effects, TableHoldsEachPathOnceWithItsCounts) {
  std::set<std::string_view> paths;
  size_t counts[6] = {};
  size_t offered = 0;
  for (const EffectRow& row : EFFECTS) {
    EXPECT_TRUE(paths.insert(row.path).second) << row.path;
    ++counts[static_cast<int>(row.effect)];
    offered += offered_to_assistant(row.path, row.effect);
  }
  EXPECT_EQ(std::vector<size_t>(counts, counts + 6), (std::vector<size_t>{7, 11, 81, 3, 9, 72}));
  EXPECT_EQ(offered, 107u);
  EXPECT_EQ(find_effect("agents summary"), Effect::RemoteRead);
  EXPECT_EQ(find_effect("agents summary "), std::nullopt);
  EXPECT_EQ(effect_name(Effect::RemoteStage), "remote-stage");
}

TEST(Registry, EntriesSerialiseInKeyOrderWithOptionalMembersLeftOut) {
  ArgEntry flag{"json", "json", std::nullopt, false, false, false, false, {}, std::nullopt, "Print JSON"};
  ArgEntry kind{"kind", "kind", 'k', false, true, true, true, {"a", "b"}, "a", ""};
  ArgEntry host{"host", std::nullopt, std::nullopt, true, true, true, false, {}, std::nullopt, ""};
  CommandEntry entry{"agents", Effect::RemoteRead, "", "quillctl agents", {flag, kind, host}, true};
  EXPECT_EQ(json::dump(serialize_command_entry(entry)),
            R"({"about":"","args":[)"
            R"({"help":"Print JSON","long":"json","multiple":false,"name":"json","positional":false,"required":false,"takes_value":false},)"
            R"({"default":"a","help":"","long":"kind","multiple":true,"name":"kind","positional":false,"required":true,"short":"k","takes_value":true,"values":["a","b"]},)"
            R"({"help":"","multiple":false,"name":"host","positional":true,"required":true,"takes_value":true}],)"
            R"("assistant":true,"effect":"remote-read","name":"agents","usage":"quillctl agents"})");
}

}  // namespace
}  // namespace qm
