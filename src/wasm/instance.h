// Instances and the store that owns them: functions, tables, memories and
// globals, linked by index. A store runs one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "wasm/module.h"

namespace qm::wasm {

enum class TrapCode : uint8_t {
  Unreachable,
  MemoryOutOfBounds,
  TableOutOfBounds,
  IndirectCallToNull,
  SignatureMismatch,
  IntegerOverflow,
  DivisionByZero,
  InvalidConversion,
  StackExhausted,
  NullReference,
  Interrupted,
  OutOfFuel,
  HostError,
};

const char* trap_message(TrapCode code);

// The payload of an Error raised by a trap; the message says where.
struct Trap {
  TrapCode code;
};

Error make_trap(TrapCode code, const std::string& where = {});

// A value crossing the boundary between the host and the engine. The bits
// hold i32 and f32 in the low half; a reference is 0 for null, else its
// store address plus one (funcref) or the host's value plus one (externref).
struct Value {
  ValType type = ValType::I32;
  uint64_t bits = 0;

  static Value i32(uint32_t v) { return {ValType::I32, v}; }
  static Value i64(uint64_t v) { return {ValType::I64, v}; }
  static Value f32_bits(uint32_t v) { return {ValType::F32, v}; }
  static Value f64_bits(uint64_t v) { return {ValType::F64, v}; }
};

class Store;

// A host function reads its arguments and writes its results (as raw
// slot bits); an error it returns ends the call as a trap carrying it.
using HostFunction = std::function<Status(Store&, std::span<const uint64_t> args,
                                          std::span<uint64_t> results)>;

struct Instance;

struct FuncInst {
  FuncType type;
  uint32_t type_id = 0;         // canonical signature within the store
  Instance* instance = nullptr; // null for host functions
  uint32_t defined_index = 0;   // within instance->module->functions
  HostFunction host;
};

struct TableInst {
  TableType type;
  std::vector<uint64_t> elements;
};

struct MemoryInst {
  MemoryType type;
  std::vector<uint8_t> data;
  uint32_t pages() const { return static_cast<uint32_t>(data.size() / 65536); }
};

struct GlobalInst {
  GlobalType type;
  uint64_t value = 0;
};

struct Extern {
  ExternKind kind = ExternKind::Func;
  uint32_t func = 0;  // store address
  TableInst* table = nullptr;
  MemoryInst* memory = nullptr;
  GlobalInst* global = nullptr;
};

struct Instance {
  std::shared_ptr<const Module> module;
  std::vector<uint32_t> funcs;  // store addresses, by function index
  std::vector<TableInst*> tables;
  std::vector<MemoryInst*> memories;
  std::vector<GlobalInst*> globals;
  std::vector<uint32_t> type_ids;  // canonical id of each type index
  std::vector<std::vector<uint64_t>> elems;  // emptied when dropped
  std::vector<bool> data_dropped;
  std::map<std::string, Extern, std::less<>> exports;

  std::optional<Extern> find_export(std::string_view name) const;
};

// A return point of the interpreter's own call stack.
struct CallFrame {
  const uint32_t* pc;
  uint64_t* fp;
  Instance* inst;
};

class Store {
 public:
  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Adds a host function; returns its store address.
  uint32_t add_host_function(FuncType type, HostFunction fn);
  TableInst* add_table(TableType type);
  MemoryInst* add_memory(MemoryType type);
  GlobalInst* add_global(GlobalType type, uint64_t value);

  // Links `module` against `imports` (one per import, in order), runs its
  // segments and start function. A trap during start-up is an error with a
  // Trap payload; the instance stays owned by the store.
  Result<Instance*> instantiate(std::shared_ptr<const Module> module,
                                std::span<const Extern> imports);

  // Calls a function by store address with checked argument types.
  Result<std::vector<Value>> invoke(uint32_t func, std::span<const Value> args);

  const FuncInst& func(uint32_t address) const { return funcs_[address]; }
  // While a host function runs: the instance whose code called it (null
  // when the host called it directly), so it can reach that memory.
  Instance* caller() const { return caller_; }
  uint32_t type_id(const FuncType& type);

  // Interruption: a run traps with Interrupted once *counter reaches
  // deadline, checked on function entry and loop back-edges.
  void set_interrupt(const std::atomic<uint64_t>* counter, uint64_t deadline) {
    interrupt_counter_ = counter;
    interrupt_deadline_ = deadline;
  }
  // Fuel: when set, every function entry and loop iteration spends some,
  // and a run that has none left traps with OutOfFuel.
  void set_fuel(std::optional<uint64_t> fuel) { fuel_ = fuel; }
  std::optional<uint64_t> fuel() const { return fuel_; }

  // Limits of the engine: value-stack slots and call depth.
  void set_stack_limits(size_t slots, size_t depth) {
    stack_slots_ = slots;
    max_depth_ = depth;
  }
  // Largest memory in pages that memory.grow may reach.
  void set_memory_limit_pages(uint32_t pages) { memory_limit_pages_ = pages; }
  // How many memories, tables and instances this store may hold in all;
  // instantiation that would pass one fails before anything is created.
  void set_object_limits(uint32_t memories, uint32_t tables, uint32_t instances) {
    max_memories_ = memories;
    max_tables_ = tables;
    max_instances_ = instances;
  }
  // Whether the interruption deadline has been reached; host functions
  // that wait poll this.
  bool interrupted() const {
    return interrupt_counter_->load(std::memory_order_relaxed) >= interrupt_deadline_;
  }

  // What the embedder hands its host functions for one run.
  void set_host_data(void* data) { host_data_ = data; }
  void* host_data() const { return host_data_; }

 private:
  friend class Interpreter;
  Status run_segments(Instance& inst);

  std::vector<FuncInst> funcs_;
  std::vector<std::unique_ptr<TableInst>> tables_;
  std::vector<std::unique_ptr<MemoryInst>> memories_;
  std::vector<std::unique_ptr<GlobalInst>> globals_;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::vector<FuncType> canonical_types_;

  const std::atomic<uint64_t>* interrupt_counter_;
  uint64_t interrupt_deadline_ = UINT64_MAX;
  std::optional<uint64_t> fuel_;
  size_t stack_slots_ = 1 << 20;
  size_t max_depth_ = 20000;
  uint32_t memory_limit_pages_ = 65536;
  uint32_t max_memories_ = UINT32_MAX;
  uint32_t max_tables_ = UINT32_MAX;
  uint32_t max_instances_ = UINT32_MAX;
  void* host_data_ = nullptr;
  // Allocated on first use and never cleared: the interpreter writes every
  // slot before reading it, so pages a run does not reach stay untouched.
  std::unique_ptr<uint64_t[]> stack_;
  size_t stack_size_ = 0;
  std::unique_ptr<CallFrame[]> frames_;
  size_t frames_size_ = 0;
  int nesting_ = 0;
  Instance* caller_ = nullptr;
};

}  // namespace qm::wasm
