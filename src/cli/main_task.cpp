/*
 * Builds the process's streams, parses the command line with the grammar of the table and runs the
 * chosen command, turning its outcome into an exit code. Rows with run_in_main run here, inside
 * out_of_memory_as_error; all others go to the dispatcher, which takes over the streams and the
 * parsed Cli.
 */
#include "cli/main_task.h"

#include "base/os/console.h"
#include "base/os/environment.h"
#include "base/usage_error.h"
#include "http/api_error.h"
#include "output/output.h"

namespace qm::cli {

OutputContext process_output_context() {
  OutputContext out;
  out.stdin_is_terminal = os::is_terminal(0);
  out.stdin = std::make_unique<FdReader>(0, out.stdin_is_terminal);
  out.stdout_is_terminal = os::is_terminal(1);
  out.stdout = std::make_unique<FdWriter>(1, out.stdout_is_terminal);
  out.interrupt = std::make_shared<InterruptFactory>();
  out.stderr = std::make_unique<FdWriter>(2);
  out.stderr->hide_passwords();
  std::error_code ec;
  out.cwd = std::filesystem::current_path(ec);
  // With the directory unreadable, relative paths later resolve against "." instead of failing
  // here.
  if (ec) out.cwd = ".";
  return out;
}

int exit_code_for_error(const Error& error) {
  if (error.has<UsageError>()) return 2;
  if (const ApiError* api = error.find<ApiError>()) {
    // Example: 412 gives d = 3 and exit code 3, while 404 gives -5 and exit code 1.
    int d = static_cast<int>(api->status) - 409;
    return d == 0 || d == 3 || d == 13 ? 3 : 1;
  }
  return 1;
}

int run_main(std::span<const std::string> arguments, std::span<const TopCommand> table,
             Dispatcher dispatch, OutputContext out, const EnvSettings& env) {
  args::Command root{std::string(kProgramName)};
  define_cli(root, table);
  // Given after define_cli, which gave the root the short kVersion.
  root.version(std::string(kFullVersion));

  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  // The parser expects the program's name first, as in a C argv.
  argv.emplace_back(kProgramName);
  argv.insert(argv.end(), arguments.begin(), arguments.end());

  auto parse_failure = [&](const Error& e) {
    const args::ArgsError* ae = e.find<args::ArgsError>();
    if (!ae) {
      write_error(*out.stderr, e);
      return 2;
    }
    (void)(ae->is_request() ? out.stdout : out.stderr)->write_all(ae->text);
    return ae->exit_code();
  };
  auto matches = root.parse(argv);
  if (!matches) return parse_failure(matches.error());
  auto cli = cli_from_matches(*matches, table);
  if (!cli) return parse_failure(cli.error());
  if (cli->global.output == OutputFormat::Json) out.stdout->use_json_escapes();
  // The escape mode is set on stdout before show_tables_as reads it, so tables follow the chosen
  // output format.
  show_tables_as(out.stdout->shown_escapes());

  if (cli->command->run_in_main) {
    Status st = out_of_memory_as_error([&] {
      return cli->command->run_in_main(cli->value, out, env, cli->global.output == OutputFormat::Json);
    });
    if (st.ok()) return 0;
    write_error(*out.stderr, st.error());
    return exit_code_for_error(st.error());
  }
  // Only rows with run_in_main can run without a dispatcher.
  if (!dispatch) {
    (void)out.stderr->write_all("error: no dispatcher for " + std::string(cli->command->name) +
                                "\n");
    return 1;
  }
  return dispatch(std::move(out), std::move(*cli), env);
}

int run_process(int argc, char** argv, std::span<const TopCommand> table, Dispatcher dispatch) {
  // A closed standard output must be a write error, not a silent death; on
  // Windows a line feed must stay one byte.
  os::prepare_standard_streams();
  OutputContext out = process_output_context();
  EnvSettings env = read_env_settings();
  std::vector<std::string> arguments = os::command_line_arguments(argc, argv);
  int code = run_main(arguments, table, dispatch, std::move(out), env);
  return code;
}

}  // namespace qm::cli
