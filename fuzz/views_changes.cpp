// The views of change sets and previews on any JSON a server may send:
// change set list rows, detail, validation, submit, review, merge and
// revert texts, impact summaries, explain text, validation summaries,
// effects, rollouts, releases, target sets and pins. No view may fail,
// crash or hang on a reply's shape, and none may let a control character
// reach a terminal.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json_access.h"
#include "commands/preview/effect.h"
#include "commands/preview/pin.h"
#include "commands/preview/preview.h"
#include "commands/preview/rollout.h"
#include "commands/preview/targets.h"
#include "commands/workcopy/changeset_views.h"
#include "output/output.h"
#include "spec/explain_text.h"
#include "view_check.h"

void qm::fuzz::check_views(const Json& reply) {
  const std::string link = "https://quill.example/delivery/changes/7";

  check_view_lines(spec::render_explain_text(spec::read_explain_entries(reply)));
  check_view(validation_summary_text(reply, {}, true));
  check_view(validation_summary_text(reply, {"a.toml", "layers/x.toml"}, false));
  check_view_lines(table_text(releases_table(), reply));
  check_view_lines(table_text(target_set_list_table(), reply));
  check_view_lines(table_text(target_set_versions_table(), reply));
  check_view_lines(target_diff_text(reply));
  check_view_lines(table_text(target_set_runs_table(), reply));
  std::vector<TableRow> rows;

  fuzz::for_reply_and_items(reply, [&](const Json& one) {
    check_view_lines(format_impact_summary(one, {}));
    check_view_lines(format_impact_summary(one, {"kind", "zone"}));
    check_view(change_set_link("https://quill.example/", member(one, "number")));
    check_view_lines(print_changeset_detail(one, member(one, "reviews"), link));
    check_view_lines(print_changeset_validate_result(one, validation_passed(one)));
    check_view_lines(changeset_revert_text(one, 5, link));
    check_view_lines(changeset_review_text(one, one));
    check_view_lines(changeset_merge_text(one, one));
    check_view_lines(changeset_submitted_text(one, link));
    rows.push_back(changeset_row(one));

    check_view_lines(format_effect_summary(one));
    check_view_lines(print_connection_run(one));
    check_view_lines(print_rollout_detail(one));
    check_view(rollout_progress_line(one));
    check_view(slo_row(one));
    for (bool version_form : {false, true}) {
      check_view_lines(target_set_text(one, version_form));
      check_view_lines(target_set_fields_text(one, version_form));
    }
    check_view_lines(format_target_table(one));
    check_view(pin_target_cell(one));
    for (const std::string& cell : pin_row(one)) check_view(cell);
    for (const std::string& cell : rollout_row(one)) check_view(cell);
    for (const std::string& cell : rollout_stage_row(one)) check_view(cell);

    fuzz::TerminalContext terminal;
    (void)print_changeset_validation(terminal.ctx, one, link);
    (void)print_changeset_merge(terminal.ctx, one, one);
    (void)print_push_effect(terminal.ctx, one, push_would_be_held(one));
    terminal.check_printed();
  });
  check_view(render_table(kChangesetHeaders, rows));
}
