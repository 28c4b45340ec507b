// The Telegraf importer over a 1 MiB configuration, beside reading the same
// text with our TOML reader alone: the conversion into a layer (key walk,
// counters, the layer's own check and canonical text) should stay within
// twice the cost of the read.
#include <benchmark/benchmark.h>

#include <string>

#include "importers/telegraf/telegraf.h"
#include "toml/toml.h"

namespace {

const std::string& telegraf_config() {
  static const std::string text = [] {
    std::string s = "[global_tags]\n  dc = \"us-east-1\"\n  rack = 1\n\n[agent]\n  interval = \"10s\"\n"
                    "  round_interval = true\n  metric_batch_size = 1000\n  flush_interval = \"10s\"\n";
    for (int i = 0; s.size() < (1u << 20); ++i) {
      std::string n = std::to_string(i);
      s += "\n# Read metrics about cpu usage\n[[inputs.cpu]]\n  ## Whether to report per-cpu stats\n";
      s += "  percpu = true\n  totalcpu = true\n  collect_cpu_time = false\n  name_suffix = \"_" + n + "\"\n";
      s += "  fieldpass = [\"usage_idle\", \"usage_user\", \"usage_system\"]\n";
      s += "  [inputs.cpu.tags]\n    instance = \"" + n + "\"\n";
      s += "\n[[outputs.influxdb_v2]]\n  alias = \"main\"\n  urls = [\"http://127.0.0.1:8086\"]\n";
      s += "  token = \"$INFLUX_TOKEN\"\n  organization = \"org\"\n  bucket = \"b" + n + "\"\n";
      s += "  [outputs.influxdb_v2.tagpass]\n    instance = [\"" + n + "\"]\n";
    }
    return s;
  }();
  return text;
}

void BM_TomlReadOnly(benchmark::State& state) {
  const std::string& text = telegraf_config();
  for (auto _ : state) {
    auto doc = qm::importers::parse_telegraf_toml(text);
    if (!doc) state.SkipWithError(doc.error().message().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_TelegrafImport(benchmark::State& state) {
  const std::string& text = telegraf_config();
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
