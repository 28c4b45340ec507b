// The binary format, section by section. Function bodies are only framed
// here; their instructions are read once, by the translator.
#include <fmt/format.h>

#include "wasm/limits.h"
#include "wasm/module.h"
#include "wasm/reader.h"

namespace qm::wasm {

// Only funcref and externref count as reference types.
bool is_reference(ValType t) { return t == ValType::FuncRef || t == ValType::ExternRef; }

// These spellings are compared against wast2json type names by the conformance runner. A value
// outside the enumerators gives "?".
const char* val_type_name(ValType t) {
  switch (t) {
    case ValType::I32: return "i32";
    case ValType::I64: return "i64";
    case ValType::F32: return "f32";
    case ValType::F64: return "f64";
    case ValType::V128: return "v128";
    case ValType::FuncRef: return "funcref";
    case ValType::ExternRef: return "externref";
  }
  return "?";
}

// A linear scan returns the first name recorded for the index, or an empty string when the name
// section gave none.
std::string Module::function_name(uint32_t func_index) const {
  for (const auto& [index, name] : function_names)
    if (index == func_index) return name;
  return {};
}

namespace {

// The enumerator values equal the encoding bytes, so an accepted byte is cast straight to ValType.
// v128 is accepted here.
Result<ValType> read_val_type(Reader& r) {
  uint8_t b = TRY(r.byte());
  switch (b) {
    case 0x7f: case 0x7e: case 0x7d: case 0x7c: case 0x7b: case 0x70: case 0x6f:
      return static_cast<ValType>(b);
    default: return r.error(fmt::format("malformed value type {:#04x}", b));
  }
}

Result<ValType> read_ref_type(Reader& r) {
  uint8_t b = TRY(r.byte());
  if (b == 0x70 || b == 0x6f) return static_cast<ValType>(b);
  return r.error("malformed reference type");
}

// Flag 0 reads a minimum only, and flag 1 reads a minimum and a maximum. Threads and memory64
// flags on a memory get specific messages. Any other flag above 1, including those same flags on a
// table, is reported as integer too large.
Result<Limits> read_limits(Reader& r, bool memory) {
  uint8_t flags = TRY(r.byte());
  if (flags == 0x02 || flags == 0x03) {
    if (memory) return r.error("shared memories (threads) are not supported");
  }
  if (memory && (flags == 0x04 || flags == 0x05 || flags == 0x06 || flags == 0x07))
    return r.error("64-bit memories (memory64) are not supported");
  if (flags > 1) return r.error("integer too large");
  Limits l;
  l.min = TRY(r.u32());
  if (flags == 1) l.max = TRY(r.u32());
  return l;
}

Result<GlobalType> read_global_type(Reader& r) {
  GlobalType g;
  g.type = TRY(read_val_type(r));
  uint8_t m = TRY(r.byte());
  // Mutability must be exactly 0 (const) or 1 (var).
  if (m > 1) return r.error("malformed mutability");
  g.mut = m == 1;
  return g;
}

// Reads until the end opcode 0x0b, storing each instruction as its opcode plus one 64-bit
// immediate. Any other opcode is refused as not constant. The length check runs before each opcode
// is read.
Result<ConstExpr> read_const_expr(Reader& r) {
  ConstExpr e;
  for (;;) {
    if (e.code.size() > kMaxConstExprLength) return r.error("constant expression too long");
    uint8_t op = TRY(r.byte());
    ConstInstr in{op, 0};
    switch (op) {
      case 0x0b: return e;
      // Signed immediates are kept as their two's-complement pattern, zero-extended: an i32 of -1
      // becomes 0xffffffff, not all 64 bits set.
      case 0x41: in.value = static_cast<uint32_t>(TRY(r.s32())); break;
      case 0x42: in.value = static_cast<uint64_t>(TRY(r.s64())); break;
      case 0x43: in.value = TRY(r.fixed32()); break;
      case 0x44: in.value = TRY(r.fixed64()); break;
      case 0x23: in.value = TRY(r.u32()); break;
      // ref.null stores its reference type byte as the immediate.
      case 0xd0: in.value = static_cast<uint8_t>(TRY(read_ref_type(r))); break;
      case 0xd2: in.value = TRY(r.u32()); break;
      // The integer add, sub and mul opcodes take their operands from earlier instructions and
      // carry no immediate.
      case 0x6a: case 0x6b: case 0x6c: case 0x7c: case 0x7d: case 0x7e: break;
      case 0xfd: {  // v128.const: kept only as far as validation needs
        uint32_t sub = TRY(r.u32());
        if (sub != 0x0c) return r.error("constant expression required");
        // Stored as the combined opcode 0xfd0c with only the first eight bytes of the 16-byte
        // constant. The second half is read to advance past it, then dropped.
        in.op = 0xfd0c;
        in.value = TRY(r.fixed64());
        TRY(r.fixed64());
        break;
      }
      default: return r.error("constant expression required");
    }
    e.code.push_back(in);
  }
}

// Expressions that only name functions (the funcref element forms).
ConstExpr ref_func_expr(uint32_t index) { return ConstExpr{{{0xd2, index}}}; }

// Each entry must be a function type starting with 0x60; GC type forms get their own message.
// Parameter and result counts share the kMaxParams bound.
Status read_type_section(Reader& r, Module& m) {
  uint32_t n = TRY(r.count(kMaxTypes, "types"));
  m.types.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t form = TRY(r.byte());
    if (form == 0x5e || form == 0x5f || form == 0x4e || form == 0x50)
      return r.error("garbage-collected types (GC) are not supported");
    if (form != 0x60) return r.error("malformed function type");
    FuncType t;
    uint32_t np = TRY(r.count(kMaxParams, "parameters"));
    for (uint32_t k = 0; k < np; ++k) t.params.push_back(TRY(read_val_type(r)));
    uint32_t nr = TRY(r.count(kMaxParams, "results"));
    for (uint32_t k = 0; k < nr; ++k) t.results.push_back(TRY(read_val_type(r)));
    m.types.push_back(std::move(t));
  }
  return {};
}

// Imports are appended to func_type_indices and the all_ lists before anything the module defines,
// because section order places imports first. Imports therefore take the lowest indices, and the
// num_imported_ counters mark where defined items begin.
Status read_import_section(Reader& r, Module& m) {
  uint32_t n = TRY(r.count(kMaxImports, "imports"));
  for (uint32_t i = 0; i < n; ++i) {
    Import im;
    im.module = TRY(r.name());
    im.name = TRY(r.name());
    uint8_t kind = TRY(r.byte());
    switch (kind) {
      case 0:
        im.kind = ExternKind::Func;
        im.type_index = TRY(r.u32());
        m.func_type_indices.push_back(im.type_index);
        ++m.num_imported_funcs;
        break;
      case 1:
        im.kind = ExternKind::Table;
        im.table.elem = TRY(read_ref_type(r));
        im.table.limits = TRY(read_limits(r, false));
        m.all_tables.push_back(im.table);
        ++m.num_imported_tables;
        break;
      case 2:
        im.kind = ExternKind::Memory;
        im.memory.limits = TRY(read_limits(r, true));
        m.all_memories.push_back(im.memory);
        ++m.num_imported_memories;
        break;
      case 3:
        im.kind = ExternKind::Global;
        im.global = TRY(read_global_type(r));
        m.all_globals.push_back(im.global);
        ++m.num_imported_globals;
        break;
      case 4: return r.error("exception tags are not supported");
      default: return r.error("malformed import kind");
    }
    m.imports.push_back(std::move(im));
  }
  return {};
}

// Only type indices are read here. Bodies are attached by position in the code section, which must
// have the same count.
Status read_function_section(Reader& r, Module& m) {
  uint32_t n = TRY(r.count(kMaxFunctions, "functions"));
  for (uint32_t i = 0; i < n; ++i) {
    Function f;
    f.type_index = TRY(r.u32());
    m.func_type_indices.push_back(f.type_index);
    m.functions.push_back(f);
  }
  return {};
}

Status read_table_section(Reader& r, Module& m) {
  uint32_t n = TRY(r.count(kMaxTables, "tables"));
  for (uint32_t i = 0; i < n; ++i) {
    TableType t;
    t.elem = TRY(read_ref_type(r));
    t.limits = TRY(read_limits(r, false));
    // Each table goes into the defined list and also into the combined index space after the
    // imported ones; memories and globals follow the same pattern.
    m.tables.push_back(t);
    m.all_tables.push_back(t);
  }
  return {};
}

Status read_memory_section(Reader& r, Module& m) {
  uint32_t n = TRY(r.count(kMaxMemories, "memories"));
  for (uint32_t i = 0; i < n; ++i) {
    MemoryType t;
    t.limits = TRY(read_limits(r, true));
    m.memories.push_back(t);
    m.all_memories.push_back(t);
  }
  return {};
}

Status read_global_section(Reader& r, Module& m) {
  uint32_t n = TRY(r.count(kMaxGlobals, "globals"));
  for (uint32_t i = 0; i < n; ++i) {
    Global g;
    g.type = TRY(read_global_type(r));
    g.init = TRY(read_const_expr(r));
    m.globals.push_back(std::move(g));
    // The type is read back from the element just pushed, because g has been moved from.
    m.all_globals.push_back(m.globals.back().type);
  }
  return {};
}

Status read_export_section(Reader& r, Module& m) {
  uint32_t n = TRY(r.count(kMaxExports, "exports"));
  for (uint32_t i = 0; i < n; ++i) {
    Export e;
    e.name = TRY(r.name());
    uint8_t kind = TRY(r.byte());
    // Kinds 0 to 3 are cast directly to ExternKind; the index is not checked against any index
    // space here.
    if (kind > 3) return r.error("malformed export kind");
    e.kind = static_cast<ExternKind>(kind);
    e.index = TRY(r.u32());
    m.exports.push_back(std::move(e));
  }
  return {};
}

// Flag bit 0 means passive or declarative, bit 1 an explicit table (or declarative when bit 0 is
// set), and bit 2 expressions instead of function indices. Flags 6 give an active segment with a
// table index, an offset and a reference type, followed by expressions. Flags 0 give the default
// table and bare function indices.
Status read_elem_section(Reader& r, Module& m) {
  uint32_t n = TRY(r.count(kMaxSegments, "element segments"));
  for (uint32_t i = 0; i < n; ++i) {
    ElemSegment s;
    uint32_t flags = TRY(r.u32());
    if (flags > 7) return r.error("malformed elements segment kind");
    bool passive_or_declarative = flags & 1;
    bool explicit_table = flags & 2;
    bool expressions = flags & 4;
    if (!passive_or_declarative) {
      s.mode = SegmentMode::Active;
      if (explicit_table) s.table = TRY(r.u32());
      s.offset = TRY(read_const_expr(r));
    } else {
      s.mode = explicit_table ? SegmentMode::Declarative : SegmentMode::Passive;
    }
    // Flags 0 and 4 carry no kind or type byte, so s.type keeps its default there.
    bool has_kind = passive_or_declarative || explicit_table;
    if (has_kind) {
      if (expressions) {
        s.type = TRY(read_ref_type(r));
      } else {
        uint8_t kind = TRY(r.byte());
        if (kind != 0) return r.error("malformed element kind");
        s.type = ValType::FuncRef;
      }
    }
    uint32_t count = TRY(r.count(kMaxSegmentItems, "segment elements"));
    s.init.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
      // Index lists are turned into ref.func expressions so both forms share one representation.
      if (expressions) s.init.push_back(TRY(read_const_expr(r)));
      else s.init.push_back(ref_func_expr(TRY(r.u32())));
    }
    m.elems.push_back(std::move(s));
  }
  return {};
}

// Bodies are framed, not parsed: each size is bounded and skipped. The recorded offset is absolute
// within the module because the section reader carries its base offset.
Status read_code_section(Reader& r, Module& m) {
  uint32_t n = TRY(r.count(kMaxFunctions, "function bodies"));
  if (n != m.functions.size())
    return r.error("function and code section have inconsistent lengths");
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t size = TRY(r.u32());
    if (size > kMaxFunctionSize) return r.error("function body too large");
    size_t start = r.offset();
    TRY(r.take(size));
    m.functions[i].body_offset = static_cast<uint32_t>(start);
    m.functions[i].body_size = size;
  }
  return {};
}

// Flags 0 mean active on the default memory, 1 passive, and 2 active with an explicit memory
// index; active forms read an offset expression. A present data count must match here;
// decode_module checks the case where the data section is absent.
Status read_data_section(Reader& r, Module& m) {
  uint32_t n = TRY(r.count(kMaxSegments, "data segments"));
  if (m.data_count && *m.data_count != n)
    return r.error("data count and data section have inconsistent lengths");
  for (uint32_t i = 0; i < n; ++i) {
    DataSegment s;
    uint32_t flags = TRY(r.u32());
    if (flags > 2) return r.error("malformed data segment kind");
    if (flags == 1) {
      s.mode = SegmentMode::Passive;
    } else {
      if (flags == 2) s.memory = TRY(r.u32());
      s.offset = TRY(read_const_expr(r));
    }
    uint32_t size = TRY(r.u32());
    auto bytes = TRY(r.take(size));
    s.bytes.assign(bytes.begin(), bytes.end());
    m.datas.push_back(std::move(s));
  }
  return {};
}

// Function names from the "name" section. The section is advisory: a
// malformed one is ignored rather than failing the module.
void read_names(std::span<const uint8_t> bytes, Module& m) {
  // Subsections are framed by id and size. Only id 1, function names, is read; the others are
  // skipped by their size. Any read error ends the scan and keeps the names already collected.
  Reader r(bytes);
  while (!r.at_end()) {
    auto id = r.byte();
    auto size = r.u32();
    if (!id.ok() || !size.ok()) return;
    auto body = r.take(*size);
    if (!body.ok()) return;
    if (*id != 1) continue;
    Reader s(*body);
    auto n = s.count(kMaxFunctions, "names");
    if (!n.ok()) return;
    for (uint32_t i = 0; i < *n; ++i) {
      auto index = s.u32();
      if (!index.ok()) return;
      auto name = s.name();
      if (!name.ok()) return;
      m.function_names.emplace_back(*index, std::move(*name));
    }
  }
}

// Section ids in the order they must appear (custom sections anywhere).
int section_rank(uint8_t id) {
  switch (id) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 4;
    case 5: return 5;
    case 6: return 6;
    case 7: return 7;
    case 8: return 8;
    case 9: return 9;
    // The data count section, id 12, ranks between elements and code, so its position is checked
    // like any other section.
    case 12: return 10;
    case 10: return 11;
    case 11: return 12;
    // Ids without a rank are reported as malformed by decode_module.
    default: return -1;
  }
}

}  // namespace

// Checks the size limit, magic and version, then reads sections in rank order, each through a
// reader confined to its own bytes. Custom sections may appear anywhere and leave the ordering
// untouched. Cross-section counts are checked after the loop.
Result<Module> decode_module(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxModuleSize) return Error("module too large");
  Reader r(bytes);
  auto magic = r.take(4);
  if (!magic.ok() || std::memcmp(magic->data(), "\0asm", 4) != 0)
    return Error("magic header not detected");
  auto version = r.take(4);
  if (!version.ok()) return Error("unexpected end");
  static const uint8_t kVersion1[4] = {1, 0, 0, 0};
  if (std::memcmp(version->data(), kVersion1, 4) != 0) {
    // A version other than 1 0 0 0 whose last two bytes are 1 and 0 is reported as the component
    // format rather than an unknown version.
    if ((*version)[2] == 1 && (*version)[3] == 0)
      return Error("WebAssembly components are not supported");
    return Error("unknown binary version");
  }
  Module m;
  int last_rank = 0;
  bool seen_code_section = false;
  while (!r.at_end()) {
    uint8_t id = TRY(r.byte());
    uint32_t size = TRY(r.u32());
    size_t section_base = r.offset();
    auto body = TRY(r.take(size));
    // The sub-reader starts at section_base, so the offsets it reports, including code body
    // offsets, are positions in the whole module.
    Reader s(body, section_base);
    if (id == 0) {
      CustomSection c;
      c.name = TRY(s.name());
      c.bytes.assign(s.here(), s.here() + s.remaining());
      // Names are read from the copied bytes, and a malformed name section is ignored.
      if (c.name == "name") read_names(c.bytes, m);
      m.customs.push_back(std::move(c));
      continue;
    }
    if (id == 13) return Error("exception handling (tag section) is not supported");
    int rank = section_rank(id);
    if (rank < 0) return Error(fmt::format("malformed section id {}", id));
    // Ranks must strictly increase, which also rejects a repeated section: a second type section
    // has rank 1, which is not above the last rank 1.
    if (rank <= last_rank) return Error("unexpected content after last section");
    last_rank = rank;
    switch (id) {
      case 1: TRY(read_type_section(s, m)); break;
      case 2: TRY(read_import_section(s, m)); break;
      case 3: TRY(read_function_section(s, m)); break;
      case 4: TRY(read_table_section(s, m)); break;
      case 5: TRY(read_memory_section(s, m)); break;
      case 6: TRY(read_global_section(s, m)); break;
      case 7: TRY(read_export_section(s, m)); break;
      case 8: m.start = TRY(s.u32()); break;
      case 9: TRY(read_elem_section(s, m)); break;
      case 12: m.data_count = TRY(s.u32()); break;
      case 10: TRY(read_code_section(s, m)); seen_code_section = true; break;
      case 11: TRY(read_data_section(s, m)); break;
    }
    // Every section must consume exactly its declared size; leftover bytes are an error.
    if (!s.at_end()) return s.error("section size mismatch");
  }
  // Declared functions with no code section fail here, since read_code_section's count check runs
  // only when that section exists.
  if (!seen_code_section && !m.functions.empty())
    return Error("function and code section have inconsistent lengths");
  // A data count of 2 with no data section leaves datas empty and fails here.
  if (m.data_count && *m.data_count != m.datas.size())
    return Error("data count and data section have inconsistent lengths");
  return m;
}

}  // namespace qm::wasm
