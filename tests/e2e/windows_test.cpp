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
#include "base/os/dir.h"
#include "base/os/path.h"
#include "base/os/wide.h"
#include "e2e/api_fixture.h"
#include "e2e/workcopy_fixture.h"
#include "support/platform.h"
#include "workcopy/revision_move.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeReply;
using test::TarBuilder;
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

// A path argument beyond ASCII names its file in every command that takes
// one: arguments arrive as UTF-16 and stay UTF-8 on their way to a path,
// never decoded in the system's code page.
TEST_F(WorkCopy, PathArgumentsBeyondAsciiNameTheirFiles) {
  const std::string eclair = "layers/\xc3\x89" "clair.toml";  // "layers/Éclair.toml"
  pull("wc", 3, TarBuilder().file(eclair, test::kLayer).file("layers/web.toml", test::kLayer).end());
  auto diagnostic = [](const std::string& file, const std::string& message) {
    return json{{"level", "spec"}, {"severity", "error"}, {"code", "c"}, {"message", message}, {"file", file}};
  };
  server.route("POST", "/api/v1/preview/validate", [&](const test::FakeRequest&) {
    return FakeReply::json(
        200, {{"ok", false}, {"diagnostics", {diagnostic(eclair, "mine"), diagnostic("layers/web.toml", "other")}}});
  });
  server.route("GET", "/api/v1/spec/history",
               [](const test::FakeRequest&) { return FakeReply::json(200, {{"items", json::array()}}); });

  auto r = run({"validate", "layers\\\xc3\x89" "clair.toml"}, home.path() / "wc");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, "error [spec] " + eclair +
                       ": mine (c)\nfailed: 0 file(s) changed, 0 artifact(s) rendered; 1 error(s) in other files\n");

  r = run({"validate", "\xc3\x89" "clair.toml", "\xe6\x97\xa5.toml"}, home.path() / "wc/layers");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: layers/\xe6\x97\xa5.toml does not exist in the working copy\n");

  server.clear_requests();
  r = run({"log", "\xc3\x89" "clair.toml"}, home.path() / "wc/layers");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), std::vector<std::string>{"/api/v1/spec/history?path=layers%2F%C3%89clair.toml&limit=20"});

  // A file argument of another command alike.
  const std::string found = "d\xc3\xa9" "couverte.json";  // "découverte.json"
  home.write(found, "{\"stack\": \"s\"}\n");
  server.enqueue("POST", "/api/v1/connections/grafana-cloud/discover", FakeReply::json(200, json::object()));
  r = run({"connection", "cloud-discover", found});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(server.requests().back().body, R"({"stack":"s"})");
}

// After a rename by case here, the base copy's spelling is still the
// server's file, as on Linux: `log` asks for its history and `diff` shows it
// deleted, while the disk's spelling shows the file added.
TEST_F(WorkCopy, TheBaseCopysSpellingNamesItsFileAfterALocalRenameByCase) {
  pull("wc", 5, TarBuilder().file("layers/web.toml", "w5\n").end());
  fs::remove_all(home.path() / "wc/layers");
  home.write("wc/Layers/Web.toml", "w5\n");
  server.route("GET", "/api/v1/spec/history", [](const test::FakeRequest&) {
    return FakeReply::json(200, {{"items", {{{"revision", 5}, {"created_by", "ada"}, {"change", "added"}}}}});
  });
  const std::string deleted = "--- a/layers/web.toml\n+++ b/layers/web.toml\n@@ -1 +0,0 @@\n-w5\n";
  const std::string added = "--- a/Layers/Web.toml\n+++ b/Layers/Web.toml\n@@ -0,0 +1 @@\n+w5\n";
  const std::string history =
      "REVISION  CREATED  AUTHOR  CHANGE SET  CHANGE  MESSAGE\nr5        -        ada     -           added   -\n";
  const std::vector<std::string> asked = {"/api/v1/spec/history?path=layers%2Fweb.toml&limit=20"};
  const struct {
    std::vector<std::string> args;
    std::string cwd, out;
    std::vector<std::string> sent;
  } cases[] = {
      {{"log", "layers/web.toml"}, "wc", history, asked},
      {{"log", "..\\layers\\web.toml"}, "wc/Layers", history, asked},
      {{"diff", "layers\\web.toml"}, "wc", deleted, {}},
      {{"diff", "layers"}, "wc", deleted, {}},
      {{"diff", "Layers/Web.toml"}, "wc", added, {}},
      {{"diff", "layers", "Layers"}, "wc", added + deleted, {}},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    auto r = run(c.args, home.path() / c.cwd);
    EXPECT_EQ(r.code, 0) << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(targets(), c.sent) << c.args.back();
  }
  EXPECT_EQ(run({"status"}, home.path() / "wc").out,
            "base r5\nA Layers/Web.toml  (1 syntax error(s))\nD layers/web.toml\n");
}

// A folder's short (8.3) name reaches the folder as its long name does: a
// path through either is inside a working copy found through the other.
TEST_F(WorkCopy, APathThroughTheRootsShortNameIsInsideTheCopy) {
  pull("a long folder name/wc", 5, TarBuilder().file("layers/web.toml", "w5\n").end());
  const fs::path root = home.path() / "a long folder name" / "wc";
  home.write("a long folder name/wc/layers/web.toml", "edited\n");
  std::wstring short_root(MAX_PATH, L'\0');
  short_root.resize(GetShortPathNameW(root.c_str(), short_root.data(), MAX_PATH));
  ASSERT_FALSE(short_root.empty()) << GetLastError();
  ASSERT_EQ(short_root.find(L"a long folder name"), std::wstring::npos) << os::utf8_from_wide(short_root);
  server.route("GET", "/api/v1/spec/history",
               [](const test::FakeRequest&) { return FakeReply::json(200, {{"items", json::array()}}); });
  const std::string diff = "--- a/layers/web.toml\n+++ b/layers/web.toml\n@@ -1 +1 @@\n-w5\n+edited\n";
  const std::vector<std::string> asked = {"/api/v1/spec/history?path=layers%2Fweb.toml&limit=20"};
  const std::string by_short_name = os::utf8_from_wide(short_root) + "\\layers\\web.toml";
  const std::string by_long_name = path_to_native_utf8(root / "layers" / "web.toml");
  const struct {
    std::string command, typed;
    fs::path cwd;
    std::string out;
    std::vector<std::string> sent;
  } cases[] = {
      {"diff", by_short_name, root, diff, {}},
      {"diff", by_short_name, root / "layers", diff, {}},
      {"log", by_short_name, root, "REVISION  CREATED  AUTHOR  CHANGE SET  CHANGE  MESSAGE\n", asked},
      // The copy found through the short name.
      {"diff", by_long_name, fs::path(short_root), diff, {}},
      {"diff", "layers\\web.toml", fs::path(short_root), diff, {}},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    auto r = run({c.command, c.typed}, c.cwd);
    EXPECT_EQ(r.code, 0) << c.typed << " in " << path_to_utf8(c.cwd) << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.typed << " in " << path_to_utf8(c.cwd);
    EXPECT_EQ(targets(), c.sent) << c.typed;
  }
}

// Names ignore letter case on Windows; spec paths do not. A path typed in
// other case is the file it reaches on disk, spelt as stored there, for
// every command that takes one: no filter selects nothing for it, and no
// file is fetched or removed under a spelling of its own.
TEST_F(WorkCopy, PathsTypedInOtherLetterCaseAreTheFilesOnDisk) {
  pull("wc", 5,
       TarBuilder().file("layers/gone.toml", "g5\n").file("layers/web.toml", "w5\n").file("top.toml", "t5\n").end());
  home.write("wc/layers/web.toml", "edited\n");
  home.write("wc/top.toml", "t\n");
  fs::remove(home.path() / "wc/layers/gone.toml");
  const std::string web = "--- a/layers/web.toml\n+++ b/layers/web.toml\n@@ -1 +1 @@\n-w5\n+edited\n";
  const std::string gone = "--- a/layers/gone.toml\n+++ b/layers/gone.toml\n@@ -1 +0,0 @@\n-g5\n";
  // r1 holds both files of layers/ and nothing else: a path sent as typed
  // would be absent at r1, and its file removed.
  server.route("GET", "/api/v1/spec/revisions/1", [](const test::FakeRequest&) { return FakeReply::json(200, {}); });
  server.route("GET", "/api/v1/spec/revisions/1/files", [](const test::FakeRequest& r) {
    if (r.target.ends_with("?path=layers%2Fweb.toml")) return FakeReply::text(200, "w1\n");
    if (r.target.ends_with("?path=layers%2Fgone.toml")) return FakeReply::text(200, "g1\n");
    return FakeReply::json(404, {{"title", "not found"}});
  });

  server.route("GET", "/api/v1/spec/history",
               [](const test::FakeRequest&) { return FakeReply::json(200, {{"items", json::array()}}); });

  const std::vector<std::string> as_left = {"web.toml"};
  const struct {
    std::vector<std::string> args;
    std::string cwd, out;
    std::vector<std::string> sent;  // the targets of the requests
    std::vector<std::string> layers = {"web.toml"};  // what layers/ then holds
    std::string web = "edited\n";
  } cases[] = {
      {{"diff", "LAYERS"}, "wc", gone + web, {}},
      {{"diff", "Layers/Web.toml"}, "wc", web, {}},
      {{"diff", "WEB.TOML", "..\\LAYERS\\GONE.toml"}, "wc/layers", gone + web, {}},
      {{"diff", "--stat", "lAYERS/"}, "wc",
       " layers/gone.toml | +0 -1 (deleted)\n layers/web.toml | +1 -1\n 2 file(s) changed\n", {}},
      {{"log", "--limit", "1", "LAYERS/WEB.toml"}, "wc", "REVISION  CREATED  AUTHOR  CHANGE SET  CHANGE  MESSAGE\n",
       {"/api/v1/spec/history?path=layers%2Fweb.toml&limit=1"}},
      {{"restore", "--revision", "1", "LAYERS/WEB.toml"}, "wc", "restored layers/web.toml from r1\n",
       {"/api/v1/spec/revisions/1/files?path=layers%2Fweb.toml"}, as_left, "w1\n"},
      {{"restore", "--revision", "1", "Web.TOML"}, "wc/layers", "restored layers/web.toml from r1\n",
       {"/api/v1/spec/revisions/1/files?path=layers%2Fweb.toml"}, as_left, "w1\n"},
      // Gone from the tree, the file is spelt as the base copy has it.
      {{"restore", "--revision", "1", "layers/GONE.toml"}, "wc", "restored layers/gone.toml from r1\n",
       {"/api/v1/spec/revisions/1/files?path=layers%2Fgone.toml"}, {"gone.toml", "web.toml"}},
  };
  for (const auto& c : cases) {
    home.write("wc/layers/web.toml", "edited\n");
    fs::remove(home.path() / "wc/layers/gone.toml");
    server.clear_requests();
    auto r = run(c.args, home.path() / c.cwd);
    EXPECT_EQ(r.code, 0) << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(targets(), c.sent) << c.args.back();
    // Restored, never removed, and spelt as the server spells it.
    EXPECT_EQ(test::listing(home.path() / "wc/layers"), c.layers) << c.args.back();
    EXPECT_EQ(home.read("wc/layers/web.toml"), c.web) << c.args.back();
  }
}

// Two paths of a revision that differ only in letter case would be one file
// here: the revision is refused before anything is written, naming them.
// So is a rebase or a restore that would bring a file onto a local one of
// the same name.
TEST_F(WorkCopy, PathsOneInLetterCaseAreRefusedBeforeAnythingIsWritten) {
  const std::string tail = ", and Windows cannot tell them apart\n";
  const struct {
    TarBuilder tar;
    std::string err;
  } revisions[] = {
      {TarBuilder().file("a/X.toml", "x\n").file("a/x.toml", "y\n").end(),
       "error: r2 holds a/X.toml and a/x.toml, which differ only in letter case" + tail},
      {TarBuilder().file("dup/Name.toml", "1\n").file("dup/x.toml", "2\n").file("DUP/other.toml", "3\n").end(),
       "error: r2 holds DUP/other.toml and dup/Name.toml, in which DUP and dup differ only in letter case" + tail},
  };
  pull("wc", 1, TarBuilder().file("keep.toml", "k\n").end());
  const std::vector<std::string> before = test::listing(home.path() / "wc");
  for (const auto& c : revisions) {
    // Into a new folder, over a working copy, and onto one by a rebase.
    serve_revision(2, c.tar);
    auto fresh = run({"spec", "pull", "new"});
    EXPECT_EQ(fresh.code, 1);
    EXPECT_EQ(fresh.err, c.err);
    EXPECT_FALSE(fs::exists(home.path() / "new"));

    serve_revision(2, c.tar, false);
    auto over = run({"spec", "pull", "--revision", "2", "wc"});
    EXPECT_EQ(over.code, 1);
    EXPECT_EQ(over.err, c.err);

    serve_revision(2, c.tar);
    auto rebase = run({"rebase"}, home.path() / "wc");
    EXPECT_EQ(rebase.code, 1);
    EXPECT_EQ(rebase.err, c.err);
    EXPECT_EQ(test::listing(home.path() / "wc"), before);
  }

  // A file of the revision would land on a local one of the same name.
  home.write("wc/a/New.toml", "mine\n");
  serve_revision(3, TarBuilder().file("a/new.toml", "theirs\n").file("keep.toml", "k\n").end());
  auto rebase = run({"rebase"}, home.path() / "wc");
  EXPECT_EQ(rebase.code, 1);
  EXPECT_EQ(rebase.err,
            "error: the working copy would hold a/New.toml and a/new.toml, which differ only in letter case" + tail);
  EXPECT_EQ(home.read("wc/a/New.toml"), "mine\n");
  EXPECT_EQ(home.read("wc/.quillmesh/base.json"), "{\n  \"revision\": 1\n}\n");

  // Two files to restore that would be one: refused before any request.
  server.clear_requests();
  auto restore = run({"restore", "--revision", "1", "b/Y.toml", "b/y.toml"}, home.path() / "wc");
  EXPECT_EQ(restore.code, 1);
  EXPECT_EQ(restore.err, "error: cannot restore both b/Y.toml and b/y.toml, which differ only in letter case" + tail);
  EXPECT_TRUE(targets().empty());

  // A file the server renamed in letter case alone is renamed here.
  fs::remove_all(home.path() / "wc/a");
  serve_revision(4, TarBuilder().file("KEEP.toml", "k\n").end());
  auto renamed = run({"rebase"}, home.path() / "wc");
  EXPECT_EQ(renamed.code, 0) << renamed.err;
  std::vector<std::string> tree = test::listing(home.path() / "wc");
  std::erase_if(tree, [](const std::string& entry) { return entry.starts_with(".quillmesh"); });
  EXPECT_EQ(tree, (std::vector<std::string>{"KEEP.toml"}));
}

// `restore` asks for a path spelt as the disk spells it; the revision may
// spell it otherwise (a rename by case here or on the server, a file the
// user made, a folder of the user's). A 404 for that spelling is no proof
// that the revision lacks the file: the file is written, under the
// revision's spelling, and removed only when the revision holds the name in
// no spelling at all. Nothing is lost on the way, and a restore that would
// leave two names one in case is refused.
TEST_F(WorkCopy, RestoreWritesTheFileUnderTheSpellingOfTheRevision) {
  const struct {
    const char* what;
    int revision;
    std::map<std::string, std::string> files;  // the revision's
    // Done in turn after the pull: a file written, or with an empty text a
    // path removed with all below it (a name is spelt anew only once its
    // entry is gone).
    std::vector<std::pair<std::string, std::string>> local;
    std::string typed, out, err;
    std::vector<std::string> tree;             // the working tree afterwards, .quillmesh left out
    std::map<std::string, std::string> texts;  // files afterwards
  } cases[] = {
      {"renamed by case here and edited", 1, {{"layers/web.toml", "w1\n"}},
       {{"layers/web.toml", ""}, {"layers/Web.toml", "edited\n"}}, "layers/web.toml",
       "restored layers/web.toml from r1\n", "", {"layers/", "layers/web.toml"}, {{"layers/web.toml", "w1\n"}}},
      {"renamed by case on the server", 3, {{"layers/Web.toml", "w3\n"}}, {{"layers/web.toml", "edited\n"}},
       "layers/Web.toml", "restored layers/Web.toml from r3\n", "", {"layers/", "layers/Web.toml"},
       {{"layers/Web.toml", "w3\n"}}},
      {"an untracked file", 11, {{"layers/NEW.toml", "n11\n"}, {"layers/web.toml", "w11\n"}},
       {{"layers/new.toml", "mine\n"}}, "layers/NEW.toml", "restored layers/NEW.toml from r11\n", "",
       {"layers/", "layers/NEW.toml", "layers/web.toml"}, {{"layers/NEW.toml", "n11\n"}, {"layers/web.toml", "w2\n"}}},
      // A folder of the user's spelt otherwise is never renamed.
      {"into a folder of the user's spelt otherwise", 12, {{"extra/new.toml", "x12\n"}}, {{"Extra/README.md", "r\n"}},
       "extra/new.toml", "",
       "error: Extra is no folder of the working copy, and the restore writes extra/new.toml there: move or remove "
       "it, then run the command again\n",
       {"Extra/", "Extra/README.md", "layers/", "layers/web.toml"}, {{"Extra/README.md", "r\n"}}},
      {"held in no spelling", 4, {{"other.toml", "o4\n"}}, {{"layers/web.toml", "edited\n"}}, "LAYERS/Web.toml",
       "removed (absent at) layers/web.toml from r4\n", "", {}, {}},
      // The folder takes the revision's spelling with the other files it
      // holds.
      {"a folder the user renamed, holding another spec file", 13, {{"layers/web.toml", "w13\n"}},
       {{"layers", ""}, {"Layers/web.toml", "w2\n"}, {"Layers/mine.toml", "m\n"}}, "Layers\\web.toml",
       "restored layers/web.toml from r13\n", "", {"layers/", "layers/mine.toml", "layers/web.toml"},
       {{"layers/web.toml", "w13\n"}, {"layers/mine.toml", "m\n"}}},
      // A file stored in other spelling that is no file of the working copy
      // (here one no scan takes for a spec file) is the user's: neither
      // written over nor removed.
      {"beside a file that is no spec file", 14, {{"notes.toml", "n14\n"}}, {{"notes.TOML", "mine\n"}}, "notes.toml",
       "",
       "error: notes.TOML is no file of the working copy, and the restore writes notes.toml there: move or remove it, "
       "then run the command again\n",
       {"layers/", "layers/web.toml", "notes.TOML"}, {{"notes.TOML", "mine\n"}}},
      {"absent, beside a file that is no spec file", 15, {{"other.toml", "o15\n"}}, {{"notes.TOML", "mine\n"}},
       "notes.toml", "",
       "error: notes.TOML is no file of the working copy, and the restore removes notes.toml there: move or remove "
       "it, then run the command again\n",
       {"layers/", "layers/web.toml", "notes.TOML"}, {{"notes.TOML", "mine\n"}}},
  };
  auto query_path = [](std::string path) {
    for (size_t at; (at = path.find('/')) != std::string::npos;) path.replace(at, 1, "%2F");
    return path;
  };
  for (const auto& c : cases) {
    const std::string wc = "wc" + std::to_string(c.revision);
    pull(wc, 2, TarBuilder().file("layers/web.toml", "w2\n").end());
    for (const auto& [path, text] : c.local) {
      if (text.empty()) fs::remove_all(home.path() / wc / path);
      else home.write(wc + "/" + path, text);
    }
    const std::string at = "/api/v1/spec/revisions/" + std::to_string(c.revision);
    server.route("GET", at, [&](const test::FakeRequest&) { return FakeReply::json(200, {{"revision", c.revision}}); });
    server.route("GET", at + "/files", [&](const test::FakeRequest& r) {
      for (const auto& [path, text] : c.files)
        if (r.target.ends_with("?path=" + query_path(path))) return FakeReply::text(200, text);
      return FakeReply::json(404, {{"title", "not found"}});
    });
    TarBuilder tar;
    for (const auto& [path, text] : c.files) tar.file(path, text);
    server.route("GET", at + "/archive", [archive = test::archive(tar.end())](const test::FakeRequest&) {
      return FakeReply::text(200, archive, {{"content-type", "application/gzip"}});
    });

    auto r = run({"restore", "--revision", std::to_string(c.revision), c.typed}, home.path() / wc);
    EXPECT_EQ(r.code, c.err.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    std::vector<std::string> tree = test::listing(home.path() / wc);
    std::erase_if(tree, [](const std::string& entry) { return entry.starts_with(".quillmesh"); });
    EXPECT_EQ(tree, c.tree) << c.what;
    for (const auto& [path, text] : c.texts) EXPECT_EQ(home.read(wc + "/" + path), text) << c.what << ": " << path;
  }
}

// A folder the revision spells in other letter case than the disk takes
// the revision's spelling, with whatever else it holds, by a rebase or a
// pull onto a revision that renamed it: the files that are not spec files
// go along, and no spec file shows as changed. A folder that is not the
// working copy's own (in a folder a first pull writes into) is refused.
TEST_F(WorkCopy, AFolderSpeltOtherwiseTakesTheRevisionsSpellingAndItsOtherFilesAlong) {
  const TarBuilder r4 =
      TarBuilder().file("layers/a.toml", "a\n").file("layers/b.toml", "b\n").file("layers/sub/c.toml", "c\n").end();
  const TarBuilder r5 =
      TarBuilder().file("Layers/a.toml", "a\n").file("Layers/b.toml", "b\n").file("Layers/Sub/c.toml", "c\n").end();
  const std::vector<std::string> renamed = {"Layers/",          "Layers/README.md", "Layers/Sub/", "Layers/Sub/c.toml",
                                            "Layers/Sub/x.bak", "Layers/a.toml",    "Layers/b.toml"};
  auto tree_of = [&](const std::string& dir) {
    std::vector<std::string> tree = test::listing(home.path() / dir);
    std::erase_if(tree, [](const std::string& entry) { return entry.starts_with(".quillmesh"); });
    return tree;
  };
  const struct {
    std::vector<std::string> args;
    std::string out;
  } moves[] = {
      {{"rebase"}, "rebased:       r4 \u2192 r5\nfiles updated: 6\n"},
      {{"spec", "pull"}, "r5: 3 files in " + test::shown_path(home.path() / "wc" / ".") + "\n"},
  };
  for (const auto& m : moves) {
    fs::remove_all(home.path() / "wc");
    pull("wc", 4, r4);
    home.write("wc/layers/README.md", "readme\n");
    home.write("wc/layers/sub/x.bak", "backup\n");
    serve_revision(5, r5);
    auto r = run(m.args, home.path() / "wc");
    ASSERT_EQ(r.code, 0) << m.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, m.out);
    EXPECT_EQ(tree_of("wc"), renamed) << m.args[0];
    EXPECT_EQ(home.read("wc/Layers/README.md"), "readme\n");
    EXPECT_EQ(home.read("wc/Layers/Sub/x.bak"), "backup\n");
    auto status = run({"status"}, home.path() / "wc");
    EXPECT_EQ(status.out, "base r5\nno changes\n") << m.args[0];
  }

  // A first pull into a folder that holds the revision's folders already,
  // spelt otherwise: they are the user's.
  home.write("new/Layers/notes.txt", "n\n");
  home.write("new/Layers/SUB/x.bak", "backup\n");
  serve_revision(4, r4);
  auto r = run({"spec", "pull", "new"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "error: Layers is no folder of the working copy, and r4 writes layers/a.toml there: move or remove it, "
            "then run the command again\n");
  EXPECT_EQ(tree_of("new"), (std::vector<std::string>{"Layers/", "Layers/SUB/", "Layers/SUB/x.bak", "Layers/notes.txt"}));
  EXPECT_FALSE(fs::exists(home.path() / "new/.quillmesh"));
}

// The working tree without the working copy's own folder.
std::vector<std::string> tree_of(const fs::path& dir) {
  std::vector<std::string> tree = test::listing(dir);
  std::erase_if(tree, [](const std::string& entry) { return entry.starts_with(".quillmesh"); });
  return tree;
}

// An archive of `files`.
TarBuilder tar_of(const std::map<std::string, std::string>& files) {
  TarBuilder tar;
  for (const auto& [path, content] : files) tar.file(path, content);
  return tar.end();
}

// The short name Windows gives the folder or file at `path`.
std::string short_name_of(const fs::path& path) {
  wchar_t out[MAX_PATH];
  const DWORD n = GetShortPathNameW(path.c_str(), out, MAX_PATH);
  return path_to_utf8(fs::path(std::wstring(out, n)).filename());
}

// A revision path the file system takes for an entry that is not the
// working copy's own (a user's file in other letter case, a file where the
// revision needs a folder, a folder where it needs a file, an entry reached
// by its short name) is refused by a first pull, a pull over a working copy
// and a rebase before anything is recorded or written, naming the entry;
// the entry and its text stay as they were.
TEST_F(WorkCopy, EntriesThatAreNotTheWorkingCopysOwnAreNeverWrittenOver) {
  home.write("probe/layers-long-name/notes.txt", "n\n");
  const std::string short_name = short_name_of(home.path() / "probe/layers-long-name");
  ASSERT_NE(short_name, "layers-long-name");
  const struct {
    std::string local;  // the user's file, or folder holding notes.txt when it ends in "/"
    std::string path;   // the revision's path
    std::string err;
  } cases[] = {
      {"layers/web.Toml", "layers/web.toml",
       "layers/web.Toml is no file of the working copy, and r2 writes layers/web.toml there"},
      {"a.TOML", "a.toml", "a.TOML is no file of the working copy, and r2 writes a.toml there"},
      {"Docs", "docs/a.toml", "the file Docs stands where r2 writes docs/a.toml"},
      {"X.toml/", "x.toml", "the folder X.toml stands where r2 writes x.toml"},
      {"layers-long-name/", short_name + "/a.toml",
       "layers-long-name is reached by its short name " + short_name + ", and r2 writes " + short_name +
           "/a.toml there"},
      // A folder of the user's spelt otherwise is not renamed.
      {"Docs/", "docs/a.toml", "Docs is no folder of the working copy, and r2 writes docs/a.toml there"},
  };
  const TarBuilder r1 = TarBuilder().file("keep.toml", "k\n").end();
  for (const auto& c : cases) {
    const std::string err = "error: " + c.err + ": move or remove it, then run the command again\n";
    const std::string local = c.local.ends_with("/") ? c.local + "notes.txt" : c.local;
    const TarBuilder r2 = TarBuilder().file("keep.toml", "k\n").file(c.path, "theirs\n").end();
    for (const char* command : {"first pull", "pull", "rebase"}) {
      const std::string dir = command == std::string("first pull") ? "new" : "wc";
      fs::remove_all(home.path() / dir);
      if (dir == "wc") pull("wc", 1, r1);
      home.write(dir + "/" + local, "mine\n");
      const std::vector<std::string> before = tree_of(home.path() / dir);
      serve_revision(2, r2);
      auto r = command == std::string("rebase") ? run({"rebase"}, home.path() / dir) : run({"spec", "pull", dir});
      EXPECT_EQ(r.code, 1) << command << ": " << c.path;
      EXPECT_EQ(r.err, err) << command;
      EXPECT_EQ(tree_of(home.path() / dir), before) << command << ": " << c.path;
      EXPECT_EQ(home.read(dir + "/" + local), "mine\n") << command << ": " << c.path;
      if (dir == "new") EXPECT_FALSE(fs::exists(home.path() / "new/.quillmesh")) << c.path;
      else
        EXPECT_EQ(test::listing(home.path() / "wc/.quillmesh"),
                  (std::vector<std::string>{"base.json", "base/", "base/keep.toml"}));
    }
  }
}

// A file of the user's under a folder the disk spells otherwise than the
// revision is the user's, whatever the spelling of its own name: a rebase
// that would write the revision's file there refuses before anything is
// recorded, naming the entry, and the file keeps its text. So it does when
// the server renames by case a folder the user added a file to, and adds
// that file itself.
TEST_F(WorkCopy, AUsersFileUnderAFolderSpeltOtherwiseIsNeverWrittenOver) {
  const struct {
    const char* what;
    std::map<std::string, std::string> r1, r2;
    // Done in turn after the pull: a file written, or with an empty text a
    // path removed with all below it.
    std::vector<std::pair<std::string, std::string>> local;
    std::string err;
    // The file of r2 the user's file is: what a rebase cut short before it
    // wrote it names as changed since; none where the rebase follows a
    // rename by case.
    std::string written;
  } cases[] = {
      {"an untracked folder", {{"keep.toml", "k\n"}}, {{"keep.toml", "k\n"}, {"docs/a.toml", "theirs\n"}},
       {{"Docs/a.toml", "mine\n"}}, "Docs is no folder of the working copy, and r2 writes docs/a.toml there",
       "docs/a.toml"},
      {"a folder the user renamed", {{"layers/web.toml", "w\n"}},
       {{"layers/web.toml", "w\n"}, {"layers/new.toml", "theirs\n"}},
       {{"layers", ""}, {"Layers/web.toml", "w\n"}, {"Layers/new.toml", "mine\n"}},
       "Layers/new.toml is no file of the working copy, and r2 writes layers/new.toml there", "layers/new.toml"},
      {"a folder below", {{"layers/web.toml", "w\n"}}, {{"layers/web.toml", "w\n"}, {"layers/sub/a.toml", "theirs\n"}},
       {{"layers/Sub/a.toml", "mine\n"}},
       "layers/Sub is no folder of the working copy, and r2 writes layers/sub/a.toml there", "layers/sub/a.toml"},
      {"beyond ASCII", {{"keep.toml", "k\n"}}, {{"keep.toml", "k\n"}, {"\xd0\xb6/a.toml", "theirs\n"}},
       {{"\xd0\x96/a.toml", "mine\n"}},
       "\xd0\x96 is no folder of the working copy, and r2 writes \xd0\xb6/a.toml there",  // Ж, ж
       "\xd0\xb6/a.toml"},
      {"a folder the server renamed", {{"layers/a.toml", "a\n"}},
       {{"Layers/a.toml", "a\n"}, {"Layers/new.toml", "theirs\n"}}, {{"layers/new.toml", "mine\n"}},
       "layers/new.toml is no file of the working copy, and r2 writes Layers/new.toml there", ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.path() / "wc");
    pull("wc", 1, tar_of(c.r1));
    for (const auto& [path, text] : c.local) {
      if (text.empty()) fs::remove_all(home.path() / "wc" / path_from_utf8(path));
      else home.write("wc/" + path, text);
    }
    const std::vector<std::string> before = tree_of(home.path() / "wc");
    serve_revision(2, tar_of(c.r2));
    auto r = run({"rebase"}, home.path() / "wc");
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_EQ(r.err, "error: " + c.err + ": move or remove it, then run the command again\n") << c.what;
    EXPECT_EQ(tree_of(home.path() / "wc"), before) << c.what;
    for (const auto& [path, text] : c.local) {
      if (text.empty()) continue;
      EXPECT_EQ(home.read("wc/" + path), text) << c.what << ": " << path;
    }
    EXPECT_EQ(home.read("wc/.quillmesh/base.json"), "{\n  \"revision\": 1\n}\n") << c.what;
    EXPECT_FALSE(fs::exists(home.path() / "wc/.quillmesh/pending.json")) << c.what;
  }

  // The same entries put there after a rebase was cut short before its
  // first write: the rebase that finishes it names them as the fresh one
  // does, with the file it would write as one changed since, and keeps it.
  for (const auto& c : cases) {
    if (c.written.empty()) continue;
    fs::remove_all(home.path() / "wc");
    pull("wc", 1, tar_of(c.r1));
    RevisionMove move;
    move.command = MoveCommand::rebase;
    move.from = 1;
    move.base = BaseInfo{2, std::nullopt};
    for (const auto& [path, text] : c.r2)
      if (!c.r1.count(path) || c.r1.at(path) != text) move.from_revision.push_back(path);
    MoveStepHook cut = [](std::string_view step) {
      return step.starts_with("write ") ? Status(Error("disk full")) : Status();
    };
    ASSERT_FALSE(apply_revision_move(home.path() / "wc", move, c.r2, cut)) << c.what;
    for (const auto& [path, text] : c.local) {
      if (text.empty()) fs::remove_all(home.path() / "wc" / path_from_utf8(path));
      else home.write("wc/" + path, text);
    }
    const std::vector<std::string> before = tree_of(home.path() / "wc");
    auto r = run({"rebase"}, home.path() / "wc");
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_EQ(r.err, "error: " + c.err + ": move or remove it, then run the command again; " + c.written +
                         " changed after `quillctl rebase` to r2 was cut short, and r2 writes it: move it elsewhere, "
                         "then run the command again and bring the change back afterwards\n")
        << c.what;
    EXPECT_EQ(tree_of(home.path() / "wc"), before) << c.what;
    EXPECT_EQ(home.read("wc/" + c.local.back().first), "mine\n") << c.what;
    EXPECT_TRUE(fs::exists(home.path() / "wc/.quillmesh/pending.json")) << c.what;
  }
}

// The user's file under folders spelt otherwise whose path is past 1024
// bytes, where no scan looks (ⱥ and Ⱥ are one letter of three bytes and of
// two): a first pull, a pull over a working copy and a rebase that would
// write the revision's file there refuse before anything is recorded, and
// the file keeps its text. Made and read through the program's own calls,
// which take such paths where the C library's do not.
TEST_F(WorkCopy, AUsersFilePastTheLengthOfASpecPathIsNeverWrittenOver) {
  std::vector<std::string> lower, upper;  // five folders of 80 letters
  for (int i = 0; i < 5; ++i) {
    lower.emplace_back();
    upper.emplace_back();
    for (int j = 0; j < 80; ++j) lower.back() += "\xe2\xb1\xa5", upper.back() += "\xc8\xba";
  }
  std::string revision_path;
  for (const std::string& folder : upper) revision_path += folder + "/";
  revision_path += "a.toml";
  ASSERT_LE(revision_path.size(), 1024u);
  const TarBuilder r1 = TarBuilder().file("keep.toml", "k\n").end();
  const TarBuilder r2 =
      TarBuilder().file("keep.toml", "k\n").gnu_long_name(revision_path).file(revision_path, "theirs\n").end();
  const std::string err = "error: " + lower[0] + " is no folder of the working copy, and r2 writes " + revision_path +
                          " there: move or remove it, then run the command again\n";
  for (const std::string command : {"first pull", "pull", "rebase"}) {
    const std::string dir = command == "first pull" ? "new" : command;
    if (dir != "new") pull(dir, 1, r1);
    fs::create_directories(home.path() / dir);
    Result<os::Dir> folder = os::Dir::open(home.path() / dir);
    ASSERT_TRUE(folder) << folder.error().chain();
    for (const std::string& name : lower) {
      ASSERT_TRUE(folder->make_child(name));
      folder = folder->open_child(name);
      ASSERT_TRUE(folder) << folder.error().chain();
    }
    Result<os::NewFile> file = folder->create_new("a.toml", 0666);
    ASSERT_TRUE(file && file->write_all("mine\n") && file->close());

    serve_revision(2, r2);
    auto r = command == "rebase" ? run({"rebase"}, home.path() / dir) : run({"spec", "pull", dir});
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_EQ(r.err, err) << command;
    Result<std::string> kept = folder->read_file("a.toml");
    EXPECT_EQ(kept ? *kept : kept.error().chain(), "mine\n") << command;
    if (dir == "new") EXPECT_FALSE(fs::exists(home.path() / "new/.quillmesh"));
    else EXPECT_EQ(home.read(dir + "/.quillmesh/base.json"), "{\n  \"revision\": 1\n}\n") << command;
  }
}

// A file the server deleted is removed by a rebase from the folder the
// user renamed by case, where it is the working copy's own; the rebase
// counts what it did, and status shows no such file added.
TEST_F(WorkCopy, AFileTheServerDeletedGoesFromAFolderRenamedByCase) {
  pull("wc", 1, TarBuilder().file("layers/a.toml", "a\n").file("layers/old.toml", "o\n").end());
  fs::remove_all(home.path() / "wc/layers");
  home.write("wc/Layers/a.toml", "a\n");
  home.write("wc/Layers/old.toml", "o\n");
  serve_revision(2, TarBuilder().file("layers/a.toml", "a\n").end());
  auto r = run({"rebase"}, home.path() / "wc");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "rebased:       r1 \u2192 r2\nfiles updated: 1\n");
  EXPECT_EQ(tree_of(home.path() / "wc"), (std::vector<std::string>{"Layers/", "Layers/a.toml"}));
  auto status = run({"status"}, home.path() / "wc");
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.out.find("old.toml"), std::string::npos) << status.out;
}

// Names Windows would store otherwise than spelt, or not at all, are refused
// like names one in case, before anything is written, naming the path and
// why; so is a name that may be the short name of another the revision
// holds.
TEST_F(WorkCopy, NamesWindowsCannotStoreAreRefusedBeforeAnythingIsWritten) {
  const std::string lead = "error: r2 holds ";
  const struct {
    std::vector<std::string> paths;
    std::string err;
  } cases[] = {
      {{"layers./a.toml", "layers/a.toml"},
       "layers./a.toml, which Windows cannot store as spelt: \"layers.\" ends in a dot"},
      {{"layers /a.toml"}, "layers /a.toml, which Windows cannot store as spelt: \"layers \" ends in a space"},
      {{"nul.toml"}, "nul.toml, which Windows cannot store as spelt: \"nul.toml\" names the device NUL"},
      {{"aux.toml"}, "aux.toml, which Windows cannot store as spelt: \"aux.toml\" names the device AUX"},
      {{"CON/a.toml"}, "CON/a.toml, which Windows cannot store as spelt: \"CON\" names the device CON"},
      {{"CONIN$.toml"}, "CONIN$.toml, which Windows cannot store as spelt: \"CONIN$.toml\" names the device CONIN$"},
      {{"conout$/a.toml"}, "conout$/a.toml, which Windows cannot store as spelt: \"conout$\" names the device CONOUT$"},
      {{"layers/Com\xc2\xb3.toml"},
       "layers/Com\xc2\xb3.toml, which Windows cannot store as spelt: \"Com\xc2\xb3.toml\" names the device "
       "COM\xc2\xb3"},
      {{"a:b.toml"}, "a:b.toml, which Windows cannot store as spelt: \"a:b.toml\" holds ':'"},
      {{"a*b.toml"}, "a*b.toml, which Windows cannot store as spelt: \"a*b.toml\" holds '*'"},
      {{"LAYE~DNC/b.toml", "layers-long-name/a.toml"},
       "LAYE~DNC/b.toml, which Windows cannot store as spelt: \"LAYE~DNC\" may be the short name of "
       "\"layers-long-name\""},
  };
  pull("wc", 1, TarBuilder().file("keep.toml", "k\n").end());
  const std::vector<std::string> before = test::listing(home.path() / "wc");
  for (const auto& c : cases) {
    TarBuilder tar;
    for (const std::string& path : c.paths) tar.file(path, "x\n");
    tar.end();
    serve_revision(2, tar);
    auto fresh = run({"spec", "pull", "new"});
    EXPECT_EQ(fresh.code, 1) << c.paths[0];
    EXPECT_EQ(fresh.err, lead + c.err + "\n");
    EXPECT_FALSE(fs::exists(home.path() / "new")) << c.paths[0];
    serve_revision(2, tar);
    auto rebase = run({"rebase"}, home.path() / "wc");
    EXPECT_EQ(rebase.code, 1) << c.paths[0];
    EXPECT_EQ(rebase.err, lead + c.err + "\n");
    EXPECT_EQ(test::listing(home.path() / "wc"), before) << c.paths[0];
  }
  server.clear_requests();
  auto restore = run({"restore", "--revision", "1", "layers./a.toml"}, home.path() / "wc");
  EXPECT_EQ(restore.code, 1);
  EXPECT_EQ(restore.err,
            "error: cannot restore layers./a.toml, which Windows cannot store as spelt: \"layers.\" ends in a dot\n");
  EXPECT_TRUE(targets().empty());
}

// A tracked file the user renamed by case on disk (a.toml to a.TOML) and
// edited is the tracked file: its edit is merged with the server's under
// the revision's spelling, or left in a conflict, never replaced.
TEST_F(WorkCopy, ATrackedFileRenamedByCaseOnDiskKeepsItsEditThroughARebase) {
  const struct {
    std::string theirs;
    int code;
    std::vector<std::string> in_text;  // what the file then holds
  } cases[] = {
      {"one\ntwo\nTHREE\n", 0, {"ONE\ntwo\nTHREE\n"}},
      {"uno\ntwo\nthree\n", 3, {"<<<<<<< working copy\nONE\n", "=======\nuno\n>>>>>>> r2\n"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.path() / "wc");
    pull("wc", 1, TarBuilder().file("a.toml", "one\ntwo\nthree\n").end());
    fs::remove(home.path() / "wc/a.toml");
    home.write("wc/a.TOML", "ONE\ntwo\nthree\n");
    serve_revision(2, TarBuilder().file("a.toml", c.theirs).end());
    auto r = run({"rebase"}, home.path() / "wc");
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(tree_of(home.path() / "wc"), (std::vector<std::string>{"a.toml"}));
    const std::string text = home.read("wc/a.toml");
    for (const std::string& part : c.in_text) EXPECT_NE(text.find(part), std::string::npos) << text;
  }
}

// When the server renames by case a file holding a local edit, or a folder
// holding one and an untracked spec file, the rebase goes on where Linux
// does: the edit is merged under the new spelling (or left in a conflict),
// the untracked file goes along with its folder, and status shows both.
TEST_F(WorkCopy, RenamesByCaseOnTheServerCarryLocalEditsAlong) {
  const std::string text = "one\ntwo\nthree\n";
  const std::string invalid = "  (1 syntax error(s))\n";  // the texts are no spec documents
  const struct {
    const char* what;
    std::map<std::string, std::string> r1, local, r2;
    int code;
    std::vector<std::string> tree;
    std::map<std::string, std::string> texts;
    std::string status;
  } cases[] = {
      {"a file", {{"layers/web.toml", text}}, {{"layers/web.toml", "ONE\ntwo\nthree\n"}},
       {{"layers/Web.toml", "one\ntwo\nTHREE\n"}}, 0, {"layers/", "layers/Web.toml"},
       {{"layers/Web.toml", "ONE\ntwo\nTHREE\n"}}, "base r2\nM layers/Web.toml" + invalid},
      {"a folder", {{"layers/a.toml", text}, {"layers/b.toml", "b\n"}},
       {{"layers/a.toml", "ONE\ntwo\nthree\n"}, {"layers/new.toml", "n\n"}},
       {{"Layers/a.toml", "one\ntwo\nTHREE\n"}, {"Layers/b.toml", "b\n"}}, 0,
       {"Layers/", "Layers/a.toml", "Layers/b.toml", "Layers/new.toml"},
       {{"Layers/a.toml", "ONE\ntwo\nTHREE\n"}, {"Layers/new.toml", "n\n"}},
       "base r2\nM Layers/a.toml" + invalid + "A Layers/new.toml" + invalid},
      {"a folder, with a conflict", {{"layers/a.toml", text}}, {{"layers/a.toml", "ONE\ntwo\nthree\n"}},
       {{"Layers/a.toml", "uno\ntwo\nthree\n"}}, 3, {"Layers/", "Layers/a.toml"}, {},
       "base r2\nM Layers/a.toml" + invalid},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.path() / "wc");
    pull("wc", 1, tar_of(c.r1));
    for (const auto& [path, content] : c.local) home.write("wc/" + path, content);
    serve_revision(2, tar_of(c.r2));
    auto r = run({"rebase"}, home.path() / "wc");
    EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
    EXPECT_EQ(tree_of(home.path() / "wc"), c.tree) << c.what;
    for (const auto& [path, content] : c.texts) EXPECT_EQ(home.read("wc/" + path), content) << c.what;
    EXPECT_EQ(run({"status"}, home.path() / "wc").out, c.status) << c.what;
  }
}

// A shell (cmd.exe) whose current folder is `folder`, reading its commands
// from a pipe: it stays there until the pipe is closed.
class ShellIn {
 public:
  ShellIn(const fs::path& folder, const fs::path& ready) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE commands = nullptr;
    if (!CreatePipe(&commands, &input_, &inherit, 0)) return;
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    nul_ = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = commands;
    startup.hStdOutput = startup.hStdError = nul_;
    const std::wstring shell = path_from_utf8(system_program("cmd.exe")).native();
    std::wstring command_line = L"cmd.exe /q";
    started_ = CreateProcessW(shell.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                              folder.c_str(), &startup, &process_);
    CloseHandle(commands);
    // Once it has run a command it is in its folder for sure.
    const std::string line = "echo in> \"" + path_to_utf8(ready) + "\"\r\n";
    DWORD written = 0;
    WriteFile(input_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    for (int i = 0; i < 600 && started_ && !fs::exists(ready); ++i) Sleep(50);
  }
  ~ShellIn() {
    CloseHandle(input_);  // the end of its input ends it
    if (started_) {
      if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 1);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    if (nul_ != INVALID_HANDLE_VALUE) CloseHandle(nul_);
  }
  bool started() const { return started_; }

 private:
  HANDLE input_ = nullptr;
  HANDLE nul_ = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

// A folder a rebase respells may be a program's current folder. quillctl
// leaves it when it is its own; one that another program is in, or in a
// folder below it, is named, with nothing changed.
TEST_F(WorkCopy, AFolderToRespellIsLeftWhenItIsOursAndRefusedWhenAnotherProgramIsIn) {
  const TarBuilder r1 = TarBuilder().file("layers/a.toml", "a\n").file("layers/sub/c.toml", "c\n").end();
  const TarBuilder r2 =
      TarBuilder().file("Layers/a.toml", "a\n").file("Layers/b.toml", "b\n").file("Layers/sub/c.toml", "c\n").end();
  pull("wc", 1, r1);
  serve_revision(2, r2);
  // Without a console of its own: the host of a hidden one would be another
  // program in the folder, as Wine starts it there.
  auto r = run({"rebase"}, home.path() / "wc/layers", true);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(tree_of(home.path() / "wc"), (std::vector<std::string>{"Layers/", "Layers/a.toml", "Layers/b.toml",
                                                                   "Layers/sub/", "Layers/sub/c.toml"}));

  for (const char* held : {"wc/layers", "wc/layers/sub"}) {
    fs::remove_all(home.path() / "wc");
    fs::remove(home.path() / "ready");
    pull("wc", 1, r1);
    ShellIn shell(home.path() / held, home.path() / "ready");
    ASSERT_TRUE(shell.started()) << GetLastError();
    serve_revision(2, r2);
    r = run({"rebase"}, home.path() / "wc");
    EXPECT_EQ(r.code, 1) << held;
    EXPECT_EQ(r.err, "error: " + test::shown_path(home.path() / held) +
                         " is in use by another program: close it, then run the command again\n");
    EXPECT_EQ(tree_of(home.path() / "wc"), (std::vector<std::string>{"layers/", "layers/a.toml", "layers/sub/",
                                                                     "layers/sub/c.toml"}));
    EXPECT_EQ(home.read("wc/.quillmesh/base.json"), "{\n  \"revision\": 1\n}\n");
    EXPECT_FALSE(fs::exists(home.path() / "wc/.quillmesh/pending.json"));
  }
}

// A file another program holds open as an editor or a viewer does (shared
// for reading, not for deletion) can be neither replaced, removed nor
// renamed with its folder. A rebase that would (respell its folder, change
// it, delete it) or a restore that would (write it, remove it) is refused
// before anything is recorded or written, naming the file; once the
// program lets go, the same command goes through.
TEST_F(WorkCopy, AFileAnotherProgramHoldsIsRefusedBeforeTheMoveIsRecorded) {
  const std::map<std::string, std::string> r1 = {{"layers/a.toml", "a\n"}, {"layers/sub/x.toml", "x\n"}};
  const std::vector<std::string> tree1 = {"layers/", "layers/a.toml", "layers/sub/", "layers/sub/x.toml"};
  const fs::path held = home.path() / "wc/layers/sub/x.toml";
  const std::string refused =
      "error: " + test::shown_path(held) + " is in use by another program: close it, then run the command again\n";
  const struct {
    const char* what;
    std::map<std::string, std::string> r2;
    std::vector<std::string> tree;  // once the rebase went through
  } cases[] = {
      {"its folder respelt",
       {{"Layers/a.toml", "a\n"}, {"Layers/sub/x.toml", "x\n"}},
       {"Layers/", "Layers/a.toml", "Layers/sub/", "Layers/sub/x.toml"}},
      {"changed", {{"layers/a.toml", "a\n"}, {"layers/sub/x.toml", "x2\n"}}, tree1},
      {"deleted", {{"layers/a.toml", "a\n"}}, {"layers/", "layers/a.toml"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.path() / "wc");
    pull("wc", 1, tar_of(r1));
    // Served for both rebases, asked for or not.
    server.route("GET", "/api/v1/spec/revisions/latest",
                 [](const test::FakeRequest&) { return FakeReply::json(200, {{"revision", 2}}); });
    server.route("GET", "/api/v1/spec/revisions/2/archive",
                 [archive = test::archive(tar_of(c.r2))](const test::FakeRequest&) {
                   return FakeReply::text(200, archive, {{"content-type", "application/gzip"}});
                 });
    {
      test::RunningProgram holder(QM_HOLD_FILE_PATH, {path_to_utf8(held)});
      ASSERT_EQ(holder.read_line(), "holding") << c.what;
      auto r = run({"rebase"}, home.path() / "wc");
      EXPECT_EQ(r.code, 1) << c.what;
      EXPECT_EQ(r.err, refused) << c.what;
      EXPECT_FALSE(fs::exists(home.path() / "wc/.quillmesh/pending.json")) << c.what;
      EXPECT_EQ(home.read("wc/.quillmesh/base.json"), "{\n  \"revision\": 1\n}\n") << c.what;
      EXPECT_EQ(tree_of(home.path() / "wc"), tree1) << c.what;
      auto status = run({"status"}, home.path() / "wc");
      EXPECT_EQ(status.code, 0) << c.what << ": " << status.err;
      EXPECT_EQ(status.out, "base r1\nno changes\n") << c.what;
      EXPECT_EQ(holder.finish(), 0) << c.what;
    }
    auto r = run({"rebase"}, home.path() / "wc");
    EXPECT_EQ(r.code, 0) << c.what << ": " << r.err;
    EXPECT_EQ(tree_of(home.path() / "wc"), c.tree) << c.what;
    EXPECT_EQ(run({"status"}, home.path() / "wc").out, "base r2\nno changes\n") << c.what;
  }

  // restore: r1 holds the file, r3 does not.
  for (int revision : {1, 3}) {
    fs::remove_all(home.path() / "wc");
    pull("wc", 2, tar_of({{"layers/a.toml", "a\n"}, {"layers/sub/x.toml", "x2\n"}}));
    const std::string at = "/api/v1/spec/revisions/" + std::to_string(revision);
    server.route("GET", at, [revision](const test::FakeRequest&) {
      return FakeReply::json(200, {{"revision", revision}});
    });
    server.route("GET", at + "/files", [revision](const test::FakeRequest&) {
      return revision == 1 ? FakeReply::text(200, "x\n") : FakeReply::json(404, {{"title", "not found"}});
    });
    server.route("GET", at + "/archive", [archive = test::archive(tar_of({{"layers/a.toml", "a\n"}}))](
                                              const test::FakeRequest&) {
      return FakeReply::text(200, archive, {{"content-type", "application/gzip"}});
    });
    const std::vector<std::string> restore = {"restore", "--revision", std::to_string(revision), "layers/sub/x.toml"};
    {
      test::RunningProgram holder(QM_HOLD_FILE_PATH, {path_to_utf8(held)});
      ASSERT_EQ(holder.read_line(), "holding") << revision;
      auto r = run(restore, home.path() / "wc");
      EXPECT_EQ(r.code, 1) << revision;
      EXPECT_EQ(r.err, refused) << revision;
      EXPECT_EQ(r.out, "") << revision;
      EXPECT_EQ(holder.finish(), 0) << revision;
    }
    EXPECT_EQ(home.read("wc/layers/sub/x.toml"), "x2\n") << revision;
    auto r = run(restore, home.path() / "wc");
    EXPECT_EQ(r.code, 0) << revision << ": " << r.err;
    EXPECT_EQ(r.out, revision == 1 ? "restored layers/sub/x.toml from r1\n"
                                   : "removed (absent at) layers/sub/x.toml from r3\n");
    EXPECT_EQ(fs::exists(held), revision == 1) << revision;
  }
}

// A move removes a folder to write a file in its place, and replaces its
// own base.json and base copy: a program holding one of them (a viewer in
// the folder, a backup or search indexer, an editor), shared for reading
// only, keeps the step from being done. Each is refused before the move is
// recorded, naming it, by `rebase` and `spec pull .` alike; once the
// program lets go, the same command goes through. So is a file held by a
// program that shares its deletion: removed, it keeps its name until the
// program lets go, and nothing can be written there meanwhile.
TEST_F(WorkCopy, AHeldFolderOrFileOfTheCopysOwnIsRefusedBeforeTheMoveIsRecorded) {
  const struct {
    const char* held;  // below the working copy
    std::map<std::string, std::string> r1, r2;
    std::vector<std::string> tree1, tree2;
    std::vector<std::string> sharing = {};  // the holder's, when not reading only
  } cases[] = {
      {"bf/dir.toml",
       {{"bf/a.toml", "a\n"}, {"bf/dir.toml/x.toml", "x\n"}},
       {{"bf/a.toml", "a\n"}, {"bf/dir.toml", "d\n"}},
       {"bf/", "bf/a.toml", "bf/dir.toml/", "bf/dir.toml/x.toml"},
       {"bf/", "bf/a.toml", "bf/dir.toml"}},
      {".quillmesh/base.json", {{"layers/a.toml", "a\n"}}, {{"layers/a.toml", "a2\n"}}, {"layers/", "layers/a.toml"},
       {"layers/", "layers/a.toml"}},
      {".quillmesh/base/layers/a.toml", {{"layers/a.toml", "a\n"}}, {{"layers/b.toml", "b\n"}},
       {"layers/", "layers/a.toml"}, {"layers/", "layers/b.toml"}},
      {"layers/a.toml", {{"layers/a.toml", "a\n"}}, {{"layers/a.toml", "a2\n"}}, {"layers/", "layers/a.toml"},
       {"layers/", "layers/a.toml"}, {"rwd"}},
      {"bf/dir.toml",
       {{"bf/a.toml", "a\n"}, {"bf/dir.toml/x.toml", "x\n"}},
       {{"bf/a.toml", "a\n"}, {"bf/dir.toml", "d\n"}},
       {"bf/", "bf/a.toml", "bf/dir.toml/", "bf/dir.toml/x.toml"},
       {"bf/", "bf/a.toml", "bf/dir.toml"},
       {"rwd"}},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& command : {std::vector<std::string>{"rebase"}, {"spec", "pull", "."}}) {
      const std::string what = std::string(c.held) + (c.sharing.empty() ? "" : " " + c.sharing[0]) + ", " + command[0];
      fs::remove_all(home.path() / "wc");
      pull("wc", 1, tar_of(c.r1));
      server.route("GET", "/api/v1/spec/revisions/latest",
                   [](const test::FakeRequest&) { return FakeReply::json(200, {{"revision", 2}}); });
      server.route("GET", "/api/v1/spec/revisions/2/archive",
                   [archive = test::archive(tar_of(c.r2))](const test::FakeRequest&) {
                     return FakeReply::text(200, archive, {{"content-type", "application/gzip"}});
                   });
      const fs::path held = home.path() / "wc" / c.held;
      {
        std::vector<std::string> args = {path_to_utf8(held)};
        args.insert(args.end(), c.sharing.begin(), c.sharing.end());
        test::RunningProgram holder(QM_HOLD_FILE_PATH, args);
        ASSERT_EQ(holder.read_line(), "holding") << what;
        auto r = run(command, home.path() / "wc");
        EXPECT_EQ(r.code, 1) << what;
        // A pull names the root as typed.
        const fs::path named = command[0] == "spec" ? home.path() / "wc" / "." / c.held : held;
        EXPECT_EQ(r.err, "error: " + test::shown_path(named) +
                             " is in use by another program: close it, then run the command again\n")
            << what;
        EXPECT_FALSE(fs::exists(home.path() / "wc/.quillmesh/pending.json")) << what;
        EXPECT_FALSE(fs::exists(home.path() / "wc/.quillmesh/pending")) << what;
        EXPECT_EQ(home.read("wc/.quillmesh/base.json"), "{\n  \"revision\": 1\n}\n") << what;
        EXPECT_EQ(tree_of(home.path() / "wc"), c.tree1) << what;
        EXPECT_EQ(run({"status"}, home.path() / "wc").out, "base r1\nno changes\n") << what;
        EXPECT_EQ(holder.finish(), 0) << what;
      }
      auto r = run(command, home.path() / "wc");
      EXPECT_EQ(r.code, 0) << what << ": " << r.err;
      EXPECT_EQ(tree_of(home.path() / "wc"), c.tree2) << what;
      EXPECT_EQ(run({"status"}, home.path() / "wc").out, "base r2\nno changes\n") << what;
    }
  }
}

// Marks the file at `path` read-only, as some version-control tools and
// copies from read-only media leave files.
void make_read_only(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) << path;
}

// A read-only file of the working copy is replaced or removed as on Linux:
// one a rebase changes, one it deletes, one of the old base copy, and one
// a restore writes or removes. Nothing is left half-way.
TEST_F(WorkCopy, ReadOnlyFilesOfTheWorkingCopyAreReplacedAndRemovedAsOnLinux) {
  pull("wc", 1, tar_of({{"layers/a.toml", "a\n"}, {"layers/b.toml", "b\n"}, {"layers/c.toml", "c\n"}}));
  for (const char* path : {"wc/layers/a.toml", "wc/layers/b.toml", "wc/.quillmesh/base/layers/c.toml"})
    make_read_only(home.path() / path);
  serve_revision(2, tar_of({{"layers/a.toml", "a2\n"}, {"layers/c.toml", "c\n"}}));
  auto r = run({"rebase"}, home.path() / "wc");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(home.path() / "wc/.quillmesh/pending.json"));
  EXPECT_EQ(tree_of(home.path() / "wc"), (std::vector<std::string>{"layers/", "layers/a.toml", "layers/c.toml"}));
  EXPECT_EQ(home.read("wc/layers/a.toml"), "a2\n");
  EXPECT_EQ(run({"status"}, home.path() / "wc").out, "base r2\nno changes\n");

  // restore: r1 holds the file, r3 does not.
  server.route("GET", "/api/v1/spec/revisions/1/files",
               [](const test::FakeRequest&) { return FakeReply::text(200, "a\n"); });
  server.route("GET", "/api/v1/spec/revisions/3",
               [](const test::FakeRequest&) { return FakeReply::json(200, {{"revision", 3}}); });
  server.route("GET", "/api/v1/spec/revisions/3/files",
               [](const test::FakeRequest&) { return FakeReply::json(404, {{"title", "not found"}}); });
  server.route("GET", "/api/v1/spec/revisions/3/archive",
               [archive = test::archive(tar_of({{"layers/c.toml", "c\n"}}))](const test::FakeRequest&) {
                 return FakeReply::text(200, archive, {{"content-type", "application/gzip"}});
               });
  make_read_only(home.path() / "wc/layers/a.toml");
  r = run({"restore", "--revision", "1", "layers/a.toml"}, home.path() / "wc");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "restored layers/a.toml from r1\n");
  EXPECT_EQ(home.read("wc/layers/a.toml"), "a\n");
  make_read_only(home.path() / "wc/layers/a.toml");
  r = run({"restore", "--revision", "3", "layers/a.toml"}, home.path() / "wc");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "removed (absent at) layers/a.toml from r3\n");
  EXPECT_EQ(tree_of(home.path() / "wc"), (std::vector<std::string>{"layers/", "layers/c.toml"}));
}

// A restore killed between the two renames of a respelling leaves the
// user's folder or file under a hidden name of ours; the next command of
// the working copy finishes the rename, and nothing is lost or hidden.
TEST_F(WorkCopy, ARestoreRespellingCutShortIsFinishedByTheNextCommand) {
  struct Case {
    std::string hidden;  // what the kill left, below the root
    std::string respelt;  // the path the restore was giving its spelling
    std::string kept;     // where what was hidden is then
    std::vector<std::string> tree;
  };
  std::vector<Case> cases = {
      {".extra.respelling/README.md", "extra/new.toml", "extra/README.md",
       {"extra/", "extra/README.md", "layers/", "layers/web.toml"}},
      {"layers/.Web.toml.respelling", "layers/Web.toml", "layers/Web.toml", {"layers/", "layers/Web.toml"}},
  };
  // The hidden name an entry goes by is short, whatever the length of its
  // own; the one older versions made, above, is still understood.
  const std::string named = std::string(180, 'n');
  const std::string hidden = os::respelling_name(named) + "/README.md";
  cases.push_back({hidden, named + "/new.toml", named + "/README.md",
                   {"layers/", "layers/web.toml", named + "/", named + "/README.md"}});
  for (const auto& c : cases) {
    fs::remove_all(home.path() / "wc");
    pull("wc", 2, TarBuilder().file("layers/web.toml", "w2\n").end());
    if (c.hidden.starts_with("layers/")) fs::remove(home.path() / "wc/layers/web.toml");
    home.write("wc/" + c.hidden, "kept\n");
    home.write("wc/.quillmesh/respelling.json", json{{"path", c.respelt}}.dump() + "\n");
    auto status = run({"status"}, home.path() / "wc");
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_EQ(status.out.find(".respelling"), std::string::npos) << status.out;
    EXPECT_EQ(tree_of(home.path() / "wc"), c.tree) << c.respelt;
    EXPECT_EQ(home.read("wc/" + c.kept), "kept\n") << c.respelt;
    EXPECT_FALSE(fs::exists(home.path() / "wc/.quillmesh/respelling.json"));
  }
}

// A command of the working copy finishes a respelling a restore left cut
// short before it reads the tree, the previews included: none sends the
// files of the folder hidden meanwhile as deleted.
TEST_F(WorkCopy, PreviewsFinishARespellingCutShortBeforeTheyReadTheTree) {
  server.route("GET", "/api/v1/hosts/h",
               [](const test::FakeRequest&) { return FakeReply::json(200, {{"name", "h"}, {"agents", {{{"kind", "vector"}, {"id", "a"}}}}}); });
  const struct {
    std::vector<std::string> args;
    std::string target;
  } cases[] = {
      {{"validate"}, "/api/v1/preview/validate"},
      {{"render", "h"}, "/api/v1/preview/render"},
      {{"explain", "h", "inputs.cpu"}, "/api/v1/preview/explain"},
      {{"impact"}, "/api/v1/preview/impact"},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.path() / "wc");
    pull("wc", 1, TarBuilder().file("layers/web.toml", test::kLayer).end());
    fs::rename(home.path() / "wc/layers", home.path() / "wc" / os::respelling_name("layers"));
    home.write("wc/.quillmesh/respelling.json", json{{"path", "layers/web.toml"}}.dump() + "\n");
    server.route("POST", c.target, [](const test::FakeRequest&) { return FakeReply::json(200, {{"ok", true}}); });
    auto r = run(c.args, home.path() / "wc");
    EXPECT_EQ(r.code, 0) << c.args[0] << ": " << r.err;
    ASSERT_FALSE(server.requests().empty()) << c.args[0];
    EXPECT_EQ(json::parse(server.requests().back().body)["changes"], json::array()) << c.args[0];
    EXPECT_EQ(tree_of(home.path() / "wc"), (std::vector<std::string>{"layers/", "layers/web.toml"})) << c.args[0];
    server.clear_requests();
  }
}

// The entries of the folder at `path`, each name with "/" after a folder's,
// listed by the program's own calls, which reach paths of any length.
std::vector<std::string> names_in(const fs::path& path) {
  std::vector<std::string> names;
  Result<os::Dir> dir = os::Dir::open(path);
  Result<std::vector<os::Dir::Entry>> entries = dir ? dir->list() : Result<std::vector<os::Dir::Entry>>(dir.error());
  if (!entries) return names;
  for (const os::Dir::Entry& entry : *entries)
    names.push_back(entry.name + (entry.kind == os::EntryKind::Directory ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

// The text of the file at `path`, by the program's own call; empty when
// it cannot be read.
std::string text_at(const fs::path& path) {
  Result<std::string> text = read_file(path);
  return text ? *text : std::string();
}

// Paths past the 260 characters the system once allowed work as on Linux:
// a base copy path that long through a rebase, a working copy root that
// long through a pull over it (which once never ended), and a folder of a
// name near the longest a name may be, respelt (the hidden name it goes by
// on the way is short), also when a respelling of it was cut short. Each
// command ends at the revision, nothing left half-way. The test's own file
// calls are the program's, which take such paths.
TEST_F(WorkCopy, PathsPastTheOldLimitOfTheSystemWorkAsElsewhere) {
  time_limit = std::chrono::seconds(120);
  const std::string deep = "layers/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/web.toml";
  const std::string long_root = "wc-" + std::string(130, 'r') + "/" + std::string(130, 's');
  const std::string name = std::string(250, 'n');
  std::string respelt = name;
  respelt[0] = 'N';
  const struct {
    std::string root;  // below home
    std::string r1, r2;  // the path of the one file of each revision
    std::vector<std::string> args;
    std::string cwd;  // below home
    std::vector<std::string> names;  // in the root afterwards
  } cases[] = {
      {"wc", deep, deep, {"rebase"}, "wc", {".quillmesh/", "layers/"}},
      {long_root, "a.toml", "a.toml", {"spec", "pull", long_root}, "", {".quillmesh/", "a.toml"}},
      {"wc", name + "/a.toml", respelt + "/a.toml", {"rebase"}, "wc", {".quillmesh/", respelt + "/"}},
  };
  for (const auto& c : cases) {
    const fs::path root = home.path() / path_from_utf8(c.root);
    ASSERT_TRUE(os::remove_tree(home.path() / path_from_utf8(c.root.substr(0, c.root.find('/')))));
    ASSERT_GT((root / ".quillmesh/base" / path_from_utf8(c.r2)).native().size(), 260u);
    // Names past the 100 bytes of a tar header's own field come first, in a
    // GNU long-name entry.
    auto one_file = [](const std::string& path, const char* text) {
      return TarBuilder().gnu_long_name(path).file(path, text).end();
    };
    pull(c.root, 1, one_file(c.r1, "one\n"));
    serve_revision(2, one_file(c.r2, "two\n"));
    auto r = run(c.args, home.path() / path_from_utf8(c.cwd));
    EXPECT_EQ(r.code, 0) << c.r2 << ": " << r.err;
    EXPECT_EQ(names_in(root), c.names) << c.r2;
    EXPECT_EQ(text_at(root / path_from_utf8(c.r2)), "two\n") << c.r2;
    EXPECT_EQ(text_at(root / ".quillmesh/base" / path_from_utf8(c.r2)), "two\n") << c.r2;
    EXPECT_EQ(names_in(root / ".quillmesh"), (std::vector<std::string>{"base.json", "base/"})) << c.r2;
    EXPECT_EQ(text_at(root / ".quillmesh/base.json"), "{\n  \"revision\": 2\n}\n") << c.r2;
  }

  // The folder as a restore killed while it respelt it leaves it: the next
  // command gives it back its name.
  const fs::path root = home.path() / "wc";
  ASSERT_TRUE(os::rename_replacing(root / respelt, root / os::respelling_name(respelt)));
  ASSERT_TRUE(write_file(root / ".quillmesh/respelling.json", json{{"path", respelt + "/a.toml"}}.dump() + "\n"));
  auto status = run({"status"}, root);
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.out, "base r2\nno changes\n");
  EXPECT_EQ(names_in(root), (std::vector<std::string>{".quillmesh/", respelt + "/"}));
  // The test's own clean-up stops at 260 characters.
  for (const std::string& top : {std::string("wc"), long_root.substr(0, long_root.find('/'))})
    EXPECT_TRUE(os::remove_tree(home.path() / path_from_utf8(top)));
}

// A tree file named like a device, from a copy made on another system, is
// a file like any other here: the commands that read the tree read it from
// the disk, never from the device, and end.
TEST_F(WorkCopy, TreeFilesNamedLikeDevicesAreReadFromTheDisk) {
  time_limit = std::chrono::seconds(60);
  pull("wc", 1, TarBuilder().file("layers/web.toml", test::kLayer).end());
  const std::string invalid = "  (1 syntax error(s))\n";
  const std::vector<std::string> names = {"CON.toml", "CONIN$.toml", "layers/Com1.tar.toml",
                                          "layers/lpt\xc2\xb9.toml"};
  std::string added;
  for (const std::string& name : names) {
    ASSERT_TRUE(write_file(home.path() / "wc" / path_from_utf8(name), "x\n")) << name;
    added += "A " + name + invalid;
  }
  auto status = run({"status"}, home.path() / "wc");
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.out, "base r1\n" + added);
  auto diff = run({"diff"}, home.path() / "wc");
  EXPECT_EQ(diff.code, 0) << diff.err;
  for (const std::string& name : names) EXPECT_NE(diff.out.find("+++ b/" + name), std::string::npos) << diff.out;
  // The test's own clean-up would reach the devices.
  EXPECT_TRUE(os::remove_tree(home.path() / "wc"));
}

// A folder to pull into that Windows would store otherwise than typed (a
// device name, a final dot or space, on any folder of the path typed) is
// refused before anything is made or asked for.
TEST_F(WorkCopy, APullIntoAFolderWindowsCannotStoreIsRefusedBeforeAnythingIsMade) {
  const struct {
    std::string dir;
    std::string why;
  } cases[] = {
      {"NUL", "\"NUL\" names the device NUL"},
      {"conin$", "\"conin$\" names the device CONIN$"},
      {"x.", "\"x.\" ends in a dot"},
      {"x ", "\"x \" ends in a space"},
      {"x./wc", "\"x.\" ends in a dot"},
      {"sub\\com1\\wc", "\"com1\" names the device COM1"},
  };
  const std::vector<std::string> before = test::listing(home.path());
  for (const auto& c : cases) {
    auto r = run({"spec", "pull", c.dir});
    EXPECT_EQ(r.code, 1) << c.dir;
    EXPECT_EQ(r.err, "error: cannot pull into " + test::shown_path(path_from_utf8(c.dir)) +
                         ", which Windows cannot store as spelt: " + c.why + "\n");
    EXPECT_EQ(test::listing(home.path()), before) << c.dir;
  }
  EXPECT_TRUE(server.requests().empty());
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
