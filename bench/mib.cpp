// The MIB reader on 100 generated modules (about 5 MB, tables of columns
// with descriptions, as vendor MIB sets look) plus the public SNMPv2
// modules they import from: read, decoded, parsed and resolved, as the `mib`
// command does it. Beside it, net-snmp's `snmptranslate -Tz` (every name
// with its numeric identifier) on the same files, when it is installed;
// the goal is to be faster than it. Last, the growth cases below.
//
//   bench_mib                            runs the benchmarks
//   bench_mib --write-modules DIR COUNT  writes COUNT of the generated
//                                        modules into DIR, for timing the
//                                        whole command beside snmptranslate
//                                        (mib-vs-snmptranslate.sh)
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "importers/mib/mib.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 100;
constexpr int kTables = 16;
constexpr int kColumns = 10;

std::string description(std::string_view what) {
  return fmt::format(
      "DESCRIPTION\n        \"{} of the benchmark device. The value is kept by the agent\n"
      "         and reset when the device restarts; see the vendor documentation.\"\n",
      what);
}

std::string module_text(int file) {
  std::string m = fmt::format("BENCH{}-MIB DEFINITIONS ::= BEGIN\n", file);
  m += "IMPORTS MODULE-IDENTITY, OBJECT-TYPE, Integer32, Counter64, enterprises FROM SNMPv2-SMI\n"
       "        DisplayString FROM SNMPv2-TC;\n\n";
  std::string root = fmt::format("b{}Mib", file);
  m += fmt::format("{} MODULE-IDENTITY\n    LAST-UPDATED \"202401010000Z\"\n    ORGANIZATION \"bench\"\n"
                   "    CONTACT-INFO \"none\"\n    {}    ::= {{ enterprises {} }}\n\n",
                   root, description("The module"), 60000 + file);
  for (int t = 1; t <= kTables; ++t) {
    std::string p = fmt::format("b{}t{}", file, t);
    std::string entry_type = fmt::format("B{}T{}Entry", file, t);
    m += fmt::format("{}Table OBJECT-TYPE\n    SYNTAX SEQUENCE OF {}\n    MAX-ACCESS not-accessible\n"
                     "    STATUS current\n    {}    ::= {{ {} {} }}\n\n",
                     p, entry_type, description("A table"), root, t);
    m += fmt::format("{}Entry OBJECT-TYPE\n    SYNTAX {}\n    MAX-ACCESS not-accessible\n    STATUS current\n"
                     "    {}    INDEX {{ {}Index }}\n    ::= {{ {}Table 1 }}\n\n",
                     p, entry_type, description("A row"), p, p);
    m += fmt::format("{} ::= SEQUENCE {{\n    {}Index Integer32", entry_type, p);
    for (int c = 2; c <= kColumns; ++c) m += fmt::format(",\n    {}C{} {}", p, c, c % 2 ? "Counter64" : "DisplayString");
    m += "\n}\n\n";
    m += fmt::format("{}Index OBJECT-TYPE\n    SYNTAX Integer32 (1..2147483647)\n    MAX-ACCESS not-accessible\n"
                     "    STATUS current\n    {}    ::= {{ {}Entry 1 }}\n\n",
                     p, description("The index"), p);
    for (int c = 2; c <= kColumns; ++c) {
      m += fmt::format("{}C{} OBJECT-TYPE\n    SYNTAX {}\n    MAX-ACCESS read-only\n    STATUS current\n"
                       "    {}    ::= {{ {}Entry {} }}\n\n",
                       p, c, c % 2 ? "Counter64" : "DisplayString (SIZE (0..255))", description("A column"), p, c);
    }
  }
  return m + "END\n";
}

// The public modules the generated ones import, beside the checkout.
fs::path sample_dir() {
  if (const char* dir = getenv("QM_SAMPLES_DIR")) return fs::path(dir) / "mib";
  fs::path source = fs::path(__FILE__).parent_path().parent_path();
  for (fs::path candidate : {source / ".." / "shared" / "samples", source / ".." / ".." / "shared" / "samples"})
    if (fs::exists(candidate / "mib" / "SNMPv2-SMI.txt")) return candidate / "mib";
  return {};
}

struct Corpus {
  fs::path dir;
  std::vector<fs::path> files;
  size_t bytes = 0;

  Corpus() {
    char name[] = "/tmp/qm-bench-mib-XXXXXX";
    dir = mkdtemp(name);
    fs::path samples = sample_dir();
    for (const char* m : {"SNMPv2-SMI.txt", "SNMPv2-TC.txt", "SNMPv2-CONF.txt"})
      if (!samples.empty()) files.push_back(samples / m);
    for (int i = 0; i < kFiles; ++i) {
      fs::path p = dir / fmt::format("BENCH{}-MIB.txt", i);
      std::string text = module_text(i);
      bytes += text.size();
      (void)qm::write_file(p, text);
      files.push_back(p);
    }
  }
  ~Corpus() { fs::remove_all(dir); }
};

const Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_MibParse(benchmark::State& state) {
  const Corpus& c = corpus();
  size_t objects = 0;
  for (auto _ : state) {
    std::vector<qm::MibSource> sources;
    for (const fs::path& p : c.files) sources.push_back({p.string(), qm::lossy_utf8(*qm::read_file(p))});
    qm::MibSet set = qm::parse_mib_modules(sources);
    objects = set.objects.size();
    benchmark::DoNotOptimize(set);
  }
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["MB"] = static_cast<double>(c.bytes) / 1e6;
}
BENCHMARK(BM_MibParse)->Unit(benchmark::kMillisecond);

void BM_SnmptranslateTz(benchmark::State& state) {
  const Corpus& c = corpus();
  fs::path samples = sample_dir();
  if (std::system("command -v snmptranslate >/dev/null 2>&1") != 0 || samples.empty()) {
    state.SkipWithError("snmptranslate (Debian package snmp) or the sample modules not available");
    return;
  }
  std::string command =
      fmt::format("snmptranslate -M '{}:{}' -m ALL -Tz 2>/dev/null", c.dir.string(), samples.string());
  // The names it printed, so that a run that gave up early shows.
  size_t lines = 0;
  if (FILE* out = popen(command.c_str(), "r")) {
    for (int ch; (ch = fgetc(out)) != EOF;) lines += ch == '\n';
    pclose(out);
  }
  std::string quiet = command + " >/dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(quiet.c_str()));
  state.counters["objects"] = static_cast<double>(lines);
}
BENCHMARK(BM_SnmptranslateTz)->Unit(benchmark::kMillisecond);

// Growth: hostile shapes at 1, 10 and 100 times a base size, to show that
// time and memory grow with the input and no faster. Run one case a process
// under `/usr/bin/time -v` for its peak memory, e.g.
// --benchmark_filter='BM_MibGrowth/chain/100$'.
enum class Shape {
  // Every definition under the one before, read parent first: 2,000 a step.
  Chain,
  // 64 names deep, each level 30 names wide a step; the first of a level
  // is the parent of the next.
  Wide,
  // A value of 100 sub-identifiers a step, with 2,000 definitions under it.
  LongValue,
  // A row indexed by 2,000 names a step, and 2,000 rows that augment it and
  // so take its index.
  Augmented,
};

std::string node(std::string_view name, std::string_view value) {
  return fmt::format("{} OBJECT IDENTIFIER ::= {{ {} }}\n", name, value);
}

std::string growth_text(Shape shape, int scale) {
  std::string m = "GROWTH-MIB DEFINITIONS ::= BEGIN\n";
  switch (shape) {
    case Shape::Chain:
      m += node("n0", "enterprises 1");
      for (int i = 1; i < 2000 * scale; ++i) m += node(fmt::format("n{}", i), fmt::format("n{} 1", i - 1));
      break;
    case Shape::Wide:
      for (int level = 0; level < 64; ++level)
        for (int i = 0; i < 30 * scale; ++i)
          m += node(fmt::format("w{}x{}", level, i), level == 0 ? fmt::format("enterprises {}", i)
                                                                 : fmt::format("w{}x0 {}", level - 1, i));
      break;
    case Shape::LongValue: {
      std::string value = "enterprises";
      for (int i = 0; i < 100 * scale; ++i) value += " 7";
      m += node("long", value);
      for (int i = 0; i < 2000 * scale; ++i) m += node(fmt::format("u{}", i), fmt::format("long {}", i));
      break;
    }
    case Shape::Augmented: {
      m += "base OBJECT-TYPE SYNTAX B INDEX { i0";
      for (int i = 1; i < 2000 * scale; ++i) m += fmt::format(", i{}", i);
      m += " } ::= { enterprises 1 }\n";
      for (int i = 0; i < 2000 * scale; ++i)
        m += fmt::format("a{} OBJECT-TYPE SYNTAX B AUGMENTS {{ base }} ::= {{ enterprises 2 {} }}\n", i, i);
      break;
    }
  }
  return m + "END\n";
}

void BM_MibGrowth(benchmark::State& state, Shape shape) {
  std::vector<qm::MibSource> sources = {{"GROWTH-MIB.txt", growth_text(shape, static_cast<int>(state.range(0)))}};
  size_t objects = 0, unresolved = 0;
  for (auto _ : state) {
    qm::MibSet set = qm::parse_mib_modules(sources);
    objects = set.objects.size();
    unresolved = set.unresolved.size();
    benchmark::DoNotOptimize(set);
  }
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["unresolved"] = static_cast<double>(unresolved);
  state.counters["MB"] = static_cast<double>(sources[0].text.size()) / 1e6;
}
BENCHMARK_CAPTURE(BM_MibGrowth, chain, Shape::Chain)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MibGrowth, wide, Shape::Wide)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MibGrowth, long_value, Shape::LongValue)
    ->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MibGrowth, augmented, Shape::Augmented)
    ->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

int write_modules(const fs::path& dir, int count) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (int i = 0; i < count; ++i)
    if (!qm::write_file(dir / fmt::format("BENCH{}-MIB.txt", i), module_text(i))) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--write-modules") return write_modules(argv[2], atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
