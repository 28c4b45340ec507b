// The official WebAssembly test suite, run against the engine. Each .wast
// script is converted with wabt's wast2json into a temporary folder at test
// time and every command of it is executed. The scripts are read where the
// suite lives (QM_WASM_TESTSUITE, or shared/wasm-spec-tests beside the
// checkout); without them the tests are skipped.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include <fstream>
#include <iostream>
#include "base/digest.h"
#include "base/json.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "wasm/instance.h"
#include "wasm/module.h"
#include "wasm/serialize.h"
#include "wasm/testing.h"

namespace qm::wasm {
namespace {

namespace fs = std::filesystem;

// The QM_WASM_TESTSUITE environment variable takes precedence over the folder beside the checkout.
fs::path suite_dir() {
  if (const char* d = std::getenv("QM_WASM_TESTSUITE")) return d;
  return fs::path(QM_SOURCE_DIR).parent_path() / "shared" / "wasm-spec-tests";
}

// The .wast stems are sorted so test names are stable. A missing or unreadable folder is tolerated
// through the error_code overload. An empty list becomes the single name "none", which has no
// script and so makes its test skip rather than leave the suite without instances.
std::vector<std::string> scripts() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(suite_dir(), ec))
    if (e.path().extension() == ".wast") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  if (names.empty()) names.push_back("none");
  return names;
}

// Reads the whole file in binary mode; a file that cannot be opened yields an empty string.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Thrown by Runner when a command needs something the engine does not run, such as a v128 value or
// an instance refused for SIMD. The test loop catches it and counts the command as unsupported.
class Unsupported {};

// Executes one script's commands in order against a single Store. registry maps an import module
// name to its exports, named maps script module names to instances, and current is the instance
// that unnamed actions use.
struct Runner {
  fs::path dir;
  Engine engine;
  Store store;
  std::map<std::string, std::map<std::string, Extern>> registry;
  std::map<std::string, Instance*> named;
  Instance* current = nullptr;
  bool current_unsupported = false;
  int passed = 0, unsupported = 0, skipped_text = 0;
  std::vector<std::string> failures;

  // Fills the spectest import module: host functions that take the listed parameters and return
  // nothing, immutable globals, a funcref table with limits 10 to 20, and a memory with limits 1
  // to 2.
  Runner() {
    auto& spectest = registry["spectest"];
    // The lambdas capture store by reference and are only called inside the constructor.
    auto host = [&](std::vector<ValType> params) {
      Extern e;
      e.kind = ExternKind::Func;
      e.func = store.add_host_function(FuncType{std::move(params), {}},
                                       [](Store&, std::span<const uint64_t>, std::span<uint64_t>) -> Status { return {}; });
      return e;
    };
    using V = ValType;
    spectest["print"] = host({});
    spectest["print_i32"] = host({V::I32});
    spectest["print_i64"] = host({V::I64});
    spectest["print_f32"] = host({V::F32});
    spectest["print_f64"] = host({V::F64});
    spectest["print_i32_f32"] = host({V::I32, V::F32});
    spectest["print_f64_f64"] = host({V::F64, V::F64});
    auto global = [&](V t, uint64_t bits) {
      Extern e;
      e.kind = ExternKind::Global;
      e.global = store.add_global(GlobalType{t, false}, bits);
      return e;
    };
    spectest["global_i32"] = global(V::I32, 666);
    spectest["global_i64"] = global(V::I64, 666);
    spectest["global_f32"] = global(V::F32, 0x4426a666);  // 666.6
    spectest["global_f64"] = global(V::F64, 0x4084d4cccccccccd);
    Extern table;
    table.kind = ExternKind::Table;
    table.table = store.add_table(TableType{V::FuncRef, Limits{10, 20}});
    spectest["table"] = table;
    Extern memory;
    memory.kind = ExternKind::Memory;
    memory.memory = store.add_memory(MemoryType{Limits{1, 2}});
    spectest["memory"] = memory;
  }

  // Numbers arrive as decimal strings of their bit patterns, so floats are taken as raw bits
  // rather than parsed as numbers.
  static Value parse_value(const Json& v) {
    std::string type = v.at("type").get<std::string>();
    if (type == "v128") throw Unsupported{};
    const Json& value = v.at("value");
    std::string text = value.get<std::string>();
    if (type == "externref" || type == "funcref") {
      ValType t = type == "externref" ? ValType::ExternRef : ValType::FuncRef;
      // Null maps to bits 0, and every other reference is shifted up by one, so reference "0"
      // becomes 1 and stays distinct from null.
      return Value{t, text == "null" ? 0 : std::stoull(text) + 1};
    }
    uint64_t bits = std::stoull(text);
    if (type == "i32") return Value::i32(static_cast<uint32_t>(bits));
    if (type == "i64") return Value::i64(bits);
    if (type == "f32") return Value::f32_bits(static_cast<uint32_t>(bits));
    return Value::f64_bits(bits);
  }

  // An "either" entry accepts any listed alternative, NaN patterns are checked by bits, and
  // everything else compares exact bits after parse_value.
  static bool matches(const Json& expected, const Value& got) {
    std::string type = expected.at("type").get<std::string>();
    if (type == "v128") throw Unsupported{};
    if (type == "either") {
      for (const Json& alt : expected.at("values"))
        if (matches(alt, got)) return true;
      return false;
    }
    if (type != val_type_name(got.type)) return false;
    std::string text = expected.at("value").get<std::string>();
    if (type == "f32" || type == "f64") {
      bool f32 = type == "f32";
      uint64_t exp_mask = f32 ? 0x7f800000 : 0x7ff0000000000000;
      uint64_t quiet = f32 ? 0x00400000 : 0x0008000000000000;
      uint64_t payload = f32 ? 0x007fffff : 0x000fffffffffffff;
      // A canonical NaN needs all exponent bits set and a payload that is exactly the quiet bit:
      // for f32, 0x7fc00000 matches but 0x7fc00001 does not. An arithmetic NaN only needs the
      // quiet bit, so 0x7fc00001 passes there.
      if (text == "nan:canonical") return (got.bits & exp_mask) == exp_mask && (got.bits & payload) == quiet;
      if (text == "nan:arithmetic") return (got.bits & exp_mask) == exp_mask && (got.bits & quiet);
    }
    // Any non-null funcref is accepted, since the expected value carries no comparable function
    // identity.
    if (type == "funcref" && text != "null") return got.bits != 0;
    return parse_value(expected).bits == got.bits;
  }

  // An action naming a module uses that instance. A name bound after a failed load holds nullptr
  // and is treated as unsupported, as is an unnamed action after the current module was refused.
  Instance* instance_for(const Json& action) {
    if (action.contains("module")) {
      auto it = named.find(action.at("module").get<std::string>());
      if (it == named.end()) throw Unsupported{};
      if (!it->second) throw Unsupported{};
      return it->second;
    }
    if (current_unsupported || !current) throw Unsupported{};
    return current;
  }

  // Arguments are parsed before the kind check, so a v128 argument throws Unsupported even when
  // the export is not a function.
  Result<std::vector<Value>> perform(const Json& action) {
    Instance* inst = instance_for(action);
    std::string field = action.at("field").get<std::string>();
    auto ex = inst->find_export(field);
    if (!ex) return Error("no export " + field);
    if (action.at("type") == "get") {
      if (ex->kind != ExternKind::Global) return Error("not a global");
      return std::vector<Value>{Value{ex->global->type.type, ex->global->value}};
    }
    std::vector<Value> args;
    for (const Json& a : action.at("args")) args.push_back(parse_value(a));
    if (ex->kind != ExternKind::Func) return Error("not a function");
    return store.invoke(ex->func, args);
  }

  // A module that compiles goes through its serialised form too, and the
  // suite runs what was loaded back: the loader must take all the
  // translator emits, and stored code must behave as the code it stores.
  Result<std::shared_ptr<const Module>> load(const Json& cmd, bool through_stored_form = true) {
    // Filenames in the JSON are relative to the folder wast2json wrote into, which the test stores
    // in dir.
    std::string bytes = read_bytes(dir / cmd.at("filename").get<std::string>());
    auto m = compile_module(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!m.ok()) return std::move(m).error();
    if (!through_stored_form) return std::make_shared<const Module>(std::move(*m));
    // The SHA-256 of the original bytes is given to both serialise and deserialise as the identity
    // of the stored form.
    const std::string source = sha256(bytes);
    const std::string file = serialize_module(engine, *m, source);
    auto loaded =
        deserialize_module(engine, std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()), source);
    if (!loaded.ok()) return std::move(loaded).error();
    return std::make_shared<const Module>(std::move(*loaded));
  }

  // Resolves each import by module and field name, in the module's import order, from spectest or
  // from exports added by register commands. The first unknown name fails before the store is
  // involved.
  Result<Instance*> instantiate(std::shared_ptr<const Module> m) {
    std::vector<Extern> imports;
    for (const Import& im : m->imports) {
      auto mod = registry.find(im.module);
      if (mod == registry.end()) return Error("unknown import module " + im.module);
      auto it = mod->second.find(im.name);
      if (it == mod->second.end()) return Error("unknown import " + im.name);
      imports.push_back(it->second);
    }
    return store.instantiate(std::move(m), imports);
  }

  // SIMD refusals are recognised only by the text SIMD128 appearing somewhere in the error chain.
  static bool is_simd_error(const Error& e) { return e.chain().find("SIMD128") != std::string::npos; }

  // Records the script line (0 when the command has none), the command type and the message. A
  // failure does not stop later commands.
  void fail(const Json& cmd, const std::string& what) {
    failures.push_back(fmt::format("line {}: {}: {}", cmd.value("line", 0),
                                   cmd.at("type").get<std::string>(), what));
  }

  // Each path increments passed, unsupported or skipped_text, records a failure, or throws
  // Unsupported for the caller to count.
  void command(const Json& cmd) {
    std::string type = cmd.at("type").get<std::string>();
    if (type == "module") {
      // Clearing current first means a module that fails leaves no stale instance behind for the
      // assertions that follow.
      current = nullptr;
      current_unsupported = false;
      auto m = load(cmd);
      if (!m.ok()) {
        if (is_simd_error(m.error())) {
          current_unsupported = true;
          ++unsupported;
        } else {
          fail(cmd, m.error().chain());
        }
      } else {
        auto inst = instantiate(*m);
        if (!inst.ok()) fail(cmd, inst.error().chain());
        else {
          current = *inst;
          ++passed;
        }
      }
      // The name is bound even when loading failed, storing nullptr, so later actions on it become
      // unsupported instead of reaching an earlier module.
      if (cmd.contains("name")) named[cmd.at("name").get<std::string>()] = current;
      return;
    }
    if (type == "register") {
      Instance* inst = nullptr;
      // operator[] inserts nullptr for a name never seen, so that case also counts as unsupported.
      if (cmd.contains("name")) inst = named[cmd.at("name").get<std::string>()];
      else inst = current;
      if (!inst) {
        ++unsupported;
        return;
      }
      auto& exports = registry[cmd.at("as").get<std::string>()];
      // Every export is copied under the "as" name, replacing any earlier export of the same name
      // there.
      for (const auto& [name, ex] : inst->exports) exports[name] = ex;
      ++passed;
      return;
    }
    if (type == "assert_invalid" || type == "assert_malformed") {
      if (cmd.value("module_type", "binary") == "text") {
        ++skipped_text;
        return;
      }
      // Vector code is refused only after it validates: that refusal
      // means the module was accepted. A module the translator wrongly
      // accepts must show here, not be hidden by the loader's refusal.
      auto m = load(cmd, false);
      if (m.ok() || is_simd_error(m.error()))
        fail(cmd, "module accepted: " + cmd.value("text", std::string()));
      else ++passed;
      return;
    }
    if (type == "assert_unlinkable" || type == "assert_uninstantiable") {
      // Both kinds must load first. assert_uninstantiable must then fail with a Trap, and
      // assert_unlinkable must fail without one.
      auto m = load(cmd);
      if (!m.ok()) {
        if (is_simd_error(m.error())) ++unsupported;
        else fail(cmd, m.error().chain());
        return;
      }
      auto inst = instantiate(*m);
      // The comparison is true when the kinds disagree: for example, an assert_unlinkable whose
      // error carries a Trap, or an assert_uninstantiable whose error has none.
      if (inst.ok()) fail(cmd, "instantiated");
      else if ((type == "assert_uninstantiable") != inst.error().has<Trap>())
        fail(cmd, "wrong failure: " + inst.error().chain());
      else ++passed;
      return;
    }
    if (type == "action" || type == "assert_return" || type == "assert_trap" ||
        type == "assert_exhaustion") {
      // perform may throw Unsupported, which abandons the whole command.
      auto r = perform(cmd.at("action"));
      if (type == "action") {
        if (!r.ok()) fail(cmd, r.error().chain());
        else ++passed;
        return;
      }
      if (type == "assert_return") {
        if (!r.ok()) return fail(cmd, r.error().chain());
        const Json& expected = cmd.at("expected");
        // Counts must match before values are compared one by one. The first mismatch is reported
        // with its raw bits in hex.
        if (expected.size() != r->size()) return fail(cmd, "wrong result count");
        for (size_t i = 0; i < r->size(); ++i)
          if (!matches(expected[i], (*r)[i]))
            return fail(cmd, fmt::format("result {} is {:#x}, expected {}", i, (*r)[i].bits,
                                         json::dump(expected[i])));
        ++passed;
        return;
      }
      // Only assert_trap and assert_exhaustion reach here, and both require a Trap in the error
      // chain.
      if (r.ok()) return fail(cmd, "no trap, expected " + cmd.value("text", std::string()));
      const Trap* trap = r.error().find<Trap>();
      if (!trap) return fail(cmd, "failed without a trap: " + r.error().chain());
      // assert_exhaustion needs StackExhausted, while assert_trap accepts any other trap code.
      if ((type == "assert_exhaustion") != (trap->code == TrapCode::StackExhausted))
        return fail(cmd, "wrong trap: " + r.error().chain());
      ++passed;
      return;
    }
    fail(cmd, "unknown command");
  }
};

class Conformance : public testing::TestWithParam<std::string> {};

// Converts the script into a temporary folder with wast2json, runs every command in order through
// one Runner, then reports the counts.
TEST_P(Conformance, Script) {
  fs::path script = suite_dir() / (GetParam() + ".wast");
  // This also covers the "none" placeholder, which never names an existing script.
  if (!fs::exists(script)) GTEST_SKIP() << "no test suite at " << suite_dir();
  std::string wast2json = test_tools::find_tool("wast2json");
  // A missing converter is a hard failure, unlike a missing suite.
  ASSERT_FALSE(wast2json.empty()) << "wast2json (wabt) is not installed";
  test::TempDir tmp;
  auto json_path = tmp.path() / (GetParam() + ".json");
  auto conv = test::run_program(wast2json, {script.string(), "-o", json_path.string()});
  ASSERT_EQ(conv.code, 0) << conv.err;
  auto doc = json::parse(read_bytes(json_path));
  ASSERT_TRUE(doc.ok()) << doc.error().chain();

  Runner runner;
  runner.dir = tmp.path();
  // An Unsupported thrown anywhere inside a command counts it once and moves on to the next
  // command.
  for (const Json& cmd : doc->at("commands")) {
    try {
      runner.command(cmd);
    } catch (const Unsupported&) {
      ++runner.unsupported;
    }
  }
  // Only the first 30 failures are listed individually; the EXPECT_EQ still reports the total.
  for (size_t i = 0; i < runner.failures.size() && i < 30; ++i) ADD_FAILURE() << runner.failures[i];
  EXPECT_EQ(runner.failures.size(), 0u);
  RecordProperty("passed", runner.passed);
  RecordProperty("unsupported", runner.unsupported);
  std::cout << fmt::format("{}: {} passed, {} failed, {} unsupported, {} text-format skipped\n",
                           GetParam(), runner.passed, runner.failures.size(), runner.unsupported,
                           runner.skipped_text);
}

// Test names are the stems with every non-alphanumeric character replaced by an underscore, so
// "a-b.c" becomes "a_b_c".
INSTANTIATE_TEST_SUITE_P(Wast, Conformance, testing::ValuesIn(scripts()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace qm::wasm
