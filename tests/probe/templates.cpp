// Probe subcommands for templates and explain replies: the rule expression
// an alert becomes, and the text an explain reply renders as.
#include <string>
#include <variant>

#include "base/files.h"
#include "base/json.h"
#include "probe/probe.h"
#include "probe/spec_common.h"
#include "spec/checks/template_checks.h"
#include "spec/envelope.h"
#include "spec/explain_text.h"

namespace {

using qm::probe::Args;

// FILE goes through the TOML load and the envelope only, so an alert the
// validator would refuse still shows what it becomes.
qm::probe::Command alert_expr_cmd("alert-expr", "FILE ALERT [NAME VERSION]", [](Args args) {
  if (args.size() != 2 && args.size() != 4)
    return qm::probe::usage_error("alert-expr takes FILE ALERT [NAME VERSION]");
  auto loaded = qm::probe::load_spec_or_report(args[0]);
  if (!loaded) return 1;
  auto object = qm::spec::parse_object_envelope(loaded->tree);
  if (!object) {
    qm::probe::err(object.error().chain() + "\n");
    return 1;
  }
  const auto* tmpl = std::get_if<qm::spec::Template>(&object->spec);
  if (!tmpl) {
    qm::probe::err(args[0] + " is not a Template\n");
    return 1;
  }
  auto alert = tmpl->alerts.find(args[1]);
  if (alert == tmpl->alerts.end()) {
    qm::probe::err(args[0] + " has no alert " + args[1] + "\n");
    return 1;
  }
  const std::string name = args.size() == 4 ? args[2] : "t";
  const std::string version = args.size() == 4 ? args[3] : "v";
  qm::probe::out(qm::spec::build_alert_rule_expr(name, version, *tmpl, alert->second) + "\n");
  return 0;
});

qm::probe::Command explain_text_cmd("explain-text", "FILE", [](Args args) {
  if (args.size() != 1) return qm::probe::usage_error("explain-text takes one FILE");
  auto text = qm::read_file(args[0]);
  if (!text) {
    qm::probe::err(text.error().chain() + "\n");
    return 1;
  }
  auto reply = qm::json::parse(*text);
  if (!reply) {
    qm::probe::err(reply.error().chain() + "\n");
    return 1;
  }
  qm::probe::out(qm::spec::render_explain_text(qm::spec::read_explain_entries(*reply)));
  return 0;
});

}  // namespace
