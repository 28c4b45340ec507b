// Test rules through the loader, the script-size rule the loader's string
// limit hides, and the checks the target rules share.
#include "spec/checks/test_checks.h"

#include <gtest/gtest.h>

#include "spec/checks/rule_test_util.h"
#include "spec/checks/value_checks.h"

namespace qm::spec {
namespace {

using rule_test::expect_cases;
using rule_test::lines_of;

// The smallest script line; with kBrowser it makes the valid browser test that most cases extend.
const std::string kScript = "script = \"x\"\n";
const std::string kBrowser = "browser = { startUrl = \"https://a.example\" }\n";
const std::string kBrowserTest = "timeout = \"2m\"\n" + kScript + kBrowser;

// Builds a valid browser test with only the timeout varied.
std::string with_timeout(std::string_view timeout) {
  return "timeout = \"" + std::string(timeout) + "\"\n" + kScript + kBrowser;
}

// The timeout limit is inclusive: "10m", "600s" and "0" pass, while "600.5s" and "600000000001ns"
// (600 s plus 1 ns) fail. Each finding line reads code|path|message.
TEST(TestRules, TimeoutImportsTargetAndEnvironments) {
  const std::string too_long = "test.timeout|spec.timeout|timeout is at most 10m";
  // Imports "helpers" and "a.b" pass while "Bad" and "-x" fail. The environment "prod-*" passes as
  // a pattern, while "Prod" (uppercase) and "" fail.
  expect_cases("Test", {
      {"tests/a.toml", with_timeout("10m"), ""},
      {"tests/a.toml", with_timeout("600s"), ""},
      {"tests/a.toml", with_timeout("0"), ""},
      {"tests/a.toml", with_timeout("600.5s"), too_long},
      {"tests/a.toml", with_timeout("600000000001ns"), too_long},
      {"tests/a.toml", with_timeout("11m"), too_long},
      {"tests/a.toml", with_timeout("5 s"),
       "spec.invalid_duration|spec.timeout|invalid duration \"5 s\""},
      {"tests/a.toml", kBrowserTest + "imports = [\"helpers\", \"Bad\", \"-x\", \"a.b\"]\n",
       "test.imports|spec.imports|invalid TestModule name \"-x\"\n"
       "test.imports|spec.imports|invalid TestModule name \"Bad\""},
      {"tests/a.toml", "timeout = \"2m\"\n" + kScript,
       "test.target|spec|a test has either browser or desktop"},
      {"tests/a.toml", kBrowserTest + "desktop = { app = \"calc\" }\n",
       "test.target|spec|a test has either browser or desktop"},
      {"tests/a.toml", "timeout = \"2m\"\n" + kScript + "desktop = { app = \"calc\" }\n", ""},
      {"tests/a.toml", kBrowserTest + "environments = [\"staging\", \"prod-*\", \"Prod\", \"\"]\n",
       "test.environments|spec.environments|\"\" is not an environment name (lowercase letters, "
       "digits, . and -, * for any run of them)\n"
       "test.environments|spec.environments|\"Prod\" is not an environment name (lowercase "
       "letters, digits, . and -, * for any run of them)"},
      // A script at the loader's string limit is within the test's limit.
      {"tests/a.toml",
       "timeout = \"2m\"\nscript = \"" + std::string(262144, 'x') + "\"\n" + kBrowser, ""},
  });
}

// The required secret "req" has no reference and gives no finding; "x-y" gives two, one for its
// name and one for its empty reference.
TEST(TestRules, SecretsAndParameters) {
  // In the parameter case "ok" (a string with values), "l" (a list with values) and "_$x9" (a
  // boolean default) pass. The 64-character name fails although every character is allowed. "r"
  // collects two findings.
  expect_cases("Test", {
      {"tests/a.toml",
       kBrowserTest + "secrets = { \"bad-name\" = { secretRef = \"ok\" }, good = { secretRef = "
                      "\"bad ref\" }, req = { required = true }, \"x-y\" = { secretRef = \"\" } }\n",
       "test.secret_name|spec.secrets.bad-name|secret name \"bad-name\" must match [A-Za-z0-9_]+\n"
       "test.secret_name|spec.secrets.x-y|secret name \"x-y\" must match [A-Za-z0-9_]+\n"
       "test.secret_name|spec.secrets.x-y|secretRef \"\" is not a Secret name\n"
       "test.secret_name|spec.secrets.good|secretRef \"bad ref\" is not a Secret name"},
      {"tests/a.toml",
       kBrowserTest + "secrets = { password = { required = true } }\n"
                      "[spec.params]\n"
                      "ok = { type = \"string\", values = [\"a\"] }\n"
                      "l = { type = \"list\", values = [\"a\"] }\n"
                      "\"_$x9\" = { type = \"boolean\", default = true }\n"
                      "password = { type = \"string\" }\n"
                      "1x = { type = \"string\" }\n" +
           std::string(64, 'p') + " = { type = \"number\" }\n" +
           "d = { type = \"duration\" }\n"
           "al = { type = \"string\", alert = true }\n"
           "r = { type = \"integer\", required = true, default = \"x\" }\n"
           "v = { type = \"integer\", values = [\"1\"] }\n",
       "test.param_default|spec.params.r|default of r: expected a integer\n"
       "test.param_type|spec.params.al|parameter al: alert is for template parameters\n"
       "test.param_type|spec.params.d|parameter d: a test parameter is a string, integer, "
       "number, boolean or list, not a duration\n"
       "test.param_name|spec.params.1x|parameter name \"1x\" must be an identifier "
       "([A-Za-z_$][A-Za-z0-9_$]*)\n"
       "test.param_name|spec.params." + std::string(64, 'p') + "|parameter name \"" +
           std::string(64, 'p') + "\" must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)\n"
       "test.param_default|spec.params.r|parameter r is required and has a default\n"
       "test.param_name|spec.params.password|password is both a parameter and a secret\n"
       "test.param_values|spec.params.v|values are for string or list parameters (v)"},
  });
}

// Builds a [spec.files] table of `count` text files named f0.txt, f1.txt and so on, each holding
// `bytes` letters.
std::string text_files(size_t count, size_t bytes) {
  std::string out = "[spec.files]\n";
  for (size_t i = 0; i < count; ++i)
    out += "\"f" + std::to_string(i) + ".txt\" = { text = \"" + std::string(bytes, 'x') + "\" }\n";
  return out;
}

TEST(TestRules, Files) {
  // 262144 is the loader's string limit, so the three text files stay at or under it while their
  // sum comes near the 768 KiB total.
  const std::string big = std::string(262144, 'x');
  // Three files of 262144, 262144 and 262141 bytes, and a base64 one.
  auto sized = [&](std::string_view base64) {
    // The text files add 262144 + 262144 + 262141 = 786429 bytes, and the base64 file decides the
    // total.
    return kBrowserTest + "[spec.files]\n\"a.txt\" = { text = \"" + big + "\" }\n" +
           "\"b.txt\" = { text = \"" + big + "\" }\n" + "\"c.txt\" = { text = \"" +
           big.substr(3) + "\" }\n" + "\"d.bin\" = { base64 = \"" + std::string(base64) +
           "\" }\n";
  };
  // Standard base64 "AAAAAA==" decodes to 4 bytes, making 786433. The x.bin case builds its
  // expected message from the same decoding call, so the test does not depend on that error's
  // wording.
  expect_cases("Test", {
      {"tests/a.toml", kBrowserTest + text_files(32, 1), ""},
      // Each file is still judged after the count.
      {"tests/a.toml", kBrowserTest + text_files(32, 1) + "noext = { text = \"\" }\n",
       "test.files|spec.files|33 files; a test has at most 32\n"
       "test.files|spec.files.noext|file name \"noext\" has no extension (orders.csv, logo.png)"},
      // Sizes count decoded bytes: 3 here, so exactly 786432 in all.
      {"tests/a.toml", sized("AA AA"), ""},
      {"tests/a.toml", sized("AAAAAA=="),
       "test.files|spec.files|the files are 786433 bytes; a test's files are at most 768 KiB in "
       "all"},
      {"tests/a.toml", kBrowserTest + "[spec.files]\n\"x.bin\" = { base64 = \"A\" }\n",
       "test.files|spec.files.x.bin|x.bin: " +
           file_content_bytes({FileContent::Kind::Base64, "A"}).error().chain()},
      // A desktop test takes no files at all, whatever they are.
      {"tests/a.toml",
       "timeout = \"2m\"\n" + kScript + "desktop = { app = \"calc\" }\n" + text_files(40, 1),
       "test.files|spec.files|files are for browser tests (app.upload)"},
      // Without a target the files are judged as a browser test's.
      {"tests/a.toml",
       "timeout = \"2m\"\n" + kScript + "[spec.files]\nnoext = { text = \"\" }\n",
       "test.target|spec|a test has either browser or desktop\n"
       "test.files|spec.files.noext|file name \"noext\" has no extension (orders.csv, logo.png)"},
  });
}

// Builds the object directly rather than through the loader, so the script can go one byte past
// the loader's string limit. 262144 bytes pass and 262145 give the size finding.
TEST(TestRules, ScriptSizeOnObjects) {
  SpecObject object{SpecKind::Test, {"a", "o", {}, {}}, spec::Test{}};
  spec::Test& test = std::get<spec::Test>(object.spec);
  test.timeout = "1m";
  test.browser.emplace();
  test.browser->start_url = ParamString{"https://a.example"};
  test.script.assign(262144, 'x');
  EXPECT_EQ(lines_of(validate_spec_object("tests/a.toml", object)), "");
  test.script += 'x';
  EXPECT_EQ(lines_of(validate_spec_object("tests/a.toml", object)),
            "test.script_size|spec.script|script is larger than 256 KiB");
}

// One String parameter and one Integer parameter: the first is a valid reference and the second is
// the wrong type.
spec::Test test_with_params() {
  spec::Test test;
  test.params["url"].type = ParamType::String;
  test.params["count"].type = ParamType::Integer;
  return test;
}

// Covers the three outcomes: a string parameter, a parameter of another type, and a name that
// differs only in case. Each finding carries the file given.
TEST(ParamChecks, ParamRef) {
  const spec::Test test = test_with_params();
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"url", ""},
      {"count", "test.param_ref|spec.x|count is not a string parameter"},
      {"URL", "test.param_ref|spec.x|URL is not a parameter of the test"},
  };
  for (const auto& c : cases) {
    Diagnostics out;
    check_param_ref(test, "tests/a.toml", c.name, "spec.x", out);
    EXPECT_EQ(lines_of(out), c.expected) << c.name;
    for (const Diagnostic& d : out) EXPECT_EQ(d.file, "tests/a.toml");
  }
  // A test without parameters refuses every reference.
  Diagnostics none;
  check_param_ref(spec::Test{}, "f", "url", "spec.x", none);
  EXPECT_EQ(lines_of(none), "test.param_ref|spec.x|url is not a parameter of the test");
}

// Refuses every text, so any plain value reaches the finding, while a parameter reference shows
// that `accept` is skipped.
bool accept_nothing(std::string_view) { return false; }

// The FromParam "url" case passes under accept_nothing because references are never given to
// `accept`. "count" with "no place" gets both a reference finding and a format finding, and a
// missing format gives only the reference finding.
TEST(ParamChecks, BrowserParamString) {
  const spec::Test test = test_with_params();
  const ParamRefContext context{test, "tests/a.toml"};
  using From = ParamString::FromParam;
  const struct {
    ParamString value;
    bool (*accept)(std::string_view);
    std::string expectation;
    std::string expected;
  } cases[] = {
      {{"en-US"}, is_bcp47_tag, "is not a tag", ""},
      {{"e\"n"}, is_bcp47_tag, "is not a tag",
       "test.browser|spec.browser.locale|locale: \"e\\\"n\" is not a tag"},
      // An empty expectation leaves the blank before it.
      {{"x"}, accept_nothing, "", "test.browser|spec.browser.locale|locale: \"x\" "},
      {{From{"url", "{}.example"}}, accept_nothing, "", ""},
      {{From{"count", "no place"}}, is_bcp47_tag, "is not a tag",
       "test.param_ref|spec.browser.locale|count is not a string parameter\n"
       "test.browser|spec.browser.locale|locale's format places the value at {}"},
      {{From{"nope", std::nullopt}}, is_bcp47_tag, "x",
       "test.param_ref|spec.browser.locale|nope is not a parameter of the test"},
  };
  for (const auto& c : cases) {
    Diagnostics out;
    check_browser_param_string(context, "locale", c.value, c.accept, c.expectation, out);
    EXPECT_EQ(lines_of(out), c.expected);
  }
}

// An empty list is true; an empty part, an uppercase letter, '-' or '.' makes it false, for both
// overloads.
TEST(ParamChecks, KeySegments) {
  using V = std::vector<std::string_view>;
  EXPECT_TRUE(are_key_segments(V{}));
  EXPECT_TRUE(are_key_segments(V{"a_1", "b"}));
  EXPECT_FALSE(are_key_segments(V{"a", ""}));
  EXPECT_FALSE(are_key_segments(V{"a", "B"}));
  EXPECT_FALSE(are_key_segments(V{"a-b"}));
  EXPECT_TRUE(are_key_segments(std::vector<std::string>{"x", "y9"}));
  EXPECT_FALSE(are_key_segments(std::vector<std::string>{"x", "y."}));
}

}  // namespace
}  // namespace qm::spec
