// The dispatcher in-process, with a handler that asks the fake server: how a
// refused request is reported in table and JSON mode, and its exit codes.
#include <gtest/gtest.h>

#include "cli/dispatch.h"
#include "http/api.h"
#include "output/output.h"
#include "server/fake_server.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using test::FakeReply;
using test::FakeServer;

const cli::TopCommand kAsk{
    .name = "ask",
    .help = "Ask the server",
    .kind = cli::TopCommand::Kind::Plain,
    .run = [](std::any&, CommandContext& ctx) -> cli::HandlerOutcome {
      Json answer = TRY(api_get_json(*ctx.api, "/api/v1/ask").context("asking"));
      TRY(write_stdout_line(ctx, answer.dump()));
      return answer.value("code", 0);
    },
};

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// The dispatcher owns its writers and drops them when it returns, so what
// they take is kept outside.
class SinkWriter final : public Writer {
 public:
  explicit SinkWriter(std::string& sink) : Writer(false), sink_(sink) {}

 protected:
  Status write_bytes(std::string_view bytes) override {
    sink_.append(bytes);
    return {};
  }

 private:
  std::string& sink_;
};

// Prints half a line, then runs out of memory.
const cli::TopCommand kExhaust{
    .name = "exhaust",
    .help = "Run out of memory",
    .kind = cli::TopCommand::Kind::Plain,
    .run = [](std::any&, CommandContext& ctx) -> cli::HandlerOutcome {
      TRY(write_stdout(ctx, "NAME  "));
      throw std::bad_alloc();
    },
};

// `user_info` goes into the server's URL ("alice:pw" for "http://alice:pw@HOST").
Outcome dispatch(const FakeServer& server, bool json, const cli::TopCommand& command = kAsk,
                 std::string_view user_info = "") {
  test::TempDir home;
  cli::EnvSettings env;
  env.config_path = home.path() / "config.toml";
  env.server = user_info.empty() ? server.url() : "http://" + std::string(user_info) + "@" + server.url().substr(7);
  env.token = "qmt_t";
  Outcome outcome{0, "", ""};
  cli::OutputContext out;
  out.stdout = std::make_unique<SinkWriter>(outcome.out);
  out.stderr = std::make_unique<SinkWriter>(outcome.err);
  out.stdin = std::make_unique<MemoryReader>("");
  cli::Cli cli;
  cli.command = &command;
  cli.global.output = json ? cli::OutputFormat::Json : cli::OutputFormat::Table;
  outcome.code = cli::run_command(std::move(out), std::move(cli), env);
  return outcome;
}

TEST(Dispatcher, ApiErrorsWithDiagnostics) {
  const nlohmann::json problem = {
      {"title", "Invalid"},
      {"detail", "2 problems"},
      {"code", "spec.schema"},
      {"diagnostics",
       {{{"level", "schema"}, {"severity", "error"}, {"code", "a.b"}, {"message", "first"}},
        {{"level", "spec"}, {"severity", "warning"}, {"code", "c.d"}, {"message", "second"}}}}};
  for (int status : {409, 412, 422, 400, 500}) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(status);
      FakeServer server;
      server.route("GET", "/api/v1/ask", [&](const test::FakeRequest&) { return FakeReply::json(status, problem); });
      Outcome r = dispatch(server, json);
      EXPECT_EQ(r.code, status == 409 || status == 412 || status == 422 ? 3 : 1);
      // Only the API error's own text: the context around it is not shown.
      std::vector<std::string> lines;
      for (size_t start = 0, end; (end = r.err.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(r.err.substr(start, end - start));
      ASSERT_EQ(lines.size(), 3u) << r.err;
      EXPECT_EQ(lines[0], "error: " + std::to_string(status) + " 2 problems (spec.schema)");
      EXPECT_TRUE(lines[1].starts_with("  ") && lines[1].find("first") != std::string::npos) << lines[1];
      EXPECT_TRUE(lines[2].starts_with("  ") && lines[2].find("second") != std::string::npos) << lines[2];
      if (json)
        EXPECT_EQ(r.out, json::dump_pretty(problem) + "\n");
      else
        EXPECT_EQ(r.out, "");
    }
  }
}

// A reply without a problem body says where it came from on the line after
// the error; a proxy's page shows only its title, a redirect where it points.
// A password in the server's URL is shown as "***" in either.
TEST(Dispatcher, FailuresWithoutAProblemBodyNameTheRequest) {
  struct Case {
    FakeReply reply;
    std::string error;
  };
  const std::string page = "<html><head><title>502 Bad Gateway</title></head><body>" + std::string(4000, '.') +
                           "</body></html>";
  const Case cases[] = {
      {FakeReply::text(404, ""), "404 HTTP 404"},
      {FakeReply::text(502, page, {{"content-type", "text/html"}}), "502 502 Bad Gateway"},
      {FakeReply::text(302, "", {{"location", "/login"}}), "302 redirected to {url}/login (not followed)"},
  };
  for (const Case& c : cases) {
    for (auto [typed, shown] : {std::pair{"", ""}, std::pair{"alice:hunter2", "alice:***@"}}) {
      FakeServer server;
      server.enqueue("GET", "/api/v1/ask", c.reply);
      Outcome r = dispatch(server, false, kAsk, typed);
      const std::string url = "http://" + std::string(shown) + server.url().substr(7);
      std::string error = c.error;
      if (size_t at = error.find("{url}"); at != std::string::npos) error.replace(at, 5, url);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, "error: " + error + "\n  GET " + url + "/api/v1/ask\n");
    }
  }
}

TEST(Dispatcher, HandlerExitCodesAndPlainErrors) {
  FakeServer server;
  server.enqueue("GET", "/api/v1/ask", FakeReply::json(200, {{"code", 4}}));
  Outcome ok = dispatch(server, false);
  EXPECT_EQ(ok.code, 4);
  EXPECT_EQ(ok.out, "{\"code\":4}\n");
  EXPECT_EQ(ok.err, "");

  FakeServer broken;
  broken.set_keep_alive(false);
  broken.route("GET", "/api/v1/ask", [](const test::FakeRequest&) { return FakeReply::dropped(); });
  Outcome failed = dispatch(broken, true);
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(failed.err.starts_with("error: asking: ")) << failed.err;
}

// A failed allocation ends the command with a message and exit code 1, not
// an abort; what it printed before is not taken for a success.
TEST(Dispatcher, RunningOutOfMemoryIsAnError) {
  FakeServer server;
  for (bool json : {false, true}) {
    Outcome r = dispatch(server, json, kExhaust);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "NAME  ");
    EXPECT_EQ(r.err, "error: out of memory\n");
  }
}

}  // namespace
}  // namespace qm
