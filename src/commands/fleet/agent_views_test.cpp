/*
 * Unit tests for the agent views. They check the revision and hash text, every conditional row of
 * the detail block, the live component copy and its table, and the topology and item tables of
 * other replies. Each table of cases feeds one function and streams the input JSON as failure
 * context.
 */
#include "commands/fleet/agent_views.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(AgentViews, ConfigStateText) {
  // Cases cover a hash longer than 12 characters, a shorter one, and a revision that is
  // fractional, a string, negative or beyond the int64 range. They also cover a non-string hash,
  // multibyte characters and a null state.
  const std::pair<Json, std::string> cases[] = {
      {{{"revision", 42}, {"hash", "0123456789abcdef0123"}}, "r42 0123456789ab"},
      {{{"revision", 42}, {"hash", "01234567"}}, "r42 01234567"},
      {{{"revision", 42.5}, {"hash", "0123456789abcdef0123"}}, "0123456789ab"},
      {{{"revision", "42"}, {"hash", "01234567"}}, "01234567"},
      {{{"revision", -3}}, "r-3 -"},
      {{{"revision", 18446744073709551615u}, {"hash", "ab"}}, "ab"},
      {{{"hash", 5}}, "-"},
      // Twelve characters, not twelve bytes: no character is cut in half.
      {{{"hash", "ääääääääääääää"}}, "ääääääääääää"},
      {Json(nullptr), "-"},
  };
  // state.dump() is streamed into the failure message, so a failing case names its input.
  for (const auto& [state, text] : cases) EXPECT_EQ(config_state_text(state), text) << state.dump();
}

// Every conditional row present; values begin in column 19.
TEST(AgentViews, DetailOfARichRecord) {
  // served is absent and rollout_id is null, so served must show "-" and no rollout row may
  // appear. pending_approval is false so that its "no" is checked.
  Json agent = {{"host_name", "web-1"},
                {"kind", "vector"},
                {"version", "0.39.0"},
                {"id", "ag-1"},
                {"external_id", "ext"},
                {"health", "degraded"},
                {"health_message", "disk full"},
                {"sync", "out_of_sync"},
                {"sync_reason", "reload_failed"},
                {"desired", {{"revision", 42}, {"hash", "0123456789abcdef"}}},
                {"applied", {{"hash", "feedbeef"}}},
                {"assurance", "attested"},
                {"identity_subject", "CN=web-1"},
                {"pending_approval", false},
                {"quarantined", true},
                {"quarantine_reason", "manual"},
                {"last_seen_at", "2024-05-01T10:11:12.345678Z"},
                {"last_source_ip", "10.0.0.1"},
                {"pin_id", "pin-9"},
                {"rollout_id", nullptr},
                {"flags", {{"trace", true}, {"debug", true}}}};
  // The value column starts after the 18 characters of "pending approval: ". last_seen_at loses
  // its fraction, and the flag keys come out in order, debug before trace.
  EXPECT_EQ(print_agent_detail(agent),
            "host:             web-1\n"
            "kind:             vector\n"
            "version:          0.39.0\n"
            "id:               ag-1\n"
            "external id:      ext\n"
            "health:           degraded: disk full\n"
            "sync:             out_of_sync (reload_failed)\n"
            "desired:          r42 0123456789ab\n"
            "served:           -\n"
            "applied:          feedbeef\n"
            "assurance:        attested\n"
            "identity:         CN=web-1\n"
            "pending approval: no\n"
            "quarantined:      yes: manual\n"
            "last seen:        2024-05-01T10:11:12Z\n"
            "source ip:        10.0.0.1\n"
            "pin:              pin-9\n"
            "flags:            debug=yes,trace=yes\n");
}

TEST(AgentViews, DetailRowsThatDependOnTheirValues) {
  // Returns the value of the first line that starts with the label and a colon, or "(none)" when
  // no such row exists. This lets a case assert that a conditional row is absent.
  auto row = [](const Json& agent, std::string_view label) -> std::string {
    std::string text = print_agent_detail(agent);
    std::string start = std::string(label) + ":";
    for (size_t pos = 0; pos < text.size();) {
      size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end - pos);
      // 18 is the width of the label column, the length of "pending approval: ", so the slice is
      // just the value.
      if (line.starts_with(start)) return line.substr(18);
      pos = end + 1;
    }
    return "(none)";
  };
  struct Case {
    Json agent;
    std::string label;
    std::string value;
  };
  // Each case isolates one row. The cases cover a null or empty message, a non-string reason, a
  // quarantine without a reason or with a string flag, missing and true approval, a null pin, a
  // set rollout, and flags that are empty, a string array, an object with display_name, or a plain
  // string.
  const Case cases[] = {
      {{{"health", "degraded"}, {"health_message", nullptr}}, "health", "degraded"},
      {{{"health", "ok"}, {"health_message", ""}}, "health", "ok: "},
      {{{"sync", "in_sync"}, {"sync_reason", 3}}, "sync", "in_sync"},
      {{{"quarantined", true}}, "quarantined", "yes: -"},
      {{{"quarantined", "true"}, {"quarantine_reason", "x"}}, "quarantined", "no"},
      {Json::object(), "quarantined", "no"},
      {Json::object(), "pending approval", "-"},
      {{{"pending_approval", true}}, "pending approval", "yes"},
      {{{"pin_id", nullptr}}, "pin", "(none)"},
      {{{"rollout_id", "ro-1"}}, "rollout", "ro-1"},
      {{{"flags", Json::object()}}, "flags", "(none)"},
      {{{"flags", Json::array()}}, "flags", "(none)"},
      {{{"flags", {"debug"}}}, "flags", "debug"},
      {{{"flags", {{"display_name", "Debug"}, {"debug", true}}}}, "flags", "Debug"},
      {{{"flags", "debug"}}, "flags", "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(row(c.agent, c.label), c.value) << c.agent.dump();
}

TEST(AgentViews, LiveCopyAddsCountersAndOutputs) {
  // The first component has a stale "outs" to be overwritten and three outputs with a number, a
  // null and a string count. These are followed by a null entry, a string entry and a component
  // with no outputs.
  Json reply = {{"state", "running"},
                {"result",
                 {{"version", "2.1"},
                  {"components",
                   {{{"component_id", "in"},
                     {"on_type", "source"},
                     {"metrics", {{"received_events_total", 10}, {"sent_events_total", 9}}},
                     {"outputs", {{{"output_id", "out"}, {"sent_events_total", 7}},
                                  {{"output_id", "dlq"}, {"sent_events_total", nullptr}},
                                  {{"output_id", 5}, {"sent_events_total", "12"}}}},
                     {"outs", "stale"}},
                    nullptr,
                    "odd",
                    {{"component_id", "sink"}, {"outputs", Json::array()}}}}}}};
  // The deep copy lets the test prove that live_components leaves the reply untouched.
  const Json original = reply;
  Json components = live_components(reply);
  EXPECT_EQ(reply, original);
  ASSERT_EQ(components.size(), 4u);
  EXPECT_EQ(components[0]["received"], 10);
  EXPECT_EQ(components[0]["sent"], 9);
  EXPECT_EQ(components[0]["outs"], "out=7 dlq=null =12");
  // The null entry becomes an object holding only the three added keys, with null counters because
  // there are no metrics.
  EXPECT_EQ(components[1], (Json{{"received", nullptr}, {"sent", nullptr}, {"outs", ""}}));
  // A non-object entry is passed through unchanged.
  EXPECT_EQ(components[2], "odd");
  EXPECT_EQ(components[3]["outs"], "");
  // Rows for the null and string entries print "-" in every column. Column widths follow the
  // widest cell, such as "sink" under ID.
  EXPECT_EQ(agent_live_text(reply),
            "state:   running\n"
            "version: 2.1\n"
            "error:   -\n"
            "ID    TYPE    RECEIVED  SENT  OUTPUTS\n"
            "in    source  10        9     out=7 dlq=null =12\n"
            "-     -       -         -     -\n"
            "-     -       -         -     -\n"
            "sink  -       -         -     -\n");
}

TEST(AgentViews, TablesOfOtherReplies) {
  // An empty reply still prints every header, with "-" values and tables holding only their header
  // lines.
  EXPECT_EQ(agent_topology_text(Json::object()),
            "artifact:      -\nhistory:       -\nlatest sample: -\n"
            "ID  SECTION  TYPE  INSTANCE\n\nedges:\nSOURCE  OUTPUT  TARGET\n");
  // One item carries the same timestamp under two keys, so the tables' different handling of time
  // columns can be compared.
  Json stamped = {{"items", {{{"ts", "2024-05-01T10:11:12.345678Z"}, {"updated_at", "2024-05-01T10:11:12.345678Z"}}}}};
  // The UPDATED column is cut to whole seconds.
  EXPECT_EQ(table_text(agent_components_table(), stamped),
            "COMPONENT  UNIT  TYPE  STATE  UPDATED               MESSAGE\n"
            "-          -     -     -      2024-05-01T10:11:12Z  -\n");
  // The logs TIME column keeps the timestamp in full.
  EXPECT_EQ(table_text(agent_logs_table(), stamped),
            "TIME                         LEVEL  SOURCE  INSTANCE  MESSAGE\n"
            "2024-05-01T10:11:12.345678Z  -      -       -         -\n");
}

}  // namespace
}  // namespace qm
