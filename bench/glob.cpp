// Glob matching on patterns that make backtracking matchers explode: the
// time should grow with pattern length times text length, no faster.
#include <string>

#include <benchmark/benchmark.h>

#include "core/glob.h"

static void BM_GlobManyStars(benchmark::State& state) {
  std::string pattern;
  for (int i = 0; i < state.range(0); ++i) pattern += "a*";
  pattern += "b";
  auto compiled = qm::compile_glob(pattern);
  std::string text(static_cast<size_t>(state.range(0)) * 10, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(qm::glob_match(*compiled, text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GlobManyStars)->RangeMultiplier(4)->Range(4, 1024)->Complexity();

static void BM_GlobLabelValue(benchmark::State& state) {
  auto compiled = qm::compile_glob("web-*-[0-9][0-9]");
  for (auto _ : state) benchmark::DoNotOptimize(qm::glob_match(*compiled, "web-frontend-eu-west-42", true));
}
BENCHMARK(BM_GlobLabelValue);

BENCHMARK_MAIN();
