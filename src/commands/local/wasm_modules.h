// The WebAssembly modules the local tools run: downloaded per agent kind,
// version and module name, kept in "<cache>/wasm" under their SHA-256 and
// revalidated by it, and used from there when the server cannot be reached.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"
#include "base/json.h"
#include "output/context.h"
#include "wasm/sandbox.h"

namespace qm {

// Creates the folder and its missing parents; an existing folder is fine.
// The error is the system's, without the path.
Status ensure_dir(const std::filesystem::path& path);

// "<cache>/wasm" and the compiled-module folder inside it.
std::filesystem::path wasm_module_dir(const CommandContext& ctx);
std::filesystem::path wasm_compiled_dir(const CommandContext& ctx);

// "{kind}-{version}-{name}.sha256", the version made one safe file name
// component (safe_path_component: '/', '\', NUL and other control
// characters as '_', cut to a length that leaves room for the rest).
std::string wasm_index_file_name(std::string_view kind, std::string_view version, std::string_view name);

// An agent version and its encoded request path segment.
struct ModuleVersion {
  std::string text;
  std::string segment;
};

// The given --version, or the version most common among the tenant's
// agents of the kind.
Result<ModuleVersion> settle_module_version(CommandContext& ctx, std::string_view kind,
                                            const std::optional<std::string>& given);

// The version with the most agents in a summary reply (ties to the greater
// text in byte order); none without any group that names a version.
std::optional<std::string> best_summary_version(const Json& summary);
Result<std::string> agent_version_in_use(CommandContext& ctx, std::string_view kind);

// The module's bytes: revalidated against the cache by digest, downloaded
// when changed, the checked cached copy when no answer arrives.
Result<std::string> fetch_wasm_artifact(CommandContext& ctx, std::string_view kind, const ModuleVersion& version,
                                        std::string_view name);

// The sandbox settings of the local tools: the defaults, with compiled
// modules kept in "<cache>/wasm/compiled".
wasm::WasmRunnerConfig wasm_runner_config(const CommandContext& ctx);

// Runs one module task in place. The engine reports failures as values; an
// exception that escapes it anyway becomes the command's error instead of
// ending the process.
template <class F>
auto run_wasm_task(F&& task) -> decltype(task()) {
  try {
    return task();
  } catch (const std::exception& e) {
    return Error(fmt::format("the module run failed: {}", e.what()));
  }
}

}  // namespace qm
