// Our JSON reader and writer against nlohmann's own parse and dump, on a
// document of about 10 MB shaped like the API's list replies.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "base/json.h"

namespace {

// Each of the 32 hex digits is the top 4 bits of `n`, after which `n` takes a 64-bit
// multiply-and-add step that wraps around, so the same seed always gives the same id.
std::string record_id(uint64_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i, n = n * 6364136223846793005ULL + 1) s += kHex[n >> 60];
  return s;
}

const std::string& document() {
  static const std::string text = [] {
    std::mt19937_64 rng(42);
    auto word = [&](size_t n) {
      std::string s;
      for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + rng() % 26);
      return s;
    };
    qm::Json items = qm::Json::array();
    size_t size = 0;
    // Items are added until their compact dumps, plus one byte each for the separating comma,
    // reach 10,000,000 bytes; the wrapping object makes the final text slightly larger.
    for (int i = 0; size < 10'000'000; ++i) {
      qm::Json item = {
          {"id", record_id(rng())},
          {"name", "host-" + word(8)},
          {"display_name", "Host " + word(5) + " \u00e9t\u00e9 \"" + word(3) + "\"\n"},
          {"created_at", "2025-03-04T05:06:07.123456Z"},
          {"revision", i},
          {"cpu_load", static_cast<double>(rng() % 10000) / 100.0},
          {"ratio", 1.0 / static_cast<double>(rng() % 1000 + 1)},
          {"enabled", rng() % 2 == 0},
          {"deleted_at", nullptr},
          {"labels", {{"env", word(4)}, {"team", word(6)}, {"region", "eu-" + word(2)}}},
          {"tags", {word(3), word(5), word(7)}},
          {"spec", {{"agent", {{"kind", "vector"}, {"version", "0.38.1"}, {"port", 8686 + i % 10}}},
                    {"checks", {{{"interval", "30s"}, {"timeout_ms", 5000}}}}}},
      };
      size += qm::json::dump(item).size() + 1;
      items.push_back(std::move(item));
    }
    return qm::json::dump(qm::Json{{"items", std::move(items)}, {"next_cursor", "abc"}});
  }();
  return text;
}

void ParseOurs(benchmark::State& state) {
  // Forces the one-time build of the document before the timed loop starts.
  document();
  for (auto _ : state) benchmark::DoNotOptimize(qm::json::parse(document()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

void ParseNlohmann(benchmark::State& state) {
  document();
  for (auto _ : state) benchmark::DoNotOptimize(qm::Json::parse(document()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

void DumpOurs(benchmark::State& state) {
  // Parsed once outside the loop; throughput is reported against the input document's size.
  qm::Json value = *qm::json::parse(document());
  for (auto _ : state) benchmark::DoNotOptimize(qm::json::dump(value));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

void DumpNlohmann(benchmark::State& state) {
  qm::Json value = *qm::json::parse(document());
  for (auto _ : state) benchmark::DoNotOptimize(value.dump());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

void DumpPrettyOurs(benchmark::State& state) {
  qm::Json value = *qm::json::parse(document());
  // Neither pretty benchmark sets a byte count, so both report time only.
  for (auto _ : state) benchmark::DoNotOptimize(qm::json::dump_pretty(value));
}

void DumpPrettyNlohmann(benchmark::State& state) {
  qm::Json value = *qm::json::parse(document());
  for (auto _ : state) benchmark::DoNotOptimize(value.dump(2));
}

}  // namespace

BENCHMARK(ParseOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(DumpOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(DumpNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(DumpPrettyOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(DumpPrettyNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
