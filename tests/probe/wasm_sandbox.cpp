/*
 * Registers wasm-sandbox, which runs MODULE.wasm through the runner that
 * build_wasm_engine_and_linker makes from a WasmRunnerConfig. Standard input becomes the request,
 * and the current time is passed as whole seconds plus nanoseconds. It prints the module's output
 * and exits 0, or prints the error message and exits 1.
 */
#include <chrono>

#include "base/files.h"
#include "probe/probe.h"
#include "wasm/sandbox.h"

namespace {

qm::probe::Command wasm_sandbox_cmd("wasm-sandbox", "[--cache-dir DIR] MODULE.wasm", [](qm::probe::Args args) {
  using namespace qm::wasm;
  WasmRunnerConfig config;  // the commands' limits: 5 s, 512 MiB, 32 MiB
  std::string path;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--cache-dir" && i + 1 < args.size())
      config.cache_dir = args[++i];
    else if (path.empty() && !args[i].starts_with("--"))
      path = args[i];
    else
      return qm::probe::usage_error("unexpected argument " + args[i]);
  }
  if (path.empty()) return qm::probe::usage_error("wasm-sandbox takes a MODULE.wasm");
  auto fail = [](const qm::Error& e) {
    qm::probe::err(e.message() + "\n");
    return 1;
  };
  auto bytes = qm::read_file(path);
  if (!bytes.ok()) return fail(bytes.error());
  auto runner = build_wasm_engine_and_linker(std::move(config));
  if (!runner.ok()) return fail(runner.error());
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
  std::string request = qm::probe::read_stdin();
  auto out = run_wasi_command_module(**runner, ModuleBytes{*bytes}, request, seconds.count(),
                                     static_cast<int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count()));
  if (!out.ok()) return fail(out.error());
  qm::probe::out(*out);
  return 0;
});

}  // namespace
