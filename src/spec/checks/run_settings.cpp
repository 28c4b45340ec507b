/*
 * Makes a test's browser and desktop settings concrete for one run by resolving each parameterised
 * field against the run's values. resolve_field turns an unresolved field into an error naming
 * that field, and TRY returns it at once, so the first such field in resolution order decides the
 * message. Allowed hosts go through resolve_hosts, which drops unresolved entries instead of
 * failing. Cookie security and the default HTTP auth hosts derive from the resolved start URL, so
 * it is resolved first.
 */
#include "spec/checks/run_settings.h"

#include <fmt/format.h>

#include "spec/checks/value_checks.h"

namespace qm::spec {
namespace {

// Empty when the field is plain text; used only to name the parameter in the error message.
std::string param_name(const ParamString& text) {
  const auto* from = std::get_if<ParamString::FromParam>(&text.value);
  return from ? from->param : std::string();
}

Result<std::string> resolve_field(const ParamString& text, const RunParams& params,
                                  std::string_view label) {
  if (auto value = resolve_param_string(text, params)) return *std::move(value);
  return Error(fmt::format("{}: parameter {} has no value", label, param_name(text)));
}

std::vector<std::string> resolve_hosts(const std::vector<ParamString>& entries,
                                       const RunParams& params) {
  std::vector<std::string> hosts;
  for (const ParamString& entry : entries)
    if (auto text = resolve_param_string(entry, params)) hosts.push_back(url_host(*text));
  return hosts;
}

}  // namespace

bool environment_allowed(const Test& test, std::string_view name) {
  if (test.environments.empty()) return true;
  for (const std::string& pattern : test.environments)
    if (star_pattern_matches(pattern, name)) return true;
  return false;
}

RunParams default_param_values(const Test& test) {
  RunParams values;
  for (const auto& [name, param] : test.params)
    if (param.default_) values.emplace(name, *param.default_);
  return values;
}

Result<DesktopLaunch> resolve_desktop_launch(const TestDesktop& desktop, const RunParams& params) {
  DesktopLaunch out;
  out.app = TRY(resolve_field(desktop.app, params, "desktop.app"));
  for (size_t i = 0; i < desktop.args.size(); ++i)
    out.args.push_back(TRY(resolve_field(desktop.args[i], params, fmt::format("desktop.args.{}", i))));
  out.allow_hosts = resolve_hosts(desktop.allow_hosts, params);
  return out;
}

Result<BrowserRun> resolve_browser_settings(const TestBrowser& browser, const RunParams& params) {
  BrowserRun out;
  out.start_url = TRY(resolve_field(browser.start_url, params, "startUrl"));
  out.allow_hosts = resolve_hosts(browser.allow_hosts, params);
  if (browser.locale) out.locale = TRY(resolve_field(*browser.locale, params, "locale"));
  if (browser.timezone) out.timezone = TRY(resolve_field(*browser.timezone, params, "timezone"));
  // Cookies without an explicit secure flag are secure only when the resolved start URL uses
  // https.
  const bool secure_default = out.start_url.starts_with("https://");
  for (const TestCookie& cookie : browser.cookies) {
    CookieRun run;
    run.name = cookie.name;
    run.value = TRY(resolve_field(cookie.value, params, "cookie " + cookie.name));
    run.domain = cookie.domain;
    run.path = cookie.path.value_or("/");
    run.secure = cookie.secure.value_or(secure_default);
    run.http_only = cookie.http_only;
    run.same_site = cookie.same_site.value_or("Lax");
    out.cookies.push_back(std::move(run));
  }
  if (browser.http_auth) {
    HttpAuthRun auth;
    auth.user = TRY(resolve_field(browser.http_auth->user, params, "httpAuth.user"));
    auth.password = browser.http_auth->password;
    // With no hosts listed, auth applies to the start URL's host alone; the password is taken as
    // written, not resolved.
    auth.hosts = browser.http_auth->hosts.empty() ? std::vector{url_host(out.start_url)}
                                                  : browser.http_auth->hosts;
    out.http_auth = std::move(auth);
  }
  out.viewport = browser.viewport;
  out.color_scheme = browser.color_scheme;
  out.permissions = browser.permissions;
  out.geolocation = browser.geolocation;
  return out;
}

}  // namespace qm::spec
