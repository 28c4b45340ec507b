/*
 * Implements the WASI preview 1 imports as host functions over one WasiContext per run. add_wasi
 * registers each kFunctions entry with the linker, deriving its signature from the entry's
 * parameter string. At call time it wraps the context, the caller's first linear memory and the
 * raw arguments in a Call for a WasiHost handler. Handlers return a WASI errno as the i32 result,
 * or an Error (an exit or an interrupted poll) that ends the run. run_wasi_command builds the
 * context, makes it the run's host data, and returns the status with both captured pipes.
 */
#include "wasm/wasi.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace qm::wasm {

namespace {

// The errno values a guest sees.
enum : uint32_t {
  kSuccess = 0,
  kBadf = 8,
  kFault = 21,
  kInval = 28,
  kNospc = 51,
  kNotdir = 54,
  kNotsock = 57,
  kNotsup = 58,
  kSpipe = 70,
};

// Rights bits reported by fd_fdstat_get: read for standard input, write for the two outputs, and
// poll for all three.
constexpr uint64_t kRightFdRead = 1ull << 1;
constexpr uint64_t kRightFdWrite = 1ull << 6;
constexpr uint64_t kRightPollFdReadwrite = 1ull << 27;

// The caller's linear memory, every access range-checked in 64 bits first.
struct Memory {
  // Left null and zero when the caller has no memory. In that state fits accepts only empty ranges
  // at offset 0, so every write through a pointer faults.
  uint8_t* base = nullptr;
  uint64_t size = 0;

  // Written as len <= size - ptr after checking ptr <= size, so no sum can overflow. For example,
  // with size 100, ptr 96 and len 8, the test is 8 <= 4, which is false.
  bool fits(uint64_t ptr, uint64_t len) const { return ptr <= size && len <= size - ptr; }
  // at and load do no checking of their own; every caller checks the range with fits first. memcpy
  // is used because guest pointers need not be aligned.
  uint8_t* at(uint64_t ptr) const { return base + ptr; }
  template <class T>
  T load(uint64_t ptr) const {
    T v;
    std::memcpy(&v, base + ptr, sizeof v);
    return v;
  }
  template <class T>
  bool store(uint64_t ptr, T v) const {
    if (!fits(ptr, sizeof v)) return false;
    std::memcpy(base + ptr, &v, sizeof v);
    return true;
  }
};

struct Call {
  Store& store;
  WasiContext& ctx;
  Memory mem;
  std::span<const uint64_t> args;
  // Takes the low 32 bits of a raw argument slot, which is all an i32 parameter carries.
  uint32_t u32(size_t i) const { return static_cast<uint32_t>(args[i]); }
  uint64_t u64(size_t i) const { return args[i]; }
};

}  // namespace

struct WasiHost {
  // Only descriptors 0 to 2 exist, and only until the guest closes them; any higher number is
  // never open.
  static bool open_stdio(const Call& c, uint32_t fd) { return fd < 3 && !c.ctx.closed_[fd]; }

  // An fd call on anything but the three standard streams.
  static uint32_t stdio_only(const Call& c, uint32_t fd, uint32_t otherwise) {
    return open_stdio(c, fd) ? otherwise : kBadf;
  }

  static Result<uint32_t> args_sizes_get(Call& c) {
    // One argument of 7 bytes, the word module plus its NUL, which matches what args_get writes.
    if (!c.mem.store<uint32_t>(c.u32(0), 1) || !c.mem.store<uint32_t>(c.u32(1), 7)) return kFault;
    return kSuccess;
  }
  static Result<uint32_t> args_get(Call& c) {
    uint64_t argv = c.u32(0), buf = c.u32(1);
    // The buffer is checked before argv is stored, and the copy happens only after both succeed,
    // so either fault leaves guest memory untouched.
    if (!c.mem.fits(buf, 7) || !c.mem.store<uint32_t>(argv, static_cast<uint32_t>(buf))) return kFault;
    std::memcpy(c.mem.at(buf), "module", 7);
    return kSuccess;
  }
  static Result<uint32_t> environ_sizes_get(Call& c) {
    if (!c.mem.store<uint32_t>(c.u32(0), 0) || !c.mem.store<uint32_t>(c.u32(1), 0)) return kFault;
    return kSuccess;
  }
  // With no variables there is nothing to write, and the sizes already reported as zero.
  static Result<uint32_t> environ_get(Call&) { return kSuccess; }

  static Result<uint32_t> clock_res_get(Call& c) {
    // Only clock ids 0 (realtime) and 1 (monotonic) are accepted, and both report a resolution of
    // 1 ns.
    if (c.u32(0) > 1) return kInval;
    return c.mem.store<uint64_t>(c.u32(1), 1) ? kSuccess : kFault;
  }
  static uint64_t monotonic_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  static Result<uint32_t> clock_time_get(Call& c) {
    uint64_t now;
    switch (c.u32(0)) {
      // The wall clock is frozen at the configured instant, so every read returns the same value.
      // The monotonic clock follows the host's steady clock.
      case 0: now = c.ctx.wall_ns_; break;
      case 1: now = monotonic_ns(); break;
      default: return kInval;
    }
    // The pointer is argument 2 because argument 1 is the precision, which is ignored.
    return c.mem.store<uint64_t>(c.u32(2), now) ? kSuccess : kFault;
  }

  static Result<uint32_t> fd_fdstat_get(Call& c) {
    uint32_t fd = c.u32(0);
    if (!open_stdio(c, fd)) return kBadf;
    uint64_t ptr = c.u32(1);
    // A 24-byte fdstat. Zeroing it leaves the file type, flags and inheriting rights at 0, and
    // only the base rights at offset 8 are filled in. That store cannot fail because the whole
    // range was already checked.
    if (!c.mem.fits(ptr, 24)) return kFault;
    std::memset(c.mem.at(ptr), 0, 24);  // file type unknown: a pipe, not a terminal
    uint64_t rights = (fd == 0 ? kRightFdRead : kRightFdWrite) | kRightPollFdReadwrite;
    c.mem.store<uint64_t>(ptr + 8, rights);
    return kSuccess;
  }
  static Result<uint32_t> fd_filestat_get(Call& c) {
    if (!open_stdio(c, c.u32(0))) return kBadf;
    uint64_t ptr = c.u32(1);
    if (!c.mem.fits(ptr, 64)) return kFault;
    // A 64-byte filestat reported as all zeros: device, inode, size and times are all 0.
    std::memset(c.mem.at(ptr), 0, 64);
    return kSuccess;
  }
  static Result<uint32_t> fd_close(Call& c) {
    uint32_t fd = c.u32(0);
    if (!open_stdio(c, fd)) return kBadf;
    // Later calls on this descriptor, including a second close, get kBadf.
    c.ctx.closed_[fd] = true;
    return kSuccess;
  }

  // Walks an iovec array, checking each entry and its buffer before `each`
  // sees it; `each` returns how many bytes it took and false to stop.
  template <class F>
  static uint32_t for_each_iovec(const Call& c, uint64_t iovs, uint64_t count, F each) {
    // count is a u32, so count * 8 cannot overflow 64 bits. Each 8-byte entry is a 32-bit buffer
    // pointer followed by a 32-bit length.
    if (!c.mem.fits(iovs, count * 8)) return kFault;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t buf = c.mem.load<uint32_t>(iovs + 8 * i);
      uint64_t len = c.mem.load<uint32_t>(iovs + 8 * i + 4);
      if (!c.mem.fits(buf, len)) return kFault;
      // A false from each stops the walk without an error. This is how a short read or a full pipe
      // ends the loop.
      if (!each(c.mem.at(buf), len)) break;
    }
    return kSuccess;
  }

  static Result<uint32_t> fd_read(Call& c) {
    uint32_t fd = c.u32(0);
    if (!open_stdio(c, fd)) return kBadf;
    // Only standard input can be read; reading standard output or error gives kBadf.
    if (fd != 0) return kBadf;
    const std::string& in = c.ctx.config_.stdin_bytes;
    uint64_t total = 0;
    uint32_t err = for_each_iovec(c, c.u32(1), c.u32(2), [&](uint8_t* p, uint64_t len) {
      // Takes what remains of the input. For example, with 10 bytes left and two 8-byte buffers,
      // the first gets 8 and the second 2, then the walk stops and nread is 10. At the end of
      // input every read reports 0.
      uint64_t n = std::min<uint64_t>(len, in.size() - c.ctx.stdin_pos_);
      std::memcpy(p, in.data() + c.ctx.stdin_pos_, n);
      c.ctx.stdin_pos_ += n;
      total += n;
      return n == len;
    });
    if (err) return err;
    return c.mem.store<uint32_t>(c.u32(3), static_cast<uint32_t>(total)) ? kSuccess : kFault;
  }

  static Result<uint32_t> fd_write(Call& c) {
    uint32_t fd = c.u32(0);
    if (!open_stdio(c, fd)) return kBadf;
    if (fd == 0) return kBadf;
    // out_[0] holds standard output and out_[1] standard error.
    std::string& pipe = c.ctx.out_[fd - 1];
    uint64_t capacity = fd == 1 ? c.ctx.config_.stdout_capacity : c.ctx.config_.stderr_capacity;
    uint64_t total = 0, wanted = 0;
    uint32_t err = for_each_iovec(c, c.u32(1), c.u32(2), [&](uint8_t* p, uint64_t len) {
      wanted += len;
      // The pipe never grows past its capacity; a write that does not fit is cut to the free
      // space. For example, with capacity 10 and 8 bytes held, a 5-byte write appends 2 and
      // reports 2.
      uint64_t n = std::min<uint64_t>(len, capacity - pipe.size());
      pipe.append(reinterpret_cast<const char*>(p), n);
      total += n;
      return n == len;
    });
    if (err) return err;
    // A full pipe refuses outright rather than accept nothing: a writer that
    // retries short writes would otherwise spin until its deadline.
    if (total == 0 && wanted > 0) return kNospc;
    return c.mem.store<uint32_t>(c.u32(3), static_cast<uint32_t>(total)) ? kSuccess : kFault;
  }

  // fd_pread and fd_pwrite also map here, so positioned I/O on a stream gets ESPIPE and any other
  // descriptor gets kBadf.
  static Result<uint32_t> fd_seek(Call& c) { return stdio_only(c, c.u32(0), kSpipe); }
  static Result<uint32_t> fd_tell(Call& c) { return stdio_only(c, c.u32(0), kSpipe); }
  static Result<uint32_t> fd_unsupported(Call& c) { return stdio_only(c, c.u32(0), kNotsup); }
  static Result<uint32_t> fd_sync(Call& c) { return stdio_only(c, c.u32(0), kInval); }
  // There are no preopened directories, so every descriptor answers kBadf, which tells the guest
  // there are none.
  static Result<uint32_t> fd_prestat(Call&) { return kBadf; }
  static Result<uint32_t> fd_readdir(Call& c) { return stdio_only(c, c.u32(0), kNotdir); }
  // Path calls name a directory descriptor first; there is none.
  static Result<uint32_t> path_call(Call& c) { return stdio_only(c, c.u32(0), kNotdir); }
  // path_symlink takes its directory descriptor third.
  static Result<uint32_t> path_symlink(Call& c) { return stdio_only(c, c.u32(2), kNotdir); }
  static Result<uint32_t> sock_call(Call& c) { return stdio_only(c, c.u32(0), kNotsock); }
  static Result<uint32_t> not_supported(Call&) { return kNotsup; }
  static Result<uint32_t> success(Call&) { return kSuccess; }

  // Hands out the seed bytes in turn, continuing where the last call stopped and wrapping at the
  // end. Every run therefore sees the same sequence; after 40 bytes, for example, the position is
  // 8.
  static Result<uint32_t> random_get(Call& c) {
    uint64_t ptr = c.u32(0), len = c.u32(1);
    if (!c.mem.fits(ptr, len)) return kFault;
    const auto& seed = wasi_random_seed();
    for (uint64_t i = 0; i < len; ++i) {
      c.mem.base[ptr + i] = seed[c.ctx.random_pos_];
      c.ctx.random_pos_ = (c.ctx.random_pos_ + 1) % seed.size();
    }
    return kSuccess;
  }

  static Result<uint32_t> proc_exit(Call& c) {
    int32_t status = static_cast<int32_t>(c.u32(0));
    // The payload carries the status up through the run as an Error. add_wasi gives this import no
    // result slot, so no errno is written.
    return Error::with_payload(fmt::format("the module exited with status {}", status), ProcExit{status});
  }

  // Descriptor events are ready at once (input is all in memory, output
  // never blocks); otherwise the earliest clock wait is slept out, in
  // slices short enough to notice the run's deadline.
  static Result<uint32_t> poll_oneoff(Call& c) {
    // Subscriptions are 48 bytes and events 32. Because n is a u32, neither product can overflow,
    // and n of zero is kInval.
    uint64_t in = c.u32(0), out = c.u32(1), n = c.u32(2);
    if (n == 0) return kInval;
    if (!c.mem.fits(in, n * 48) || !c.mem.fits(out, n * 32)) return kFault;
    uint64_t events = 0;
    std::optional<uint64_t> wait_ns;
    std::optional<uint64_t> clock_userdata;
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t s = in + 48 * i;
      uint64_t userdata = c.mem.load<uint64_t>(s);
      uint8_t tag = c.mem.load<uint8_t>(s + 8);
      // Tag 0 is a clock subscription: clock id at offset 16, timeout at 24, and flags at 40 with
      // bit 0 meaning absolute. An absolute deadline becomes a wait relative to the same clock,
      // and a deadline already past gives 0. The shortest wait is kept.
      if (tag == 0) {
        uint32_t id = c.mem.load<uint32_t>(s + 16);
        uint64_t timeout = c.mem.load<uint64_t>(s + 24);
        bool absolute = c.mem.load<uint16_t>(s + 40) & 1;
        uint64_t now = id == 0 ? c.ctx.wall_ns_ : monotonic_ns();
        uint64_t ns = absolute ? (timeout > now ? timeout - now : 0) : timeout;
        if (!wait_ns || ns < *wait_ns) {
          wait_ns = ns;
          clock_userdata = userdata;
        }
        continue;
      }
      // Descriptor subscriptions produce events immediately, written one after another from the
      // start of the output array.
      uint64_t e = out + 32 * events++;
      std::memset(c.mem.at(e), 0, 32);
      c.mem.store<uint64_t>(e, userdata);
      c.mem.store<uint8_t>(e + 10, tag);
      uint32_t fd = c.mem.load<uint32_t>(s + 16);
      // Tag 1 (read) is valid only on standard input, and any other tag only on an output stream.
      // A mismatch or a closed stream yields an event carrying kBadf.
      if (!open_stdio(c, fd) || (tag == 1) != (fd == 0)) {
        c.mem.store<uint16_t>(e + 8, static_cast<uint16_t>(kBadf));
        continue;
      }
      // For reading, the bytes still unread; for writing, the free space in the pipe. For example,
      // stdout with 1 MiB written out of 32 MiB reports 31 MiB.
      uint64_t available = fd == 0 ? c.ctx.config_.stdin_bytes.size() - c.ctx.stdin_pos_
                                   : (fd == 1 ? c.ctx.config_.stdout_capacity : c.ctx.config_.stderr_capacity) -
                                         c.ctx.out_[fd - 1].size();
      c.mem.store<uint64_t>(e + 16, available);
    }
    // The clock wait is slept out only when no descriptor event is ready. The wait is capped at
    // INT64_MAX / 2 so that adding it to now() cannot overflow the duration.
    if (events == 0 && wait_ns) {
      auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(std::min<uint64_t>(*wait_ns, INT64_MAX / 2));
      while (std::chrono::steady_clock::now() < end) {
        // The interrupt flag is checked before each slice of at most 5 ms, so a deadline stops the
        // wait within about one slice.
        if (c.store.interrupted()) return make_trap(TrapCode::Interrupted, "poll_oneoff");
        auto left = end - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(5)));
      }
      // Exactly one clock event is reported, carrying the userdata of the earliest subscription;
      // other clock subscriptions get no event.
      uint64_t e = out;
      std::memset(c.mem.at(e), 0, 32);
      c.mem.store<uint64_t>(e, *clock_userdata);
      events = 1;
    }
    return c.mem.store<uint32_t>(c.u32(3), static_cast<uint32_t>(events)) ? kSuccess : kFault;
  }
};

namespace {

struct WasiFunction {
  const char* name;
  const char* params;  // 'i' for i32, 'I' for i64
  Result<uint32_t> (*impl)(Call&);
};

using H = WasiHost;

// add_wasi derives each import's declared type from these parameter strings, so each string must
// follow that function's WASI signature.
const WasiFunction kFunctions[] = {
    {"args_get", "ii", H::args_get},
    {"args_sizes_get", "ii", H::args_sizes_get},
    {"environ_get", "ii", H::environ_get},
    {"environ_sizes_get", "ii", H::environ_sizes_get},
    {"clock_res_get", "ii", H::clock_res_get},
    {"clock_time_get", "iIi", H::clock_time_get},
    {"fd_advise", "iIIi", H::fd_unsupported},
    {"fd_allocate", "iII", H::fd_unsupported},
    {"fd_close", "i", H::fd_close},
    {"fd_datasync", "i", H::fd_sync},
    {"fd_fdstat_get", "ii", H::fd_fdstat_get},
    {"fd_fdstat_set_flags", "ii", H::fd_unsupported},
    {"fd_fdstat_set_rights", "iII", H::fd_unsupported},
    {"fd_filestat_get", "ii", H::fd_filestat_get},
    {"fd_filestat_set_size", "iI", H::fd_unsupported},
    {"fd_filestat_set_times", "iIIi", H::fd_unsupported},
    {"fd_pread", "iiiIi", H::fd_seek},
    {"fd_prestat_get", "ii", H::fd_prestat},
    {"fd_prestat_dir_name", "iii", H::fd_prestat},
    {"fd_pwrite", "iiiIi", H::fd_seek},
    {"fd_read", "iiii", H::fd_read},
    {"fd_readdir", "iiiIi", H::fd_readdir},
    {"fd_renumber", "ii", H::fd_unsupported},
    {"fd_seek", "iIii", H::fd_seek},
    {"fd_sync", "i", H::fd_sync},
    {"fd_tell", "ii", H::fd_tell},
    {"fd_write", "iiii", H::fd_write},
    {"path_create_directory", "iii", H::path_call},
    {"path_filestat_get", "iiiii", H::path_call},
    {"path_filestat_set_times", "iiiiIIi", H::path_call},
    {"path_link", "iiiiiii", H::path_call},
    {"path_open", "iiiiiIIii", H::path_call},
    {"path_readlink", "iiiiii", H::path_call},
    {"path_remove_directory", "iii", H::path_call},
    {"path_rename", "iiiiii", H::path_call},
    {"path_symlink", "iiiii", H::path_symlink},
    {"path_unlink_file", "iii", H::path_call},
    {"poll_oneoff", "iiii", H::poll_oneoff},
    {"proc_exit", "i", H::proc_exit},
    {"proc_raise", "i", H::not_supported},
    {"sched_yield", "", H::success},
    {"random_get", "ii", H::random_get},
    {"sock_accept", "iii", H::sock_call},
    {"sock_recv", "iiiiii", H::sock_call},
    {"sock_send", "iiiii", H::sock_call},
    {"sock_shutdown", "ii", H::sock_call},
};

}  // namespace

// When either part is negative, wall_ns_ stays 0, the epoch. For example, 2 s and 5 ns give
// 2000000005. The 128-bit product cannot overflow even at the largest int64 second.
WasiContext::WasiContext(WasiConfig config) : config_(std::move(config)) {
  if (config_.wall_seconds >= 0 && config_.wall_nanos >= 0) {
    // Nanoseconds past a second carry into the seconds; a reading beyond
    // what 64 bits of nanoseconds hold stays at the largest one.
    unsigned __int128 ns = static_cast<unsigned __int128>(config_.wall_seconds) * 1000000000u +
                           static_cast<uint32_t>(config_.wall_nanos);
    wall_ns_ = ns > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(ns);
  }
}

// One static array shared by all runs; each context reads it through its own random_pos_.
const std::array<uint8_t, 32>& wasi_random_seed() {
  static const std::array<uint8_t, 32> seed = {
      0x71, 0x75, 0x69, 0x6c, 0x6c, 0x6d, 0x65, 0x73, 0x68, 0x2d, 0x77, 0x61, 0x73, 0x6d, 0x2d, 0x73,
      0x65, 0x65, 0x64, 0x9e, 0x37, 0x79, 0xb9, 0x7f, 0x4a, 0x7c, 0x15, 0xf3, 0x9c, 0xc0, 0x60, 0x5c};
  return seed;
}

void add_wasi(Linker& linker) {
  for (const WasiFunction& f : kFunctions) {
    FuncType type;
    for (const char* p = f.params; *p; ++p) type.params.push_back(*p == 'I' ? ValType::I64 : ValType::I32);
    bool exits = std::string_view(f.name) == "proc_exit";
    // Every import returns an i32 errno except proc_exit, which has no result.
    if (!exits) type.results.push_back(ValType::I32);
    auto impl = f.impl;
    linker.define(kWasiModule, f.name, std::move(type),
                  [impl, exits](Store& store, std::span<const uint64_t> args, std::span<uint64_t> results) -> Status {
                    // Expects the store's host data to be a WasiContext, as run_wasi_command
                    // arranges.
                    Call call{store, *static_cast<WasiContext*>(store.host_data()), {}, args};
                    // Uses memory 0 of the calling instance. Without one, mem stays empty and
                    // calls that write through a pointer return kFault.
                    if (Instance* inst = store.caller(); inst && !inst->memories.empty()) {
                      call.mem.base = inst->memories[0]->data.data();
                      call.mem.size = inst->memories[0]->data.size();
                    }
                    // An Error from the handler, an exit or a trap, becomes the host call's
                    // failure; otherwise the errno goes into the result slot.
                    auto errno_value = TRY(impl(call));
                    if (!exits) results[0] = errno_value;
                    return {};
                  });
  }
}

}  // namespace qm::wasm

namespace qm::wasm {

WasiRunResult run_wasi_command(const Engine& engine, const LinkedModule& linked, WasiConfig config,
                               RunSettings settings) {
  // The context lives only in this frame, for the length of run_start. Its pipes are copied into
  // the returned result before the frame ends.
  WasiContext ctx(std::move(config));
  settings.host_data = &ctx;
  Status status = run_start(engine, linked, settings);
  return {std::move(status), ctx.stdout_bytes(), ctx.stderr_bytes()};
}

}  // namespace qm::wasm
