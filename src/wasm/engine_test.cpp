// Engine behaviour the conformance suite does not cover: what we refuse and
// how, the interruption and fuel hooks, and deep call chains.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"
#include "wasm/instance.h"
#include "wasm/module.h"
#include "wasm/testing.h"

namespace qm::wasm {
namespace {

using Bytes = std::vector<uint8_t>;

// Assembles text with wabt's wat2wasm.
Bytes assemble(const std::string& wat) {
  test::TempDir tmp;
  auto in = tmp.write("m.wat", wat);
  auto out = tmp.path() / "m.wasm";
  auto r = test::run_program(test_tools::find_tool("wat2wasm"), {"--debug-names", in.string(), "-o", out.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  std::string bytes = tmp.read("m.wasm");
  return Bytes(bytes.begin(), bytes.end());
}

struct Loaded {
  Store store;
  Instance* instance = nullptr;
  uint32_t func(const std::string& name) { return instance->find_export(name)->func; }
};

std::unique_ptr<Loaded> load(const std::string& wat) {
  auto loaded = std::make_unique<Loaded>();
  auto m = compile_module(assemble(wat));
  EXPECT_TRUE(m.ok()) << m.error().chain();
  auto inst = loaded->store.instantiate(std::make_shared<const Module>(std::move(*m)), {});
  EXPECT_TRUE(inst.ok()) << inst.error().chain();
  loaded->instance = *inst;
  return loaded;
}

std::string refusal(const Bytes& bytes) {
  auto m = compile_module(bytes);
  return m.ok() ? "accepted" : m.error().chain();
}

const Bytes kHeader = {0, 'a', 's', 'm', 1, 0, 0, 0};

Bytes with_header(std::initializer_list<uint8_t> rest) {
  Bytes b = kHeader;
  b.insert(b.end(), rest);
  return b;
}

TEST(WasmDecode, RefusesWhatItCannotRunByName) {
  struct Case {
    Bytes bytes;
    std::string message;
  };
  const Case cases[] = {
      {{0, 'a', 's', 'n', 1, 0, 0, 0}, "magic header not detected"},
      {{0, 'a', 's', 'm', 2, 0, 0, 0}, "unknown binary version"},
      {{0, 'a', 's', 'm', 0x0d, 0, 1, 0}, "WebAssembly components are not supported"},
      // A function type with a v128 parameter.
      {with_header({1, 5, 1, 0x60, 1, 0x7b, 0}), "SIMD128"},
      // A shared memory.
      {with_header({5, 4, 1, 3, 1, 1}), "threads"},
      // A tag section.
      {with_header({13, 1, 0}), "exception handling"},
      // A count of types far beyond the bytes that follow.
      {with_header({1, 5, 0xff, 0xff, 0xff, 0xff, 0x0f}), "too many types"},
      // The fifth byte of a 32-bit LEB128 with bits beyond 32 set.
      {with_header({1, 0x80, 0x80, 0x80, 0x80, 0x70}), "integer too large"},
      {with_header({1, 0x80, 0x80, 0x80, 0x80, 0x80, 0}), "integer representation too long"},
  };
  for (const Case& c : cases) {
    std::string got = refusal(c.bytes);
    EXPECT_NE(got.find(c.message), std::string::npos) << "got: " << got << ", wanted: " << c.message;
  }
}

TEST(WasmValidate, ReportsTheFirstFaultyExport) {
  // One function of type () -> (), exported three times: a, b, a.
  auto exports = [](uint8_t second_index) {
    return with_header({1, 4, 1, 0x60, 0, 0,                   // types
                        3, 2, 1, 0,                            // functions
                        7, 13, 3, 1, 'a', 0, 0, 1, 'b', 0, second_index, 1, 'a', 0, 0,
                        10, 4, 1, 2, 0, 0x0b});                 // code
  };
  EXPECT_EQ(refusal(exports(0)), "duplicate export name");
  // An unknown index before the repeated name is the fault reported.
  EXPECT_EQ(refusal(exports(9)), "unknown export index 9");
}

TEST(WasmDecode, AcceptsPaddedLebAndKeepsNames) {
  // An empty type section whose size and count use the padded forms.
  Bytes padded = with_header({1, 0x85, 0x80, 0x80, 0x80, 0x00, 0x80, 0x80, 0x80, 0x80, 0x00});
  ASSERT_TRUE(compile_module(padded).ok());

  auto m = compile_module(assemble("(module (func $helper) (func $main (call $helper)))"));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->function_name(1), "main");
  EXPECT_FALSE(m->customs.empty());
}

constexpr const char* kSpin = R"((module
  (func (export "spin") (loop $l (br $l)))
  (func $down (export "down") (param i32) (result i32)
    (if (result i32) (local.get 0)
      (then (call $down (i32.sub (local.get 0) (i32.const 1))))
      (else (i32.const 7)))))
)";

TEST(WasmRun, InterruptionStopsALoopFromAnotherThread) {
  auto l = load(kSpin);
  std::atomic<uint64_t> epoch{0};
  l->store.set_interrupt(&epoch, 3);
  std::thread ticker([&] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      epoch.fetch_add(1);
    }
  });
  auto r = l->store.invoke(l->func("spin"), {});
  ticker.join();
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().has<Trap>());
  EXPECT_EQ(r.error().find<Trap>()->code, TrapCode::Interrupted);
}

TEST(WasmRun, FuelRunsOutAndIsSpent) {
  auto l = load(kSpin);
  l->store.set_fuel(10000);
  auto r = l->store.invoke(l->func("spin"), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().find<Trap>()->code, TrapCode::OutOfFuel);

  l->store.set_fuel(1000000);
  Value arg = Value::i32(10);
  auto ok = l->store.invoke(l->func("down"), std::span(&arg, 1));
  ASSERT_TRUE(ok.ok()) << ok.error().chain();
  EXPECT_EQ((*ok)[0].bits, 7u);
  EXPECT_LT(*l->store.fuel(), 1000000u);
}

TEST(WasmRun, DeepRecursionTrapsWithoutHostRecursion) {
  auto l = load(kSpin);
  // Deep but within the limits: the interpreter's own stack carries it.
  Value arg = Value::i32(15000);
  auto ok = l->store.invoke(l->func("down"), std::span(&arg, 1));
  ASSERT_TRUE(ok.ok()) << ok.error().chain();

  arg = Value::i32(10000000);
  auto r = l->store.invoke(l->func("down"), std::span(&arg, 1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().find<Trap>()->code, TrapCode::StackExhausted);
  EXPECT_NE(r.error().chain().find("call stack exhausted in function 1 (down)"), std::string::npos)
      << r.error().chain();
}

TEST(WasmRun, PairedOperationsRunAloneWhenABranchLandsBetween) {
  // The add and the store after it run as one step, but the block's end
  // lands on the store: a branch there must run the store alone, and a
  // trap in the store's half must still trap. In "pair" the store stores
  // the add's result; in "chain" it stores at the address the add made,
  // which the step hands over without reading the slot back.
  auto l = load(R"((module
    (memory 1)
    (func (export "pair") (param $value i32) (param $at i32) (param $old i32) (param $skip i32) (result i32)
      (block
        (br_if 0 (local.get $skip))
        (local.set $old (i32.add (local.get $value) (i32.const 4))))
      (i32.store (local.get $at) (local.get $old))
      (i32.load (local.get $at)))
    (func (export "chain") (param $value i32) (param $at i32) (param $old i32) (param $skip i32) (result i32)
      (block
        (br_if 0 (local.get $skip))
        (local.set $at (i32.add (local.get $at) (i32.const 4))))
      (i32.store (local.get $at) (local.get $value))
      (i32.load (local.get $at))))
  )");
  struct Case {
    const char* func;
    uint32_t value, at, old, skip;
    std::optional<uint32_t> result;  // none: out of bounds
  };
  const Case cases[] = {
      {"pair", 10, 64, 5, 0, 14},
      {"pair", 10, 64, 5, 1, 5},
      {"pair", 10, 65533, 5, 0, std::nullopt},
      {"pair", 10, 65533, 5, 1, std::nullopt},
      {"chain", 7, 100, 0, 0, 7},
      {"chain", 8, 65532, 0, 1, 8},
      {"chain", 9, 65532, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    Value args[] = {Value::i32(c.value), Value::i32(c.at), Value::i32(c.old), Value::i32(c.skip)};
    auto r = l->store.invoke(l->func(c.func), args);
    if (c.result) {
      ASSERT_TRUE(r.ok()) << r.error().chain();
      EXPECT_EQ((*r)[0].bits, *c.result) << c.func << " " << c.at << " " << c.skip;
    } else {
      ASSERT_FALSE(r.ok()) << c.func << " " << c.at << " " << c.skip;
      EXPECT_EQ(r.error().find<Trap>()->code, TrapCode::MemoryOutOfBounds);
    }
  }
}

struct Exit {
  int code;
};

TEST(WasmRun, HostFunctionsSeeTheCallerAndEndRunsWithTheirError) {
  auto m = compile_module(assemble(R"((module
    (import "host" "peek" (func $peek (param i32) (result i32)))
    (import "host" "exit" (func $exit (param i32)))
    (memory (export "memory") 1)
    (data (i32.const 16) "\2a")
    (func (export "run") (result i32)
      (call $exit (i32.add (call $peek (i32.const 16)) (i32.const 1)))
      (i32.const 0)))
  )"));
  ASSERT_TRUE(m.ok()) << m.error().chain();
  Store store;
  Extern peek{ExternKind::Func, store.add_host_function(
      FuncType{{ValType::I32}, {ValType::I32}},
      [](Store& s, std::span<const uint64_t> args, std::span<uint64_t> results) -> Status {
        results[0] = s.caller()->memories[0]->data.at(args[0]);
        return {};
      })};
  Extern exit{ExternKind::Func, store.add_host_function(
      FuncType{{ValType::I32}, {}},
      [](Store&, std::span<const uint64_t> args, std::span<uint64_t>) -> Status {
        return Error::with_payload("exit", Exit{static_cast<int>(args[0])});
      })};
  std::vector<Extern> imports = {peek, exit};
  auto inst = store.instantiate(std::make_shared<const Module>(std::move(*m)), imports);
  ASSERT_TRUE(inst.ok()) << inst.error().chain();
  auto r = store.invoke((*inst)->find_export("run")->func, {});
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().has<Exit>());
  EXPECT_EQ(r.error().find<Exit>()->code, 43);
}

}  // namespace
}  // namespace qm::wasm
