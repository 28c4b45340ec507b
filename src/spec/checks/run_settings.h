// The browser and desktop settings of a test made concrete for one run, once
// the run's parameter values are known.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "spec/records/browser.h"
#include "spec/records/tests.h"

namespace qm::spec {

using RunParams = std::map<std::string, Json>;

struct DesktopLaunch {
  std::string app;
  std::vector<std::string> args;
  std::vector<std::string> allow_hosts;
  bool operator==(const DesktopLaunch&) const = default;
};

struct CookieRun {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::string path;
  bool secure = false;
  bool http_only = false;
  std::string same_site;
  bool operator==(const CookieRun&) const = default;
};

struct HttpAuthRun {
  std::string user;
  std::string password;
  std::vector<std::string> hosts;
  bool operator==(const HttpAuthRun&) const = default;
};

struct BrowserRun {
  std::string start_url;
  std::vector<std::string> allow_hosts;
  std::optional<Viewport> viewport;
  std::optional<std::string> locale;
  std::optional<std::string> timezone;
  std::optional<std::string> color_scheme;
  std::vector<std::string> permissions;
  std::optional<Geolocation> geolocation;
  std::vector<CookieRun> cookies;
  std::optional<HttpAuthRun> http_auth;
  bool operator==(const BrowserRun&) const = default;
};

// Whether a test may run in the named environment: any when the test names
// none, else one of its star patterns must match.
bool environment_allowed(const Test& test, std::string_view name);

// The parameters that have a default, with a copy of it: where the values
// of an explore run start.
RunParams default_param_values(const Test& test);

// Both fail at the first field whose parameter has no text value, with
// "<field>: parameter <name> has no value". Allowed hosts whose parameter
// has no value are left out instead.
Result<DesktopLaunch> resolve_desktop_launch(const TestDesktop& desktop, const RunParams& params);
Result<BrowserRun> resolve_browser_settings(const TestBrowser& browser, const RunParams& params);

}  // namespace qm::spec
