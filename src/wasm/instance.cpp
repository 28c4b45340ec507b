/*
 * Builds instances inside a store and formats trap errors. Functions live by value in funcs_ and
 * are named by their index there (a store address), while tables, memories, globals and instances
 * are heap objects, so pointers to them stay valid as the vectors grow. instantiate checks imports
 * and store limits first, then creates the module's own objects, exports and element references,
 * and registers the instance. Only after that does it copy segments and run the start function, so
 * a trap there still leaves the instance owned by the store.
 */
#include "wasm/instance.h"

#include <fmt/format.h>

#include <cstring>

#include "wasm/limits.h"

namespace qm::wasm {

namespace {
// Never advanced, so with the default deadline of UINT64_MAX interrupted() stays false until
// set_interrupt replaces it.
const std::atomic<uint64_t> kNeverInterrupted{0};
}

const char* trap_message(TrapCode code) {
  switch (code) {
    case TrapCode::Unreachable: return "unreachable executed";
    case TrapCode::MemoryOutOfBounds: return "out of bounds memory access";
    case TrapCode::TableOutOfBounds: return "out of bounds table access";
    case TrapCode::IndirectCallToNull: return "indirect call to a null element";
    case TrapCode::SignatureMismatch: return "indirect call signature mismatch";
    case TrapCode::IntegerOverflow: return "integer overflow";
    case TrapCode::DivisionByZero: return "integer divide by zero";
    case TrapCode::InvalidConversion: return "invalid conversion to integer";
    case TrapCode::StackExhausted: return "call stack exhausted";
    case TrapCode::NullReference: return "null reference";
    case TrapCode::Interrupted: return "interrupted";
    case TrapCode::OutOfFuel: return "all fuel consumed";
    case TrapCode::HostError: return "host function failed";
  }
  // Reached only for a value outside the listed enumerators.
  return "trap";
}

Error make_trap(TrapCode code, const std::string& where) {
  std::string text = trap_message(code);
  // For example, StackExhausted with where "function 1 (down)" yields "call stack exhausted in
  // function 1 (down)".
  if (!where.empty()) text += " in " + where;
  return Error::with_payload(std::move(text), Trap{code});
}

std::optional<Extern> Instance::find_export(std::string_view name) const {
  auto it = exports.find(name);
  if (it == exports.end()) return std::nullopt;
  return it->second;
}

Store::Store() : interrupt_counter_(&kNeverInterrupted) {}
Store::~Store() = default;

// A linear search, so equal signatures from different modules share one id: the first () -> ()
// seen gets id 0, and later ones return 0 without being appended.
uint32_t Store::type_id(const FuncType& type) {
  for (size_t i = 0; i < canonical_types_.size(); ++i)
    if (canonical_types_[i] == type) return static_cast<uint32_t>(i);
  canonical_types_.push_back(type);
  return static_cast<uint32_t>(canonical_types_.size() - 1);
}

uint32_t Store::add_host_function(FuncType type, HostFunction fn) {
  FuncInst f;
  // The id is taken before type is moved from.
  f.type_id = type_id(type);
  f.type = std::move(type);
  f.host = std::move(fn);
  funcs_.push_back(std::move(f));
  return static_cast<uint32_t>(funcs_.size() - 1);
}

TableInst* Store::add_table(TableType type) {
  auto t = std::make_unique<TableInst>();
  t->type = type;
  // Slots start as 0, the null reference.
  t->elements.assign(type.limits.min, 0);
  tables_.push_back(std::move(t));
  return tables_.back().get();
}

MemoryInst* Store::add_memory(MemoryType type) {
  auto m = std::make_unique<MemoryInst>();
  m->type = type;
  // Widened before multiplying, because 65536 pages times 65536 bytes is 2^32 and would wrap in 32
  // bits.
  m->data.assign(static_cast<size_t>(type.limits.min) * 65536, 0);
  memories_.push_back(std::move(m));
  return memories_.back().get();
}

GlobalInst* Store::add_global(GlobalType type, uint64_t value) {
  auto g = std::make_unique<GlobalInst>();
  g->type = type;
  g->value = value;
  globals_.push_back(std::move(g));
  return globals_.back().get();
}

namespace {

// An import of limits `want` accepts an actual object with `size` and
// maximum `max`.
bool limits_match(uint64_t size, std::optional<uint32_t> max, const Limits& want) {
  // Example: wanting min 1, max 2 rejects an object with max 3, and also one with no max at all.
  if (size < want.min) return false;
  if (want.max) {
    if (!max || *max > *want.max) return false;
  }
  return true;
}

uint64_t eval_const(const ConstExpr& e, const Instance& inst) {
  std::vector<uint64_t> stack;
  for (const ConstInstr& in : e.code) {
    switch (in.op) {
      // The four const opcodes push their raw payload bits.
      case 0x41: case 0x42: case 0x43: case 0x44: stack.push_back(in.value); break;
      case 0x23: stack.push_back(inst.globals[in.value]->value); break;
      case 0xd0: stack.push_back(0); break;
      // ref.func stores the store address plus one, keeping 0 for null: address 4 becomes 5.
      case 0xd2: stack.push_back(uint64_t{inst.funcs[in.value]} + 1); break;
      // Every other opcode is a binary operator that pops b and updates a in place; the i32 forms
      // truncate, so 0xffffffff + 1 gives 0.
      default: {
        uint64_t b = stack.back();
        stack.pop_back();
        uint64_t& a = stack.back();
        switch (in.op) {
          case 0x6a: a = static_cast<uint32_t>(a + b); break;
          case 0x6b: a = static_cast<uint32_t>(a - b); break;
          case 0x6c: a = static_cast<uint32_t>(a * b); break;
          case 0x7c: a = a + b; break;
          case 0x7d: a = a - b; break;
          case 0x7e: a = a * b; break;
        }
      }
    }
  }
  // An empty expression evaluates to 0.
  return stack.empty() ? 0 : stack.back();
}

}  // namespace

Result<Instance*> Store::instantiate(std::shared_ptr<const Module> module,
                                     std::span<const Extern> imports) {
  const Module& m = *module;
  if (!m.threaded) return Error("the module's code is not ready to run");
  if (imports.size() != m.imports.size())
    return Error(fmt::format("expected {} imports, got {}", m.imports.size(), imports.size()));
  // The i-th extern answers the i-th import, and its kind must match before its type is compared.
  for (size_t i = 0; i < imports.size(); ++i) {
    const Import& im = m.imports[i];
    const Extern& ex = imports[i];
    auto incompatible = [&] {
      return Error(fmt::format("incompatible import type for \"{}\" \"{}\"", im.module, im.name));
    };
    if (ex.kind != im.kind) return incompatible();
    switch (im.kind) {
      case ExternKind::Func:
        // Function imports compare whole signatures, not canonical ids.
        if (funcs_[ex.func].type != m.types[im.type_index]) return incompatible();
        break;
      case ExternKind::Table:
        if (ex.table->type.elem != im.table.elem ||
            !limits_match(ex.table->elements.size(), ex.table->type.limits.max, im.table.limits))
          return incompatible();
        break;
      case ExternKind::Memory:
        if (!limits_match(ex.memory->pages(), ex.memory->type.limits.max, im.memory.limits))
          return incompatible();
        break;
      case ExternKind::Global:
        if (ex.global->type.type != im.global.type || ex.global->type.mut != im.global.mut)
          return incompatible();
        break;
    }
  }
  // These limits are checked before anything is created, so a refusal leaves the store as it was.
  if (instances_.size() >= max_instances_)
    return Error(fmt::format("instance limit of {} reached", max_instances_));
  if (memories_.size() + m.memories.size() > max_memories_)
    return Error(fmt::format("memory limit of {} reached", max_memories_));
  if (tables_.size() + m.tables.size() > max_tables_)
    return Error(fmt::format("table limit of {} reached", max_tables_));
  for (const TableType& t : m.tables)
    if (t.limits.min > kMaxTableSize) return Error("table too large");
  for (const MemoryType& t : m.memories)
    if (t.limits.min > memory_limit_pages_) return Error(fmt::format("memory minimum of {} pages exceeds the limit of {} pages", t.limits.min, memory_limit_pages_));

  auto owned = std::make_unique<Instance>();
  Instance& inst = *owned;
  inst.module = module;
  // Each of the module's type indexes maps to its canonical id in this store.
  for (const FuncType& t : m.types) inst.type_ids.push_back(type_id(t));
  // Imports take the lowest indexes of each index space, so this loop must run first: with two
  // imported functions, defined function 0 gets function index 2.
  for (size_t i = 0; i < imports.size(); ++i) {
    const Extern& ex = imports[i];
    switch (ex.kind) {
      case ExternKind::Func: inst.funcs.push_back(ex.func); break;
      case ExternKind::Table: inst.tables.push_back(ex.table); break;
      case ExternKind::Memory: inst.memories.push_back(ex.memory); break;
      case ExternKind::Global: inst.globals.push_back(ex.global); break;
    }
  }
  for (uint32_t i = 0; i < m.functions.size(); ++i) {
    FuncInst f;
    f.type = m.types[m.functions[i].type_index];
    f.type_id = inst.type_ids[m.functions[i].type_index];
    // Points into the heap-allocated instance, which stays at the same address once owned is moved
    // into instances_.
    f.instance = &inst;
    f.defined_index = i;
    funcs_.push_back(std::move(f));
    inst.funcs.push_back(static_cast<uint32_t>(funcs_.size() - 1));
  }
  for (const TableType& t : m.tables) inst.tables.push_back(add_table(t));
  for (const MemoryType& t : m.memories) inst.memories.push_back(add_memory(t));
  // Initialisers run in order and read inst.globals and inst.funcs, so they can use imported
  // globals and functions.
  for (const Global& g : m.globals) inst.globals.push_back(add_global(g.type, eval_const(g.init, inst)));
  for (const Export& e : m.exports) {
    Extern ex;
    ex.kind = e.kind;
    switch (e.kind) {
      case ExternKind::Func: ex.func = inst.funcs[e.index]; break;
      case ExternKind::Table: ex.table = inst.tables[e.index]; break;
      case ExternKind::Memory: ex.memory = inst.memories[e.index]; break;
      case ExternKind::Global: ex.global = inst.globals[e.index]; break;
    }
    inst.exports.emplace(e.name, ex);
  }
  // Element references are evaluated here, once every function has its store address.
  for (const ElemSegment& s : m.elems) {
    std::vector<uint64_t> refs;
    refs.reserve(s.init.size());
    for (const ConstExpr& e : s.init) refs.push_back(eval_const(e, inst));
    inst.elems.push_back(std::move(refs));
  }
  inst.data_dropped.assign(m.datas.size(), false);
  // The instance is registered before segments and start run, so it stays owned by the store even
  // when they trap.
  instances_.push_back(std::move(owned));

  TRY(run_segments(inst));
  // The start index counts imported functions too, hence the lookup through inst.funcs.
  if (m.start) TRY(invoke(inst.funcs[*m.start], {}));
  return &inst;
}

Status Store::run_segments(Instance& inst) {
  const Module& m = *inst.module;
  for (size_t i = 0; i < m.elems.size(); ++i) {
    const ElemSegment& s = m.elems[i];
    if (s.mode == SegmentMode::Active) {
      // Truncated to 32 bits and then widened, so the addition below cannot overflow: 0xffffffff +
      // 3 is simply compared in 64 bits.
      uint64_t offset = static_cast<uint32_t>(eval_const(s.offset, inst));
      TableInst& t = *inst.tables[s.table];
      const auto& refs = inst.elems[i];
      // Checked before copying, so a failing segment writes none of its own entries, though
      // earlier segments stay written.
      if (offset + refs.size() > t.elements.size()) return make_trap(TrapCode::TableOutOfBounds);
      std::copy(refs.begin(), refs.end(), t.elements.begin() + static_cast<ptrdiff_t>(offset));
    }
    // Only passive segments keep their references; active and other non-passive ones are emptied
    // here.
    if (s.mode != SegmentMode::Passive) inst.elems[i] = {};
  }
  for (size_t i = 0; i < m.datas.size(); ++i) {
    const DataSegment& s = m.datas[i];
    if (s.mode != SegmentMode::Active) continue;
    uint64_t offset = static_cast<uint32_t>(eval_const(s.offset, inst));
    MemoryInst& mem = *inst.memories[s.memory];
    if (offset + s.bytes.size() > mem.data.size()) return make_trap(TrapCode::MemoryOutOfBounds);
    if (!s.bytes.empty()) std::memcpy(mem.data.data() + offset, s.bytes.data(), s.bytes.size());
    // An active data segment counts as dropped once its bytes are copied.
    inst.data_dropped[i] = true;
  }
  return {};
}

}  // namespace qm::wasm
