/*
 * Tests the registry at three levels. First, the EFFECTS table itself: each path appears once, the
 * count of rows per effect is fixed, and so is the number offered to the assistant. Second, the
 * JSON form of hand-built entries. Third, the walk and the argument entries of a small test
 * grammar. The walk tests call build() before collect_subcommands, as collect_registry_entries
 * does.
 */
#include "cli/registry.h"

#include <set>

#include <gtest/gtest.h>

#include "cli/args/test_grammar.h"

namespace qm {
namespace {

TEST(Effects, TableHoldsEachPathOnceWithItsCounts) {
  std::set<std::string_view> paths;
  size_t counts[6] = {};
  size_t offered = 0;
  for (const EffectRow& row : EFFECTS) {
    EXPECT_TRUE(paths.insert(row.path).second) << row.path;
    // Indexing by the underlying value relies on the six enumerators being numbered 0 to 5 in
    // their declared order.
    ++counts[static_cast<int>(row.effect)];
    offered += offered_to_assistant(row.path, row.effect);
  }
  // Per effect in enumerator order: 7 + 11 + 81 + 3 + 9 + 72 = 183, the table's size.
  EXPECT_EQ(std::vector<size_t>(counts, counts + 6), (std::vector<size_t>{7, 11, 81, 3, 9, 72}));
  // 183 rows minus 72 remote-write rows is 111, minus the four paths refused by name gives 107.
  EXPECT_EQ(offered, 107u);
  EXPECT_EQ(find_effect("agents summary"), Effect::RemoteRead);
  // A trailing space is enough to miss, since paths are compared byte for byte.
  EXPECT_EQ(find_effect("agents summary "), std::nullopt);
  EXPECT_EQ(effect_name(Effect::RemoteStage), "remote-stage");
}

TEST(Registry, EntriesSerialiseInKeyOrderWithOptionalMembersLeftOut) {
  // Positional aggregate initialisation, in ArgEntry's field order: name, long_name, short_name,
  // positional, required, takes_value, multiple, values, default_value, help.
  ArgEntry flag{"json", "json", std::nullopt, false, false, false, false, {}, std::nullopt, "Print JSON"};
  ArgEntry kind{"kind", "kind", 'k', false, true, true, true, {"a", "b"}, "a", ""};
  ArgEntry host{"host", std::nullopt, std::nullopt, true, true, true, false, {}, std::nullopt, ""};
  CommandEntry entry{"agents", Effect::RemoteRead, "", "quillctl agents", {flag, kind, host}, true};
  // The keys come out sorted. host has no long, short, default or values, and json has no values,
  // because empty optionals and empty lists are left out.
  EXPECT_EQ(json::dump(serialize_command_entry(entry)),
            R"({"about":"","args":[)"
            R"({"help":"Print JSON","long":"json","multiple":false,"name":"json","positional":false,"required":false,"takes_value":false},)"
            R"({"default":"a","help":"","long":"kind","multiple":true,"name":"kind","positional":false,"required":true,"short":"k","takes_value":true,"values":["a","b"]},)"
            R"({"help":"","multiple":false,"name":"host","positional":true,"required":true,"takes_value":true}],)"
            R"("assistant":true,"effect":"remote-read","name":"agents","usage":"quillctl agents"})");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST(Registry, WalkListsCommandsBeforeTheirSubcommandsAndSkipsRequiredGroups) {
  args::Command top = args::testing::test_grammar();
  top.build();
  WalkedCommands walked;
  collect_subcommands("", top, walked);
  std::vector<std::string> paths;
  for (const auto& [path, command] : walked) paths.push_back(path);
  // "agent" and "agent diagnostics" are missing because they are required groups. "agents"
  // appears, followed by its subcommand, because its subcommand is optional.
  EXPECT_EQ(paths, (std::vector<std::string>{"login", "agent show", "agent config", "agent tap",
                                             "agent approve", "agent diagnostics request", "agents",
                                             "agents summary", "enroll", "run", "parse", "status"}));
}

TEST(Registry, ArgumentEntries) {
  args::Command top = args::testing::test_grammar();
  top.build();
  // A leaf command that carries global options, a hidden flag and --help besides its own
  // arguments.
  const args::Command& tap = *top.find_subcommand("agent")->find_subcommand("tap");
  std::vector<std::string> names;
  for (const ArgEntry& entry : command_arg_entries(tap)) names.push_back(entry.name);
  // Global options, the hidden flag and --help are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"host", "outputs", "minutes", "seconds"}));

  std::vector<std::string> globals;
  for (const ArgEntry& entry : global_arg_entries(top)) globals.push_back(entry.name);
  EXPECT_EQ(globals, (std::vector<std::string>{"output", "no_wait", "context"}));

  // value() makes the test fail at once if arg_entry dropped an argument it should have kept.
  auto entry = [](const args::Command& c, std::string_view id) { return arg_entry(*c.find_arg(id)).value(); };
  ArgEntry host = entry(tap, "host");
  EXPECT_TRUE(host.positional && host.required && host.takes_value && !host.multiple);
  EXPECT_FALSE(host.long_name || host.short_name);
  ArgEntry outputs = entry(tap, "outputs");
  EXPECT_EQ(outputs.long_name, "of");
  // Marked multiple under one of arg_entry's two rules, either an Append action or a value count
  // of two or more.
  EXPECT_TRUE(outputs.multiple);
  EXPECT_EQ(entry(tap, "minutes").default_value, "15");
  const args::Command& approve = *top.find_subcommand("agent")->find_subcommand("approve");
  EXPECT_TRUE(entry(approve, "teams").multiple);
  ArgEntry output = entry(top, "output");
  EXPECT_EQ(output.short_name, 'o');
  EXPECT_EQ(output.values, (std::vector<std::string>{"table", "json"}));
  EXPECT_EQ(output.default_value, "table");
  ArgEntry no_wait = entry(top, "no_wait");
  EXPECT_FALSE(no_wait.takes_value);
  EXPECT_TRUE(no_wait.values.empty());
  // Both flags exist on the top command, but arg_entry refuses them.
  EXPECT_FALSE(arg_entry(*top.find_arg("help")));
  EXPECT_FALSE(arg_entry(*top.find_arg("version")));
}

}  // namespace
}  // namespace qm
