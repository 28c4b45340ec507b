// Implementation limits. Counts a module declares are checked against these
// before anything is allocated, so an absurd count fails with a message
// instead of exhausting memory.
#pragma once

#include <cstdint>

namespace qm::wasm {

inline constexpr uint64_t kMaxModuleSize = 1024ull * 1024 * 1024;
inline constexpr uint32_t kMaxTypes = 1000000;
inline constexpr uint32_t kMaxFunctions = 1000000;
inline constexpr uint32_t kMaxImports = 100000;
inline constexpr uint32_t kMaxExports = 100000;
inline constexpr uint32_t kMaxGlobals = 1000000;
inline constexpr uint32_t kMaxTables = 100000;
inline constexpr uint32_t kMaxMemories = 1;
inline constexpr uint32_t kMaxSegments = 100000;
inline constexpr uint32_t kMaxSegmentItems = 10000000;
inline constexpr uint32_t kMaxParams = 1000;
inline constexpr uint32_t kMaxLocals = 50000;
inline constexpr uint32_t kMaxFunctionSize = 128u * 1024 * 1024;
inline constexpr uint32_t kMaxConstExprLength = 1000;
inline constexpr uint32_t kMaxBrTableSize = 1000000;
inline constexpr uint32_t kMaxBlockDepth = 100000;
inline constexpr uint32_t kMaxOperandHeight = 100000;
inline constexpr uint32_t kMaxTableSize = 10000000;
inline constexpr uint32_t kMaxMemoryPages = 65536;

}  // namespace qm::wasm
