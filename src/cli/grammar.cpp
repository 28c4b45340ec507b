/*
 * Builds the command-line grammar and reads a parse back into typed values. Each argument record
 * pairs a static define, which adds options or subcommands to an args::Command, with a static
 * from_matches, which reads the same names back from args::Matches, so a name must be spelt alike
 * in both. define_cli adds the globals and one subcommand per table row in order; cli_from_matches
 * reads the globals, finds the chosen row by name and lets it build the value.
 */
#include "cli/grammar.h"

namespace qm::cli {

args::Command& Global::define(args::Command& c) {
  // output has the default "table" and no_wait is a flag, so from_matches reads both with
  // required<>; context has neither and is read with optional<>.
  c.option("output")
      .short_name('o')
      .values(kOutputFormatNames)
      .default_value("table")
      .global()
      .help("Output format: tables for people, or the API response unchanged");
  c.flag("no_wait").global().help("Print the operation id instead of waiting for long operations");
  c.option("context")
      .global()
      .env("QUILLCTL_CONTEXT")
      .help("Context to use instead of the current one");
  c.arg_group("Global").args({"output", "no_wait", "context"}).multiple();
  return c;
}

Result<Global> Global::from_matches(const args::Matches& m) {
  Global g;
  g.output = TRY(m.required<OutputFormat>("output"));
  g.no_wait = TRY(m.required<bool>("no_wait"));
  g.context = m.optional<std::string>("context");
  return g;
}

args::Command& LoginArgs::define(args::Command& c) {
  c.option("server").value_name("SERVER").required().help(
      "Tenant (or platform) URL, e.g. https://acme.quillmesh.example");
  c.option("name").value_name("NAME").help("Context name (default: the server's host name)");
  c.option("ca_cert").value_name("FILE").path().help(
      "CA certificates (PEM) to trust for the server, kept with the context (a private CA)");
  return c;
}

Result<LoginArgs> LoginArgs::from_matches(const args::Matches& m) {
  LoginArgs a;
  a.server = TRY(m.required<std::string>("server"));
  a.name = m.optional<std::string>("name");
  a.ca_cert = m.optional<std::filesystem::path>("ca_cert");
  return a;
}

args::Command& ContextCmd::define(args::Command& c) {
  c.subcommand("list", "List contexts");
  c.subcommand("use", "Make a context current").positional("name").value_name("NAME").required();
  return c;
}

Result<ContextCmd> ContextCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = m.subcommand();
  if (!sub) return args::missing_subcommand_error();
  ContextCmd cmd;
  // "use" carries a name; "list" needs nothing beyond the default kind, which is already List.
  if (sub->name == "use") {
    cmd.kind = Kind::Use;
    cmd.name = TRY(sub->matches.required<std::string>("name"));
    return cmd;
  }
  if (sub->name == "list") return cmd;
  // A subcommand name that neither branch knows ends as an error rather than falling back to List.
  return args::invalid_subcommand_error(sub->name);
}

args::Command& CommandsArgs::define(args::Command& c) {
  c.flag("json").help("Print the registry as JSON (for the browser assistant)");
  c.flag("assistant").help("Only the commands the assistant's shell offers");
  c.arg_group("CommandsArgs").args({"json", "assistant"}).multiple();
  return c;
}

Result<CommandsArgs> CommandsArgs::from_matches(const args::Matches& m) {
  CommandsArgs a;
  a.json = TRY(m.required<bool>("json"));
  a.assistant = TRY(m.required<bool>("assistant"));
  return a;
}

args::Command& define_cli(args::Command& c, std::span<const TopCommand> table) {
  Global::define(c);
  for (const TopCommand& row : table) {
    args::Command sub{std::string(row.name)};
    // A group row cannot run alone: it needs one of the subcommands its define adds, and with no
    // arguments it shows help.
    if (row.kind == TopCommand::Kind::Group) sub.subcommand_required().arg_required_else_help();
    // A plain row has no define and gets only its name and help text.
    if (row.define) row.define(sub);
    sub.about(std::string(row.help));
    c.subcommand(std::move(sub));
  }
  c.subcommand_required().arg_required_else_help();
  c.version(std::string(kVersion)).about(std::string(kAbout));
  return c;
}

Result<Cli> cli_from_matches(const args::Matches& m, std::span<const TopCommand> table) {
  Cli cli;
  cli.global = TRY(Global::from_matches(m));
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  for (const TopCommand& row : table) {
    if (row.name != sub->name) continue;
    // The Cli keeps a pointer into table, so the table must outlive it; a row with no from_matches
    // leaves value empty.
    cli.command = &row;
    if (row.from_matches) cli.value = TRY(row.from_matches(sub->matches));
    return cli;
  }
  // Reached only when the parsed subcommand name matches no row of table.
  return args::invalid_subcommand_error(sub->name);
}

}  // namespace qm::cli
