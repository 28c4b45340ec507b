// Loading a 1 MiB spec document into the value tree, beside parsing the
// same text with our TOML reader alone: the loader should stay within twice
// the reader's time.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <string>

#include "spec/loader.h"
#include "toml/toml.h"

namespace {

// A Layer with many uses: about 6 keys and 800 bytes per use, so the
// document comes close to the size limit while staying under the key limit.
std::string spec_document() {
  std::string text =
      "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"big\"\nowner = \"core\"\n\n"
      "[spec]\nprecedence = 10\nagentKind = \"telegraf\"\n";
  std::string notes(700, 'n');
  for (int i = 0; text.size() + 900 < qm::spec::kMaxSpecFileBytes; ++i) {
    text += "\n[spec.uses.use-" + std::to_string(i) + "]\ntemplate = \"cpu-usage\"\n";
    text += "notes = \"" + notes + "\"\n";
    text += "with = { interval = \"10s\", threshold = 0.85 }\n";
  }
  return text;
}

// Keep freed memory in the process: otherwise each iteration pays the
// kernel's page faults for the same megabytes, which drowns the work measured.
const bool kMallocTuned = [] {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  return true;
}();

const std::string& document() {
  static const std::string text = spec_document();
  return text;
}

void BM_TomlParse(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = qm::toml::parse(document());
    if (!doc.ok()) state.SkipWithError(doc.error().message().c_str());
    benchmark::DoNotOptimize(doc);
    // What is measured is the making of the result, not its release.
    state.PauseTiming();
    doc = qm::Error("released");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_TomlParse)->Unit(benchmark::kMillisecond);

void BM_LoadSpecToml(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = qm::spec::load_spec_toml(document());
    if (!tree.ok()) state.SkipWithError(tree.error().message().c_str());
    benchmark::DoNotOptimize(tree);
    state.PauseTiming();
    tree = qm::Error("released");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_LoadSpecToml)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
