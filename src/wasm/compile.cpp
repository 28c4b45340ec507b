// Validation and translation. Module-level rules are checked first; then
// each function body is read once, checked with the full operand-stack
// typing and translated into pre-decoded code in the same pass.
//
// Translation maps the operand stack onto frame slots whose positions are
// known statically. A stack entry may stay "deferred": a local or a
// constant that is read where it lives instead of being copied to its
// stack slot first. Entries are written to their slots only where control
// flow merges (blocks, branches, calls, returns) or when the local they
// name is about to change.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "wasm/code.h"
#include "wasm/limits.h"
#include "wasm/module.h"
#include "wasm/reader.h"

namespace qm::wasm {
namespace {

// An operand of unknown type, from the stack-polymorphic state after an
// unconditional branch.
constexpr ValType kUnknown = static_cast<ValType>(0);

// Numeric and vector types: what untyped select accepts.
bool is_num(ValType t) {
  return t == ValType::I32 || t == ValType::I64 || t == ValType::F32 || t == ValType::F64 ||
         t == ValType::V128 || t == kUnknown;
}

constexpr char kSimdRefusal[] = "SIMD128 (vector instructions) is not supported";

Error invalid(const std::string& what) { return Error(what); }

// ---------------------------------------------------------------------------
// Module-level checks.

struct ModuleContext {
  const Module& m;
  // By function index: whether code may name it with ref.func.
  std::vector<bool> declared_funcs;
  void declare(uint64_t func) {
    // Out-of-range indices are refused where they appear.
    if (func < declared_funcs.size()) declared_funcs[func] = true;
  }
};

Status check_limits(const Limits& l, uint64_t range, const char* what) {
  if (l.min > range) return invalid(fmt::format("{} size must be at most {}", what, range));
  if (l.max) {
    if (*l.max > range) return invalid(fmt::format("{} size must be at most {}", what, range));
    if (*l.max < l.min) return invalid("size minimum must not be greater than maximum");
  }
  return {};
}

// Type-checks a constant expression. `visible_globals` is how many globals
// it may read.
Status check_const_expr(const ModuleContext& c, const ConstExpr& e, ValType expected,
                        uint32_t visible_globals) {
  std::vector<ValType> stack;
  for (const ConstInstr& in : e.code) {
    switch (in.op) {
      case 0x41: stack.push_back(ValType::I32); break;
      case 0x42: stack.push_back(ValType::I64); break;
      case 0x43: stack.push_back(ValType::F32); break;
      case 0x44: stack.push_back(ValType::F64); break;
      case 0xfd0c: stack.push_back(ValType::V128); break;
      case 0xd0: stack.push_back(static_cast<ValType>(in.value)); break;
      case 0xd2:
        if (in.value >= c.m.func_type_indices.size())
          return invalid(fmt::format("unknown function {}", in.value));
        stack.push_back(ValType::FuncRef);
        break;
      case 0x23: {
        if (in.value >= visible_globals) return invalid(fmt::format("unknown global {}", in.value));
        const GlobalType& g = c.m.all_globals[in.value];
        if (g.mut) return invalid("constant expression required");
        stack.push_back(g.type);
        break;
      }
      default: {  // extended-constant arithmetic
        ValType t = in.op <= 0x6c ? ValType::I32 : ValType::I64;
        if (stack.size() < 2 || stack.back() != t || stack[stack.size() - 2] != t)
          return invalid("type mismatch");
        stack.pop_back();
        break;
      }
    }
  }
  if (stack.size() != 1 || stack[0] != expected) return invalid("type mismatch");
  return {};
}

Status check_module(ModuleContext& c) {
  const Module& m = c.m;
  auto type_ok = [&](uint32_t index) -> Status {
    if (index >= m.types.size()) return invalid(fmt::format("unknown type {}", index));
    return {};
  };
  for (const Import& im : m.imports) {
    if (im.kind == ExternKind::Func) TRY(type_ok(im.type_index));
    if (im.kind == ExternKind::Table) TRY(check_limits(im.table.limits, UINT32_MAX, "table"));
    if (im.kind == ExternKind::Memory) TRY(check_limits(im.memory.limits, 65536, "memory"));
  }
  for (const Function& f : m.functions) TRY(type_ok(f.type_index));
  for (const TableType& t : m.tables) TRY(check_limits(t.limits, UINT32_MAX, "table"));
  if (m.all_memories.size() > 1) return invalid("multiple memories");
  for (const MemoryType& t : m.memories) TRY(check_limits(t.limits, 65536, "memory"));

  // Functions that code may name with ref.func: those named outside
  // function bodies (exports, element segments, global initialisers).
  c.declared_funcs.assign(m.func_type_indices.size(), false);
  for (const Export& e : m.exports)
    if (e.kind == ExternKind::Func) c.declare(e.index);
  for (const ElemSegment& s : m.elems)
    for (const ConstExpr& e : s.init)
      for (const ConstInstr& in : e.code)
        if (in.op == 0xd2) c.declare(in.value);
  for (const Global& g : m.globals)
    for (const ConstInstr& in : g.init.code)
      if (in.op == 0xd2) c.declare(in.value);

  for (const Global& g : m.globals)
    TRY(check_const_expr(c, g.init, g.type.type, m.num_imported_globals));

  // The first export whose name an earlier one already has: sorting by
  // name, then position, puts each repeat right after its first use.
  std::vector<std::pair<std::string_view, size_t>> names;
  names.reserve(m.exports.size());
  for (size_t i = 0; i < m.exports.size(); ++i) names.emplace_back(m.exports[i].name, i);
  std::sort(names.begin(), names.end());
  size_t first_repeat = SIZE_MAX;
  for (size_t i = 1; i < names.size(); ++i)
    if (names[i].first == names[i - 1].first) first_repeat = std::min(first_repeat, names[i].second);
  for (size_t i = 0; i < m.exports.size(); ++i) {
    const Export& e = m.exports[i];
    if (i == first_repeat) return invalid("duplicate export name");
    size_t limit = 0;
    switch (e.kind) {
      case ExternKind::Func: limit = m.func_type_indices.size(); break;
      case ExternKind::Table: limit = m.all_tables.size(); break;
      case ExternKind::Memory: limit = m.all_memories.size(); break;
      case ExternKind::Global: limit = m.all_globals.size(); break;
    }
    if (e.index >= limit) return invalid(fmt::format("unknown export index {}", e.index));
  }
  if (m.start) {
    if (*m.start >= m.func_type_indices.size()) return invalid("unknown function");
    const FuncType& t = m.func_type(*m.start);
    if (!t.params.empty() || !t.results.empty()) return invalid("start function");
  }
  const uint32_t visible_globals = m.num_imported_globals;
  for (const ElemSegment& s : m.elems) {
    if (s.mode == SegmentMode::Active) {
      if (s.table >= m.all_tables.size()) return invalid(fmt::format("unknown table {}", s.table));
      if (m.all_tables[s.table].elem != s.type) return invalid("type mismatch");
      TRY(check_const_expr(c, s.offset, ValType::I32, visible_globals));
    }
    for (const ConstExpr& e : s.init) TRY(check_const_expr(c, e, s.type, visible_globals));
  }
  for (const DataSegment& s : m.datas) {
    if (s.mode == SegmentMode::Active) {
      if (s.memory >= m.all_memories.size()) return invalid(fmt::format("unknown memory {}", s.memory));
      TRY(check_const_expr(c, s.offset, ValType::I32, visible_globals));
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Function bodies.

struct Entry {
  enum Kind : uint8_t { Home, Local, Const };
  ValType type;
  Kind kind;
  uint32_t local;  // Local: its slot
  uint64_t value;  // Const: its bits
};

using BlockType = std::pair<const std::vector<ValType>*, const std::vector<ValType>*>;

struct Ctrl {
  uint8_t opcode;  // 0x02 block, 0x03 loop, 0x04 if, 0x05 else, 0 function
  const std::vector<ValType>* params;
  const std::vector<ValType>* results;
  uint32_t height;  // operand count below the frame's parameters
  bool unreachable = false;  // stack-polymorphic after a branch
  bool dead = false;         // inside code that cannot run: nothing emitted
  uint32_t loop_pc = 0;
  // Words to patch with the end position, chained through the code: each
  // holds the position of the one before until the end is known (no
  // allocation per block).
  uint32_t fixups = UINT32_MAX;
  uint32_t else_fixup = UINT32_MAX;
  uint32_t fuel_word = UINT32_MAX;
  uint64_t instr_at_start = 0;

  const std::vector<ValType>& label_types() const { return opcode == 0x03 ? *params : *results; }
};

// The code being emitted into a module's `code`: the vector is grown in
// large steps ahead of the words written and cut to length at the end, so
// appending a word is a compare and a store (push_back stayed a call in
// every emitting function).
class CodeBuffer {
 public:
  explicit CodeBuffer(std::vector<uint32_t>& words) : words_(words), size_(words.size()) {}
  size_t size() const { return size_; }
  uint32_t& operator[](size_t i) { return words_[i]; }
  void push_back(uint32_t w) {
    if (size_ == words_.size()) grow();
    words_[size_++] = w;
  }
  // Drops the words from `n` on; `n` is at most size().
  void resize(size_t n) { size_ = n; }
  // Cuts the vector to the words written.
  void finish() { words_.resize(size_); }

 private:
  // Zeroes a step at a time, staying within the room reserved while there
  // is some.
  [[gnu::noinline]] void grow() {
    size_t want = size_ + std::max<size_t>(size_ / 2, 16384);
    if (words_.capacity() > size_) want = std::min(want, words_.capacity());
    words_.resize(want);
  }

  std::vector<uint32_t>& words_;
  size_t size_;
};

// A label of the br_table being translated, by depth.
struct BrTarget {
  uint32_t stamp = 0;  // the table that last named it
  bool moves = false;
  uint32_t stub = UINT32_MAX;  // code that moves the values, then branches
};

// Buffers reused from one function to the next.
struct Scratch {
  std::vector<ValType> local_types;
  std::vector<Entry> vals;
  std::vector<Ctrl> ctrls;
  std::vector<uint32_t> br_depths;
  std::vector<BrTarget> br_targets;
  uint32_t br_stamp = 0;
};

class FunctionCompiler {
 public:
  FunctionCompiler(const ModuleContext& c, Module& m, uint32_t defined_index,
                   std::span<const uint8_t> body, size_t body_base, CodeBuffer& code, Scratch& scratch)
      : c_(c), m_(m), f_(m.functions[defined_index]), r_(body, body_base), code_(code),
        local_types_(scratch.local_types), vals_(scratch.vals), ctrls_(scratch.ctrls),
        br_depths_(scratch.br_depths), br_targets_(scratch.br_targets), br_stamp_(scratch.br_stamp) {
    local_types_.clear();
    vals_.clear();
    ctrls_.clear();
  }

  Status run();

 private:
  // --- stack typing -------------------------------------------------------
  Ctrl& top() { return ctrls_.back(); }
  uint32_t size() const { return static_cast<uint32_t>(vals_.size()); }
  // Whether code is emitted here; kept in step with the top frame.
  bool live() const { return live_; }
  void sync_live() { live_ = !ctrls_.empty() && !ctrls_.back().unreachable && !ctrls_.back().dead; }
  uint32_t home(uint32_t pos) const { return num_locals_ + pos; }

  void push(ValType t) { push_entry({t, Entry::Home, 0, 0}); }
  [[gnu::always_inline]] void push_entry(Entry e) {
    if (e.kind != Entry::Home) {
      // Deferred entries stay within a short window at the top, so the
      // scans below cost little however deep the stack grows.
      if (size() > lowest_deferred_ + kDeferredWindow) materialize_all();
      lowest_deferred_ = std::min(lowest_deferred_, size());
    }
    vals_.push_back(e);
    if (size() > max_height_) max_height_ = size();
  }
  Result<Entry> pop() {
    if (size() == top().height) {
      if (top().unreachable) return Entry{kUnknown, Entry::Home, 0, 0};
      return r_.error("type mismatch: operand stack underflow");
    }
    Entry e = vals_.back();
    vals_.pop_back();
    return e;
  }
  [[gnu::always_inline]] Result<Entry> pop(ValType expected) {
    if (size() > top().height && vals_.back().type == expected) {
      Entry e = vals_.back();
      vals_.pop_back();
      return e;
    }
    return pop_general(expected);
  }
  // The same into `e`, for the hottest callers: an Entry returned in a
  // Result is written field by field and read back whole, which stalls.
  [[gnu::always_inline]] Status pop_to(Entry& e, ValType expected) {
    if (size() > top().height && vals_.back().type == expected) {
      e = vals_.back();
      vals_.pop_back();
      return {};
    }
    e = TRY(pop_general(expected));
    return {};
  }
  [[gnu::noinline]] Result<Entry> pop_general(ValType expected) {
    Entry e = TRY(pop());
    if (e.type != expected && e.type != kUnknown && expected != kUnknown)
      return r_.error(fmt::format("type mismatch: expected {}, found {}", val_type_name(expected),
                                  val_type_name(e.type)));
    return e;
  }
  Status pop_values(const std::vector<ValType>& types) {
    for (size_t i = types.size(); i-- > 0;) TRY(pop(types[i]));
    return {};
  }
  // Checks the top of the stack against `types` without popping. On the
  // polymorphic stack, missing operands appear as values of unknown type.
  [[gnu::always_inline]] Status check_top(const std::vector<ValType>& types) {
    // Most labels and signatures take no value or one, and find it there.
    const size_t n = types.size();
    if (n == 0) return {};
    if (n == 1 && size() > top().height && vals_.back().type == types[0]) return {};
    return check_top_general(types);
  }
  [[gnu::noinline]] Status check_top_general(const std::vector<ValType>& types) {
    uint32_t n = static_cast<uint32_t>(types.size());
    uint32_t avail = size() - top().height;
    if (avail < n) {
      if (!top().unreachable) return r_.error("type mismatch: operand stack underflow");
      vals_.insert(vals_.begin() + top().height, n - avail, Entry{kUnknown, Entry::Home, 0, 0});
      if (size() > max_height_) max_height_ = size();
    }
    for (uint32_t k = 0; k < n; ++k) {
      ValType t = vals_[size() - n + k].type;
      if (t != types[k] && t != kUnknown)
        return r_.error(fmt::format("type mismatch: expected {}, found {}", val_type_name(types[k]),
                                    val_type_name(t)));
    }
    return {};
  }
  void push_ctrl(uint8_t opcode, const std::vector<ValType>* params,
                 const std::vector<ValType>* results) {
    // Built in place: a copy from the stack read back bytes just written
    // one field at a time.
    Ctrl& c = ctrls_.emplace_back();
    c.opcode = opcode;
    c.height = size();
    c.params = params;
    c.results = results;
    c.instr_at_start = instr_count_;
    sync_live();
    for (ValType t : *ctrls_.back().params) push(t);
  }
  void set_unreachable() {
    vals_.resize(top().height);
    top().unreachable = true;
    live_ = false;
  }

  // --- emission -----------------------------------------------------------
  uint32_t pc() const { return static_cast<uint32_t>(code_.size()); }
  [[gnu::always_inline]] void op(Op o) {
    producer_ = UINT32_MAX;
    last_copy_ = UINT32_MAX;
    if (live()) code_.push_back(static_cast<uint32_t>(o));
  }
  [[gnu::always_inline]] void word(uint32_t w) {
    if (live()) code_.push_back(w);
  }
  // Marks the instruction just emitted (starting at `start`) as writing the
  // new top of stack through its operand word `dst_word`.
  void produced(uint32_t start, uint32_t dst_word) {
    if (!live()) return;
    producer_ = start;
    producer_dst_ = dst_word;
    producer_pos_ = size() - 1;
  }
  // Also called where a branch may land: nothing emitted before it may be
  // merged with what comes after.
  void no_producer() {
    producer_ = UINT32_MAX;
    last_copy_ = UINT32_MAX;
  }

  void emit_const_to(uint32_t dst, ValType t, uint64_t bits) {
    if (t == ValType::I32 || t == ValType::F32) {
      op(Op::Const32);
      word(dst);
      word(static_cast<uint32_t>(bits));
    } else {
      op(Op::Const64);
      word(dst);
      word(static_cast<uint32_t>(bits));
      word(static_cast<uint32_t>(bits >> 32));
    }
  }
  void emit_copy(uint32_t dst, uint32_t src) {
    if (dst == src) return;
    if (live() && last_copy_ != UINT32_MAX && last_copy_ + 3 == pc()) {
      // Moves come in runs (arguments, branch values): two in one step.
      code_[last_copy_] = static_cast<uint32_t>(Op::Copy2);
      word(dst);
      word(src);
      producer_ = last_copy_ = UINT32_MAX;
      return;
    }
    op(Op::Copy);
    word(dst);
    word(src);
    if (live()) last_copy_ = pc() - 3;
  }
  // Writes the entry at stack position `pos` to its slot.
  void materialize(Entry& e, uint32_t pos) {
    if (e.kind == Entry::Local) emit_copy(home(pos), e.local);
    else if (e.kind == Entry::Const) emit_const_to(home(pos), e.type, e.value);
    e.kind = Entry::Home;
  }
  [[gnu::noinline]] void materialize_all() {
    for (uint32_t i = std::min(lowest_deferred_, size()); i < size(); ++i) materialize(vals_[i], i);
    lowest_deferred_ = size();
  }
  void materialize_top(uint32_t n) {
    for (uint32_t i = size() - n; i < size(); ++i) materialize(vals_[i], i);
  }
  // The slot to read an operand popped from position `pos` from.
  uint32_t read_slot(Entry& e, uint32_t pos) {
    if (e.kind == Entry::Local) return e.local;
    if (e.kind == Entry::Const) materialize(e, pos);
    return home(pos);
  }

  // A word that will hold the target of a branch to label `depth`.
  void target_word(uint32_t depth) {
    Ctrl& c = ctrls_[ctrls_.size() - 1 - depth];
    if (c.opcode == 0x03) {
      word(c.loop_pc);
    } else {
      uint32_t at = pc();
      word(0);
      if (live()) add_fixup(c, at);
    }
  }
  void add_fixup(Ctrl& c, uint32_t at) {
    code_[at] = c.fixups;
    c.fixups = at;
  }
  void resolve_fixups(uint32_t chain, uint32_t target) {
    while (chain != UINT32_MAX) {
      uint32_t next = code_[chain];
      code_[chain] = target;
      chain = next;
    }
  }
  bool is_loop(uint32_t depth) const { return ctrls_[ctrls_.size() - 1 - depth].opcode == 0x03; }
  // Emits the copies a branch to `depth` needs; true if there were any.
  bool branch_moves_needed(uint32_t depth) {
    const Ctrl& c = ctrls_[ctrls_.size() - 1 - depth];
    uint32_t n = static_cast<uint32_t>(c.label_types().size());
    for (uint32_t k = 0; k < n; ++k) {
      const Entry& e = vals_[size() - n + k];
      if (e.kind != Entry::Home || size() - n + k != c.height + k) return true;
    }
    return false;
  }
  void emit_branch_moves(uint32_t depth) {
    const Ctrl& c = ctrls_[ctrls_.size() - 1 - depth];
    uint32_t n = static_cast<uint32_t>(c.label_types().size());
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t pos = size() - n + k;
      const Entry& e = vals_[pos];
      uint32_t dst = home(c.height + k);
      if (e.kind == Entry::Const) emit_const_to(dst, e.type, e.value);
      else emit_copy(dst, e.kind == Entry::Local ? e.local : home(pos));
    }
  }

  Result<uint32_t> read_label() {
    uint32_t depth = TRY(r_.u32());
    if (depth >= ctrls_.size()) return r_.error("unknown label");
    return depth;
  }
  Result<BlockType> read_block_type();
  Status read_memarg(uint32_t natural_align_log2, uint32_t& offset);
  Status need_memory() {
    if (m_.all_memories.empty()) return r_.error("unknown memory 0");
    return {};
  }
  Status need_table(uint32_t t) {
    if (t >= m_.all_tables.size()) return r_.error(fmt::format("unknown table {}", t));
    return {};
  }
  Status need_zero_byte() {
    uint8_t b = TRY(r_.byte());
    if (b != 0) return r_.error("zero byte expected");
    return {};
  }

  Status instruction(uint8_t opcode);
  Status simd(uint32_t op);
 public:
  bool uses_simd() const { return uses_simd_; }
 private:
  Status prefixed(uint32_t sub);
  Status unary(Op o, ValType in, ValType out);
  Status binary(Op o, ValType in, ValType out);
  // If the last instruction computed entry `e` (at stack position `pos`)
  // with operation `o` of the form `dst src imm`, removes it and hands back
  // its source slot and immediate for the consumer to fold in.
  bool take_producer(Op o, const Entry& e, uint32_t pos, uint32_t& src, uint32_t& imm);
  Status load(Op o, ValType out, uint32_t align);
  Status store(Op o, ValType in, uint32_t align);
  Status branch_if(uint32_t depth);
  Status end_block();
  void emit_return();
  Status call(uint32_t func);

  const ModuleContext& c_;
  Module& m_;
  Function& f_;
  Reader r_;
  CodeBuffer& code_;
  std::vector<ValType>& local_types_;
  uint32_t num_locals_ = 0;
  std::vector<Entry>& vals_;
  std::vector<Ctrl>& ctrls_;
  std::vector<uint32_t>& br_depths_;
  std::vector<BrTarget>& br_targets_;
  uint32_t& br_stamp_;
  uint32_t max_height_ = 0;
  uint64_t instr_count_ = 0;
  bool live_ = false;
  bool uses_simd_ = false;
  // Every stack entry below this position is in its slot.
  uint32_t lowest_deferred_ = 0;
  static constexpr uint32_t kDeferredWindow = 64;
  uint32_t producer_ = UINT32_MAX;  // start of the last value-producing op
  uint32_t producer_dst_ = 0;
  uint32_t producer_pos_ = 0;
  uint32_t last_copy_ = UINT32_MAX;  // start of the Copy just emitted
};

const std::vector<ValType> kNoTypes;
const std::vector<ValType> kSingleTypes[] = {
    {ValType::I32}, {ValType::I64}, {ValType::F32},       {ValType::F64},
    {ValType::FuncRef}, {ValType::ExternRef}, {ValType::V128}};

Result<BlockType> FunctionCompiler::read_block_type() {
  if (r_.at_end()) return r_.error("unexpected end");
  uint8_t b = *r_.here();
  if (b == 0x40) {
    TRY(r_.byte());
    return BlockType{&kNoTypes, &kNoTypes};
  }
  if (b == 0x7f || b == 0x7e || b == 0x7d || b == 0x7c || b == 0x7b || b == 0x70 || b == 0x6f) {
    TRY(r_.byte());
    if (b == 0x7b) uses_simd_ = true;
    int i = b == 0x70 ? 4 : b == 0x6f ? 5 : b == 0x7b ? 6 : 0x7f - b;
    return BlockType{&kNoTypes, &kSingleTypes[i]};
  }
  int64_t index = TRY(r_.s33());
  if (index < 0 || static_cast<uint64_t>(index) >= m_.types.size())
    return r_.error("unknown type");
  const FuncType& t = m_.types[static_cast<size_t>(index)];
  return BlockType{&t.params, &t.results};
}

Status FunctionCompiler::read_memarg(uint32_t natural, uint32_t& offset) {
  uint32_t align = TRY(r_.u32());
  if (align >= 32) return r_.error("malformed memop flags");
  offset = TRY(r_.u32());
  if (align > natural) return r_.error("alignment must not be larger than natural");
  return need_memory();
}

Status FunctionCompiler::unary(Op o, ValType in, ValType out) {
  Entry a;
  TRY(pop_to(a, in));
  uint32_t pos = size();
  uint32_t src = 0, shift = 0;
  if (o == Op::I32WrapI64 && take_producer(Op::I64ShrUImm, a, pos, src, shift)) {
    // The high half of an i64 (a tag, a carry) in one operation.
    uint32_t start = pc();
    op(Op::I32WrapI64ShrUImm);
    word(home(pos));
    word(src);
    word(shift);
    push(out);
    produced(start, start + 1);
    return {};
  }
  uint32_t sa = read_slot(a, pos);
  uint32_t start = pc();
  op(o);
  word(home(pos));
  word(sa);
  push(out);
  produced(start, start + 1);
  return {};
}

// The immediate form of a binary operation, if it has one.
Op imm_form(Op o, bool& has) {
  has = true;
  switch (o) {
#define QM_X(name, type) \
  case Op::name: return Op::name##Imm;
    QM_WASM_IMM_OPS(QM_X)
#undef QM_X
    default: has = false; return o;
  }
}

Status FunctionCompiler::binary(Op o, ValType in, ValType out) {
  Entry b, a;
  TRY(pop_to(b, in));
  TRY(pop_to(a, in));
  uint32_t pos = size();
  uint32_t sa = read_slot(a, pos);
  bool has_imm = false;
  Op imm = imm_form(o, has_imm);
  uint32_t start = pc();
  uint32_t src = 0, first = 0;
  if (b.kind == Entry::Const && o == Op::I32Add && a.kind == Entry::Home &&
      take_producer(Op::I32AddImm, a, pos, src, first)) {
    // (x + c1) + c2 is one addition of c1 + c2 (both wrap alike).
    start = pc();
    op(Op::I32AddImm);
    word(home(pos));
    word(src);
    word(first + static_cast<uint32_t>(b.value));
  } else if (b.kind == Entry::Const && has_imm) {
    start = pc();
    op(imm);
    word(home(pos));
    word(sa);
    word(static_cast<uint32_t>(b.value));
    if (in == ValType::I64) word(static_cast<uint32_t>(b.value >> 32));
  } else {
    uint32_t sb = read_slot(b, pos + 1);
    start = pc();
    op(o);
    word(home(pos));
    word(sa);
    word(sb);
  }
  push(out);
  produced(start, start + 1);
  return {};
}

bool FunctionCompiler::take_producer(Op o, const Entry& e, uint32_t pos, uint32_t& src, uint32_t& imm) {
  if (!live() || e.kind != Entry::Home || producer_ == UINT32_MAX || producer_pos_ != pos ||
      producer_dst_ != producer_ + 1 || code_[producer_] != static_cast<uint32_t>(o) ||
      code_[producer_ + 1] != home(pos))
    return false;
  src = code_[producer_ + 2];
  imm = code_[producer_ + 3];
  code_.resize(producer_);
  no_producer();
  return true;
}

Status FunctionCompiler::load(Op o, ValType out, uint32_t align) {
  uint32_t offset = 0;
  TRY(read_memarg(align, offset));
  Entry a;
  TRY(pop_to(a, ValType::I32));
  uint32_t pos = size();
  // An address computed as `x + constant` just for this access is folded
  // into it.
  uint32_t sa = 0, add = 0;
  if (!take_producer(Op::I32AddImm, a, pos, sa, add)) sa = read_slot(a, pos);
  uint32_t start = pc();
  op(o);
  word(home(pos));
  word(sa);
  word(add);
  word(offset);
  push(out);
  produced(start, start + 1);
  return {};
}

Status FunctionCompiler::store(Op o, ValType in, uint32_t align) {
  uint32_t offset = 0;
  TRY(read_memarg(align, offset));
  Entry v, a;
  TRY(pop_to(v, in));
  TRY(pop_to(a, ValType::I32));
  uint32_t pos = size();
  uint32_t sa = 0, add = 0;
  // The address's producer is the last instruction only when the value
  // is a local or a constant that emitted nothing since.
  if (v.kind == Entry::Home || !take_producer(Op::I32AddImm, a, pos, sa, add)) sa = read_slot(a, pos);
  uint32_t sv = read_slot(v, pos + 1);
  op(o);
  word(sa);
  word(sv);
  word(add);
  word(offset);
  return {};
}

Status FunctionCompiler::call(uint32_t func) {
  if (func >= m_.func_type_indices.size()) return r_.error(fmt::format("unknown function {}", func));
  const FuncType& t = m_.func_type(func);
  uint32_t n = static_cast<uint32_t>(t.params.size());
  TRY(check_top(t.params));
  if (live()) materialize_top(n);
  TRY(pop_values(t.params));
  uint32_t base = home(size());
  if (func < m_.num_imported_funcs) {
    op(Op::CallImport);
    word(func);
  } else {
    op(Op::Call);
    word(func - m_.num_imported_funcs);
  }
  word(base);
  for (ValType r : t.results) push(r);
  return {};
}

Status FunctionCompiler::branch_if(uint32_t depth) {
  Entry cond;
  TRY(pop_to(cond, ValType::I32));
  uint32_t pos = size();
  const Ctrl& target = ctrls_[ctrls_.size() - 1 - depth];
  const auto& types = target.label_types();
  TRY(check_top(types));
  // What stays on the stack has the label's types, even when it came from
  // the polymorphic stack.
  for (size_t k = 0; k < types.size(); ++k) vals_[size() - types.size() + k].type = types[k];
  if (!live()) return {};
  const bool loop = is_loop(depth);
  if (!branch_moves_needed(depth)) {
    // A comparison computed just for this branch becomes one operation.
    if (producer_ != UINT32_MAX && cond.kind == Entry::Home && producer_pos_ == pos &&
        producer_dst_ == producer_ + 1) {
      Op prev = static_cast<Op>(code_[producer_]);
      Op fused = Op::Count;
      switch (prev) {
#define QM_X(name)                                                      \
  case Op::name: fused = loop ? Op::BrIf##name##Loop : Op::BrIf##name; break; \
  case Op::name##Imm: fused = loop ? Op::BrIf##name##ImmLoop : Op::BrIf##name##Imm; break;
        QM_WASM_BRANCH_CMP_OPS(QM_X)
#undef QM_X
        default: break;
      }
      if (fused != Op::Count) {
        uint32_t a = code_[producer_ + 2], b = code_[producer_ + 3];
        code_.resize(producer_);
        op(fused);
        word(a);
        word(b);
        target_word(depth);
        return {};
      }
      if (prev == Op::I32Eqz) {
        uint32_t a = code_[producer_ + 2];
        code_.resize(producer_);
        op(loop ? Op::BrIfNotLoop : Op::BrIfNot);
        word(a);
        target_word(depth);
        return {};
      }
    }
    uint32_t sc = read_slot(cond, pos);
    op(loop ? Op::BrIfLoop : Op::BrIf);
    word(sc);
    target_word(depth);
    return {};
  }
  uint32_t sc = read_slot(cond, pos);
  op(Op::BrIfNot);
  word(sc);
  uint32_t skip = pc();
  word(0);
  emit_branch_moves(depth);
  op(loop ? Op::BrLoop : Op::Br);
  target_word(depth);
  code_[skip] = pc();
  return {};
}

void FunctionCompiler::emit_return() {
  const std::vector<ValType>& results = *ctrls_[0].results;
  uint32_t n = static_cast<uint32_t>(results.size());
  if (n == 0) {
    op(Op::Return);
  } else if (n == 1) {
    Entry& e = vals_[size() - 1];
    if (e.kind == Entry::Home && producer_ != UINT32_MAX && producer_pos_ == size() - 1) {
      // The value's producer writes the result slot itself.
      code_[producer_dst_] = 0;
      op(Op::Return);
      return;
    }
    uint32_t s = read_slot(e, size() - 1);
    op(Op::Return1);
    word(s);
  } else {
    materialize_top(n);
    op(Op::ReturnN);
    word(home(size() - n));
    word(n);
  }
}

Status FunctionCompiler::end_block() {
  Ctrl& c = top();
  TRY(check_top((*c.results)));
  if (size() != c.height + (*c.results).size()) return r_.error("type mismatch: values remain on the stack");
  if (c.opcode == 0) {
    uint32_t n = static_cast<uint32_t>((*c.results).size());
    if (c.fixups != UINT32_MAX) {
      // Branches to the function's own label land on one return sequence.
      if (live()) materialize_top(n);
      no_producer();
      resolve_fixups(c.fixups, pc());
      c.unreachable = c.dead = false;
      sync_live();
      vals_.clear();
      for (ValType t : (*c.results)) push(t);
    }
    if (live()) emit_return();
    ctrls_.pop_back();
    sync_live();
    return {};
  }
  if (c.opcode == 0x04 && (*c.params) != (*c.results))
    return r_.error("type mismatch: if without else must leave its parameters");
  if (live()) materialize_top(static_cast<uint32_t>((*c.results).size()));
  no_producer();
  Ctrl done = std::move(ctrls_.back());
  ctrls_.pop_back();
  sync_live();
  uint32_t end = pc();
  resolve_fixups(done.fixups, end);
  if (done.else_fixup != UINT32_MAX) code_[done.else_fixup] = end;
  if (done.fuel_word != UINT32_MAX)
    code_[done.fuel_word] = static_cast<uint32_t>(std::min<uint64_t>(instr_count_ - done.instr_at_start + 1, UINT32_MAX));
  vals_.resize(done.height);
  for (ValType t : (*done.results)) push(t);
  return {};
}

Status FunctionCompiler::run() {
  const FuncType& type = m_.types[f_.type_index];
  local_types_.assign(type.params.begin(), type.params.end());
  uint32_t groups = TRY(r_.count(kMaxLocals, "local declarations"));
  uint64_t total = local_types_.size();
  for (uint32_t i = 0; i < groups; ++i) {
    uint32_t n = TRY(r_.u32());
    total += n;
    if (total > kMaxLocals) return r_.error("too many locals");
    ValType t = static_cast<ValType>(TRY(r_.byte()));
    switch (t) {
      case ValType::I32: case ValType::I64: case ValType::F32: case ValType::F64:
      case ValType::FuncRef: case ValType::ExternRef: break;
      case ValType::V128: uses_simd_ = true; break;
      default: return r_.error("malformed value type");
    }
    local_types_.insert(local_types_.end(), n, t);
  }
  num_locals_ = static_cast<uint32_t>(local_types_.size());
  f_.entry = pc();
  f_.num_params = static_cast<uint32_t>(type.params.size());
  f_.num_locals = num_locals_;
  Ctrl fc;
  fc.opcode = 0;
  fc.height = 0;
  fc.params = &kNoTypes;
  fc.results = &type.results;
  ctrls_.push_back(std::move(fc));
  sync_live();
  const size_t code_limit = 64 * static_cast<size_t>(f_.body_size) + 1024;
  while (!ctrls_.empty()) {
    if (r_.at_end()) return r_.error("unexpected end of section or function");
    uint8_t opcode = r_.next_byte();  // not at the end: checked above
    ++instr_count_;
    TRY(instruction(opcode));
    if (vals_.size() > kMaxOperandHeight) return r_.error("operand stack too deep");
    // Branches that move many values can make code grow faster than the
    // bytes read; a body that would blow up is refused.
    if (code_.size() - f_.entry > code_limit) return r_.error("function too large to translate");
  }
  if (!r_.at_end()) return r_.error("section size mismatch: operators after the final end");
  f_.frame_slots = num_locals_ + max_height_ + 1;
  f_.fuel_cost = static_cast<uint32_t>(std::min<uint64_t>(instr_count_, UINT32_MAX));
  return {};
}

// Numeric operations: their operand and result types follow from the
// opcode ranges of the instruction set.
struct NumType {
  ValType in, out;
  bool binary;
};
constexpr std::optional<NumType> num_type(uint8_t o) {
  using V = ValType;
  if (o == 0x45) return NumType{V::I32, V::I32, false};
  if (o >= 0x46 && o <= 0x4f) return NumType{V::I32, V::I32, true};
  if (o == 0x50) return NumType{V::I64, V::I32, false};
  if (o >= 0x51 && o <= 0x5a) return NumType{V::I64, V::I32, true};
  if (o >= 0x5b && o <= 0x60) return NumType{V::F32, V::I32, true};
  if (o >= 0x61 && o <= 0x66) return NumType{V::F64, V::I32, true};
  if (o >= 0x67 && o <= 0x69) return NumType{V::I32, V::I32, false};
  if (o >= 0x6a && o <= 0x78) return NumType{V::I32, V::I32, true};
  if (o >= 0x79 && o <= 0x7b) return NumType{V::I64, V::I64, false};
  if (o >= 0x7c && o <= 0x8a) return NumType{V::I64, V::I64, true};
  if (o >= 0x8b && o <= 0x91) return NumType{V::F32, V::F32, false};
  if (o >= 0x92 && o <= 0x98) return NumType{V::F32, V::F32, true};
  if (o >= 0x99 && o <= 0x9f) return NumType{V::F64, V::F64, false};
  if (o >= 0xa0 && o <= 0xa6) return NumType{V::F64, V::F64, true};
  switch (o) {
    case 0xa7: return NumType{V::I64, V::I32, false};
    case 0xa8: case 0xa9: return NumType{V::F32, V::I32, false};
    case 0xaa: case 0xab: return NumType{V::F64, V::I32, false};
    case 0xac: case 0xad: return NumType{V::I32, V::I64, false};
    case 0xae: case 0xaf: return NumType{V::F32, V::I64, false};
    case 0xb0: case 0xb1: return NumType{V::F64, V::I64, false};
    case 0xb2: case 0xb3: return NumType{V::I32, V::F32, false};
    case 0xb4: case 0xb5: return NumType{V::I64, V::F32, false};
    case 0xb6: return NumType{V::F64, V::F32, false};
    case 0xb7: case 0xb8: return NumType{V::I32, V::F64, false};
    case 0xb9: case 0xba: return NumType{V::I64, V::F64, false};
    case 0xbb: return NumType{V::F32, V::F64, false};
    case 0xc0: case 0xc1: return NumType{V::I32, V::I32, false};
    case 0xc2: case 0xc3: case 0xc4: return NumType{V::I64, V::I64, false};
  }
  return std::nullopt;
}

// The operation of a one-byte numeric opcode. The saturating truncations
// (0xfc prefix, listed as 0xfc00 and up) land on cases 0-7, which no
// one-byte numeric opcode uses; they are reached through `prefixed`.
constexpr Op numeric_op(uint8_t opcode) {
  Op o = Op::Count;
  switch (opcode) {
#define QM_X(name, opc, ...) \
  case (opc & 0xff): if (opc < 0x100) o = Op::name; break;
    QM_WASM_UNARY_OPS(QM_X)
    QM_WASM_BINARY_OPS(QM_X)
#undef QM_X
    default: break;
  }
  return o;
}

// Both, for every opcode, worked out while compiling: a lookup per
// instruction instead of a chain of range tests.
struct NumOp {
  NumType type;
  Op op;
};
constexpr auto kNumOps = [] {
  std::array<NumOp, 256> t{};
  for (int o = 0; o < 256; ++o) {
    auto n = num_type(static_cast<uint8_t>(o));
    t[o] = n ? NumOp{*n, numeric_op(static_cast<uint8_t>(o))} : NumOp{{kUnknown, kUnknown, false}, Op::Count};
  }
  return t;
}();

Status FunctionCompiler::instruction(uint8_t opcode) {
  switch (opcode) {
    case 0x00:  // unreachable
      op(Op::Unreachable);
      set_unreachable();
      return {};
    case 0x01: return {};  // nop
    case 0x02:
    case 0x03: {  // block, loop
      auto [params, results] = TRY(read_block_type());
      TRY(check_top(*params));
      if (ctrls_.size() > kMaxBlockDepth) return r_.error("blocks nested too deeply");
      if (live()) materialize_all();
      no_producer();
      TRY(pop_values(*params));
      bool was_live = live();
      push_ctrl(opcode, params, results);
      top().dead = !was_live;
      sync_live();
      if (opcode == 0x03) {
        top().loop_pc = pc();
        op(Op::LoopEntry);
        if (live()) top().fuel_word = pc();
        word(0);
      }
      return {};
    }
    case 0x04: {  // if
      auto [params, results] = TRY(read_block_type());
      if (ctrls_.size() > kMaxBlockDepth) return r_.error("blocks nested too deeply");
      Entry cond = TRY(pop(ValType::I32));
      TRY(check_top(*params));
      bool was_live = live();
      uint32_t sc = 0;
      if (was_live) {
        materialize_all();
        sc = read_slot(cond, size());
      }
      no_producer();
      TRY(pop_values(*params));
      uint32_t n = static_cast<uint32_t>(params->size());
      push_ctrl(opcode, params, results);
      top().dead = !was_live;
      sync_live();
      // The else arm needs the parameters as they were: keep a copy above
      // them and the condition.
      for (uint32_t k = 0; k < n; ++k) emit_copy(home(top().height + n + 1 + k), home(top().height + k));
      if (size() + n + 1 > max_height_) max_height_ = size() + n + 1;
      op(Op::BrIfNot);
      word(sc);
      if (live()) top().else_fixup = pc();
      word(0);
      return {};
    }
    case 0x05: {  // else
      Ctrl& c = top();
      if (c.opcode != 0x04) return r_.error("else without if");
      TRY(check_top((*c.results)));
      if (size() != c.height + (*c.results).size()) return r_.error("type mismatch: values remain on the stack");
      if (live()) {
        materialize_top(static_cast<uint32_t>((*c.results).size()));
        op(Op::Br);
        uint32_t at = pc();
        word(0);
        add_fixup(c, at);
      }
      no_producer();
      c.opcode = 0x05;
      c.unreachable = false;
      sync_live();
      if (c.else_fixup != UINT32_MAX) {
        code_[c.else_fixup] = pc();
        c.else_fixup = UINT32_MAX;
      }
      vals_.resize(c.height);
      for (ValType t : (*c.params)) push(t);
      uint32_t n = static_cast<uint32_t>((*c.params).size());
      for (uint32_t k = 0; k < n; ++k) emit_copy(home(c.height + k), home(c.height + n + 1 + k));
      return {};
    }
    case 0x0b: return end_block();
    case 0x0c: {  // br
      uint32_t depth = TRY(read_label());
      TRY(check_top(ctrls_[ctrls_.size() - 1 - depth].label_types()));
      if (live()) {
        emit_branch_moves(depth);
        op(is_loop(depth) ? Op::BrLoop : Op::Br);
        target_word(depth);
      }
      set_unreachable();
      return {};
    }
    case 0x0d: return branch_if(TRY(read_label()));
    case 0x0e: {  // br_table
      uint32_t n = TRY(r_.count(kMaxBrTableSize, "br_table targets"));
      std::vector<uint32_t>& depths = br_depths_;
      depths.resize(n + 1);
      for (uint32_t i = 0; i <= n; ++i) depths[i] = TRY(read_label());
      Entry index = TRY(pop(ValType::I32));
      uint32_t pos = size();
      size_t arity = ctrls_[ctrls_.size() - 1 - depths[n]].label_types().size();
      // Each distinct label is checked once, so a long table costs its
      // length, not its length times the label's arity. Labels are marked
      // with this table's stamp in a list by depth kept from one table to
      // the next, so no table allocates.
      if (br_targets_.size() < ctrls_.size()) br_targets_.resize(ctrls_.size());
      const uint32_t stamp = ++br_stamp_;
      for (uint32_t d : depths) {
        BrTarget& t = br_targets_[d];
        if (t.stamp == stamp) continue;
        const auto& types = ctrls_[ctrls_.size() - 1 - d].label_types();
        if (types.size() != arity) return r_.error("type mismatch: br_table arity");
        TRY(check_top(types));
        t = BrTarget{stamp, live() && branch_moves_needed(d), UINT32_MAX};
      }
      if (live()) {
        uint32_t si = read_slot(index, pos);
        op(Op::BrTable);
        word(si);
        word(n);
        uint32_t table = pc();
        for (uint32_t i = 0; i <= n; ++i) word(0);
        for (uint32_t i = 0; i <= n; ++i) {
          uint32_t d = depths[i];
          BrTarget& t = br_targets_[d];
          if (!t.moves) {
            Ctrl& c = ctrls_[ctrls_.size() - 1 - d];
            if (c.opcode == 0x03) code_[table + i] = c.loop_pc;
            else add_fixup(c, table + i);
            continue;
          }
          if (t.stub == UINT32_MAX) {
            t.stub = pc();
            emit_branch_moves(d);
            op(Op::Br);
            target_word(d);
          }
          code_[table + i] = t.stub;
        }
      }
      set_unreachable();
      return {};
    }
    case 0x0f:  // return
      TRY(check_top(*ctrls_[0].results));
      if (live()) emit_return();
      set_unreachable();
      return {};
    case 0x10: return call(TRY(r_.u32()));
    case 0x11: {  // call_indirect
      uint32_t type_index = TRY(r_.u32());
      uint32_t table = TRY(r_.u32());
      TRY(need_table(table));
      if (type_index >= m_.types.size()) return r_.error("unknown type");
      if (m_.all_tables[table].elem != ValType::FuncRef) return r_.error("type mismatch: table is not funcref");
      Entry index = TRY(pop(ValType::I32));
      const FuncType& t = m_.types[type_index];
      uint32_t n = static_cast<uint32_t>(t.params.size());
      TRY(check_top(t.params));
      uint32_t si = 0;
      if (live()) {
        // The index sits above the arguments, out of the way of their moves.
        si = read_slot(index, size());
        materialize_top(n);
      }
      TRY(pop_values(t.params));
      op(Op::CallIndirect);
      word(type_index);
      word(table);
      word(si);
      word(home(size()));
      for (ValType r : t.results) push(r);
      return {};
    }
    case 0x12: case 0x13: return r_.error("tail calls are not supported");
    case 0x06: case 0x07: case 0x08: case 0x09: case 0x18: case 0x19: case 0x0a:
      return r_.error("exception handling is not supported");
    case 0x1a: TRY(pop()); return {};  // drop
    case 0x1b:
    case 0x1c: {  // select, select t
      ValType want = kUnknown;
      if (opcode == 0x1c) {
        uint32_t n = TRY(r_.u32());
        if (n != 1) return r_.error("invalid result arity");
        uint8_t b = TRY(r_.byte());
        want = static_cast<ValType>(b);
        if (!is_num(want) && !is_reference(want)) return r_.error("malformed value type");
      }
      Entry cond = TRY(pop(ValType::I32));
      Entry b = TRY(pop(want));
      Entry a = TRY(pop(want));
      ValType t = want;
      if (opcode == 0x1b) {
        if (!is_num(a.type) || !is_num(b.type)) return r_.error("type mismatch: select needs numbers");
        if (a.type != kUnknown && b.type != kUnknown && a.type != b.type)
          return r_.error("type mismatch in select");
        t = a.type == kUnknown ? b.type : a.type;
      }
      uint32_t pos = size();
      uint32_t sa = read_slot(a, pos), sb = read_slot(b, pos + 1), sc = read_slot(cond, pos + 2);
      uint32_t start = pc();
      op(Op::Select);
      word(home(pos));
      word(sc);
      word(sa);
      word(sb);
      push(t);
      produced(start, start + 1);
      return {};
    }
    case 0x20: {  // local.get
      uint32_t x = TRY(r_.u32());
      if (x >= num_locals_) return r_.error("unknown local");
      push_entry({local_types_[x], Entry::Local, x, 0});
      return {};
    }
    case 0x21:
    case 0x22: {  // local.set, local.tee
      uint32_t x = TRY(r_.u32());
      if (x >= num_locals_) return r_.error("unknown local");
      Entry v{};
      TRY(pop_to(v, local_types_[x]));
      uint32_t pos = size();
      if (live()) {
        // Entries still reading this local must take its old value first.
        bool moved = false;
        for (uint32_t i = std::min(lowest_deferred_, size()); i < size(); ++i) {
          if (vals_[i].kind == Entry::Local && vals_[i].local == x) {
            materialize(vals_[i], i);
            moved = true;
          }
        }
        if (moved) no_producer();
        if (v.kind == Entry::Home && producer_ != UINT32_MAX && producer_pos_ == pos) {
          code_[producer_dst_] = x;  // the producer writes the local directly
        } else if (v.kind == Entry::Const) {
          emit_const_to(x, v.type, v.value);
        } else if (v.kind == Entry::Local) {
          emit_copy(x, v.local);
        } else {
          emit_copy(x, home(pos));
        }
        no_producer();
      }
      if (opcode == 0x22) push_entry({local_types_[x], Entry::Local, x, 0});
      return {};
    }
    case 0x23: {  // global.get
      uint32_t g = TRY(r_.u32());
      if (g >= m_.all_globals.size()) return r_.error("unknown global");
      uint32_t start = pc();
      op(Op::GlobalGet);
      word(home(size()));
      word(g);
      push(m_.all_globals[g].type);
      produced(start, start + 1);
      return {};
    }
    case 0x24: {  // global.set
      uint32_t g = TRY(r_.u32());
      if (g >= m_.all_globals.size()) return r_.error("unknown global");
      if (!m_.all_globals[g].mut) return r_.error("global is immutable");
      Entry v = TRY(pop(m_.all_globals[g].type));
      uint32_t s = read_slot(v, size());
      op(Op::GlobalSet);
      word(g);
      word(s);
      return {};
    }
    case 0x25: {  // table.get
      uint32_t t = TRY(r_.u32());
      TRY(need_table(t));
      Entry i = TRY(pop(ValType::I32));
      uint32_t pos = size();
      uint32_t si = read_slot(i, pos);
      uint32_t start = pc();
      op(Op::TableGet);
      word(home(pos));
      word(t);
      word(si);
      push(m_.all_tables[t].elem);
      produced(start, start + 1);
      return {};
    }
    case 0x26: {  // table.set
      uint32_t t = TRY(r_.u32());
      TRY(need_table(t));
      Entry v = TRY(pop(m_.all_tables[t].elem));
      Entry i = TRY(pop(ValType::I32));
      uint32_t pos = size();
      uint32_t si = read_slot(i, pos), sv = read_slot(v, pos + 1);
      op(Op::TableSet);
      word(t);
      word(si);
      word(sv);
      return {};
    }
#define QM_X(name, opcode, mem_type, slot_type) \
  case opcode: return load(Op::name, opcode == 0x29 || (opcode >= 0x30 && opcode <= 0x35) ? ValType::I64 : opcode == 0x2a ? ValType::F32 : opcode == 0x2b ? ValType::F64 : ValType::I32, sizeof(mem_type) == 8 ? 3 : sizeof(mem_type) == 4 ? 2 : sizeof(mem_type) == 2 ? 1 : 0);
      QM_WASM_LOAD_OPS(QM_X)
#undef QM_X
#define QM_X(name, opcode, mem_type) \
  case opcode: return store(Op::name, opcode == 0x37 || opcode >= 0x3c ? ValType::I64 : opcode == 0x38 ? ValType::F32 : opcode == 0x39 ? ValType::F64 : ValType::I32, sizeof(mem_type) == 8 ? 3 : sizeof(mem_type) == 4 ? 2 : sizeof(mem_type) == 2 ? 1 : 0);
      QM_WASM_STORE_OPS(QM_X)
#undef QM_X
    case 0x3f: {  // memory.size
      TRY(need_zero_byte());
      TRY(need_memory());
      uint32_t start = pc();
      op(Op::MemorySize);
      word(home(size()));
      push(ValType::I32);
      produced(start, start + 1);
      return {};
    }
    case 0x40: {  // memory.grow
      TRY(need_zero_byte());
      TRY(need_memory());
      Entry d = TRY(pop(ValType::I32));
      uint32_t pos = size();
      uint32_t sd = read_slot(d, pos);
      op(Op::MemoryGrow);
      word(home(pos));
      word(sd);
      push(ValType::I32);
      return {};
    }
    case 0x41: push_entry({ValType::I32, Entry::Const, 0, static_cast<uint32_t>(TRY(r_.s32()))}); return {};
    case 0x42: push_entry({ValType::I64, Entry::Const, 0, static_cast<uint64_t>(TRY(r_.s64()))}); return {};
    case 0x43: push_entry({ValType::F32, Entry::Const, 0, TRY(r_.fixed32())}); return {};
    case 0x44: push_entry({ValType::F64, Entry::Const, 0, TRY(r_.fixed64())}); return {};
    // Reinterpretations keep the bits: only the type changes.
    case 0xbc: case 0xbd: case 0xbe: case 0xbf: {
      static const ValType from[4] = {ValType::F32, ValType::F64, ValType::I32, ValType::I64};
      static const ValType to[4] = {ValType::I32, ValType::I64, ValType::F32, ValType::F64};
      Entry e = TRY(pop(from[opcode - 0xbc]));
      e.type = to[opcode - 0xbc];
      push_entry(e);
      if (e.kind == Entry::Home && producer_ != UINT32_MAX) producer_pos_ = size() - 1;
      return {};
    }
    case 0xd0: {  // ref.null
      uint8_t b = TRY(r_.byte());
      if (b != 0x70 && b != 0x6f) return r_.error("malformed reference type");
      push_entry({static_cast<ValType>(b), Entry::Const, 0, 0});
      return {};
    }
    case 0xd1: {  // ref.is_null
      Entry e = TRY(pop());
      if (e.type != kUnknown && !is_reference(e.type)) return r_.error("type mismatch: reference expected");
      uint32_t pos = size();
      uint32_t s = read_slot(e, pos);
      uint32_t start = pc();
      op(Op::RefIsNull);
      word(home(pos));
      word(s);
      push(ValType::I32);
      produced(start, start + 1);
      return {};
    }
    case 0xd2: {  // ref.func
      uint32_t f = TRY(r_.u32());
      if (f >= m_.func_type_indices.size()) return r_.error(fmt::format("unknown function {}", f));
      if (!c_.declared_funcs[f]) return r_.error("undeclared function reference");
      uint32_t start = pc();
      op(Op::RefFunc);
      word(home(size()));
      word(f);
      push(ValType::FuncRef);
      produced(start, start + 1);
      return {};
    }
    case 0xfc: return prefixed(TRY(r_.u32()));
    case 0xfd: return simd(TRY(r_.u32()));
    case 0xfe: return r_.error("threads (atomic instructions) are not supported");
    default: break;
  }
  const NumOp& n = kNumOps[opcode];
  if (n.op == Op::Count) return r_.error(fmt::format("illegal opcode {:#04x}", opcode));
  return n.type.binary ? binary(n.op, n.type.in, n.type.out) : unary(n.op, n.type.in, n.type.out);
}

// Vector instructions are validated (their operand and result types, lane
// indices, alignment) but not translated: a module using them is refused
// once it has been checked.
Status FunctionCompiler::simd(uint32_t op) {
  using V = ValType;
  uses_simd_ = true;
  auto sig = [&](std::initializer_list<V> in, std::optional<V> out) -> Status {
    for (auto it = in.end(); it != in.begin();) TRY(pop(*--it));
    if (out) push(*out);
    return {};
  };
  auto lane = [&](uint32_t count) -> Status {
    uint8_t l = TRY(r_.byte());
    if (l >= count) return r_.error("invalid lane index");
    return {};
  };
  uint32_t offset = 0;
  if (op <= 0x0a) {  // loads
    static const uint8_t align[] = {4, 3, 3, 3, 3, 3, 3, 0, 1, 2, 3};
    TRY(read_memarg(align[op], offset));
    return sig({V::I32}, V::V128);
  }
  switch (op) {
    case 0x0b: TRY(read_memarg(4, offset)); return sig({V::I32, V::V128}, std::nullopt);
    case 0x0c: TRY(r_.take(16)); return sig({}, V::V128);
    case 0x0d:
      for (int i = 0; i < 16; ++i) TRY(lane(32));
      return sig({V::V128, V::V128}, V::V128);
    case 0x0e: return sig({V::V128, V::V128}, V::V128);
    case 0x0f: case 0x10: case 0x11: return sig({V::I32}, V::V128);
    case 0x12: return sig({V::I64}, V::V128);
    case 0x13: return sig({V::F32}, V::V128);
    case 0x14: return sig({V::F64}, V::V128);
    case 0x15: case 0x16: TRY(lane(16)); return sig({V::V128}, V::I32);
    case 0x17: TRY(lane(16)); return sig({V::V128, V::I32}, V::V128);
    case 0x18: case 0x19: TRY(lane(8)); return sig({V::V128}, V::I32);
    case 0x1a: TRY(lane(8)); return sig({V::V128, V::I32}, V::V128);
    case 0x1b: TRY(lane(4)); return sig({V::V128}, V::I32);
    case 0x1c: TRY(lane(4)); return sig({V::V128, V::I32}, V::V128);
    case 0x1d: TRY(lane(2)); return sig({V::V128}, V::I64);
    case 0x1e: TRY(lane(2)); return sig({V::V128, V::I64}, V::V128);
    case 0x1f: TRY(lane(4)); return sig({V::V128}, V::F32);
    case 0x20: TRY(lane(4)); return sig({V::V128, V::F32}, V::V128);
    case 0x21: TRY(lane(2)); return sig({V::V128}, V::F64);
    case 0x22: TRY(lane(2)); return sig({V::V128, V::F64}, V::V128);
    case 0x4d: return sig({V::V128}, V::V128);
    case 0x52: return sig({V::V128, V::V128, V::V128}, V::V128);
    case 0x53: return sig({V::V128}, V::I32);
    case 0x54: case 0x55: case 0x56: case 0x57:
    case 0x58: case 0x59: case 0x5a: case 0x5b: {
      uint32_t size_log2 = (op - 0x54) & 3;
      TRY(read_memarg(size_log2, offset));
      TRY(lane(16u >> size_log2));
      return op < 0x58 ? sig({V::I32, V::V128}, V::V128) : sig({V::I32, V::V128}, std::nullopt);
    }
    case 0x5c: TRY(read_memarg(2, offset)); return sig({V::I32}, V::V128);
    case 0x5d: TRY(read_memarg(3, offset)); return sig({V::I32}, V::V128);
    case 0x5e: case 0x5f: return sig({V::V128}, V::V128);
    default: break;
  }
  if (op >= 0x23 && op <= 0x51) return sig({V::V128, V::V128}, V::V128);
  // 0x60 onwards: u unary, b binary, r to i32, s shift by i32, - unused.
  static const char kShapes[] =
      "uuurrbbuuuusssbb" "bbbbuubbbbubuuuu" "uubrrbbuuuusssbb" "bbbbubbbbb-bbbbb"
      "uu-rr--uuuusssb-" "-b---bbbbbb-bbbb" "uu-rr--uuuusssb-" "-b---bbbbbbbbbbb"
      "uu-ubbbbbbbbuu-u" "bbbbbbbbuuuuuuuu";
  if (op >= 0x60 && op <= 0xff) {
    switch (kShapes[op - 0x60]) {
      case 'u': return sig({V::V128}, V::V128);
      case 'b': return sig({V::V128, V::V128}, V::V128);
      case 'r': return sig({V::V128}, V::I32);
      case 's': return sig({V::V128, V::I32}, V::V128);
      default: break;
    }
  }
  return r_.error(fmt::format("illegal opcode 0xfd {}", op));
}

Status FunctionCompiler::prefixed(uint32_t sub) {
  using V = ValType;
  if (sub <= 7) {
    static const Op ops[8] = {Op::I32TruncSatF32S, Op::I32TruncSatF32U, Op::I32TruncSatF64S,
                              Op::I32TruncSatF64U, Op::I64TruncSatF32S, Op::I64TruncSatF32U,
                              Op::I64TruncSatF64S, Op::I64TruncSatF64U};
    V in = (sub & 2) ? V::F64 : V::F32;
    V out = sub < 4 ? V::I32 : V::I64;
    return unary(ops[sub], in, out);
  }
  auto pop3 = [&](V a, V b, V c, uint32_t slots[3]) -> Status {
    Entry ec = TRY(pop(c));
    Entry eb = TRY(pop(b));
    Entry ea = TRY(pop(a));
    uint32_t pos = size();
    slots[0] = read_slot(ea, pos);
    slots[1] = read_slot(eb, pos + 1);
    slots[2] = read_slot(ec, pos + 2);
    return {};
  };
  uint32_t s[3];
  switch (sub) {
    case 8: {  // memory.init
      uint32_t seg = TRY(r_.u32());
      TRY(need_zero_byte());
      TRY(need_memory());
      if (!m_.data_count) return r_.error("data count section required");
      if (seg >= *m_.data_count) return r_.error(fmt::format("unknown data segment {}", seg));
      TRY(pop3(V::I32, V::I32, V::I32, s));
      op(Op::MemoryInit);
      word(seg);
      word(s[0]); word(s[1]); word(s[2]);
      return {};
    }
    case 9: {  // data.drop
      uint32_t seg = TRY(r_.u32());
      if (!m_.data_count) return r_.error("data count section required");
      if (seg >= *m_.data_count) return r_.error(fmt::format("unknown data segment {}", seg));
      op(Op::DataDrop);
      word(seg);
      return {};
    }
    case 10:  // memory.copy
      TRY(need_zero_byte());
      TRY(need_zero_byte());
      TRY(need_memory());
      TRY(pop3(V::I32, V::I32, V::I32, s));
      op(Op::MemoryCopy);
      word(s[0]); word(s[1]); word(s[2]);
      return {};
    case 11:  // memory.fill
      TRY(need_zero_byte());
      TRY(need_memory());
      TRY(pop3(V::I32, V::I32, V::I32, s));
      op(Op::MemoryFill);
      word(s[0]); word(s[1]); word(s[2]);
      return {};
    case 12: {  // table.init
      uint32_t seg = TRY(r_.u32());
      uint32_t t = TRY(r_.u32());
      TRY(need_table(t));
      if (seg >= m_.elems.size()) return r_.error(fmt::format("unknown elem segment {}", seg));
      if (m_.elems[seg].type != m_.all_tables[t].elem) return r_.error("type mismatch");
      TRY(pop3(V::I32, V::I32, V::I32, s));
      op(Op::TableInit);
      word(seg); word(t);
      word(s[0]); word(s[1]); word(s[2]);
      return {};
    }
    case 13: {  // elem.drop
      uint32_t seg = TRY(r_.u32());
      if (seg >= m_.elems.size()) return r_.error(fmt::format("unknown elem segment {}", seg));
      op(Op::ElemDrop);
      word(seg);
      return {};
    }
    case 14: {  // table.copy
      uint32_t dt = TRY(r_.u32());
      uint32_t st = TRY(r_.u32());
      TRY(need_table(dt));
      TRY(need_table(st));
      if (m_.all_tables[dt].elem != m_.all_tables[st].elem) return r_.error("type mismatch");
      TRY(pop3(V::I32, V::I32, V::I32, s));
      op(Op::TableCopy);
      word(dt); word(st);
      word(s[0]); word(s[1]); word(s[2]);
      return {};
    }
    case 15: {  // table.grow
      uint32_t t = TRY(r_.u32());
      TRY(need_table(t));
      Entry n = TRY(pop(V::I32));
      Entry init = TRY(pop(m_.all_tables[t].elem));
      uint32_t pos = size();
      uint32_t si = read_slot(init, pos), sn = read_slot(n, pos + 1);
      op(Op::TableGrow);
      word(home(pos)); word(t); word(si); word(sn);
      push(V::I32);
      return {};
    }
    case 16: {  // table.size
      uint32_t t = TRY(r_.u32());
      TRY(need_table(t));
      op(Op::TableSize);
      word(home(size()));
      word(t);
      push(V::I32);
      return {};
    }
    case 17: {  // table.fill
      uint32_t t = TRY(r_.u32());
      TRY(need_table(t));
      TRY(pop3(V::I32, m_.all_tables[t].elem, V::I32, s));
      op(Op::TableFill);
      word(t);
      word(s[0]); word(s[1]); word(s[2]);
      return {};
    }
    default: return r_.error(fmt::format("illegal opcode 0xfc {}", sub));
  }
}

}  // namespace

Status check_module_rules(const Module& m) {
  ModuleContext c{m, {}};
  return check_module(c);
}

Result<Module> compile_module(std::span<const uint8_t> bytes) {
  Module m = TRY(decode_module(bytes));
  ModuleContext c{m, {}};
  TRY(check_module(c));
  size_t body_bytes = 0;
  for (const Function& f : m.functions) body_bytes += f.body_size;
  // Code takes under one word per body byte; reserving that up front saves
  // copying it while it grows (pages never written cost nothing).
  m.code.reserve(body_bytes + 16);
  CodeBuffer code(m.code);
  Scratch scratch;
  bool uses_simd = false;
  for (const FuncType& t : m.types)
    for (const auto* list : {&t.params, &t.results})
      for (ValType v : *list) uses_simd = uses_simd || v == ValType::V128;
  for (const GlobalType& g : m.all_globals) uses_simd = uses_simd || g.type == ValType::V128;
  for (uint32_t i = 0; i < m.functions.size(); ++i) {
    const Function& f = m.functions[i];
    FunctionCompiler fc(c, m, i, bytes.subspan(f.body_offset, f.body_size), f.body_offset, code, scratch);
    auto st = fc.run();
    uses_simd = uses_simd || fc.uses_simd();
    if (!st.ok()) {
      std::string name = m.function_name(m.num_imported_funcs + i);
      return std::move(st).error().context(
          name.empty() ? fmt::format("function {}", m.num_imported_funcs + i)
                       : fmt::format("function {} ({})", m.num_imported_funcs + i, name));
    }
  }
  // Vector code is checked like the rest, so a module is refused for using
  // it only once it is known to be valid.
  if (uses_simd) return Error(kSimdRefusal);
  code.finish();
  thread_code(m);
  return m;
}

}  // namespace qm::wasm
