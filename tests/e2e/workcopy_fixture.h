// The fixture of the working-copy tests: a fake API server that serves
// revisions as archives, and quillctl run in a chosen directory below a
// private HOME.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/os/path.h"
#include "e2e/server/fake_server.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/tar_writer.h"
#include "support/temp_dir.h"

namespace qm::test {

namespace fs = std::filesystem;

inline const std::string kLayer =
    "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"web\"\nowner = \"ops\"\n\n"
    "[spec]\nprecedence = 10\nagentKind = \"telegraf\"\nselector = {}\n";

inline std::string archive(const TarBuilder& tar) { return gzip(tar.bytes()); }

inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(path_to_generic_utf8(it->path().lexically_relative(dir)) +
                  (is_link(it->path()) ? "@" : it->is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

class WorkCopy : public ::testing::Test {
 protected:
  FakeServer server;
  TempDir home;
  // The time limit of every run, for tests where a fault would hang it.
  std::optional<std::chrono::seconds> time_limit;

  RunResult run(const std::vector<std::string>& argv, const fs::path& cwd, bool no_console = false) {
    RunOptions o;
    o.no_console = no_console;
    o.time_limit = time_limit;
    o.env = std::map<std::string, std::string>{
        {"HOME", home.str()}, {"QUILLCTL_SERVER", server.url()}, {"QUILLCTL_TOKEN", "qmt_e2e"}};
    o.cwd = path_to_utf8(cwd);
    return run_quillctl(argv, o);
  }
  RunResult run(const std::vector<std::string>& argv) { return run(argv, home.path()); }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.target);
    return out;
  }
  void serve_revision(int revision, const TarBuilder& tar, bool latest = true) {
    if (latest) server.enqueue("GET", "/api/v1/spec/revisions/latest", FakeReply::json(200, {{"revision", revision}}));
    server.enqueue("GET", "/api/v1/spec/revisions/" + std::to_string(revision) + "/archive",
                   FakeReply::text(200, archive(tar), {{"content-type", "application/gzip"}}));
  }
  // A working copy at `dir` (below home) as a pull of `revision` leaves it.
  void pull(const std::string& dir, int revision, const TarBuilder& tar) {
    serve_revision(revision, tar);
    auto r = run({"spec", "pull", dir});
    ASSERT_EQ(r.code, 0) << r.err;
    server.clear_requests();
  }
};

}  // namespace qm::test
