// login, the commands registry and the dispatcher's set-up through the built
// binary, against the fake API server.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pty.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "server/fake_server.h"
#include "server/test_pki.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using test::FakeReply;
using test::FakeServer;
using test::RunOptions;
using test::run_quillctl;

RunOptions in_home(const test::TempDir& home, std::string input = "") {
  RunOptions o;
  o.env = std::map<std::string, std::string>{{"HOME", home.str()}};
  o.cwd = home.str();
  o.stdin_text = std::move(input);
  return o;
}

const nlohmann::json kAda = {{"display_name", "Ada"}, {"tenant", {{"slug", "north"}}}};

TEST(Login, ThroughAPipeStoresTheContext) {
  FakeServer server;
  server.enqueue("GET", "/api/v1/me", FakeReply::json(200, kAda));
  test::TempDir home;
  // Only the first line counts, without its line ending and blanks.
  auto r = run_quillctl({"login", "--server", server.url() + "//", "--name", "prod"},
                        in_home(home, "  qmt_abc \r\nsecond line\r\n"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "logged in to " + server.url() + " as Ada in tenant north; context prod\n");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer qmt_abc");
  EXPECT_EQ(home.read(".config/quillctl/config.toml"),
            "current = \"prod\"\n\n[contexts.prod]\nserver = \"" + server.url() +
                "\"\ntoken = \"qmt_abc\"\n");

  // Without --name the context is named after the host.
  server.enqueue("GET", "/api/v1/me", FakeReply::json(200, {{"platform", true}}));
  auto platform = run_quillctl({"login", "--server", server.url()}, in_home(home, "qmt_p"));
  EXPECT_EQ(platform.out, "logged in to " + server.url() + " as ? on the platform; context 127.0.0.1\n");

  // A password in the URL is used and stored as typed, never shown.
  const std::string host = server.url().substr(7);
  server.enqueue("GET", "/api/v1/me", FakeReply::json(200, kAda));
  auto with_password = run_quillctl({"login", "--server", "http://bob:pw123@" + host}, in_home(home, "qmt_b"));
  EXPECT_EQ(with_password.out, "logged in to http://bob:***@" + host + " as Ada in tenant north; context 127.0.0.1\n");
  EXPECT_NE(home.read(".config/quillctl/config.toml").find("server = \"http://bob:pw123@" + host + "\""),
            std::string::npos);
  EXPECT_EQ(server.requests().back().path(), "/api/v1/me");

  // A URL libcurl takes and a browser does not (a zone in an IPv6 address),
  // reached through the fake server as a proxy: the context is named after
  // the whole URL, which is listed without its password.
  const std::string zoned = "[::1%25lo]:8080";
  server.enqueue("GET", "http://[::1]:8080/api/v1/me", FakeReply::json(200, kAda));
  RunOptions through_proxy = in_home(home, "qmt_z");
  through_proxy.env->emplace("http_proxy", server.url());
  auto zoned_login = run_quillctl({"login", "--server", "http://alice:pw123@" + zoned}, through_proxy);
  const std::string shown = "http://alice:***@" + zoned;
  EXPECT_EQ(zoned_login.out, "logged in to " + shown + " as Ada in tenant north; context " + shown + "\n")
      << zoned_login.err;
  auto table = run_quillctl({"context", "list"}, in_home(home));
  EXPECT_NE(table.out.find("\n*        " + shown + "  " + shown + "\n"), std::string::npos) << table.out;
  auto json = run_quillctl({"-o", "json", "context", "list"}, in_home(home));
  EXPECT_NE(json.out.find("\"name\": \"" + shown + "\",\n    \"server\": \"" + shown + "\""), std::string::npos)
      << json.out;
  for (const std::string& listed : {table.out, json.out}) EXPECT_EQ(listed.find("pw123"), std::string::npos) << listed;
}

// Over HTTPS the server's certificate is checked against the system's roots
// and the CA file given, which the stored context keeps.
TEST(Login, OverHttpsWithTheCaFile) {
  FakeServer server(test::FakeTls::Server);
  test::TempDir home;
  home.write("ca.pem", test::test_pki().ca.cert);
  server.enqueue("GET", "/api/v1/me", FakeReply::json(200, kAda));
  auto r = run_quillctl({"login", "--server", server.url(), "--name", "tls", "--ca-cert", "ca.pem"},
                        in_home(home, "qmt_t"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "logged in to " + server.url() + " as Ada in tenant north; context tls\n");
  EXPECT_NE(home.read(".config/quillctl/config.toml").find("ca_cert = "), std::string::npos);
  EXPECT_EQ(server.requests().size(), 1u);
}

// Without the CA file the test CA is unknown: no request reaches the server.
TEST(Login, RefusesAServerItCannotTrust) {
  FakeServer server(test::FakeTls::Server);
  test::TempDir home;
  auto r = run_quillctl({"login", "--server", server.url()}, in_home(home, "qmt_t"));
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("error: "));
  EXPECT_TRUE(server.requests().empty()) << r.err;
}

TEST(Login, RefusalsAndTheirExitCodes) {
  FakeServer server;
  test::TempDir home;
  struct Case {
    std::vector<std::string> argv;
    std::string input;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"login", "--server", "HTTPS://x.example"}, "qmt_a\n", 2, "error: --server must be an http(s) URL\n"},
      {{"login", "--server", "/"}, "qmt_a\n", 2, "error: --server must be an http(s) URL\n"},
      {{"login", "--server", server.url()}, "qmx_a\n", 2, "error: an API token starts with qmt_\n"},
      {{"login", "--server", server.url()}, "", 2, "error: an API token starts with qmt_\n"},
      {{"login", "--server", server.url()}, "qmt_a\rx-evil: 1\n", 2,
       "error: an API token holds no control characters\n"},
  };
  for (const Case& c : cases) {
    auto r = run_quillctl(c.argv, in_home(home, c.input));
    EXPECT_EQ(r.code, c.code) << c.argv[2];
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Where no answer came back, the token was never looked at: the message
  // says so rather than send the user for a new token. Every answer the
  // server gave keeps the refusal of the token.
  FakeServer tls_server(test::FakeTls::Server);
  // Neither the server's password nor a proxy's is shown, however typed.
  std::string long_password;
  while (long_password.size() < 300) long_password += "pw123";
  const struct {
    std::string url;
    std::string shown;
    std::string proxy;
    const char* why;
  } unreachable[] = {
      {"http://127.0.0.1:1", "http://127.0.0.1:1", "", "nothing listens there"},
      {"http" + tls_server.url().substr(5), "http" + tls_server.url().substr(5), "", "plain HTTP spoken to a TLS port"},
      {"http://bob:pw123@127.0.0.1:1", "http://bob:***@127.0.0.1:1", "", "a password in the URL"},
      {"http://bob:pw123/x@127.0.0.1:1", "http://bob:***@127.0.0.1:1", "", "a raw '/' in the password"},
      {"http://127.0.0.1:1", "http://127.0.0.1:1", "bob:pw123@proxy:31x8", "a proxy without a scheme, port mistyped"},
      {"http://127.0.0.1:1", "http://127.0.0.1:1", "http://bob:pw123 x@proxy:3128", "a blank in a proxy's password"},
      {"http://127.0.0.1:1", "http://127.0.0.1:1", "http://bob:" + long_password + "@proxy:31x8",
       "a proxy's password past the end of libcurl's message"},
  };
  for (const auto& [url, shown, proxy, why] : unreachable) {
    RunOptions o = in_home(home, "qmt_a");
    if (!proxy.empty()) o.env->emplace("http_proxy", proxy);
    auto r = run_quillctl({"login", "--server", url}, o);
    EXPECT_EQ(r.code, 1) << why;
    EXPECT_TRUE(r.err.starts_with("error: cannot reach " + shown + ": GET " + shown + "/api/v1/me: ")) << why << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << why << r.err;
    EXPECT_EQ(r.err.find("pw123"), std::string::npos) << why << r.err;
  }
  const FakeReply answers[] = {
      FakeReply::json(401, {{"title", "Unauthorized"}}),
      FakeReply::json(403, {{"title", "Forbidden"}}),
      FakeReply::text(502, "<html>bad gateway</html>"),
      FakeReply::text(200, "<html>sign in</html>"),
  };
  for (const FakeReply& answer : answers) {
    server.enqueue("GET", "/api/v1/me", answer);
    auto refused = run_quillctl({"login", "--server", server.url()}, in_home(home, "qmt_a"));
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.starts_with("error: " + server.url() + " did not accept the token: ")) << refused.err;
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".config"));

  // The configuration cannot be written (a name that leaves no room for
  // its temporary file's): the error names the file, which is not made.
  const auto unwritable_path = home.path() / std::string(240, 'c');
  server.enqueue("GET", "/api/v1/me", FakeReply::json(200, kAda));
  RunOptions long_name = in_home(home, "qmt_a");
  long_name.env->emplace("QUILLCTL_CONFIG", unwritable_path.string());
  auto unwritable = run_quillctl({"login", "--server", server.url()}, long_name);
  EXPECT_EQ(unwritable.code, 1);
  EXPECT_TRUE(unwritable.err.starts_with("error: writing " + test::shown_path(unwritable_path) + ": "))
      << unwritable.err;
  EXPECT_FALSE(std::filesystem::exists(unwritable_path));
}

// Logins and switches into one file at the same moment: every one that
// succeeds keeps its change, none fails for another's write.
TEST(Login, AtTheSameMomentEveryContextIsKept) {
  FakeServer server;
  server.route("GET", "/api/v1/me", [](const test::FakeRequest&) { return FakeReply::json(200, kAda); });
  test::TempDir home;
  ASSERT_EQ(run_quillctl({"login", "--server", server.url(), "--name", "base"}, in_home(home, "qmt_a")).code, 0);
  constexpr int kLogins = 20;
  constexpr int kSwitches = 5;
  std::vector<test::RunResult> results(kLogins + kSwitches);
  std::vector<std::thread> runs;
  for (int i = 0; i < kLogins + kSwitches; ++i)
    runs.emplace_back([&, i] {
      std::vector<std::string> argv = {"context", "use", "base"};
      if (i < kLogins) argv = {"login", "--server", server.url(), "--name", "c" + std::to_string(i)};
      results[i] = run_quillctl(argv, in_home(home, "qmt_a"));
    });
  for (std::thread& t : runs) t.join();
  for (const test::RunResult& r : results) EXPECT_EQ(r.code, 0) << r.err;
  const std::string config = home.read(".config/quillctl/config.toml");
  for (int i = 0; i < kLogins; ++i)
    EXPECT_NE(config.find("[contexts.c" + std::to_string(i) + "]\n"), std::string::npos) << i << "\n" << config;
  EXPECT_NE(config.find("[contexts.base]\n"), std::string::npos) << config;
  // Neither a lock nor a temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path() / ".config/quillctl"), {}), 1);
}

// A write of the file killed before its rename leaves its temporary file, a
// full copy of every token. The next change of the file (a login, a switch)
// removes such files, and nothing else that lies beside it: not the one of
// a write still running either.
TEST(Login, LeftoverCopiesOfTheFileGoAtTheNextChange) {
  FakeServer server;
  server.route("GET", "/api/v1/me", [](const test::FakeRequest&) { return FakeReply::json(200, kAda); });
  test::TempDir home;
  ASSERT_EQ(run_quillctl({"login", "--server", server.url(), "--name", "base"}, in_home(home, "qmt_a")).code, 0);
  const std::vector<std::string> leftovers = {".config.toml.0123456789ab.tmp", ".config.toml.fedcba987654.tmp"};
  // Not the temporary name of a write of this file (whose hex digits are
  // lower-case; Windows would take another case of a leftover's name for
  // the same name).
  const std::vector<std::string> kept = {".config.toml.ABCDEF012345.tmp", ".config.toml.tmp",
                                         ".other.toml.0123456789ab.tmp", "config.toml.bak"};
  const std::vector<std::vector<std::string>> changes = {
      {"login", "--server", server.url(), "--name", "second"}, {"context", "use", "base"}};
  // The copy of a write still running stays; released (its writer gone),
  // it goes with the next change.
  std::optional<test::HeldFile> held;
  for (const std::vector<std::string>& argv : changes) {
    for (const std::string& name : leftovers) home.write(".config/quillctl/" + name, "token = \"qmt_old\"\n");
    for (const std::string& name : kept) home.write(".config/quillctl/" + name, "mine\n");
    const std::string live = ".config.toml." + std::string(12, held ? 'b' : 'a') + ".tmp";
    held.emplace(home.path() / ".config/quillctl" / live, "token = \"qmt_old\"\n");
    test::RunResult r = run_quillctl(argv, in_home(home, "qmt_b"));
    ASSERT_EQ(r.code, 0) << argv[0] << ": " << r.err;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home.path() / ".config/quillctl"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = kept;
    expected.push_back("config.toml");
    expected.push_back(live);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << argv[0];
  }
}

// A server whose authority is not trusted: the two-line message that points
// to --ca-cert; with the CA given, the same login goes through.
TEST(Login, AnUntrustedServerCertificateNamesTheCaOption) {
  FakeServer server(test::FakeTls::Server);
  test::TempDir home;
  auto r = run_quillctl({"login", "--server", server.url()}, in_home(home, "qmt_a\n"));
  EXPECT_EQ(r.code, 1);
  const std::string head = "error: cannot reach " + server.url() + " over TLS: ";
  const std::string tail = "\nIf the server uses a private CA, pass it with --ca-cert FILE (or QUILLCTL_CA_CERT).\n";
  EXPECT_TRUE(r.err.starts_with(head) && r.err.ends_with(tail)) << r.err;
  EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - tail.size()) << r.err;  // the cause takes one line
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".config"));

  home.write("ca.pem", test::test_pki().ca.cert);
  server.enqueue("GET", "/api/v1/me", FakeReply::json(200, kAda));
  r = run_quillctl({"login", "--server", server.url(), "--ca-cert", "ca.pem"}, in_home(home, "qmt_a\n"));
  EXPECT_EQ(r.code, 0) << r.err;
}

// A CA file that does not vouch for the server is refused with the same
// hint, whatever words the TLS library finds for it.
TEST(Login, ACaFileThatDoesNotVouchForTheServerNamesTheCaOption) {
  FakeServer server(test::FakeTls::Server);
  test::TempDir home;
  home.write("other.pem", test::test_pki().other_ca.cert);
  auto r = run_quillctl({"login", "--server", server.url(), "--ca-cert", "other.pem"}, in_home(home, "qmt_a\n"));
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("error: cannot reach " + server.url() + " over TLS: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nIf the server uses a private CA, pass it with --ca-cert FILE (or QUILLCTL_CA_CERT).\n"))
      << r.err;
  EXPECT_TRUE(server.requests().empty());
}

#ifndef _WIN32
// A pseudo-terminal: POSIX systems only.
TEST(Login, ThroughATerminalPromptsWithoutEcho) {
  FakeServer server;
  server.enqueue("GET", "/api/v1/me", FakeReply::json(200, kAda));
  test::TempDir home;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("HOME", home.str().c_str(), 1);
    execl(QM_QUILLCTL_PATH, "quillctl", "login", "--server", server.url().c_str(), nullptr);
    _exit(127);
  }
  bool typed = false;
  test::RunResult r = test::read_terminal(master, pid, [&](const std::string& shown) {
    if (!typed && shown.find("API token (qmt_\u2026): ") != std::string::npos) {
      ASSERT_EQ(write(master, "qmt_secret\n", 11), 11);
      typed = true;
    }
  });
  close(master);
  const std::string& shown = r.out;
  EXPECT_TRUE(typed) << shown;
  EXPECT_EQ(r.code, 0) << shown;
  EXPECT_EQ(shown.find("qmt_secret"), std::string::npos) << shown;
  EXPECT_NE(shown.find("logged in to " + server.url() + " as Ada"), std::string::npos) << shown;
  EXPECT_NE(home.read(".config/quillctl/config.toml").find("token = \"qmt_secret\""), std::string::npos);
}
#endif

TEST(Commands, TableAndDocument) {
  test::TempDir home;
  auto table = run_quillctl({"-o", "json", "commands"}, in_home(home));
  EXPECT_EQ(table.code, 0);
  // Column widths follow the longest command path, which grows as groups
  // are added; compare the cells with the padding squeezed out.
  auto squeezed = [](std::string text) {
    std::string out;
    for (char c : text)
      if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
    return out;
  };
  std::string rows = squeezed(table.out);
  EXPECT_TRUE(rows.starts_with("COMMAND EFFECT PURPOSE\n"
                               "login remote-read Store a context")) << table.out;
  EXPECT_NE(rows.find("\ncontext use local-stage Make a context current\n"), std::string::npos);

  auto doc = run_quillctl({"commands", "--json"}, in_home(home));
  EXPECT_EQ(doc.code, 0);
  auto parsed = nlohmann::json::parse(doc.out);
  EXPECT_EQ(parsed["program"], "quillctl");
  EXPECT_EQ(parsed["version"], "1.0.0-rc.9");
  EXPECT_EQ(parsed["global_args"].size(), 3u);
  for (const auto& command : parsed["commands"]) {
    EXPECT_FALSE(command["usage"].get<std::string>().starts_with("Usage: "));
    for (const auto& arg : command["args"]) EXPECT_NE(arg["name"], "help");
  }
  auto assistant = run_quillctl({"commands", "--json", "--assistant"}, in_home(home));
  EXPECT_EQ(nlohmann::json::parse(assistant.out)["program"], "qm");
}

TEST(Dispatcher, SetUpFailuresExitOneBeforeAnyHandler) {
  test::TempDir home;
  home.write(".config/quillctl/config.toml", "not toml = = =");
  auto broken = run_quillctl({"commands"}, in_home(home));
  EXPECT_EQ(broken.code, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_TRUE(broken.err.starts_with("error: reading ")) << broken.err;

  test::TempDir clean;
  auto ghost = run_quillctl({"commands", "--context", "ghost"}, in_home(clean));
  EXPECT_EQ(ghost.code, 1);
  EXPECT_EQ(ghost.err, "error: no context ghost\n");

}

#ifndef _WIN32
// A libcurl built on another TLS library would be handed the program's
// OpenSSL objects: it is refused when it is opened, naming its file and its
// TLS library, and nothing is sent.
TEST(Dispatcher, ALibcurlOnAnotherTlsLibraryIsRefused) {
  FakeServer server;
  test::TempDir home;
  RunOptions options = test::server_run_options(server.url(), home.str());
  options.extra_env["LD_LIBRARY_PATH"] = QM_FAKE_LIBCURL_DIR;
  test::RunResult r = run_quillctl({"hosts"}, options);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: cannot load libcurl: " QM_FAKE_LIBCURL_DIR
                   "/libcurl.so.4 uses GnuTLS/3.7.9; quillctl needs libcurl built on OpenSSL 3\n");
  EXPECT_TRUE(server.requests().empty());
}
#endif

// A CA file that does not read is the failure of the first request, not of
// every command: those that send nothing run.
TEST(Dispatcher, TheCaFileIsReadByTheFirstRequest) {
  test::TempDir clean;
  const std::string missing = (clean.path() / "missing.pem").string();
  RunOptions o = test::server_run_options("http://127.0.0.1:1", clean.str());
  o.extra_env["QUILLCTL_CA_CERT"] = missing;
  auto local = run_quillctl({"commands"}, o);
  EXPECT_EQ(local.code, 0) << local.err;
  EXPECT_EQ(local.err, "");
  auto remote = run_quillctl({"hosts"}, o);
  EXPECT_EQ(remote.code, 1);
  EXPECT_EQ(remote.out, "");
  EXPECT_TRUE(remote.err.starts_with("error: reading " + missing + ": ")) << remote.err;
}

TEST(Login, ARelativeCaFromTheEnvironmentIsStoredAbsolute) {
  FakeServer server(test::FakeTls::Server);
  server.enqueue("GET", "/api/v1/me", FakeReply::json(200, kAda));
  server.enqueue("GET", "/api/v1/tenant", FakeReply::json(200, {{"slug", "north"}}));
  test::TempDir home;
  const auto ca = home.write("tls.crt", test::test_pki().ca.cert);
  RunOptions o = in_home(home, "qmt_a\n");
  o.extra_env["QUILLCTL_CA_CERT"] = "tls.crt";
  auto login = run_quillctl({"login", "--server", server.url(), "--name", "tls"}, o);
  ASSERT_EQ(login.code, 0) << login.err;
  // TOML escapes a backslash as JSON does.
  EXPECT_NE(home.read(".config/quillctl/config.toml").find("ca_cert = " + test::json_text(test::shown_path(ca))),
            std::string::npos)
      << home.read(".config/quillctl/config.toml");

  // Used from another folder later, it still names the file.
  RunOptions elsewhere = in_home(home);
  elsewhere.cwd = "/";
  auto later = run_quillctl({"-o", "json", "tenant", "show"}, elsewhere);
  EXPECT_EQ(later.code, 0) << later.err;
}

}  // namespace
}  // namespace qm
