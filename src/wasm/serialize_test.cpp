// Forged stored code: a serialised file passes its digests whoever wrote
// it, so its code is checked as the translator would have left it. What
// would make the interpreter read or jump outside what it owns, or loop
// past the fuel and interruption checks, is refused; what only puts a
// number where a reference belongs traps when called through.
#include <gtest/gtest.h>

#include "base/digest.h"
#include "wasm/code.h"
#include "wasm/instance.h"
#include "wasm/serialize.h"

namespace qm::wasm {
namespace {

constexpr uint32_t op(Op o) { return static_cast<uint32_t>(o); }

// One function `f` of type 0 with four slots, a funcref and an externref
// table, an immutable global and a one-argument type; no memory.
Module stored_module(std::vector<uint32_t> code) {
  Module m;
  m.types = {FuncType{}, FuncType{{ValType::I32}, {ValType::I32}}};
  m.tables = {TableType{ValType::FuncRef, Limits{1, std::nullopt}},
              TableType{ValType::ExternRef, Limits{1, std::nullopt}}};
  m.all_tables = m.tables;
  m.globals = {Global{GlobalType{ValType::I32, false}, ConstExpr{{{0x41, 7}}}}};
  m.all_globals = {m.globals[0].type};
  Function f;
  f.frame_slots = 4;
  f.fuel_cost = 1;
  m.functions = {f};
  m.func_type_indices = {0};
  m.exports = {Export{"f", ExternKind::Func, 0}};
  m.code = std::move(code);
  return m;
}

const std::string kSource = sha256("the module bytes");

Result<Module> store_and_load(const Module& m) {
  Engine engine;
  std::string file = serialize_module(engine, m, kSource);
  return deserialize_module(engine, std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()), kSource);
}

TEST(WasmSerialised, ForgedCodeIsRefused) {
  struct Case {
    const char* what;
    std::vector<uint32_t> code;
    const char* message;  // a part of the refusal; empty: accepted
  };
  const Case cases[] = {
      {"the untouched module", {op(Op::Return)}, ""},
      {"call_indirect through a table that does not exist",
       {op(Op::Const32), 0, 0, op(Op::CallIndirect), 0, 5, 0, 1, op(Op::Return)}, "operand out of range"},
      {"call_indirect through an externref table",
       {op(Op::Const32), 0, 0, op(Op::CallIndirect), 0, 1, 0, 1, op(Op::Return)}, "does not suit"},
      {"call_indirect of a type that does not exist",
       {op(Op::Const32), 0, 0, op(Op::CallIndirect), 9, 0, 0, 1, op(Op::Return)}, "operand out of range"},
      {"call_indirect whose argument lies past the frame",
       {op(Op::Const32), 0, 0, op(Op::CallIndirect), 1, 0, 0, 4, op(Op::Return)}, "does not suit"},
      {"a call of a function that does not exist", {op(Op::Call), 7, 0, op(Op::Return)}, "operand out of range"},
      {"a plain branch back onto itself", {op(Op::Br), 0}, "goes back past its loop header"},
      {"a plain branch back into a loop body",
       {op(Op::LoopEntry), 1, op(Op::Const32), 0, 1, op(Op::Br), 2}, "goes back past its loop header"},
      {"a loop branch to what is no loop header",
       {op(Op::Const32), 0, 1, op(Op::BrIfLoop), 0, 0, op(Op::Return)}, "is not an instruction"},
      {"a loop header that costs no fuel", {op(Op::LoopEntry), 0, op(Op::Br), 0}, "costs no fuel"},
      {"a branch into an operand", {op(Op::Br), 3, op(Op::Const32), 0, 1, op(Op::Return)}, "is not an instruction"},
      {"a branch into the next function's code", {op(Op::Br), 9}, "is not an instruction"},
      {"a slot past the frame", {op(Op::Const32), 4, 1, op(Op::Return)}, "operand out of range"},
      {"global.set of an immutable global", {op(Op::GlobalSet), 0, 0, op(Op::Return)}, "does not suit"},
      {"a load without a memory", {op(Op::I32Load), 0, 0, 0, 0, op(Op::Return)}, "without a memory"},
      {"table.copy between element types",
       {op(Op::TableCopy), 0, 1, 0, 0, 0, op(Op::Return)}, "does not suit"},
      {"a return of more results than the function has", {op(Op::ReturnN), 0, 2}, "does not suit"},
      {"code running off its end", {op(Op::Const32), 0, 1}, "runs past its end"},
      {"an operation that does not exist", {9999}, "unknown operation"},
  };
  for (const Case& c : cases) {
    auto r = store_and_load(stored_module(c.code));
    if (!*c.message) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error().chain();
      continue;
    }
    if (r.ok()) {
      ADD_FAILURE() << c.what << " was accepted";
      continue;
    }
    EXPECT_NE(r.error().chain().find(c.message), std::string::npos) << c.what << ": " << r.error().chain();
  }
}

TEST(WasmSerialised, ForgedFunctionsAndModuleRulesAreRefused) {
  struct Case {
    const char* what;
    void (*forge)(Module&);
    const char* message;
  };
  const Case cases[] = {
      {"a function that costs no fuel", [](Module& m) { m.functions[0].fuel_cost = 0; }, "costs no fuel"},
      {"a function with fewer slots than locals", [](Module& m) { m.functions[0].num_locals = 5; },
       "inconsistent frame"},
      {"code before the first function",
       [](Module& m) {
         m.code.insert(m.code.begin(), op(Op::Unreachable));
         m.functions[0].entry = 1;
       },
       "code outside the functions"},
      {"a number in a segment of function references",
       [](Module& m) { m.elems = {ElemSegment{SegmentMode::Passive, 0, {}, ValType::FuncRef, {ConstExpr{{{0x41, 5}}}}}}; },
       "type mismatch"},
      {"an export named twice", [](Module& m) { m.exports.push_back(m.exports[0]); }, "duplicate export name"},
  };
  for (const Case& c : cases) {
    Module m = stored_module({op(Op::Return)});
    c.forge(m);
    auto r = store_and_load(m);
    if (r.ok()) {
      ADD_FAILURE() << c.what << " was accepted";
      continue;
    }
    EXPECT_NE(r.error().chain().find(c.message), std::string::npos) << c.what << ": " << r.error().chain();
  }
}

// Slots are not typed when code is loaded, so a number can reach a funcref
// table through table.set; calling through it must trap, not index past
// the store's functions.
TEST(WasmSerialised, ANumberStoredAsAReferenceTrapsWhenCalled) {
  const uint32_t forged_refs[] = {2, 0x7fffffff, 0xffffffff};
  for (uint32_t ref : forged_refs) {
    auto m = store_and_load(stored_module({op(Op::Const32), 0, ref, op(Op::Const32), 1, 0,  // value, index
                                           op(Op::TableSet), 0, 1, 0,                   // table 0, [index] = value
                                           op(Op::CallIndirect), 0, 0, 1, 2, op(Op::Return)}));
    ASSERT_TRUE(m.ok()) << m.error().chain();
    Store store;
    auto inst = store.instantiate(std::make_shared<const Module>(std::move(*m)), {});
    ASSERT_TRUE(inst.ok()) << inst.error().chain();
    auto r = store.invoke((*inst)->find_export("f")->func, {});
    ASSERT_FALSE(r.ok()) << ref;
    const Trap* trap = r.error().find<Trap>();
    ASSERT_TRUE(trap) << r.error().chain();
    EXPECT_EQ(trap->code, TrapCode::SignatureMismatch) << ref;
  }
}

}  // namespace
}  // namespace qm::wasm
