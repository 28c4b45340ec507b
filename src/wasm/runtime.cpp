/*
 * Gives each runtime failure a kind, hashes an engine's compatibility string, advances an engine's
 * epoch on a background thread, resolves module imports against host definitions, and runs a
 * linked module's `_start` in a fresh store. Use follows Linker::define, then Linker::link once
 * per module, then run_start once per run. A LinkedModule keeps raw pointers into the linker's
 * definitions. Deadlines are counted in epochs: run_start interrupts the store once the engine's
 * epoch passes the current one plus the run's ticks. Setup failures carry a KindTag payload that
 * error_kind reads back, while exits and traps keep their own payloads.
 */
#include "wasm/runtime.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>

namespace qm::wasm {

namespace {

// Payload that with_kind attaches, so error_kind can recover the kind of an error that carries
// neither a ProcExit nor a Trap.
struct KindTag {
  ErrorKind kind;
};

// Renders a signature as the parameter names in parentheses, an arrow, then the result names; an
// empty list shows as "()", so [] -> [] prints "() -> ()".
std::string type_text(const FuncType& t) {
  auto list = [](const std::vector<ValType>& v) {
    std::string s = "(";
    // The space is put only before the second and later names, so no leading or trailing space
    // appears.
    for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + std::string(val_type_name(v[i]));
    return s + ")";
  };
  return list(t.params) + " -> " + list(t.results);
}

}  // namespace

const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Compile: return "compile";
    case ErrorKind::Link: return "link";
    case ErrorKind::Instantiate: return "instantiate";
    case ErrorKind::Trap: return "trap";
    case ErrorKind::Exit: return "exit";
  }
  // Reached only for a value outside the enumerators.
  return "error";
}

// Rebuilds the chain as a fresh error with the same text but only a KindTag payload. For messages
// {"a","b","c"}, "c" becomes the tagged root, then "b" and finally "a" are added as context, so
// "a" ends up outermost again.
Error with_kind(ErrorKind kind, const Error& error) {
  auto messages = error.messages();
  Error tagged = Error::with_payload(std::string(messages.back()), KindTag{kind});
  for (size_t i = messages.size() - 1; i-- > 0;) tagged.context(std::string(messages[i]));
  return tagged;
}

// Order matters: a ProcExit is checked before a Trap, so an exit wins, then the tag. An error with
// none of these counts as a trap.
ErrorKind error_kind(const Error& error) {
  if (error.has<ProcExit>()) return ErrorKind::Exit;
  if (error.has<Trap>()) return ErrorKind::Trap;
  if (const KindTag* tag = error.find<KindTag>()) return tag->kind;
  return ErrorKind::Trap;
}

// SipHash with one compression round per 8-byte block and three finalisation rounds, starting from
// the four constants. Blocks are read little-endian byte by byte, so the result does not depend on
// the host's byte order.
uint64_t siphash13(std::span<const uint8_t> bytes) {
  uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull;
  uint64_t v2 = 0x6c7967656e657261ull, v3 = 0x7465646279746573ull;
  // One SipRound: add-rotate-xor on the v0/v1 and v2/v3 pairs, then crossed between them.
  auto round = [&] {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  };
  size_t n = bytes.size();
  size_t i = 0;
  // Whole 8-byte words only; 19 bytes give blocks at offsets 0 and 8 and leave a 3-byte tail.
  for (; i + 8 <= n; i += 8) {
    uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= uint64_t{bytes[i + k]} << (8 * k);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The final word holds the low 8 bits of the length in its top byte and the 0–7 tail bytes below
  // it. For 19 bytes the top byte is 19 and bytes 16..18 fill the low three bytes.
  uint64_t last = uint64_t{n & 0xff} << 56;
  for (int k = 0; i + k < n; ++k) last |= uint64_t{bytes[i + k]} << (8 * k);
  v3 ^= last;
  round();
  v0 ^= last;
  // Finalisation marker on v2 before the three rounds; the result folds all four lanes together.
  v2 ^= 0xff;
  for (int k = 0; k < 3; ++k) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Target and byte order are fixed at compile time, and the fuel flag adds 0 or 1, so engines that
// differ only in fuel give different strings.
std::string Engine::compatibility_bytes() const {
  // Bump the internal-form version whenever code.h or the serialised
  // layout changes: files of the old form must then stop matching.
  return fmt::format("engine=qm-wasm;form=2;target={}-{};features=mvp,bulk-memory,reference-types,"
                     "sign-ext,sat-float-to-int,multi-value;fuel={}",
#if defined(__x86_64__)
                     "x86_64",
#elif defined(__aarch64__)
                     "aarch64",
#else
                     "other",
#endif
                     std::endian::native == std::endian::little ? "le" : "be", config_.fuel ? 1 : 0);
}

// Used in compiled-module file names, so any change to compatibility_bytes leads to new names
// instead of reusing old files.
uint64_t Engine::hash() const {
  std::string b = compatibility_bytes();
  return siphash13(std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
}

// The thread holds its own shared copies of the stop flag and the engine, so both stay alive until
// it finishes, even after the ticker object is gone.
EpochTicker::EpochTicker(std::shared_ptr<Engine> engine, std::chrono::milliseconds period)
    : stop_(std::make_shared<std::atomic<bool>>(false)) {
  thread_ = std::thread([engine, stop = stop_, period] {
    // Sleeps before each increment, so the first tick comes one period after construction.
    while (!stop->load(std::memory_order_relaxed)) {
      std::this_thread::sleep_for(period);
      engine->increment_epoch();
    }
  });
#if defined(__linux__)
  pthread_setname_np(thread_.native_handle(), "qm-wasm-epoch");
#endif
}

// join waits until the thread sees the flag, which can take up to one whole period.
EpochTicker::~EpochTicker() {
  stop_->store(true, std::memory_order_relaxed);
  thread_.join();
}

// Each definition is allocated separately so its address stays fixed when the vector grows;
// LinkedModule stores those addresses.
void Linker::define(std::string module, std::string name, FuncType type, HostFunction fn) {
  definitions_.push_back(std::make_unique<HostDefinition>(
      HostDefinition{std::move(module), std::move(name), std::move(type), std::move(fn)}));
}

// Each import must be a function defined under the same module and name, with exactly the module's
// declared type; the first import that fails returns a Link error. Resolved definitions are kept
// in the module's import order.
Result<std::shared_ptr<const LinkedModule>> Linker::link(std::shared_ptr<const Module> module) const {
  auto linked = std::make_shared<LinkedModule>();
  for (const Import& im : module->imports) {
    if (im.kind != ExternKind::Func)
      return with_kind(ErrorKind::Link, Error(fmt::format("import \"{}\" \"{}\": only functions can be imported",
                                                          im.module, im.name)));
    const HostDefinition* found = nullptr;
    // The scan does not stop at a match, so when a name was defined twice the last definition
    // wins.
    for (const auto& d : definitions_)
      if (d->module == im.module && d->name == im.name) found = d.get();
    if (!found)
      return with_kind(ErrorKind::Link, Error(fmt::format("unknown import \"{}\" \"{}\"", im.module, im.name)));
    const FuncType& want = module->types[im.type_index];
    if (found->type != want)
      return with_kind(ErrorKind::Link,
                       Error(fmt::format("import \"{}\" \"{}\" has type {} but the host defines {}", im.module,
                                         im.name, type_text(want), type_text(found->type))));
    linked->imports.push_back(found);
  }
  linked->module = std::move(module);
  return std::shared_ptr<const LinkedModule>(std::move(linked));
}

void apply_store_limits(Store& store, const StoreLimits& limits) {
  // Caps memory in 64 KiB pages, rounding down, at most 65536 pages: the default 512 MiB gives
  // 8192 pages, and 100000 bytes gives 1.
  store.set_memory_limit_pages(static_cast<uint32_t>(std::min<uint64_t>(limits.max_memory_bytes / 65536, 65536)));
  store.set_object_limits(limits.max_memories, limits.max_tables, limits.max_instances);
}

// Limits, interrupt and fuel are set before host functions are added and the module is
// instantiated, because instantiation runs the module's start function under them.
Status run_start(const Engine& engine, const LinkedModule& linked, const RunSettings& settings) {
  Store store;
  store.set_host_data(settings.host_data);
  apply_store_limits(store, settings.limits);
  // Max with 1 keeps the deadline at least one epoch ahead, so deadline_ticks 0 behaves like 1.
  store.set_interrupt(engine.epoch_counter(), engine.epoch() + std::max<uint64_t>(settings.deadline_ticks, 1));
  if (settings.fuel) {
    // A run that asks for fuel fails on an engine without fuel, so it never runs unmetered.
    if (!engine.config().fuel)
      return with_kind(ErrorKind::Instantiate, Error("fuel is not enabled in this engine"));
    store.set_fuel(settings.fuel);
  }
  std::vector<Extern> imports;
  // Extern order follows linked.imports, which Linker::link built in the module's import order.
  for (const HostDefinition* d : linked.imports)
    imports.push_back(Extern{ExternKind::Func, store.add_host_function(d->type, d->fn)});
  auto inst = store.instantiate(linked.module, imports);
  if (!inst.ok()) {
    const Error& e = inst.error();
    // Exits and traps, including those from the module's start function, pass through unchanged so
    // error_kind still finds their payloads; any other failure becomes an Instantiate error.
    if (e.has<ProcExit>() || e.has<Trap>()) return std::move(inst).error();
    return with_kind(ErrorKind::Instantiate, e);
  }
  auto start = (*inst)->find_export("_start");
  if (!start || start->kind != ExternKind::Func)
    return with_kind(ErrorKind::Instantiate, Error("the module exports no function \"_start\""));
  const FuncType& type = store.func(start->func).type;
  if (!type.params.empty() || !type.results.empty())
    return with_kind(ErrorKind::Instantiate,
                     Error(fmt::format("export \"_start\" has type {} instead of () -> ()", type_text(type))));
  auto r = store.invoke(start->func, {});
  if (!r.ok()) {
    const Error& e = r.error();
    // Same rule for the call, except that other failures of `_start` are tagged as traps.
    if (e.has<ProcExit>() || e.has<Trap>()) return std::move(r).error();
    return with_kind(ErrorKind::Trap, e);
  }
  return {};
}

}  // namespace qm::wasm
