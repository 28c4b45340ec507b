// `agent enroll` through the built binary, with the fake server as the agent
// listener. Every file is written below a temporary root or home.
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "base/os/host.h"
#include "base/os/path.h"
#include "e2e/api_fixture.h"
#include "e2e/server/test_pki.h"
#include "support/platform.h"
#include "support/special_files.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeReply;
using test::FakeRequest;

#ifndef _WIN32
// `text` with every "{r}" as `root` and every "{h}" as `home`: the folders
// of one run in the texts of a table.
std::string with_folders(std::string text, const std::string& root, const std::string& home = {}) {
  for (size_t at; (at = text.find("{r}")) != std::string::npos;) text.replace(at, 3, root);
  for (size_t at; (at = text.find("{h}")) != std::string::npos;) text.replace(at, 3, home);
  return text;
}
#endif

struct FileState {
  unsigned mode = 0;
  unsigned gid = 0;
};

#ifdef _WIN32
// Windows has neither permission bits nor groups: an access list stands in.
FileState file_state(const fs::path&) { return {}; }
#else
FileState file_state(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_gid)};
}
#endif

// The values of the named headers, in the order they were sent.
std::vector<std::string> headers_of(const FakeRequest& request, std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (const auto& [name, value] : request.headers)
    for (std::string_view wanted : names)
      if (name == wanted) out.push_back(name + ": " + value);
  return out;
}

class Enroll : public test::ApiCommandTest {
 protected:
  test::TempDir root;
  // A group the test may hand files to whoever runs it: its own.
#ifdef _WIN32
  unsigned group = 0;
#else
  unsigned group = static_cast<unsigned>(::getegid());
#endif

  void SetUp() override {
    root.write("etc/group", "root:x:0:\ntelegraf:x:" + std::to_string(group) + ":\nvector:x:" +
                                std::to_string(group) + ":\nlogstash:x:" + std::to_string(group) +
                                ":\nalloy:x:" + std::to_string(group) + ":\n");
  }

  // The umask enrollments run under; the test's own when none.
  std::optional<unsigned> child_umask;

  test::RunResult enroll(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {"agent", "enroll"});
    test::RunOptions options = test::server_run_options(server.url(), home.str());
    options.extra_env = std::move(env);
    options.umask = child_umask;
    // A run that blocks or takes memory without end fails, never hangs.
    options.time_limit = std::chrono::seconds(60);
    options.memory_limit = uint64_t{1} << 30;
    return test::run_quillctl(args, options);
  }
  void answer(const std::string& kind, json body) {
    server.enqueue("POST", "/agent/v1/" + kind + "/enroll", FakeReply::json(200, std::move(body)));
  }
  // What the root holds, as "relative path (mode): bytes" lines, the group
  // file left out.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
      if (entry.is_symlink() || !entry.is_regular_file() || entry.path() == root.path() / "etc/group") continue;
      FileState st = file_state(entry.path());
      std::string rel = fs::relative(entry.path(), root.path()).string();
      out[rel + " " + fmt_mode(st.mode) + (st.mode & 070 ? " group" : "")] =
          root.read(rel);
    }
    return out;
  }
  static std::string fmt_mode(unsigned mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", mode);
    return buf;
  }
};

TEST_F(Enroll, ArgumentErrorsSendNothing) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"elastic-agent", "--token", "qme_t"}, "elastic-agent"},
      {{"telegraf"}, "--token"},
      {{"telegraf", "--token", "qme_t", "--cert", "c.pem"}, "--key"},
      {{"telegraf", "--token", "qme_t", "--key", "k.pem"}, "--cert"},
      {{"telegraf", "--token", "qme_t", "--reuse"}, "--out"},
      {{"telegraf", "--token", "qme_t", "--format", "yaml"}, "yaml"},
      {{"logstash", "--token", "qme_t", "--format", "env"},
       "error: --format and --telegraf-bin apply only to telegraf\n"},
      {{"vector", "--token", "qme_t", "--telegraf-bin", "/t"},
       "error: --format and --telegraf-bin apply only to telegraf\n"},
  };
  for (const auto& [args, message] : cases) {
    auto r = enroll(args);
    EXPECT_EQ(r.code, 2) << args[0];
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  EXPECT_TRUE(server.requests().empty());

  test::RunOptions no_server;
  no_server.env = std::map<std::string, std::string>{{"HOME", home.str()}};
  no_server.cwd = home.str();
  auto r = test::run_quillctl({"agent", "enroll", "telegraf", "--token", "qme_t"}, no_server);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: no agent URL: give --agent-url or log in\n");
}

TEST_F(Enroll, HelpNamesTheTokenVariableButNeverItsValue) {
  // The agent URL is shown, but for its password, however it is typed.
  for (const char* before : {"http://", " http://", "\thttp://", "//"}) {
    auto r = enroll({"--help"}, {{"QUILLMESH_ENROLLMENT_TOKEN", "qme_secret"},
                                 {"QUILLCTL_AGENT_URL", std::string(before) + "alice:hunter2@agents"}});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("QUILLMESH_ENROLLMENT_TOKEN"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("qme_secret"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("QUILLCTL_AGENT_URL=" + std::string(before) + "alice:***@agents]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Enrollment token (qme_…)"), std::string::npos) << r.out;
  }
}

TEST_F(Enroll, TelegrafRequestAndDelivery) {
  json reply = {{"env", "TELEGRAF_CONTROLLER_TOKEN=agent-tok\nQUILLMESH_INSTANCE_ID=i-1\n"},
                {"instance_id", "i-1"},
                {"pending_approval", true}};
  answer("telegraf", reply);
  auto r = enroll({"telegraf", "--hostname", "web-1", "--token", "qme_line"}, {{"QUILLMESH_ENROLLMENT_TOKEN", "qme_env"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, reply["env"].get<std::string>());
  const std::vector<FakeRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const FakeRequest& sent = requests[0];
  EXPECT_EQ(sent.method + " " + sent.target, "POST /agent/v1/telegraf/enroll");
  EXPECT_EQ(headers_of(sent, {"content-type", "authorization", "accept", "idempotency-key"}),
            (std::vector<std::string>{"content-type: application/json", "authorization: Bearer qme_line",
                                      "accept: application/json"}));
  json body = json::parse(sent.body);
  EXPECT_TRUE(body["arch"] == "x86_64" || body["arch"] == "aarch64") << sent.body;
  body.erase("arch");
  EXPECT_EQ(body, (json{{"hostname", "web-1"}, {"os", std::string(os::kOsName)}, {"tls_cert", nullptr}, {"tls_key", nullptr}}));

  // To a file: the environment file for the service's group, the property
  // list for its owner only.
  answer("telegraf", reply);
  answer("telegraf", reply);
  r = enroll({"telegraf", "--hostname", "web-1", "--out", "agent.env", "--root", root.str()},
             {{"QUILLMESH_ENROLLMENT_TOKEN", "qme_env"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "enrolled web-1 as i-1 (pending approval); wrote " + path_to_utf8(home.path() / "agent.env") + "\n");
  EXPECT_EQ(home.read("agent.env"), reply["env"].get<std::string>());
  test::expect_mode(home.path() / "agent.env", 0640);
  EXPECT_EQ(file_state(home.path() / "agent.env").gid, group);
  r = enroll({"telegraf", "--hostname", "web-1", "--out", "agent.PLIST", "--agent-url", server.url() + "//",
              "--root", root.str(), "-o", "json"},
             {{"QUILLMESH_ENROLLMENT_TOKEN", "qme_env"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), reply);
  test::expect_mode(home.path() / "agent.PLIST", 0600);
  EXPECT_NE(home.read("agent.PLIST").find("<string>" + server.url() + "/agent/v1/telegraf/config</string>"),
            std::string::npos);
  EXPECT_NE(home.read("agent.PLIST").find("<string>agent-tok</string>"), std::string::npos);
}

TEST_F(Enroll, ClientIdentityReachesAListenerThatDemandsIt) {
  test::FakeServer listener(test::FakeTls::RequireClientCert);
  const test::TestPki& pki = test::test_pki();
  home.write("c.pem", pki.client.cert);
  home.write("k.pem", pki.client.key);
  home.write("agent.env", "TELEGRAF_CONTROLLER_TOKEN=old\n");
  listener.enqueue("GET", "/agent/v1/telegraf/config", FakeReply::text(200, ""));
  listener.enqueue("POST", "/agent/v1/telegraf/enroll", FakeReply::json(200, {{"env", "E=1\n"}}));
  std::map<std::string, std::string> env = {{"QUILLCTL_CA_CERT", home.write("ca.pem", pki.ca.cert).string()}};
  const std::vector<std::string> base = {"telegraf", "--token", "qme_t", "--hostname", "h", "--agent-url", listener.url()};

  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return enroll(args, env);
  };
  auto r = with({"--cert", "c.pem", "--key", "k.pem", "--reuse", "--out", "agent.env", "--root", root.str()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "h is still enrolled; kept " + path_to_utf8(home.path() / "agent.env") + "\n");
  r = with({"--cert", "c.pem", "--key", "k.pem"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "E=1\n");
  const std::vector<FakeRequest> requests = listener.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const FakeRequest& request : requests) EXPECT_EQ(request.client_certificate, "quillctl test agent");
  EXPECT_EQ(json::parse(requests[1].body)["tls_cert"], test::shown_path(home.path() / "c.pem"));
  // Without the identity the listener turns the connection away.
  r = with({});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(listener.requests().size(), 2u);
}

TEST_F(Enroll, AnAnswerThatIsNotJsonWritesNothing) {
  server.enqueue("POST", "/agent/v1/vector/enroll", FakeReply::text(200, "ok"));
  server.enqueue("POST", "/agent/v1/vector/enroll", FakeReply::json(403, {{"detail", "token expired"}}));
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> args = {"vector", "--token", "qme_t", "--hostname", "h", "--root", root.str()};
    // Vector's Windows service is set up by its installer: only --out there.
    if (os::kOsName == "windows") args.insert(args.end(), {"--out", "vector.toml"});
    auto r = enroll(args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(tree().empty());
    EXPECT_FALSE(fs::exists(home.path() / "vector.toml"));
  }
  EXPECT_EQ(server.requests().size(), 2u);  // never repeated
}

TEST_F(Enroll, QuillmeshAgentToStandardOutputAndOwnerOnlyFile) {
  json reply = {{"token", "a-tok"}, {"instance_id", "i-9"}};
  answer("quillmesh-agent", reply);
  answer("quillmesh-agent", reply);
  auto r = enroll({"quillmesh-agent", "--token", "qme_t", "--hostname", "h", "--agent-url", server.url() + "/"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "QUILLMESH_SERVER_URL=" + server.url() + "/\nQUILLMESH_AGENT_TOKEN=a-tok\nQUILLMESH_INSTANCE_ID=i-9\n");
  EXPECT_EQ(json::parse(server.requests()[0].body)["version"], "1.0.0-rc.9");
  r = enroll({"quillmesh-agent", "--token", "qme_t", "--hostname", "h", "--out", "q.env", "--root", root.str()});
  ASSERT_EQ(r.code, 0) << r.err;
  test::expect_mode(home.path() / "q.env", 0600);
}

#ifndef _WIN32
// The systemd layouts, with their modes and groups: not the Windows build's.
// The systemd drop-in of a Vector full installation.
const std::string kVectorDropIn =
    "# Written by Quillmesh enrollment (docs/agents/vector.md §2).\n[Unit]\nStartLimitIntervalSec=0\n\n"
    "[Service]\nExecStartPre=\nExecReload=\nRestartSec=10s\nStartLimitInterval=0\n";

TEST_F(Enroll, VectorFullInstallationUnderARoot) {
  json reply = {{"bootstrap", "[sources.qm]\n"}, {"instance_id", "i-1"}};
  const test::PemPair& pem = test::test_pki().client;
  home.write("c.pem", pem.cert);
  home.write("k.pem", pem.key);
  fs::path env_file = root.write("etc/default/vector.real", "A=1\r\n  VECTOR_CONFIG=/old\r\n# VECTOR_CONFIG=/c\r\nB=2\r\n");
  ::chmod(env_file.c_str(), 0644);
  fs::create_symlink("vector.real", root.path() / "etc/default/vector");
  const std::string expected_message =
      "enrolled h as i-1; wrote {r}/etc/vector/quillmesh.toml, {r}/etc/vector/quillmesh/cert.pem, "
      "{r}/etc/vector/quillmesh/key.pem, {r}/etc/default/vector, "
      "{r}/etc/systemd/system/vector.service.d/quillmesh.conf\n"
      "next: systemctl daemon-reload && systemctl enable --now vector\n";
  const std::string message = with_folders(expected_message, root.str());

  std::map<std::string, std::string> first;
  for (int run = 0; run < 2; ++run) {
    answer("vector", reply);
    auto r = enroll({"vector", "--token", "qme_t", "--hostname", "h", "--root", root.str(), "--cert", "c.pem",
                     "--key", home.str() + "/k.pem", "--ca-cert", "./ca.pem"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, message);
    if (run == 0) first = tree();
  }
  EXPECT_EQ(tree(), first);
  EXPECT_EQ(first, (std::map<std::string, std::string>{
                       {"etc/vector/quillmesh.toml 0640 group", "[sources.qm]\n"},
                       {"etc/vector/quillmesh/cert.pem 0640 group", pem.cert},
                       {"etc/vector/quillmesh/key.pem 0640 group", pem.key},
                       {"etc/default/vector.real 0644 group",
                        "A=1\n# VECTOR_CONFIG=/c\nB=2\nVECTOR_CONFIG=/etc/vector/quillmesh.toml\n"},
                       {"etc/systemd/system/vector.service.d/quillmesh.conf 0644 group", kVectorDropIn},
                   }));
  EXPECT_TRUE(fs::is_symlink(root.path() / "etc/default/vector"));
  EXPECT_EQ(file_state(root.path() / "etc/vector/quillmesh.toml").gid, group);
  EXPECT_EQ(json::parse(server.requests()[0].body)["ca_file"], "./ca.pem");

  // --cert naming the very destination: no copy, still listed. A missing
  // environment file and a missing group file give owner-only files.
  fs::remove(root.path() / "etc/group");
  fs::remove(root.path() / "etc/default/vector");
  answer("vector", reply);
  auto r = enroll({"vector", "--token", "qme_t", "--hostname", "h", "--root", root.str(), "--cert",
                   root.str() + "/etc/vector/quillmesh/cert.pem", "--key", "k.pem", "-o", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), reply);
  EXPECT_EQ(root.read("etc/default/vector"), "VECTOR_CONFIG=/etc/vector/quillmesh.toml\n");
  EXPECT_EQ(file_state(root.path() / "etc/default/vector").mode, 0600u);
  EXPECT_EQ(file_state(root.path() / "etc/vector/quillmesh.toml").mode, 0600u);
  EXPECT_EQ(root.read("etc/vector/quillmesh/cert.pem"), pem.cert);

  // The same through an absolute link of the image, which this machine
  // would follow to a file of its own: the entry is the destination as the
  // image shows it, nothing is copied or replaced, and what the request
  // presents is the image's file.
  test::TempDir host;
  const fs::path host_cert = host.write("cert.pem", pem.cert);
  const std::string image_cert = pem.cert + "# the image's\n";
  root.write(host_cert.relative_path().string(), image_cert);
  fs::remove(root.path() / "etc/vector/quillmesh/cert.pem");
  fs::create_symlink(host_cert, root.path() / "etc/vector/quillmesh/cert.pem");
  answer("vector", reply);
  r = enroll({"vector", "--token", "qme_t", "--hostname", "h", "--root", root.str(), "--cert",
              root.str() + "/etc/vector/quillmesh/cert.pem", "--key", "k.pem"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(root.str() + "/etc/vector/quillmesh/cert.pem, "), std::string::npos) << r.out;
  EXPECT_EQ(fs::read_symlink(root.path() / "etc/vector/quillmesh/cert.pem"), host_cert);
  EXPECT_EQ(root.read(host_cert.relative_path().string()), image_cert);
  EXPECT_EQ(host.read("cert.pem"), pem.cert);
}
#endif

TEST_F(Enroll, VectorOutWritesTheBootstrapOnly) {
  answer("vector", {{"bootstrap", "b"}, {"instance_id", "i-1"}});
  auto r = enroll({"vector", "--token", "qme_t", "--hostname", "h", "--out", "boot.toml", "--root", root.str()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "enrolled h as i-1; wrote " + test::shown_path(home.path() / "boot.toml") + "\n");
  EXPECT_EQ(home.read("boot.toml"), "b");
  EXPECT_TRUE(tree().empty());
#ifdef _WIN32
  // Without --out Windows refuses before any request (its installer sets
  // Vector up).
  r = enroll({"vector", "--token", "qme_t", "--hostname", "h", "--root", root.str()});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: Vector on Windows: pass --out FILE for its bootstrap, or use the Windows installer\n");
#else
  answer("vector", {{"instance_id", "i-1"}});
  r = enroll({"vector", "--token", "qme_t", "--hostname", "h", "--root", root.str()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: the enrollment response has no bootstrap\n");
#endif
  EXPECT_TRUE(tree().empty());
}

// A write of the bootstrap killed before its rename leaves its temporary
// file beside it: owner-only, part of the bootstrap with its credential.
// The next enrollment takes it away. The copy of a write still running
// stays until its writer is gone, and so do the user's files.
TEST_F(Enroll, CopiesOfAKilledWriteGoWithTheNextEnrollment) {
  struct Place {
    std::vector<std::string> args;
    test::TempDir* dir;
    std::string folder;
  };
  std::vector<Place> places = {{{"--out", "quillmesh.toml"}, &home, ""}};
#ifndef _WIN32
  places.push_back({{"--root", root.str()}, &root, "etc/vector/"});
#endif
  for (const Place& place : places) {
    SCOPED_TRACE(place.args[0]);
    const std::string killed = place.folder + ".quillmesh.toml.0123456789ab.tmp";
    const std::vector<std::string> mine = {place.folder + ".quillmesh.toml.tmp", place.folder + "quillmesh.toml.tmp"};
    place.dir->write(killed, "[sources.qm]\ntoken = \"qme_par");
    for (const std::string& file : mine) place.dir->write(file, "mine");
    std::optional<test::HeldFile> held;
    for (char tag : {'a', 'b'}) {
      const std::string live = place.folder + ".quillmesh.toml." + std::string(12, tag) + ".tmp";
      held.emplace(place.dir->path() / live, "[sources.qm]\ntoken = \"qme_li");
      answer("vector", {{"bootstrap", "[sources.qm]\n"}, {"instance_id", "i-1"}});
      std::vector<std::string> args = {"vector", "--token", "qme_t", "--hostname", "h"};
      args.insert(args.end(), place.args.begin(), place.args.end());
      test::RunResult r = enroll(args);
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(place.dir->read(place.folder + "quillmesh.toml"), "[sources.qm]\n");
      EXPECT_FALSE(fs::exists(place.dir->path() / killed));
      EXPECT_TRUE(fs::exists(place.dir->path() / live));
      // The copy held in the first run, released before the second, is gone.
      const std::string released = place.folder + ".quillmesh.toml.aaaaaaaaaaaa.tmp";
      EXPECT_EQ(fs::exists(place.dir->path() / released), tag == 'a');
      for (const std::string& file : mine) EXPECT_EQ(place.dir->read(file), "mine") << file;
    }
  }
}

#ifndef _WIN32
TEST_F(Enroll, LogstashFullInstallation) {
  const std::string settings = "# BEGIN quillmesh\nconfig.string: x\n# END quillmesh\n";
  const std::string environment =
      "# BEGIN quillmesh\nQUILLMESH_CONFIG_URL=https://qm/agent/v1/logstash/qml_web/pipeline.conf\n# END quillmesh\n";
  json reply = {{"settings_block", settings}, {"environment", environment}, {"instance_id", "i-1"}};
  fs::path yml = root.write("etc/logstash/logstash.yml",
                            "pipeline.workers: 2\r\n# BEGIN quillmesh\r\nconfig.string: old\r\n# END quillmesh\r\n");
  ::chmod(yml.c_str(), 0664);
  fs::create_directories(root.path() / "etc/sysconfig");
  root.write("etc/sysconfig/logstash", "export RUBYOPT=-W0\nJAVA_OPTS=-Xmx1g\n");
  const test::PemPair& pem = test::test_pki().client;
  home.write("c.pem", pem.cert);
  home.write("k.pem", pem.key);
  root.write("etc/logstash/quillmesh/ca.pem", "CA");

  std::map<std::string, std::string> first;
  for (int run = 0; run < 2; ++run) {
    answer("logstash", reply);
    auto r = enroll({"logstash", "--token", "qme_t", "--hostname", "h", "--root", root.str(), "--cert", "c.pem",
                     "--key", "k.pem", "--ca-cert", root.str() + "/etc/logstash/quillmesh/ca.pem"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string r_ = root.str();
    EXPECT_EQ(r.out, "enrolled h as i-1; wrote " + r_ + "/etc/logstash/logstash.yml, " + r_ +
                         "/etc/sysconfig/logstash, " + r_ + "/etc/logstash/quillmesh/cert.pem, " + r_ +
                         "/etc/logstash/quillmesh/key.pem, " + r_ + "/etc/logstash/quillmesh/ca.pem\n"
                         "next: systemctl restart logstash (its pipelines.yml is no longer used); the heartbeat "
                         "trusts the CA once heartbeat.caFile = \"/etc/logstash/quillmesh/ca.pem\" is set in "
                         "settings/logstash.toml\n");
    if (run == 0) first = tree();
  }
  EXPECT_EQ(tree(), first);
  EXPECT_EQ(first, (std::map<std::string, std::string>{
                       {"etc/logstash/logstash.yml 0664 group", "pipeline.workers: 2\n\n" + settings},
                       {"etc/sysconfig/logstash 0640 group", "JAVA_OPTS=-Xmx1g\n" + environment},
                       {"etc/logstash/quillmesh/cert.pem 0640 group", pem.cert},
                       {"etc/logstash/quillmesh/key.pem 0640 group", pem.key},
                       {"etc/logstash/quillmesh/ca.pem 0644 group", "CA"},
                   }));
  EXPECT_EQ(json::parse(server.requests()[0].body)["ca_file"], "/etc/logstash/quillmesh/ca.pem");

  // --ca-cert naming the destination, an absolute link of the image to a
  // file that only the image holds: nothing is copied, the link stays, and
  // nothing fails after logstash.yml and the environment file are written.
  test::TempDir host;
  const fs::path image_ca = host.path() / "only-in-the-image/ca.pem";
  root.write(image_ca.relative_path().string(), "IMAGE CA");
  fs::remove(root.path() / "etc/logstash/quillmesh/ca.pem");
  fs::create_symlink(image_ca, root.path() / "etc/logstash/quillmesh/ca.pem");
  answer("logstash", reply);
  auto r = enroll({"logstash", "--token", "qme_t", "--hostname", "h", "--root", root.str(), "--ca-cert",
                   root.str() + "/etc/logstash/quillmesh/ca.pem"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(root.str() + "/etc/logstash/quillmesh/ca.pem\n"), std::string::npos) << r.out;
  EXPECT_EQ(fs::read_symlink(root.path() / "etc/logstash/quillmesh/ca.pem"), image_ca);
  EXPECT_EQ(root.read(image_ca.relative_path().string()), "IMAGE CA");
  EXPECT_FALSE(fs::exists(image_ca));
}
#endif

TEST_F(Enroll, LogstashRefusalsWriteNothing) {
  const std::string settings = "# BEGIN quillmesh\nconfig.string: x\n# END quillmesh\n";
  const std::string environment = "# BEGIN quillmesh\nRUBYOPT=x\n# END quillmesh\n";
  const std::string yml_path = test::shown_path(root.path() / "etc/logstash/logstash.yml");
  const auto unclosed = [&](const std::string& file, int line) {
    return test::shown_path(root.path() / file) + ": line " + std::to_string(line) +
           " opens a managed block (# BEGIN quillmesh) that no # END quillmesh closes; close or remove it, then run "
           "the command again";
  };
  // A logstash.yml that cannot take the block, or a file whose managed
  // block no end marker closes (the merge would drop every line after it),
  // is refused before the token is spent: no request, and no line lost.
  struct Machine {
    std::optional<std::string> yml;
    std::string message;
    std::string env_file = {};  // below the root, written with `env`
    std::string env = {};
  };
  const Machine machines[] = {
      {std::nullopt, yml_path + ": " + test::missing_folder_message() + "; is Logstash installed?"},
      {"a: \xff\n", yml_path + ": not UTF-8 text; is Logstash installed?"},
      {"path:\n  data: /x\n", yml_path + ": logstash.yml has a nested path: map; write its settings flat (path.…) "
                               "so Quillmesh can own path.config, config.string, config.reload.automatic, "
                               "config.reload.interval, config.support_escapes"},
      {"pipeline.workers: 2\npath.config: /x\n",
       yml_path + ": path.config is set in logstash.yml; remove it, Quillmesh sets it"},
      {"pipeline.workers: 2\n# BEGIN quillmesh\nconfig.string: old\nqueue.type: persisted\n",
       unclosed("etc/logstash/logstash.yml", 2)},
      // Where the image keeps etc/sysconfig alone, and then etc/default.
      {"pipeline.workers: 2\n", unclosed("etc/sysconfig/logstash", 1), "etc/sysconfig/logstash",
       "# BEGIN quillmesh\r\nRUBYOPT=x\r\nJAVA_OPTS=-Xmx1g\r\n"},
      {"pipeline.workers: 2\n", unclosed("etc/default/logstash", 4), "etc/default/logstash",
       "A=1\n# BEGIN quillmesh\n# END quillmesh\n# BEGIN quillmesh v2\nRUBYOPT=x\nJAVA_OPTS=-Xmx1g\n"},
  };
  for (const Machine& machine : machines) {
    if (machine.yml) root.write("etc/logstash/logstash.yml", *machine.yml);
    if (!machine.env_file.empty()) root.write(machine.env_file, machine.env);
    auto r = enroll({"logstash", "--token", "qme_t", "--hostname", "h", "--root", root.str()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "error: " + machine.message + "\n");
    if (machine.yml) {
      EXPECT_EQ(root.read("etc/logstash/logstash.yml"), *machine.yml);
    }
    if (!machine.env_file.empty()) {
      EXPECT_EQ(root.read(machine.env_file), machine.env);
    }
  }
  EXPECT_TRUE(server.requests().empty());
  fs::remove_all(root.path() / "etc/sysconfig");
  fs::remove_all(root.path() / "etc/default");

  // An answer that lacks a block, or whose blocks lack their markers.
  root.write("etc/logstash/logstash.yml", "pipeline.workers: 2\n");
  const std::pair<json, std::string> answers[] = {
      {{{"settings_block", settings}}, "error: the enrollment response has no environment\n"},
      {{{"environment", environment}}, "error: the enrollment response has no settings_block\n"},
      {{{"environment", environment}, {"settings_block", "config.string: x\n"}},
       "error: the enrollment response's settings_block is not a quillmesh block\n"},
      {{{"environment", "RUBYOPT=x\n# END quillmesh\n"}, {"settings_block", settings}},
       "error: the enrollment response's environment is not a quillmesh block\n"},
  };
  for (const auto& [reply, message] : answers) {
    answer("logstash", reply);
    auto r = enroll({"logstash", "--token", "qme_t", "--hostname", "h", "--root", root.str()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(root.read("etc/logstash/logstash.yml"), "pipeline.workers: 2\n");
    EXPECT_FALSE(fs::exists(root.path() / "etc/default"));
  }

  // With --out only the environment block is written: logstash.yml is not
  // looked at, and only the environment's markers count, though the
  // settings block must be in the answer.
  fs::remove(root.path() / "etc/logstash/logstash.yml");
  answer("logstash", {{"environment", environment}, {"settings_block", "config.string: x\n"}, {"pending_approval", true}});
  auto r = enroll({"logstash", "--token", "qme_t", "--hostname", "h", "--out", "ls.env", "--root", root.str()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "enrolled h as  (pending approval); wrote " + test::shown_path(home.path() / "ls.env") + "\n");
  EXPECT_EQ(home.read("ls.env"), environment);
  EXPECT_FALSE(fs::exists(root.path() / "etc/default"));
  for (const auto& [reply, message] :
       std::vector<std::pair<json, std::string>>{
           {{{"environment", environment}}, "the enrollment response has no settings_block"},
           {{{"environment", "RUBYOPT=x\n"}, {"settings_block", settings}},
            "the enrollment response's environment is not a quillmesh block"}}) {
    answer("logstash", reply);
    r = enroll({"logstash", "--token", "qme_t", "--hostname", "h", "--out", "ls2.env"});
    EXPECT_EQ(r.err, "error: " + message + "\n");
    EXPECT_FALSE(fs::exists(home.path() / "ls2.env"));
  }
}

#ifndef _WIN32
TEST_F(Enroll, AlloyFullInstallation) {
  json reply = {{"bootstrap", "remotecfg {}\n"},
                {"instance_id", "i-1"},
                {"flags", {"--stability.level=experimental", "--cluster.name=a b$"}}};
  const test::PemPair& pem = test::test_pki().client;
  home.write("c.pem", pem.cert);
  home.write("k.pem", pem.key);
  std::map<std::string, std::string> first;
  for (int run = 0; run < 2; ++run) {
    answer("alloy", reply);
    auto r = enroll({"alloy", "--token", "qme_t", "--hostname", "h", "--root", root.str(), "--beyla", "--cert",
                     "c.pem", "--key", "k.pem"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string r_ = root.str();
    EXPECT_EQ(r.out, "enrolled h as i-1; wrote " + r_ + "/etc/alloy/quillmesh.alloy, " + r_ +
                         "/etc/alloy/quillmesh/cert.pem, " + r_ + "/etc/alloy/quillmesh/key.pem, " + r_ +
                         "/etc/systemd/system/alloy.service.d/quillmesh.conf\n"
                         "next: systemctl daemon-reload && systemctl restart alloy\n");
    if (run == 0) first = tree();
  }
  EXPECT_EQ(tree(), first);
  EXPECT_EQ(first, (std::map<std::string, std::string>{
                       {"etc/alloy/quillmesh.alloy 0640 group", "remotecfg {}\n"},
                       {"etc/alloy/quillmesh/cert.pem 0640 group", pem.cert},
                       {"etc/alloy/quillmesh/key.pem 0640 group", pem.key},
                       {"etc/systemd/system/alloy.service.d/quillmesh.conf 0644 group",
                        "# Written by Quillmesh enrollment.\n[Service]\nExecStart=\n"
                        "ExecStart=/usr/bin/alloy run /etc/alloy/quillmesh.alloy --storage.path=/var/lib/alloy/data "
                        "--stability.level=experimental \"--cluster.name=a b$$\"\n"
                        "AmbientCapabilities=CAP_BPF CAP_CHECKPOINT_RESTORE CAP_DAC_READ_SEARCH CAP_NET_RAW "
                        "CAP_PERFMON CAP_SYS_PTRACE\n"},
                   }));
  json body = json::parse(server.requests()[0].body);
  EXPECT_EQ(body["beyla"], true);
  EXPECT_EQ(body["ca_file"], nullptr);

  // A flag that would add lines to the unit fails before anything is written;
  // flags that are not all strings are none at all.
  fs::remove_all(root.path() / "etc/alloy");
  fs::remove_all(root.path() / "etc/systemd");
  answer("alloy", {{"bootstrap", "b"}, {"flags", {"ok", "x\nExecStartPre=/bin/evil"}}});
  auto r = enroll({"alloy", "--token", "qme_t", "--hostname", "h", "--root", root.str()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: the enrollment response's flags hold a control character\n");
  EXPECT_TRUE(tree().empty());
  answer("alloy", {{"bootstrap", "b"}, {"flags", {"--a", 1}}});
  r = enroll({"alloy", "--token", "qme_t", "--hostname", "h", "--root", root.str()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(root.read("etc/systemd/system/alloy.service.d/quillmesh.conf")
                .find("--storage.path=/var/lib/alloy/data\n"),
            std::string::npos);
  EXPECT_EQ(json::parse(server.requests().back().body)["beyla"], false);
}

// Under umask 000 every folder an enrollment makes is 0755: systemd runs
// what a drop-in says as root and the agents read their keys from these
// folders, so no other user may put a file there. Folders that were there
// keep their mode, files the modes they are written with.
TEST_F(Enroll, FoldersItMakesAreNeverWritableByOthers) {
  const test::PemPair& pem = test::test_pki().client;
  home.write("c.pem", pem.cert);
  home.write("k.pem", pem.key);
  root.write("etc/logstash/logstash.yml", "pipeline.workers: 2\n");
  ::chmod((root.path() / "etc").c_str(), 0775);
  ::chmod((root.path() / "etc/logstash").c_str(), 0777);
  child_umask = 0;
  const std::vector<std::string> identity = {"--root", root.str(), "--cert", "c.pem", "--key", "k.pem"};
  const std::pair<std::string, json> kinds[] = {
      {"alloy", {{"bootstrap", "b"}}},
      {"vector", {{"bootstrap", "b"}}},
      {"logstash",
       {{"settings_block", "# BEGIN quillmesh\n# END quillmesh\n"},
        {"environment", "# BEGIN quillmesh\n# END quillmesh\n"}}},
  };
  for (const auto& [kind, reply] : kinds) {
    answer(kind, reply);
    std::vector<std::string> args = {kind, "--token", "qme_t", "--hostname", "h"};
    args.insert(args.end(), identity.begin(), identity.end());
    test::RunResult r = enroll(args);
    ASSERT_EQ(r.code, 0) << kind << ": " << r.err;
  }
  answer("telegraf", {{"env", "T=1\n"}});
  test::RunResult r = enroll({"telegraf", "--token", "qme_t", "--hostname", "h", "--root", root.str(), "--out",
                                root.str() + "/out/env/t"});
  ASSERT_EQ(r.code, 0) << r.err;

  std::map<std::string, unsigned> folders;
  std::map<std::string, unsigned> files;
  for (const auto& entry : fs::recursive_directory_iterator(root.path()))
    (entry.is_directory() ? folders : files)[fs::relative(entry.path(), root.path()).string()] =
        file_state(entry.path()).mode;
  EXPECT_EQ(folders, (std::map<std::string, unsigned>{
                         {"etc", 0775},
                         {"etc/alloy", 0755},
                         {"etc/alloy/quillmesh", 0755},
                         {"etc/default", 0755},
                         {"etc/logstash", 0777},
                         {"etc/logstash/quillmesh", 0755},
                         {"etc/systemd", 0755},
                         {"etc/systemd/system", 0755},
                         {"etc/systemd/system/alloy.service.d", 0755},
                         {"etc/systemd/system/vector.service.d", 0755},
                         {"etc/vector", 0755},
                         {"etc/vector/quillmesh", 0755},
                         {"out", 0755},
                         {"out/env", 0755},
                     }));
  // The group file and logstash.yml are the test's own.
  files.erase("etc/group");
  files.erase("etc/logstash/logstash.yml");
  for (const auto& [file, mode] : files) EXPECT_EQ(mode, file.ends_with(".conf") ? 0644u : 0640u) << file;
}

// Links in an image under --root are followed as the image sees them: an
// absolute one from the root, never from the build host's "/", so a link to
// the host's own file or folder leads to a place the image does not hold,
// and the error names that link and where it leads; one whose ".." climbs
// above the root is refused, naming it. Whatever the image holds, nothing
// outside the root changes.
TEST_F(Enroll, LinksInTheRootLeadNowhereOutsideIt) {
  // The build host's own files, which each link below names.
  test::TempDir outside;
  for (const auto& [file, text] : std::map<std::string, std::string>{{"vector", "HOST=1\n"},
                                                                     {"vector-dir/keep", "keep"},
                                                                     {"units/keep", "keep"},
                                                                     {"logstash.yml", "pipeline.workers: 2\n"}})
    outside.write(file, text);
  const std::string host = outside.str();
  const json vector_reply = {{"bootstrap", "[sources.qm]\n"}, {"instance_id", "i-1"}};
  const std::string block = "# BEGIN quillmesh\n# END quillmesh\n";
  const json logstash_reply = {{"settings_block", block}, {"environment", block}};
  const std::string vector_config = "VECTOR_CONFIG=/etc/vector/quillmesh.toml\n";
  struct Case {
    std::string name;
    std::string kind;
    std::map<std::string, std::string> files;  // written below the root first
    std::vector<std::pair<std::string, std::string>> links;  // below the root, to their targets
    int code;
    // Standard error, where {r} stands for the root.
    std::string err;
    std::map<std::string, std::string> holds;  // below the root afterwards
  };
  const Case cases[] = {
      {"an absolute file link, to a file of the image", "vector", {{"etc/default/vector.real", "A=1\n"}},
       {{"etc/default/vector", "/etc/default/vector.real"}}, 0, "",
       {{"etc/default/vector.real", "A=1\n" + vector_config}}},
      {"an absolute file link, to the host's file", "vector", {}, {{"etc/default/vector", host + "/vector"}}, 1,
       "error: reading {r}/etc/default/vector: the link {r}/etc/default/vector leads to " + host +
           "/vector, which the image lacks\n",
       {}},
      {"a folder link, to a folder of the image", "vector", {{"opt/vector/keep", ""}},
       {{"etc/vector", "/opt/vector"}}, 0, "", {{"opt/vector/quillmesh.toml", "[sources.qm]\n"}}},
      {"a folder link, to the host's folder", "vector", {}, {{"etc/vector", host + "/vector-dir"}}, 1,
       "error: writing {r}/etc/vector/quillmesh.toml: the link {r}/etc/vector leads to " + host +
           "/vector-dir, which the image lacks\n",
       {}},
      {"a folder link, to nothing anywhere", "vector", {}, {{"etc/vector", "/nonexistent/dir"}}, 1,
       "error: writing {r}/etc/vector/quillmesh.toml: the link {r}/etc/vector leads to /nonexistent/dir, which "
       "the image lacks\n",
       {}},
      {"a vector.service.d link, within the image", "vector", {{"srv/units/keep", ""}},
       {{"etc/systemd/system/vector.service.d", "../../../srv/units"}}, 0, "",
       {{"srv/units/quillmesh.conf", kVectorDropIn}}},
      {"a vector.service.d link, to the host's folder", "vector", {},
       {{"etc/systemd/system/vector.service.d", host + "/units"}}, 1,
       "error: writing {r}/etc/systemd/system/vector.service.d/quillmesh.conf: the link "
       "{r}/etc/systemd/system/vector.service.d leads to " + host + "/units, which the image lacks\n",
       {}},
      {"a logstash.yml link, to a file of the image", "logstash", {{"etc/logstash/conf/logstash.yml", "a: 1\n"}},
       {{"etc/logstash/logstash.yml", "/etc/logstash/conf/logstash.yml"}}, 0, "",
       {{"etc/logstash/conf/logstash.yml", "a: 1\n\n" + block}}},
      {"a logstash.yml link, to the host's file", "logstash", {},
       {{"etc/logstash/logstash.yml", host + "/logstash.yml"}}, 1,
       "error: {r}/etc/logstash/logstash.yml: the link {r}/etc/logstash/logstash.yml leads to " + host +
           "/logstash.yml, which the image lacks; is Logstash installed?\n",
       {}},
      {"a logstash.yml link, to a file the image's folder lacks", "logstash", {},
       {{"etc/logstash/logstash.yml", "/etc/logstash/main.yml"}}, 1,
       "error: {r}/etc/logstash/logstash.yml: the link {r}/etc/logstash/logstash.yml leads to "
       "/etc/logstash/main.yml, which the image lacks; is Logstash installed?\n",
       {}},
      {"a relative link climbing above the root", "vector", {},
       {{"etc/default/vector", "../../../" + outside.path().filename().string() + "/vector"}}, 1,
       "error: reading {r}/etc/default/vector: refusing the link {r}/etc/default/vector to \"../../../" +
           outside.path().filename().string() + "/vector\": it leads above {r}\n",
       {}},
  };
  const std::map<std::string, std::string> before = outside.snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir image;
    for (const auto& [file, text] : c.files) image.write(file, text);
    for (const auto& [link, target] : c.links) {
      fs::create_directories((image.path() / link).parent_path());
      fs::create_symlink(target, image.path() / link);
    }
    // What the image holds is read, and where it writes looked at, before
    // the enrollment is sent; it is written after its answer.
    const bool reaches_the_server = c.code == 0;
    if (reaches_the_server) answer(c.kind, c.kind == "vector" ? vector_reply : logstash_reply);
    const size_t sent = server.requests().size();
    auto r = enroll({c.kind, "--token", "qme_t", "--hostname", "h", "--root", image.str()});
    EXPECT_EQ(server.requests().size(), sent + (reaches_the_server ? 1 : 0));
    const std::string err = with_folders(c.err, image.str());
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, err);
    for (const auto& [file, text] : c.holds) EXPECT_EQ(image.read(file), text) << file;
    EXPECT_EQ(outside.snapshot(), before);
  }
}

// Where an enrollment reads in the image (the group file, the files it
// merges its lines into), only a regular file of a sane size is read: a
// named pipe with no writer, a device (a link to the image's /dev/zero) or
// a file past 16 MiB ends the command at once, naming the file, before the
// enrollment is sent, so no token is spent, and with nothing written.
TEST_F(Enroll, WhatIsNoRegularFileInTheImageEndsItBeforeEnrolling) {
  struct Reader {
    std::vector<std::string> args;  // after the token
    std::string path;               // below the root
  };
  const Reader readers[] = {
      {{"vector"}, "etc/group"},
      {{"telegraf", "--out", "t.env"}, "etc/group"},
      {{"vector"}, "etc/default/vector"},
      {{"logstash"}, "etc/logstash/logstash.yml"},
      {{"logstash"}, "etc/default/logstash"},
  };
  struct Thing {
    std::string name;
    std::string refusal;
    // Makes it at `at` in the image; false when the system will not.
    std::function<bool(const fs::path& image, const fs::path& at)> make;
  };
  const Thing things[] = {
      {"a named pipe", "not a regular file",
       [](const fs::path&, const fs::path& at) { return ::mkfifo(at.c_str(), 0644) == 0; }},
      {"a device", "not a regular file",
       [](const fs::path& image, const fs::path& at) {
         const fs::path zero = image / "dev/zero";
         fs::create_directories(zero.parent_path());
         fs::create_symlink("/dev/zero", at);
         // Made by root alone, and not in every container.
         return fs::exists(zero) || ::mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
       }},
      {"a file past 16 MiB", "larger than 16 MiB",
       [](const fs::path&, const fs::path& at) {
         std::ofstream{at};
         fs::resize_file(at, (uint64_t{16} << 20) + 1);
         return true;
       }},
  };
  bool devices = true;
  for (const Reader& reader : readers) {
    for (const Thing& thing : things) {
      SCOPED_TRACE(reader.path + ": " + thing.name);
      test::TempDir image;
      image.write("etc/group", "vector:x:0:\n");
      image.write("etc/logstash/logstash.yml", "pipeline.workers: 2\n");
      fs::create_directories(image.path() / "etc/default");
      fs::remove(image.path() / reader.path);
      if (!thing.make(image.path(), image.path() / reader.path)) {
        devices = false;
        continue;
      }
      std::set<fs::path> before;
      for (const auto& entry : fs::recursive_directory_iterator(image.path())) before.insert(entry.path());

      std::vector<std::string> args = reader.args;
      args.insert(args.end(), {"--token", "qme_t", "--hostname", "h", "--root", image.str()});
      auto r = enroll(args);
      const std::string shown = image.str() + "/" + reader.path;
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, reader.path.ends_with(".yml")
                           ? "error: " + shown + ": " + thing.refusal + "; is Logstash installed?\n"
                           : "error: reading " + shown + ": " + thing.refusal + "\n");
      std::set<fs::path> after;
      for (const auto& entry : fs::recursive_directory_iterator(image.path())) after.insert(entry.path());
      EXPECT_EQ(after, before);
      EXPECT_FALSE(fs::exists(home.path() / "t.env"));
    }
  }
  EXPECT_TRUE(server.requests().empty());
  if (!devices) GTEST_SKIP() << "devices cannot be made here: the rows with one were left out";
}

// Every file an enrollment reads, in the image or out of it, is read before
// the enrollment is sent, and only when it is a regular file: what stands
// there instead ends the command at once, naming it, with no request sent
// and nothing written, so the single-use token is not spent. A named pipe,
// a socket or a device is never even opened: the writer of a pipe still
// waits once the command has ended. Only a group file, an environment file
// or a --reuse --out file that is not there is no fault: the command goes
// on and enrolls. A --reuse --out link that leads nowhere is refused as the
// place the enrollment would write.
TEST_F(Enroll, EveryInputIsReadBeforeTheTokenIsSpent) {
  const test::TestPki& pki = test::test_pki();
  struct Place {
    std::string name;
    std::vector<std::string> args;  // after the kind; {r} stands for the root, {h} for home
    std::string at;                 // "{r}/..." or "{h}/..."
    // What it is when the file is not there: no fault, or, for --reuse
    // --out, what any file that cannot be read is.
    enum { Needed, Optional, Reused } missing = Needed;
    bool sysconfig = false;  // the image keeps etc/sysconfig, not etc/default
  };
  const Place places[] = {
      {"the group file", {"vector"}, "{r}/etc/group", Place::Optional},
      {"Vector's environment file", {"vector"}, "{r}/etc/default/vector", Place::Optional},
      {"Logstash's environment file", {"logstash"}, "{r}/etc/default/logstash", Place::Optional},
      {"Logstash's environment file in etc/sysconfig", {"logstash"}, "{r}/etc/sysconfig/logstash",
       Place::Optional, true},
      {"logstash.yml", {"logstash"}, "{r}/etc/logstash/logstash.yml"},
      {"--cert in the image", {"vector", "--cert", "{r}/etc/ssl/c.pem", "--key", "k.pem"}, "{r}/etc/ssl/c.pem"},
      {"--key out of it", {"alloy", "--cert", "c.pem", "--key", "{h}/k.pem"}, "{h}/k.pem"},
      {"--ca-cert in the image", {"logstash", "--ca-cert", "{r}/etc/ssl/ca.pem"}, "{r}/etc/ssl/ca.pem"},
      {"--ca-cert out of it", {"logstash", "--ca-cert", "ca.pem"}, "{h}/ca.pem"},
      {"--cert presented alone", {"telegraf", "--cert", "c.pem", "--key", "k.pem"}, "{h}/c.pem"},
      {"--reuse --out", {"telegraf", "--reuse", "--out", "t.env"}, "{h}/t.env", Place::Reused},
  };
  enum class Thing { Pipe, Socket, Device, Dangling, Climbing, Loop, Missing };
  const std::pair<Thing, std::string> things[] = {
      {Thing::Pipe, "a named pipe"},         {Thing::Socket, "a socket"},
      {Thing::Device, "a device"},           {Thing::Dangling, "a link to nothing"},
      {Thing::Climbing, "a link out of the image"}, {Thing::Loop, "a loop of links"},
      {Thing::Missing, "nothing"},
  };
  const std::map<std::string, json> replies = {
      {"vector", {{"bootstrap", "b"}}},
      {"alloy", {{"bootstrap", "b"}}},
      {"logstash", {{"settings_block", "# BEGIN quillmesh\n# END quillmesh\n"},
                    {"environment", "# BEGIN quillmesh\n# END quillmesh\n"}}},
      {"telegraf", {{"env", "T=1\n"}}},
  };
  const std::string climb = "../../../../../../outside";
  bool devices = true;
  for (const Place& place : places) {
    for (const auto& [thing, thing_name] : things) {
      const bool in_image = place.at.starts_with("{r}");
      if (thing == Thing::Climbing && !in_image) continue;
      SCOPED_TRACE(place.name + ": " + thing_name);
      test::TempDir image;
      test::TempDir mine;  // this run's home
      const auto fill = [&](const std::string& text) { return with_folders(text, image.str(), mine.str()); };
      image.write("etc/group", "vector:x:0:\nlogstash:x:0:\nalloy:x:0:\ntelegraf:x:0:\n");
      image.write("etc/logstash/logstash.yml", "pipeline.workers: 2\n");
      image.write("etc/ssl/c.pem", pki.client.cert);
      image.write("etc/ssl/ca.pem", pki.ca.cert);
      fs::create_directories(image.path() / (place.sysconfig ? "etc/sysconfig" : "etc/default"));
      mine.write("c.pem", pki.client.cert);
      mine.write("k.pem", pki.client.key);
      mine.write("ca.pem", pki.ca.cert);
      const fs::path at = path_from_utf8(fill(place.at));
      fs::remove(at);
      std::optional<test::PipeWriter> writer;
      std::vector<fs::path> watched;
      switch (thing) {
        case Thing::Pipe:
          ASSERT_TRUE(test::make_fifo(at));
          writer.emplace(at);
          watched.push_back(at);
          break;
        case Thing::Socket: ASSERT_TRUE(test::make_socket(at)); break;
        case Thing::Device: {
          // In the image, its own /dev/zero; out of it, the machine's.
          fs::create_symlink("/dev/zero", at);
          if (!in_image) break;
          const fs::path zero = image.path() / "dev/zero";
          fs::create_directories(zero.parent_path());
          // Made by root alone, and not in every container.
          if (::mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) devices = false;
          watched.push_back(zero);
          break;
        }
        case Thing::Dangling: fs::create_symlink(in_image ? "/nowhere" : mine.str() + "/nowhere", at); break;
        case Thing::Climbing: fs::create_symlink(climb, at); break;
        case Thing::Loop: fs::create_symlink(at.filename(), at); break;
        case Thing::Missing: break;
      }
      if (!devices && thing == Thing::Device) continue;
      test::OpenWatch watch(watched);
      ASSERT_TRUE(watch.ok());

      const std::string shown = path_to_utf8(at);
      const std::string kind = place.args[0];
      // logstash.yml is named once, with the last reason alone.
      const bool yml = place.at.ends_with("logstash.yml");
      std::string why;
      switch (thing) {
        case Thing::Pipe:
        case Thing::Socket:
        case Thing::Device: why = "not a regular file"; break;
        case Thing::Dangling:
          why = in_image ? "the link " + shown + " leads to /nowhere, which the image lacks"
                         : test::missing_file_message();
          break;
        case Thing::Climbing:
          why = "refusing the link " + shown + " to \"" + climb + "\": it leads above " + image.str();
          break;
        case Thing::Loop:
          why = (in_image && !yml ? shown + ": " : "") + Error::from_errno(ELOOP).chain();
          break;
        case Thing::Missing: why = test::missing_file_message(); break;
      }
      const bool enrolls = place.missing != Place::Needed && thing == Thing::Missing;
      std::string err = yml ? "error: " + shown + ": " + why + "; is Logstash installed?\n"
                            : "error: reading " + shown + ": " + why + "\n";
      // A --reuse --out link that cannot be read is no credential, and
      // where the enrollment would write: a link there to nothing is refused.
      if (place.missing == Place::Reused && thing == Thing::Dangling)
        err = "error: writing " + shown + ": the link " + shown + " leads to " + mine.str() +
              "/nowhere, which is not there\n";
      if (place.missing == Place::Reused && thing == Thing::Loop)
        err = "error: writing " + shown + ": " + shown + ": " + Error::from_errno(ELOOP).chain() + "\n";
      if (enrolls) answer(kind, replies.at(kind));
      std::set<fs::path> before;
      for (const auto& entry : fs::recursive_directory_iterator(image.path())) before.insert(entry.path());

      std::vector<std::string> args;
      for (const std::string& arg : place.args) args.push_back(fill(arg));
      args.insert(args.begin() + 1, {"--token", "qme_t", "--hostname", "h", "--root", image.str()});
      test::RunOptions options = test::server_run_options(server.url(), mine.str());
      options.time_limit = std::chrono::seconds(60);
      options.memory_limit = uint64_t{1} << 30;
      args.insert(args.begin(), {"agent", "enroll"});
      const size_t sent = server.requests().size();
      test::RunResult r = test::run_quillctl(args, options);
      if (enrolls) {
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(server.requests().size(), sent + 1);
      } else {
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(server.requests().size(), sent);
        std::set<fs::path> after;
        for (const auto& entry : fs::recursive_directory_iterator(image.path())) after.insert(entry.path());
        EXPECT_EQ(after, before);
        EXPECT_EQ(fs::exists(fs::symlink_status(mine.path() / "t.env")), place.missing == Place::Reused);
      }
      EXPECT_EQ(watch.opened(), std::set<fs::path>{});
      if (writer) {
        EXPECT_TRUE(writer->still_waiting());
      }
    }
  }
  if (!devices) GTEST_SKIP() << "devices cannot be made here: the rows with one in the image were left out";
}

// Every place an enrollment writes is looked at before it is sent: a folder
// where a file goes, a file where a folder goes, an --out that is a folder
// or no file, a --root that is no folder, and a link at a file that leads
// anywhere but to a regular file (to what the image lacks, a folder, a
// named pipe, a device, nothing, or through a process's descriptor,
// whatever that holds: the runs write their standard output to a file, as
// a script's `> log` does) end the command naming the path and the link,
// with no request sent and nothing written. The link stays as it is.
TEST_F(Enroll, EveryPlaceItWritesIsCheckedBeforeTheTokenIsSpent) {
  struct Row {
    std::string name;
    std::vector<std::string> args;  // after the kind's token; {r} root, {h} home
    std::function<void(const test::TempDir& image, const test::TempDir& mine)> make;
    std::string err;
  };
  const auto folder = [](std::string relative, bool in_image) {
    return [relative, in_image](const test::TempDir& image, const test::TempDir& mine) {
      fs::create_directories((in_image ? image : mine).path() / relative);
    };
  };
  const auto file = [](std::string relative, bool in_image) {
    return [relative, in_image](const test::TempDir& image, const test::TempDir& mine) {
      (in_image ? image : mine).write(relative, "a file");
    };
  };
  // A link at `relative` below the image, or below home; "{h}" in its
  // target stands for home.
  const auto link = [](std::string relative, std::string target, bool in_image = true) {
    return [=](const test::TempDir& image, const test::TempDir& mine) {
      const fs::path at = (in_image ? image : mine).path() / relative;
      fs::create_directories(at.parent_path());
      fs::create_symlink(with_folders(target, image.str(), mine.str()), at);
    };
  };
  // The same to a named pipe made at `pipe` beside it.
  const auto link_to_pipe = [link](std::string relative, std::string pipe, bool in_image) {
    return [=](const test::TempDir& image, const test::TempDir& mine) {
      fs::create_directories(((in_image ? image : mine).path() / pipe).parent_path());
      ASSERT_TRUE(test::make_fifo((in_image ? image : mine).path() / pipe));
      link(relative, in_image ? "/" + pipe : "{h}/" + pipe, in_image)(image, mine);
    };
  };
  const std::string is_folder = Error::from_errno(EISDIR).chain();
  const std::string no_folder = Error::from_errno(ENOTDIR).chain();
  const Row rows[] = {
      {"a folder at the bootstrap", {"vector"}, folder("etc/vector/quillmesh.toml", true),
       "writing {r}/etc/vector/quillmesh.toml: " + is_folder},
      {"a file at the bootstrap's folder", {"vector"}, file("etc/vector", true),
       "writing {r}/etc/vector/quillmesh.toml: {r}/etc/vector: " + no_folder},
      {"a file at Alloy's folder", {"alloy"}, file("etc/alloy", true),
       "writing {r}/etc/alloy/quillmesh.alloy: {r}/etc/alloy: " + no_folder},
      {"a file at the drop-in's folder", {"vector"}, file("etc/systemd/system/vector.service.d", true),
       "writing {r}/etc/systemd/system/vector.service.d/quillmesh.conf: {r}/etc/systemd/system/vector.service.d: " +
           no_folder},
      {"a file at the identity's folder", {"vector", "--cert", "c.pem", "--key", "k.pem"},
       file("etc/vector/quillmesh", true), "writing {r}/etc/vector/quillmesh/cert.pem: {r}/etc/vector/quillmesh: " + no_folder},
      {"a folder at the key copy", {"logstash", "--cert", "c.pem", "--key", "k.pem"},
       folder("etc/logstash/quillmesh/key.pem", true), "writing {r}/etc/logstash/quillmesh/key.pem: " + is_folder},
      {"a folder at the CA copy", {"logstash", "--ca-cert", "ca.pem"}, folder("etc/logstash/quillmesh/ca.pem", true),
       "writing {r}/etc/logstash/quillmesh/ca.pem: " + is_folder},
      {"a folder at Logstash's environment file", {"logstash"}, folder("etc/default/logstash", true),
       "reading {r}/etc/default/logstash: not a regular file"},
      {"a link to what the image lacks at the CA copy", {"logstash", "--ca-cert", "ca.pem"},
       link("etc/logstash/quillmesh/ca.pem", "/run/secrets/ca.pem"),
       "writing {r}/etc/logstash/quillmesh/ca.pem: the link {r}/etc/logstash/quillmesh/ca.pem leads to "
       "/run/secrets/ca.pem, which the image lacks"},
      {"a link to what the image lacks at the certificate copy", {"alloy", "--cert", "c.pem", "--key", "k.pem"},
       link("etc/alloy/quillmesh/cert.pem", "/run/secrets/cert.pem"),
       "writing {r}/etc/alloy/quillmesh/cert.pem: the link {r}/etc/alloy/quillmesh/cert.pem leads to "
       "/run/secrets/cert.pem, which the image lacks"},
      {"a link to what the image lacks at the bootstrap", {"vector"}, link("etc/vector/quillmesh.toml", "/run/v.toml"),
       "writing {r}/etc/vector/quillmesh.toml: the link {r}/etc/vector/quillmesh.toml leads to /run/v.toml, "
       "which the image lacks"},
      {"a link to what the image lacks on the drop-in's way", {"vector"},
       link("etc/systemd/system/vector.service.d", "/run/units"),
       "writing {r}/etc/systemd/system/vector.service.d/quillmesh.conf: the link "
       "{r}/etc/systemd/system/vector.service.d leads to /run/units, which the image lacks"},
      {"--out a folder", {"telegraf", "--out", "out"}, folder("out", false), "writing {h}/out: " + is_folder},
      {"--out below a file", {"vector", "--out", "f/boot.toml"}, file("f", false),
       "writing {h}/f/boot.toml: {h}/f: " + no_folder},
      {"--out a named pipe", {"alloy", "--out", "pipe"},
       [](const test::TempDir&, const test::TempDir& mine) { ASSERT_TRUE(test::make_fifo(mine.path() / "pipe")); },
       "writing {h}/pipe: not a regular file"},
      {"a link to a named pipe of the image at the bootstrap", {"vector"},
       link_to_pipe("etc/vector/quillmesh.toml", "etc/vector/pipe", true),
       "writing {r}/etc/vector/quillmesh.toml: the link {r}/etc/vector/quillmesh.toml leads to /etc/vector/pipe, "
       "which is not a regular file"},
      {"a link to a folder of the image at the CA copy", {"logstash", "--ca-cert", "ca.pem"},
       [link](const test::TempDir& image, const test::TempDir& mine) {
         fs::create_directories(image.path() / "etc/ssl");
         link("etc/logstash/quillmesh/ca.pem", "/etc/ssl")(image, mine);
       },
       "writing {r}/etc/logstash/quillmesh/ca.pem: the link {r}/etc/logstash/quillmesh/ca.pem leads to /etc/ssl, "
       "which is not a regular file"},
      {"--out a link to a device", {"telegraf", "--out", "t.env"}, link("t.env", "/dev/null", false),
       "writing {h}/t.env: the link {h}/t.env leads to /dev/null, which is not a regular file"},
      {"--out a link to a named pipe", {"alloy", "--out", "boot.alloy"}, link_to_pipe("boot.alloy", "pipe", false),
       "writing {h}/boot.alloy: the link {h}/boot.alloy leads to {h}/pipe, which is not a regular file"},
      {"--out a link to a process's descriptor", {"quillmesh-agent", "--out", "agent.env"},
       link("agent.env", "/proc/self/fd/1", false),
       "writing {h}/agent.env: the link {h}/agent.env leads to /proc/self/fd/1, a process's descriptor"},
      {"--out a link to standard output", {"vector", "--out", "boot.toml"}, link("boot.toml", "/dev/stdout", false),
       "writing {h}/boot.toml: the link /dev/stdout leads to /proc/self/fd/1, a process's descriptor"},
      {"--out a link to nothing", {"logstash", "--out", "ls.env"}, link("ls.env", "{h}/nowhere", false),
       "writing {h}/ls.env: the link {h}/ls.env leads to {h}/nowhere, which is not there"},
      {"--root a file", {"vector", "--root", "{h}/root"}, file("root", false), "--root {h}/root: " + no_folder},
      {"--root a file, for the group of an --out", {"logstash", "--out", "ls.env", "--root", "{h}/root"},
       file("root", false), "--root {h}/root: " + no_folder},
      {"--root a link to nothing", {"vector", "--root", "{h}/root"},
       [](const test::TempDir&, const test::TempDir& mine) { fs::create_symlink("nowhere", mine.path() / "root"); },
       "--root {h}/root: " + test::missing_file_message()},
  };
  const test::TestPki& pki = test::test_pki();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir image;
    test::TempDir mine;
    image.write("etc/group", "vector:x:0:\n");
    image.write("etc/logstash/logstash.yml", "pipeline.workers: 2\n");
    mine.write("c.pem", pki.client.cert);
    mine.write("k.pem", pki.client.key);
    mine.write("ca.pem", pki.ca.cert);
    row.make(image, mine);
    const auto fill = [&](const std::string& text) { return with_folders(text, image.str(), mine.str()); };
    std::vector<std::string> args = {"agent", "enroll", row.args[0], "--token", "qme_t", "--hostname", "h"};
    for (size_t i = 1; i < row.args.size(); ++i) args.push_back(fill(row.args[i]));
    if (std::find(args.begin(), args.end(), "--root") == args.end()) args.insert(args.end(), {"--root", image.str()});
    // Each entry, and whether it is a link.
    const auto entries = [&] {
      std::map<fs::path, bool> out;
      for (const test::TempDir* dir : {&image, &mine})
        for (const auto& entry : fs::recursive_directory_iterator(dir->path())) out[entry.path()] = entry.is_symlink();
      return out;
    };
    const std::map<fs::path, bool> before = entries();
    test::RunOptions options = test::server_run_options(server.url(), mine.str());
    options.time_limit = std::chrono::seconds(60);
    test::TempDir logs;
    options.stdout_file = logs.path() / "out.log";
    test::RunResult r = test::run_quillctl(args, options);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "error: " + fill(row.err) + "\n");
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(logs.read("out.log"), "");
  }
  EXPECT_TRUE(server.requests().empty());
}

// A --cert and --key that lead into the image are read as the image holds
// them, for the enrollment's TLS as for the copies: through an absolute
// link of the image, the listener is shown the image's certificate, never
// the file this machine keeps at the link's path, and a link of the image
// to the destination itself presents that and copies nothing. A --ca-cert
// that names the destination through another spelling of the root (an
// alias of it, or the root itself when --root is the alias) is the
// destination too: the image's link stays.
TEST_F(Enroll, TheIdentityIsReadAsTheImageHoldsIt) {
  test::FakeServer listener(test::FakeTls::RequireClientCert);
  const test::TestPki& pki = test::test_pki();
  std::map<std::string, std::string> env = {{"QUILLCTL_CA_CERT", home.write("ca.pem", pki.ca.cert).string()}};
  // What this machine keeps where the image's links point: another agent's
  // identity, which the listener would turn away.
  test::TempDir host;
  const fs::path host_cert = host.write("cert.pem", pki.other_client.cert);
  const fs::path host_key = host.write("key.pem", pki.other_client.key);
  const std::map<std::string, std::string> host_before = host.snapshot();
  const std::string r_ = root.str();

  // Through links to the machine's path, which the image holds too.
  root.write(host_cert.relative_path().string(), pki.client.cert);
  root.write(host_key.relative_path().string(), pki.client.key);
  fs::create_directories(root.path() / "etc/ssl");
  fs::create_symlink(host_cert, root.path() / "etc/ssl/c.pem");
  fs::create_symlink(host_key, root.path() / "etc/ssl/k.pem");
  listener.enqueue("POST", "/agent/v1/vector/enroll", FakeReply::json(200, {{"bootstrap", "b"}}));
  auto r = enroll({"vector", "--token", "qme_t", "--hostname", "h", "--agent-url", listener.url(), "--root", r_,
                   "--cert", r_ + "/etc/ssl/c.pem", "--key", r_ + "/etc/ssl/k.pem"},
                  env);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(listener.requests().size(), 1u);
  EXPECT_EQ(listener.requests()[0].client_certificate, "quillctl test agent");
  EXPECT_EQ(root.read("etc/vector/quillmesh/cert.pem"), pki.client.cert);
  EXPECT_EQ(root.read("etc/vector/quillmesh/key.pem"), pki.client.key);

  // Through links to the destination itself, which this machine lacks.
  fs::remove(root.path() / "etc/ssl/c.pem");
  fs::remove(root.path() / "etc/ssl/k.pem");
  fs::create_symlink("/etc/vector/quillmesh/cert.pem", root.path() / "etc/ssl/c.pem");
  fs::create_symlink("/etc/vector/quillmesh/key.pem", root.path() / "etc/ssl/k.pem");
  root.write("etc/vector/quillmesh/cert.pem.real", pki.client.cert);
  fs::remove(root.path() / "etc/vector/quillmesh/cert.pem");
  fs::create_symlink("cert.pem.real", root.path() / "etc/vector/quillmesh/cert.pem");
  listener.enqueue("POST", "/agent/v1/vector/enroll", FakeReply::json(200, {{"bootstrap", "b"}}));
  r = enroll({"vector", "--token", "qme_t", "--hostname", "h", "--agent-url", listener.url(), "--root", r_,
              "--cert", r_ + "/etc/ssl/c.pem", "--key", r_ + "/etc/ssl/k.pem"},
             env);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(listener.requests().size(), 2u);
  EXPECT_EQ(listener.requests()[1].client_certificate, "quillctl test agent");
  EXPECT_NE(r.out.find(r_ + "/etc/vector/quillmesh/cert.pem, " + r_ + "/etc/vector/quillmesh/key.pem, "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(fs::read_symlink(root.path() / "etc/vector/quillmesh/cert.pem"), "cert.pem.real");
  EXPECT_EQ(host.snapshot(), host_before);

  // --ca-cert at the destination through an alias of the root, and the
  // root given through the alias: a link of the image to a file the image
  // alone holds stays a link.
  test::TempDir aliases;
  const fs::path alias = aliases.path() / "alias";
  fs::create_directory_symlink(root.path(), alias);
  root.write("etc/logstash/logstash.yml", "pipeline.workers: 2\n");
  const fs::path image_ca = host.path() / "only-in-the-image/ca.pem";
  root.write(image_ca.relative_path().string(), "IMAGE CA");
  fs::create_directories(root.path() / "etc/logstash/quillmesh");
  fs::create_symlink(image_ca, root.path() / "etc/logstash/quillmesh/ca.pem");
  const json logstash_reply = {{"settings_block", "# BEGIN quillmesh\n# END quillmesh\n"},
                               {"environment", "# BEGIN quillmesh\n# END quillmesh\n"}};
  for (const auto& [given_root, ca] :
       {std::pair{alias.string(), r_ + "/etc/logstash/quillmesh/ca.pem"},
        std::pair{r_, alias.string() + "/etc/logstash/quillmesh/ca.pem"}}) {
    SCOPED_TRACE(given_root + " " + ca);
    answer("logstash", logstash_reply);
    r = enroll({"logstash", "--token", "qme_t", "--hostname", "h", "--root", given_root, "--ca-cert", ca});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("/etc/logstash/quillmesh/ca.pem\n"), std::string::npos) << r.out;
    EXPECT_EQ(fs::read_symlink(root.path() / "etc/logstash/quillmesh/ca.pem"), image_ca);
    EXPECT_EQ(root.read(image_ca.relative_path().string()), "IMAGE CA");
  }
  EXPECT_EQ(host.snapshot(), host_before);
}
#endif

// --reuse: the credential of each kind's --out file, the request that asks
// after it, and the outcome of each answer.
TEST_F(Enroll, ReuseKeepsAnAcceptedFile) {
  struct Kind {
    std::string name;
    std::string file;
    std::string request;
    std::vector<std::string> headers;
    json answer;
  };
  const Kind kinds[] = {
      {"telegraf", "TELEGRAF_CONTROLLER_TOKEN=tok\n", "GET /agent/v1/telegraf/config",
       {"authorization: Bearer tok"}, {{"env", "TELEGRAF_CONTROLLER_TOKEN=new\n"}}},
      {"vector", "[sources.qm.auth]\n  Authorization = \"Bearer tok\"\n", "GET /agent/v1/vector/config",
       {"authorization: Bearer tok"}, {{"bootstrap", "new"}}},
      {"logstash", "QUILLMESH_CONFIG_URL=https://x/agent/v1/logstash/qml_w?x/pipeline.conf\n",
       "GET /agent/v1/logstash/qml_w%3Fx/pipeline.conf", {},
       {{"environment", "# BEGIN quillmesh\nnew\n# END quillmesh\n"},
        {"settings_block", "# BEGIN quillmesh\n# END quillmesh\n"}}},
      {"alloy", "remotecfg {\n  bearer_token = \"tok\"\n}\n",
       "POST /agent/v1/alloy/collector.v1.CollectorService/GetConfig",
       {"authorization: Bearer tok", "content-type: application/proto", "connect-protocol-version: 1"},
       {{"bootstrap", "new"}}},
  };
  for (const Kind& kind : kinds) {
    for (int status : {200, 404, 401}) {
      SCOPED_TRACE(kind.name + " " + std::to_string(status));
      server.clear_requests();
      home.write("out.file", kind.file);
      std::string path = kind.request.substr(kind.request.find(' ') + 1);
      server.enqueue(kind.request.substr(0, kind.request.find(' ')), path, FakeReply::text(status, "{}"));
      if (status == 401) answer(kind.name, kind.answer);
      auto r = enroll({kind.name, "--token", "qme_t", "--hostname", "h", "--reuse", "--out", "out.file", "-o",
                       "json", "--root", root.str()});
      std::vector<std::string> sent = requests_sent();
      ASSERT_FALSE(sent.empty()) << r.err;
      EXPECT_EQ(sent[0], kind.request);
      EXPECT_EQ(headers_of(server.requests()[0], {"authorization", "content-type", "connect-protocol-version"}),
                kind.headers);
      if (status != 401) {
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "h is still enrolled; kept " + path_to_utf8(home.path() / "out.file") + "\n");
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_EQ(home.read("out.file"), kind.file);
      } else {
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(json::parse(r.out), kind.answer);
        EXPECT_EQ(sent, (std::vector<std::string>{kind.request, "POST /agent/v1/" + kind.name + "/enroll"}));
        EXPECT_NE(home.read("out.file"), kind.file);
      }
    }
  }

  // Logstash asks without a client identity: the missing certificate files
  // never come into play.
  server.clear_requests();
  home.write("out.file", kinds[2].file);
  server.enqueue("GET", "/agent/v1/logstash/qml_w%3Fx/pipeline.conf", FakeReply::text(200, ""));
  auto r = enroll({"logstash", "--token", "qme_t", "--hostname", "h", "--reuse", "--out", "out.file", "--cert",
                   "missing.pem", "--key", "missing.key"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(requests_sent(), std::vector<std::string>{"GET /agent/v1/logstash/qml_w%3Fx/pipeline.conf"});
}

TEST_F(Enroll, ReuseEnrollsWhenTheFileHoldsNoCredential) {
  const std::pair<std::string, std::string> cases[] = {
      {"telegraf", "TELEGRAF_CONTROLLER_TOKEN=\n"},
      {"vector", "authorization = \"Bearer tok\"\n"},
      {"logstash", "QUILLMESH_CONFIG_URL=https://x/main/pipeline.conf\n"},
      {"alloy", "remotecfg {\n  bearer_token = env(\"T\")\n}\n"},
      {"alloy", "remotecfg {"},
      {"telegraf", "\xff\xfe"},
  };
  for (const auto& [kind, file] : cases) {
    server.clear_requests();
    home.write("out.file", file);
    server.enqueue("POST", "/agent/v1/" + kind + "/enroll", FakeReply::json(200, {{"bootstrap", "b"}}));
    auto r = enroll({kind, "--token", "qme_t", "--hostname", "h", "--reuse", "--out", "out.file", "--root",
                     root.str()});
    EXPECT_EQ(requests_sent(), std::vector<std::string>{"POST /agent/v1/" + kind + "/enroll"}) << kind << r.err;
  }

  // The Quillmesh agent has no credential check: refused when its file is
  // there, enrolled when it is not.
  server.clear_requests();
  auto r = enroll({"quillmesh-agent", "--token", "qme_t", "--hostname", "h", "--reuse", "--out", "out.file"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: --reuse supports telegraf, vector, logstash and alloy\n");
  EXPECT_TRUE(server.requests().empty());
  answer("quillmesh-agent", {{"token", "t"}});
  r = enroll({"quillmesh-agent", "--token", "qme_t", "--hostname", "h", "--reuse", "--out", "new.env"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(requests_sent(), std::vector<std::string>{"POST /agent/v1/quillmesh-agent/enroll"});
}

TEST_F(Enroll, ProbeAgentUrl) {
  auto r = test::run_probe({"agent-url", "HTTPS://Qm.Example:08443//"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "https://qm.example:8444\n");
}

}  // namespace
}  // namespace qm
