/*
 * Implements `enrollment-token`: list, create and revoke the tokens agents use to enroll. create
 * sends the options as one JSON body, then pairs the one-time token with shell instructions for
 * the chosen agent kind. Those instructions are built from the server URL with any password hidden
 * and quoted for the shell. revoke accepts a name or an id, resolves it through the token list and
 * deletes by id.
 */
#include "commands/admin/enrollment_token.h"

#include <fmt/format.h>

#include "base/url.h"
#include "commands/admin/token.h"
#include "commands/common.h"
#include "commands/fleet/agent_url.h"
#include "commands/lookups.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

constexpr std::string_view kEnrollmentTokensPath = "/api/v1/enrollment-tokens";
constexpr std::string_view kAvailabilities[] = {"always_on", "intermittent"};

constexpr Column kEnrollmentTokenColumns[] = {
    {"ID", "id"},         {"NAME", "name"},        {"AGENT KIND", "agent_kind"},
    {"MODE", "mode"},     {"PREFIX", "prefix"},    {"LABELS", "labels"},
    {"USES", "uses"},     {"MAX", "max_uses"},     {"APPROVAL", "requires_approval"},
    {"EXPIRES", "expires_at"}, {"REVOKED", "revoked"},
};

bool is_plain_shell_word(std::string_view text) {
  for (char c : text) {
    // Only letters, digits and : / . _ - count as plain; a blank, quote, ?, & or $ sends the text
    // through quoting.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                 c == '/' || c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// The text as one shell word that the shell takes literally.
std::string shell_word(std::string_view text) {
  if (is_plain_shell_word(text)) return std::string(text);
  std::string quoted = "'";
  // Each single quote closes the quoted run, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Shown, not sent: a password in the server's URL stays hidden in the
// instructions, which go to whoever enrolls the agents.
std::string agent_url_of(const CommandContext& ctx) {
  std::optional<std::string> server = ctx.api->server();
  // With no server the instructions get an empty URL.
  return server ? url_for_display(agent_url_for_server(*server)) : std::string();
}

HandlerOutcome run_enrollment_token_subcommand(CommandContext& ctx, const EnrollmentTokenCmd::List&) {
  TRY(print_fetched(ctx, std::string(kEnrollmentTokensPath), kEnrollmentTokenColumns));
  return 0;
}

HandlerOutcome run_enrollment_token_subcommand(CommandContext& ctx, const EnrollmentTokenCmd::Create& a) {
  // Labels are turned into an object first; if that fails, TRY returns before any request.
  Json labels = TRY(key_value_object(a.labels));
  const std::string_view kind = agent_kind_display(a.kind);
  // An absent --max-uses is sent as JSON null; requires_approval is always sent, false unless the
  // flag was given.
  Json body{{"name", a.name},
            {"agent_kind", std::string(kind)},
            {"labels", std::move(labels)},
            {"host_kind", optional_json(a.host_kind)},
            {"host_availability", optional_json(a.host_availability)},
            {"owner", optional_json(a.owner)},
            {"mode", optional_json(a.mode)},
            {"requires_approval", a.requires_approval},
            {"max_uses", a.max_uses ? Json(*a.max_uses) : Json()},
            {"expires_at", optional_json(a.expires)}};
  Json answer = TRY(post_token_creation(ctx, kEnrollmentTokensPath, body));
  // The recipe is built after the token is created and never contains the token: it reads it from
  // the terminal at run time.
  std::string recipe = print_enrollment_instructions(kind, agent_url_of(ctx));
  if (ctx.json) {
    // In JSON mode the recipe joins the reply under install, and the function returns before the
    // one-time table output.
    answer["install"] = recipe;
    TRY(print_json_pretty(ctx, answer));
    return 0;
  }
  TRY(print_token_once(ctx, answer,
                       fmt::format("enrollment token {} ({}): shown once", cell_text(answer, "name"),
                                   cell_text(answer, "id")),
                       "enrollment-token", "\n" + recipe));
  return 0;
}

HandlerOutcome run_enrollment_token_subcommand(CommandContext& ctx, const EnrollmentTokenCmd::Revoke& a) {
  // The argument may be a name; resolve_name_in_list looks it up in the token list by its name
  // field and yields the id.
  std::string id = TRY(resolve_name_in_list(ctx, kEnrollmentTokensPath, "name", a.id));
  // The resolved id came from the server, so it is checked with path_segment_from_server, labelled
  // with what the user typed.
  std::string path = fmt::format("{}/{}", kEnrollmentTokensPath, TRY(path_segment_from_server(a.id, id)));
  TRY(api_delete(*ctx.api, std::move(path), Expect::Any));
  // The message shows the resolved id, not the name typed.
  TRY(print_outcome(ctx, nullptr, fmt::format("revoked enrollment token {}", id)));
  return 0;
}

}  // namespace

args::Command& EnrollmentTokenCmd::define(args::Command& c) {
  c.subcommand("list", "Enrollment tokens");
  args::Command& create = c.subcommand("create", "Create an enrollment token; prints it and install snippets once");
  create.positional("name").required();
  create.option("kind").required().values(cli::kAgentKindNames);
  // Repeatable: each --label adds one KEY=VALUE, collected by s.list into Create::labels.
  create.option("labels").long_name("label").repeatable().help("KEY=VALUE enrollment labels");
  create.option("host_kind");
  create.option("host_availability")
      .values(kAvailabilities)
      .help("Availability of hosts created by this token (always_on, intermittent)");
  create.option("owner").help("Owner team of the hosts it enrolls");
  create.option("mode").help("enroll, class (Telegraf) or connector (Vector: enrolls a Kubernetes connector)");
  create.flag("requires_approval");
  create.option("max_uses").integer<int64_t>();
  create.option("expires");
  c.subcommand("revoke", "Revoke an enrollment token").positional("id").required();
  return c;
}

Result<EnrollmentTokenCmd> EnrollmentTokenCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "list") return EnrollmentTokenCmd{List{}};
  if (sub->name == "create") {
    Create a;
    a.name = TRY(s.required<std::string>("name"));
    a.kind = TRY(s.required<AgentKind>("kind"));
    a.labels = s.list<std::string>("labels");
    a.host_kind = s.optional<std::string>("host_kind");
    a.host_availability = s.optional<std::string>("host_availability");
    a.owner = s.optional<std::string>("owner");
    a.mode = s.optional<std::string>("mode");
    a.requires_approval = s.flag("requires_approval");
    a.max_uses = s.optional<int64_t>("max_uses");
    a.expires = s.optional<std::string>("expires");
    return EnrollmentTokenCmd{std::move(a)};
  }
  if (sub->name == "revoke") return EnrollmentTokenCmd{Revoke{TRY(s.required<std::string>("id"))}};
  return args::invalid_subcommand_error(sub->name);
}

std::string print_enrollment_instructions(std::string_view kind, std::string_view agent_url) {
  const std::string url = shell_word(agent_url);
  // The token is read from the terminal without echo into an exported environment variable, so the
  // printed instructions never contain it.
  std::string lines = "read -rsp 'Enrollment token: ' QUILLMESH_ENROLLMENT_TOKEN && echo && export QUILLMESH_ENROLLMENT_TOKEN\n";
  if (kind == "telegraf") {
    // The URL is quoted once and reused; in this branch {0} puts it in two places, the enroll
    // command and the config URL.
    lines += fmt::format(
        "# enroll (once per machine):\n"
        "sudo --preserve-env=QUILLMESH_ENROLLMENT_TOKEN quillctl agent enroll telegraf --agent-url {0} --out "
        "/etc/telegraf/quillmesh.env\n"
        "# service:\n"
        "telegraf --config {0}/agent/v1/telegraf/config --config-url-watch-interval 1m "
        "--config-url-retry-attempts -1\n",
        url);
  } else if (kind == "elastic-agent") {
    lines += fmt::format("sudo ./elastic-agent install --url={} --enrollment-token=\"$QUILLMESH_ENROLLMENT_TOKEN\"\n", url);
  } else if (kind == "vector") {
    lines += fmt::format(
        "# enroll (once per machine): bootstrap, /etc/default/vector, systemd drop-in\n"
        "sudo --preserve-env=QUILLMESH_ENROLLMENT_TOKEN quillctl agent enroll vector --agent-url {}\n"
        "# service:\n"
        "sudo systemctl daemon-reload && sudo systemctl enable --now vector\n",
        url);
  } else {
    // Any kind text other than the three matched above gets this generic agent line.
    lines += fmt::format("sudo --preserve-env=QUILLMESH_ENROLLMENT_TOKEN quillmesh-agent run --server-url {}\n", url);
  }
  return lines;
}

HandlerOutcome run_enrollment_token_command(CommandContext& ctx, const EnrollmentTokenCmd& cmd) {
  return std::visit([&](const auto& a) { return run_enrollment_token_subcommand(ctx, a); }, cmd.command);
}

const cli::TopCommand& enrollment_token_command() {
  static const cli::TopCommand row{
      .name = "enrollment-token",
      .help = "Enrollment tokens",
      .kind = cli::TopCommand::Kind::Group,
      .define = &EnrollmentTokenCmd::define,
      .from_matches = &cli::any_from_matches<EnrollmentTokenCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // std::any_cast throws std::bad_any_cast if the value holds anything but an
        // EnrollmentTokenCmd.
        return run_enrollment_token_command(ctx, std::any_cast<const EnrollmentTokenCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
