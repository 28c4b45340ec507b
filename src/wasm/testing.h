// Shared by the engine's tests: finding the wabt tools they run.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "base/os/path.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qm::wasm::test_tools {

// The full path of a program on PATH, or empty when it is not installed.
inline std::string find_tool(const std::string& name) { return test::find_program(name); }

// Builds a fixture from tests/wasm_fixtures/ once per test process (C with
// clang, text with wat2wasm); its path is kept for the probe.
inline const std::filesystem::path& fixture_path(const std::string& name) {
  static test::TempDir dir;
  static std::map<std::string, std::filesystem::path> built;
  if (auto it = built.find(name); it != built.end()) return it->second;
  std::filesystem::path src = std::filesystem::path(QM_SOURCE_DIR) / "tests/wasm_fixtures";
  auto out = dir.path() / (name + ".wasm");
  test::RunResult r;
  if (std::filesystem::exists(src / (name + ".c")))
    r = test::run_program(find_tool("clang"),
                          {"--target=wasm32-wasi", "-O2", path_to_utf8(src / (name + ".c")), "-o", path_to_utf8(out)});
  else
    r = test::run_program(find_tool("wat2wasm"), {path_to_utf8(src / (name + ".wat")), "-o", path_to_utf8(out)});
  if (r.code != 0) throw std::runtime_error(name + ": " + r.err);
  return built[name] = out;
}

inline std::vector<uint8_t> fixture(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qm::wasm::test_tools
