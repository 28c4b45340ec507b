// Test module, monitor and environment rules through the loader, and the
// module script limit that the loader's string limit hides, on objects.
#include <gtest/gtest.h>

#include "spec/checks/rule_test_util.h"

namespace qm::spec {
namespace {

using rule_test::expect_cases;

// Shared prefix with the required test and selector fields. Each case appends its own interval
// and, optionally, a timeout.
const std::string kMonitor = "test = \"login\"\nselector = {}\n";

// Expected lines are in sorted order, not check order. In the failing case, the timeout's
// invalid-duration finding precedes the interval's, although check_monitor checks the interval
// first.
TEST(MonitorRules, IntervalTimeoutAndTest) {
  expect_cases("Monitor", {
      {"monitors/a.toml", kMonitor + "interval = \"1s\"\ntimeout = \"60s\"\n", ""},
      {"monitors/a.toml", kMonitor + "interval = \"0\"\n", ""},
      {"monitors/a.toml", kMonitor + "interval = \"5m\"\ntimeout = \"61s\"\n",
       "monitor.timeout|spec.timeout|timeout is at most 60s"},
      {"monitors/a.toml", kMonitor + "interval = \"5m\"\ntimeout = \"60.5s\"\n",
       "monitor.timeout|spec.timeout|timeout is at most 60s"},
      {"monitors/a.toml",
       "test = \"\"\nselector = {}\ninterval = \"5 parsecs\"\ntimeout = \"1x\"\n",
       "spec.invalid_duration|spec.timeout|invalid duration \"1x\"\n"
       "spec.invalid_duration|spec.interval|invalid duration \"5 parsecs\"\n"
       "monitor.test|spec.test|test names the Test to run"},
      // A test that names nothing known is the server's to judge.
      {"monitors/a.toml", "test = \"No Such Test\"\nselector = {}\ninterval = \"1m\"\n", ""},
  });
}

TEST(EnvironmentRules, ValueNamesAndForms) {
  // Each expected line prepends the value's name to this suffix.
  const std::string value_form =
      ": a value is a string, number, boolean, list of them or { secretRef = \"<Secret>\" }";
  // The first document shows which forms pass: strings, numbers, booleans, mixed lists, an empty
  // list and a valid secretRef under a "$"-prefixed name. In the second, the empty key gets both a
  // name finding and a table message beginning with ": ". A numeric secretRef and an extra key
  // both get the table message. An empty secretRef is reported as not a Secret name, and nested
  // lists and lists of tables get the general value-form message.
  expect_cases("Environment", {
      {"environments/a.toml",
       "[spec.values]\nurl = \"x\"\nn = 1.5\nb = true\nl = [1, \"a\", false]\ne = []\n"
       "\"$k_9\" = { secretRef = \"mail_relay\" }\n",
       ""},
      {"environments/a.toml",
       "[spec.values]\n"
       "two = { secretRef = \"a\", other = 1 }\n"
       "num = { secretRef = 5 }\n"
       "empty = { secretRef = \"\" }\n"
       "nested = [[1]]\n"
       "tabled = [{ a = 1 }]\n"
       "\"bad-name\" = { secretRef = \"ok\" }\n"
       "\"\" = { a = 1 }\n",
       "environment.value_name|spec.values.|\"\" is not a parameter or secret name\n"
       "environment.value_name|spec.values.bad-name|\"bad-name\" is not a parameter or secret "
       "name\n"
       "environment.value|spec.values.|: a table value is { secretRef = \"<Secret>\" }\n"
       "environment.value|spec.values.nested|nested" + value_form + "\n"
       "environment.value|spec.values.num|num: a table value is { secretRef = \"<Secret>\" }\n"
       "environment.value|spec.values.empty|secretRef \"\" is not a Secret name\n"
       "environment.value|spec.values.tabled|tabled" + value_form + "\n"
       "environment.value|spec.values.two|two: a table value is { secretRef = \"<Secret>\" }"},
  });
}

// Checked twice: through the loader at exactly the limit, and on a hand-built object one byte
// over, which the loader's string limit would not let through.
TEST(TestModuleRules, ScriptSize) {
  // The loader takes strings up to 262144 bytes, which the rule allows.
  expect_cases("TestModule",
               {{"test-modules/a.toml", "script = \"" + std::string(262144, 'x') + "\"\n", ""}});
  // Built directly rather than loaded, so that an oversized script can reach validate_spec_object.
  SpecObject object{SpecKind::TestModule, {"a", "o", {}, {}}, TestModule{}};
  std::get<TestModule>(object.spec).script.assign(262145, 'x');
  // The single expected line shows the hand-built object draws no finding besides the script size.
  EXPECT_EQ(rule_test::lines_of(validate_spec_object("test-modules/a.toml", object)),
            "test_module.script_size|spec.script|script is larger than 256 KiB");
}

}  // namespace
}  // namespace qm::spec
