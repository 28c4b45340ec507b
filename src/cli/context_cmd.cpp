// The context command: list the stored contexts, or make one current.
#include "base/json.h"
#include "base/url.h"
#include "cli/config.h"
#include "cli/grammar.h"
#include "cli/main_task.h"
#include "output/output.h"

namespace qm::cli {
namespace {

Status run_context_command(const ContextCmd& cmd, OutputContext& out, const EnvSettings& env,
                           bool json) {
  Config config = TRY(load_config(env.config_path));
  if (cmd.kind == ContextCmd::Kind::Use) {
    auto use = [&](Config& c) -> Status {
      if (!c.contexts.count(cmd.name)) return Error("no context " + cmd.name);
      c.current = cmd.name;
      return {};
    };
    // A name that is not stored fails before any folder or lock is made.
    TRY(use(config));
    TRY(update_config(env.config_path, use));
    return out.stdout->write_all("using context " + cmd.name + "\n");
  }
  auto is_current = [&](const std::string& name) { return config.current == name; };
  // The file keeps the server as typed; the listing hides its password.
  if (json) {
    Json rows = Json::array();
    for (const auto& [name, ctx] : config.contexts)
      rows.push_back({{"current", is_current(name)}, {"name", name}, {"server", url_for_display(ctx.server)}});
    return out.stdout->write_all(json::dump_pretty(rows) + "\n");
  }
  std::vector<TableRow> rows;
  for (const auto& [name, ctx] : config.contexts)
    rows.push_back({is_current(name) ? "*" : "", name, url_for_display(ctx.server)});
  return out.stdout->write_all(render_table({"CURRENT", "NAME", "SERVER"}, rows));
}

}  // namespace

const TopCommand& context_command() {
  static const TopCommand row{
      .name = "context",
      .help = "List or switch contexts",
      .kind = TopCommand::Kind::Group,
      .define = &ContextCmd::define,
      .from_matches = &any_from_matches<ContextCmd>,
      .run_in_main = [](std::any& value, OutputContext& out, const EnvSettings& env, bool json) {
        return run_context_command(std::any_cast<ContextCmd&>(value), out, env, json);
      },
  };
  return row;
}

}  // namespace qm::cli
