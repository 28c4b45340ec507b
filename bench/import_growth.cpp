// The Logstash importer beside the Alloy importer on the same bytes: a
// pipeline of 1, 10 and 100 files of 64 KiB each (one layer per file), and
// as many Alloy configurations of 64 KiB, each its own import. Logstash
// plugins without an `id` are named after the plugin and numbered across
// the whole pipeline ("mutate", "mutate-2", ...), so the pipeline's cost
// grows with the names already taken unless the numbering remembers where
// it stopped. Goal: Logstash within 2x of Alloy's MB/s at each size, and
// both flat from 1x to 100x.
#include <benchmark/benchmark.h>

#include <string>

#include "alloy_config.h"
#include "importers/alloy/alloy.h"
#include "importers/logstash/logstash.h"

namespace {

constexpr size_t kFileBytes = 64 * 1024;

const qm::spec::ImportOptions& options() {
  static const qm::spec::ImportOptions o{"admins", "layers/imported", std::nullopt, 400};
  return o;
}

// Conditions and plugins without ids, as a hand-written pipeline has them.
const std::string& logstash_file() {
  static const std::string text = [] {
    std::string s = "input { beats { port => 5044 } }\nfilter {\n";
    for (int i = 0; s.size() < kFileBytes; ++i) {
      std::string n = std::to_string(i);
      s += "  if [service] == \"svc-" + n + "\" {\n"
           "    mutate { add_field => { \"team\" => \"t" + n + "\" } add_tag => [\"svc\"] }\n"
           "    grok { match => { \"message\" => \"%{COMBINEDAPACHELOG}\" } }\n"
           "  } else {\n"
           "    mutate { rename => { \"host\" => \"hostname\" } }\n"
           "  }\n";
    }
    return s + "}\noutput { elasticsearch { hosts => [\"http://es:9200\"] } }\n";
  }();
  return text;
}

const std::string& alloy_file() {
  static const std::string text = alloy_config_of(kFileBytes);
  return text;
}

// Arg: files in the pipeline.
void BM_LogstashPipeline(benchmark::State& state) {
  const std::string& text = logstash_file();
  for (auto _ : state) {
    qm::importers::LogstashIdRegistry registry;
    for (int64_t f = 0; f < state.range(0); ++f) {
      auto file = qm::importers::convert_logstash_plugins(registry, "p" + std::to_string(f) + ".conf", text,
                                                          options(), true);
      if (!file) state.SkipWithError(file.error().chain().c_str());
      benchmark::DoNotOptimize(file);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0) * text.size()));
}
BENCHMARK(BM_LogstashPipeline)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// Arg: configurations imported.
void BM_AlloyImports(benchmark::State& state) {
  const std::string& text = alloy_file();
  for (auto _ : state) {
    for (int64_t f = 0; f < state.range(0); ++f) {
      auto file = qm::importers::convert_alloy_source("c" + std::to_string(f) + ".alloy", text, options());
      if (!file) state.SkipWithError(file.error().chain().c_str());
      benchmark::DoNotOptimize(file);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0) * text.size()));
}
BENCHMARK(BM_AlloyImports)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
