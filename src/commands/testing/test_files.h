// The local files of a test run from the disk rather than from the server:
// the Test file named on the command line, the Environment file of the
// working copy, and the test modules a module script imports. Shared by the
// trial run and the exploration sessions started from a Test file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "output/context.h"
#include "spec/records/tests.h"
#include "workcopy/working_copy.h"

namespace qm {

struct LoadedTest {
  std::string spec_path;  // its place in the server's spec tree, e.g. tests/login.toml
  std::string text;       // exactly as read: what the server gets
  spec::Test test;
  // The working copy around the current directory, looked up once while
  // loading so the Environment and module files need not look again.
  std::optional<WorkingCopy> working_copy;
};

struct EnvironmentFile {
  std::string spec_path;  // "environments/..."
  std::string text;
};

// A file of the test-module directory: "test-modules/{relative}" with "/"
// between the parts, and its text.
struct ModuleFile {
  std::string path;
  std::string content;
};

// Where a Test file goes in the spec tree: its path below the working-copy
// root when it lies under it (worked out lexically), else
// "tests/{last component of the path as typed}".
std::string test_spec_path(const std::optional<WorkingCopy>& wc, const std::filesystem::path& cwd,
                           const std::filesystem::path& typed);

// Reads and loads the Test file `typed` (joined to the context's current
// directory). A loader refusal is "{typed}: {findings joined by "; "}";
// another kind the usage error "{typed} is a {Kind}, not a Test".
Result<LoadedTest> load_test_file(const CommandContext& ctx, const std::filesystem::path& typed);

// The first file below the working copy's "environments" directory, in
// byte order of its relative path, that loads as an Environment named
// exactly `name`; files the loader refuses are passed over. None outside a
// working copy or when no file matches.
Result<std::optional<EnvironmentFile>> find_environment_file(const CommandContext& ctx, std::string_view name);
Result<std::optional<EnvironmentFile>> find_environment_file(const std::optional<WorkingCopy>& wc,
                                                             std::string_view name);

// The ".toml" files of the test-module directory: the working copy root's
// "test-modules", or outside a working copy the nearest one beside the Test
// file or up to three directories above it, else the current directory's.
// Depth first in byte order of the names. Symbolic links, files and
// directories alike, are never followed: a link in a cloned repository must
// not send a file from elsewhere (a token in the client configuration) to
// the server.
Result<std::vector<ModuleFile>> collect_module_files(const CommandContext& ctx, const std::filesystem::path& typed);
// The same with the working copy already looked up (`wc` is none outside one).
Result<std::vector<ModuleFile>> collect_module_files(const CommandContext& ctx, const std::optional<WorkingCopy>& wc,
                                                     const std::filesystem::path& typed);

// 0 when the reply's `result` is exactly "passed", else 3.
int result_exit_code(const Json& reply);

}  // namespace qm
