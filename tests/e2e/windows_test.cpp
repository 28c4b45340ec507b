// What only the Windows build does, through the built quillctl.exe: the
// Alloy service's layout and registry arguments, the enrollment facts of a
// Windows machine, the exe's manifest, UTF-8 at the system's edge,
// configuration under the profile folder, and output whose lines end in
// one line feed.
#ifdef _WIN32

#include <windows.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/os/path.h"
#include "base/os/wide.h"
#include "e2e/api_fixture.h"
#include "e2e/workcopy_fixture.h"
#include "support/platform.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeReply;
using test::WorkCopy;

constexpr const char* kAlloyKey = "HKLM\\Software\\GrafanaLabs\\Alloy";
const fs::path kAlloyBootstrap = L"C:/ProgramData/Quillmesh/alloy/quillmesh.alloy";

std::string system_program(const char* name) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return os::utf8_from_wide(std::wstring_view(dir, n)) + "\\" + name;
}

test::RunResult reg(const std::vector<std::string>& args) { return test::run_program(system_program("reg.exe"), args); }

class WindowsEnroll : public test::ApiCommandTest {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  // The Wine prefix outlives the test: no value or file of one run is left
  // for the next to find.
  static void clean() {
    reg({"delete", kAlloyKey, "/v", "Arguments", "/f"});
    std::error_code ec;
    fs::remove(kAlloyBootstrap, ec);
  }
  test::RunResult enroll(std::vector<std::string> args) {
    args.insert(args.begin(), {"agent", "enroll"});
    args.insert(args.end(), {"--token", "qme_t", "--agent-url", server.url()});
    return run(args);
  }
};

TEST_F(WindowsEnroll, AlloyBootstrapAndServiceArgumentsInTheRegistry) {
  json answer = {{"bootstrap", "remotecfg {}\n"},
                 {"instance_id", "i-7"},
                 {"flags", {"--server.http.listen-addr=0.0.0.0:12345", "--label=a b"}}};
  server.enqueue("POST", "/agent/v1/alloy/enroll", FakeReply::json(200, answer));
  auto r = enroll({"alloy", "--hostname", "win-1"});
  ASSERT_EQ(r.code, 0) << r.err;
  // reg's own success line is not shown.
  EXPECT_EQ(r.out, "enrolled win-1 as i-7; wrote C:\\ProgramData\\Quillmesh\\alloy\\quillmesh.alloy\n"
                   "next: Restart-Service Alloy\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(*read_file(kAlloyBootstrap), "remotecfg {}\n");

  auto query = reg({"query", kAlloyKey, "/v", "Arguments"});
  ASSERT_EQ(query.code, 0) << query.err;
  EXPECT_NE(query.out.find("REG_MULTI_SZ"), std::string::npos) << query.out;
  EXPECT_NE(query.out.find("run\\0C:/ProgramData/Quillmesh/alloy/quillmesh.alloy\\0"
                           "--storage.path=C:/ProgramData/Quillmesh/alloy/data\\0"
                           "--server.http.listen-addr=0.0.0.0:12345\\0--label=a b"),
            std::string::npos)
      << query.out;

  // In JSON mode the answer is printed; flags that are not all strings give
  // the service none.
  answer["flags"] = {"--a", 1};
  server.enqueue("POST", "/agent/v1/alloy/enroll", FakeReply::json(200, answer));
  r = enroll({"alloy", "--hostname", "win-1", "-o", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), answer) << r.out;  // the answer alone
  EXPECT_EQ(r.err, "");
  query = reg({"query", kAlloyKey, "/v", "Arguments"});
  EXPECT_NE(query.out.find("--storage.path=C:/ProgramData/Quillmesh/alloy/data"), std::string::npos) << query.out;
  EXPECT_EQ(query.out.find("--a"), std::string::npos) << query.out;

  // A flag holding reg's separator would hand the service arguments of the
  // server's choosing: refused before anything is written.
  answer["flags"] = {"--x\\0--config.file=C:/evil"};
  fs::remove(kAlloyBootstrap);
  server.enqueue("POST", "/agent/v1/alloy/enroll", FakeReply::json(200, answer));
  r = enroll({"alloy", "--hostname", "win-1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: the enrollment response's flags hold \"\\0\"\n");
  EXPECT_FALSE(fs::exists(kAlloyBootstrap));

  // reg refuses a value with an empty string inside: its own message says
  // why, on standard error, before the error.
  answer["flags"] = {"", ""};
  server.enqueue("POST", "/agent/v1/alloy/enroll", FakeReply::json(200, answer));
  r = enroll({"alloy", "--hostname", "win-1", "-o", "json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  const std::string failure =
      "error: could not set HKLM\\Software\\GrafanaLabs\\Alloy Arguments (run as administrator, with Alloy installed)\n";
  ASSERT_TRUE(r.err.ends_with(failure)) << r.err;
  const std::string said = r.err.substr(0, r.err.size() - failure.size());
  EXPECT_TRUE(said.size() > 1 && said.ends_with("\n")) << r.err;
  EXPECT_EQ(said.find('\r'), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(kAlloyBootstrap));

  // With --out only the bootstrap is written, where it is told.
  reg({"delete", kAlloyKey, "/v", "Arguments", "/f"});
  server.enqueue("POST", "/agent/v1/alloy/enroll", FakeReply::json(200, answer));
  r = enroll({"alloy", "--hostname", "win-1", "--out", "boot.alloy"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "enrolled win-1 as i-7; wrote " + test::shown_path(home.path() / "boot.alloy") + "\n");
  EXPECT_NE(reg({"query", kAlloyKey, "/v", "Arguments"}).code, 0);
}

TEST_F(WindowsEnroll, WindowsFactsAndVectorNeedsItsOut) {
  auto refused = enroll({"vector"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(refused.err, "error: Vector on Windows: pass --out FILE for its bootstrap, or use the Windows installer\n");
  EXPECT_TRUE(server.requests().empty());

  server.enqueue("POST", "/agent/v1/vector/enroll", FakeReply::json(200, {{"bootstrap", "[sources]\n"}}));
  auto r = enroll({"vector", "--out", "vector.toml"});
  ASSERT_EQ(r.code, 0) << r.err;
  wchar_t name[256];
  DWORD size = 256;
  ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size));
  json body = json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["os"], "windows");
  EXPECT_EQ(body["hostname"], os::utf8_from_wide(std::wstring_view(name, size)));
  EXPECT_EQ(home.read("vector.toml"), "[sources]\n");
}

TEST_F(WindowsEnroll, TelegrafPropertyListNamesTheUsualBinary) {
  server.enqueue("POST", "/agent/v1/telegraf/enroll", FakeReply::json(200, {{"token", "t"}}));
  auto r = enroll({"telegraf", "--hostname", "h", "--out", "t.plist"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(home.read("t.plist").find("<string>/usr/local/bin/telegraf</string>"), std::string::npos);
}

// Wine does not hold programs to the 260-character limit, so what can be
// checked here is that quillctl.exe carries its manifest where the loader
// reads it, resource 1 of type RT_MANIFEST, declaring what it must.
TEST(WindowsExe, CarriesItsApplicationManifest) {
  const std::wstring exe = path_from_utf8(QM_QUILLCTL_PATH).wstring();
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << GetLastError();
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << GetLastError();
  HGLOBAL loaded = LoadResource(module, found);
  ASSERT_NE(loaded, nullptr);
  const std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
  FreeLibrary(module);
  for (const char* declared :
       {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
        "<requestedExecutionLevel level=\"asInvoker\"", "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"})
    EXPECT_NE(manifest.find(declared), std::string::npos) << declared << "\n" << manifest;
  EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos);
}

// Standard output is in binary mode: every line ends in one line feed.
TEST_F(WindowsEnroll, NoCarriageReturnOnStandardOutput) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--help"}, {"commands"}, {"-o", "json", "commands"}}) {
    auto r = run(args);
    EXPECT_EQ(r.code, 0) << args.back() << r.err;
    EXPECT_FALSE(r.out.empty()) << args.back();
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << args.back();
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << args.back();
  }
}

// Arguments, file names and output are UTF-8 whatever the system's code
// page: a working copy in a folder whose name is not ASCII.
TEST_F(WorkCopy, NamesBeyondAsciiReachTheSystemIntact) {
  const std::string dir = "wc-\xc3\xa9t\xc3\xa9-\xe6\x97\xa5";  // "wc-été-日"
  serve_revision(4, test::TarBuilder().file("layers/web.toml", test::kLayer).end());
  auto r = run({"spec", "pull", dir});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "r4: 1 files in " + path_to_utf8(home.path() / path_from_utf8(dir)) + "\n");
  EXPECT_TRUE(fs::is_regular_file(home.path() / path_from_utf8(dir) / "layers" / "web.toml"));
  auto status = run({"status"}, home.path() / path_from_utf8(dir));
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.out, "base r4\nno changes\n");
}

// Windows sets no HOME as a rule: the configuration goes below the profile
// folder, not into the folder the command runs in.
TEST(WindowsConfig, LoginStoresTheContextBelowTheProfileFolder) {
  test::FakeServer server;
  server.enqueue("GET", "/api/v1/me", FakeReply::json(200, {{"display_name", "Ada"}}));
  test::TempDir profile;
  test::TempDir elsewhere;
  test::RunOptions o;
  o.env = std::map<std::string, std::string>{{"USERPROFILE", profile.str()}};
  o.cwd = elsewhere.str();
  o.stdin_text = "qmt_p\n";
  auto r = test::run_quillctl({"login", "--server", server.url(), "--name", "p"}, o);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(profile.read(".config/quillctl/config.toml").find("token = \"qmt_p\""), std::string::npos);
  EXPECT_FALSE(fs::exists(elsewhere.path() / ".config"));
}

}  // namespace
}  // namespace qm

#endif
