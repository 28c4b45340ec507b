// The sandbox that runs untrusted WASI command modules: one engine with its
// epoch ticker, a WASI-only linker, and the compiled-module caches (in memory
// per runner, on disk across runs). Every way a run can end is one
// `WasmRunError`, carried as the payload of an `Error` whose text is its
// display form.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "base/error.h"
#include "wasm/runtime.h"

namespace qm::wasm {

using ModuleKey = std::array<uint8_t, 32>;

std::string module_key_hex(const ModuleKey& key);
ModuleKey sha256_module_key(std::string_view bytes);

struct WasmRunError {
  enum class Kind : uint8_t {
    Compile, NotLoaded, Instantiate, Timeout, OutOfFuel, Exit, Trap, InvalidRequest, Rejected, Response, Cache,
  };
  Kind kind = Kind::Compile;
  std::string message;                   // Compile, Instantiate, Trap, InvalidRequest, Rejected, Response
  ModuleKey key{};                       // NotLoaded
  std::chrono::nanoseconds limit{};      // Timeout
  int32_t code = 0;                      // Exit
  std::string stderr_text;               // Exit, Trap
  std::filesystem::path path;            // Cache
  std::error_code source;                // Cache

  std::string display() const;
  std::string debug() const;
};

// An Error whose message is the display text and whose payload is `e`.
Error run_error(WasmRunError e);
Error run_error(WasmRunError::Kind kind, std::string message);
Error cache_error(std::filesystem::path path, std::error_code source);

// "5s", "250ms", "1.5s".
std::string compact_duration(std::chrono::nanoseconds d);

struct Instant {
  int64_t seconds = 0;
  int32_t nanos = 0;
};

// An RFC 3339 timestamp with an offset ("2024-05-01T12:00:00.5+02:00").
Result<Instant> parse_default_time(std::string_view text);

struct WasmRunnerConfig {
  std::optional<uint64_t> fuel;
  std::optional<std::filesystem::path> cache_dir;
  std::chrono::nanoseconds timeout = std::chrono::seconds(5);
  uint64_t max_memory_bytes = 512ull * 1024 * 1024;
  uint64_t max_response_bytes = 32ull * 1024 * 1024;
  uint64_t max_request_bytes = 32ull * 1024 * 1024;
  size_t max_modules = 8;
};

class WasmRunner {
 public:
  WasmRunner(WasmRunnerConfig config, std::shared_ptr<Engine> engine);
  ~WasmRunner();  // stops and joins the ticker thread
  WasmRunner(const WasmRunner&) = delete;
  WasmRunner& operator=(const WasmRunner&) = delete;

  const WasmRunnerConfig config;
  const std::shared_ptr<Engine> engine;
  Linker linker;

 private:
  friend Status start_ticker(WasmRunner& runner);
  friend Result<ModuleKey> load_wasm_module(const WasmRunner& runner, std::string_view bytes);
  friend bool find_loaded_module(const WasmRunner& runner, const ModuleKey& key);
  friend Result<std::shared_ptr<const LinkedModule>> lookup_module(const WasmRunner& runner, const ModuleKey& key);

  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread ticker_;
  mutable std::shared_mutex modules_lock_;
  mutable std::map<ModuleKey, std::shared_ptr<const LinkedModule>> modules_;
  mutable std::vector<ModuleKey> module_order_;
  mutable std::mutex compile_lock_;
};

Result<std::unique_ptr<WasmRunner>> build_wasm_engine_and_linker(WasmRunnerConfig config);

struct ModuleBytes {
  std::string_view bytes;
};
using ModuleRef = std::variant<ModuleBytes, ModuleKey>;

// The whole standard output of a run that ended normally.
Result<std::string> run_wasi_command_module(const WasmRunner& runner, const ModuleRef& module,
                                            std::string_view request, int64_t default_seconds,
                                            int32_t default_nanos);

Result<ModuleKey> load_wasm_module(const WasmRunner& runner, std::string_view bytes);
bool find_loaded_module(const WasmRunner& runner, const ModuleKey& key);
Result<std::shared_ptr<const LinkedModule>> resolve_module_ref(const WasmRunner& runner, const ModuleRef& module);

// "{key hex}-{engine hash as 16 hex digits}.cwasm"
std::string compiled_module_file_name(const ModuleKey& key, uint64_t engine_hash);

}  // namespace qm::wasm
