// The views of the testing commands on any JSON a server may send: suite
// runs (tables, summary, cases with their tries, run detail, comparison,
// live progress, the closing report), test runners, tests and their runs,
// trial results, environments, monitors and explore sessions; and the
// folders a run's evidence is written to. No view may fail, crash or hang
// on a reply's shape, and none may let a control character reach a
// terminal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json_access.h"
#include "commands/testing/environment.h"
#include "commands/testing/explore.h"
#include "commands/testing/monitor.h"
#include "commands/testing/runner_views.h"
#include "commands/testing/suite.h"
#include "commands/testing/suite_views.h"
#include "commands/testing/test.h"
#include "view_check.h"

void qm::fuzz::check_views(const Json& reply) {
  // Replies of lists.
  check_view(print_suite_runs_table(reply));
  for (const Json* items : {&reply, &member(reply, "items")}) {
    check_view(print_runners_table(*items, std::nullopt));
    check_view(print_runners_table(*items, std::string("zone")));
  }
  check_view_lines(test_history_text(reply, "login", 7));

  // Replies of one record: the reply itself and each listed item.
  fuzz::for_reply_and_items(reply, [](const Json& one) {
    check_view(print_suite_run_summary(one));
    check_view(print_suite_cases_table(one));
    check_view(print_suite_run_detail(one));
    check_view(print_suite_run_comparison(one));
    check_view(excluded_tests_text(one));
    LiveProgress progress;
    progress.widths = live_column_widths(one);
    check_view(live_progress_text(one, progress));
    check_view(live_progress_text(one, progress));  // again: nothing new to draw
    std::set<std::string> notes;
    for (const std::string& line : suite_waiting_lines(one, notes)) check_view(line);

    check_view(print_runner_detail(one));
    check_view(print_runner_drain(one));
    check_view_lines(test_detail_text(one));
    check_view_lines(run_detail_text(one));
    check_view_lines(trial_result_text(one));
    check_view(print_environment_detail(one));
    check_view(environment_value_text(one));
    check_view(print_product_versions(one));
    check_view(monitor_detail_text(one));
    check_view(format_explore_reply(one));

    // Evidence folders: one each, at most test/variant/try-N, every part a
    // plain name that stays in the folder it is joined to.
    std::set<std::string> folders;
    for (const FailedTry& failed : collect_failed_tries(one)) {
      if (!folders.insert(failed.folder).second) std::abort();
      std::string_view rest = failed.folder;
      for (int parts = 1;; ++parts) {
        std::string_view part = rest.substr(0, rest.find('/'));
        if (parts > 3 || part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos)
          std::abort();
        check_terminal_text(part);
        if (part.find_first_of("\t\n") != std::string_view::npos) std::abort();
        if (part.size() == rest.size()) break;
        rest.remove_prefix(part.size() + 1);
      }
    }

    fuzz::TerminalContext terminal;
    (void)print_suite_run_result(terminal.ctx, one);
    (void)write_suite_reports(terminal.ctx, one, false, SuiteRunOutputs{"out/junit.xml", std::nullopt, {}});
    (void)write_suite_reports(terminal.ctx, one, true, SuiteRunOutputs{});
    terminal.check_printed();
  });
}
