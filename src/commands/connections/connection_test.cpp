/*
 * Tests the pure helpers of the connection, connector and secret commands. They check how
 * export_labels splits and refuses arguments, and how the list tables fill derived cells when
 * items lack members or carry members of the wrong type. They also check that strip_line_ending
 * removes at most one line end.
 */
#include "commands/connections/connection.h"

#include <gtest/gtest.h>

#include "commands/connections/connector.h"
#include "commands/connections/secret.h"

namespace qm {
namespace {

using Labels = std::map<std::string, std::string>;

// Each case pairs arguments with the map export_labels must give: no arguments give an empty map,
// only the first "=" splits, an empty key or value is kept, and a repeated key takes its later
// value.
TEST(ConnectionViews, ExportLabelsSplitAtTheFirstEquals) {
  struct Case {
    std::vector<std::string> args;
    Labels labels;
  };
  const Case cases[] = {
      {{}, {}},
      {{"a=b=c"}, {{"a", "b=c"}}},
      {{"=x", "k="}, {{"", "x"}, {"k", ""}}},
      {{"a=1", "b=2", "a=3"}, {{"a", "3"}, {"b", "2"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(export_labels(c.args).value(), c.labels);
  // A refusal names the argument that lacks "=", here the last of each list; the empty string
  // counts as lacking it.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"a=1", "nokey"}, {""}}) {
    Result<Labels> refused = export_labels(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(), "--label " + bad.back() + ": expected KEY=VALUE");
  }
}

// A null held_run shows as "no" while an item that is no object leaves every cell "-"; a zero
// hosts_changed prints 0 rather than "-".
TEST(ConnectionViews, DerivedCellsLeaveOtherItemsAlone) {
  // Items that are no objects stay as they are: one row of their cells.
  EXPECT_EQ(table_text(connections_table(), Json::parse(R"({"items": [{"held_run": null, "last_run": "r1"}, "x"]})")),
            "NAME  KIND  KEYS  ENABLED  LAST RUN  HELD\n"
            "-     -     -     -        -         no\n"
            "-     -     -     -        -         -\n");
  EXPECT_EQ(table_text(connection_runs_table(), Json::parse(R"({"items": [{"effect": {"hosts_changed": 0}}]})")),
            "ID  TRIGGER  STATE  HOSTS  AGENTS  EXCEEDED  CREATED\n"
            "-   -        -      0      -       -         -\n");
  // Counts that are no integer within int64 fall back to 0: 18446744073709551615, the string "2"
  // and the float 2.0 each print as 0, while -2 is kept; a spec of 1 holds no version, so that
  // cell stays "-".
  EXPECT_EQ(table_text(connector_workloads_table(), Json::parse(R"({"items": [
                {"status": {"ready_replicas": -2, "replicas": 18446744073709551615}, "desired": {"spec": 1}},
                {"status": {"ready_replicas": "2", "replicas": 2.0}, "desired": {"spec": {"version": 7}}}]})")),
            "NAME  STATE  REASON  VERSION  APPLIED  READY  REMOVED\n"
            "-     -      -       -        -        -2/0   -\n"
            "-     -      -       7        -        0/0    -\n");
}

// Only one ending goes, "\r\n" before "\n"; a lone "\r", or an "\r" after the "\n", stays.
TEST(SecretViews, StripOneLineEnding) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc\n", "abc"}, {"abc\r\n", "abc"}, {"abc\n\n", "abc\n"}, {"abc\r", "abc\r"},
      {"a\nb", "a\nb"}, {"\n", ""},         {"", ""},             {"\n\r", "\n\r"},
  };
  for (const auto& [text, stripped] : cases) EXPECT_EQ(strip_line_ending(text), stripped) << text;
}

}  // namespace
}  // namespace qm
