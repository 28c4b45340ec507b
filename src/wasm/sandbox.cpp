/*
 * Compiles, caches, loads and runs WASI command modules for a WasmRunner, and formats its errors.
 * A module is keyed by the SHA-256 of its bytes. load_wasm_module compiles it at most once under
 * compile_lock_, reusing a serialised copy from the cache directory when this engine accepts it,
 * links it against the WASI host functions, and keeps it in a bounded first-in-first-out table
 * guarded by modules_lock_. run_wasi_command_module feeds a request on stdin, runs the module
 * under the runner's timeout, fuel and memory limit, and turns the outcome into stdout or a
 * WasmRunError. Timeouts rely on the thread started by build_wasm_engine_and_linker, which
 * advances the engine epoch every 10 ms.
 */
#include "wasm/sandbox.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/digest.h"
#include "base/files.h"
#include "base/os/dir.h"
#include "base/os/host.h"
#include "base/os/path.h"
#include "base/text.h"
#include "base/url.h"
#include "wasm/serialize.h"
#include "wasm/wasi.h"

namespace qm::wasm {

namespace {

using Kind = WasmRunError::Kind;

// Indexed by the enum value, so the order must match WasmRunError::Kind's enumerators.
constexpr const char* kKindNames[] = {"Compile", "NotLoaded", "Instantiate", "Timeout", "OutOfFuel", "Exit",
                                      "Trap", "InvalidRequest", "Rejected", "Response", "Cache"};

// Takes the OS error code carried in the error, or EIO when there is none.
std::error_code error_code_of(const Error& e) {
  const OsError* os = e.find<OsError>();
  return {os ? os->code : EIO, std::generic_category()};
}

// Mode 0600 leaves the file readable and writable by its owner only; the result of close is
// checked as well as the write.
std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  Result<os::NewFile> file = os::create_new_file(path, 0600);
  if (!file) return error_code_of(file.error());
  if (Status st = file->write_all(bytes); !st) return error_code_of(st.error());
  if (Status st = file->close(); !st) return error_code_of(st.error());
  return {};
}

// Views the key's bytes without copying, so the view is valid only while key lives.
std::string_view key_bytes(const ModuleKey& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

// A compiled module made from the module bytes of `key`.
Result<Module> read_compiled(const Engine& engine, std::string_view bytes, const ModuleKey& key) {
  return deserialize_module(engine, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                            key_bytes(key));
}

// Compiles from source. With a cache directory, the serialised form is written under a temporary
// name and then renamed over the target, so readers never see a half-written file. The module
// returned is the one read back from those same bytes, so cached and fresh runs execute the same
// code.
Result<Module> compile_for_engine(const WasmRunner& runner, std::string_view bytes, const ModuleKey& key) {
  auto compiled = compile_module(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!compiled.ok()) return run_error(Kind::Compile, compiled.error().message());
  if (!runner.config.cache_dir) return compiled;

  const std::filesystem::path& dir = *runner.config.cache_dir;
  auto target = dir / compiled_module_file_name(key, runner.engine->hash());
  std::string serialized = serialize_module(*runner.engine, *compiled, key_bytes(key));
  // Static so that all runners in a process draw distinct temporary names.
  static std::atomic<uint64_t> counter{0};
  auto tmp = target;
  // Swaps ".cwasm" for something like ".tmp1234-0", keeping the temporary file in the target's
  // directory.
  tmp.replace_extension(path_from_utf8(fmt::format("tmp{}-{}", os::process_id(), counter.fetch_add(1))));
  if (auto ec = write_new_file(tmp, serialized)) return cache_error(tmp, ec);
  if (Status moved = os::rename_replacing(tmp, target); !moved) return cache_error(target, error_code_of(moved.error()));
  auto back = read_compiled(*runner.engine, serialized, key);
  if (!back.ok()) return run_error(Kind::Compile, back.error().message());
  return back;
}

// A cached file is used only when it is a file, passes the permission check and deserialises for
// this engine and key. A file others can write aborts the load instead of being recompiled.
Result<Module> obtain_module(const WasmRunner& runner, std::string_view bytes, const ModuleKey& key) {
  if (runner.config.cache_dir) {
    auto target = *runner.config.cache_dir / compiled_module_file_name(key, runner.engine->hash());
    if (os::leads_to(target, os::EntryKind::File)) {
      // Compiled code is run as it is read: never from a file another
      // local user could have written.
      TRY(refuse_if_others_can_write(target));
      // Any failure here (unreadable, stale, foreign, made from other
      // bytes, damaged, code that fails its checks) only means the bytes
      // are compiled again and the file replaced.
      if (auto file = read_file(target); file.ok())
        if (auto m = read_compiled(*runner.engine, *file, key); m.ok()) return m;
    }
  }
  return compile_for_engine(runner, bytes, key);
}

}  // namespace

std::string module_key_hex(const ModuleKey& key) { return hex(key_bytes(key)); }

// Identical module bytes always give the same key, which lets load_wasm_module find a module that
// is already loaded.
ModuleKey sha256_module_key(std::string_view bytes) {
  std::string digest = sha256(bytes);
  ModuleKey key;
  std::memcpy(key.data(), digest.data(), key.size());
  return key;
}

// Uses the largest unit the value reaches and prints the exact remainder as decimals without
// trailing zeros: 1'500'000'000 ns gives "1.5s", 2'050'000 ns gives "2.05ms", 999 ns gives
// "999ns".
std::string compact_duration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  auto with_unit = [](int64_t value, int64_t unit, const char* suffix) {
    std::string text = std::to_string(value / unit);
    if (int64_t frac = value % unit) {
      // Adding unit and dropping the leading 1 zero-pads the remainder to the unit's width: for
      // unit 1'000'000 and remainder 50'000, "1050000" becomes "050000" and then "05".
      std::string digits = std::to_string(unit + frac).substr(1);
      while (digits.back() == '0') digits.pop_back();
      text += "." + digits;
    }
    return text + suffix;
  };
  if (ns >= 1'000'000'000) return with_unit(ns, 1'000'000'000, "s");
  if (ns >= 1'000'000) return with_unit(ns, 1'000'000, "ms");
  if (ns >= 1'000) return with_unit(ns, 1'000, "µs");
  return std::to_string(ns) + "ns";
}

// run_error uses this text as the error message.
std::string WasmRunError::display() const {
  switch (kind) {
    case Kind::Compile: return "compiling the module: " + message;
    case Kind::NotLoaded: return fmt::format("module {} is not loaded", module_key_hex(key));
    case Kind::Instantiate: return "instantiating the module: " + message;
    case Kind::Timeout: return "the module ran longer than " + compact_duration(limit);
    case Kind::OutOfFuel: return "the module ran out of fuel";
    case Kind::Exit: return fmt::format("the module exited with code {}: {}", code, stderr_text);
    case Kind::Trap: return fmt::format("the module trapped: {}; stderr: {}", message, stderr_text);
    case Kind::InvalidRequest: return "invalid request: " + message;
    case Kind::Rejected: return message;
    case Kind::Response: return "invalid module response: " + message;
    case Kind::Cache: return fmt::format("module cache {}: {}", path_to_native_utf8(path), source.message());
  }
  return message;
}

// Debug form named after the kind; Exit, Trap and Cache show their fields quoted with {:?}.
std::string WasmRunError::debug() const {
  const char* name = kKindNames[static_cast<size_t>(kind)];
  switch (kind) {
    case Kind::Exit: return fmt::format("Exit {{ code: {}, stderr: {:?} }}", code, stderr_text);
    case Kind::Trap: return fmt::format("Trap {{ message: {:?}, stderr: {:?} }}", message, stderr_text);
    case Kind::Cache: return fmt::format("Cache {{ path: {:?}, source: {:?} }}", path.string(), source.message());
    case Kind::NotLoaded: return fmt::format("NotLoaded({})", module_key_hex(key));
    case Kind::Timeout: return fmt::format("Timeout({})", compact_duration(limit));
    case Kind::OutOfFuel: return name;
    default: return fmt::format("{}({:?})", name, message);
  }
}

// The WasmRunError goes along as the payload, so callers can read its kind and fields; the message
// is its display text at creation time.
Error run_error(WasmRunError e) {
  std::string text = e.display();
  return Error::with_payload(std::move(text), std::move(e));
}

Error run_error(Kind kind, std::string message) {
  WasmRunError e;
  e.kind = kind;
  e.message = std::move(message);
  return run_error(std::move(e));
}

Error cache_error(std::filesystem::path path, std::error_code source) {
  WasmRunError e;
  e.kind = Kind::Cache;
  e.path = std::move(path);
  e.source = source;
  return run_error(std::move(e));
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Shifts the year to start in March, so February's leap day falls last. Eras are 400-year blocks
  // of 146097 days. The epoch day traces as y=1969, era 4, yoe 369, doy 306, doe 135080, and
  // 4·146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Returns seconds since the Unix epoch in UTC plus nanoseconds. T, t or a space may separate date
// and time, and Z, z or ±HH:MM must end the text.
Result<Instant> parse_rfc3339(std::string_view t) {
  size_t pos = 0;
  // Reads exactly `digits` ASCII digits; pos moves only on success.
  auto number = [&](size_t digits, int& out) -> bool {
    if (pos + digits > t.size()) return false;
    out = 0;
    for (size_t i = 0; i < digits; ++i) {
      char c = t[pos + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos += digits;
    return true;
  };
  auto expect = [&](std::string_view chars) {
    if (pos < t.size() && chars.find(t[pos]) != std::string_view::npos) return ++pos, true;
    return false;
  };
  int year, month, day, hour, minute, second;
  if (!number(4, year) || !expect("-") || !number(2, month) || !expect("-") || !number(2, day))
    return Error("expected a date as YYYY-MM-DD");
  if (!expect("Tt "))
    return Error("expected T between the date and the time");
  if (!number(2, hour) || !expect(":") || !number(2, minute) || !expect(":") || !number(2, second))
    return Error("expected a time as HH:MM:SS");
  // February allows 29 here; the leap check below rejects the 29th in non-leap years, such as
  // 1900, while 2000 passes.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap))
    return Error("the date does not exist");
  // A seconds value of 60 is allowed for a leap second.
  if (hour > 23 || minute > 59 || second > 60) return Error("the time is out of range");
  int32_t nanos = 0;
  if (expect(".")) {
    size_t digits = 0;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      // Digits after the ninth are read but dropped, truncating to nanoseconds. Fewer digits are
      // scaled up, so ".5" becomes 500000000.
      if (digits < 9) nanos = nanos * 10 + (t[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return Error("expected digits after the decimal point");
    for (size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  int offset = 0;
  if (expect("Zz")) {
  } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
    int sign = t[pos++] == '-' ? -1 : 1;
    int oh, om;
    if (!number(2, oh) || !expect(":") || !number(2, om) || oh > 23 || om > 59)
      return Error("expected an offset as +HH:MM");
    // The offset is subtracted below, so 12:00:00+02:00 gives 10:00:00 UTC.
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return Error("expected an offset (Z or +HH:MM)");
  }
  if (pos != t.size()) return Error("unexpected text after the offset");
  if (second == 60) second = 59;  // a leap second reads as the second before it
  int64_t seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                    hour * 3600 + minute * 60 + second - offset;
  return Instant{seconds, nanos};
}

}  // namespace

Result<Instant> parse_default_time(std::string_view text) {
  auto r = parse_rfc3339(text);
  // A parse failure becomes InvalidRequest, quoting the rejected text.
  if (!r.ok()) return run_error(Kind::InvalidRequest, fmt::format("default_time {}: {}", text, r.error().message()));
  return r;
}

WasmRunner::WasmRunner(WasmRunnerConfig c, std::shared_ptr<Engine> e) : config(std::move(c)), engine(std::move(e)) {}

// joinable covers a runner whose ticker was never started; the join can wait one 10 ms sleep.
WasmRunner::~WasmRunner() {
  stop_->store(true, std::memory_order_relaxed);
  if (ticker_.joinable()) ticker_.join();
}

// The thread captures shared copies of the engine and stop flag, not the runner. A failure to
// create the thread is reported as a Compile error.
Status start_ticker(WasmRunner& runner) {
  try {
    runner.ticker_ = std::thread([engine = runner.engine, stop = runner.stop_] {
      // One epoch per 10 ms; run_wasi_command_module turns the timeout into ticks on that basis.
      while (!stop->load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        engine->increment_epoch();
      }
    });
  } catch (const std::system_error& e) {
    return run_error(Kind::Compile, fmt::format("starting the epoch thread: {}", e.code().message()));
  }
#if defined(__linux__)
  pthread_setname_np(runner.ticker_.native_handle(), "qm-wasm-epoch");
#endif
  return {};
}

// The engine gets fuel only when the config sets an amount. WASI host functions are defined before
// any module is linked. The cache directory is created private and refused if others can write to
// it, before the ticker starts.
Result<std::unique_ptr<WasmRunner>> build_wasm_engine_and_linker(WasmRunnerConfig config) {
  auto engine = std::make_shared<Engine>(EngineConfig{config.fuel.has_value()});
  auto runner = std::make_unique<WasmRunner>(std::move(config), std::move(engine));
  add_wasi(runner->linker);
  if (const auto& dir = runner->config.cache_dir) {
    if (auto ec = create_private_directories(*dir)) return cache_error(*dir, ec);
    TRY(refuse_if_others_can_write(*dir));
  }
  TRY(start_ticker(*runner));
  return runner;
}

std::string compiled_module_file_name(const ModuleKey& key, uint64_t engine_hash) {
  // The engine hash is zero-padded to 16 hex digits, so files for one key differ only in that
  // part.
  return fmt::format("{}-{:016x}.cwasm", module_key_hex(key), engine_hash);
}

bool find_loaded_module(const WasmRunner& runner, const ModuleKey& key) {
  std::shared_lock lock(runner.modules_lock_);
  return runner.modules_.contains(key);
}

// The first lookup takes only the shared lock. The second, under compile_lock_, catches a module
// that another thread loaded while this one waited, so a key is compiled by only one thread at a
// time.
Result<ModuleKey> load_wasm_module(const WasmRunner& runner, std::string_view bytes) {
  ModuleKey key = sha256_module_key(bytes);
  if (find_loaded_module(runner, key)) return key;
  std::lock_guard compiling(runner.compile_lock_);
  if (find_loaded_module(runner, key)) return key;
  Module module = TRY(obtain_module(runner, bytes, key));
  auto linked = runner.linker.link(std::make_shared<const Module>(std::move(module)));
  if (!linked.ok()) return run_error(Kind::Instantiate, linked.error().message());
  std::unique_lock lock(runner.modules_lock_);
  runner.modules_[key] = *linked;
  runner.module_order_.push_back(key);
  // Evicts the oldest modules once more than max_modules (at least 1) are held. Runs that already
  // hold the shared_ptr keep their module alive.
  while (runner.module_order_.size() > std::max<size_t>(runner.config.max_modules, 1)) {
    runner.modules_.erase(runner.module_order_.front());
    runner.module_order_.erase(runner.module_order_.begin());
  }
  return key;
}

Result<std::shared_ptr<const LinkedModule>> lookup_module(const WasmRunner& runner, const ModuleKey& key) {
  std::shared_lock lock(runner.modules_lock_);
  if (auto it = runner.modules_.find(key); it != runner.modules_.end()) return it->second;
  WasmRunError e;
  e.kind = Kind::NotLoaded;
  e.key = key;
  return run_error(std::move(e));
}

// Bytes are loaded, compiling if needed, and then looked up; a module evicted in between gives
// NotLoaded.
Result<std::shared_ptr<const LinkedModule>> resolve_module_ref(const WasmRunner& runner, const ModuleRef& module) {
  ModuleKey key;
  if (const auto* bytes = std::get_if<ModuleBytes>(&module))
    key = TRY(load_wasm_module(runner, bytes->bytes));
  else
    key = std::get<ModuleKey>(module);
  return lookup_module(runner, key);
}

namespace {

// A module's standard error, for its error message. One that filled its
// pipe was cut there, maybe inside a password whose '@' the cut took away.
std::string stderr_for_message(const std::string& bytes) {
  // Only output that reached kStderrCapacity is treated as cut.
  std::string text = lossy_utf8(bytes);
  return bytes.size() >= kStderrCapacity ? hide_url_passwords_before_a_cut(text) : text;
}

}  // namespace

// Oversized requests are rejected before any loading. A default time is set only when both parts
// are non-negative, and whole seconds in the nanoseconds carry over: 5 s with 1'500'000'000 ns
// becomes 6 s and 500'000'000 ns.
Result<std::string> run_wasi_command_module(const WasmRunner& runner, const ModuleRef& module,
                                            std::string_view request, int64_t default_seconds,
                                            int32_t default_nanos) {
  const WasmRunnerConfig& config = runner.config;
  if (request.size() > config.max_request_bytes)
    return run_error(Kind::InvalidRequest, fmt::format("request larger than {} bytes", config.max_request_bytes));
  auto linked = TRY(resolve_module_ref(runner, module));

  WasiConfig wasi;
  wasi.stdin_bytes = std::string(request);
  wasi.stdout_capacity = config.max_response_bytes;
  wasi.stderr_capacity = kStderrCapacity;
  if (default_seconds >= 0 && default_nanos >= 0) {
    wasi.wall_seconds = default_seconds + default_nanos / 1'000'000'000;
    wasi.wall_nanos = default_nanos % 1'000'000'000;
  }
  RunSettings settings;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(config.timeout).count();
  // Timeout in 10 ms ticks, rounded down, at least 1: 25 ms gives 2 ticks, and 5 ms or a negative
  // timeout gives 1.
  settings.deadline_ticks = std::max<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(ms, 0)) / 10, 1);
  settings.fuel = config.fuel;
  settings.limits.max_memory_bytes = config.max_memory_bytes;
  WasiRunResult run = run_wasi_command(*runner.engine, *linked, std::move(wasi), settings);

  if (run.status.ok()) return std::move(run.stdout_bytes);
  const Error& error = run.status.error();
  if (const ProcExit* exit = error.find<ProcExit>()) {
    // An exit with status 0 counts as success, and its stdout is the response.
    if (exit->status == 0) return std::move(run.stdout_bytes);
    WasmRunError e;
    e.kind = Kind::Exit;
    e.code = exit->status;
    e.stderr_text = stderr_for_message(run.stderr_bytes);
    return run_error(std::move(e));
  }
  if (const Trap* trap = error.find<Trap>()) {
    // Interruption by epoch becomes Timeout with the configured limit, and running out of fuel
    // becomes OutOfFuel; any other failure becomes Trap with the full error chain and the module's
    // stderr.
    if (trap->code == TrapCode::Interrupted) {
      WasmRunError e;
      e.kind = Kind::Timeout;
      e.limit = config.timeout;
      return run_error(std::move(e));
    }
    if (trap->code == TrapCode::OutOfFuel) return run_error(Kind::OutOfFuel, {});
  }
  WasmRunError e;
  e.kind = Kind::Trap;
  e.message = error.chain();
  e.stderr_text = stderr_for_message(run.stderr_bytes);
  return run_error(std::move(e));
}

}  // namespace qm::wasm
