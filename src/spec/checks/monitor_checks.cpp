// The rules of test modules, monitors and environments.
#include <string>

#include "base/text.h"
#include "core/duration.h"
#include "spec/checks/rule_helpers.h"
#include "spec/checks/rule_sets.h"
#include "spec/checks/shared_checks.h"
#include "spec/checks/value_checks.h"

namespace qm::spec {
namespace {

// 262144 bytes is 256 × 1024, matching the "256 KiB" message. The test below is strictly greater,
// so a script of exactly this size passes.
constexpr size_t kMaxModuleScriptBytes = 262144;
// A monitor's run must end well within its probing rhythm.
constexpr uint64_t kMaxMonitorSeconds = 60;

// Parameter and secret names as scripts see them.
bool is_value_name(std::string_view name) {
  constexpr std::string_view allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_$";
  // Rejects an empty name and any byte outside ASCII letters, digits, underscore and dollar.
  // "bad-name" fails on the hyphen and "$k_9" passes. A leading digit is accepted here.
  return !name.empty() && name.find_first_not_of(allowed) == std::string_view::npos;
}

// The message for an environment value of the wrong form, or none.
std::optional<std::string> environment_value_fault(const std::string& name, const Json& value) {
  // Ordinary parameter values pass at once. Only an object can still be a secret reference.
  if (is_allowed_param_value(value)) return std::nullopt;
  if (value.is_object()) {
    // Tables that secret_ref_of_value does not accept fall through to the generic table message.
    // The tests show { secretRef = 5 } and a table with an extra key land there.
    if (auto ref = secret_ref_of_value(value)) {
      if (is_identifier(*ref)) return std::nullopt;
      // This message omits the value's name, unlike the other two faults.
      return "secretRef " + quoted(*ref) + " is not a Secret name";
    }
    return name + ": a table value is { secretRef = \"<Secret>\" }";
  }
  return name + ": a value is a string, number, boolean, list of them or { secretRef = "
                "\"<Secret>\" }";
}

}  // namespace

void check_test_module(std::string_view file, const SpecObject& object, Diagnostics& out) {
  // A script of 262144 bytes passes and one of 262145 is reported, because the comparison is
  // strictly greater.
  if (std::get<TestModule>(object.spec).script.size() > kMaxModuleScriptBytes)
    report(out, file, "test_module.script_size", "script is larger than 256 KiB", "spec.script");
}

void check_monitor(std::string_view file, const SpecObject& object, Diagnostics& out) {
  const Monitor& monitor = std::get<Monitor>(object.spec);
  check_environment_and_params("monitor", file, monitor.environment, monitor.params, out);
  // Only whether the interval parses is judged; no range is imposed. The tests show "0" passes.
  if (!parse_duration(monitor.interval))
    report(out, file, "spec.invalid_duration", "invalid duration " + quoted(monitor.interval),
           "spec.interval");
  // The timeout is optional. When present, it is capped at 60 seconds, so the tests report both
  // 61s and 60.5s.
  if (monitor.timeout)
    check_duration_at_most(out, file, "spec.timeout", *monitor.timeout, kMaxMonitorSeconds,
                           "monitor.timeout", "timeout is at most 60s");
  // Only emptiness is judged here; whether the named Test exists is not looked up.
  if (monitor.test.empty())
    report(out, file, "monitor.test", "test names the Test to run", "spec.test");
}

void check_environment(std::string_view file, const SpecObject& object, Diagnostics& out) {
  for (const auto& [name, value] : std::get<Environment>(object.spec).values) {
    // Built from the raw name, so an empty name yields the path "spec.values.".
    const std::string path = "spec.values." + name;
    // The name check and the value check are independent, so one entry can yield two findings.
    if (!is_value_name(name))
      report(out, file, "environment.value_name",
             quoted(name) + " is not a parameter or secret name", path);
    if (auto fault = environment_value_fault(name, value))
      report(out, file, "environment.value", std::move(*fault), path);
  }
}

}  // namespace qm::spec
