/*
 * Turns a translated Module into a self-checking file and back again. serialize_module writes
 * every part of the module in a fixed order through Writer, storing the code as operation numbers,
 * and wrap_serialized_payload puts a header in front: magic, format version, the engine's
 * compatibility bytes, the source digest, and the payload's length and SHA-256. deserialize_module
 * checks the header fields in that order and only then hands the payload to read_module.
 * read_module reads the same order back through Reader and checks every index. check_code then
 * checks the code's control flow before thread_code makes the module runnable.
 */
#include "wasm/serialize.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/digest.h"
#include "wasm/code.h"

namespace qm::wasm {

namespace {

// The first eight bytes of every file; anything else is refused as "not a serialised module".
constexpr char kMagic[8] = {'Q', 'M', 'C', 'W', 'A', 'S', 'M', 0};
// Read right after the magic; a file with any other value is refused before its engine bytes are
// read.
constexpr uint32_t kFormatVersion = 1;

// Integers are appended in the host's byte order, so a file is only read back on a host with the
// same order. Nothing here records which order was used.
class Writer {
 public:
  std::string out;
  void u8(uint8_t v) { out.push_back(static_cast<char>(v)); }
  void u32(uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
  void u64(uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }
  // Every byte string carries a u32 length prefix, which Reader::bytes reads back through
  // count(1).
  void bytes(std::string_view b) {
    u32(static_cast<uint32_t>(b.size()));
    out.append(b);
  }
  // Always five bytes: min, a presence flag and max, with 0 in place of an absent max, so every
  // limits record has the same width.
  void limits(const Limits& l) {
    u32(l.min);
    u8(l.max.has_value());
    u32(l.max.value_or(0));
  }
  // Each instruction takes twelve bytes (u32 op, u64 value), which is why Reader::expr counts them
  // with count(12).
  void expr(const ConstExpr& e) {
    u32(static_cast<uint32_t>(e.code.size()));
    for (const ConstInstr& i : e.code) {
      u32(i.op);
      u64(i.value);
    }
  }
  void types(const std::vector<ValType>& v) {
    u32(static_cast<uint32_t>(v.size()));
    for (ValType t : v) u8(static_cast<uint8_t>(t));
  }
};

// Reads fields from a byte span. Once any read runs past the end, `failed` stays set and every
// later read yields zero, so callers can read a whole record and test `failed` once.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  bool failed = false;
  size_t left() const { return b_.size() - pos_; }
  // A short read copies nothing and does not advance, so `pos_` never passes the end of the span.
  bool take(void* dst, size_t n) {
    if (failed || n > left()) return failed = true, false;
    // An empty vector's data() may be null, and memcpy wants real pointers
    // even for no bytes.
    if (n != 0) std::memcpy(dst, b_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  uint8_t u8() { uint8_t v = 0; take(&v, 1); return v; }
  uint32_t u32() { uint32_t v = 0; take(&v, 4); return v; }
  uint64_t u64() { uint64_t v = 0; take(&v, 8); return v; }
  // A count of items of at least `item_size` bytes each: never more than
  // what is left, so a damaged count cannot make us allocate.
  uint32_t count(size_t item_size) {
    // The product is done in 64 bits, so a count of 0xffffffff items of 24 bytes cannot wrap. Any
    // count larger than the remaining bytes could hold is refused before a vector is sized from
    // it.
    uint32_t n = u32();
    if (static_cast<uint64_t>(n) * item_size > left()) failed = true;
    return failed ? 0 : n;
  }
  std::string bytes() {
    uint32_t n = count(1);
    std::string s(n, '\0');
    take(s.data(), n);
    return s;
  }
  ValType val_type() {
    uint8_t v = u8();
    switch (v) {
      // Any byte outside these six fails the read instead of producing an enumerator the rest of
      // the code does not handle.
      case 0x7f: case 0x7e: case 0x7d: case 0x7c: case 0x70: case 0x6f: return static_cast<ValType>(v);
      default: failed = true; return ValType::I32;
    }
  }
  std::vector<ValType> types() {
    std::vector<ValType> v(count(1));
    for (ValType& t : v) t = val_type();
    return v;
  }
  // The max field is read even when its flag is clear, to stay in step with Writer::limits.
  Limits limits() {
    Limits l;
    l.min = u32();
    bool has_max = u8();
    uint32_t max = u32();
    if (has_max) l.max = max;
    return l;
  }
  ConstExpr expr() {
    ConstExpr e;
    // If the count fails the expression stays empty. check_const_expr then rejects it because it
    // does not leave exactly one value.
    e.code.resize(count(12));
    for (ConstInstr& i : e.code) {
      uint32_t op = u32();
      // The op is stored as a u32 but held in 16 bits, so larger values fail the read rather than
      // being cut down silently.
      if (op > 0xffff) failed = true;
      i.op = static_cast<uint16_t>(op);
      i.value = u64();
    }
    return e;
  }

 private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
};

using u32 = uint32_t;
using u64 = uint64_t;

// The header's 32 bytes for a source digest.
std::string source_field(std::string_view source_sha256) {
  // Longer digests are cut to 32 bytes and shorter ones are padded with zero bytes. Writing and
  // reading both go through this function, so the same source digest always yields the same field.
  std::string field(source_sha256.substr(0, 32));
  field.resize(32, '\0');
  return field;
}

// Simulates the value stack of a constant expression. Pushing operations add one and the binary
// operations replace two with one. For example, a push, a push and then a binary operation go 1,
// 2, 1 and are accepted. Global reads must name an earlier global and function references must
// name a known function.
Status check_const_expr(const ConstExpr& e, uint64_t globals, uint64_t funcs) {
  int depth = 0;
  for (const ConstInstr& i : e.code) {
    switch (i.op) {
      case 0x41: case 0x42: case 0x43: case 0x44: case 0xd0: ++depth; break;
      case 0x23: if (i.value >= globals) return Error("constant expression reads an unknown global"); ++depth; break;
      case 0xd2: if (i.value >= funcs) return Error("constant expression names an unknown function"); ++depth; break;
      case 0x6a: case 0x6b: case 0x6c: case 0x7c: case 0x7d: case 0x7e:
        // Needs two operands on the stack; a binary operation at depth 1 or 0 is refused rather
        // than underflowing.
        if (depth < 2) return Error("constant expression underflows");
        --depth;
        break;
      default: return Error("constant expression has an unknown operation");
    }
  }
  // A zero-length expression ends at depth 0 and is refused here.
  if (depth != 1) return Error("constant expression leaves no single value");
  return {};
}

// Checks the code of every function as the translator leaves it, so that
// the interpreter may trust it as it trusts its own output:
// - the functions' code runs from the first word to the last, one function
//   after another, each ending in an operation that does not fall through;
// - every operand names what its operation expects: a slot inside the
//   frame, a function, type, table, global or segment that exists, a
//   memory where the operation needs one; a call's arguments and results
//   fit in the frame above its base;
// - every branch lands on an instruction start of its own function, a loop
//   branch on a loop header, and no plain branch goes back but onto a loop
//   header: only loop headers and loop branches check for interruption and
//   spend fuel, so any other way back would make a loop no limit ends. For
//   the same reason every loop header and every function costs some fuel;
// - the typing rules the translator keeps that are visible in operands:
//   call_indirect through funcref tables only, table copies and table.init
//   between one element type, global.set on mutable globals only, returns
//   of the function's own number of results, segments only with a data
//   count.
// What the slots hold is not typed here: the interpreter checks a
// reference before it calls through it.
Status check_code(const Module& m) {
  const std::vector<u32>& code = m.code;
  // With no functions there may be no code. Otherwise the first function starts at word 0, and
  // each function ends where the next one begins. Together these make the functions cover the code
  // vector with no gaps.
  if (m.functions.empty() ? !code.empty() : m.functions[0].entry != 0)
    return Error("code outside the functions");
  const uint64_t total_funcs = m.func_type_indices.size();
  // This is filled across all functions, but each target is compared only to its own function's
  // [begin, end), so a branch cannot land in another function.
  std::vector<uint8_t> kind(code.size(), 0);  // 1 instruction start, 2 LoopEntry
  struct Target {
    u32 at;
    bool loop;  // must be a loop header
    u32 from;   // the branch
  };
  std::vector<Target> targets;
  for (size_t fi = 0; fi < m.functions.size(); ++fi) {
    const Function& f = m.functions[fi];
    const FuncType& type = m.types[f.type_index];
    // The frame holds parameters, then locals, then scratch slots, and results are written back
    // from slot 0. That is why frame_slots must cover both the locals and the result count.
    if (f.num_params != type.params.size() || f.num_locals < f.num_params || f.frame_slots < f.num_locals ||
        f.frame_slots < type.results.size())
      return Error(fmt::format("function {} has an inconsistent frame", fi));
    if (f.fuel_cost == 0) return Error(fmt::format("function {} costs no fuel", fi));
    u32 begin = f.entry;
    u32 end = fi + 1 < m.functions.size() ? m.functions[fi + 1].entry : static_cast<u32>(code.size());
    // Also refuses function entries that do not strictly increase.
    if (begin >= end || end > code.size()) return Error(fmt::format("function {} has no code", fi));
    targets.clear();
    u32 pc = begin;
    u32 last_op = 0;
    // Checks that a slot operand names a slot inside the current function's frame.
    auto slot = [&](uint64_t s) { return s < f.frame_slots; };
    // A call whose arguments and results sit at `base`.
    auto fits = [&](uint64_t base, const FuncType& callee) {
      // A call reuses its slots from `base` for both its arguments and its results, so the larger
      // of the two counts must fit. For example, base 6 with 2 params and 3 results needs
      // frame_slots of at least 9.
      return base + std::max(callee.params.size(), callee.results.size()) <= f.frame_slots;
    };
    while (pc < end) {
      u32 op = code[pc];
      if (op >= static_cast<u32>(Op::Count)) return Error(fmt::format("unknown operation at {}", pc));
      // Every word that starts an instruction is marked here. Operand words stay 0, so a branch
      // into the middle of an instruction is caught later.
      kind[pc] = op == static_cast<u32>(Op::LoopEntry) ? 2 : 1;
      last_op = op;
      // Gives one letter per operand word, which is what the switch below checks. A leading 'm'
      // means the operation needs a memory and is not an operand itself.
      const char* spec = kOperandKinds[op];
      u32 width = 0;
      if (op == static_cast<u32>(Op::BrTable)) {
        if (end - pc < 3) return Error("truncated br_table");
        // The layout is op, slot, n, then n+1 targets, the last of them the default. With n = 2
        // the instruction is 3 + 3 = 6 words long.
        uint64_t n = code[pc + 2];
        if (!slot(code[pc + 1]) || n + 1 > end - pc - 3) return Error("malformed br_table");
        for (uint64_t i = 0; i <= n; ++i) targets.push_back({code[pc + 3 + i], false, pc});
        width = static_cast<u32>(3 + n + 1);
      } else if (op == static_cast<u32>(Op::ReturnN)) {
        if (end - pc < 3) return Error("truncated return");
        // The two operands are a base slot and a count, and the block they name must lie inside
        // the frame. Both are widened to 64 bits so the sum cannot wrap.
        if (uint64_t{code[pc + 1]} + code[pc + 2] > f.frame_slots) return Error("return outside the frame");
        width = 3;
      } else {
        if (*spec == 'm') {
          if (m.all_memories.empty()) return Error("memory operation without a memory");
          ++spec;
        }
        // The width is the opcode word plus one word per remaining spec letter, so the loop below
        // can read the operands only after the length check passes.
        width = 1 + static_cast<u32>(std::char_traits<char>::length(spec));
        if (end - pc < width) return Error(fmt::format("truncated operation at {}", pc));
        for (u32 i = 0; spec[i]; ++i) {
          uint64_t v = code[pc + 1 + i];
          bool ok = true;
          switch (spec[i]) {
            case 'S': ok = slot(v); break;
            case 'B': ok = v <= f.frame_slots; break;
            // Branch targets are only collected here. They can point forward to instructions not
            // yet marked, so they are checked after the whole function has been scanned.
            case 'T': targets.push_back({static_cast<u32>(v), false, pc}); break;
            case 'L': targets.push_back({static_cast<u32>(v), true, pc}); break;
            case 'F': ok = v < m.functions.size(); break;
            case 'M': ok = v < m.num_imported_funcs; break;
            case 'N': ok = v < total_funcs; break;
            case 'Y': ok = v < m.types.size(); break;
            case 'X': ok = v < m.all_tables.size(); break;
            case 'G': ok = v < m.all_globals.size(); break;
            case 'D': ok = v < m.datas.size(); break;
            case 'E': ok = v < m.elems.size(); break;
            default: break;
          }
          if (!ok) return Error(fmt::format("operand out of range at {}", pc));
        }
      }
      // The operands are in range: what they name must suit the operation.
      const u32* w = &code[pc];
      // The word after a loop header is its fuel cost. A zero cost would let a loop spin with no
      // fuel spent.
      if (op == static_cast<u32>(Op::LoopEntry) && w[1] == 0)
        return Error(fmt::format("loop header at {} costs no fuel", pc));
      bool fit = true;
      // These lookups are safe only because the operand switch above has already range-checked
      // every index used here.
      switch (static_cast<Op>(op)) {
        case Op::Call: fit = fits(w[2], m.types[m.functions[w[1]].type_index]); break;
        case Op::CallImport: fit = fits(w[2], m.func_type(w[1])); break;
        case Op::CallIndirect: fit = fits(w[4], m.types[w[1]]) && m.all_tables[w[2]].elem == ValType::FuncRef; break;
        case Op::GlobalSet: fit = m.all_globals[w[1]].mut; break;
        case Op::TableCopy: fit = m.all_tables[w[1]].elem == m.all_tables[w[2]].elem; break;
        case Op::TableInit: fit = m.elems[w[1]].type == m.all_tables[w[2]].elem; break;
        case Op::MemoryInit: case Op::DataDrop: fit = m.data_count.has_value(); break;
        // Return carries at most one result. Return1 needs exactly one, and ReturnN needs its
        // count operand to match the type.
        case Op::Return: fit = type.results.size() <= 1; break;
        case Op::Return1: fit = type.results.size() == 1; break;
        case Op::ReturnN: fit = w[2] == type.results.size(); break;
        default: break;
      }
      if (!fit) return Error(fmt::format("operation at {} does not suit its operands", pc));
      pc += width;
    }
    // Only these operations end a function. Any other last operation would run on into the next
    // function's code.
    switch (static_cast<Op>(last_op)) {
      case Op::Unreachable: case Op::Br: case Op::BrLoop: case Op::BrTable: case Op::Return: case Op::Return1:
      case Op::ReturnN: break;
      default: return Error(fmt::format("function {} runs past its end", fi));
    }
    // Each target must be an instruction start inside this function, and a loop operand must land
    // on a LoopEntry.
    for (auto [t, loop, from] : targets) {
      if (t < begin || t >= end || kind[t] == 0 || (loop && kind[t] != 2))
        return Error(fmt::format("branch target {} of function {} is not an instruction", t, fi));
      // A target at or before its own branch must be a loop header, since only loop headers check
      // for interruption and spend fuel. For example, a Br at at+2 targeting at+2 is refused,
      // while one targeting the LoopEntry at `at` passes.
      if (t <= from && kind[t] != 2)
        return Error(fmt::format("branch at {} of function {} goes back past its loop header", from, fi));
    }
  }
  return {};
}

// Reads each section in exactly the order serialize_module writes them. Any index check that can
// fail early returns before the rest is read. A read that ran short is only reported as
// "truncated" once all sections have been read.
Result<Module> read_module(Reader& r) {
  Module m;
  m.types.resize(r.count(2));
  for (FuncType& t : m.types) {
    t.params = r.types();
    t.results = r.types();
  }
  m.imports.resize(r.count(10));
  for (Import& im : m.imports) {
    im.module = r.bytes();
    im.name = r.bytes();
    im.kind = static_cast<ExternKind>(r.u8());
    switch (im.kind) {
      case ExternKind::Func:
        im.type_index = r.u32();
        if (im.type_index >= m.types.size()) return Error("import of an unknown type");
        // Imported functions enter the function index space first, followed by the module's own
        // functions below. Table, memory and global imports are added to their all_* lists the
        // same way.
        m.func_type_indices.push_back(im.type_index);
        ++m.num_imported_funcs;
        break;
      case ExternKind::Table:
        im.table.elem = r.val_type();
        im.table.limits = r.limits();
        if (!is_reference(im.table.elem)) return Error("table of values");
        m.all_tables.push_back(im.table);
        ++m.num_imported_tables;
        break;
      case ExternKind::Memory:
        im.memory.limits = r.limits();
        m.all_memories.push_back(im.memory);
        ++m.num_imported_memories;
        break;
      case ExternKind::Global:
        im.global.type = r.val_type();
        im.global.mut = r.u8();
        m.all_globals.push_back(im.global);
        ++m.num_imported_globals;
        break;
      default: return Error("import of an unknown kind");
    }
  }
  m.functions.resize(r.count(24));
  for (Function& f : m.functions) {
    f.type_index = r.u32();
    if (f.type_index >= m.types.size()) return Error("function of an unknown type");
    m.func_type_indices.push_back(f.type_index);
    f.entry = r.u32();
    f.num_params = r.u32();
    f.num_locals = r.u32();
    f.frame_slots = r.u32();
    f.fuel_cost = r.u32();
  }
  m.tables.resize(r.count(10));
  for (TableType& t : m.tables) {
    t.elem = r.val_type();
    t.limits = r.limits();
    if (!is_reference(t.elem)) return Error("table of values");
    m.all_tables.push_back(t);
  }
  m.memories.resize(r.count(9));
  for (MemoryType& t : m.memories) {
    t.limits = r.limits();
    m.all_memories.push_back(t);
  }
  if (m.all_memories.size() > 1) return Error("more than one memory");
  // Taken after both imports and defined functions are counted, so constant expressions and
  // exports can refer to any function.
  const uint64_t funcs = m.func_type_indices.size();
  m.globals.resize(r.count(6));
  for (Global& g : m.globals) {
    g.type.type = r.val_type();
    g.type.mut = r.u8();
    g.init = r.expr();
    // Measured before this global is added to all_globals, so an initialiser can only read globals
    // that come earlier.
    TRY(check_const_expr(g.init, m.all_globals.size(), funcs));
    m.all_globals.push_back(g.type);
  }
  m.exports.resize(r.count(9));
  for (Export& e : m.exports) {
    e.name = r.bytes();
    e.kind = static_cast<ExternKind>(r.u8());
    e.index = r.u32();
    // An unknown kind gets a limit of 0, so every index fails and the export is refused.
    uint64_t limit = e.kind == ExternKind::Func     ? funcs
                     : e.kind == ExternKind::Table  ? m.all_tables.size()
                     : e.kind == ExternKind::Memory ? m.all_memories.size()
                     : e.kind == ExternKind::Global ? m.all_globals.size()
                                                    : 0;
    if (e.index >= limit) return Error("export of an unknown item");
  }
  if (r.u8()) {
    m.start = r.u32();
    // The start function must be an existing function whose type has no params and no results.
    if (*m.start >= funcs || m.func_type(*m.start) != FuncType{}) return Error("unusable start function");
  } else {
    // The placeholder word is read even without a start function, to keep later fields aligned.
    r.u32();
  }
  m.elems.resize(r.count(14));
  for (ElemSegment& s : m.elems) {
    s.mode = static_cast<SegmentMode>(r.u8());
    s.table = r.u32();
    s.offset = r.expr();
    s.type = r.val_type();
    if (!is_reference(s.type)) return Error("element segment of values");
    s.init.resize(r.count(4));
    for (ConstExpr& e : s.init) {
      e = r.expr();
      TRY(check_const_expr(e, m.all_globals.size(), funcs));
    }
    // Checked only after the whole segment is read. Offsets are checked only for active segments,
    // since others are not placed in a table.
    if (s.mode > SegmentMode::Declarative) return Error("element segment of an unknown mode");
    if (s.mode == SegmentMode::Active) {
      if (s.table >= m.all_tables.size()) return Error("element segment for an unknown table");
      TRY(check_const_expr(s.offset, m.all_globals.size(), funcs));
    }
  }
  m.datas.resize(r.count(13));
  for (DataSegment& s : m.datas) {
    s.mode = static_cast<SegmentMode>(r.u8());
    s.memory = r.u32();
    s.offset = r.expr();
    std::string b = r.bytes();
    s.bytes.assign(b.begin(), b.end());
    if (s.mode == SegmentMode::Active) {
      if (s.memory >= m.all_memories.size()) return Error("data segment for an unknown memory");
      TRY(check_const_expr(s.offset, m.all_globals.size(), funcs));
    } else if (s.mode != SegmentMode::Passive) {
      return Error("data segment of an unknown mode");
    }
  }
  // As with the start function, the value word is present even when the flag is clear.
  if (r.u8()) m.data_count = r.u32(); else r.u32();
  // When there is a data count it must equal the number of data segments read.
  if (m.data_count && *m.data_count != m.datas.size()) return Error("data count differs from the data segments");
  m.function_names.resize(r.count(8));
  for (auto& [index, name] : m.function_names) {
    index = r.u32();
    name = r.bytes();
  }
  m.code.resize(r.count(4));
  // The size comes from count(4), so this copy stays inside the remaining bytes. A failed count
  // gives zero words and copies nothing.
  r.take(m.code.data(), m.code.size() * 4);
  if (r.failed) return Error("truncated");
  // Nothing may follow the code, because the payload's length was already matched exactly by the
  // header.
  if (r.left() != 0) return Error("trailing bytes");
  // The checks above keep every index in range; the rules of the module
  // (types of constant expressions and segments, limits, exports, the
  // start function) are the translator's own.
  TRY(check_module_rules(m));
  // Runs on the code as stored, as operation numbers. thread_code changes it only after it passes.
  TRY(check_code(m));
  thread_code(m);
  return m;
}

}  // namespace

// Writes the sections in the same order read_module reads them. Every count is a u32, so the two
// stay in step.
std::string serialize_module(const Engine& engine, const Module& m, std::string_view source_sha256) {
  Writer w;
  w.u32(static_cast<uint32_t>(m.types.size()));
  for (const FuncType& t : m.types) {
    w.types(t.params);
    w.types(t.results);
  }
  w.u32(static_cast<uint32_t>(m.imports.size()));
  for (const Import& im : m.imports) {
    w.bytes(im.module);
    w.bytes(im.name);
    w.u8(static_cast<uint8_t>(im.kind));
    switch (im.kind) {
      case ExternKind::Func: w.u32(im.type_index); break;
      case ExternKind::Table: w.u8(static_cast<uint8_t>(im.table.elem)); w.limits(im.table.limits); break;
      case ExternKind::Memory: w.limits(im.memory.limits); break;
      case ExternKind::Global: w.u8(static_cast<uint8_t>(im.global.type)); w.u8(im.global.mut); break;
    }
  }
  w.u32(static_cast<uint32_t>(m.functions.size()));
  for (const Function& f : m.functions) {
    for (uint32_t v : {f.type_index, f.entry, f.num_params, f.num_locals, f.frame_slots, f.fuel_cost}) w.u32(v);
  }
  w.u32(static_cast<uint32_t>(m.tables.size()));
  for (const TableType& t : m.tables) {
    w.u8(static_cast<uint8_t>(t.elem));
    w.limits(t.limits);
  }
  w.u32(static_cast<uint32_t>(m.memories.size()));
  for (const MemoryType& t : m.memories) w.limits(t.limits);
  w.u32(static_cast<uint32_t>(m.globals.size()));
  for (const Global& g : m.globals) {
    w.u8(static_cast<uint8_t>(g.type.type));
    w.u8(g.type.mut);
    w.expr(g.init);
  }
  w.u32(static_cast<uint32_t>(m.exports.size()));
  for (const Export& e : m.exports) {
    w.bytes(e.name);
    w.u8(static_cast<uint8_t>(e.kind));
    w.u32(e.index);
  }
  w.u8(m.start.has_value());
  w.u32(m.start.value_or(0));
  w.u32(static_cast<uint32_t>(m.elems.size()));
  for (const ElemSegment& s : m.elems) {
    w.u8(static_cast<uint8_t>(s.mode));
    w.u32(s.table);
    w.expr(s.offset);
    w.u8(static_cast<uint8_t>(s.type));
    w.u32(static_cast<uint32_t>(s.init.size()));
    for (const ConstExpr& e : s.init) w.expr(e);
  }
  w.u32(static_cast<uint32_t>(m.datas.size()));
  for (const DataSegment& s : m.datas) {
    w.u8(static_cast<uint8_t>(s.mode));
    w.u32(s.memory);
    w.expr(s.offset);
    w.bytes(std::string_view(reinterpret_cast<const char*>(s.bytes.data()), s.bytes.size()));
  }
  w.u8(m.data_count.has_value());
  w.u32(m.data_count.value_or(0));
  w.u32(static_cast<uint32_t>(m.function_names.size()));
  for (const auto& [index, name] : m.function_names) {
    w.u32(index);
    w.bytes(name);
  }
  // The file stores operation numbers rather than the running form. Storing a loaded module
  // therefore gives the same bytes again.
  const std::vector<uint32_t> code = unthreaded_code(m);
  w.u32(static_cast<uint32_t>(code.size()));
  w.out.append(reinterpret_cast<const char*>(code.data()), code.size() * 4);

  return wrap_serialized_payload(engine, w.out, source_sha256);
}

// The header is magic, version, the engine's compatibility bytes with a length prefix, the 32-byte
// source field, the payload length as u64, and the payload's SHA-256, followed by the payload
// itself.
std::string wrap_serialized_payload(const Engine& engine, std::string_view payload, std::string_view source_sha256) {
  Writer h;
  h.out.append(kMagic, sizeof kMagic);
  h.u32(kFormatVersion);
  h.bytes(engine.compatibility_bytes());
  h.out.append(source_field(source_sha256));
  h.u64(payload.size());
  h.out.append(sha256(payload));
  h.out.append(payload);
  return h.out;
}

// Every refusal has kind Compile and a message starting "serialised module: ", whether it comes
// from the header checks or from read_module.
Result<Module> deserialize_module(const Engine& engine, std::span<const uint8_t> bytes,
                                  std::string_view source_sha256) {
  auto refuse = [](const std::string& why) { return with_kind(ErrorKind::Compile, Error("serialised module: " + why)); };
  Reader r(bytes);
  char magic[8];
  if (!r.take(magic, 8) || std::memcmp(magic, kMagic, 8) != 0) return refuse("not a serialised module");
  if (r.u32() != kFormatVersion) return refuse("another format version");
  // A file made by an engine with different compatibility bytes is refused here, before its module
  // content is read.
  if (r.bytes() != engine.compatibility_bytes()) return refuse("made by an incompatible engine");
  char source[32], digest[32];
  r.take(source, 32);
  uint64_t length = r.u64();
  r.take(digest, 32);
  // The stated length must equal the remaining bytes exactly. This catches both a cut-off payload
  // and extra bytes after it.
  if (r.failed || length != r.left()) return refuse("truncated");
  // The source check comes before the digest check. A file that is intact but was built from other
  // module bytes is therefore reported as such, not as damaged.
  if (source_field(source_sha256) != std::string_view(source, 32)) return refuse("made from other module bytes");
  // The payload is the last left() bytes of the input, which is exactly the stated length.
  auto payload = bytes.subspan(bytes.size() - r.left());
  if (sha256(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size())) !=
      std::string_view(digest, 32))
    return refuse("damaged (digest mismatch)");
  Reader body(payload);
  auto m = read_module(body);
  // The reader's own message is kept in the chain, after the serialised-module prefix.
  if (!m.ok()) return refuse(m.error().chain());
  return m;
}

}  // namespace qm::wasm
