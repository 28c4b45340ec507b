#include "http/api_error.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qm {
namespace {

ApiResponse reply(uint16_t status, std::string body) {
  ApiResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Json finding(std::string message = "m") {
  return {{"level", "schema"}, {"severity", "error"}, {"code", "spec.schema"}, {"message", message}};
}

TEST(ApiError, FromProblemAndOtherBodies) {
  struct Case {
    uint16_t status;
    std::string body;
    std::string text;
    std::string code;
    std::string title;
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      {422, R"({"code":"spec.schema","title":"Invalid","detail":"2 problems"})",
       "422 2 problems (spec.schema)", "spec.schema", "Invalid", "2 problems"},
      {503, "x<html>bad gateway</html>", "503 x<html>bad gateway</html>", "", "HTTP 503",
       "x<html>bad gateway</html>"},
      {502, "", "502 HTTP 502", "", "HTTP 502", std::nullopt},
      {409, R"({"detail":"","code":"c"})", "409  (c)", "c", "HTTP 409", ""},
      {403, R"({"title":"Forbidden","code":7})", "403 Forbidden", "", "Forbidden", std::nullopt},
      {500, "\xff oops", "500 \xEF\xBF\xBD oops", "", "HTTP 500", "\xEF\xBF\xBD oops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ApiError e = parse_api_error(reply(c.status, c.body));
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.title, c.title);
    EXPECT_EQ(e.detail, c.detail);
    EXPECT_EQ(api_error_text(e), c.text);
  }
  EXPECT_EQ(parse_api_error(reply(503, "x")).body, Json("x"));
}

// Texts that are not problems are cut to one message's length with their
// size said, a proxy's page to its title, a redirect to where it points.
TEST(ApiError, PagesRedirectsAndLongTexts) {
  const std::string a999(999, 'a');
  const std::string long_detail = Json{{"detail", std::string(5000, 'd')}}.dump();
  struct Case {
    ApiResponse response;
    std::string detail;
  };
  auto with = [](uint16_t status, std::string body, HeaderList headers = {}, std::string redirect = {},
                 bool cut = false) {
    ApiResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.redirect_url = std::move(redirect);
    r.body_cut = cut;
    return r;
  };
  const Case cases[] = {
      {with(502, "\n<!DOCTYPE html><html><head><TITLE>502 Bad\n  Gateway &amp; more</TITLE></head>" +
                     std::string(5000, 'x') + "</html>"),
       "502 Bad Gateway & more"},
      {with(503, "<p>down</p>", {{"content-type", "text/html; charset=utf-8"}}), "an HTML page of 11 bytes"},
      {with(503, "<html><title></title>", {}, {}, true), "an HTML page of more than 21 bytes"},
      {with(500, std::string(5000, 'a')), std::string(1000, 'a') + "\u2026 (5000 bytes in all)"},
      {with(500, a999.substr(1) + "\u00e9"), a999.substr(1) + "\u00e9"},
      {with(500, a999 + "\u00e9b"), a999 + "\u2026 (1002 bytes in all)"},
      {with(500, std::string(1000, 'a'), {}, {}, true), std::string(1000, 'a') + "\u2026 (more than 1000 bytes in all)"},
      {with(422, long_detail), std::string(1000, 'd') + "\u2026 (5000 bytes in all)"},
      {with(302, "Found", {{"location", "/login"}}, "https://sso.example/login?next=%2F"),
       "redirected to https://sso.example/login?next=%2F (not followed)"},
      {with(307, R"({"detail":"moved for maintenance"})", {}, "https://elsewhere.example/"), "moved for maintenance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response.body.substr(0, 60));
    ApiError e = parse_api_error(c.response);
    EXPECT_EQ(e.detail, c.detail);
    EXPECT_EQ(api_error_text(e), std::to_string(c.response.status) + " " + c.detail);
  }
}

// A detail is cut only once its passwords are hidden: wherever the cut
// falls across a URL with a password, in a problem's detail, in a text body
// and in a body or a title that came cut short in transfer, no byte of the
// password is shown. The size said is the server's text's, as sent.
TEST(ApiError, AShortenedDetailShowsNoByteOfAPassword) {
  const std::string url = "http://u:PWCUT@HERE@host/x";
  auto shows_a_password_byte = [](const std::string& detail) {
    return detail.find_first_of("PWCUTHERE") != std::string::npos;
  };
  for (size_t offset = 0; offset <= url.size(); ++offset) {
    SCOPED_TRACE(offset);
    // The cut falls `offset` bytes into the URL.
    const std::string text = std::string(kMaxDetailBytes - offset, 'a') + url + " and more";
    const std::string size_said = fmt::format("\u2026 ({} bytes in all)", text.size());
    for (const ApiResponse& response : {reply(500, Json{{"detail", text}}.dump()), reply(500, text)}) {
      std::optional<std::string> detail = parse_api_error(response).detail;
      ASSERT_TRUE(detail);
      EXPECT_FALSE(shows_a_password_byte(*detail)) << *detail;
      EXPECT_TRUE(detail->ends_with(size_said)) << *detail;
      EXPECT_EQ(detail->size(), kMaxDetailBytes + size_said.size()) << *detail;
    }
    EXPECT_FALSE(shows_a_password_byte(cut_for_message(text)));

    // Cut in transfer: the text ends inside the URL.
    const std::string cut_text = "see " + url.substr(0, offset);
    for (std::string body : {cut_text, "<html><title>" + cut_text}) {
      ApiResponse cut = reply(502, body);
      cut.body_cut = true;
      std::optional<std::string> detail = parse_api_error(cut).detail;
      ASSERT_TRUE(detail);
      EXPECT_FALSE(shows_a_password_byte(*detail)) << *detail;
      EXPECT_TRUE(detail->starts_with("see")) << *detail;
    }
  }
  // A detail that fits once its password is hidden is not cut.
  const std::string fits = std::string(kMaxDetailBytes - 20, 'a') + " http://u:" + std::string(20, 'P') + "@h";
  EXPECT_EQ(parse_api_error(reply(500, fits)).detail, std::string(kMaxDetailBytes - 20, 'a') + " http://u:***@h");
}

TEST(ApiError, DiagnosticsAllOrNothingInProblemBodies) {
  Json bad = finding();
  bad.erase("message");
  Json body = {{"code", "spec.schema"}, {"diagnostics", Json::array({finding("a"), finding("b")})}};
  EXPECT_EQ(parse_api_error(reply(422, body.dump())).diagnostics.size(), 2u);
  body["diagnostics"] = Json::array({finding("a"), bad});
  EXPECT_TRUE(parse_api_error(reply(422, body.dump())).diagnostics.empty());
  // The lenient reader keeps the good one.
  auto kept = diagnostics_from_value(body["diagnostics"]);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].message, "a");

  Error err = api_error_value(parse_api_error(reply(422, body.dump())));
  err.context("sending");
  ASSERT_TRUE(err.has<ApiError>());
  EXPECT_EQ(err.find<ApiError>()->status, 422);
}

TEST(ApiError, ReadingOneFinding) {
  auto with = [](const char* key, Json value) {
    Json f = finding();
    f[key] = std::move(value);
    return f;
  };
  // Unreadable.
  for (const Json& v : {with("line", 3.0), with("line", -1), with("line", 4294967296ull),
                        with("severity", "Error"), with("level", Json::object({{"spec", 1}})),
                        with("file", 3), with("code", nullptr), Json("x"),
                        Json::array({"spec", "error", "c"})}) {
    SCOPED_TRACE(v.dump());
    EXPECT_FALSE(diagnostic_from_value(v));
  }
  // Readable.
  auto d = diagnostic_from_value(with("severity", Json::object({{"info", nullptr}})));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->severity, Severity::Info);
  d = diagnostic_from_value(with("other", 1));
  ASSERT_TRUE(d);
  d = diagnostic_from_value(Json::array({"sandbox", "warning", "c", "m", "f.toml", nullptr,
                                         4294967295u, nullptr, nullptr, nullptr, "h", "s"}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->level, Level::Sandbox);
  EXPECT_EQ(d->line, 4294967295u);
  EXPECT_EQ(d->secret, "s");
}

TEST(ApiError, DiagnosticLines) {
  auto diag = [](Level level, Severity severity) {
    Diagnostic d;
    d.level = level;
    d.severity = severity;
    d.code = "code";
    d.message = "message";
    return d;
  };
  Diagnostic full{Level::Schema, Severity::Error, "code", "message", "a.toml", "spec.targets", 3,
                  "h1", "vector", "0.40", "hash", "secret"};
  Diagnostic path_only = diag(Level::Spec, Severity::Warning);
  path_only.path = "spec.x";
  Diagnostic bare = diag(Level::Syntax, Severity::Info);
  Diagnostic host_only = diag(Level::Sandbox, Severity::Error);
  host_only.host = "h1";
  Diagnostic partial = diag(Level::Spec, Severity::Error);
  partial.line = 7;
  partial.agent_kind = "vector";
  const std::pair<Diagnostic, std::string> cases[] = {
      {full, "error [schema] a.toml:3 spec.targets [h1] [vector 0.40]: message (code)"},
      {path_only, "warning [spec] spec.x: message (code)"},
      {bare, "info [syntax] message (code)"},
      {host_only, "error [sandbox]  [h1]: message (code)"},
      {partial, "error [spec] message (code)"},
  };
  for (const auto& [d, line] : cases) EXPECT_EQ(format_diagnostic_line(d), line);
}

}  // namespace
}  // namespace qm
