// The target of `test explore start --test`: the Test's browser or desktop
// part with its parameters filled in, and the JSON form of the browser
// settings that the start request carries.
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/diagnostic.h"
#include "base/usage_error.h"
#include "cli/arg_parsers.h"
#include "commands/common.h"
#include "commands/testing/explore.h"
#include "commands/testing/test_files.h"
#include "http/api.h"
#include "output/output.h"
#include "spec/checks/test_params.h"
#include "spec/checks/value_checks.h"
#include "spec/spec_file.h"

namespace qm {

namespace {

// JSON has no form for NaN or the infinities.
Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(); }

// Latitude and longitude are always written, as null when not finite, so an infinite longitude
// becomes "longitude": null; accuracy is written only when the Geolocation has one.
Json serialize_geolocation(const spec::Geolocation& at) {
  Json out = {{"latitude", number_or_null(at.latitude)}, {"longitude", number_or_null(at.longitude)}};
  if (at.accuracy) out["accuracy"] = number_or_null(*at.accuracy);
  return out;
}

// Every cookie field except domain is always written; domain is written only when set, so a cookie
// with no domain leaves the key out instead of sending null.
Json serialize_cookie(const spec::CookieRun& cookie) {
  Json out = {{"name", cookie.name},       {"value", cookie.value},        {"path", cookie.path},
              {"secure", cookie.secure},   {"httpOnly", cookie.http_only}, {"sameSite", cookie.same_site}};
  if (cookie.domain) out["domain"] = *cookie.domain;
  return out;
}

// The hosts list is copied as given, so an empty list is sent as an empty array rather than left
// out.
Json serialize_http_auth(const spec::HttpAuthRun& auth) {
  return {{"user", auth.user}, {"password", auth.password}, {"hosts", auth.hosts}};
}

// The label names where the values came from in problem lines; values starts as an empty object so
// a server reply without a values object adds no parameters.
struct EnvironmentInUse {
  std::string label;
  Json values = Json::object();
};

// The working copy wins: a file found there is used even if the server has a different version. A
// file with load diagnostics ends the lookup with one error joining all its messages with "; ",
// without trying the server. Only when no file is found does it ask the server, and an absent
// document becomes a usage error.
Result<EnvironmentInUse> find_environment(CommandContext& ctx, const std::string& name) {
  if (std::optional<EnvironmentFile> file = TRY(find_environment_file(ctx, name))) {
    spec::SpecFileResult loaded = spec::load_spec_file(file->spec_path, file->text);
    if (const auto* findings = std::get_if<spec::Diagnostics>(&loaded)) {
      std::vector<std::string_view> messages;
      for (const Diagnostic& d : *findings) messages.push_back(d.message);
      return Error(fmt::format("{}: {}", file->spec_path, fmt::join(messages, "; ")));
    }
    // For a working-copy file, the label is the spec file's path.
    EnvironmentInUse found{file->spec_path};
    const auto& environment = std::get<spec::Environment>(std::get<spec::LoadedSpec>(loaded).object.spec);
    for (const auto& [key, value] : environment.values) found.values[key] = value;
    return found;
  }
  // The name goes through path_segment_arg so that it stays one segment of the request path.
  std::optional<Json> reply =
      TRY(api_get_json_optional(*ctx.api, "/api/v1/environments/" + TRY(path_segment_arg("--env", name)),
                                Expect::Document));
  if (!reply)
    return usage_error(
        fmt::format("--env {}: no Environment of that name in the working copy or the head revision", name));
  // The label gives the head revision the server reported, e.g. "environment staging of r12".
  EnvironmentInUse found{fmt::format("environment {} of r{}", name, cell_text(*reply, "revision"))};
  if (const Json& values = member(*reply, "values"); values.is_object()) found.values = values;
  return found;
}

// Adds the hint for filling in a parameter to the error chain of a browser or desktop setting that
// could not be resolved.
std::string give_it(const Error& missing) { return fmt::format("{}: give it with --param or --env", missing.chain()); }

}  // namespace

// Width and height are always written; deviceScaleFactor only when set (null if not finite), and
// mobile only when true, so false leaves the key out.
Json serialize_viewport(const spec::Viewport& viewport) {
  Json out = {{"width", viewport.width}, {"height", viewport.height}};
  if (viewport.device_scale_factor) out["deviceScaleFactor"] = number_or_null(*viewport.device_scale_factor);
  if (viewport.mobile) out["mobile"] = true;
  return out;
}

// startUrl and allowHosts are always present, even when allowHosts is empty; every other key
// appears only when its setting is set or its list is non-empty.
Json serialize_browser_settings(const spec::BrowserRun& browser) {
  Json out = {{"startUrl", browser.start_url}, {"allowHosts", browser.allow_hosts}};
  if (browser.viewport) out["viewport"] = serialize_viewport(*browser.viewport);
  if (browser.locale) out["locale"] = *browser.locale;
  if (browser.timezone) out["timezone"] = *browser.timezone;
  if (browser.color_scheme) out["colorScheme"] = *browser.color_scheme;
  if (!browser.permissions.empty()) out["permissions"] = browser.permissions;
  if (browser.geolocation) out["geolocation"] = serialize_geolocation(*browser.geolocation);
  if (!browser.cookies.empty()) {
    Json cookies = Json::array();
    for (const spec::CookieRun& cookie : browser.cookies) cookies.push_back(serialize_cookie(cookie));
    out["cookies"] = std::move(cookies);
  }
  if (browser.http_auth) out["httpAuth"] = serialize_http_auth(*browser.http_auth);
  return out;
}

Result<std::optional<ExploreTarget>> resolve_explore_target(CommandContext& ctx, const spec::Test& test,
                                                            std::string_view typed,
                                                            const std::optional<std::string>& environment,
                                                            const std::vector<std::string>& params) {
  // Values are layered: Test defaults first, then Environment values, then `--param` values. Each
  // later layer overwrites keys set by the earlier ones.
  spec::RunParams values = spec::default_param_values(test);
  std::vector<std::string> problems;

  std::optional<EnvironmentInUse> env;
  if (environment) {
    env = TRY(find_environment(ctx, *environment));
    if (!spec::environment_allowed(test, *environment))
      problems.push_back(fmt::format("the test does not run with environment {} (its environments: {})",
                                     *environment, fmt::join(test.environments, ", ")));
    // Only keys the Test declares as parameters are taken here; other Environment keys, such as
    // secret names, are skipped and handled below. A value that fails its check is reported and
    // the earlier value is kept.
    for (const auto& [key, value] : env->values.items()) {
      auto param = test.params.find(key);
      if (param == test.params.end()) continue;
      if (std::optional<std::string> fault = spec::check_param_value(param->second, value))
        problems.push_back(fmt::format("parameter {} from {}: {}", key, env->label, *fault));
      else
        values[key] = value;
    }
  }

  // A malformed `--param` stops the command here through TRY. Every other problem is collected so
  // that a single run reports them all.
  for (const auto& [key, text] : TRY(cli::parse_key_value_args(params))) {
    spec::ParamOutcome outcome = spec::resolve_test_param(test.secrets, test.params, key, Json(text));
    switch (outcome.kind) {
      case spec::ParamOutcome::Kind::IsSecret:
        problems.push_back(
            fmt::format("--param {}: {} is a secret; configure it in the Test or Environment instead", key, key));
        break;
      case spec::ParamOutcome::Kind::NotDeclared:
        problems.push_back(fmt::format("--param {}: the test has no parameter {}", key, key));
        break;
      // The refusal message may start with "parameter KEY: ", which is stripped so the key is not
      // repeated; "parameter n: not an integer" becomes "--param n: not an integer".
      case spec::ParamOutcome::Kind::Refused: {
        std::string_view message = outcome.message;
        if (std::string prefix = fmt::format("parameter {}: ", key); message.starts_with(prefix))
          message.remove_prefix(prefix.size());
        problems.push_back(fmt::format("--param {}: {}", key, message));
        break;
      }
      case spec::ParamOutcome::Kind::Accepted:
        values[key] = std::move(outcome.value);
        break;
    }
  }

  ExploreTarget target;
  // For each declared secret, an Environment value wins and must be a secretRef. Otherwise the
  // Test's own reference is used, and secrets of any other kind are left out of the map.
  for (const auto& [name, secret] : test.secrets) {
    if (env && env->values.contains(name)) {
      if (std::optional<std::string> ref = spec::secret_ref_of_value(env->values[name]))
        target.secrets[name] = *ref;
      else
        problems.push_back(fmt::format("secret {} from the environment: expected {{ secretRef = \"<Secret>\" }}", name));
    } else if (secret.kind == spec::SecretValue::Kind::Ref) {
      target.secrets[name] = secret.ref;
    }
  }

  // The browser and desktop parts are resolved independently, so a Test with both gets both, and
  // each failure is reported on its own.
  if (test.browser) {
    Result<spec::BrowserRun> browser = spec::resolve_browser_settings(*test.browser, values);
    if (browser) target.browser = std::move(browser).value();
    else problems.push_back(give_it(browser.error()));
  }
  if (test.desktop) {
    Result<spec::DesktopLaunch> desktop = spec::resolve_desktop_launch(*test.desktop, values);
    if (desktop) target.desktop = std::move(desktop).value();
    else problems.push_back(give_it(desktop.error()));
  }

  if (problems.empty()) return std::optional<ExploreTarget>(std::move(target));
  for (const std::string& problem : problems) write_stderr_line(ctx, fmt::format("error: {}: {}", typed, problem));
  return std::optional<ExploreTarget>();
}

}  // namespace qm
