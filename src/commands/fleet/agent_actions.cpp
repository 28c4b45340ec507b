// The `agent` subcommands that act on an agent instance: the live tap, the
// state changes (restart, approve, quarantine, release, actions, credential
// revocation, forgetting) and the Elastic Agent's diagnostics bundles.
#include <cerrno>
#include <chrono>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "base/os/path.h"
#include "base/usage_error.h"
#include "cli/arg_parsers.h"
#include "cli/helpers.h"
#include "commands/common.h"
#include "commands/fleet/agent.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

constexpr std::string_view kDefaultBundleName = "elastic-agent-diagnostics.zip";

constexpr Column kDiagnosticsColumns[] = {
    {"ACTION", "action_id"}, {"STATE", "state"}, {"SIZE", "size"}, {"REQUESTED", "requested_at"}, {"ERROR", "error"},
};

// The kind of the resolved agent as a cell ("-" when the summary has none).
std::string kind_cell(const ResolvedAgent& agent) { return cell_text(agent.summary, "kind"); }

// The diagnostics subcommands always address the host's Elastic Agent.
Result<ResolvedAgent> resolve_elastic_agent(CommandContext& ctx, const std::string& host) {
  return resolve_agent_resource(ctx, AgentRef{host, AgentKind::ElasticAgent});
}

HandlerOutcome run_diagnostics(CommandContext& ctx, const DiagnosticsCmd::Request& a) {
  ResolvedAgent agent = TRY(resolve_elastic_agent(ctx, a.host));
  Json data = Json::object();
  if (a.cpu) data["additional_metrics"] = Json::array({"CPU"});
  Json reply = TRY(api_post_json(*ctx.api, agent.path + "/actions",
                                 Json{{"data", std::move(data)}, {"type", "REQUEST_DIAGNOSTICS"}}, Expect::Document));
  TRY(print_reply(ctx, reply, [&](const Json& r) {
    return fmt::format("requested diagnostics {} from {}\n", cell_text(r, "id"), a.host);
  }));
  return 0;
}

HandlerOutcome run_diagnostics(CommandContext& ctx, const DiagnosticsCmd::List& a) {
  ResolvedAgent agent = TRY(resolve_elastic_agent(ctx, a.host));
  TRY(print_fetched(ctx, agent.path + "/diagnostics", kDiagnosticsColumns));
  return 0;
}

// The first request of the list whose `action_id` is `action` byte for byte.
const Json* find_diagnostics_request(const Json& list, std::string_view action) {
  for (const Json& item : array_member(list, "items")) {
    const std::string* id = string_member(item, "action_id");
    if (id && *id == action) return &item;
  }
  return nullptr;
}

// A bundle holds the agent's configuration and secrets: it is written
// owner-only, in one piece (a temporary file renamed into place), and a
// name chosen by the server never replaces a file already there.
Result<std::filesystem::path> write_bundle(CommandContext& ctx, const std::optional<std::filesystem::path>& out,
                                           const Json& file_name, std::string_view bytes) {
  if (out) {
    std::filesystem::path file = ctx.cwd / *out;
    TRY(write_file_under(file.parent_path(), file.filename(), bytes, /*overwrite=*/true, 0600));
    return file;
  }
  const std::filesystem::path name = path_from_utf8(diagnostics_bundle_name(file_name));
  std::filesystem::path file = ctx.cwd / name;
  Status written = write_file_under(ctx.cwd, name, bytes, /*overwrite=*/false, 0600);
  if (written.ok()) return file;
  if (const OsError* os = written.error().find<OsError>(); os && os->code == EEXIST)
    return Error(fmt::format("{} already exists; give --out to replace it", display_path(file)));
  return std::move(written).error();
}

HandlerOutcome run_diagnostics(CommandContext& ctx, const DiagnosticsCmd::Download& a) {
  // Before the bundle is fetched (its download is recorded as a delivery
  // of secrets), and before anything else is asked.
  if (a.out) TRY(check_output_file(ctx.cwd / *a.out));
  ResolvedAgent agent = TRY(resolve_elastic_agent(ctx, a.host));
  // A list without `items` holds no request to download.
  Json list = TRY(api_get_json(*ctx.api, agent.path + "/diagnostics", Expect::Document));
  const Json* request = find_diagnostics_request(list, a.action);
  if (!request) return usage_error(fmt::format("no diagnostics request {} on {}", a.action, a.host));
  std::string action = TRY(path_segment_arg("ACTION", a.action));
  std::string bytes = TRY(api_get_bytes(*ctx.api, fmt::format("{}/diagnostics/{}/bundle", agent.path, action)));
  std::filesystem::path file = TRY(write_bundle(ctx, a.out, member(*request, "file_name"), bytes));
  Json result{{"file", display_path(file)}, {"size", bytes.size()}};
  TRY(print_reply(ctx, result, [](const Json& r) {
    return fmt::format("wrote {} ({} bytes)\n", cell_text(r, "file"), json::dump(member(r, "size")));
  }));
  return 0;
}

}  // namespace

// ---- Tap

Json tap_request_body(const AgentCmd::Tap& args) {
  return Json{{"outputs", args.outputs},
              {"inputs", args.inputs},
              {"limit", args.limit},
              {"interval_ms", args.interval_ms},
              {"seconds", args.seconds},
              {"max_events", args.max_events ? Json(*args.max_events) : Json(nullptr)}};
}

TapStep tap_step(const Json& reply, bool json_mode, int64_t cursor) {
  TapStep step;
  const Json& events = member(reply, "events");
  if (events.is_array()) {
    for (const Json& element : events) {
      const Json& event = member(element, "event");
      step.lines.push_back(json::dump(json_mode ? event : member(event, "event")));
    }
  }
  step.cursor = int64_member(reply, "next").value_or(cursor);

  const std::string* state = string_member(reply, "state");
  std::string_view name = state ? std::string_view(*state) : "?";
  if (state && (name == "queued" || name == "running")) {
    step.next = TapNext::Wait;
  } else if (state && name == "done") {
    // More events may follow at once. A reply that does not move the cursor
    // would be answered the same way forever, so it ends the tap too.
    bool more = !step.lines.empty() && step.cursor != cursor;
    step.next = more ? TapNext::PollNow : TapNext::End;
  } else {
    const std::string* error = string_member(reply, "error");
    step.next = TapNext::Fail;
    step.error = fmt::format("tap {}: {}", name, error ? std::string_view(*error) : "the tap did not run");
  }
  return step;
}

// No Ctrl-C handling of its own: the default signal ends a tap, and the
// server ends the sample by its own limits.
HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Tap& a) {
  ResolvedAgent agent = TRY(resolve_agent_resource(ctx, a.agent));
  // Its lines are JSON in either mode: a terminal is shown JSON's own
  // escapes, so that what it shows still parses.
  ctx.stdout->use_json_escapes();
  std::string taps = agent.path + "/taps";
  Json started = TRY(api_post_json(*ctx.api, taps, tap_request_body(a), Expect::Object));
  std::string id = TRY(server_id_segment(started, "the started tap"));
  int64_t cursor = 0;
  PollPacer pacer(*ctx.api);
  for (;;) {
    pacer.sent();
    Json reply = TRY(api_get_json(*ctx.api, fmt::format("{}/{}?after={}", taps, id, cursor), Expect::Object));
    TapStep step = tap_step(reply, ctx.json, cursor);
    for (const std::string& line : step.lines) TRY(write_stdout_line(ctx, line));
    cursor = step.cursor;
    switch (step.next) {
      case TapNext::Wait: pacer.pause(false, std::chrono::seconds(1)); break;
      case TapNext::PollNow: pacer.pause(true, {}); break;
      case TapNext::End: return 0;
      case TapNext::Fail: return Error(std::move(step.error));
    }
  }
}

// ---- Actions

HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Restart& a) {
  ResolvedAgent agent = TRY(resolve_agent_resource(ctx, a.agent));
  Json reply = TRY(api_post_json(*ctx.api, agent.path + "/restart", Json::object(), Expect::Document));
  TRY(print_reply(ctx, reply, [](const Json& r) { return fmt::format("restart requested ({})\n", cell_text(r, "id")); }));
  return 0;
}

HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Approve& a) {
  ResolvedAgent agent = TRY(resolve_agent_resource(ctx, a.agent));
  Json labels = TRY(key_value_object(a.labels));
  TRY(api_post_json(*ctx.api, agent.path + "/approve", Json{{"labels", std::move(labels)}}, Expect::Any));
  TRY(print_message(ctx, fmt::format("approved {} agent on {}", kind_cell(agent), a.agent.host)));
  return 0;
}

HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Quarantine& a) {
  ResolvedAgent agent = TRY(resolve_agent_resource(ctx, a.agent));
  TRY(api_post_json(*ctx.api, agent.path + "/quarantine", Json{{"reason", a.reason}}, Expect::Any));
  TRY(print_message(ctx, fmt::format("quarantined {} agent on {}", kind_cell(agent), a.agent.host)));
  return 0;
}

HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Release& a) {
  ResolvedAgent agent = TRY(resolve_agent_resource(ctx, a.agent));
  TRY(api_delete(*ctx.api, agent.path + "/quarantine", Expect::Any));
  TRY(print_message(ctx, fmt::format("released {} agent on {}", kind_cell(agent), a.agent.host)));
  return 0;
}

HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Action& a) {
  ResolvedAgent agent = TRY(resolve_agent_resource(ctx, a.agent));
  Json data = TRY(key_value_object(a.data));
  Json reply = TRY(api_post_json(*ctx.api, agent.path + "/actions", Json{{"data", std::move(data)}, {"type", a.action}},
                                 Expect::Document));
  TRY(print_reply(ctx, reply, [](const Json& r) {
    return fmt::format("queued {} action {}\n", cell_text(r, "type"), cell_text(r, "id"));
  }));
  return 0;
}

HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Diagnostics& a) {
  return std::visit([&](const auto& d) { return run_diagnostics(ctx, d); }, a.command.command);
}

HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::RevokeCredential& a) {
  ResolvedAgent agent = TRY(resolve_agent_resource(ctx, a.agent));
  TRY(api_post_json(*ctx.api, agent.path + "/revoke-credential", Json::object(), Expect::Any));
  TRY(print_message(ctx, fmt::format("revoked the credential of the {} agent on {}", kind_cell(agent), a.agent.host)));
  return 0;
}

HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Forget& a) {
  ResolvedAgent agent = TRY(resolve_agent_resource(ctx, a.agent));
  TRY(api_delete(*ctx.api, agent.path, Expect::Any));
  TRY(print_message(ctx, fmt::format("forgot the {} agent on {}", kind_cell(agent), a.agent.host)));
  return 0;
}

// ---- Diagnostics bundle name

std::string diagnostics_bundle_name(const Json& file_name) {
  const std::string* text = string_value(file_name);
  std::string_view name = text ? std::string_view(*text) : "";
  if (size_t sep = name.find_last_of("/\\"); sep != std::string_view::npos) name.remove_prefix(sep + 1);
  if (name.empty() || name == "." || name == "..") name = kDefaultBundleName;
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-';
    out += keep ? c : '_';
  }
  // No dotfile planted in the user's folder.
  if (out.front() == '.') out.front() = '_';
  // Cut to the length a file name may have beside its temporary sibling.
  return safe_path_component(out);
}

}  // namespace qm
