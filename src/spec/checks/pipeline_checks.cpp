// Pipelines and attachments. The Secret, pipeline and input they name are
// not looked up here: the server holds them and judges the references.
#include <algorithm>
#include <string>

#include "base/text.h"
#include "spec/checks/rule_helpers.h"
#include "spec/checks/rule_sets.h"
#include "spec/checks/value_checks.h"

namespace qm::spec {
namespace {

// The one source type an input's key may name after "sources.".
constexpr std::string_view kSourceType = "prometheus_remote_write";

bool is_input_name(std::string_view name) {
  // Allows only lowercase ASCII letters, digits, underscore and hyphen, and rejects the empty
  // name. So "Main", "" and "a.b c" all fail.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// sources.prometheus_remote_write, optionally followed by one more piece
// (the instance name, which may be empty).
bool is_source_key(std::string_view source) {
  constexpr std::string_view head = "sources.";
  if (!source.starts_with(head)) return false;
  source.remove_prefix(head.size());
  if (!source.starts_with(kSourceType)) return false;
  source.remove_prefix(kSourceType.size());
  // After both prefixes are removed, the rest must be empty or one dot-led piece with no further
  // dot. "…write.main" leaves ".main" and passes. "…write." leaves "." and passes with an empty
  // instance. "…write.a.b" finds a second dot and fails. "…writer" leaves "r", which does not
  // start with '.', and fails.
  return source.empty() || (source.front() == '.' && source.find('.', 1) == source.npos);
}

}  // namespace

void check_pipeline(std::string_view file, const SpecObject& object, Diagnostics& out) {
  const auto& pipeline = std::get<Pipeline>(object.spec);
  // Binds file and out so each rule below passes only code, message and path.
  auto push = [&](std::string_view code, std::string message, const std::string& path) {
    report(out, file, code, std::move(message), path);
  };

  // Returns early, so a pipeline without inputs gets exactly this one finding.
  if (pipeline.inputs.empty()) {
    push("pipeline.inputs", "a pipeline publishes at least one input", "spec.inputs");
    return;
  }

  for (const auto& [name, input] : pipeline.inputs) {
    // The name goes into the path as written, dots and all.
    const std::string at = "spec.inputs." + name;
    // The four rules are independent, so one input can collect up to four findings.
    if (!is_input_name(name))
      push("pipeline.input_name", "input name " + quoted(name) + " must match [a-z0-9_-]+", at);
    if (!is_source_key(input.source))
      push("pipeline.source",
           "source " + quoted(input.source) + " is not a sources." + std::string(kSourceType) +
               "[.<name>] instance key",
           at + ".source");
    if (!is_http_url(input.url))
      push("pipeline.url", "url " + quoted(input.url) + " is not an HTTP(S) URL", at + ".url");
    // Only the empty string fails; a single space passes.
    if (input.username.empty()) push("pipeline.username", "username is empty", at + ".username");
  }
}

void check_attachment(std::string_view file, const SpecObject& object, Diagnostics& out) {
  const auto& attachment = std::get<Attachment>(object.spec);
  auto push = [&](std::string_view code, std::string_view message, std::string_view path) {
    push_diagnostic(out, with_path(make_diagnostic(code, message, file), path));
  };

  // One finding whether the pipeline, the input, or both are empty.
  if (attachment.pipeline.empty() || attachment.input.empty())
    push("attachment.input", "an attachment names a pipeline and its input", "spec.input");

  const auto& measurements = attachment.measurements;
  // One finding however many entries are empty.
  if (std::any_of(measurements.begin(), measurements.end(),
                  [](const std::string& m) { return m.empty(); }))
    push("attachment.measurements", "measurements are non-empty names or patterns",
         "spec.measurements");

  // Telegraf passes, Alloy must list no measurements, and the four other kinds listed are
  // rejected. The empty-entry check above has already run, so it is reported first.
  switch (attachment.agent_kind) {
    case AgentKind::Telegraf:
      break;
    case AgentKind::Alloy:
      // Under Alloy, an empty measurement list passes.
      if (!measurements.empty())
        push("attachment.measurements",
             "measurements are for telegraf; alloy layers choose what they forward to the "
             "attachment",
             "spec.measurements");
      break;
    case AgentKind::ElasticAgent:
    case AgentKind::QuillmeshAgent:
    case AgentKind::Vector:
    case AgentKind::Logstash:
      push("attachment.agent_kind", "attachments are for telegraf and alloy agents",
           "spec.agentKind");
      break;
  }
}

}  // namespace qm::spec
