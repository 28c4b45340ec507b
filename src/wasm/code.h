// The pre-decoded code the interpreter runs. Each function is translated
// once into a stream of 32-bit words: an operation number followed by its
// operands. Operands name frame slots (64-bit cells: parameters and locals
// first, then the operand stack at heights the translator knows), code
// positions (absolute word indices) and immediates. Nothing in it is a
// pointer, so the stream can be stored and loaded as it is. Before it runs,
// `thread_code` swaps each operation number for the distance of its
// handler from the interpreter's first one (a jump without a table
// lookup); `unthreaded_code` gives back the stored form.
#pragma once

#include <cstdint>
#include <iterator>

namespace qm::wasm {

// Numeric operations with one operand: X(Name, wasm opcode, operand C type,
// result C type, body). The body computes `r` from `a` and may TRAP(code).
#define QM_WASM_UNARY_OPS(X)                                              \
  X(I32Eqz, 0x45, u32, u32, r = a == 0)                                  \
  X(I64Eqz, 0x50, u64, u32, r = a == 0)                                  \
  X(I32Clz, 0x67, u32, u32, r = a ? __builtin_clz(a) : 32)               \
  X(I32Ctz, 0x68, u32, u32, r = a ? __builtin_ctz(a) : 32)               \
  X(I32Popcnt, 0x69, u32, u32, r = __builtin_popcount(a))                \
  X(I64Clz, 0x79, u64, u64, r = a ? __builtin_clzll(a) : 64)             \
  X(I64Ctz, 0x7a, u64, u64, r = a ? __builtin_ctzll(a) : 64)             \
  X(I64Popcnt, 0x7b, u64, u64, r = __builtin_popcountll(a))              \
  X(F32Abs, 0x8b, u32, u32, r = a & 0x7fffffffu)                         \
  X(F32Neg, 0x8c, u32, u32, r = a ^ 0x80000000u)                         \
  X(F32Ceil, 0x8d, f32, f32, r = quiet_nan_or(a, std::ceil(a)))                           \
  X(F32Floor, 0x8e, f32, f32, r = quiet_nan_or(a, std::floor(a)))                         \
  X(F32Trunc, 0x8f, f32, f32, r = quiet_nan_or(a, std::trunc(a)))                         \
  X(F32Nearest, 0x90, f32, f32, r = quiet_nan_or(a, std::nearbyint(a)))                   \
  X(F32Sqrt, 0x91, f32, f32, r = quiet_nan_or(a, std::sqrt(a)))                           \
  X(F64Abs, 0x99, u64, u64, r = a & 0x7fffffffffffffffull)               \
  X(F64Neg, 0x9a, u64, u64, r = a ^ 0x8000000000000000ull)               \
  X(F64Ceil, 0x9b, f64, f64, r = quiet_nan_or(a, std::ceil(a)))                           \
  X(F64Floor, 0x9c, f64, f64, r = quiet_nan_or(a, std::floor(a)))                         \
  X(F64Trunc, 0x9d, f64, f64, r = quiet_nan_or(a, std::trunc(a)))                         \
  X(F64Nearest, 0x9e, f64, f64, r = quiet_nan_or(a, std::nearbyint(a)))                   \
  X(F64Sqrt, 0x9f, f64, f64, r = quiet_nan_or(a, std::sqrt(a)))                           \
  X(I32WrapI64, 0xa7, u64, u32, r = static_cast<u32>(a))                 \
  X(I32TruncF32S, 0xa8, f32, u32, TRUNC(i32, a))                         \
  X(I32TruncF32U, 0xa9, f32, u32, TRUNC(u32, a))                         \
  X(I32TruncF64S, 0xaa, f64, u32, TRUNC(i32, a))                         \
  X(I32TruncF64U, 0xab, f64, u32, TRUNC(u32, a))                         \
  X(I64ExtendI32S, 0xac, u32, u64, r = static_cast<u64>(static_cast<i64>(static_cast<i32>(a)))) \
  X(I64ExtendI32U, 0xad, u32, u64, r = a)                                \
  X(I64TruncF32S, 0xae, f32, u64, TRUNC(i64, a))                         \
  X(I64TruncF32U, 0xaf, f32, u64, TRUNC(u64, a))                         \
  X(I64TruncF64S, 0xb0, f64, u64, TRUNC(i64, a))                         \
  X(I64TruncF64U, 0xb1, f64, u64, TRUNC(u64, a))                         \
  X(F32ConvertI32S, 0xb2, u32, f32, r = static_cast<f32>(static_cast<i32>(a))) \
  X(F32ConvertI32U, 0xb3, u32, f32, r = static_cast<f32>(a))             \
  X(F32ConvertI64S, 0xb4, u64, f32, r = static_cast<f32>(static_cast<i64>(a))) \
  X(F32ConvertI64U, 0xb5, u64, f32, r = static_cast<f32>(a))             \
  X(F32DemoteF64, 0xb6, f64, f32, r = static_cast<f32>(a))               \
  X(F64ConvertI32S, 0xb7, u32, f64, r = static_cast<f64>(static_cast<i32>(a))) \
  X(F64ConvertI32U, 0xb8, u32, f64, r = static_cast<f64>(a))             \
  X(F64ConvertI64S, 0xb9, u64, f64, r = static_cast<f64>(static_cast<i64>(a))) \
  X(F64ConvertI64U, 0xba, u64, f64, r = static_cast<f64>(a))             \
  X(F64PromoteF32, 0xbb, f32, f64, r = static_cast<f64>(a))              \
  X(I32Extend8S, 0xc0, u32, u32, r = static_cast<u32>(static_cast<i32>(static_cast<int8_t>(a))))   \
  X(I32Extend16S, 0xc1, u32, u32, r = static_cast<u32>(static_cast<i32>(static_cast<int16_t>(a)))) \
  X(I64Extend8S, 0xc2, u64, u64, r = static_cast<u64>(static_cast<i64>(static_cast<int8_t>(a))))   \
  X(I64Extend16S, 0xc3, u64, u64, r = static_cast<u64>(static_cast<i64>(static_cast<int16_t>(a)))) \
  X(I64Extend32S, 0xc4, u64, u64, r = static_cast<u64>(static_cast<i64>(static_cast<i32>(a))))    \
  X(I32TruncSatF32S, 0xfc00, f32, u32, r = trunc_sat<i32>(a))            \
  X(I32TruncSatF32U, 0xfc01, f32, u32, r = trunc_sat<u32>(a))            \
  X(I32TruncSatF64S, 0xfc02, f64, u32, r = trunc_sat<i32>(a))            \
  X(I32TruncSatF64U, 0xfc03, f64, u32, r = trunc_sat<u32>(a))            \
  X(I64TruncSatF32S, 0xfc04, f32, u64, r = trunc_sat<i64>(a))            \
  X(I64TruncSatF32U, 0xfc05, f32, u64, r = trunc_sat<u64>(a))            \
  X(I64TruncSatF64S, 0xfc06, f64, u64, r = trunc_sat<i64>(a))            \
  X(I64TruncSatF64U, 0xfc07, f64, u64, r = trunc_sat<u64>(a))

// Numeric operations with two operands: X(Name, wasm opcode, operand C type,
// result C type, body on `a` and `b`).
#define QM_WASM_BINARY_OPS(X)                                            \
  X(I32Eq, 0x46, u32, u32, r = a == b)                                   \
  X(I32Ne, 0x47, u32, u32, r = a != b)                                   \
  X(I32LtS, 0x48, u32, u32, r = static_cast<i32>(a) < static_cast<i32>(b))  \
  X(I32LtU, 0x49, u32, u32, r = a < b)                                   \
  X(I32GtS, 0x4a, u32, u32, r = static_cast<i32>(a) > static_cast<i32>(b))  \
  X(I32GtU, 0x4b, u32, u32, r = a > b)                                   \
  X(I32LeS, 0x4c, u32, u32, r = static_cast<i32>(a) <= static_cast<i32>(b)) \
  X(I32LeU, 0x4d, u32, u32, r = a <= b)                                  \
  X(I32GeS, 0x4e, u32, u32, r = static_cast<i32>(a) >= static_cast<i32>(b)) \
  X(I32GeU, 0x4f, u32, u32, r = a >= b)                                  \
  X(I64Eq, 0x51, u64, u32, r = a == b)                                   \
  X(I64Ne, 0x52, u64, u32, r = a != b)                                   \
  X(I64LtS, 0x53, u64, u32, r = static_cast<i64>(a) < static_cast<i64>(b))  \
  X(I64LtU, 0x54, u64, u32, r = a < b)                                   \
  X(I64GtS, 0x55, u64, u32, r = static_cast<i64>(a) > static_cast<i64>(b))  \
  X(I64GtU, 0x56, u64, u32, r = a > b)                                   \
  X(I64LeS, 0x57, u64, u32, r = static_cast<i64>(a) <= static_cast<i64>(b)) \
  X(I64LeU, 0x58, u64, u32, r = a <= b)                                  \
  X(I64GeS, 0x59, u64, u32, r = static_cast<i64>(a) >= static_cast<i64>(b)) \
  X(I64GeU, 0x5a, u64, u32, r = a >= b)                                  \
  X(F32Eq, 0x5b, f32, u32, r = a == b)                                   \
  X(F32Ne, 0x5c, f32, u32, r = a != b)                                   \
  X(F32Lt, 0x5d, f32, u32, r = a < b)                                    \
  X(F32Gt, 0x5e, f32, u32, r = a > b)                                    \
  X(F32Le, 0x5f, f32, u32, r = a <= b)                                   \
  X(F32Ge, 0x60, f32, u32, r = a >= b)                                   \
  X(F64Eq, 0x61, f64, u32, r = a == b)                                   \
  X(F64Ne, 0x62, f64, u32, r = a != b)                                   \
  X(F64Lt, 0x63, f64, u32, r = a < b)                                    \
  X(F64Gt, 0x64, f64, u32, r = a > b)                                    \
  X(F64Le, 0x65, f64, u32, r = a <= b)                                   \
  X(F64Ge, 0x66, f64, u32, r = a >= b)                                   \
  X(I32Add, 0x6a, u32, u32, r = a + b)                                   \
  X(I32Sub, 0x6b, u32, u32, r = a - b)                                   \
  X(I32Mul, 0x6c, u32, u32, r = a * b)                                   \
  X(I32DivS, 0x6d, u32, u32, DIV_S(i32, INT32_MIN))                      \
  X(I32DivU, 0x6e, u32, u32, DIV_U())                                    \
  X(I32RemS, 0x6f, u32, u32, REM_S(i32, INT32_MIN))                      \
  X(I32RemU, 0x70, u32, u32, REM_U())                                    \
  X(I32And, 0x71, u32, u32, r = a & b)                                   \
  X(I32Or, 0x72, u32, u32, r = a | b)                                    \
  X(I32Xor, 0x73, u32, u32, r = a ^ b)                                   \
  X(I32Shl, 0x74, u32, u32, r = a << (b & 31))                           \
  X(I32ShrS, 0x75, u32, u32, r = static_cast<u32>(static_cast<i32>(a) >> (b & 31))) \
  X(I32ShrU, 0x76, u32, u32, r = a >> (b & 31))                          \
  X(I32Rotl, 0x77, u32, u32, r = std::rotl(a, static_cast<int>(b & 31)))  \
  X(I32Rotr, 0x78, u32, u32, r = std::rotr(a, static_cast<int>(b & 31)))  \
  X(I64Add, 0x7c, u64, u64, r = a + b)                                   \
  X(I64Sub, 0x7d, u64, u64, r = a - b)                                   \
  X(I64Mul, 0x7e, u64, u64, r = a * b)                                   \
  X(I64DivS, 0x7f, u64, u64, DIV_S(i64, INT64_MIN))                      \
  X(I64DivU, 0x80, u64, u64, DIV_U())                                    \
  X(I64RemS, 0x81, u64, u64, REM_S(i64, INT64_MIN))                      \
  X(I64RemU, 0x82, u64, u64, REM_U())                                    \
  X(I64And, 0x83, u64, u64, r = a & b)                                   \
  X(I64Or, 0x84, u64, u64, r = a | b)                                    \
  X(I64Xor, 0x85, u64, u64, r = a ^ b)                                   \
  X(I64Shl, 0x86, u64, u64, r = a << (b & 63))                           \
  X(I64ShrS, 0x87, u64, u64, r = static_cast<u64>(static_cast<i64>(a) >> (b & 63))) \
  X(I64ShrU, 0x88, u64, u64, r = a >> (b & 63))                          \
  X(I64Rotl, 0x89, u64, u64, r = std::rotl(a, static_cast<int>(b & 63)))  \
  X(I64Rotr, 0x8a, u64, u64, r = std::rotr(a, static_cast<int>(b & 63)))  \
  X(F32Add, 0x92, f32, f32, r = a + b)                                   \
  X(F32Sub, 0x93, f32, f32, r = a - b)                                   \
  X(F32Mul, 0x94, f32, f32, r = a * b)                                   \
  X(F32Div, 0x95, f32, f32, r = a / b)                                   \
  X(F32Min, 0x96, f32, f32, r = wasm_min(a, b))                          \
  X(F32Max, 0x97, f32, f32, r = wasm_max(a, b))                          \
  X(F32Copysign, 0x98, u32, u32, r = (a & 0x7fffffffu) | (b & 0x80000000u)) \
  X(F64Add, 0xa0, f64, f64, r = a + b)                                   \
  X(F64Sub, 0xa1, f64, f64, r = a - b)                                   \
  X(F64Mul, 0xa2, f64, f64, r = a * b)                                   \
  X(F64Div, 0xa3, f64, f64, r = a / b)                                   \
  X(F64Min, 0xa4, f64, f64, r = wasm_min(a, b))                          \
  X(F64Max, 0xa5, f64, f64, r = wasm_max(a, b))                          \
  X(F64Copysign, 0xa6, u64, u64, r = (a & 0x7fffffffffffffffull) | (b & 0x8000000000000000ull))

// Binary integer operations that also get a form with the second operand
// as an immediate (a constant right operand is the common case: offsets,
// masks, loop bounds). X(Name, operand C type).
#define QM_WASM_IMM_OPS(X)                                                     \
  X(I32Add, u32) X(I32Sub, u32) X(I32Mul, u32) X(I32And, u32) X(I32Or, u32)   \
  X(I32Xor, u32) X(I32Shl, u32) X(I32ShrS, u32) X(I32ShrU, u32)               \
  X(I32Eq, u32) X(I32Ne, u32) X(I32LtS, u32) X(I32LtU, u32) X(I32GtS, u32)    \
  X(I32GtU, u32) X(I32LeS, u32) X(I32LeU, u32) X(I32GeS, u32) X(I32GeU, u32)  \
  X(I64Add, u64) X(I64Sub, u64) X(I64Mul, u64) X(I64And, u64) X(I64Or, u64)   \
  X(I64Xor, u64) X(I64Shl, u64) X(I64ShrS, u64) X(I64ShrU, u64)               \
  X(I64Eq, u64) X(I64Ne, u64) X(I64LtS, u64) X(I64LtU, u64) X(I64GtU, u64)    \
  X(I64GtS, u64)

// Compare-and-branch pairs: a comparison whose only use is br_if, with
// `cond a b target` or `cond a imm target`. The Loop forms of branches
// jump back to a loop header: they do its interruption and fuel check
// themselves and skip its LoopEntry.
#define QM_WASM_BRANCH_CMP_OPS(X)                                              \
  X(I32Eq) X(I32Ne) X(I32LtS) X(I32LtU) X(I32GtS) X(I32GtU) X(I32LeS)        \
  X(I32LeU) X(I32GeS) X(I32GeU)

// Memory accesses: X(Name, wasm opcode, memory C type, slot C type). A
// load is `dst address add offset` and a store `address value add offset`:
// the effective address is the 32-bit sum of the address slot and `add`
// (an i32.add of a constant folded in, else 0) plus the static offset.
#define QM_WASM_LOAD_OPS(X)                  \
  X(I32Load, 0x28, uint32_t, u32)                 \
  X(I64Load, 0x29, uint64_t, u64)                 \
  X(F32Load, 0x2a, uint32_t, u32)                 \
  X(F64Load, 0x2b, uint64_t, u64)                 \
  X(I32Load8S, 0x2c, int8_t, i32)            \
  X(I32Load8U, 0x2d, uint8_t, u32)           \
  X(I32Load16S, 0x2e, int16_t, i32)          \
  X(I32Load16U, 0x2f, uint16_t, u32)         \
  X(I64Load8S, 0x30, int8_t, i64)            \
  X(I64Load8U, 0x31, uint8_t, u64)           \
  X(I64Load16S, 0x32, int16_t, i64)          \
  X(I64Load16U, 0x33, uint16_t, u64)         \
  X(I64Load32S, 0x34, int32_t, i64)          \
  X(I64Load32U, 0x35, uint32_t, u64)

#define QM_WASM_STORE_OPS(X)                 \
  X(I32Store, 0x36, uint32_t)                     \
  X(I64Store, 0x37, uint64_t)                     \
  X(F32Store, 0x38, uint32_t)                     \
  X(F64Store, 0x39, uint64_t)                     \
  X(I32Store8, 0x3a, uint8_t)                \
  X(I32Store16, 0x3b, uint16_t)              \
  X(I64Store8, 0x3c, uint8_t)                \
  X(I64Store16, 0x3d, uint16_t)              \
  X(I64Store32, 0x3e, uint32_t)

// Every operation; the comment gives its operand words.
#define QM_WASM_OTHER_OPS(X)                                              \
  X(Unreachable)     /* */                                              \
  X(Br)              /* target */                                       \
  X(BrIf)            /* cond target */                                  \
  X(BrIfNot)         /* cond target */                                  \
  X(BrLoop)          /* loop-target */                                  \
  X(BrIfLoop)        /* cond loop-target */                             \
  X(BrIfNotLoop)     /* cond loop-target */                             \
  X(BrTable)         /* index count target*(count+1) */                 \
  X(Copy)            /* dst src */                                      \
  X(Const32)         /* dst value */                                    \
  X(Const64)         /* dst low high */                                 \
  X(Select)          /* dst cond a b */                                 \
  X(Return)          /* */                                              \
  X(Return1)         /* src */                                          \
  X(ReturnN)         /* src count */                                    \
  X(Call)            /* defined-index base */                           \
  X(CallImport)      /* func-index base */                              \
  X(CallIndirect)    /* type table index-slot base */                   \
  X(LoopEntry)       /* fuel-cost */                                    \
  X(GlobalGet)       /* dst global */                                   \
  X(GlobalSet)       /* global src */                                   \
  X(MemorySize)      /* dst */                                          \
  X(MemoryGrow)      /* dst delta */                                    \
  X(MemoryFill)      /* dst value n */                                  \
  X(MemoryCopy)      /* dst src n */                                    \
  X(MemoryInit)      /* segment dst src n */                            \
  X(DataDrop)        /* segment */                                      \
  X(TableGet)        /* dst table index */                              \
  X(TableSet)        /* table index value */                            \
  X(TableSize)       /* dst table */                                    \
  X(TableGrow)       /* dst table init n */                             \
  X(TableFill)       /* table index value n */                          \
  X(TableCopy)       /* dst-table src-table dst src n */                \
  X(TableInit)       /* segment table dst src n */                      \
  X(ElemDrop)        /* segment */                                      \
  X(RefNull)         /* dst */                                          \
  X(RefIsNull)       /* dst src */                                      \
  X(RefFunc)         /* dst func */                                     \
  X(I32WrapI64ShrUImm) /* dst src shift: the high part of an i64 */       \
  X(Copy2)           /* dst src dst2 src2, in that order */

enum class Op : uint32_t {
#define QM_X(name, ...) name,
  QM_WASM_UNARY_OPS(QM_X)
  QM_WASM_BINARY_OPS(QM_X)
#undef QM_X
#define QM_X(name, ...) name##Imm,
  QM_WASM_IMM_OPS(QM_X)
#undef QM_X
#define QM_X(name) BrIf##name, BrIf##name##Imm, BrIf##name##Loop, BrIf##name##ImmLoop,
  QM_WASM_BRANCH_CMP_OPS(QM_X)
#undef QM_X
#define QM_X(name, ...) name,
  QM_WASM_LOAD_OPS(QM_X)
  QM_WASM_STORE_OPS(QM_X)
  QM_WASM_OTHER_OPS(QM_X)
#undef QM_X
  Count
};

// What each operation's operand words are: S a frame slot, T a branch
// target, L a loop header, I an immediate, F a defined function, M an
// imported function, N any function, B a call's frame base, Y a type, X a
// table, G a global, D a data segment, E an element segment; a leading m
// marks operations that need a memory. BrTable and ReturnN are checked apart.
namespace operand_types {
using u32 = uint32_t;
using u64 = uint64_t;
}  // namespace operand_types
inline constexpr const char* kOperandKinds[] = {
#define QM_X(...) "SS",
    QM_WASM_UNARY_OPS(QM_X)
#undef QM_X
#define QM_X(...) "SSS",
    QM_WASM_BINARY_OPS(QM_X)
#undef QM_X
#define QM_X(name, T) sizeof(operand_types::T) == 4 ? "SSI" : "SSII",
    QM_WASM_IMM_OPS(QM_X)
#undef QM_X
#define QM_X(name) "SST", "SIT", "SSL", "SIL",
    QM_WASM_BRANCH_CMP_OPS(QM_X)
#undef QM_X
#define QM_X(...) "mSSII",
    QM_WASM_LOAD_OPS(QM_X) QM_WASM_STORE_OPS(QM_X)
#undef QM_X
    "", "T", "ST", "ST", "L", "SL", "SL", "", "SS", "SI", "SII", "SSSS", "", "S", "", "FB", "MB", "YXSB", "I",
    "SG", "GS", "mS", "mSS", "mSSS", "mSSS", "mDSSS", "D", "SXS", "XSS", "SX", "SXSS", "XSSS", "XXSSS", "EXSSS",
    "E", "S", "SS", "SN", "SSI", "SSSS",
};
static_assert(std::size(kOperandKinds) == static_cast<size_t>(Op::Count));

// The number of words of each operation but BrTable and ReturnN.
inline constexpr auto kOperationWidths = [] {
  struct Widths {
    uint8_t of[static_cast<size_t>(Op::Count)];
  } w{};
  for (size_t op = 0; op < static_cast<size_t>(Op::Count); ++op) {
    const char* kinds = kOperandKinds[op];
    if (*kinds == 'm') ++kinds;
    uint8_t n = 1;
    while (*kinds++) ++n;
    w.of[op] = n;
  }
  return w;
}();

// The number of words of the instruction at `at` (its operation number
// and operands).
inline uint32_t instruction_width(const uint32_t* at) {
  if (at[0] == static_cast<uint32_t>(Op::BrTable)) return 3 + at[2] + 1;
  if (at[0] == static_cast<uint32_t>(Op::ReturnN)) return 3;
  return kOperationWidths.of[at[0]];
}

}  // namespace qm::wasm
