#include "cli/dispatch.h"

#include "base/usage_error.h"
#include "cli/config.h"
#include "http/api_error.h"
#include "http/transport.h"
#include "output/output.h"

namespace qm::cli {

namespace {

struct Setup {
  std::optional<std::filesystem::path> ca_cert;
  ServerAndToken server_and_token;
};

// The configuration lives only as long as this takes.
Result<Setup> read_setup(const Cli& cli, const EnvSettings& env) {
  Config config = TRY(load_config(env.config_path));
  Setup setup;
  setup.ca_cert = resolve_ca_cert(config, cli.global.context, env);
  setup.server_and_token = TRY(resolve_server_and_token(config, cli.global.context, env));
  return setup;
}

Result<std::shared_ptr<ApiTransport>> build_transport(const Cli& cli, const EnvSettings& env) {
  Setup setup = TRY(read_setup(cli, env));
  std::shared_ptr<HttpTransport> transport =
      TRY(build_http_client(std::move(setup.server_and_token.server),
                            std::move(setup.server_and_token.token), std::move(setup.ca_cert)));
  return std::shared_ptr<ApiTransport>(std::move(transport));
}

}  // namespace

void report_error(CommandContext& ctx, const Error& error) {
  const ApiError* api = error.find<ApiError>();
  if (!api) {
    write_error(*ctx.stderr, error);
    return;
  }
  if (ctx.json) (void)print_json_pretty(ctx, api->body);
  // Each line one line, whatever the server's texts hold.
  (void)ctx.stderr->write_one_line("error: " + api_error_text(*api));
  if (api->request) (void)ctx.stderr->write_one_line("  " + *api->request);
  for (const Diagnostic& diagnostic : api->diagnostics)
    (void)ctx.stderr->write_one_line("  " + format_diagnostic_line(diagnostic));
}

int run_command(OutputContext&& out, Cli&& cli, const EnvSettings& env) {
  Result<std::shared_ptr<ApiTransport>> api = build_transport(cli, env);
  if (!api) {
    write_error(*out.stderr, api.error());
    return 1;
  }

  CommandContext ctx;
  ctx.cwd = std::move(out.cwd);
  ctx.cache_dir = env.cache_dir;
  ctx.poll_interval = env.poll_interval;
  ctx.api = std::move(*api);
  ctx.stdout = std::move(out.stdout);
  ctx.stderr = std::move(out.stderr);
  ctx.stdin = std::move(out.stdin);
  ctx.interrupt = std::move(out.interrupt);
  ctx.stdin_is_terminal = out.stdin_is_terminal;
  ctx.stdout_is_terminal = out.stdout_is_terminal;
  ctx.json = cli.global.output == OutputFormat::Json;
  ctx.no_wait = cli.global.no_wait;

  HandlerOutcome outcome = out_of_memory_as_error([&] {
    return cli.command->run ? cli.command->run(cli.value, ctx)
                            : HandlerOutcome(usage_error("login and context are commands of quillctl itself"));
  });
  int code = 0;
  if (outcome) {
    code = *outcome;
  } else {
    code = exit_code_for_error(outcome.error());
    report_error(ctx, outcome.error());
  }
  (void)ctx.stdout->flush();
  return code;
}

}  // namespace qm::cli
