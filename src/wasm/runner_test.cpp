// The runner as the commands use it: limits, the ends of a run as
// WasmRunError, the in-memory and on-disk caches of compiled modules.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <thread>

#include "base/digest.h"
#include "base/files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "wasm/sandbox.h"
#include "wasm/serialize.h"
#include "wasm/testing.h"
#include "wasm/wasi.h"

namespace qm::wasm {
namespace {

using Kind = WasmRunError::Kind;
using test_tools::fixture;

std::string bytes_of(const std::string& name) {
  auto b = fixture(name);
  return std::string(b.begin(), b.end());
}

std::unique_ptr<WasmRunner> runner(WasmRunnerConfig config = {}) {
  auto r = build_wasm_engine_and_linker(std::move(config));
  EXPECT_TRUE(r.ok()) << r.error().chain();
  return std::move(*r);
}

// The error of a run, or nothing when it ended normally.
const WasmRunError* failure(const Result<std::string>& r) {
  return r.ok() ? nullptr : r.error().find<WasmRunError>();
}

// A module that differs from `base` only by a custom section named `tag`.
std::string variant(const std::string& base, const std::string& tag) {
  return base + '\0' + static_cast<char>(tag.size() + 1) + static_cast<char>(tag.size()) + tag;
}

size_t epoch_threads() {
  size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name == "qm-wasm-epoch";
  }
  return n;
}

// The count of ticker threads once it is `want`, or after two seconds
// what it is then: a joined thread stays listed in /proc until the
// kernel has finished tearing it down, a moment after the join returns.
size_t epoch_threads_settled(size_t want) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  size_t n = epoch_threads();
  while (n != want && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = epoch_threads();
  }
  return n;
}

// A failed write of the temporary file, named "{file}.tmp{pid}-{n}" in `dir`.
void expect_temp_file_error(const Result<ModuleKey>& load, const std::filesystem::path& dir) {
  ASSERT_FALSE(load.ok());
  const WasmRunError* e = load.error().find<WasmRunError>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, WasmRunError::Kind::Cache);
  EXPECT_EQ(e->path.parent_path(), dir);
  EXPECT_TRUE(e->path.extension().string().starts_with(".tmp" + std::to_string(getpid()) + "-")) << e->path;
}

TEST(WasmRunner, EndsOfARun) {
  auto r = runner();
  auto run = [&](const std::string& module, std::string_view request = {}) {
    return run_wasi_command_module(*r, ModuleBytes{module}, request, 0, 0);
  };
  auto echo = run(bytes_of("echo"), "ping");
  ASSERT_TRUE(echo.ok()) << echo.error().chain();
  EXPECT_EQ(*echo, "ping");

  auto exit3 = run(bytes_of("exit3"));
  ASSERT_TRUE(failure(exit3));
  EXPECT_EQ(failure(exit3)->kind, Kind::Exit);
  EXPECT_EQ(exit3.error().message(), "the module exited with code 3: cannot parse the request\n");

  auto no_start = run(bytes_of("no_start"));
  ASSERT_TRUE(failure(no_start));
  EXPECT_EQ(failure(no_start)->kind, Kind::Trap);
  EXPECT_TRUE(no_start.error().message().starts_with("the module trapped: "));
  EXPECT_NE(no_start.error().message().find("_start"), std::string::npos);
  EXPECT_TRUE(no_start.error().message().ends_with("; stderr: "));

  auto env = run(bytes_of("env_import"));
  ASSERT_TRUE(failure(env));
  EXPECT_EQ(failure(env)->kind, Kind::Instantiate);
  EXPECT_EQ(env.error().message(), "instantiating the module: unknown import \"env\" \"foo\"");

  // The module still runs after failures, and exactly the limit passes.
  EXPECT_TRUE(run(bytes_of("grow"), std::string(33554432, 'r')).ok());
  // One byte more is refused before the bytes are even compiled.
  auto big = run("not a module", std::string(33554433, 'r'));
  ASSERT_TRUE(failure(big));
  EXPECT_EQ(big.error().message(), "invalid request: request larger than 33554432 bytes");
}

// A module's complaint cut at the size of its pipe may end inside a
// password whose '@' the cut took away: none of the password is kept.
TEST(WasmRunner, ACutComplaintKeepsNoByteOfAPassword) {
  auto r = runner();
  const std::string module = bytes_of("stderr_echo");
  const std::string url = "http://u:PWCUT@HERE@h/";
  for (size_t offset = 0; offset <= url.size(); ++offset) {
    SCOPED_TRACE(offset);
    auto run = run_wasi_command_module(*r, ModuleBytes{module}, std::string(kStderrCapacity - offset, 'x') + url, 0, 0);
    ASSERT_TRUE(failure(run));
    EXPECT_EQ(failure(run)->kind, Kind::Exit);
    const std::string message = run.error().message();
    EXPECT_TRUE(message.starts_with("the module exited with code 1: xxx")) << message.substr(0, 40);
    EXPECT_EQ(message.find_first_of("PWCUTHERE"), std::string::npos) << message.substr(message.size() - 40);
  }
}

TEST(WasmRunner, TimeoutAndTickerLifecycle) {
  // No runner of an earlier test is alive, though its thread may still be listed.
  const size_t before = epoch_threads_settled(0);
  {
    auto r = runner();
    EXPECT_EQ(epoch_threads_settled(before + 1), before + 1);
    auto start = std::chrono::steady_clock::now();
    auto loop = run_wasi_command_module(*r, ModuleBytes{bytes_of("loop")}, {}, 0, 0);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(failure(loop));
    EXPECT_EQ(loop.error().message(), "the module ran longer than 5s");
    EXPECT_GE(took, std::chrono::milliseconds(4900));
  }
  EXPECT_EQ(epoch_threads_settled(before), before);

  WasmRunnerConfig fuel;
  fuel.fuel = 10000;
  auto f = runner(fuel);
  auto out = run_wasi_command_module(*f, ModuleBytes{bytes_of("loop")}, {}, 0, 0);
  ASSERT_TRUE(failure(out));
  EXPECT_EQ(out.error().message(), "the module ran out of fuel");
}

TEST(WasmRunner, Displays) {
  EXPECT_EQ(compact_duration(std::chrono::seconds(5)), "5s");
  EXPECT_EQ(compact_duration(std::chrono::milliseconds(250)), "250ms");
  EXPECT_EQ(compact_duration(std::chrono::milliseconds(1500)), "1.5s");
  WasmRunError missing;
  missing.kind = Kind::NotLoaded;
  missing.key.fill(0xab);
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "ab";
  EXPECT_EQ(missing.display(), "module " + hex + " is not loaded");
  WasmRunError exit;
  exit.kind = Kind::Exit;
  exit.code = 3;
  exit.stderr_text = "bad\n";
  EXPECT_EQ(exit.debug(), "Exit { code: 3, stderr: \"bad\\n\" }");
  WasmRunError rejected;
  rejected.kind = Kind::Rejected;
  rejected.message = "bad program";
  EXPECT_EQ(rejected.display(), "bad program");
  EXPECT_EQ(run_error(Kind::Response, "cut short").message(), "invalid module response: cut short");
  EXPECT_EQ(cache_error("/c/x", std::make_error_code(std::errc::permission_denied)).message(),
            "module cache /c/x: Permission denied");
}

TEST(WasmRunner, DefaultTime) {
  const std::pair<const char*, int64_t> good[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T12:00:00+02:00", 1709200800},
      {"1969-12-31T23:59:59Z", -1},
  };
  for (auto [text, seconds] : good) {
    auto t = parse_default_time(text);
    ASSERT_TRUE(t.ok()) << text << ": " << t.error().chain();
    EXPECT_EQ(t->seconds, seconds) << text;
  }
  EXPECT_EQ(parse_default_time("2024-01-01T00:00:00.25Z")->nanos, 250000000);

  // Before 1970 the clock reads the epoch; clock and random bytes repeat.
  auto r = runner();
  auto before = parse_default_time("1969-12-31T23:59:59Z");
  std::string clock = bytes_of("clock_random");
  auto a = run_wasi_command_module(*r, ModuleBytes{clock}, {}, before->seconds, before->nanos);
  auto b = run_wasi_command_module(*r, ModuleBytes{clock}, {}, before->seconds, before->nanos);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_TRUE(a->starts_with("0.000000000\n")) << *a;
  for (const char* bad : {"2024-01-01T00:00:00", "2023-02-29T00:00:00Z", "yesterday", ""}) {
    auto t = parse_default_time(bad);
    ASSERT_FALSE(t.ok()) << bad;
    EXPECT_TRUE(t.error().message().starts_with(std::string("invalid request: default_time ") + bad + ": "))
        << t.error().message();
  }
}

TEST(WasmRunner, InMemoryCacheEvictsByInsertion) {
  std::string base = bytes_of("grow");
  WasmRunnerConfig eight;
  eight.max_modules = 8;
  auto r = runner(eight);
  std::vector<ModuleKey> keys;
  for (int i = 0; i < 9; ++i) {
    auto key = load_wasm_module(*r, variant(base, "m" + std::to_string(i)));
    ASSERT_TRUE(key.ok()) << key.error().chain();
    keys.push_back(*key);
    if (i == 7) {
      ASSERT_TRUE(resolve_module_ref(*r, keys[0]).ok());  // use does not protect it
    }
  }
  auto gone = run_wasi_command_module(*r, keys[0], {}, 0, 0);
  ASSERT_TRUE(failure(gone));
  EXPECT_EQ(failure(gone)->kind, Kind::NotLoaded);
  EXPECT_EQ(gone.error().message(), "module " + module_key_hex(keys[0]) + " is not loaded");
  for (int i = 1; i < 9; ++i) EXPECT_TRUE(find_loaded_module(*r, keys[i]));

  WasmRunnerConfig zero;
  zero.max_modules = 0;
  auto z = runner(zero);
  auto only = load_wasm_module(*z, base);
  ASSERT_TRUE(only.ok());
  EXPECT_TRUE(run_wasi_command_module(*z, *only, {}, 0, 0).ok());
}

TEST(WasmRunner, DiskCache) {
  ModuleKey key{};
  key[31] = 1;
  EXPECT_EQ(compiled_module_file_name(key, 31), std::string(62, '0') + "01-" + std::string(14, '0') + "1f.cwasm");

  test::TempDir dir;
  WasmRunnerConfig config;
  config.cache_dir = dir.path() / "wasm" / "compiled";
  std::string echo = bytes_of("echo");
  std::filesystem::path file;
  {
    auto r = runner(config);
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(*config.cache_dir).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
#endif
    ASSERT_TRUE(run_wasi_command_module(*r, ModuleBytes{echo}, "a", 0, 0).ok());
    file = *config.cache_dir / compiled_module_file_name(sha256_module_key(echo), r->engine->hash());
    ASSERT_TRUE(std::filesystem::exists(file));
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  }
  auto size = std::filesystem::file_size(file);
  for (std::string damage : {"", "garbage"}) {
    std::ofstream(file, std::ios::trunc | std::ios::binary) << damage;
    auto r = runner(config);
    auto out = run_wasi_command_module(*r, ModuleBytes{echo}, "b", 0, 0);
    ASSERT_TRUE(out.ok()) << out.error().chain();
    EXPECT_EQ(*out, "b");
    EXPECT_EQ(std::filesystem::file_size(file), size);
  }
  // Another module's compiled code planted under this module's name, made
  // from other bytes or carrying a zero source digest: never run, compiled
  // again and replaced.
  const std::string good = *read_file(file);
  {
    std::string exit3 = bytes_of("exit3");
    auto other = compile_module(std::span(reinterpret_cast<const uint8_t*>(exit3.data()), exit3.size()));
    ASSERT_TRUE(other.ok());
    auto r = runner(config);
    for (const std::string& source : {sha256(exit3), std::string(32, '\0')}) {
      ASSERT_TRUE(write_file(file, serialize_module(*r->engine, *other, source)).ok());
      auto fresh = runner(config);
      auto out = run_wasi_command_module(*fresh, ModuleBytes{echo}, "c", 0, 0);
      ASSERT_TRUE(out.ok()) << out.error().chain();
      EXPECT_EQ(*out, "c");
      EXPECT_EQ(*read_file(file), good);
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(*config.cache_dir), {}), 1);

  // A cache folder that stopped being one: the temporary file cannot be made.
  {
    auto r = runner(config);
    std::filesystem::rename(*config.cache_dir, dir.path() / "moved");
    std::ofstream(*config.cache_dir) << "x";
    expect_temp_file_error(load_wasm_module(*r, bytes_of("exit3")), *config.cache_dir);
  }
}

#ifndef _WIN32
TEST(WasmRunner, ReadOnlyCacheFolder) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  test::TempDir dir;
  WasmRunnerConfig config;
  config.cache_dir = dir.path() / "compiled";
  auto r = runner(config);
  chmod(config.cache_dir->c_str(), 0500);
  auto denied = load_wasm_module(*r, bytes_of("exit3"));
  chmod(config.cache_dir->c_str(), 0700);
  expect_temp_file_error(denied, *config.cache_dir);
}
#endif

TEST(WasmRunner, Probe) {
  test::TempDir dir;
  test::RunOptions ping;
  ping.stdin_text = "ping";
  auto echo = test::run_probe({"wasm-sandbox", "--cache-dir", (dir.path() / "c").string(),
                               test_tools::fixture_path("echo").string()}, ping);
  EXPECT_EQ(echo.code, 0) << echo.err;
  EXPECT_EQ(echo.out, "ping");
  auto exit3 = test::run_probe({"wasm-sandbox", test_tools::fixture_path("exit3").string()});
  EXPECT_EQ(exit3.code, 1);
  EXPECT_EQ(exit3.err, "the module exited with code 3: cannot parse the request\n\n");
}

}  // namespace
}  // namespace qm::wasm
