#include "http/wait.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/json_access.h"
#include "base/usage_error.h"
#include "http/api.h"

namespace qm {
namespace {

bool is_final(const Json& operation) {
  const std::string* state = string_member(operation, "state");
  return state && (*state == "succeeded" || *state == "failed");
}

std::string progress_line(const Json& operation) {
  const std::string* kind = string_member(operation, "kind");
  std::string kind_text = kind ? *kind : "operation";
  std::string state_text = text_member(operation, "state");
  if (const Json& progress = member(operation, "progress"); progress.is_number())
    return fmt::format("{} {}: {:.0f}%", kind_text, state_text, progress.get<double>() * 100);
  return fmt::format("{} {}", kind_text, state_text);
}

}  // namespace

bool PollPacer::pause(bool progressed, std::chrono::milliseconds own, CtrlCFuture* interrupt) {
  std::chrono::milliseconds wait = own;
  if (!progressed && last_sent_) {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(api_.now() - *last_sent_);
    wait = std::max(wait, kFloor - since);
  }
  if (wait <= std::chrono::milliseconds::zero()) return true;
  return api_.pause(wait, interrupt);
}

Result<Json> wait_operation(WaitContext& ctx, const Json& answer) {
  const std::string* id = string_member(answer, "id");
  if (!id) return Error(fmt::format("no operation id in {}", cut_for_message(json::dump(answer))));
  const std::string path = "/api/v1/operations/" + TRY(path_segment_from_server("operation", *id));
  Json current = answer;
  std::string last_line;
  PollPacer pacer(ctx.api);
  while (!is_final(current)) {
    std::string line = progress_line(current);
    bool progressed = line != last_line;
    if (progressed) {
      if (ctx.output.err) (void)ctx.output.err(line + "\n");
      last_line = std::move(line);
    }
    pacer.pause(progressed, ctx.poll_interval);
    pacer.sent();
    current = TRY(api_get_json(ctx.api, path, Expect::Object));
  }
  return current;
}

Status print_answer_id(WaitContext& ctx, const Json& answer) {
  // Without an id there is nothing to follow, in either output mode.
  const std::string* id = string_member(answer, "id");
  if (!id) return Error(fmt::format("no id in {}", cut_for_message(json::dump(answer))));
  if (ctx.json) return ctx.output.out(json::dump_pretty(answer) + "\n");
  return ctx.output.out(*id + "\n");
}

Result<Json> resolve_host_agent(WaitContext& ctx, std::string_view host,
                                const std::optional<std::string>& kind) {
  // "", "." and ".." would name the host collection or the API root instead.
  // A host record without `agents` has none.
  Json reply = TRY(api_get_json(ctx.api, "/api/v1/hosts/" + TRY(path_segment_arg("HOST", host)), Expect::Document));
  std::vector<Json> matches;
  for (const Json& agent : array_member(reply, "agents")) {
    const std::string* agent_kind = string_member(agent, "kind");
    if (!kind || (agent_kind && *agent_kind == *kind)) matches.push_back(agent);
  }
  if (matches.size() == 1) return std::move(matches.front());
  if (matches.empty()) {
    if (kind) return Error(fmt::format("host {} has no {} agent", host, *kind));
    return Error(fmt::format("host {} has no agents", host));
  }
  if (kind) return Error(fmt::format("host {} has several {} agents", host, *kind));
  return usage_error(fmt::format("host {} has several agents; give --kind", host));
}

}  // namespace qm
