// The rules of suites (their matrices have rules of their own).
#include <set>
#include <string>

#include "base/text.h"
#include "base/unicode.h"
#include "core/cron.h"
#include "spec/checks/rule_helpers.h"
#include "spec/checks/rule_sets.h"
#include "spec/checks/shared_checks.h"
#include "spec/checks/value_checks.h"

namespace qm::spec {
namespace {

// Inclusive upper bounds: retries may be 0 to 2, and a suite may list up to 64 case rows.
constexpr uint32_t kMaxRetries = 2;
constexpr size_t kMaxCases = 64;

// Shared by the tests and quarantine checks so both report the same wording after the quoted name.
const char kTestNameForm[] =
    " is not a test name (lowercase letters, digits, . and -, * for any run of them)";

// Works on decoded code points, so Unicode spaces such as U+3000 count as white space, not only
// ASCII ones. decode_utf8 must advance pos, because the loop never does. Bytes that do not decode
// are judged as U+FFFD.
bool has_white_space_or_control(std::string_view text, bool control_too) {
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = decode_utf8(text, pos).value_or(U'\uFFFD');
    if (unicode::is_white_space(c) || (control_too && is_control_char(c))) return true;
  }
  return false;
}

void check_cases(std::string_view file, const Suite& suite, Diagnostics& out) {
  // The size finding does not stop the loop below, so every row is still judged past the limit.
  if (suite.cases.size() > kMaxCases)
    report(out, file, "suite.cases",
           "suite has " + std::to_string(suite.cases.size()) + " cases; at most " +
               std::to_string(kMaxCases) + " are allowed",
           "spec.cases");
  // Holds only names that passed is_label_text. The first occurrence is never reported, and every
  // later one is: three rows named "x" at 0, 1 and 3 give findings at 1 and 3.
  std::set<std::string, std::less<>> names;
  for (size_t i = 0; i < suite.cases.size(); ++i) {
    const SuiteCaseRow& row = suite.cases[i];
    const std::string index = std::to_string(i);
    const std::string row_path = "spec.cases." + index;
    // Names are compared exactly, so "x " with a trailing space is a different, valid name from
    // "x".
    if (!is_label_text(row.name))
      report(out, file, "suite.cases", "cases." + index + ".name must be 1 to 128 printable characters",
             row_path + ".name");
    else if (!names.insert(row.name).second)
      report(out, file, "suite.cases", "case name " + quoted(row.name) + " appears twice",
             row_path + ".name");
    // Key and value are judged separately, so one entry such as "1a" = { t = 1 } can produce two
    // findings at the same path.
    for (const auto& [key, value] : row.params) {
      const std::string path = row_path + ".params." + key;
      if (!is_param_identifier(key))
        report(out, file, "suite.cases",
               "cases." + index + ".params." + key +
                   ": key must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)",
               path);
      if (!is_allowed_param_value(value))
        report(out, file, "suite.cases",
               "cases." + index + ".params." + key +
                   ": values must be strings, numbers, booleans or lists of them",
               path);
    }
  }
}

void check_schedule(std::string_view file, const Suite& suite, Diagnostics& out) {
  if (!suite.schedule) {
    // Without a schedule, a timezone only gets the "requires schedule" finding and its name is not
    // checked.
    if (suite.timezone)
      report(out, file, "suite.timezone", "timezone requires schedule", "spec.timezone");
    return;
  }
  // The parse error's chain is added to the message, giving text such as the count of cron fields.
  if (auto schedule = parse_cron_expression(*suite.schedule); !schedule)
    report(out, file, "suite.schedule",
           "invalid schedule " + quoted(*suite.schedule) + ": " + schedule.error().chain(),
           "spec.schedule");
  // Checked even when the schedule failed to parse, so one suite can get both findings.
  if (suite.timezone && !is_known_time_zone(*suite.timezone))
    report(out, file, "suite.timezone",
           "timezone " + quoted(*suite.timezone) +
               " is not an IANA time zone such as UTC or Europe/Berlin",
           "spec.timezone");
}

// The message when a notify URL is not an https:// URL with a host, or none.
std::optional<std::string> notify_url_fault(const std::string& at, const std::string& url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size() || !url.starts_with(scheme) || has_control_char(url))
    return at + ".url " + quoted(url) + " must be an https:// URL";
  std::string_view rest = url;
  while (rest.starts_with(scheme)) rest.remove_prefix(scheme.size());
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || has_white_space_or_control(host, false))
    return at + ".url " + quoted(url) + " has no host";
  return std::nullopt;
}

bool is_github_repo(std::string_view repo) {
  const size_t slash = repo.find('/');
  // Exactly one slash, neither first nor last, and no white space or control characters anywhere.
  // "o/r" passes, while "a/b/c", "/b", "a/" and "a b/c" fail.
  return slash != std::string_view::npos && slash > 0 && slash + 1 < repo.size() &&
         repo.find('/', slash + 1) == std::string_view::npos &&
         !has_white_space_or_control(repo, true);
}

void check_notify(std::string_view file, const SuiteNotify& notify, size_t i, Diagnostics& out) {
  const std::string at = "notify." + std::to_string(i);
  const std::string path = "spec." + at + ".";
  // at is "notify.<i>", so the message names the target by its index, and the path adds the field
  // after "spec.".
  if (auto fault = notify_url_fault(at, notify.url))
    report(out, file, "suite.notify_url", std::move(*fault), path + "url");
  // Outcomes are matched exactly, so "Failed" gets a finding. Each bad entry is reported on its
  // own, and an empty list is allowed.
  for (const std::string& outcome : notify.on)
    if (outcome != "passed" && outcome != "failed" && outcome != "error" && outcome != "cancelled")
      report(out, file, "suite.notify_on",
             at + ".on: " + quoted(outcome) +
                 " is not \"passed\", \"failed\", \"error\" or \"cancelled\"",
             path + "on");
  if (notify.secret_ref && !is_identifier(*notify.secret_ref))
    report(out, file, "suite.notify_secret",
           at + ".secretRef " + quoted(*notify.secret_ref) + " is not a Secret name",
           path + "secretRef");
  // A webhook's repo is never checked, so a repo such as "x y" passes on a webhook target.
  switch (notify.kind) {
    case SuiteNotifyKind::Webhook:
      break;
    case SuiteNotifyKind::Github:
      // A missing repo and a malformed one get different messages for github.
      if (!notify.repo)
        report(out, file, "suite.notify_repo",
               at + ": github requires repo (\"owner/repo\")", path + "repo");
      else if (!is_github_repo(*notify.repo))
        report(out, file, "suite.notify_repo",
               at + ".repo " + quoted(*notify.repo) + " must be \"owner/repo\" for github",
               path + "repo");
      break;
    case SuiteNotifyKind::Gitlab:
      // Missing, empty and white-space repos all get the same message. Any other text, such as
      // "g/h/i" or "42", is accepted.
      if (!notify.repo || notify.repo->empty() || has_white_space_or_control(*notify.repo, true))
        report(out, file, "suite.notify_repo",
               at + ": gitlab requires repo (project id or path)", path + "repo");
      break;
  }
  if (notify.context && !is_label_text(*notify.context))
    report(out, file, "suite.notify_context",
           at + ".context must be 1 to 128 printable characters", path + "context");
}

}  // namespace

void check_suite(std::string_view file, const SpecObject& object, Diagnostics& out) {
  // std::get throws if spec holds another alternative, so this needs a Suite object.
  const Suite& suite = std::get<Suite>(object.spec);
  check_environment_and_params("suite", file, suite.environment, suite.params, out);
  if (suite.retries > kMaxRetries)
    report(out, file, "suite.retries", "retries is 0 to 2", "spec.retries");
  if (suite.max_parallel == 0u)
    report(out, file, "suite.max_parallel", "maxParallel is at least 1", "spec.maxParallel");
  // A test selector alone is enough, even with no tests listed.
  if (suite.tests.empty() && !suite.test_selector)
    report(out, file, "suite.tests", "a suite names at least one test or sets testSelector",
           "spec.tests");
  for (const std::string& test : suite.tests)
    if (!is_test_name_pattern(test))
      report(out, file, "suite.test_name", quoted(test) + kTestNameForm, "spec.tests");
  // Setup and teardown must be exact test names, not patterns: "a" and "b.c" pass, while "a-" and
  // "B" fail.
  if (suite.setup && !is_valid_name(SpecKind::Test, *suite.setup))
    report(out, file, "suite.setup", "invalid setup test name " + quoted(*suite.setup),
           "spec.setup");
  if (suite.teardown && !is_valid_name(SpecKind::Test, *suite.teardown))
    report(out, file, "suite.teardown", "invalid teardown test name " + quoted(*suite.teardown),
           "spec.teardown");
  for (const std::string& test : suite.quarantine)
    if (!is_test_name_pattern(test))
      report(out, file, "suite.quarantine", quoted(test) + kTestNameForm, "spec.quarantine");
  // The matrix, case, schedule and notify checks add their findings after the top-level ones, into
  // the same out.
  check_suite_matrix(file, suite, out);
  check_cases(file, suite, out);
  check_schedule(file, suite, out);
  for (size_t i = 0; i < suite.notify.size(); ++i) check_notify(file, suite.notify[i], i, out);
}

}  // namespace qm::spec
