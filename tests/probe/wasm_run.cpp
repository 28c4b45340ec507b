/*
 * Registers wasm-run, which compiles MODULE.wasm, links it against the WASI imports and runs it as
 * a command, with the probe's standard input as its stdin. The options set a deadline in
 * milliseconds, an optional fuel limit, and the wall-clock seconds the module sees. The module's
 * standard output is printed in every case. Its standard error, and the failure prefixed with the
 * error kind's name, are printed only when the run does not end normally.
 */
#include <charconv>
#include <memory>

#include "base/files.h"
#include "probe/probe.h"
#include "wasm/wasi.h"

namespace {

// Accepts only when from_chars uses the whole text, so "12x" or an empty string is refused; the
// type of out picks the number type parsed.
bool parse_number(const std::string& text, auto& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

qm::probe::Command wasm_run_cmd(
    "wasm-run", "[--timeout-ms N] [--fuel N] [--default-time SECONDS] MODULE.wasm", [](qm::probe::Args args) {
      using namespace qm::wasm;
      uint64_t timeout_ms = 5000;
      std::optional<uint64_t> fuel;
      int64_t default_time = 0;
      std::string path;
      for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool has_value = i + 1 < args.size();
        if (a == "--timeout-ms" && has_value) {
          if (!parse_number(args[++i], timeout_ms)) return qm::probe::usage_error("bad --timeout-ms");
        } else if (a == "--fuel" && has_value) {
          uint64_t f;
          if (!parse_number(args[++i], f)) return qm::probe::usage_error("bad --fuel");
          fuel = f;
        } else if (a == "--default-time" && has_value) {
          if (!parse_number(args[++i], default_time)) return qm::probe::usage_error("bad --default-time");
        } else if (path.empty() && !a.starts_with("--")) {
          path = a;
        } else {
          return qm::probe::usage_error("unexpected argument " + a);
        }
      }
      if (path.empty()) return qm::probe::usage_error("wasm-run takes a MODULE.wasm");

      auto fail = [](const qm::Error& e) {
        qm::probe::err(std::string(error_kind_name(error_kind(e))) + ": " + e.chain() + "\n");
        return 1;
      };
      auto bytes = qm::read_file(path);
      if (!bytes.ok()) return fail(bytes.error());
      // Fuel metering is switched on in the engine only when --fuel was given.
      auto engine = std::make_shared<Engine>(EngineConfig{fuel.has_value()});
      Linker linker;
      add_wasi(linker);
      auto module = compile_module(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
      if (!module.ok()) return fail(with_kind(ErrorKind::Compile, module.error()));
      auto linked = linker.link(std::make_shared<const Module>(std::move(*module)));
      if (!linked.ok()) return fail(linked.error());

      EpochTicker ticker(engine, std::chrono::milliseconds(10));
      RunSettings settings;
      // The ticker advances the engine's epoch every 10 ms, so the deadline is counted in ticks:
      // 5000 ms gives 500 ticks, and anything under 10 ms is raised to 1 tick.
      settings.deadline_ticks = std::max<uint64_t>(timeout_ms / 10, 1);
      settings.fuel = fuel;
      WasiConfig config;
      config.stdin_bytes = qm::probe::read_stdin();
      config.wall_seconds = default_time;
      auto run = run_wasi_command(*engine, **linked, std::move(config), settings);
      // A process exit with status 0 counts as a normal end, the same as a plain return; any other
      // exit status or error is a failure.
      bool normal = run.status.ok() || (run.status.error().has<ProcExit>() &&
                                        run.status.error().find<ProcExit>()->status == 0);
      qm::probe::out(run.stdout_bytes);
      if (normal) return 0;
      qm::probe::err(run.stderr_bytes);
      return fail(run.status.error());
    });

}  // namespace
