// The interpreter: one loop over the pre-decoded code with threaded
// dispatch. WebAssembly calls push a record on an explicit frame stack
// instead of recursing, so the host stack depth stays constant however
// deep the module calls.
#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <algorithm>
#include <array>
#include <cstring>

#include "wasm/code.h"
#include "wasm/instance.h"
#include "wasm/limits.h"
#include "wasm/numeric.h"

namespace qm::wasm {

namespace {

using u32 = uint32_t;
using u64 = uint64_t;
using i32 = int32_t;
using i64 = int64_t;
using f32 = float;
using f64 = double;

// Reads a slot as T: a 64-bit slot holds an f32 as the bit pattern of its low 32 bits and an f64
// as all 64 bits, and integers come out by plain truncating conversion, so rd<i32> of
// 0x00000000FFFFFFFF gives -1.
template <class T>
inline T rd(uint64_t v) {
  if constexpr (std::is_same_v<T, f32>) return std::bit_cast<f32>(static_cast<u32>(v));
  else if constexpr (std::is_same_v<T, f64>) return std::bit_cast<f64>(v);
  else return static_cast<T>(v);
}

// Packs a T into a slot, the inverse of rd. An i32 goes through u32, so it is zero-extended: -1 is
// stored as 0x00000000FFFFFFFF, not as all ones. An f32 fills only the low 32 bits.
template <class T>
inline uint64_t wr(T v) {
  if constexpr (std::is_same_v<T, f32>) return std::bit_cast<u32>(v);
  else if constexpr (std::is_same_v<T, f64>) return std::bit_cast<u64>(v);
  else if constexpr (std::is_same_v<T, i32>) return static_cast<u32>(v);
  else return static_cast<u64>(v);
}

// Reads an immediate from the code words at p. A 64-bit one takes two words, low half first, so
// p[0] = 1 and p[1] = 2 give 0x0000000200000001; narrower types take p[0] alone.
template <class T>
inline T imm(const uint32_t* p) {
  if constexpr (sizeof(T) == 8) return static_cast<T>(p[0] | (static_cast<u64>(p[1]) << 32));
  else return static_cast<T>(p[0]);
}

// Plain functions for the operations that cannot trap, used by the
// immediate and compare-and-branch forms.
#define TRAP(c) return r
// These definitions let the shared operation bodies expand into plain functions that never jump to
// the trap label: the division and remainder forms set r to 0.
#define DIV_S(T, MIN) r = 0
#define DIV_U() r = 0
#define REM_S(T, MIN) r = 0
#define REM_U() r = 0
// Builds fn_<name>(a, b) from each binary operation's body. The immediate handlers and the
// compare-and-branch forms call these, with an immediate or a second slot as b.
#define QM_X(name, opc, in, out, body) \
  [[maybe_unused]] inline out fn_##name([[maybe_unused]] in a, [[maybe_unused]] in b) { out r; body; return r; }
QM_WASM_BINARY_OPS(QM_X)
#undef QM_X
#undef TRAP
#undef DIV_S
#undef DIV_U
#undef REM_S
#undef REM_U

}  // namespace

// Pairs of operations compilers emit back to back, run as one step:
// X(name, first, second). Pairing happens when code is threaded: the
// first operation's word names the pair's handler, and the second keeps
// its own word, so a branch to it still runs it alone and the stored form
// is untouched. The first is never a branch.
#define QM_WASM_FUSED_PAIRS(X)                          \
  X(AddImmAddImm, I32AddImm, I32AddImm)                 \
  X(AddImmStore, I32AddImm, I32Store)                   \
  X(AddImmLoad, I32AddImm, I32Load)                     \
  X(LoadAddImm, I32Load, I32AddImm)                     \
  X(LoadLoad, I32Load, I32Load)                         \
  X(LoadStore, I32Load, I32Store)                       \
  X(StoreLoad, I32Store, I32Load)                       \
  X(StoreStore, I32Store, I32Store)                     \
  X(ShlImmAdd, I32ShlImm, I32Add)                       \
  X(ConstLoad, Const32, I32Load)                        \
  X(ConstStore, Const32, I32Store)                      \
  X(LoadBrIfNot, I32Load, BrIfNot)                      \
  X(LoadBrIf, I32Load, BrIf)                            \
  X(AndImmBrIfNot, I32AndImm, BrIfNot)                  \
  X(AndImmBrIf, I32AndImm, BrIf)                        \
  X(HighBrIfLtUImm, I32WrapI64ShrUImm, BrIfI32LtUImm)   \
  X(LoadHigh, I64Load, I32WrapI64ShrUImm)               \
  X(AddImmBrTable, I32AddImm, BrTable)                  \
  X(AddImmBr, I32AddImm, Br)                            \
  X(AddImmGlobalSet, I32AddImm, GlobalSet)              \
  X(AddImmConst64, I32AddImm, Const64)                  \
  X(AddImmLoad64, I32AddImm, I64Load)                   \
  X(CopyCopy, Copy, Copy)                               \
  X(CopyBrIfNotLoop, Copy, BrIfNotLoop)                 \
  X(ConstCopy, Const32, Copy)                           \
  X(ConstSelect, Const32, Select)                       \
  X(Const64Load8U, Const64, I32Load8U)                  \
  X(Load8UAddImm, I32Load8U, I32AddImm)                 \
  X(GlobalGetSubImm, GlobalGet, I32SubImm)              \
  X(SubImmGlobalSet, I32SubImm, GlobalSet)              \
  X(Store64AddImm, I64Store, I32AddImm)                 \
  X(GtU64ImmBrIf, I64GtUImm, BrIf)                     \
  X(AddImmCopy, I32AddImm, Copy)                        \
  X(CopyBrIfLoop, Copy, BrIfLoop)                       \
  X(CopyCall, Copy, Call)                               \
  X(Copy2Call, Copy2, Call)                             \
  X(ConstCall, Const32, Call)                           \
  X(AddImmCall, I32AddImm, Call)                        \
  X(AddImmReturn, I32AddImm, Return)                    \
  X(GlobalSetReturn1, GlobalSet, Return1)               \
  X(LoadAdd, I32Load, I32Add)                           \
  X(AddLoad, I32Add, I32Load)                           \
  X(WrapLoad, I32WrapI64, I32Load)                      \
  X(OrImmStore, I32OrImm, I32Store)                     \
  X(AddImmAndImm, I32AddImm, I32AndImm)                 \
  X(Load64Store64, I64Load, I64Store)                   \
  X(And64ImmEq64Imm, I64AndImm, I64EqImm)               \
  X(Eq64ImmBrIf, I64EqImm, BrIf)                        \
  X(Ne64ImmBrIf, I64NeImm, BrIf)                        \
  X(LtU64ImmBrIf, I64LtUImm, BrIf)                      \
  X(CopyBrIfNot, Copy, BrIfNot)

// Pairs where the second operation reads the first one's result:
// X(name, first, second, word), where operand `word` of the second names
// the slot the first writes. The step hands the value over in a register
// instead of reading it back from the slot just written, which takes the
// store and load off the chain of dependent operations. Tried before the
// plain pairs.
#define QM_WASM_CHAINED_PAIRS(X)                              \
  X(AddImmLoadChain, I32AddImm, I32Load, 2)                   \
  X(AddImmStoreChain, I32AddImm, I32Store, 1)                 \
  X(LoadAddImmChain, I32Load, I32AddImm, 2)                   \
  X(LoadLoadChain, I32Load, I32Load, 2)                       \
  X(LoadStoreChain, I32Load, I32Store, 2)                     \
  X(ShlImmAddChain2, I32ShlImm, I32Add, 2)                    \
  X(ShlImmAddChain3, I32ShlImm, I32Add, 3)                    \
  X(ConstLoadChain, Const32, I32Load, 2)                      \
  X(LoadBrIfNotChain, I32Load, BrIfNot, 1)                    \
  X(LoadBrIfChain, I32Load, BrIf, 1)                          \
  X(AndImmBrIfNotChain, I32AndImm, BrIfNot, 1)                \
  X(AndImmBrIfChain, I32AndImm, BrIf, 1)                      \
  X(HighBrIfLtUImmChain, I32WrapI64ShrUImm, BrIfI32LtUImm, 1) \
  X(LoadHighChain, I64Load, I32WrapI64ShrUImm, 2)             \
  X(AddImmBrTableChain, I32AddImm, BrTable, 1)                \
  X(AddImmAddImmChain, I32AddImm, I32AddImm, 2)               \
  X(AddImmLoad64Chain, I32AddImm, I64Load, 2)                 \
  X(Load8UAddImmChain, I32Load8U, I32AddImm, 2)               \
  X(GlobalGetSubImmChain, GlobalGet, I32SubImm, 2)            \
  X(SubImmGlobalSetChain, I32SubImm, GlobalSet, 2)            \
  X(AddImmGlobalSetChain, I32AddImm, GlobalSet, 2)            \
  X(LoadAddChain2, I32Load, I32Add, 2)                        \
  X(LoadAddChain3, I32Load, I32Add, 3)                        \
  X(AddLoadChain, I32Add, I32Load, 2)                         \
  X(WrapLoadChain, I32WrapI64, I32Load, 2)                    \
  X(AndImm64Eq64ImmChain, I64AndImm, I64EqImm, 2)             \
  X(Eq64ImmBrIfChain, I64EqImm, BrIf, 1)                      \
  X(Ne64ImmBrIfChain, I64NeImm, BrIf, 1)                      \
  X(LtU64ImmBrIfChain, I64LtUImm, BrIf, 1)                    \
  X(GtU64ImmBrIfChain, I64GtUImm, BrIf, 1)                    \
  X(AddImmAndImmChain, I32AddImm, I32AndImm, 2)             \
  X(AddImmBrIfGtUImmChain, I32AddImm, BrIfI32GtUImm, 1)       \
  X(AddImmBrIfLoopChain, I32AddImm, BrIfLoop, 1)              \
  X(AddImmBrIfLtULoopChain, I32AddImm, BrIfI32LtULoop, 1)     \
  X(AddImmShlImmChain, I32AddImm, I32ShlImm, 2)               \
  X(WrapLoad16UChain, I32WrapI64, I32Load16U, 2)              \
  X(Load16UBrIfEqImmChain, I32Load16U, BrIfI32EqImm, 1)       \
  X(Load8UStoreChain, I32Load8U, I32Store, 2)                 \
  X(Load64AndImm64Chain, I64Load, I64AndImm, 2)               \
  X(SubGlobalSetChain, I32Sub, GlobalSet, 2)                  \
  X(AddStoreChain, I32Add, I32Store, 1)                       \
  X(AndImmAddChain3, I32AndImm, I32Add, 3)                    \
  X(AndImmAddChain2, I32AndImm, I32Add, 2)                    \
  X(AddImmStoreValueChain, I32AddImm, I32Store, 2)

// A fused step: a pair, where `chain` is the second operation's operand
// word that takes the first one's result (0: none).
struct FusedStep {
  // The two operations as they appear back to back in the code. thread_code matches the first
  // against the current word and the second against the word right after that instruction.
  Op first, second;
  // Index of the second instruction's operand word that names the slot the first one writes. 0
  // never names an operand, since word 0 holds the operation.
  uint32_t chain;
};
// Chained pairs come first, so thread_code tries them before a plain pair of the same two
// operations. The order must match the label list built in execute, because index k selects both
// this entry and its handler offset.
constexpr FusedStep kFusedSteps[] = {
#define QM_X(name, a, b, k) {Op::a, Op::b, k},
    QM_WASM_CHAINED_PAIRS(QM_X)
#undef QM_X
#define QM_X(name, a, b) {Op::a, Op::b, 0},
    QM_WASM_FUSED_PAIRS(QM_X)
#undef QM_X
};
// The number of fused steps; thread_code keeps indices into this table as uint16_t.
constexpr size_t kFusedCount = std::size(kFusedSteps);

// Where each handler sits, from the first one: one per operation, then
// one per fused pair.
struct HandlerOffsets {
  // Indexed by operation number, in the order of the Op enum, which is also the order of the label
  // list in execute.
  std::array<int32_t, static_cast<size_t>(Op::Count)> ops;
  // Indexed like kFusedSteps.
  std::array<int32_t, kFusedCount> fused;
};

// Keeps execute private: callers either run a function through run or read handler offsets through
// offsets().
class Interpreter {
 public:
  // Starts the function at store address func, whose arguments are already at base; the results
  // come back at base too.
  static Status run(Store& s, uint32_t func, uint64_t* base) { return execute(&s, func, base, nullptr); }
  // Names the function whose threaded code holds pc, for trap messages; returns an empty string
  // when there is no instance.
  static std::string where(const Instance* inst, const uint32_t* pc);
  // Where each operation's handler sits, from the first one.
  static const HandlerOffsets& offsets() {
    // Filled once, on first use, by a call to execute that runs no code. C++ static initialisation
    // keeps concurrent first callers from filling it twice.
    static const HandlerOffsets table = [] {
      HandlerOffsets t{};
      (void)execute(nullptr, 0, nullptr, &t);
      return t;
    }();
    return table;
  }

 private:
  // Runs `func`, or with `offsets_out` only fills that in: handler
  // addresses exist inside this function alone.
  static Status execute(Store* store, uint32_t func, uint64_t* base, HandlerOffsets* offsets_out);
};

// Finds the function from pc's word offset into the module's code. The reported index adds the
// imported functions, so it counts in the module's full function index space.
std::string Interpreter::where(const Instance* inst, const uint32_t* pc) {
  if (!inst) return {};
  const Module& m = *inst->module;
  // A word offset, not a byte offset, because code is an array of 32-bit words.
  uint32_t offset = static_cast<uint32_t>(pc - m.code.data());
  // The function whose code holds pc: the last one starting at or before it.
  uint32_t best = UINT32_MAX;
  // Among the functions whose entries lie at or before offset, the largest entry wins; on a tie
  // the later index wins because of >=. Example: entries 0, 40 and 90 with offset 57 pick function
  // 1.
  for (uint32_t i = 0; i < m.functions.size(); ++i)
    if (m.functions[i].entry <= offset && (best == UINT32_MAX || m.functions[i].entry >= m.functions[best].entry))
      best = i;
  // No function starts at or before pc, so there is no location to report.
  if (best == UINT32_MAX) return {};
  uint32_t index = best + m.num_imported_funcs;
  std::string name = m.function_name(index);
  // Falls back to the bare index when the module gives no name, e.g. "function 7" instead of
  // "function 7 (main)".
  return name.empty() ? fmt::format("function {}", index) : fmt::format("function {} ({})", index, name);
}

// One function holds the whole loop so that every handler label is in scope for computed gotos.
// Control moves between enter (any store function), enter_defined (a function of the current
// instance), do_return, done and trap. Each handler ends with NEXT or with a jump to one of these.
Status Interpreter::execute(Store* store, uint32_t func, uint64_t* base, HandlerOffsets* offsets_out) {
  // Threaded code jumps to `handlers` plus the offset in its operation word.
  const char* const handlers = static_cast<const char*>(&&L_Unreachable);
  // Called from offsets(): records each label's address relative to handlers and returns before
  // touching store, which is null in this call.
  if (offsets_out) {
    // One label per operation, in the order of the Op enum: unary, binary and immediate forms,
    // four compare-and-branch forms per comparison, then loads, stores and the rest.
    const void* const labels[] = {
#define QM_X(name, ...) &&L_##name,
        QM_WASM_UNARY_OPS(QM_X) QM_WASM_BINARY_OPS(QM_X)
#undef QM_X
#define QM_X(name, ...) &&L_##name##Imm,
        QM_WASM_IMM_OPS(QM_X)
#undef QM_X
#define QM_X(name) &&L_BrIf##name, &&L_BrIf##name##Imm, &&L_BrIf##name##Loop, &&L_BrIf##name##ImmLoop,
        QM_WASM_BRANCH_CMP_OPS(QM_X)
#undef QM_X
#define QM_X(name, ...) &&L_##name,
        QM_WASM_LOAD_OPS(QM_X) QM_WASM_STORE_OPS(QM_X) QM_WASM_OTHER_OPS(QM_X)
#undef QM_X
    };
    // Fails the build if the label list and the Op enum differ in length, which would shift every
    // offset after the gap.
    static_assert(std::size(labels) == static_cast<size_t>(Op::Count));
    // int32_t allows for labels placed before L_Unreachable in the generated code, whose offsets
    // are then negative.
    for (size_t i = 0; i < std::size(labels); ++i)
      offsets_out->ops[i] = static_cast<int32_t>(static_cast<const char*>(labels[i]) - handlers);
    // Built from the same two lists, in the same order as kFusedSteps, so fused[k] is the handler
    // of kFusedSteps[k].
    const void* const fused[] = {
#define QM_X(name, ...) &&L_Fused##name,
        QM_WASM_CHAINED_PAIRS(QM_X) QM_WASM_FUSED_PAIRS(QM_X)
#undef QM_X
    };
    for (size_t i = 0; i < kFusedCount; ++i)
      offsets_out->fused[i] = static_cast<int32_t>(static_cast<const char*>(fused[i]) - handlers);
    // No code runs in this mode.
    return {};
  }
  Store& s = *store;

  // The call stack as a pointer to its next free record: one register
  // for calls and returns to keep up to date.
  CallFrame* const frames = s.frames_.get();
  // One past the last call record; a call that would write a record here traps with
  // StackExhausted.
  CallFrame* const frames_end = frames + s.max_depth_;
  // One past the last value slot. Frame checks compare fp plus the frame's size against it.
  uint64_t* const stack_end = s.stack_.get() + s.stack_size_;
  // Interrupt checks load this atomic counter with relaxed ordering and compare it against
  // deadline. The checks run at function entry and on loop back edges, so a change made while code
  // runs is seen at the next such point.
  const std::atomic<uint64_t>* const interrupt = s.interrupt_counter_;
  const uint64_t deadline = s.interrupt_deadline_;

  // State the hot handlers do not touch lives in memory, so that the
  // registers go to pc, fp, the handler base and the memory.
  struct Cold {
    // The instance whose code runs now. It is null until a WebAssembly function is entered, which
    // is why a host function called first skips LOAD_MEMORY.
    Instance* inst = nullptr;
    // The next free call record; it equals frames while the outermost function runs.
    CallFrame* frame;
    Store* store;
  } cold{nullptr, frames, store};
  // The empty asm takes cold's address and clobbers memory, so the compiler must treat cold as
  // escaped and keep its fields in memory rather than in registers.
  asm volatile("" : : "r"(&cold) : "memory");
  // code, globals, functions and memory belong to the current instance; LOAD_INSTANCE sets them
  // whenever cold.inst changes.
  const uint32_t* code = nullptr;
  GlobalInst* const* globals = nullptr;
  const Function* functions = nullptr;
  MemoryInst* memory = nullptr;
  // mem and mem_size describe the bytes of memory 0. They are reloaded after anything that can
  // resize it: memory.grow, a host call, or a switch of instance.
  uint8_t* mem = nullptr;
  uint64_t mem_size = 0;
  // Null until the first function entry sets it; the trap path then reports no location.
  const uint32_t* pc = nullptr;
  // The frame pointer: slot i of the current frame is fp[i], and a function's parameters occupy
  // its first slots.
  uint64_t* fp = base;
  TrapCode trap_code = TrapCode::Unreachable;
  // Holds the error a host function returned until the trap path hands it back.
  Error host_error;
  // The store address of the function that enter starts; each jump to enter sets it first.
  uint32_t callee = func;
  // The defined function that enter_defined starts.
  const Function* f = nullptr;
  // The last result a paired step's first half wrote (see SRC).
  uint64_t chain_ = 0;
  // Outside a chained pair's second half this is 0, which SRC is never asked for because word 0
  // holds the operation, so every operand read goes to its slot. Each chained handler shadows it
  // with its pair's word.
  [[maybe_unused]] constexpr uint32_t chain_word = 0;

// Jumps to the handler whose offset from handlers is in the current word. After thread_code, each
// operation word holds such an offset instead of an operation number.
#define NEXT() goto *(handlers + static_cast<int32_t>(*pc))
// The value of the operand slot in word `i` of the instruction at `q`;
// in the second half of a chained pair, the word that names the first
// half's result reads `chain_`, which holds it.
#define SRC(q, i) ((i) == chain_word ? chain_ : fp[(q)[i]])
// The slot named by word i of the current instruction; in instructions that produce a value, word
// 1 is the destination.
#define SLOT(i) fp[pc[i]]
// Fuel lives in the store rather than in a local: with fuel off (the
// common case) it costs one test, and the loop keeps its registers for
// the code.
#define SPEND(cost)                                             \
  do {                                                          \
    if (cold.store->fuel_) {                                              \
      if (*cold.store->fuel_ < (cost)) TRAP(OutOfFuel);                   \
      *cold.store->fuel_ -= (cost);                                       \
    }                                                           \
  } while (0)
// Records the trap kind and leaves the loop; the trap path turns it into a Status carrying the
// location of pc.
#define TRAP(c)                  \
  do {                           \
    trap_code = TrapCode::c;     \
    goto trap;                   \
  } while (0)
// Reloads the per-instance registers. It must run after each change of cold.inst, followed by
// LOAD_MEMORY. An instance without memories gives a null memory.
#define LOAD_INSTANCE()                                         \
  do {                                                          \
    code = cold.inst->module->code.data();                           \
    globals = cold.inst->globals.data();                             \
    functions = cold.inst->module->functions.data();                 \
    memory = cold.inst->memories.empty() ? nullptr : cold.inst->memories[0]; \
  } while (0)
// With no memory, mem_size is 0, so every load and store traps on its bounds test.
#define LOAD_MEMORY()                                           \
  do {                                                          \
    mem = memory ? memory->data.data() : nullptr;               \
    mem_size = memory ? memory->data.size() : 0;                \
  } while (0)
// A branch back to the loop header at `target` (a LoopEntry): its checks,
// then the loop body.
#define BACK_EDGE(target)                                       \
  do {                                                          \
    const uint32_t target_ = (target);                          \
    if (interrupt->load(std::memory_order_relaxed) >= deadline) TRAP(Interrupted); \
    SPEND(code[target_ + 1]);                                   \
    pc = code + target_ + 2;                                    \
  } while (0)
// Expects the converted value in r. trap_checked reports NaN and out-of-range input separately,
// and each becomes its own trap code.
#define TRUNC(T, x)                                             \
  switch (trunc_checked<T>(x, r)) {                             \
    case TruncStatus::NaN: TRAP(InvalidConversion);             \
    case TruncStatus::Overflow: TRAP(IntegerOverflow);          \
    default: break;                                             \
  }
// The order matters: a zero divisor is tested first, then MIN / -1, whose quotient does not fit in
// T. Example for i32: -2147483648 / -1 traps with IntegerOverflow.
#define DIV_S(T, MIN)                                           \
  if (b == 0) TRAP(DivisionByZero);                             \
  if (static_cast<T>(a) == MIN && static_cast<T>(b) == -1) TRAP(IntegerOverflow); \
  r = static_cast<decltype(r)>(static_cast<T>(a) / static_cast<T>(b))
// A divisor of -1 gives 0 without dividing, since MIN % -1 would overflow in C++ while its
// WebAssembly result is 0.
#define REM_S(T, MIN)                                           \
  if (b == 0) TRAP(DivisionByZero);                             \
  r = static_cast<T>(b) == -1 ? 0 : static_cast<decltype(r)>(static_cast<T>(a) % static_cast<T>(b))
// The unsigned forms trap only on a zero divisor.
#define DIV_U()                                                 \
  if (b == 0) TRAP(DivisionByZero);                             \
  r = a / b
#define REM_U()                                                 \
  if (b == 0) TRAP(DivisionByZero);                             \
  r = a % b

  // Enters function `callee` (a store address) with its arguments at fp.
enter: {
  // Functions are addressed by their store index, so a call can reach a host function or a
  // function of another instance.
  const FuncInst& fi = cold.store->funcs_[callee];
  if (fi.host) {
    size_t np = fi.type.params.size(), nr = fi.type.results.size();
    // The results overwrite the argument slots at fp, so the arguments are copied out first: up to
    // 16 into this buffer, more into the vector.
    uint64_t args[16];
    std::vector<uint64_t> big;
    uint64_t* a = args;
    if (np > 16) {
      big.assign(fp, fp + np);
      a = big.data();
    } else {
      std::memcpy(args, fp, np * sizeof(uint64_t));
    }
    // Host results are written at fp, so the stack must have room for nr slots there.
    if (fp + nr > stack_end) TRAP(StackExhausted);
    // caller_ lets the host function see which instance called it; it is cleared afterwards.
    cold.store->caller_ = cold.inst;
    Status st = fi.host(s, std::span<const uint64_t>(a, np), std::span<uint64_t>(fp, nr));
    cold.store->caller_ = nullptr;
    if (cold.inst) LOAD_MEMORY();  // the host may have grown it
    // A failing host call ends the run with the host's own error rather than a trap message.
    if (!st.ok()) {
      host_error = std::move(st).error();
      trap_code = TrapCode::HostError;
      goto trap;
    }
    // A host function returns the same way a WebAssembly one does, through the caller's call
    // record.
    goto do_return;
  }
  // Switching instance reloads code, globals, functions and memory; a call within the same
  // instance skips this.
  if (fi.instance != cold.inst) {
    cold.inst = fi.instance;
    LOAD_INSTANCE();
    LOAD_MEMORY();
  }
  // defined_index counts within the callee's instance, so functions must already point at that
  // instance's table.
  f = &functions[fi.defined_index];
  goto enter_defined;
}

enter_defined:
  // frame_slots covers the function's whole frame, which must fit below stack_end before any slot
  // is touched.
  if (fp + f->frame_slots > stack_end) TRAP(StackExhausted);
  // This check runs on every call as well as on loop back edges, so recursion without loops also
  // stops at the deadline.
  if (interrupt->load(std::memory_order_relaxed) >= deadline) TRAP(Interrupted);
  // The function's own fuel cost is charged on entry. Loops charge theirs at LoopEntry and at each
  // back edge.
  SPEND(f->fuel_cost);
  {
    // Most functions declare a few locals: eight slots are cleared with a
    // few wide stores instead of a call to memset or a jump on the count.
    // Slots past the frame are free (nothing lives above a frame), so
    // clearing more than the locals is harmless.
    uint64_t* p = fp + f->num_params;
    // The locals after the parameters start at zero. Example: 2 parameters and 5 locals give n =
    // 3, so fp[2] to fp[4] are cleared.
    uint32_t n = f->num_locals - f->num_params;
    // The 8-slot store needs room for 8 slots before stack_end, even when n is smaller.
    if (n <= 8 && p + 8 <= stack_end) {
      static constexpr uint64_t kZeros[8] = {};
      std::memcpy(p, kZeros, sizeof(kZeros));
    } else {
      std::memset(p, 0, n * sizeof(uint64_t));
    }
  }
  // entry is a word index into the instance's code.
  pc = code + f->entry;
  NEXT();

do_return:
  // No record is left: the function started by run has returned, and its results are at base.
  if (cold.frame == frames) goto done;
  {
    // Records pop in reverse order of the calls that pushed them; the saved pc is the word after
    // the call instruction.
    const CallFrame& fr = *--cold.frame;
    pc = fr.pc;
    fp = fr.fp;
    // Within one instance the memory registers are already current (the
    // callee's memory.grow reloaded them); another instance has its own.
    if (fr.inst != cold.inst) {
      cold.inst = fr.inst;
      LOAD_INSTANCE();
      LOAD_MEMORY();
    }
  }
  NEXT();

// Unary handlers read word 2 and write word 1, three words in all; the binary handlers below also
// read word 3 and take four. A trap in body jumps out before the destination is written.
#define QM_X(name, opc, in, out, body)    \
  L_##name: {                             \
    in a = rd<in>(SLOT(2));               \
    out r;                                \
    body;                                 \
    SLOT(1) = wr<out>(r);                 \
    pc += 3;                              \
    NEXT();                               \
  }
  QM_WASM_UNARY_OPS(QM_X)
#undef QM_X
#define QM_X(name, opc, in, out, body)    \
  L_##name: {                             \
    in a = rd<in>(SLOT(2));               \
    in b = rd<in>(SLOT(3));               \
    out r;                                \
    body;                                 \
    SLOT(1) = wr<out>(r);                 \
    pc += 4;                              \
    NEXT();                               \
  }
  QM_WASM_BINARY_OPS(QM_X)
#undef QM_X
#define QM_X(name, T)                                 \
  L_##name##Imm: {                                    \
    SLOT(1) = wr(fn_##name(rd<T>(SLOT(2)), imm<T>(pc + 3))); \
    pc += 3 + sizeof(T) / 4;                          \
    NEXT();                                           \
  }
  QM_WASM_IMM_OPS(QM_X)
#undef QM_X
// The compare-and-branch forms on the instruction at `q`, alone or as
// the second half of a pair: `cond a b target`, `cond a imm target`, and
// their loop forms.
#define RUN_BRANCH_CMP(q, name, b, taken)                              \
  do {                                                                 \
    if (fn_##name(rd<u32>(SRC(q, 1)), (b))) taken;                     \
    else pc = (q) + 4;                                                 \
  } while (0)
#define RUN_BRANCH(q) pc = code + (q)[3]
#define RUN_BACK_EDGE(q) BACK_EDGE((q)[3])
#define QM_X(name)                                                      \
  L_BrIf##name:                                                         \
    RUN_BRANCH_CMP(pc, name, rd<u32>(SRC(pc, 2)), RUN_BRANCH(pc));      \
    NEXT();                                                             \
  L_BrIf##name##Imm:                                                    \
    RUN_BRANCH_CMP(pc, name, pc[2], RUN_BRANCH(pc));                    \
    NEXT();                                                             \
  L_BrIf##name##Loop:                                                   \
    RUN_BRANCH_CMP(pc, name, rd<u32>(SRC(pc, 2)), RUN_BACK_EDGE(pc));   \
    NEXT();                                                             \
  L_BrIf##name##ImmLoop:                                                \
    RUN_BRANCH_CMP(pc, name, pc[2], RUN_BACK_EDGE(pc));                 \
    NEXT();
  QM_WASM_BRANCH_CMP_OPS(QM_X)
#undef QM_X
#define QM_X(name, opc, M, S)                                         \
  L_##name: {                                                         \
    uint64_t ea = static_cast<uint64_t>(static_cast<u32>(SLOT(2) + pc[3])) + pc[4]; \
    if (ea + sizeof(M) > mem_size) TRAP(MemoryOutOfBounds);           \
    M v;                                                              \
    std::memcpy(&v, mem + ea, sizeof(M));                             \
    SLOT(1) = wr<S>(static_cast<S>(v));                               \
    pc += 5;                                                          \
    NEXT();                                                           \
  }
  QM_WASM_LOAD_OPS(QM_X)
#undef QM_X
#define QM_X(name, opc, M)                                            \
  L_##name: {                                                         \
    uint64_t ea = static_cast<uint64_t>(static_cast<u32>(SLOT(1) + pc[3])) + pc[4]; \
    if (ea + sizeof(M) > mem_size) TRAP(MemoryOutOfBounds);           \
    M v = static_cast<M>(SLOT(2));                                    \
    std::memcpy(mem + ea, &v, sizeof(M));                             \
    pc += 5;                                                          \
    NEXT();                                                           \
  }
  QM_WASM_STORE_OPS(QM_X)
#undef QM_X

L_Unreachable:
  // This label is also the base that every handler offset counts from.
  TRAP(Unreachable);
// A forward branch: word 1 is the target's word index in the code.
L_Br:
  pc = code + pc[1];
  NEXT();
// Only the low 32 bits of the condition slot count.
L_BrIf:
  if (static_cast<u32>(SLOT(1))) pc = code + pc[2];
  else pc += 3;
  NEXT();
L_BrIfNot:
  if (!static_cast<u32>(SLOT(1))) pc = code + pc[2];
  else pc += 3;
  NEXT();
// Loop branches go through the back-edge checks; forward branches skip them.
L_BrLoop:
  BACK_EDGE(pc[1]);
  NEXT();
L_BrIfLoop:
  if (static_cast<u32>(SLOT(1))) BACK_EDGE(pc[2]);
  else pc += 3;
  NEXT();
L_BrIfNotLoop:
  if (!static_cast<u32>(SLOT(1))) BACK_EDGE(pc[2]);
  else pc += 3;
  NEXT();
// Word 2 holds n, words 3 to 2 + n hold the targets and word 3 + n the default. Example: with n =
// 3, index 7 is clamped to 3 and takes word 6.
L_BrTable: {
  u32 i = static_cast<u32>(SLOT(1));
  u32 n = pc[2];
  if (i > n) i = n;
  pc = code + pc[3 + i];
  NEXT();
}
L_Copy:
  SLOT(1) = SLOT(2);
  pc += 3;
  NEXT();
// Two moves in one step, five words in all.
L_Copy2:
  SLOT(1) = SLOT(2);
  SLOT(3) = SLOT(4);
  pc += 5;
  NEXT();
// Zero-extends the 32-bit immediate into the slot.
L_Const32:
  SLOT(1) = pc[2];
  pc += 3;
  NEXT();
L_Const64:
  // Low word first, as in imm.
  SLOT(1) = pc[2] | (static_cast<u64>(pc[3]) << 32);
  pc += 4;
  NEXT();
// Word 2 holds the condition; nonzero picks word 3's slot and zero picks word 4's.
L_Select:
  SLOT(1) = static_cast<u32>(SLOT(2)) ? SLOT(3) : SLOT(4);
  pc += 5;
  NEXT();
L_Return:
  goto do_return;
// A single result goes to slot 0 of the frame, where the caller placed the arguments and later
// reads the results.
L_Return1:
  fp[0] = SLOT(1);
  goto do_return;
// Moves pc[2] results from slot pc[1] down to the frame base; memmove is used because the two
// ranges may overlap.
L_ReturnN:
  std::memmove(fp, fp + pc[1], pc[2] * sizeof(uint64_t));
  goto do_return;
// Word 2 is the slot in the caller's frame where the callee's frame starts, so the arguments the
// caller left there become the callee's first slots.
L_Call: {
  if (cold.frame == frames_end) TRAP(StackExhausted);
  *cold.frame++ = CallFrame{pc + 3, fp, cold.inst};
  f = &functions[pc[1]];
  fp += pc[2];
  goto enter_defined;
}
// An import is called through its store address, so it goes through enter, which handles host
// functions and other instances.
L_CallImport: {
  if (cold.frame == frames_end) TRAP(StackExhausted);
  *cold.frame++ = CallFrame{pc + 3, fp, cold.inst};
  callee = cold.inst->funcs[pc[1]];
  fp += pc[2];
  goto enter;
}
// Word 1 is the type index checked against the target, word 2 the table, word 3 the slot holding
// the element index and word 4 the frame offset; five words in all.
L_CallIndirect: {
  const TableInst& t = *cold.inst->tables[pc[2]];
  u32 i = static_cast<u32>(SLOT(3));
  // The index is unsigned, so a negative i32 becomes a large index and fails this test.
  if (i >= t.elements.size()) TRAP(TableOutOfBounds);
  uint64_t ref = t.elements[i];
  // A reference is a store address plus one, so 0 is null. Example: ref 5 names store function 4,
  // and with only 4 functions it traps just below.
  if (!ref) TRAP(IndirectCallToNull);
  // Validated code puts only references to this store's functions into a
  // funcref table, but the slots of code loaded from a serialised file are
  // not typed: a number stored as a reference must name a function too.
  if (ref > cold.store->funcs_.size()) TRAP(SignatureMismatch);
  callee = static_cast<uint32_t>(ref - 1);
  const FuncInst& target = cold.store->funcs_[callee];
  // The target's type id must equal the id this instance gives to the type index in word 1.
  if (target.type_id != cold.inst->type_ids[pc[1]]) TRAP(SignatureMismatch);
  // The checks above all run before a record is pushed, so a trap leaves the call records as they
  // were.
  if (cold.frame == frames_end) TRAP(StackExhausted);
  *cold.frame++ = CallFrame{pc + 5, fp, cold.inst};
  fp += pc[4];
  // A function of another instance needs enter to switch the registers; callee is already set.
  if (target.instance != cold.inst) goto enter;
  f = &functions[target.defined_index];
  goto enter_defined;
}
// Runs when control falls into a loop from above. Back edges run the same checks in BACK_EDGE and
// jump past this two-word header, so each iteration is checked exactly once.
L_LoopEntry:
  if (interrupt->load(std::memory_order_relaxed) >= deadline) TRAP(Interrupted);
  SPEND(pc[1]);
  pc += 2;
  NEXT();
L_GlobalGet:
  SLOT(1) = globals[pc[2]]->value;
  pc += 3;
  NEXT();
L_GlobalSet:
  // Word 1 names the global and word 2 the value slot, the reverse of global.get's layout.
  globals[pc[1]]->value = SLOT(2);
  pc += 3;
  NEXT();
L_MemorySize:
  // Pages are 65536 bytes.
  SLOT(1) = mem_size / 65536;
  pc += 2;
  NEXT();
// Grows memory 0 by the page count in word 2's slot, up to the lower of the declared maximum and
// the store's limit; a failure writes 0xFFFFFFFF, which is -1 as an i32. Example: 2 pages grown by
// 3 with limit 4 wants 5, so the result is -1 and the size stays.
L_MemoryGrow: {
  MemoryInst& m = *cold.inst->memories[0];
  uint64_t old_pages = m.pages();
  // The delta is unsigned 32 bits and the sum is taken in 64 bits, so it cannot wrap.
  uint64_t want = old_pages + static_cast<u32>(SLOT(2));
  uint64_t limit = std::min<uint64_t>(m.type.limits.max.value_or(kMaxMemoryPages), cold.store->memory_limit_pages_);
  uint64_t result = UINT32_MAX;
  if (want <= limit) {
    m.data.resize(want * 65536);
    result = old_pages;
  }
  // resize can move the bytes, so mem is reloaded even though a failed growth leaves the size
  // unchanged.
  LOAD_MEMORY();
  SLOT(1) = static_cast<u32>(result);
  pc += 3;
  NEXT();
}
// The sum is taken in 64 bits from 32-bit operands, so d + n cannot wrap: d = 0xFFFFFFFF with n =
// 2 gives 0x100000001, which traps. A zero length at d = mem_size passes and writes nothing.
L_MemoryFill: {
  uint64_t d = static_cast<u32>(SLOT(1)), n = static_cast<u32>(SLOT(3));
  if (d + n > mem_size) TRAP(MemoryOutOfBounds);
  std::memset(mem + d, static_cast<uint8_t>(SLOT(2)), n);
  pc += 4;
  NEXT();
}
L_MemoryCopy: {
  uint64_t d = static_cast<u32>(SLOT(1)), src = static_cast<u32>(SLOT(2)), n = static_cast<u32>(SLOT(3));
  // Both ranges are checked before any byte moves, and memmove copes with overlap.
  if (d + n > mem_size || src + n > mem_size) TRAP(MemoryOutOfBounds);
  std::memmove(mem + d, mem + src, n);
  pc += 4;
  NEXT();
}
L_MemoryInit: {
  const DataSegment& seg = cold.inst->module->datas[pc[1]];
  // A dropped segment counts as empty, so only n = 0 still passes.
  uint64_t seg_size = cold.inst->data_dropped[pc[1]] ? 0 : seg.bytes.size();
  uint64_t d = static_cast<u32>(SLOT(2)), src = static_cast<u32>(SLOT(3)), n = static_cast<u32>(SLOT(4));
  if (d + n > mem_size || src + n > seg_size) TRAP(MemoryOutOfBounds);
  if (n) std::memcpy(mem + d, seg.bytes.data() + src, n);
  pc += 5;
  NEXT();
}
L_DataDrop:
  // Only marks the segment; its bytes stay in the module, and memory.init then treats it as empty.
  cold.inst->data_dropped[pc[1]] = true;
  pc += 2;
  NEXT();
L_TableGet: {
  const TableInst& t = *cold.inst->tables[pc[2]];
  u32 i = static_cast<u32>(SLOT(3));
  if (i >= t.elements.size()) TRAP(TableOutOfBounds);
  SLOT(1) = t.elements[i];
  pc += 4;
  NEXT();
}
L_TableSet: {
  TableInst& t = *cold.inst->tables[pc[1]];
  u32 i = static_cast<u32>(SLOT(2));
  if (i >= t.elements.size()) TRAP(TableOutOfBounds);
  t.elements[i] = SLOT(3);
  pc += 4;
  NEXT();
}
L_TableSize:
  SLOT(1) = cold.inst->tables[pc[2]]->elements.size();
  pc += 3;
  NEXT();
// New entries take the value in word 3's slot. A failure, including growth past kMaxTableSize,
// writes -1 as an i32.
L_TableGrow: {
  TableInst& t = *cold.inst->tables[pc[2]];
  uint64_t old_size = t.elements.size();
  uint64_t want = old_size + static_cast<u32>(SLOT(4));
  uint64_t limit = std::min<uint64_t>(t.type.limits.max.value_or(UINT32_MAX), kMaxTableSize);
  uint64_t result = UINT32_MAX;
  if (want <= limit) {
    t.elements.resize(want, SLOT(3));
    result = old_size;
  }
  SLOT(1) = static_cast<u32>(result);
  pc += 5;
  NEXT();
}
L_TableFill: {
  TableInst& t = *cold.inst->tables[pc[1]];
  uint64_t i = static_cast<u32>(SLOT(2)), n = static_cast<u32>(SLOT(4));
  // The sum is taken in 64 bits, as in memory.fill.
  if (i + n > t.elements.size()) TRAP(TableOutOfBounds);
  std::fill_n(t.elements.begin() + static_cast<ptrdiff_t>(i), n, SLOT(3));
  pc += 5;
  NEXT();
}
// memmove is used because the source and destination may be the same table.
L_TableCopy: {
  TableInst& dt = *cold.inst->tables[pc[1]];
  TableInst& st = *cold.inst->tables[pc[2]];
  uint64_t d = static_cast<u32>(SLOT(3)), src = static_cast<u32>(SLOT(4)), n = static_cast<u32>(SLOT(5));
  if (d + n > dt.elements.size() || src + n > st.elements.size()) TRAP(TableOutOfBounds);
  if (n) std::memmove(dt.elements.data() + d, st.elements.data() + src, n * sizeof(uint64_t));
  pc += 6;
  NEXT();
}
// Element segments live per instance, and elem.drop empties the vector, so after a drop only n = 0
// passes.
L_TableInit: {
  const std::vector<uint64_t>& seg = cold.inst->elems[pc[1]];
  TableInst& t = *cold.inst->tables[pc[2]];
  uint64_t d = static_cast<u32>(SLOT(3)), src = static_cast<u32>(SLOT(4)), n = static_cast<u32>(SLOT(5));
  if (d + n > t.elements.size() || src + n > seg.size()) TRAP(TableOutOfBounds);
  if (n) std::memcpy(t.elements.data() + d, seg.data() + src, n * sizeof(uint64_t));
  pc += 6;
  NEXT();
}
L_ElemDrop:
  // An emptied segment makes any later table.init with a nonzero length trap.
  cold.inst->elems[pc[1]] = {};
  pc += 2;
  NEXT();
L_RefNull:
  SLOT(1) = 0;
  pc += 2;
  NEXT();
L_RefIsNull:
  // Null is the value 0.
  SLOT(1) = SLOT(2) == 0;
  pc += 3;
  NEXT();
L_RefFunc:
  // A store address plus one, matching the encoding that call_indirect and ref.is_null expect.
  SLOT(1) = uint64_t{cold.inst->funcs[pc[2]]} + 1;
  pc += 3;
  NEXT();
// One step of each operation that can be half of a pair, on the
// instruction at `q`; each leaves pc at what runs next.
#define RUN_I32AddImm(q)                                               \
  do {                                                                 \
    fp[(q)[1]] = chain_ = static_cast<u32>(static_cast<u32>(SRC(q, 2)) + (q)[3]); \
    pc = (q) + 4;                                                      \
  } while (0)
// Like each RUN_ form that produces a value, this writes both the slot and chain_, so the second
// half of a chained pair can take the value without reading the slot back. 32-bit results are
// zero-extended.
#define RUN_I32AndImm(q)                                               \
  do {                                                                 \
    fp[(q)[1]] = chain_ = static_cast<u32>(SRC(q, 2)) & (q)[3];                \
    pc = (q) + 4;                                                      \
  } while (0)
// The shift count is taken modulo 32, as WebAssembly requires: a count of 33 shifts by 1.
#define RUN_I32ShlImm(q)                                               \
  do {                                                                 \
    fp[(q)[1]] = chain_ = static_cast<u32>(static_cast<u32>(SRC(q, 2)) << ((q)[3] & 31)); \
    pc = (q) + 4;                                                      \
  } while (0)
#define RUN_I32Add(q)                                                  \
  do {                                                                 \
    fp[(q)[1]] = chain_ = static_cast<u32>(static_cast<u32>(SRC(q, 2)) + static_cast<u32>(SRC(q, 3))); \
    pc = (q) + 4;                                                      \
  } while (0)
// Shifts the full 64-bit slot by the count modulo 64 and keeps the low 32 bits: 0x1234567800000000
// shifted by 32 gives 0x12345678.
#define RUN_I32WrapI64ShrUImm(q)                                       \
  do {                                                                 \
    fp[(q)[1]] = chain_ = static_cast<u32>(SRC(q, 2) >> ((q)[3] & 63));        \
    pc = (q) + 4;                                                      \
  } while (0)
#define RUN_Const32(q)                                                 \
  do {                                                                 \
    fp[(q)[1]] = chain_ = (q)[2];                                               \
    pc = (q) + 3;                                                      \
  } while (0)
// The effective address is the address operand plus word 3, cut to 32 bits, with word 4 then added
// in 64 bits, so the bounds test cannot wrap. Example: with mem_size 65536, a 4-byte load passes
// at 65532 and traps at 65533.
#define RUN_LOAD(q, M, S)                                              \
  do {                                                                 \
    uint64_t ea_ = static_cast<uint64_t>(static_cast<u32>(SRC(q, 2) + (q)[3])) + (q)[4]; \
    if (ea_ + sizeof(M) > mem_size) TRAP(MemoryOutOfBounds);           \
    M v_;                                                              \
    std::memcpy(&v_, mem + ea_, sizeof(M));                            \
    fp[(q)[1]] = chain_ = wr<S>(static_cast<S>(v_));                            \
    pc = (q) + 5;                                                      \
  } while (0)
// Stores take the address from word 1 and the value from word 2, then narrow the value to M.
#define RUN_STORE(q, M)                                                \
  do {                                                                 \
    uint64_t ea_ = static_cast<uint64_t>(static_cast<u32>(SRC(q, 1) + (q)[3])) + (q)[4]; \
    if (ea_ + sizeof(M) > mem_size) TRAP(MemoryOutOfBounds);           \
    M v_ = static_cast<M>(SRC(q, 2));                                 \
    std::memcpy(mem + ea_, &v_, sizeof(M));                            \
    pc = (q) + 5;                                                      \
  } while (0)
#define RUN_I32Load(q) RUN_LOAD(q, uint32_t, u32)
#define RUN_I32Load8U(q) RUN_LOAD(q, uint8_t, u32)
#define RUN_I64Load(q) RUN_LOAD(q, uint64_t, u64)
#define RUN_I32Store(q) RUN_STORE(q, uint32_t)
#define RUN_I64Store(q) RUN_STORE(q, uint64_t)
#define RUN_I32SubImm(q)                                               \
  do {                                                                 \
    fp[(q)[1]] = chain_ = static_cast<u32>(static_cast<u32>(SRC(q, 2)) - (q)[3]); \
    pc = (q) + 4;                                                      \
  } while (0)
// Five words: the destination, the source and a 64-bit immediate in words 3 and 4. The comparisons
// store 1 or 0.
#define RUN_I64IMM(q, expr)                                            \
  do {                                                                 \
    const u64 a_ = SRC(q, 2), b_ = imm<u64>((q) + 3);                 \
    fp[(q)[1]] = chain_ = (expr);                                               \
    pc = (q) + 5;                                                      \
  } while (0)
#define RUN_I64GtUImm(q) RUN_I64IMM(q, a_ > b_)
#define RUN_I64LtUImm(q) RUN_I64IMM(q, a_ < b_)
#define RUN_I64EqImm(q) RUN_I64IMM(q, a_ == b_)
#define RUN_I64NeImm(q) RUN_I64IMM(q, a_ != b_)
#define RUN_I64AndImm(q) RUN_I64IMM(q, a_ & b_)
#define RUN_I32OrImm(q)                                                \
  do {                                                                 \
    fp[(q)[1]] = chain_ = static_cast<u32>(SRC(q, 2)) | (q)[3];                \
    pc = (q) + 4;                                                      \
  } while (0)
#define RUN_I32WrapI64(q)                                              \
  do {                                                                 \
    fp[(q)[1]] = chain_ = static_cast<u32>(SRC(q, 2));                         \
    pc = (q) + 3;                                                      \
  } while (0)
#define RUN_Copy(q)                                                    \
  do {                                                                 \
    fp[(q)[1]] = chain_ = SRC(q, 2);                                           \
    pc = (q) + 3;                                                      \
  } while (0)
#define RUN_Const64(q)                                                 \
  do {                                                                 \
    fp[(q)[1]] = chain_ = (q)[2] | (static_cast<u64>((q)[3]) << 32);            \
    pc = (q) + 4;                                                      \
  } while (0)
#define RUN_Select(q)                                                  \
  do {                                                                 \
    fp[(q)[1]] = chain_ = static_cast<u32>(SRC(q, 2)) ? SRC(q, 3) : SRC(q, 4); \
    pc = (q) + 5;                                                      \
  } while (0)
#define RUN_GlobalGet(q)                                               \
  do {                                                                 \
    fp[(q)[1]] = chain_ = globals[(q)[2]]->value;                               \
    pc = (q) + 3;                                                      \
  } while (0)
// Writes no slot, so chain_ keeps the value of the step before it.
#define RUN_GlobalSet(q)                                               \
  do {                                                                 \
    globals[(q)[1]]->value = SRC(q, 2);                               \
    pc = (q) + 3;                                                      \
  } while (0)
// Branch, call and return forms appear only as second halves, since a first half must leave pc at
// the next instruction.
#define RUN_Br(q) pc = code + (q)[1]
#define RUN_Copy2(q)                                                   \
  do {                                                                 \
    fp[(q)[1]] = chain_ = SRC(q, 2);                                           \
    fp[(q)[3]] = SRC(q, 4);                                           \
    pc = (q) + 5;                                                      \
  } while (0)
// Loop forms run BACK_EDGE, so a fused pair that closes a loop still checks the interrupt and
// spends fuel.
#define RUN_BrIfLoop(q)                                                \
  do {                                                                 \
    if (static_cast<u32>(SRC(q, 1))) BACK_EDGE((q)[2]);               \
    else pc = (q) + 3;                                                 \
  } while (0)
// The return address is the word after this call, so the caller resumes past the whole pair.
#define RUN_Call(q)                                                    \
  do {                                                                 \
    if (cold.frame == frames_end) TRAP(StackExhausted);                     \
    *cold.frame++ = CallFrame{(q) + 3, fp, cold.inst};                           \
    f = &functions[(q)[1]];                                            \
    fp += (q)[2];                                                      \
    goto enter_defined;                                                \
  } while (0)
#define RUN_Return(q) goto do_return
#define RUN_Return1(q)                                                 \
  do {                                                                 \
    fp[0] = SRC(q, 1);                                                \
    goto do_return;                                                    \
  } while (0)
// The same clamp as in L_BrTable.
#define RUN_BrTable(q)                                                 \
  do {                                                                 \
    u32 i_ = static_cast<u32>(SRC(q, 1));                             \
    if (i_ > (q)[2]) i_ = (q)[2];                                      \
    pc = code + (q)[3 + i_];                                           \
  } while (0)
#define RUN_BrIfNotLoop(q)                                             \
  do {                                                                 \
    if (!static_cast<u32>(SRC(q, 1))) BACK_EDGE((q)[2]);              \
    else pc = (q) + 3;                                                 \
  } while (0)
#define RUN_BrIf(q)                                                    \
  do {                                                                 \
    if (static_cast<u32>(SRC(q, 1))) pc = code + (q)[2];              \
    else pc = (q) + 3;                                                 \
  } while (0)
#define RUN_BrIfNot(q)                                                 \
  do {                                                                 \
    if (!static_cast<u32>(SRC(q, 1))) pc = code + (q)[2];             \
    else pc = (q) + 3;                                                 \
  } while (0)
// Compare-and-branch forms take four words: the condition operand in word 1, a slot or immediate
// in word 2 and the target in word 3. The comparison calls the plain fn_ function for the
// operation.
#define RUN_BrIfI32LtUImm(q) RUN_BRANCH_CMP(q, I32LtU, (q)[2], RUN_BRANCH(q))
#define RUN_BrIfI32GtUImm(q) RUN_BRANCH_CMP(q, I32GtU, (q)[2], RUN_BRANCH(q))
#define RUN_BrIfI32EqImm(q) RUN_BRANCH_CMP(q, I32Eq, (q)[2], RUN_BRANCH(q))
#define RUN_BrIfI32LtULoop(q) RUN_BRANCH_CMP(q, I32LtU, rd<u32>(SRC(q, 2)), RUN_BACK_EDGE(q))
#define RUN_I32Load16U(q) RUN_LOAD(q, uint16_t, u32)
#define RUN_I32Sub(q)                                                  \
  do {                                                                 \
    fp[(q)[1]] = chain_ = static_cast<u32>(static_cast<u32>(SRC(q, 2)) - static_cast<u32>(SRC(q, 3))); \
    pc = (q) + 4;                                                      \
  } while (0)
// RUN_a moves pc to the second instruction, and RUN_b then reads its operands from the new pc. A
// trap in either half therefore reports the location of the half that was running.
#define QM_X(name, a, b)                                               \
  L_Fused##name: {                                                     \
    RUN_##a(pc);                                                       \
    RUN_##b(pc);                                                       \
    NEXT();                                                            \
  }
  QM_WASM_FUSED_PAIRS(QM_X)
#undef QM_X
#define QM_X(name, a, b, k)                                            \
  L_Fused##name: {                                                     \
    RUN_##a(pc);                                                       \
    {                                                                  \
      [[maybe_unused]] constexpr uint32_t chain_word = k;              \
      RUN_##b(pc);                                                     \
    }                                                                  \
    NEXT();                                                            \
  }
  QM_WASM_CHAINED_PAIRS(QM_X)
#undef QM_X

L_I32WrapI64ShrUImm:
  // Four words, like the other immediate forms, with the same result as RUN_I32WrapI64ShrUImm.
  SLOT(1) = static_cast<u32>(SLOT(2) >> (pc[3] & 63));
  pc += 4;
  NEXT();

// The outermost function's results are at base.
done:
  return {};

trap:
  // A host error passes through unchanged instead of becoming a trap message.
  if (trap_code == TrapCode::HostError) return host_error;
  // pc is null only if nothing has run yet, e.g. the outermost function's frame did not fit; the
  // location then stays empty.
  return make_trap(trap_code, pc ? where(cold.inst, pc) : std::string());

#undef NEXT
#undef RUN_I32AddImm
#undef RUN_I32AndImm
#undef RUN_I32ShlImm
#undef RUN_I32Add
#undef RUN_I32WrapI64ShrUImm
#undef RUN_Const32
#undef RUN_LOAD
#undef RUN_STORE
#undef RUN_I32Load
#undef RUN_I32Load8U
#undef RUN_I64Load
#undef RUN_I32Store
#undef RUN_I64Store
#undef RUN_I32SubImm
#undef RUN_I64IMM
#undef RUN_I64GtUImm
#undef RUN_I64LtUImm
#undef RUN_I64EqImm
#undef RUN_I64NeImm
#undef RUN_I64AndImm
#undef RUN_I32OrImm
#undef RUN_I32WrapI64
#undef RUN_Copy
#undef RUN_Const64
#undef RUN_Select
#undef RUN_GlobalGet
#undef RUN_GlobalSet
#undef RUN_Br
#undef RUN_Copy2
#undef RUN_BrIfLoop
#undef RUN_Call
#undef RUN_Return
#undef RUN_Return1
#undef RUN_BrTable
#undef RUN_BrIfNotLoop
#undef RUN_BrIf
#undef RUN_BrIfNot
#undef RUN_BrIfI32LtUImm
#undef RUN_BRANCH_CMP
#undef RUN_BRANCH
#undef RUN_BACK_EDGE
#undef RUN_BrIfI32GtUImm
#undef RUN_BrIfI32EqImm
#undef RUN_BrIfI32LtULoop
#undef RUN_I32Load16U
#undef RUN_I32Sub
#undef SLOT
#undef SRC
#undef TRAP
#undef LOAD_INSTANCE
#undef LOAD_MEMORY
#undef TRUNC
#undef BACK_EDGE
#undef SPEND
#undef DIV_S
#undef REM_S
#undef DIV_U
#undef REM_U
}

// Rewrites each operation word in the module's code into its handler's offset, fusing pairs as it
// goes; operand words stay as they are.
void thread_code(Module& m) {
  // Threading twice would read handler offsets as operation numbers.
  if (m.threaded) return;
  const HandlerOffsets& offsets = Interpreter::offsets();
  // The fused steps each operation starts, chained pairs first:
  // steps[first[op]] up to first[op + 1].
  static const auto steps = [] {
    // first has one entry past the last operation, so the steps of any op run from first[op] to
    // first[op + 1].
    struct Steps {
      std::array<uint16_t, static_cast<size_t>(Op::Count) + 1> first{};
      std::array<uint16_t, kFusedCount> index{};
    } t;
    size_t n = 0;
    // Scanning kFusedSteps in order puts each operation's chained pairs before its plain ones.
    for (size_t op = 0; op < static_cast<size_t>(Op::Count); ++op) {
      t.first[op] = static_cast<uint16_t>(n);
      for (size_t k = 0; k < kFusedCount; ++k)
        if (static_cast<size_t>(kFusedSteps[k].first) == op) t.index[n++] = static_cast<uint16_t>(k);
    }
    t.first[static_cast<size_t>(Op::Count)] = static_cast<uint16_t>(n);
    return t;
  }();
  // Each function's code runs up to the next function's entry, or to the end of code for the last
  // function.
  for (size_t i = 0; i < m.functions.size(); ++i) {
    size_t pc = m.functions[i].entry;
    size_t end = i + 1 < m.functions.size() ? m.functions[i + 1].entry : m.code.size();
    while (pc < end) {
      const uint32_t op = m.code[pc];
      // The width comes from the operation number, so it must be read before that word is
      // overwritten.
      const uint32_t width = instruction_width(&m.code[pc]);
      int32_t handler = offsets.ops[op];
      // The next word is still an operation number: threading goes forward.
      const size_t next = pc + width;
      // The first match wins, and next < end keeps a pair from spanning two functions.
      for (size_t k = steps.first[op]; next < end && k < steps.first[op + 1]; ++k) {
        const FusedStep& step = kFusedSteps[steps.index[k]];
        if (m.code[next] != static_cast<uint32_t>(step.second)) continue;
        // Every first half writes the slot in its word 1.
        if (step.chain && (next + step.chain >= end || m.code[next + step.chain] != m.code[pc + 1])) continue;
        handler = offsets.fused[steps.index[k]];
        break;
      }
      // Only the first word changes. The second instruction keeps its own handler, so a branch
      // straight to it runs it alone, while the fused handler runs it as part of the pair.
      m.code[pc] = static_cast<uint32_t>(handler);
      pc += width;
    }
  }
  m.threaded = true;
}

// Recovers the operation numbers from threaded code, returning a copy and leaving m as it is.
std::vector<uint32_t> unthreaded_code(const Module& m) {
  std::vector<uint32_t> code = m.code;
  if (!m.threaded) return code;
  // Operations by handler offset. Should the compiler merge two identical
  // handlers, either operation number stands for both.
  const HandlerOffsets& offsets = Interpreter::offsets();
  // Fused handlers map back to their first operation, since the second instruction kept its own
  // word.
  std::vector<std::pair<int32_t, uint32_t>> by_offset;
  for (uint32_t op = 0; op < offsets.ops.size(); ++op) by_offset.push_back({offsets.ops[op], op});
  for (size_t k = 0; k < kFusedCount; ++k)
    by_offset.push_back({offsets.fused[k], static_cast<uint32_t>(kFusedSteps[k].first)});
  // Sorted by offset and then by operation, so lower_bound with operation 0 lands on the smallest
  // operation number that shares an offset.
  std::sort(by_offset.begin(), by_offset.end());
  for (size_t i = 0; i < m.functions.size(); ++i) {
    size_t pc = m.functions[i].entry;
    size_t end = i + 1 < m.functions.size() ? m.functions[i + 1].entry : code.size();
    while (pc < end) {
      auto it = std::lower_bound(by_offset.begin(), by_offset.end(),
                                 std::pair<int32_t, uint32_t>{static_cast<int32_t>(code[pc]), 0});
      code[pc] = it->second;
      // The word is an operation number again by now, which instruction_width needs.
      pc += instruction_width(&code[pc]);
    }
  }
  return code;
}

// Checks the arguments, makes the value stack and call records match the configured sizes, runs
// the function and turns the result slots into typed values.
Result<std::vector<Value>> Store::invoke(uint32_t func, std::span<const Value> args) {
  if (func >= funcs_.size()) return Error("unknown function");
  const FuncType& type = funcs_[func].type;
  if (args.size() != type.params.size())
    return Error(fmt::format("expected {} arguments, got {}", type.params.size(), args.size()));
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i].type != type.params[i]) return Error(fmt::format("argument {} has the wrong type", i));
  // A host function runs inside run and uses this store's stack; a nested invoke would start
  // writing at its base.
  if (nesting_ > 0) return Error("a WebAssembly call cannot be made from inside a host function");
  // Reallocating drops the old stack's contents, which is why it only happens with nesting_ at 0.
  if (stack_size_ != stack_slots_) {
    stack_.reset(new uint64_t[stack_slots_]);
    stack_size_ = stack_slots_;
  }
  if (frames_size_ != max_depth_) {
    frames_.reset(new CallFrame[max_depth_]);
    frames_size_ = max_depth_;
  }
  // Arguments and results share the bottom of the stack, so it must hold the larger of the two
  // counts.
  size_t needed = std::max(type.params.size(), type.results.size());
  if (needed > stack_size_) return make_trap(TrapCode::StackExhausted);
  for (size_t i = 0; i < args.size(); ++i) stack_[i] = args[i].bits;
  // nesting_ stays raised for the whole run, including any host calls it makes.
  ++nesting_;
  Status st = Interpreter::run(*this, func, stack_.get());
  --nesting_;
  if (!st.ok()) return std::move(st).error();
  std::vector<Value> results;
  for (size_t i = 0; i < type.results.size(); ++i) {
    uint64_t bits = stack_[i];
    // I32 and F32 results keep only their low 32 bits, whatever a handler left above them.
    if (type.results[i] == ValType::I32 || type.results[i] == ValType::F32) bits = static_cast<uint32_t>(bits);
    results.push_back(Value{type.results[i], bits});
  }
  return results;
}

}  // namespace qm::wasm
