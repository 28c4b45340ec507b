// The rules of tests, and the small checks the target checks share.
#include "spec/checks/test_checks.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "spec/checks/browser_checks.h"
#include "spec/checks/rule_helpers.h"
#include "spec/checks/rule_sets.h"
#include "spec/checks/value_checks.h"

namespace qm::spec {
namespace {

// A test runs within ten minutes, whole seconds.
constexpr uint64_t kMaxTestSeconds = 600;
// 262144 bytes is 256 KiB, the size named in the script finding; the check below is strictly
// greater, so a script of exactly 262144 bytes passes.
constexpr size_t kMaxScriptBytes = 262144;
constexpr size_t kMaxTestFiles = 32;
// 786432 is 768 × 1024, the 768 KiB named in the files finding; it bounds the sum of decoded file
// sizes, not the count of files.
constexpr uint64_t kMaxTestFileBytes = 786432;

// Indexes the enum's name table by the enum's underlying value, so the value must lie inside that
// table.
std::string_view param_type_name(ParamType type) {
  return EnumInfo<ParamType>::names[static_cast<size_t>(type)];
}

// Each secret can give two findings at spec.secrets.<name>, both coded test.secret_name: one for a
// bad name and one for a bad reference. Only a secret of kind Ref has its reference checked; a
// required secret has none to check.
void check_secrets(std::string_view file, const Test& test, Diagnostics& out) {
  for (const auto& [name, secret] : test.secrets) {
    const std::string path = "spec.secrets." + name;
    if (!is_identifier(name))
      report(out, file, "test.secret_name",
             "secret name " + quoted(name) + " must match [A-Za-z0-9_]+", path);
    if (secret.kind == SecretValue::Kind::Ref && !is_identifier(secret.ref))
      report(out, file, "test.secret_name", "secretRef " + quoted(secret.ref) +
                                                " is not a Secret name",
             path);
  }
}

// The checks for one parameter are independent, so one parameter can collect several findings; for
// example, a required integer with the default "x" gets both the required-and-default finding and
// the type finding for its default.
void check_params(std::string_view file, const Test& test, Diagnostics& out) {
  for (const auto& [name, param] : test.params) {
    const std::string path = "spec.params." + name;
    if (!is_param_identifier(name))
      report(out, file, "test.param_name",
             "parameter name " + quoted(name) +
                 " must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)",
             path);
    // A name that is both a parameter and a secret is reported once, on the parameter's path, not
    // on the secret's.
    if (test.secrets.contains(name))
      report(out, file, "test.param_name", name + " is both a parameter and a secret", path);
    // Duration, Table and Secret types are refused for tests; the finding spells the type with its
    // enum name, for example "not a duration".
    if (param.type == ParamType::Duration || param.type == ParamType::Table ||
        param.type == ParamType::Secret)
      report(out, file, "test.param_type",
             "parameter " + name +
                 ": a test parameter is a string, integer, number, boolean or list, not a " +
                 std::string(param_type_name(param.type)),
             path);
    if (param.alert)
      report(out, file, "test.param_type",
             "parameter " + name + ": alert is for template parameters", path);
    if (param.required && param.default_)
      report(out, file, "test.param_default",
             "parameter " + name + " is required and has a default", path);
    // The default is judged against the type even when the required-and-default finding was
    // already given.
    if (param.default_)
      if (auto fault = check_param_default(param, *param.default_))
        report(out, file, "test.param_default", "default of " + name + ": " + *fault, path);
    // Values are allowed only for String and List; any other type with a non-empty values list is
    // reported.
    if (!param.values.empty() && param.type != ParamType::String && param.type != ParamType::List)
      report(out, file, "test.param_values",
             "values are for string or list parameters (" + name + ")", path);
  }
}

void check_files(std::string_view file, const Test& test, Diagnostics& out) {
  if (test.files.empty()) return;
  // A desktop test gets one finding and the function returns before the count, name and size
  // checks, so forty files still give only that finding. A test with no target falls through and
  // its files are judged as a browser test's.
  if (test.desktop) {
    report(out, file, "test.files", "files are for browser tests (app.upload)", "spec.files");
    return;
  }
  // An excess count is reported but the loop still runs, so each file's name and content are also
  // judged.
  if (test.files.size() > kMaxTestFiles)
    report(out, file, "test.files",
           std::to_string(test.files.size()) + " files; a test has at most " +
               std::to_string(kMaxTestFiles),
           "spec.files");
  uint64_t total = 0;
  for (const auto& [name, content] : test.files) {
    const std::string path = "spec.files." + name;
    if (auto fault = check_spec_file_name(name)) report(out, file, "test.files", *fault, path);
    // The content is decoded first, so sizes are decoded bytes. A file that fails to decode is
    // reported with its error chain and adds nothing to the total.
    auto bytes = file_content_bytes(content);
    if (!bytes)
      report(out, file, "test.files", name + ": " + bytes.error().chain(), path);
    else
      total += bytes->size();
  }
  // The total is checked once after every file: 262144 + 262144 + 262141 + 3 = 786432 passes, and
  // one byte more fails.
  if (total > kMaxTestFileBytes)
    report(out, file, "test.files",
           "the files are " + std::to_string(total) +
               " bytes; a test's files are at most 768 KiB in all",
           "spec.files");
}

// One body serves both the string and the string_view overloads, because each part converts to
// string_view in the lambda. An empty span gives true, since all_of over no elements is true.
template <class Text>
bool all_key_segments(std::span<const Text> parts) {
  return std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
  });
}

}  // namespace

// Precondition: object.spec holds a Test, otherwise std::get throws std::bad_variant_access.
void check_test(std::string_view file, const SpecObject& object, Diagnostics& out) {
  const Test& test = std::get<Test>(object.spec);
  check_duration_at_most(out, file, "spec.timeout", test.timeout, kMaxTestSeconds, "test.timeout",
                         "timeout is at most 10m");
  if (test.script.size() > kMaxScriptBytes)
    report(out, file, "test.script_size", "script is larger than 256 KiB", "spec.script");
  for (const std::string& module : test.imports)
    if (!is_valid_name(SpecKind::TestModule, module))
      report(out, file, "test.imports", "invalid TestModule name " + quoted(module),
             "spec.imports");
  // Exactly one of browser and desktop must be set. When both or neither are set, one finding is
  // given and neither target check runs.
  if (test.browser.has_value() == test.desktop.has_value())
    report(out, file, "test.target", "a test has either browser or desktop", "spec");
  else if (test.browser)
    validate_browser_test(file, test, out);
  else
    validate_desktop_test(file, test, *test.desktop, out);
  // The secret, parameter and file checks run whatever the target outcome, so a test without a
  // target still has its files judged.
  check_secrets(file, test, out);
  check_params(file, test, out);
  check_files(file, test, out);
  for (const std::string& environment : test.environments)
    if (!is_test_name_pattern(environment))
      report(out, file, "test.environments",
             quoted(environment) +
                 " is not an environment name (lowercase letters, digits, . and -, * for any "
                 "run of them)",
             "spec.environments");
}

void check_param_ref(const Test& test, std::string_view file, std::string_view name,
                     std::string_view path, Diagnostics& out) {
  // The lookup is exact and case-sensitive, so "URL" does not find "url". A parameter that exists
  // but is not a String is reported as such.
  auto it = test.params.find(std::string(name));
  if (it == test.params.end())
    report(out, file, "test.param_ref", std::string(name) + " is not a parameter of the test",
           path);
  else if (it->second.type != ParamType::String)
    report(out, file, "test.param_ref", std::string(name) + " is not a string parameter", path);
}

void check_browser_param_string(const ParamRefContext& context, std::string_view field,
                                const ParamString& value, bool (*accept)(std::string_view),
                                std::string_view expectation, Diagnostics& out) {
  const std::string path = "spec.browser." + std::string(field);
  // Plain text is judged only by `accept`, and the function returns; `accept` never sees a
  // parameter reference.
  if (const auto* plain = std::get_if<std::string>(&value.value)) {
    if (!accept(*plain))
      report(out, context.file, "test.browser",
             std::string(field) + ": " + quoted(*plain) + " " + std::string(expectation), path);
    return;
  }
  // Any value that is not plain text is a FromParam. Its name goes through the context's reference
  // check, and a format is optional; when one is given it must contain "{}".
  const auto& from = std::get<ParamString::FromParam>(value.value);
  context.check_ref(from.param, path, out);
  if (from.format && from.format->find("{}") == std::string::npos)
    report(out, context.file, "test.browser",
           std::string(field) + "'s format places the value at {}", path);
}

// Two overloads so that callers holding views or owned strings can pass a span without converting.
bool are_key_segments(std::span<const std::string_view> parts) { return all_key_segments(parts); }
bool are_key_segments(std::span<const std::string> parts) { return all_key_segments(parts); }

}  // namespace qm::spec
