// Parsing and checking 100,000 alert rule expressions of typical size.
//
//   bench_promql                      runs the benchmarks
//   bench_promql --write-rules FILE   writes the same expressions as a
//                                     Prometheus rules file, for timing
//                                     `promtool check rules FILE` beside it
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "promql/promql.h"

namespace {

constexpr int kRules = 100000;

// {0} is replaced by the rule's number so no two expressions are alike.
constexpr const char* kShapes[] = {
    "up{{job=\"svc{0}\"}} == 0",
    "rate(http_requests_total{{job=\"api{0}\",code=~\"5..\"}}[5m]) / "
    "rate(http_requests_total{{job=\"api{0}\"}}[5m]) > 0.05",
    "100 - (avg by (instance) (rate(node_cpu_seconds_total{{mode=\"idle\"}}[5m])) * 100) > {0}",
    "histogram_quantile(0.99, sum by (le, service) (rate(request_duration_seconds_bucket"
    "{{service=\"s{0}\"}}[5m]))) > 1",
    "predict_linear(node_filesystem_free_bytes{{device=\"/dev/sd{0}\"}}[6h], 24 * 3600) < 0",
    "(cpu_usage > on (host, use) group_left () max by (host, use) (max_over_time("
    "quillmesh_use_max_cpu{{template=\"t{0}\",template_version=\"v\"}}[5m])))\n"
    "* on (host, use) group_left ()\n"
    "max by (host, use) (max_over_time(quillmesh_use_applied{{template=\"t{0}\","
    "template_version=\"v\"}}[5m]))",
    "max by (host, use) (max_over_time(quillmesh_use_applied{{template=\"t{0}\","
    "template_version=\"v\"}}[10m]))\nunless on (host, use) max_over_time(up[10m])",
    "increase(kube_pod_container_status_restarts_total{{namespace=\"ns{0}\"}}[1h]) > 5",
};

const std::vector<std::string>& rules() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    out.reserve(kRules);
    for (int i = 0; i < kRules; ++i)
      out.push_back(fmt::format(fmt::runtime(kShapes[i % std::size(kShapes)]), i));
    return out;
  }();
  return all;
}

void BM_CheckRules(benchmark::State& state) {
  const auto& all = rules();
  for (auto _ : state) {
    size_t refused = 0;
    for (const std::string& r : all) refused += qm::check_promql(r).has_value();
    if (refused) state.SkipWithError("a typical rule was refused");
    benchmark::DoNotOptimize(refused);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_CheckRules)->Unit(benchmark::kMillisecond);

// The worst a hostile megabyte can do: a flat chain of a quarter million
// operators, and nesting far past the cap.
void BM_HostileMegabyte(benchmark::State& state) {
  std::string chain = "x";
  while (chain.size() < (1u << 20)) chain += " + x";
  std::string deep = std::string(1u << 19, '(') + "x" + std::string(1u << 19, ')');
  for (auto _ : state) {
    benchmark::DoNotOptimize(qm::check_promql(chain));
    benchmark::DoNotOptimize(qm::check_promql(deep));
  }
}
BENCHMARK(BM_HostileMegabyte)->Unit(benchmark::kMillisecond);

int write_rules(const char* path) {
  std::ofstream out(path);
  out << "groups:\n- name: bench\n  rules:\n";
  int i = 0;
  for (const std::string& r : rules())
    out << "  - record: r" << i++ << "\n    expr: " << qm::json::dump(qm::Json(r)) << "\n";
  return out.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--write-rules") return write_rules(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
