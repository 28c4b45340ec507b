// The WASI preview 1 host ("wasi_snapshot_preview1") of a sandboxed run: one
// argument, no environment, no files, standard input from memory, standard
// output and error into bounded in-memory pipes, a frozen wall clock and a
// random source that repeats a fixed seed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "wasm/runtime.h"

namespace qm::wasm {

inline constexpr const char* kWasiModule = "wasi_snapshot_preview1";
inline constexpr uint64_t kStderrCapacity = 65536;

struct WasiConfig {
  std::string stdin_bytes;
  uint64_t stdout_capacity = 32ull * 1024 * 1024;
  uint64_t stderr_capacity = kStderrCapacity;
  // The wall clock's reading; before 1970 (either part negative) it reads
  // as the epoch itself.
  int64_t wall_seconds = 0;
  int32_t wall_nanos = 0;
};

// The state of one run, handed to the host functions as the store's host
// data.
class WasiContext {
 public:
  explicit WasiContext(WasiConfig config);

  const std::string& stdout_bytes() const { return out_[0]; }
  const std::string& stderr_bytes() const { return out_[1]; }

 private:
  friend struct WasiHost;
  WasiConfig config_;
  uint64_t wall_ns_ = 0;
  size_t stdin_pos_ = 0;
  std::string out_[2];
  size_t random_pos_ = 0;
  bool closed_[3] = {false, false, false};
};

// Defines all 46 functions of WASI preview 1 in `linker`.
void add_wasi(Linker& linker);

// The 32 bytes every run's random source hands out in turn.
const std::array<uint8_t, 32>& wasi_random_seed();

}  // namespace qm::wasm

namespace qm::wasm {

// The end of one run of a command module and what it wrote.
struct WasiRunResult {
  Status status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs `linked` once in a fresh store with its own WASI context.
WasiRunResult run_wasi_command(const Engine& engine, const LinkedModule& linked, WasiConfig config,
                               RunSettings settings);

}  // namespace qm::wasm
