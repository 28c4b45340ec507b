// A small grammar with one command for each kind of argument and relation
// the parser offers; shared by the tests, the benchmark and the fuzz target.
#pragma once

#include <cstdint>

#include "cli/args/args.h"

namespace qm::args::testing {

inline constexpr std::string_view kKinds[] = {"telegraf", "vector", "alloy"};

inline Command test_grammar() {
  Command c("tool");
  c.about("A tool for tests").version("1.2.3").subcommand_required().arg_required_else_help();
  c.option("output").short_name('o').values({"table", "json"}).default_value("table").global().help("Output format");
  c.flag("no_wait").global().help("Do not wait");
  c.option("context").env("QM_ARGS_TEST_CONTEXT").global().help("Context to use");

  Command& login = c.subcommand("login", "Log in");
  login.option("server").required().help("Server URL");
  login.option("ca_cert").value_name("FILE").path();

  Command& agent = c.group("agent", "One agent");
  Command& show = agent.subcommand("show", "Show an agent");
  show.positional("host").required();
  show.option("kind").values({"telegraf", "vector"}).help("Agent kind");
  Command& config = agent.subcommand("config", "Its config");
  config.positional("host").required();
  config.flag("desired");
  config.flag("served");
  config.flag("applied");
  config.arg_group("which").args({"desired", "served", "applied"});
  Command& tap = agent.subcommand("tap", "Sample events");
  tap.positional("host").required();
  tap.option("outputs").long_name("of").repeatable();
  tap.option("minutes").integer<uint32_t>(5, 60).default_value("15");
  tap.option("seconds").integer<uint32_t>();
  tap.flag("trace").hidden();
  Command& approve = agent.subcommand("approve", "Approve");
  approve.positional("host").required();
  approve.positional("labels").repeatable().help("KEY=VALUE labels");
  approve.option("teams").long_name("as").value_name("TEAM").repeatable().num_args(1, kUnbounded).help("Teams");
  Command& diagnostics = agent.group("diagnostics", "Bundles");
  diagnostics.subcommand("request", "Ask for one").positional("host").required();

  Command& agents = c.subcommand("agents", "Agents").args_conflicts_with_subcommands();
  agents.option("kind").values(kKinds).delimiter(',').repeatable();
  agents.option("sort").allow_hyphen_values();
  agents.option("version");
  agents.subcommand("summary", "Counts").option("by");

  Command& enroll = c.subcommand("enroll", "Enroll");
  enroll.positional("agent").required().values({"telegraf", "vector"});
  enroll.option("token").required().env("QM_ARGS_TEST_TOKEN").hide_env_values().help("Enrollment token");
  enroll.option("url").env("QM_ARGS_TEST_URL");
  enroll.option("cert").path().requires_arg("key");
  enroll.option("key").path().requires_arg("cert");

  Command& run = c.subcommand("run", "Run");
  run.positional("name").required().required_unless("tests").conflicts_with("tests");
  run.option("tests").long_name("test").value_name("PATTERN").repeatable();
  run.option("revision").integer<int64_t>();
  run.flag("files");
  run.arg_group("source").args({"revision", "files"});
  run.flag("cancel_on_timeout").requires_arg("timeout");
  run.option("timeout");
  run.option("retries").integer<uint8_t>(0, 2);
  run.option("max_uses").integer<int64_t>();
  run.option("to").integer<int64_t>().allow_negative_numbers();
  run.counter("verbose").short_name('v').long_name("");

  Command& parse = c.subcommand("parse", "Parse samples");
  parse.option("parser").required();
  parse.positional("samples").required().repeatable().path();

  c.subcommand("status", "Status");
  return c;
}

}  // namespace qm::args::testing
