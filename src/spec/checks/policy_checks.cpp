// Rollout policies and placements.
#include <optional>
#include <string>

#include "base/text.h"
#include "core/duration.h"
#include "core/selector.h"
#include "core/types.h"
#include "spec/checks/rule_sets.h"

namespace qm::spec {

void check_rollout_policy(std::string_view file, const SpecObject& object, Diagnostics& out) {
  const auto& policy = std::get<RolloutPolicy>(object.spec);

  // No early return: the bake-time and guardrail checks still run, so an empty stage list with a
  // bad ratio yields two findings.
  if (policy.stages.empty())
    push_diagnostic(out, with_path(make_diagnostic("rollout.no_stages",
                                                   "a RolloutPolicy needs at least one stage", file),
                                   "spec.stages"));

  // The message names the text, not the stage: the finding carries no path.
  for (const Stage& stage : policy.stages)
    if (stage.bake_time && !parse_duration(*stage.bake_time).ok())
      push_diagnostic(out, make_diagnostic_fmt("spec.invalid_duration",
                                               "invalid bakeTime " + quoted(*stage.bake_time),
                                               file));

  // The three ratios are optional; an absent one is skipped.
  const Guardrails& g = policy.guardrails;
  // Bounds are inclusive, so 0 and 1 pass. Each out-of-range ratio adds its own identical finding,
  // so three bad ratios give three equal lines.
  for (const std::optional<double>& ratio :
       {g.min_in_sync_ratio, g.max_health_regression, g.max_not_reporting})
    if (ratio && (*ratio < 0.0 || *ratio > 1.0))
      push_diagnostic(out, with_path(make_diagnostic("rollout.guardrail_range",
                                                     "guardrails are ratios between 0 and 1",
                                                     file),
                                     "spec.guardrails"));
}

void check_placement(std::string_view file, const SpecObject& object, Diagnostics& out) {
  const auto& placement = std::get<Placement>(object.spec);

  // Both an empty label table and one with two keys are reported, with the same message.
  if (placement.label.size() != 1)
    push_diagnostic(out, with_path(make_diagnostic("placement.label",
                                                   "label sets exactly one key", file),
                                   "spec.label"));

  // A bad value is reported by its key: the value may be anything.
  for (const auto& [key, value] : placement.label)
    if (!check_label_key(key) || !is_printable_text(value))
      push_diagnostic(out, with_path(make_diagnostic_fmt("placement.label",
                                                         "invalid label " + quoted(key), file),
                                     "spec.label"));

  // Grace is optional and judged only on whether it parses.
  if (placement.grace && !parse_duration(*placement.grace).ok())
    push_diagnostic(out, with_path(make_diagnostic_fmt("spec.invalid_duration",
                                                       "invalid grace " + quoted(*placement.grace),
                                                       file),
                                   "spec.grace"));

  // The spread uses the same key rule as label keys. A present but empty spread fails, per the
  // tests.
  if (placement.spread && !check_label_key(*placement.spread))
    push_diagnostic(out, with_path(make_diagnostic_fmt("placement.spread",
                                                       "invalid spread key " +
                                                           quoted(*placement.spread),
                                                       file),
                                   "spec.spread"));
}

}  // namespace qm::spec
