// The Logstash configuration parser and its checks: a 1 MiB pipeline of
// deeply branched conditions (goal: well under 0.5 s on one core), and
// adversarial nesting left open, which must stay linear in its depth
// although the parser backtracks without a memo.
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "importers/logstash/lscl.h"

namespace {

// Builds a nested if / else if / else tree of the given depth, with one mutate plugin at each
// leaf. Each level recurses three times, so depth 6 yields 3^6 = 729 leaves. The indent is 2 * (8
// - depth) spaces: 4 at depth 6 and 16 at the leaves.
std::string branches(int depth, int& serial) {
  std::string pad(static_cast<size_t>(2 * (8 - depth)), ' ');
  if (depth == 0)
    return fmt::format(
        "{}mutate {{ id => \"m{}\" add_field => {{ \"k{}\" => \"%{{[host][name]}}\" }} "
        "add_tag => [\"a\", \"b\", 42] }}\n",
        pad, serial++, serial);
  // The condition mixes and, or, in and >= so that each branch exercises the boolean and
  // comparison grammar.
  std::string s = fmt::format("{}if [f{}] == \"v\" and ([g] in [\"x\", \"y\"] or [n] >= 10) {{\n",
                              pad, depth);
  s += branches(depth - 1, serial);
  // The regex holds an escaped slash, which the parser has to keep inside the pattern rather than
  // end it there.
  s += fmt::format("{}}} else if [h] =~ /^a\\/b/ {{\n", pad);
  s += branches(depth - 1, serial);
  s += pad + "} else {\n" + branches(depth - 1, serial) + pad + "}\n";
  return s;
}

std::string pipeline_text(size_t bytes) {
  std::string text = "input { beats { port => 5044 } }\n";
  int serial = 0;
  while (text.size() < bytes) text += "filter {\n" + branches(6, serial) + "}\n";
  return text + "output { stdout { codec => rubydebug } }\n";
}

void BM_LsclBranchedPipeline(benchmark::State& state) {
  const std::string text = pipeline_text(size_t{1} << 20);
  for (auto _ : state) {
    auto parsed = qm::importers::parse_lscl_config(text, true);
    // A parse error turns the run into a skipped benchmark that shows the error, so failing input
    // cannot pass as a fast time.
    if (!std::holds_alternative<qm::importers::LsclConfig>(parsed))
      state.SkipWithError(std::get<qm::importers::LsclError>(parsed).display().c_str());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LsclBranchedPipeline)->Unit(benchmark::kMillisecond);

// Openers without their close, up to the nesting limit.
void open_nesting(benchmark::State& state, const std::string& head, const std::string& opener) {
  std::string text = head;
  // The text ends without closing its openers. Range(8, 100) with multiplier 2 gives depths 8, 16,
  // 32, 64 and 100.
  for (int64_t i = 0; i < state.range(0); ++i) text += opener;
  for (auto _ : state) benchmark::DoNotOptimize(qm::importers::parse_lscl_config(text, false));
  // The depth is the N that the oN complexity fit regresses the time against.
  state.SetComplexityN(state.range(0));
}

void BM_LsclOpenParentheses(benchmark::State& state) { open_nesting(state, "filter { if ", "("); }
void BM_LsclOpenNegations(benchmark::State& state) { open_nesting(state, "filter { if ", "!("); }
void BM_LsclOpenArrays(benchmark::State& state) { open_nesting(state, "filter { x { a => ", "["); }
void BM_LsclOpenCodecs(benchmark::State& state) {
  // Each opener starts a nested plugin value that is never closed.
  open_nesting(state, "input { x { a => ", "c { b => ");
}
void BM_LsclOpenBranches(benchmark::State& state) { open_nesting(state, "filter { ", "if [a] { "); }
void BM_LsclOpenCalls(benchmark::State& state) { open_nesting(state, "filter { if ", "fn("); }
BENCHMARK(BM_LsclOpenParentheses)->RangeMultiplier(2)->Range(8, 100)->Complexity(benchmark::oN);
BENCHMARK(BM_LsclOpenNegations)->RangeMultiplier(2)->Range(8, 100)->Complexity(benchmark::oN);
BENCHMARK(BM_LsclOpenArrays)->RangeMultiplier(2)->Range(8, 100)->Complexity(benchmark::oN);
BENCHMARK(BM_LsclOpenCodecs)->RangeMultiplier(2)->Range(8, 100)->Complexity(benchmark::oN);
BENCHMARK(BM_LsclOpenBranches)->RangeMultiplier(2)->Range(8, 100)->Complexity(benchmark::oN);
BENCHMARK(BM_LsclOpenCalls)->RangeMultiplier(2)->Range(8, 100)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
