#include "commands/preview/effect.h"

#include <fmt/format.h>

#include "cli/arg_parsers.h"
#include "cli/helpers.h"
#include "commands/common.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

namespace {

// A text member of a list entry: the string itself, or nothing at all (a
// "-" would read as a value inside these lines).
std::string_view entry_text(const Json& entry, std::string_view key) {
  const Json& v = member(entry, key);
  return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view();
}

// The count heading a list, only when it is an integer above zero: the
// server may send the list without the count or the count without the list.
std::optional<uint64_t> positive_count(const Json& effect, std::string_view key) {
  std::optional<uint64_t> n = count_member(effect, key);
  if (n && *n == 0) return std::nullopt;
  return n;
}

std::string agents_changed(const Json& effect) {
  return fmt::format("{} of {}", cell_text(effect, "agents_changed"), cell_text(effect, "agents_total"));
}

std::string target_set_summary(const Json& effect) {
  const Json& targets = member(effect, "targets");
  std::string out = format_fields({
      {"target set", cell_text(targets, "set")},
      {"targets", cell_text(targets, "count")},
      {"added", cell_text(targets, "added")},
      {"removed", cell_text(targets, "removed")},
      {"changed", cell_text(targets, "changed")},
      {"version written", cell_text(targets, "version")},
      {"agents changed", agents_changed(effect)},
  });
  for (const Json& change : array_member(effect, "changes"))
    out += fmt::format("  {} {}\n", entry_text(change, "change"), entry_text(change, "key"));
  if (std::optional<uint64_t> dropped = positive_count(effect, "dropped_count")) {
    out += fmt::format("dropped records ({}):\n", *dropped);
    for (const Json& record : array_member(effect, "dropped"))
      out += fmt::format("  {}\n", record.is_string() ? record.get_ref<const std::string&>() : "");
  }
  return out;
}

// A label's before or after value; an en dash when it is not a text (a label
// that appears or goes away).
std::string_view label_value(const Json& change, std::string_view key) {
  const Json& v = member(change, key);
  return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view("\u2013");
}

std::string host_change_line(const Json& change) {
  std::string line = fmt::format("  {}{}: ", entry_text(change, "host"),
                                 is_true(change, "created") ? " (created)" : "");
  const Json& labels = member(change, "labels");
  if (labels.is_object()) {
    bool first = true;
    // The map keeps its keys in byte order.
    for (const auto& [key, values] : labels.items()) {
      if (!first) line += ", ";
      first = false;
      line += fmt::format("{}: {} \u2192 {}", key, label_value(values, "before"), label_value(values, "after"));
    }
  }
  return line + "\n";
}

std::string label_push_summary(const Json& effect) {
  std::string out = format_fields({
      {"records", cell_text(effect, "records")},
      {"matched", cell_text(effect, "matched")},
      {"hosts created", cell_text(effect, "hosts_created")},
      {"hosts changed", cell_text(effect, "hosts_changed")},
      {"hosts losing labels", cell_text(effect, "hosts_losing_labels")},
      {"agents changed", agents_changed(effect)},
      {"keys changed", cell_text(effect, "keys_changed")},
      {"sensitive keys", cell_text(effect, "sensitive_keys")},
      {"members added", cell_text(effect, "members_added")},
      {"members removed", cell_text(effect, "members_removed")},
      {"members pending", cell_text(effect, "members_pending")},
  });
  for (const Json& change : array_member(effect, "changes")) out += host_change_line(change);
  for (const Json& change : array_member(effect, "member_changes"))
    out += fmt::format("  {} {} {}\n", entry_text(change, "change"), entry_text(change, "user"),
                       entry_text(change, "team"));
  if (std::optional<uint64_t> problems = positive_count(effect, "problem_count")) {
    out += fmt::format("problems ({}):\n", *problems);
    for (const Json& problem : array_member(effect, "problems"))
      out += fmt::format("  {} {}: {}\n", entry_text(problem, "code"), entry_text(problem, "key"),
                         entry_text(problem, "detail"));
  }
  return out;
}

}  // namespace

std::string format_effect_summary(const Json& effect) {
  if (member(effect, "targets").is_object()) return target_set_summary(effect);
  return label_push_summary(effect);
}

Status print_push_effect(CommandContext& ctx, const Json& reply, bool held) {
  if (ctx.json) return print_json_pretty(ctx, reply);
  std::string text = format_effect_summary(member(reply, "effect"));
  if (held)
    text += fmt::format("would be held: exceeds {} (decided by {})\n", cell_text(reply, "exceeded"),
                        cell_text(reply, "approver"));
  return write_stdout(ctx, text);
}

std::string print_connection_run(const Json& run) {
  return format_fields({
             {"run", cell_text(run, "id")},
             {"state", cell_text(run, "state")},
             {"error", cell_text(run, "error")},
             {"exceeded", cell_text(run, "exceeded")},
             {"approver", cell_text(run, "approver")},
             {"created", cell_text(run, "created_at")},
         }) +
         format_effect_summary(member(run, "effect"));
}

bool push_would_be_held(const Json& reply) {
  const Json& exceeded = member(reply, "exceeded");
  return exceeded.is_array() && !exceeded.empty();
}

std::string_view push_content_type(const std::filesystem::path& file) {
  // extension() leaves a name's leading "." alone, and "." and ".." have none.
  std::string extension = file.filename().extension().string();
  std::optional<std::string> text;
  if (!extension.empty()) text = extension.substr(1);
  return is_csv_extension(text) ? "text/csv" : "application/json";
}

cli::HandlerOutcome run_push(CommandContext& ctx, std::string_view path, const std::filesystem::path& file,
                             bool dry_run) {
  std::filesystem::path full = ctx.cwd / file;
  std::string body = TRY(read_file_to_string(full));
  std::string target = fmt::format("{}/push{}", path, dry_run ? "?dry_run=true" : "");
  ApiRequest request =
      with_header(new_request(Method::Post, target), "content-type", std::string(push_content_type(file)));
  request.body = std::move(body);
  ApiResponse response = TRY(api_send_checked(*ctx.api, std::move(request)));
  // A push is answered with a JSON document, read strictly: an empty body
  // is no answer. Any JSON is read with fallbacks; its state, or what it
  // exceeded, gives the exit code in either mode.
  if (json::is_blank(response.body)) return unexpected_answer(Method::Post, target, "an empty body");
  Json reply = TRY(read_answer(response.body, Method::Post, target, Expect::Document));
  if (dry_run) {
    bool held = push_would_be_held(reply);
    TRY(print_push_effect(ctx, reply, held));
    return held ? 3 : 0;
  }
  TRY(print_reply(ctx, reply, print_connection_run));
  return member(reply, "state") == "held" ? 3 : 0;
}

}  // namespace qm
