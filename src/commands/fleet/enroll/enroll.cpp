/*
 * Implements `agent enroll`. It parses the command line into EnrollArgs, resolves the agent
 * listener URL, reads every input and checks every target, then posts one enrollment request with
 * the token and writes what the answer holds. cmd_agent_enroll fixes the order: usage checks, host
 * name and URL first, then the optional reuse check, then read_all, so anything that can fail does
 * so before the single-use token is spent. write_enrollment_files passes vector, logstash and
 * alloy to their writers and delivers the other kinds as an environment text.
 */
#include "commands/fleet/enroll/enroll.h"

#include <fmt/format.h>

#include "base/os/host.h"
#include "base/text.h"
#include "base/usage_error.h"
#include "cli/helpers.h"
#include "commands/common.h"
#include "commands/fleet/agent_url.h"
#include "commands/fleet/enroll/writers.h"
#include "http/api.h"

namespace qm {

namespace {

#if defined(__aarch64__)
// Sent as the body's "arch"; every build that is not aarch64 reports x86_64.
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "x86_64";
#endif

// --agent-url, or its environment variable, wins. Otherwise the logged-in server's URL is mapped
// by agent_url_for_server. Without an API client or a server, this is a usage error.
Result<std::string> agent_url(const CommandContext& ctx, const EnrollArgs& args) {
  if (args.agent_url) return *args.agent_url;
  std::optional<std::string> server = ctx.api ? ctx.api->server() : std::nullopt;
  if (!server) return usage_error("no agent URL: give --agent-url or log in");
  return agent_url_for_server(*server);
}

Status write_enrollment_files(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                              const std::string& hostname, const std::string& agent_url, EnrollInputs& inputs) {
  // Telegraf and QuillmeshAgent leave the switch, so only they reach deliver_env_text, the one
  // writer here that is given the agent URL.
  switch (args.agent) {
    case EnrollKind::Vector: return enroll_vector(ctx, args, answer, hostname, inputs);
    case EnrollKind::Logstash: return enroll_logstash(ctx, args, answer, hostname, inputs);
    case EnrollKind::Alloy: return enroll_alloy(ctx, args, answer, hostname, inputs);
    case EnrollKind::Telegraf:
    case EnrollKind::QuillmeshAgent: break;
  }
  return deliver_env_text(ctx, args, answer, hostname, agent_url, inputs.files);
}

}  // namespace

args::Command& EnrollArgs::define(args::Command& c) {
  // The accepted values are kEnrollAgentKindNames, the same array enroll_kind_name indexes.
  c.positional("agent").value_name("AGENT").required().values(cli::kEnrollAgentKindNames);
  // The token can come from the environment, and hide_env_values keeps its value out of the
  // displayed help.
  c.option("token")
      .required()
      .env(std::string(kEnrollmentTokenVariable))
      .hide_env_values()
      .help("Enrollment token (qme_…)");
  // --cert and --key each require the other, so a client identity is given as a pair or not at
  // all.
  c.option("cert").path().requires_arg("key").help("Client certificate (PEM) for mTLS");
  c.option("key").path().requires_arg("cert").help("Client key (PEM) for mTLS");
  c.option("out").path().help(
      "Env file (or launchd plist with --format plist) to write (default: stdout); vector, alloy: the bootstrap "
      "only; logstash: the environment block only");
  c.option("format").values(cli::kServiceFormatNames)
      .help("telegraf: output format (default: plist when --out ends with .plist, otherwise env)");
  c.option("telegraf_bin").help(
      "telegraf (plist): path to the telegraf binary (default: /opt/homebrew/bin/telegraf on Apple Silicon macOS, "
      "/usr/local/bin/telegraf otherwise)");
  // --reuse needs --out, since the kept file is what the reuse check is about.
  c.flag("reuse").requires_arg("out").help(
      "Keep the --out file while the server accepts its token, enrolling only when it is missing or refused "
      "(telegraf, vector, logstash, alloy), so a pod or a configuration run can repeat the command");
  // The default "/" means the required lookup for root in from_matches succeeds when --root is not
  // given.
  c.option("root").path().default_value("/").help(
      "vector, alloy: the root the bootstrap, /etc/default/vector (alloy), the systemd drop-in and the identity "
      "files are written under; logstash: the root of logstash.yml, the unit's environment file and the identity "
      "and CA files");
  c.option("ca_cert").help(
      "vector, logstash, alloy: CA certificates on this host for the agent listener's certificate (logstash: "
      "copied to /etc/logstash/quillmesh/ca.pem)");
  c.flag("beyla").help(
      "alloy: grant the capabilities beyla.ebpf needs (Linux), and label the instance alloy.beyla=true");
  c.option("hostname").help("Host name to enroll as (default: this machine's)");
  c.option("agent_url")
      .env(std::string(kAgentUrlVariable))
      .help("Agent listener URL (default: the server's, port 8444 for 8443)");
  return c;
}

// Only agent, token and root can fail here; the rest are optional values or flags.
Result<EnrollArgs> EnrollArgs::from_matches(const args::Matches& m) {
  EnrollArgs a;
  a.agent = TRY(m.required<EnrollKind>("agent"));
  a.token = TRY(m.required<std::string>("token"));
  a.cert = m.optional<std::filesystem::path>("cert");
  a.key = m.optional<std::filesystem::path>("key");
  a.out = m.optional<std::filesystem::path>("out");
  a.format = m.optional<TelegrafFormat>("format");
  a.telegraf_bin = m.optional<std::string>("telegraf_bin");
  a.reuse = m.flag("reuse");
  a.root = TRY(m.required<std::filesystem::path>("root"));
  a.ca_cert = m.optional<std::string>("ca_cert");
  a.beyla = m.flag("beyla");
  a.hostname = m.optional<std::string>("hostname");
  a.agent_url = m.optional<std::string>("agent_url");
  return a;
}

std::string_view enroll_kind_name(EnrollKind kind) {
  // The enum value indexes the names array, so the order of EnrollKind must match the order of
  // kEnrollAgentKindNames.
  return cli::kEnrollAgentKindNames[static_cast<size_t>(kind)];
}

// For example, the kind named vector gives "/agent/v1/vector/enroll". The same path is used for
// the request and for reading its answer.
std::string enrollment_path(EnrollKind kind) { return fmt::format("/agent/v1/{}/enroll", enroll_kind_name(kind)); }

Json enrollment_body(const CommandContext& ctx, const EnrollArgs& args, const std::string& hostname) {
  // hostname, os and arch are always sent; each kind adds its own keys below.
  Json body = {{"hostname", hostname}, {"os", std::string(os::kOsName)}, {"arch", kArch}};
  switch (args.agent) {
    case EnrollKind::Telegraf:
      // The certificate and key paths are made absolute against ctx.cwd.
      body["tls_cert"] = optional_json(absolute_display_path(ctx.cwd, args.cert));
      body["tls_key"] = optional_json(absolute_display_path(ctx.cwd, args.key));
      break;
    case EnrollKind::Vector: body["ca_file"] = optional_json(args.ca_cert); break;
    case EnrollKind::Logstash:
      // Logstash reads the copy the writer puts in place, not the original.
      body["ca_file"] = args.ca_cert ? Json("/etc/logstash/quillmesh/ca.pem") : Json();
      break;
    case EnrollKind::Alloy:
      body["ca_file"] = optional_json(args.ca_cert);
      body["beyla"] = args.beyla;
      break;
    // The agent reports this CLI's own version.
    case EnrollKind::QuillmeshAgent: body["version"] = cli::kVersion; break;
  }
  return body;
}

AgentEndpoint agent_endpoint(const std::string& agent_url, const std::optional<ClientIdentity>& identity) {
  return AgentEndpoint{agent_url, identity};
}

Result<int> cmd_agent_enroll(CommandContext& ctx, const EnrollArgs& args) {
  // Argument combinations that no writer can use are refused before any host lookup or network
  // call.
  if (args.agent != EnrollKind::Telegraf && (args.format || args.telegraf_bin))
    return usage_error("--format and --telegraf-bin apply only to telegraf");
  // Vector's Windows service is set up by its own installer.
  if (os::kOsName == "windows" && args.agent == EnrollKind::Vector && !args.out)
    return usage_error("Vector on Windows: pass --out FILE for its bootstrap, or use the Windows installer");
  // An explicit --hostname skips the machine lookup and its possible failure.
  std::string hostname = args.hostname ? *args.hostname : TRY(os::machine_host_name());
  std::string url = TRY(agent_url(ctx, args));
  // Everything that can fail here fails before the enrollment spends its
  // single-use token: what it presents and copies is read, every file it
  // merges into is read and every place it writes is looked at first, and
  // the writers then write what was read.
  EnrollInputs inputs(ctx, args);
  // With --reuse and a Keep outcome, the command returns 0 without reading the other inputs or
  // spending the token.
  if (args.reuse) {
    // The check presents the identity, but for Logstash, whose pipeline is
    // fetched without one.
    if (args.agent != EnrollKind::Logstash) TRY(inputs.read_identity(args));
    if (TRY(check_still_enrolled(ctx, args, hostname, url, inputs.identity)) == ReuseOutcome::Keep) return 0;
  }
  // Reads every remaining input and checks every target, so the writers later write only what was
  // read here.
  TRY(inputs.read_all(args));

  ApiRequest request = with_json_body(new_request(Method::Post, enrollment_path(args.agent)),
                                      enrollment_body(ctx, args, hostname));
  // The enrollment token is the only authorisation the request carries.
  request = with_header(std::move(request), "authorization", "Bearer " + args.token);
  request = with_header(std::move(request), "accept", "application/json");
  // Setting agent sends the request to the agent listener URL, presenting the client identity when
  // one was read.
  request.agent = agent_endpoint(url, inputs.identity);
  ApiResponse response = TRY(api_send_checked(*ctx.api, std::move(request)));
  // The answer must be a JSON object; anything else fails here, before any file is written.
  EnrollmentResponse answer =
      TRY(read_answer(response.body, Method::Post, enrollment_path(args.agent), Expect::Object));
  TRY(write_enrollment_files(ctx, args, answer, hostname, url, inputs));
  return 0;
}

}  // namespace qm
