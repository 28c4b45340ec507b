// The WASI host against hostile callers. The input chooses a few WASI
// functions, the arguments of each call (pointers near the ends of memory,
// lengths, descriptors, clock ids), the bytes memory starts with (iovec
// arrays, poll subscriptions) and standard input; a module that imports
// those functions and calls them, once or in an endless loop, is built
// from that (see build_module) and run under fuel and a deadline with small
// output pipes. An input whose first byte is odd is instead standard
// input's length (two bytes, little endian), standard input and a module of
// its own, linked against the WASI host (seeded with compiled C programs).
// The host must never touch memory outside the guest's, a run must end by
// a WASI exit or a trap (an interruption at the deadline is one; a run that
// outlives it by far is a hang to libFuzzer), and the pipes must hold no
// more than their capacity.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wasm/runtime.h"
#include "wasm/wasi.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The host's functions with their parameters ('i' i32, 'I' i64); all but
// proc_exit return an errno. Linking checks these signatures against the
// host's, so a mismatch fails the target at once.
struct WasiImport {
  const char* name;
  const char* params;
};
constexpr WasiImport kImports[] = {
    {"args_get", "ii"},           {"args_sizes_get", "ii"},        {"environ_get", "ii"},
    {"environ_sizes_get", "ii"},  {"clock_res_get", "ii"},         {"clock_time_get", "iIi"},
    {"fd_advise", "iIIi"},        {"fd_allocate", "iII"},          {"fd_close", "i"},
    {"fd_datasync", "i"},         {"fd_fdstat_get", "ii"},         {"fd_fdstat_set_flags", "ii"},
    {"fd_fdstat_set_rights", "iII"}, {"fd_filestat_get", "ii"},    {"fd_filestat_set_size", "iI"},
    {"fd_filestat_set_times", "iIIi"}, {"fd_pread", "iiiIi"},      {"fd_prestat_get", "ii"},
    {"fd_prestat_dir_name", "iii"}, {"fd_pwrite", "iiiIi"},        {"fd_read", "iiii"},
    {"fd_readdir", "iiiIi"},      {"fd_renumber", "ii"},           {"fd_seek", "iIii"},
    {"fd_sync", "i"},             {"fd_tell", "ii"},               {"fd_write", "iiii"},
    {"path_create_directory", "iii"}, {"path_filestat_get", "iiiii"}, {"path_filestat_set_times", "iiiiIIi"},
    {"path_link", "iiiiiii"},     {"path_open", "iiiiiIIii"},      {"path_readlink", "iiiiii"},
    {"path_remove_directory", "iii"}, {"path_rename", "iiiiii"},   {"path_symlink", "iiiii"},
    {"path_unlink_file", "iii"},  {"poll_oneoff", "iiii"},         {"proc_exit", "i"},
    {"proc_raise", "i"},          {"sched_yield", ""},             {"random_get", "ii"},
    {"sock_accept", "iii"},       {"sock_recv", "iiiiii"},         {"sock_send", "iiiii"},
    {"sock_shutdown", "ii"},
};
constexpr size_t kImportCount = sizeof kImports / sizeof kImports[0];
constexpr uint64_t kPage = 65536;
constexpr uint64_t kStdoutPipe = 4096;
constexpr uint64_t kStderrPipe = 512;

void put_u32(Bytes& out, uint64_t v) {
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    out.push_back(static_cast<uint8_t>(b | (v ? 0x80 : 0)));
  } while (v);
}

void put_s64(Bytes& out, int64_t v) {
  for (;;) {
    uint8_t b = v & 0x7f;
    v >>= 7;  // arithmetic: the sign is kept
    bool done = (v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40));
    out.push_back(static_cast<uint8_t>(b | (done ? 0 : 0x80)));
    if (done) return;
  }
}

void put_name(Bytes& out, std::string_view name) {
  put_u32(out, name.size());
  out.insert(out.end(), name.begin(), name.end());
}

void put_section(Bytes& out, uint8_t id, const Bytes& body) {
  out.push_back(id);
  put_u32(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

// The input read from the front, a byte at a time; past its end every
// read is zero.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t u8() { return pos < size ? data[pos++] : 0; }
  uint64_t le(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t{u8()} << (8 * i);
    return v;
  }
  std::string_view take(size_t n) {
    n = std::min(n, size - pos);
    std::string_view out(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    return out;
  }
};

// An i32 argument: a kind byte, then its bytes. Mostly addresses where
// trouble lies (0, the last bytes of memory, just past it, the top of the
// address space), else small numbers (descriptors, counts, clock ids) or
// any value.
uint32_t i32_argument(Input& in, uint32_t pages) {
  uint32_t end = static_cast<uint32_t>(pages * kPage);
  switch (in.u8() % 6) {
    case 0: return in.u8();
    case 1: return end - in.u8() % 65;
    case 2: return end + in.u8() % 65;
    case 3: return UINT32_MAX - in.u8() % 65;
    case 4: return in.u8() % 9;
    default: return static_cast<uint32_t>(in.le(4));
  }
}

// An i64 argument: a kind byte, then four bytes (a small value) or eight.
int64_t i64_argument(Input& in) { return static_cast<int64_t>(in.u8() & 1 ? in.le(8) : in.le(4)); }

// The module of an input whose first byte is even. After that byte: flags
// (1: loop for ever, 2: grow memory by a page first, 4: two pages, 8 and
// 16: room to grow), the count of imports and a byte choosing each, the
// count of calls and for each the import it calls and its arguments, the
// length of standard input and its bytes; the rest is the first bytes of
// memory.
Bytes build_module(Input& in, std::string& stdin_bytes) {
  const uint8_t flags = in.u8();
  const bool loop = flags & 1, grow = flags & 2;
  const uint32_t pages = flags & 4 ? 2 : 1;
  const uint32_t max_pages = pages + ((flags >> 3) & 3);
  const size_t count = 1 + in.u8() % 6;
  std::vector<size_t> chosen;
  for (size_t i = 0; i < count; ++i) chosen.push_back(in.u8() % kImportCount);

  Bytes types, imports, body;
  put_u32(types, count + 1);
  put_u32(imports, count);
  for (size_t i = 0; i < count; ++i) {
    const WasiImport& f = kImports[chosen[i]];
    std::string_view params = f.params;
    bool exits = std::string_view(f.name) == "proc_exit";
    types.push_back(0x60);
    put_u32(types, params.size());
    for (char p : params) types.push_back(p == 'I' ? 0x7e : 0x7f);
    put_u32(types, exits ? 0 : 1);
    if (!exits) types.push_back(0x7f);
    put_name(imports, qm::wasm::kWasiModule);
    put_name(imports, f.name);
    imports.push_back(0x00);
    put_u32(imports, i);
  }
  types.insert(types.end(), {0x60, 0x00, 0x00});  // _start: [] -> []

  body.push_back(0x00);  // no locals
  if (loop) body.insert(body.end(), {0x03, 0x40});
  if (grow) body.insert(body.end(), {0x41, 0x01, 0x40, 0x00, 0x1a});  // memory.grow 1, dropped
  const size_t calls = 1 + in.u8() % 8;
  for (size_t c = 0; c < calls; ++c) {
    size_t i = in.u8() % count;
    const WasiImport& f = kImports[chosen[i]];
    for (const char* p = f.params; *p; ++p) {
      if (*p == 'I') {
        body.push_back(0x42);
        put_s64(body, i64_argument(in));
      } else {
        body.push_back(0x41);
        put_s64(body, static_cast<int32_t>(i32_argument(in, pages)));
      }
    }
    body.push_back(0x10);
    put_u32(body, i);
    if (std::string_view(f.name) != "proc_exit") body.push_back(0x1a);
  }
  if (loop) body.insert(body.end(), {0x41, 0x01, 0x0d, 0x00, 0x0b});  // br_if 0 on 1, end
  body.push_back(0x0b);

  stdin_bytes = std::string(in.take(in.u8() % 65));
  std::string_view data = in.take(1024);
  Bytes functions, memory, exports, code, segments;
  put_u32(functions, 1);
  put_u32(functions, count);
  memory.insert(memory.end(), {0x01, 0x01});
  put_u32(memory, pages);
  put_u32(memory, max_pages);
  put_u32(exports, 2);
  put_name(exports, "_start");
  exports.push_back(0x00);
  put_u32(exports, count);
  put_name(exports, "memory");
  exports.push_back(0x02);
  put_u32(exports, 0);
  put_u32(code, 1);
  put_u32(code, body.size());
  code.insert(code.end(), body.begin(), body.end());
  segments.insert(segments.end(), {0x01, 0x00, 0x41, 0x00, 0x0b});  // one segment at offset 0
  put_name(segments, data);

  Bytes module = {0x00, 'a', 's', 'm', 0x01, 0x00, 0x00, 0x00};
  put_section(module, 1, types);
  put_section(module, 2, imports);
  put_section(module, 3, functions);
  put_section(module, 5, memory);
  put_section(module, 7, exports);
  put_section(module, 10, code);
  put_section(module, 11, segments);
  return module;
}

struct Sandbox {
  std::shared_ptr<qm::wasm::Engine> engine = std::make_shared<qm::wasm::Engine>(qm::wasm::EngineConfig{true});
  qm::wasm::EpochTicker ticker{engine, std::chrono::milliseconds(5)};
  qm::wasm::Linker linker;
  Sandbox() { qm::wasm::add_wasi(linker); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qm::wasm;
  static Sandbox sandbox;
  if (size == 0) return 0;
  const bool built = !(data[0] & 1);
  Input in{data + 1, size - 1};

  Bytes bytes;
  WasiConfig config;
  if (built) {
    bytes = build_module(in, config.stdin_bytes);
  } else {
    // Two bytes of standard input's length, standard input, the module.
    config.stdin_bytes = std::string(in.take(in.le(2) % 1024));
    std::string_view rest = in.take(size);
    bytes.assign(rest.begin(), rest.end());
  }
  auto module = compile_module(bytes);
  if (!module.ok()) {
    if (built) std::abort();  // the builder writes valid modules only
    return 0;
  }
  auto linked = sandbox.linker.link(std::make_shared<const Module>(std::move(*module)));
  if (!linked.ok()) {
    if (built) std::abort();  // every import is a host function with that signature
    return 0;
  }

  config.stdout_capacity = kStdoutPipe;
  config.stderr_capacity = kStderrPipe;
  config.wall_seconds = 1700000000;
  RunSettings settings;
  settings.deadline_ticks = 2;
  settings.fuel = 20000;
  settings.limits.max_memory_bytes = 8 * kPage;
  WasiRunResult run = run_wasi_command(*sandbox.engine, **linked, std::move(config), settings);

  if (run.stdout_bytes.size() > kStdoutPipe || run.stderr_bytes.size() > kStderrPipe) std::abort();
  if (!run.status.ok()) {
    ErrorKind kind = error_kind(run.status.error());
    bool expected = kind == ErrorKind::Exit || kind == ErrorKind::Trap || (!built && kind == ErrorKind::Instantiate);
    if (!expected) std::abort();
  }
  return 0;
}
