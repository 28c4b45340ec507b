#include "commands/table.h"

#include <set>

#include <gtest/gtest.h>

#include "cli/registry.h"

namespace qm {
namespace {

// Every command of the grammar has its effect, exactly once.
TEST(CommandTable, EveryWalkedPathHasOneEffectRow) {
  std::vector<CommandEntry> entries = collect_registry_entries(commands::top_commands());
  std::set<std::string> seen;
  for (const CommandEntry& entry : entries) {
    EXPECT_TRUE(seen.insert(entry.name).second) << entry.name;
    EXPECT_TRUE(find_effect(entry.name)) << entry.name;
    EXPECT_EQ(entry.name.find("help"), std::string::npos) << entry.name;
  }
  // The assistant never sees these, whatever their effect.
  for (const CommandEntry& entry : assistant_registry_entries(commands::top_commands()))
    for (const char* hidden : {"login", "commands", "context use", "context list"})
      EXPECT_NE(entry.name, hidden);
}

}  // namespace
}  // namespace qm
