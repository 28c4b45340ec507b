/*
 * Checks the browser and desktop settings of a test and reports each fault as a diagnostic rather
 * than stopping. validate_browser_test checks the start URL and the allowHosts references, then
 * passes the remaining settings to validate_browser_settings, which runs BrowserSettingsRules
 * once. That class works out StartFacts at construction: the hosts the test may reach and whether
 * the start page is https. Its cookie and httpAuth rules compare with these facts, and when any of
 * them comes from a parameter they stay unknown and the host rules report nothing.
 * validate_desktop_test applies the same plain-text-or-reference checks to the app, its arguments
 * and allowHosts.
 */
#include "spec/checks/browser_checks.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/unicode.h"
#include "spec/checks/rule_helpers.h"
#include "spec/checks/value_checks.h"

namespace qm::spec {
namespace {

// More cookies than this is reported once, and each cookie is still checked.
constexpr size_t kMaxCookies = 50;
// Checked before the characters, so a long value fails on its length alone.
constexpr size_t kMaxCookieValueBytes = 4096;
constexpr double kMaxAccuracyMetres = 100000;

// Reported for an allowHosts reference entry that carries any format.
const char kAllowHostsForm[] =
    "an allowHosts entry is a host or { param = \"<name>\" }, without format";

// Undetermined when the start URL comes from a parameter and is known only at run time.
enum class Https { Yes, No, Undetermined };

// What the cookie and authentication rules compare with, worked out once
// per test: the hosts the test may reach (when every one is known before
// the run) and whether the start page is served over HTTPS.
struct StartFacts {
  // Set only when the start URL and every allowHosts entry are plain text, and then it holds those
  // entries plus the start URL's host. While unset, the domain and host rules are off.
  std::optional<std::vector<std::string>> known_hosts;
  Https https = Https::Undetermined;
};

// Null when the value is a parameter reference.
const std::string* plain_text(const ParamString& value) {
  return std::get_if<std::string>(&value.value);
}

// False when there is no format at all; only a format without {} counts.
bool lacks_placeholder(const ParamString::FromParam& from) {
  return from.format && from.format->find("{}") == std::string::npos;
}

StartFacts start_facts(const TestBrowser& browser) {
  StartFacts facts;
  const std::string* start = plain_text(browser.start_url);
  if (start)
    facts.https = start->size() >= 8 && start->starts_with("https://") ? Https::Yes : Https::No;
  // With an empty allowHosts, all_of is true and the known hosts are just the start URL's host.
  if (start && std::all_of(browser.allow_hosts.begin(), browser.allow_hosts.end(),
                           [](const ParamString& h) { return plain_text(h) != nullptr; })) {
    std::vector<std::string> hosts;
    for (const ParamString& host : browser.allow_hosts) hosts.push_back(*plain_text(host));
    hosts.push_back(url_host(*start));
    facts.known_hosts = std::move(hosts);
  }
  return facts;
}

// Accepts visible ASCII from 0x21 to 0x7E minus the separator characters; empty names, spaces and
// non-ASCII bytes fail.
bool is_cookie_name(std::string_view name) {
  constexpr std::string_view separators = "\"()<>@,;:\\/[]?={}";
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
    return c >= 0x21 && c <= 0x7E && separators.find(c) == std::string_view::npos;
  });
}

// Used for httpAuth.user, whose plain-text form is checked separately in check_http_auth.
bool accept_any(std::string_view) { return true; }

// Something to start, on one line.
bool is_app_text(std::string_view app) {
  // The app must be non-blank and free of NUL, LF and CR. The explicit length 3 keeps the leading
  // NUL in the set, which a plain conversion from the literal would cut off.
  return !trim_white_space(app).empty() &&
         app.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

// What a test opens (its start URL or app): a plain text must pass
// `accept`, else `fault`; a reference names a string parameter, and its
// format must have the "{}" the value goes in.
void check_target_text(std::string_view file, const Test& test, const ParamString& value,
                       std::string_view code, std::string_view field, std::string_view path,
                       bool (*accept)(std::string_view), std::string_view fault,
                       Diagnostics& out) {
  // Plain text is judged by accept alone and returns early; otherwise the value is a reference.
  if (const std::string* text = plain_text(value)) {
    if (!accept(*text)) report(out, file, code, std::string(fault), path);
    return;
  }
  const auto& from = std::get<ParamString::FromParam>(value.value);
  check_param_ref(test, file, from.param, path, out);
  if (lacks_placeholder(from))
    report(out, file, code, std::string(field) + "'s format places the value at {}", path);
}

// Reference entries of allowHosts: a whole host from a parameter, never
// pieced together with a format.
void check_allow_host_refs(std::string_view file, const Test& test,
                           std::span<const ParamString> hosts, std::string_view prefix,
                           Diagnostics& out) {
  // Plain entries are skipped and only references are checked; the index follows allowHosts order,
  // as in spec.browser.allowHosts.2.
  for (size_t i = 0; i < hosts.size(); ++i) {
    const auto* from = std::get_if<ParamString::FromParam>(&hosts[i].value);
    if (!from) continue;
    const std::string path = std::string(prefix) + std::to_string(i);
    check_param_ref(test, file, from->param, path, out);
    // Any format is rejected, even one containing {}.
    if (from->format) report(out, file, "test.allow_hosts", kAllowHostsForm, path);
  }
}

class BrowserSettingsRules {
 public:
  BrowserSettingsRules(std::string_view file, const std::map<std::string, SecretValue>& secrets,
                       const TestBrowser& browser, const ParamRefContext& context, Diagnostics& out)
      : file_(file), secrets_(secrets), b_(browser), context_(context), out_(out),
        facts_(start_facts(browser)) {}

  // Diagnostics come out in this order: viewport, locale, timezone, colorScheme, permissions,
  // geolocation, cookie count, each cookie, then httpAuth.
  void run() {
    if (b_.viewport && b_.viewport->device_scale_factor) {
      const double factor = *b_.viewport->device_scale_factor;
      // Written as a negated range so that NaN is rejected.
      if (!(factor >= 1 && factor <= 4))
        add("viewport.deviceScaleFactor is 1 to 4", "spec.browser.viewport.deviceScaleFactor");
    }
    if (b_.locale)
      check_browser_param_string(context_, "locale", *b_.locale, is_bcp47_tag,
                                 "is not a BCP 47 language tag such as en-US or de-DE", out_);
    if (b_.timezone)
      check_browser_param_string(
          context_, "timezone", *b_.timezone, is_known_time_zone,
          "is not a time zone of the tz database such as UTC or Europe/Berlin", out_);
    if (b_.color_scheme && *b_.color_scheme != "light" && *b_.color_scheme != "dark")
      add("colorScheme " + quoted(*b_.color_scheme) + " is not \"light\" or \"dark\"",
          "spec.browser.colorScheme");
    check_permissions();
    check_geolocation();
    if (b_.cookies.size() > kMaxCookies)
      add("at most " + std::to_string(kMaxCookies) + " cookies", "spec.browser.cookies");
    for (size_t i = 0; i < b_.cookies.size(); ++i) check_cookie(i, b_.cookies[i]);
    if (b_.http_auth) check_http_auth(*b_.http_auth);
  }

 private:
  void add(std::string message, std::string_view path) {
    report(out_, file_, "test.browser", std::move(message), path);
  }

  // clipboard-read gets its own message, an allowed permission listed again is reported at each
  // later index, and anything else is rejected. Example: notifications listed three times reports
  // indices 1 and 2.
  void check_permissions() {
    constexpr std::string_view allowed[] = {"geolocation", "notifications", "clipboard-write"};
    for (size_t i = 0; i < b_.permissions.size(); ++i) {
      const std::string& p = b_.permissions[i];
      const std::string path = "spec.browser.permissions." + std::to_string(i);
      if (p == "clipboard-read")
        add("permission \"clipboard-read\" is not granted: the runner's browser and its "
            "clipboard are shared by concurrent runs",
            path);
      else if (std::find(std::begin(allowed), std::end(allowed), p) != std::end(allowed)) {
        // Searches only the earlier entries, so the first occurrence is never reported.
        if (std::find(b_.permissions.begin(), b_.permissions.begin() + i, p) !=
            b_.permissions.begin() + i)
          add("permission " + quoted(p) + " is listed twice", path);
      } else {
        add("permission " + quoted(p) + " is not one of geolocation, notifications, clipboard-write",
            path);
      }
    }
  }

  void check_geolocation() {
    if (!b_.geolocation) return;
    const Geolocation& g = *b_.geolocation;
    // Written so that NaN fails each comparison.
    const bool in_range = std::fabs(g.latitude) <= 90 && std::fabs(g.longitude) <= 180 &&
                          (!g.accuracy || (*g.accuracy >= 0 && *g.accuracy <= kMaxAccuracyMetres));
    if (!in_range)
      add("geolocation is latitude \u221290 to 90, longitude \u2212180 to 180, accuracy 0 to "
          "100000 metres",
          "spec.browser.geolocation");
    // Independent of the range test, so one geolocation can get both messages.
    if (std::find(b_.permissions.begin(), b_.permissions.end(), "geolocation") ==
        b_.permissions.end())
      add("geolocation needs \"geolocation\" in permissions", "spec.browser.geolocation");
  }

  // False when the hosts are unknown, so the host rules stay silent rather than guess.
  bool outside_known_hosts(std::string_view host) const {
    return facts_.known_hosts && !host_allowed(*facts_.known_hosts, host);
  }

  void check_cookie(size_t i, const TestCookie& cookie) {
    const std::string index = std::to_string(i);
    const std::string at = "spec.browser.cookies." + index + ".";
    const std::string& n = cookie.name;
    if (!is_cookie_name(n))
      add("cookie name " + quoted(n) +
              " is not a token (letters, digits and !#$%&'*+-.^_`|~)",
          at + "name");
    check_browser_param_string(
        context_, "cookies." + index + ".value", cookie.value, is_cookie_value,
        "has characters a cookie cannot carry (space, quote, comma, semicolon, backslash, control)",
        out_);
    // An empty path fails too.
    if (cookie.path && (cookie.path->empty() || cookie.path->front() != '/'))
      add("cookie " + n + ": path starts with /", at + "path");
    if (cookie.same_site) {
      const std::string& same_site = *cookie.same_site;
      if (same_site != "Strict" && same_site != "Lax" && same_site != "None")
        add("cookie " + n + ": sameSite " + quoted(same_site) +
                " is not \"Strict\", \"Lax\" or \"None\"",
            at + "sameSite");
      // Browsers drop a SameSite=None cookie that is not secure; a start
      // URL known only at run time does not vouch for it.
      const bool secure = cookie.secure ? *cookie.secure : facts_.https == Https::Yes;
      // An explicit secure wins; otherwise only a start URL known to be https counts. Example:
      // sameSite None, no secure and a start URL from a parameter is reported.
      if (same_site == "None" && !secure)
        add("cookie " + n + ": sameSite \"None\" needs secure", at + "sameSite");
    }
    // Here an undetermined scheme counts as secure, so a __Secure- cookie fails only when secure
    // is false or the start URL is known not to be https.
    const bool effectively_secure =
        cookie.secure ? *cookie.secure : facts_.https != Https::No;
    if ((n.starts_with("__Secure-") || n.starts_with("__Host-")) && !effectively_secure)
      add("cookie " + n + ": its prefix needs secure", at + "secure");
    // Reported at the domain path even when only the path is wrong.
    if (n.starts_with("__Host-") && (cookie.domain || (cookie.path && *cookie.path != "/")))
      add("cookie " + n + ": a __Host- cookie has no domain and path /", at + "domain");
    if (cookie.domain) {
      // Leading dots are dropped, so .example.com is checked as example.com, and a domain made
      // only of dots becomes empty and fails.
      std::string_view host = *cookie.domain;
      while (host.starts_with('.')) host.remove_prefix(1);
      if (host.empty() || host.find_first_of("*:/ ") != std::string_view::npos)
        add("cookie " + n + ": domain " + quoted(*cookie.domain) + " is not a host name",
            at + "domain");
      else if (outside_known_hosts(host))
        add("cookie " + n + ": domain " + *cookie.domain + " is outside allowHosts", at + "domain");
    }
  }

  void check_http_auth(const TestHttpAuth& auth) {
    // Only a plain user is checked here. It fails when empty, when it holds a colon, which HTTP
    // Basic authentication uses to split user from password, or when it holds a control character.
    if (const std::string* user = plain_text(auth.user);
        user && (user->empty() || user->find(':') != std::string::npos || has_control_char(*user)))
      add("httpAuth.user is empty or has a colon or control character",
          "spec.browser.httpAuth.user");
    check_browser_param_string(context_, "httpAuth.user", auth.user, accept_any, "", out_);
    // The password is a key into the test's secrets map, never the password text.
    if (!secrets_.contains(auth.password))
      add("httpAuth.password names an entry of secrets; " + quoted(auth.password) + " is none",
          "spec.browser.httpAuth.password");
    for (size_t i = 0; i < auth.hosts.size(); ++i) {
      const std::string& host = auth.hosts[i];
      const std::string path = "spec.browser.httpAuth.hosts." + std::to_string(i);
      // Unlike cookie domains, a * is allowed here, so wildcard patterns pass the form test.
      if (host.empty() || host.find_first_of(" :/") != std::string::npos)
        add("httpAuth.hosts: " + quoted(host) + " is not a host pattern", path);
      else if (outside_known_hosts(host))
        add("httpAuth.hosts: " + host + " is outside allowHosts", path);
    }
  }

  std::string_view file_;
  const std::map<std::string, SecretValue>& secrets_;
  const TestBrowser& b_;
  const ParamRefContext& context_;
  Diagnostics& out_;
  // Built in the constructor from the browser argument, so it does not depend on b_ being
  // initialized first.
  const StartFacts facts_;
};

}  // namespace

// Checks the length first, then each byte against the allowed ranges; an empty value passes.
bool is_cookie_value(std::string_view text) {
  if (text.size() > kMaxCookieValueBytes) return false;
  return std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == 0x21 || (c >= 0x23 && c <= 0x2B) || (c >= 0x2D && c <= 0x3A) ||
           (c >= 0x3C && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
  });
}

void validate_browser_test(std::string_view file, const Test& test, Diagnostics& out) {
  // test.browser must be set.
  const TestBrowser& browser = *test.browser;
  check_target_text(file, test, browser.start_url, "test.start_url", "startUrl",
                    "spec.browser.startUrl", is_http_url, "startUrl must be an http(s) URL", out);
  check_allow_host_refs(file, test, browser.allow_hosts, "spec.browser.allowHosts.", out);
  // The browser settings are checked against the test's own secrets and parameters.
  validate_browser_settings(file, test.secrets, browser, ParamRefContext{test, file}, out);
}

void validate_browser_settings(std::string_view file, const std::map<std::string, SecretValue>& secrets,
                               const TestBrowser& browser, const ParamRefContext& context,
                               Diagnostics& out) {
  BrowserSettingsRules(file, secrets, browser, context, out).run();
}

void validate_desktop_test(std::string_view file, const Test& test, const TestDesktop& desktop,
                           Diagnostics& out) {
  // The app goes through the same plain-or-reference check as startUrl, with is_app_text as the
  // plain-text test.
  check_target_text(file, test, desktop.app, "test.app", "desktop.app", "spec.desktop.app",
                    is_app_text, "desktop.app names the app to start", out);
  for (size_t i = 0; i < desktop.args.size(); ++i) {
    const std::string index = std::to_string(i);
    const std::string path = "spec.desktop.args." + index;
    if (const std::string* arg = plain_text(desktop.args[i])) {
      // A plain argument fails only on a NUL byte; empty arguments are allowed.
      if (arg->find('\0') != std::string::npos)
        report(out, file, "test.desktop", "desktop.args cannot contain null bytes", path);
      continue;
    }
    const auto& from = std::get<ParamString::FromParam>(desktop.args[i].value);
    check_param_ref(test, file, from.param, path, out);
    if (lacks_placeholder(from))
      report(out, file, "test.desktop", "desktop.args." + index + "'s format places the value at {}",
             path);
  }
  // Desktop allowHosts follow the same reference rules as the browser's.
  check_allow_host_refs(file, test, desktop.allow_hosts, "spec.desktop.allowHosts.", out);
}

}  // namespace qm::spec
