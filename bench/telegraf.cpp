// The Telegraf importer over a 128 KiB configuration (a larger one makes a
// layer past the spec loader's limits, which the import refuses), beside
// reading the same text with our TOML reader alone: the conversion into a
// layer (key walk, counters, the layer's own check and canonical text)
// should stay within twice the cost of the read.
#include <benchmark/benchmark.h>

#include <string>

#include "importers/telegraf/telegraf.h"
#include "telegraf_config.h"
#include "toml/toml.h"

namespace {

const std::string& config() {
  static const std::string text = telegraf_config_of(1u << 17);
  return text;
}

void BM_TomlReadOnly(benchmark::State& state) {
  const std::string& text = config();
  for (auto _ : state) {
    auto doc = qm::importers::parse_telegraf_toml(text);
    if (!doc) state.SkipWithError(doc.error().message().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_TelegrafImport(benchmark::State& state) {
  const std::string& text = config();
  const qm::spec::ImportOptions options{"admins", "layers/imported", std::nullopt, 400};
  for (auto _ : state) {
    auto file = qm::importers::import_telegraf_file("telegraf.conf", text, options);
    if (!file) state.SkipWithError(file.error().chain().c_str());
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK(BM_TomlReadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TelegrafImport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
