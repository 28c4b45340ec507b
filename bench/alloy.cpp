// Parsing a 1 MiB Alloy configuration, and converting the first 128 KiB of
// it (a larger part makes a layer past the spec loader's limits, which
// the import refuses). The goal is 20 MB/s on one core for each.
#include <benchmark/benchmark.h>

#include <string>

#include "importers/alloy/alloy.h"

namespace {

std::string configuration_of(size_t bytes) {
  std::string s = "// A fleet's collection pipeline, repeated.\nlogging {\n\tlevel = \"info\"\n}\n\n";
  for (int i = 0; s.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    s += "prometheus.scrape \"App_" + n + "\" {\n"
         "\ttargets = [{ \"__address__\" = \"app-" + n + ":9090\", job = \"app\" }]\n"
         "\tforward_to = [prometheus.remote_write.default.receiver]\n"
         "\tscrape_interval = \"15s\"\n\tscrape_timeout = 10\n}\n\n"
         "// Logs of service " + n + ".\n"
         "loki.process \"svc_" + n + "\" {\n"
         "\tstage.json {\n\t\texpressions = { level = \"lvl\", msg = \"message\" }\n\t}\n"
         "\tstage.labels {\n\t\tvalues = { level = \"\" }\n\t}\n"
         "\tforward_to = [loki.write.default.receiver]\n}\n\n"
         "prometheus.remote_write \"w_" + n + "\" {\n\tendpoint {\n"
         "\t\turl = env(\"PROM_URL\") + \"/api/v1/write\"\n"
         "\t\theaders = { \"X-Scope-OrgID\" = \"tenant-" + n + "\" }\n\t}\n}\n\n";
  }
  return s;
}

const std::string& configuration() {
  static const std::string text = configuration_of(1u << 20);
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
  static const std::string text = configuration_of(1u << 17);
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
