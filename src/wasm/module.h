// The in-memory form of a WebAssembly module: what the decoder reads, the
// validator checks and the translator fills with pre-decoded code. Every
// field is plain data (vectors, indices, no pointers) so a compiled module
// can be written out and read back as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace qm::wasm {

enum class ValType : uint8_t {
  I32 = 0x7f,
  I64 = 0x7e,
  F32 = 0x7d,
  F64 = 0x7c,
  V128 = 0x7b,
  FuncRef = 0x70,
  ExternRef = 0x6f,
};

bool is_reference(ValType t);
const char* val_type_name(ValType t);

struct FuncType {
  std::vector<ValType> params;
  std::vector<ValType> results;
  bool operator==(const FuncType&) const = default;
};

struct Limits {
  uint32_t min = 0;
  std::optional<uint32_t> max;
};

struct TableType {
  ValType elem = ValType::FuncRef;
  Limits limits;
};

struct MemoryType {
  Limits limits;
};

struct GlobalType {
  ValType type = ValType::I32;
  bool mut = false;
};

enum class ExternKind : uint8_t { Func = 0, Table = 1, Memory = 2, Global = 3 };

struct Import {
  std::string module;
  std::string name;
  ExternKind kind = ExternKind::Func;
  uint32_t type_index = 0;  // functions
  TableType table;
  MemoryType memory;
  GlobalType global;
};

struct Export {
  std::string name;
  ExternKind kind = ExternKind::Func;
  uint32_t index = 0;
};

// One instruction of a constant expression; `op` is the WebAssembly opcode
// (0xfc00 | sub for none yet), `value` its immediate (constant bits, global
// or function index).
struct ConstInstr {
  uint16_t op = 0;
  uint64_t value = 0;
};

struct ConstExpr {
  std::vector<ConstInstr> code;
};

struct Global {
  GlobalType type;
  ConstExpr init;
};

enum class SegmentMode : uint8_t { Active, Passive, Declarative };

struct ElemSegment {
  SegmentMode mode = SegmentMode::Active;
  uint32_t table = 0;
  ConstExpr offset;
  ValType type = ValType::FuncRef;
  std::vector<ConstExpr> init;
};

struct DataSegment {
  SegmentMode mode = SegmentMode::Active;
  uint32_t memory = 0;
  ConstExpr offset;
  std::vector<uint8_t> bytes;
};

struct CustomSection {
  std::string name;
  std::vector<uint8_t> bytes;
};

// A defined function: its signature, where its body sits in the module
// bytes until translation, and the translated entry point afterwards.
struct Function {
  uint32_t type_index = 0;
  uint32_t body_offset = 0;
  uint32_t body_size = 0;
  // Filled by translation.
  uint32_t entry = 0;         // index into Module::code
  uint32_t num_params = 0;    // parameter slots
  uint32_t num_locals = 0;    // parameter and local slots
  uint32_t frame_slots = 0;   // locals plus the deepest operand stack
  uint32_t fuel_cost = 0;     // charged on entry when fuel is on
};

struct Module {
  std::vector<FuncType> types;
  std::vector<Import> imports;
  std::vector<Function> functions;  // defined functions only
  std::vector<TableType> tables;    // defined only
  std::vector<MemoryType> memories;
  std::vector<Global> globals;
  std::vector<Export> exports;
  std::optional<uint32_t> start;
  std::vector<ElemSegment> elems;
  std::vector<DataSegment> datas;
  std::optional<uint32_t> data_count;
  std::vector<CustomSection> customs;
  // From the "name" custom section, by function index; empty when absent.
  std::vector<std::pair<uint32_t, std::string>> function_names;

  // Index spaces: imports first, then definitions.
  uint32_t num_imported_funcs = 0;
  uint32_t num_imported_tables = 0;
  uint32_t num_imported_memories = 0;
  uint32_t num_imported_globals = 0;
  std::vector<uint32_t> func_type_indices;  // every function, by index
  std::vector<TableType> all_tables;
  std::vector<MemoryType> all_memories;
  std::vector<GlobalType> all_globals;

  // The pre-decoded code of every defined function (see code.h).
  std::vector<uint32_t> code;
  // Whether `code` holds handler offsets instead of operation numbers:
  // what the interpreter runs, and only in the process that made it.
  bool threaded = false;

  const FuncType& func_type(uint32_t func_index) const {
    return types[func_type_indices[func_index]];
  }
  // The name-section name of a function, or empty.
  std::string function_name(uint32_t func_index) const;
};

// Reads the binary format. Refuses anything this engine cannot run with a
// message that says why (another version, a component, an unsupported
// proposal). The bodies are checked and translated by `compile_module`.
Result<Module> decode_module(std::span<const uint8_t> bytes);

// Decodes, validates and translates: the module is ready to instantiate.
Result<Module> compile_module(std::span<const uint8_t> bytes);

// The rules of a module outside its function bodies (limits, the types of
// constant expressions and segments, exports, the start function), as
// `compile_module` checks them; loading a serialised module checks them
// again.
Status check_module_rules(const Module& m);

// Readies checked code of operation numbers for the interpreter (see
// code.h), and the other way round for storing it.
void thread_code(Module& m);
std::vector<uint32_t> unthreaded_code(const Module& m);

}  // namespace qm::wasm
