/*
 * Tests the fleet commands without a server. Command lines are parsed through a root Command built
 * like the program's and turned into request paths. Refused lines must fail with an ArgsError
 * whose exit code is 2. agent_row, agent_table and the three AnswerTables are fed JSON of odd
 * shapes to fix the text of each cell. The parse helper splits lines on whitespace, so a test line
 * cannot hold a quoted space.
 */
#include "commands/fleet/fleet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace qm {
namespace {

// Builds a root with `agents` as a required subcommand and prefixes "quillctl agents" to the
// words. from_matches receives the matches of `agents`, not those of the root.
Result<AgentsArgs> parse_agents(const std::string& line) {
  args::Command root("quillctl");
  root.subcommand_required();
  AgentsArgs::define(root.subcommand("agents", "Agent instances"));
  std::vector<std::string> argv{"quillctl", "agents"};
  std::istringstream words(line);
  for (std::string w; words >> w;) argv.push_back(w);
  args::Matches m = TRY(root.parse(argv));
  return AgentsArgs::from_matches(m.subcommand()->matches);
}

// Follows the same dispatch as run_agents_command but returns the path instead of sending a
// request.
std::string request_path(const AgentsArgs& a) {
  if (!a.command) return agents_list_path(a.filter, a.sort);
  if (auto* s = std::get_if<AgentsCmd::Summary>(&a.command->command)) return agents_summary_path(*s);
  return agents_pipelines_path(std::get<AgentsCmd::Pipelines>(a.command->command));
}

// Each case pairs command-line words with the full request path. Commas in values appear as %2C
// and "=" as %3D, and options left unset produce no pair at all.
TEST(Fleet, CommandLinesBecomeRequests) {
  struct Case {
    std::string line, path;
  } cases[] = {
      {"", "/api/v1/agents"},
      {"--kind vector,logstash --health degraded --sort -last_seen_at",
       "/api/v1/agents?kind=vector%2Clogstash&health=degraded&sort=-last_seen_at"},
      // Repeats and order stay; pairs go out in a fixed order.
      {"--sort host_name --kind alloy,vector --kind alloy --version 1.2 --sync-reason reload_failed "
       "--sync out_of_sync --selector env=prod",
       "/api/v1/agents?selector=env%3Dprod&kind=alloy%2Cvector%2Calloy&sync=out_of_sync"
       "&sync_reason=reload_failed&version=1.2&sort=host_name"},
      {"summary --by health,sync --by version",
       "/api/v1/agents/summary?group_by=health%2Csync%2Cversion"},
      {"summary --kind elastic-agent --by version --selector a", "/api/v1/agents/summary?group_by=version&selector=a&kind=elastic-agent"},
      {"pipelines", "/api/v1/agents/pipelines?measure=errors&minutes=60&limit=20"},
      {"pipelines --limit 100 --minutes 1440 --kind telegraf --measure buffer_bytes --selector x",
       "/api/v1/agents/pipelines?measure=buffer_bytes&minutes=1440&kind=telegraf&selector=x&limit=100"},
      {"pipelines --minutes 5 --limit 1", "/api/v1/agents/pipelines?measure=errors&minutes=5&limit=1"},
  };
  for (const Case& c : cases) {
    Result<AgentsArgs> a = parse_agents(c.line);
    ASSERT_TRUE(a.ok()) << c.line << ": " << a.error().chain();
    EXPECT_EQ(request_path(*a), c.path) << c.line;
  }
}

// Each line must be refused by the argument layer itself, with exit code 2. This covers a filter
// or sort given beside a subcommand, case-mismatched names, out-of-range bounds and a repeated
// single option.
TEST(Fleet, CommandLinesRefused) {
  const char* lines[] = {
      "--kind vector summary --by health",  // the listing's filter with a subcommand
      "--sort x pipelines",
      "--kind Vector",                      // names match with their case
      "--kind vector,",                     // an empty piece is no kind
      "summary",                            // --by is required
      "summary --by x --kind nope",
      "pipelines --kind alloy",
      "pipelines --measure Errors",
      "pipelines --minutes 4",
      "pipelines --minutes 1441",
      "pipelines --limit 0",
      "pipelines --limit 101",
      "--health a --health b",
  };
  for (const char* line : lines) {
    Result<AgentsArgs> a = parse_agents(line);
    ASSERT_FALSE(a.ok()) << line;
    const args::ArgsError* e = a.error().find<args::ArgsError>();
    ASSERT_NE(e, nullptr) << line;
    EXPECT_EQ(e->exit_code(), 2) << line;
  }
}

// Covers a full row, the reason and flag rules, the revision range limits and cells of other
// shapes. An empty string shows "-", an array joins with commas, a number prints as is, false
// prints "no", and an input that is not an object gives eight "-" cells.
TEST(Fleet, AgentRow) {
  struct Case {
    const char* agent;
    TableRow row;
  } cases[] = {
      {R"({"host_name":"web-1","kind":"vector","version":"0.39.0","health":"healthy","sync":"in_sync",
           "desired":{"revision":12},"applied":{"revision":11}})",
       {"web-1", "vector", "0.39.0", "healthy", "in_sync", "r12", "r11", "-"}},
      {R"({"sync":"out_of_sync","sync_reason":"reload_failed","pending_approval":true,"quarantined":true})",
       {"-", "-", "-", "-", "out_of_sync (reload_failed)", "-", "-", "pending-approval,quarantined"}},
      // Only a JSON string is a reason, kept even when empty; only true is a flag.
      {R"({"sync":"in_sync","sync_reason":null,"pending_approval":"true","quarantined":1})",
       {"-", "-", "-", "-", "in_sync", "-", "-", "-"}},
      {R"({"sync_reason":"","quarantined":true})", {"-", "-", "-", "-", "- ()", "-", "-", "quarantined"}},
      // Revisions: integers in the signed 64-bit range only.
      {R"({"desired":{"revision":"12"},"applied":{"revision":12.0}})", {"-", "-", "-", "-", "-", "-", "-", "-"}},
      {R"({"desired":{"revision":-3},"applied":{"revision":9223372036854775807}})",
       {"-", "-", "-", "-", "-", "r-3", "r9223372036854775807", "-"}},
      {R"({"desired":{"revision":9223372036854775808},"applied":7})", {"-", "-", "-", "-", "-", "-", "-", "-"}},
      // Cells of other shapes.
      {R"({"host_name":"","kind":["a","b"],"version":3,"health":false})",
       {"-", "a,b", "3", "no", "-", "-", "-", "-"}},
      {R"("not an object")", {"-", "-", "-", "-", "-", "-", "-", "-"}},
  };
  for (const Case& c : cases) EXPECT_EQ(agent_row(json::parse(c.agent).value()), c.row) << c.agent;
}

// Columns are padded to their widest cell with two spaces between them and no padding after the
// last. höst-long is padded by its displayed width of nine, not its byte count.
TEST(Fleet, AgentTable) {
  EXPECT_EQ(agent_table(Json::array()), "HOST  KIND  VERSION  HEALTH  SYNC  DESIRED  APPLIED  FLAGS\n");
  EXPECT_EQ(agent_table(Json::object()), agent_table(Json::array()));
  Json agents = json::parse(R"([{"host_name":"höst-long","kind":"vector","desired":{"revision":1}},
                                {"host_name":"b","quarantined":true}])").value();
  EXPECT_EQ(agent_table(agents),
            "HOST       KIND    VERSION  HEALTH  SYNC  DESIRED  APPLIED  FLAGS\n"
            "höst-long  vector  -        -       -     r1       -        -\n"
            "b          -       -        -       -     -        -        quarantined\n");
}

// The third group has a string key and no count, giving a row of "-". The key "/a" is looked up as
// a plain member. With no groups and no total, only the header and "total: -" remain.
TEST(Fleet, SummaryText) {
  Json reply = json::parse(R"({"groups":[
      {"key":{"health":"healthy","straße":"x","/a":1},"count":3},
      {"key":{"health":"degraded"},"count":1},
      {"key":"odd"}],"total":4})").value();
  EXPECT_EQ(table_text(agents_summary_table({"health", "straße", "/a"}), reply),
            "HEALTH    STRASSE  /A  AGENTS\n"
            "healthy   x        1   3\n"
            "degraded  -        -   1\n"
            "-         -        -   -\n"
            "total: 4\n");
  EXPECT_EQ(table_text(agents_summary_table({"sync"}), json::parse(R"({"groups":[]})").value()),
            "SYNC  AGENTS\ntotal: -\n");
}

// An item without agent shows "-" in the three agent columns, and numbers print as 0.5 and 12. The
// history line follows even when there are no rows.
TEST(Fleet, PipelinesText) {
  Json reply = json::parse(R"({"items":[
      {"agent":{"host_name":"a","kind":"vector","health":"healthy"},"value":0.5,"component_id":"sink_1"},
      {"value":12,"component_id":"in"}],"history_status":"complete","total":2})").value();
  EXPECT_EQ(table_text(agent_pipelines_table(), reply),
            "HOST  KIND    HEALTH   VALUE  COMPONENT\n"
            "a     vector  healthy  0.5    sink_1\n"
            "-     -       -        12     in\n"
            "history: complete, agents: 2\n");
  EXPECT_EQ(table_text(agent_pipelines_table(), json::parse(R"({"items":[],"history_status":"partial","total":0})").value()),
            "HOST  KIND  HEALTH  VALUE  COMPONENT\nhistory: partial, agents: 0\n");
}

// The six groups trace PICKED and SHORTFALL. 1 of 3 is short by 2, and more hosts than wanted is
// short by 0. A missing count and the count 2.0 both read as 0 wanted, and missing hosts read as 0
// picked. A negative count is shown in PICKED but gives a shortfall of 0. The placements without
// groups add no rows.
TEST(Fleet, PlacementsText) {
  Json reply = json::parse(R"({"items":[
      {"name":"edge","owner":"ops","label":"tier","groups":[
        {"spread_value":"eu","count":3,"hosts":["h1"]},
        {"spread_value":"us","count":1,"hosts":["h2","h3"]},
        {"spread_value":"ap","hosts":["h4"]},
        {"count":2,"hosts":[]},
        {"count":2.0},
        {"count":-5,"hosts":["h5"]}]},
      {"name":"empty","groups":[]},
      {"name":"none"}]})").value();
  EXPECT_EQ(table_text(placements_table(), reply),
            "PLACEMENT  OWNER  LABEL  SPREAD  PICKED  SHORTFALL  HOSTS\n"
            "edge       ops    tier   eu      1/3     2          h1\n"
            "edge       ops    tier   us      2/1     0          h2,h3\n"
            "edge       ops    tier   ap      1/0     0          h4\n"
            "edge       ops    tier   -       0/2     2          -\n"
            "edge       ops    tier   -       0/0     0          -\n"
            "edge       ops    tier   -       1/-5    0          h5\n");
  // A reply with no items prints only the header line.
  EXPECT_EQ(table_text(placements_table(), Json::object()), "PLACEMENT  OWNER  LABEL  SPREAD  PICKED  SHORTFALL  HOSTS\n");
}

}  // namespace
}  // namespace qm
