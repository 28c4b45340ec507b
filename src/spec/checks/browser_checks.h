// The rules of a test's browser or desktop target: URLs and hosts, the
// browser's environment (viewport, locale, time zone, permissions,
// geolocation, cookies, HTTP authentication) and the desktop app.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "spec/checks/test_checks.h"
#include "spec/spec_file.h"

namespace qm::spec {

// For a test with a browser and no desktop.
void validate_browser_test(std::string_view file, const Test& test, Diagnostics& out);
// For a test with a desktop and no browser.
void validate_desktop_test(std::string_view file, const Test& test, const TestDesktop& desktop,
                           Diagnostics& out);
// The browser's environment; `secrets` is the test's table, which
// httpAuth.password must name an entry of.
void validate_browser_settings(std::string_view file, const std::map<std::string, SecretValue>& secrets,
                               const TestBrowser& browser, const ParamRefContext& context,
                               Diagnostics& out);

// What a cookie's value may hold (RFC 6265's cookie-octets), at most 4096
// bytes; the empty value passes.
bool is_cookie_value(std::string_view text);

}  // namespace qm::spec
