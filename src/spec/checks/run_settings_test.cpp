/*
 * Checks that browser and desktop settings resolve against run parameters, fill their defaults
 * from the start URL and fail at the first field without a value. Also checks environment matching
 * and the collection of default parameter values.
 */
#include "spec/checks/run_settings.h"

#include <string>

#include <gtest/gtest.h>

namespace qm::spec {
namespace {

// plain is a literal field; from names a parameter, optionally with a format whose {} takes the
// parameter's value.
ParamString plain(std::string text) { return ParamString{std::move(text)}; }
ParamString from(std::string param, std::optional<std::string> format = std::nullopt) {
  return ParamString{ParamString::FromParam{std::move(param), std::move(format)}};
}

TEST(RunSettings, BrowserDefaultsFollowTheStartUrl) {
  TestBrowser browser;
  browser.start_url = from("base", "{}/login");
  // Three hosts: the first is reduced to its host, the second names an absent parameter and is
  // dropped, the third stays as it is.
  browser.allow_hosts = {plain("https://user@CDN.example:443/x"), from("missing"),
                         plain("api.example")};
  browser.locale = from("lang");
  TestCookie bare;  // no path, secure or sameSite
  bare.name = "sid";
  bare.value = from("sid");
  browser.cookies = {bare, TestCookie{"pref", plain("dark"), "example", "/app", false, true, "Strict"}};
  browser.http_auth = TestHttpAuth{from("user"), "pw", {}};
  browser.permissions = {"clipboard-read"};

  RunParams params = {{"base", "https://Shop.example:8443"}, {"lang", "de-DE"}, {"sid", "s1"},
                      {"user", "ann"}};
  auto run = resolve_browser_settings(browser, params);
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_EQ(run->start_url, "https://Shop.example:8443/login");
  EXPECT_EQ(run->allow_hosts, (std::vector<std::string>{"CDN.example", "api.example"}));
  EXPECT_EQ(run->locale, "de-DE");
  EXPECT_EQ(run->timezone, std::nullopt);
  // The bare cookie gets path "/", sameSite "Lax" and secure true, since the start URL is https.
  EXPECT_EQ(run->cookies[0], (CookieRun{"sid", "s1", std::nullopt, "/", true, false, "Lax"}));
  EXPECT_EQ(run->cookies[1], (CookieRun{"pref", "dark", "example", "/app", false, true, "Strict"}));
  // Empty auth hosts default to the start URL's host, with its case kept and its port dropped.
  EXPECT_EQ(run->http_auth, (HttpAuthRun{"ann", "pw", {"Shop.example"}}));
  EXPECT_EQ(run->permissions, browser.permissions);

  // Not https: cookies are not secure by default.
  params["base"] = "http://shop.example";
  run = resolve_browser_settings(browser, params);
  ASSERT_TRUE(run.ok());
  EXPECT_FALSE(run->cookies[0].secure);

  // The first field without a value is reported, in field order.
  const std::pair<const char*, const char*> missing[] = {
      {"base", "startUrl: parameter base has no value"},
      {"lang", "locale: parameter lang has no value"},
      {"sid", "cookie sid: parameter sid has no value"},
      {"user", "httpAuth.user: parameter user has no value"},
  };
  // Removing one parameter at a time makes each field the first unresolved one in turn.
  for (const auto& [name, message] : missing) {
    RunParams without = params;
    without.erase(name);
    EXPECT_EQ(resolve_browser_settings(browser, without).error().message(), message);
  }
  // A parameter that is not text counts as having no value.
  params["lang"] = 7;
  EXPECT_EQ(resolve_browser_settings(browser, params).error().message(),
            "locale: parameter lang has no value");
}

TEST(RunSettings, DesktopLaunch) {
  TestDesktop desktop{.app = plain("/usr/bin/app"),
                      .args = {plain("--open"), from("file")},
                      .allow_hosts = {from("api", "https://{}/v1"), from("none")}};
  auto launch = resolve_desktop_launch(desktop, {{"file", "a.txt"}, {"api", "api.example"}});
  ASSERT_TRUE(launch.ok());
  EXPECT_EQ(launch.value(), (DesktopLaunch{"/usr/bin/app", {"--open", "a.txt"}, {"api.example"}}));

  desktop.args = {from("file")};
  EXPECT_EQ(resolve_desktop_launch(desktop, {}).error().message(),
            "desktop.args.0: parameter file has no value");
  // app is resolved before args, so with both unresolved the app error wins.
  desktop.app = from("app");
  EXPECT_EQ(resolve_desktop_launch(desktop, {}).error().message(),
            "desktop.app: parameter app has no value");
}

TEST(RunSettings, EnvironmentsAndDefaults) {
  spec::Test test;
  EXPECT_TRUE(environment_allowed(test, "anything"));
  test.environments = {"staging", "prod-*"};
  // Matching is case-sensitive and the star may match nothing: "prod-" passes, while "prod" and
  // "Staging" do not.
  for (const char* name : {"staging", "prod-eu", "prod-"})
    EXPECT_TRUE(environment_allowed(test, name));
  for (const char* name : {"Staging", "dev", "prod"})
    EXPECT_FALSE(environment_allowed(test, name));

  test.params["a"].default_ = Json::array({1, "x"});
  // operator[] adds a parameter with no default, which default_param_values must skip.
  test.params["b"];  // no default
  test.params["c"].default_ = "y";
  EXPECT_EQ(default_param_values(test), (RunParams{{"a", Json::array({1, "x"})}, {"c", "y"}}));
}

}  // namespace
}  // namespace qm::spec
