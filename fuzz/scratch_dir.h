// A scratch folder for targets whose code under test reads files: made
// once per run, in memory where the system offers it (files rewritten for
// every input would otherwise wait on the disk), removed at exit.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qm::fuzz {

struct ScratchDir {
  std::filesystem::path path;
  explicit ScratchDir(const char* prefix) {
    std::error_code ec;
    const char* base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm/" : "/tmp/";
    std::string name = std::string(base) + prefix + ".XXXXXX";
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
