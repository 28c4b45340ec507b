// Parsing a 1 MiB Alloy configuration, and converting the first 128 KiB of
// it (a larger part makes a layer past the spec loader's limits, which
// the import refuses). The goal is 20 MB/s on one core for each.
#include <benchmark/benchmark.h>

#include <string>

#include "alloy_config.h"
#include "importers/alloy/alloy.h"

namespace {

const std::string& configuration() {
  static const std::string text = alloy_config_of(1u << 20);
  return text;
}

void BM_parse_alloy(benchmark::State& state) {
  const std::string& text = configuration();
  for (auto _ : state) {
    auto file = qm::importers::parse_alloy_source(text);
    if (!file) state.SkipWithError(file.error().chain().c_str());
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_parse_alloy)->Unit(benchmark::kMillisecond);

void BM_convert_alloy(benchmark::State& state) {
  static const std::string text = alloy_config_of(1u << 17);
  const qm::spec::ImportOptions options{"admins", "layers/imported", std::nullopt, 400};
  for (auto _ : state) {
    auto file = qm::importers::convert_alloy_source("config.alloy", text, options);
    if (!file) state.SkipWithError(file.error().chain().c_str());
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_convert_alloy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
