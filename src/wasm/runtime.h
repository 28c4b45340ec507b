// The runtime around the interpreter: an engine with its epoch, a linker of
// host functions, modules linked once and shared, and one store per run
// with its limits. Every failure is an Error whose kind `error_kind` reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "wasm/instance.h"
#include "wasm/module.h"

namespace qm::wasm {

enum class ErrorKind : uint8_t { Compile, Link, Instantiate, Trap, Exit };

const char* error_kind_name(ErrorKind kind);

// The payload of an error raised by the WASI `proc_exit`.
struct ProcExit {
  int32_t status;
};

// Marks an error with its kind (payloads inside it are not kept).
Error with_kind(ErrorKind kind, const Error& error);

// The kind of an error, searched in this order: a process exit anywhere in
// the chain, then a trap, then the kind it was marked with. An exit thus
// wins over a trap recorded with it.
ErrorKind error_kind(const Error& error);

struct EngineConfig {
  bool fuel = false;  // interruption by epoch is always on
};

class Engine {
 public:
  explicit Engine(EngineConfig config = {}) : config_(config) {}
  const EngineConfig& config() const { return config_; }

  void increment_epoch() { epoch_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t epoch() const { return epoch_.load(std::memory_order_relaxed); }
  const std::atomic<uint64_t>* epoch_counter() const { return &epoch_; }

  // What must match for a serialised module of another engine to run here:
  // engine name, internal-form version, target, features and tunables.
  std::string compatibility_bytes() const;
  // SipHash-1-3 with both keys zero over the compatibility bytes.
  uint64_t hash() const;

 private:
  EngineConfig config_;
  std::atomic<uint64_t> epoch_{0};
};

// Advances an engine's epoch every `period` on its own thread until dropped.
class EpochTicker {
 public:
  EpochTicker(std::shared_ptr<Engine> engine, std::chrono::milliseconds period);
  ~EpochTicker();
  EpochTicker(const EpochTicker&) = delete;
  EpochTicker& operator=(const EpochTicker&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

uint64_t siphash13(std::span<const uint8_t> bytes);

struct HostDefinition {
  std::string module;
  std::string name;
  FuncType type;
  HostFunction fn;
};

// A module whose imports are all resolved; shared by every run of it.
struct LinkedModule {
  std::shared_ptr<const Module> module;
  std::vector<const HostDefinition*> imports;  // owned by the linker
};

class Linker {
 public:
  void define(std::string module, std::string name, FuncType type, HostFunction fn);

  // Resolves every import by module and name with an exact signature. The
  // linker must outlive what it returns.
  Result<std::shared_ptr<const LinkedModule>> link(std::shared_ptr<const Module> module) const;

 private:
  std::vector<std::unique_ptr<HostDefinition>> definitions_;
};

// What a store of one run may hold.
struct StoreLimits {
  uint64_t max_memory_bytes = 512ull * 1024 * 1024;
  uint32_t max_memories = 1;
  uint32_t max_tables = 4;
  uint32_t max_instances = 1;
};

// Puts `limits` on `store`, as every run gets them.
void apply_store_limits(Store& store, const StoreLimits& limits);

struct RunSettings {
  uint64_t deadline_ticks = 1;    // epochs after the current one
  std::optional<uint64_t> fuel;   // needs an engine with fuel on
  StoreLimits limits;
  void* host_data = nullptr;      // Store::host_data() for host functions
};

// Instantiates `linked` into a new store under `settings` (the start
// function included) and calls its `_start`, which must be [] -> [].
Status run_start(const Engine& engine, const LinkedModule& linked, const RunSettings& settings);

}  // namespace qm::wasm
