// A scratch folder for targets whose code under test reads files: made
// once per run with a name of its own (mkdtemp), removed at exit. It goes
// below $TMPDIR when that is set, as mktemp -d would; else in memory where
// the system offers it (files rewritten for every input would otherwise
// wait on the disk), else below /tmp. A crash ends the run without
// destructors, so it leaves its folder behind.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qm::fuzz {

struct ScratchDir {
  std::filesystem::path path;
  explicit ScratchDir(const char* prefix) {
    std::string base;
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) base = tmpdir;
    else if (access("/dev/shm", W_OK | X_OK) == 0) base = "/dev/shm";
    else base = "/tmp";
    std::string name = base + "/" + prefix + ".XXXXXX";
    if (!mkdtemp(name.data())) std::abort();
    path = name;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

}  // namespace qm::fuzz
