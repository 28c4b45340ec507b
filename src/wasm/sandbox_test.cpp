// Command modules run in the sandbox: fixtures built from the C and text
// sources in tests/wasm_fixtures/ at test time, run through the WASI host and the
// run limits, directly and through `qm-probe wasm-run`.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/process.h"
#include "support/temp_dir.h"
#include "base/digest.h"
#include "wasm/code.h"
#include "wasm/serialize.h"
#include "wasm/testing.h"
#include "wasm/wasi.h"

namespace qm::wasm {
namespace {

using Bytes = std::vector<uint8_t>;

using test_tools::fixture;
using test_tools::fixture_path;

struct Options {
  std::string input;
  uint64_t timeout_ms = 5000;
  std::optional<uint64_t> fuel;
  int64_t default_time = 0;
  bool serialised = false;  // run the module after a trip through its serialised form
};

Options timeout_ms(uint64_t ms) {
  Options o;
  o.timeout_ms = ms;
  return o;
}
Options fuel(uint64_t amount) {
  Options o;
  o.fuel = amount;
  return o;
}
Options input(std::string bytes) {
  Options o;
  o.input = std::move(bytes);
  return o;
}
Options default_time(int64_t seconds) {
  Options o;
  o.default_time = seconds;
  return o;
}

struct Outcome {
  std::string kind = "ok";  // or the error kind's name
  std::string message;
  std::optional<int32_t> exit;
  std::optional<TrapCode> trap;
  std::string out, err;
};

Outcome run(const Bytes& bytes, const Options& options = {}) {
  Outcome o;
  auto report = [&](const Error& e) {
    o.kind = error_kind_name(error_kind(e));
    o.message = e.chain();
    if (auto* p = e.find<ProcExit>()) o.exit = p->status;
    if (auto* t = e.find<Trap>()) o.trap = t->code;
    return o;
  };
  auto engine = std::make_shared<Engine>(EngineConfig{options.fuel.has_value()});
  Linker linker;
  add_wasi(linker);
  auto m = compile_module(bytes);
  if (!m.ok()) return report(with_kind(ErrorKind::Compile, m.error()));
  if (options.serialised) {
    const std::string source = sha256(std::string(bytes.begin(), bytes.end()));
    std::string file = serialize_module(*engine, *m, source);
    m = deserialize_module(*engine, std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()), source);
    if (!m.ok()) return report(m.error());
  }
  auto linked = linker.link(std::make_shared<const Module>(std::move(*m)));
  if (!linked.ok()) return report(linked.error());
  EpochTicker ticker(engine, std::chrono::milliseconds(10));
  RunSettings settings;
  settings.deadline_ticks = options.timeout_ms / 10;
  settings.fuel = options.fuel;
  WasiConfig config;
  config.stdin_bytes = options.input;
  config.wall_seconds = options.default_time;
  auto r = run_wasi_command(*engine, **linked, std::move(config), settings);
  o.out = r.stdout_bytes;
  o.err = r.stderr_bytes;
  if (!r.status.ok()) report(r.status.error());
  return o;
}

TEST(WasmSandbox, EndsOfARun) {
  struct Case {
    std::string fixture;
    Options options;
    std::string kind;
    std::string message;  // a part of the error's text
  };
  const Case cases[] = {
      {"loop", timeout_ms(50), "trap", "interrupted"},
      {"sleep", timeout_ms(50), "trap", "interrupted in poll_oneoff"},
      {"loop", fuel(100000), "trap", "all fuel consumed"},
      {"grow", {}, "exit", "status 0"},
      {"too_many_pages", {}, "instantiate", "memory minimum of 8193 pages exceeds the limit of 8192 pages"},
      {"five_tables", {}, "instantiate", "table limit of 4 reached"},
      {"no_start", {}, "instantiate", "the module exports no function \"_start\""},
      {"typed_start", {}, "instantiate", "export \"_start\" has type (i32) -> () instead of () -> ()"},
      {"env_import", {}, "link", "unknown import \"env\" \"foo\""},
  };
  for (const Case& c : cases) {
    Outcome o = run(fixture(c.fixture), c.options);
    EXPECT_EQ(o.kind, c.kind) << c.fixture << ": " << o.message;
    EXPECT_NE(o.message.find(c.message), std::string::npos) << c.fixture << ": " << o.message;
  }
}

TEST(WasmSandbox, StandardStreams) {
  std::string request = "first line\n" + std::string(100000, 'x') + "\nlast";
  Outcome echo = run(fixture("echo"), input(request));
  EXPECT_EQ(echo.kind, "ok") << echo.message;
  EXPECT_EQ(echo.out, request);

  Outcome exit3 = run(fixture("exit3"));
  EXPECT_EQ(exit3.kind, "exit");
  EXPECT_EQ(exit3.exit, 3);
  EXPECT_EQ(exit3.out, "partial answer");
  EXPECT_EQ(exit3.err, "cannot parse the request\n");

  Outcome flood = run(fixture("stderr_flood"));
  EXPECT_EQ(flood.exit, 1) << flood.message;
  EXPECT_EQ(flood.err, std::string(65536, 'e'));
}

TEST(WasmSandbox, NoHostFilesAndAFrozenWorld) {
  EXPECT_EQ(run(fixture("open_file")).out, "refused\n");

  Bytes clock = fixture("clock_random");
  Outcome a = run(clock, default_time(1700000000));
  Outcome b = run(clock, default_time(1700000000));
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.out.substr(0, a.out.find('\n')), "1700000000.000000000");
  EXPECT_NE(a.out.find("\n1 module\n"), std::string::npos) << a.out;
  // Forty bytes: the 32 of the seed, then its first eight again.
  std::string hex = a.out.substr(a.out.find('\n') + 1, 80);
  EXPECT_EQ(hex.substr(64), hex.substr(0, 16));
  // Before 1970 the clock reads the epoch.
  Outcome before = run(clock, default_time(-1));
  EXPECT_EQ(before.out.substr(0, before.out.find('\n')), "0.000000000");
}

TEST(WasmSandbox, SerialisedModulesRunAlike) {
  const std::pair<const char*, Options> runs[] = {
      {"echo", input("abc\n")}, {"exit3", {}}, {"stderr_flood", {}}, {"open_file", {}},
      {"clock_random", default_time(86400)}, {"loop", timeout_ms(30)}, {"loop", fuel(5000)},
      {"sleep", timeout_ms(30)}, {"grow", {}}, {"too_many_pages", {}}, {"five_tables", {}},
      {"no_start", {}}, {"typed_start", {}}, {"env_import", {}}, {"no_code", {}},
  };
  for (auto [name, options] : runs) {
    Outcome direct = run(fixture(name), options);
    options.serialised = true;
    Outcome loaded = run(fixture(name), options);
    // Where a time-out lands (entering the function or in its loop) depends
    // on the clock, not on the module's form.
    for (Outcome* o : {&direct, &loaded})
      if (o->trap == TrapCode::Interrupted) o->message = "interrupted";
    EXPECT_EQ(std::tie(direct.kind, direct.message, direct.exit, direct.out, direct.err),
              std::tie(loaded.kind, loaded.message, loaded.exit, loaded.out, loaded.err))
        << name;
  }
}

TEST(WasmSandbox, DamagedSerialisedFilesAreRefused) {
  Engine engine;
  Bytes wasm = fixture("echo");
  auto m = compile_module(wasm);
  ASSERT_TRUE(m.ok());
  const std::string source = sha256(std::string(wasm.begin(), wasm.end()));
  const std::string good = serialize_module(engine, *m, source);
  auto load = [&](const std::string& file, const Engine& e, std::string_view from = {}) {
    return deserialize_module(e, std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()),
                              from.empty() ? source : from);
  };
  // What runs differs from what is stored (handler offsets against
  // operation numbers); storing a loaded module gives the same file back.
  auto loaded = load(good, engine);
  ASSERT_TRUE(loaded.ok());
  EXPECT_NE(loaded->code, unthreaded_code(*loaded));
  EXPECT_EQ(serialize_module(engine, *loaded, source), good);
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x10;
  std::string version = good;
  version[8] ^= 1;
  const std::pair<std::string, std::string> cases[] = {
      {"", "not a serialised module"},
      {good.substr(0, good.size() - 1), "truncated"},
      {good.substr(0, 20), "incompatible"},
      {flipped, "digest mismatch"},
      {version, "another format version"},
  };
  for (const auto& [file, message] : cases) {
    auto r = load(file, engine);
    ASSERT_FALSE(r.ok()) << message;
    EXPECT_EQ(error_kind(r.error()), ErrorKind::Compile);
    EXPECT_NE(r.error().chain().find(message), std::string::npos) << r.error().chain();
  }
  EXPECT_FALSE(load(good, Engine(EngineConfig{true})).ok());
  // A file is used only for the module bytes it was made from: one planted
  // with a zero source digest, or made from other bytes, is refused.
  for (const std::string& other : {std::string(32, '\0'), sha256("other module")}) {
    auto r = load(good, engine, other);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().chain().find("made from other module bytes"), std::string::npos) << r.error().chain();
    EXPECT_FALSE(load(serialize_module(engine, *m, other), engine).ok());
  }
}

// A serialised file that passes its digest can still be forged: a plain
// branch back to itself would loop without the interruption and fuel checks
// that only loop headers and loop branches make, so no limit could end it.
TEST(WasmSandbox, SerialisedBranchesBackMustGoThroughALoopHeader) {
  Engine engine;
  Bytes wasm = fixture("loop");
  auto m = compile_module(wasm);
  ASSERT_TRUE(m.ok());
  const std::string source = sha256(std::string(wasm.begin(), wasm.end()));
  auto load = [&](const Module& module) {
    std::string file = serialize_module(engine, module, source);
    return deserialize_module(engine, std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()), source);
  };
  // The forgeries are made in the stored form (operation numbers).
  const std::vector<uint32_t> stored = unthreaded_code(*m);
  const uint32_t at = m->functions.at(0).entry;
  ASSERT_EQ(stored.at(at), static_cast<uint32_t>(Op::LoopEntry));
  ASSERT_EQ(stored.at(at + 2), static_cast<uint32_t>(Op::BrLoop));
  ASSERT_TRUE(load(*m).ok());

  struct Case {
    Op op;
    uint32_t target;
    bool accepted;
  };
  const Case cases[] = {
      {Op::Br, at, true},        // onto the loop header, which makes the checks
      {Op::Br, at + 2, false},   // onto itself
      {Op::BrLoop, at + 2, false},  // a loop branch lands on a loop header only
  };
  for (const Case& c : cases) {
    Module forged = *m;
    forged.code = stored;
    forged.threaded = false;
    forged.code[at + 2] = static_cast<uint32_t>(c.op);
    forged.code[at + 3] = c.target;
    thread_code(forged);
    auto r = load(forged);
    EXPECT_EQ(r.ok(), c.accepted) << static_cast<uint32_t>(c.op) << " to " << c.target;
  }
}

TEST(WasmSandbox, EngineHashIsSipHash13WithZeroKeys) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(siphash13(abc), 0xc03bc3a0042630f2ull);
  EXPECT_NE(Engine(EngineConfig{true}).hash(), Engine(EngineConfig{false}).hash());
}

TEST(WasmSandbox, ProbeRunsModules) {
  test::RunOptions ping;
  ping.stdin_text = "ping";
  auto ok = test::run_probe({"wasm-run", fixture_path("echo").string()}, ping);
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out, "ping");

  auto exit3 = test::run_probe({"wasm-run", fixture_path("exit3").string()});
  EXPECT_EQ(exit3.code, 1);
  EXPECT_EQ(exit3.err, "cannot parse the request\nexit: the module exited with status 3\n");

  auto loop = test::run_probe({"wasm-run", "--timeout-ms", "30", fixture_path("loop").string()});
  EXPECT_EQ(loop.code, 1);
  EXPECT_EQ(loop.err, "trap: interrupted in function 0\n");
}

}  // namespace
}  // namespace qm::wasm
