// The strict reader of a 30 MiB Telegraf module answer beside the generic
// JSON reader on the same text (goal: within 1.5 times its time) and its
// peak memory (goal: under 3 times the answer), and the local cost of an
// unchanged module: the SHA-256 over 40 MB of cached bytes that a 304 answer
// is checked with.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <utility>

#include "base/digest.h"
#include "base/json.h"
#include "wasm/telegraf.h"

namespace {

const std::string& telegraf_answer() {
  static const std::string text = [] {
    std::string out = R"({"abi":1,"telegraf_version":"1.30.1","results":[)";
    // Reserved whole, so that no regrowth raises the peak measured from.
    out.reserve(31u * 1024 * 1024);
    for (int sample = 0; out.size() < 30u * 1024 * 1024; ++sample) {
      if (sample) out += ',';
      out += R"({"sample":"s)" + std::to_string(sample) + R"(.json","metrics":[)";
      for (int m = 0; m < 100; ++m) {
        if (m) out += ',';
        out += R"({"name":"cpu","tags":{"host":"web-)" + std::to_string(m) +
               R"(","dc":"eu-1"},"fields":{"usage":12.5,"count":)" + std::to_string(m) +
               R"(,"ok":true,"note":"fine"},"time":"2024-05-01T12:00:00Z"})";
      }
      out += R"(],"line_protocol":"cpu,host=web usage=12.5\n","warnings":[]})";
    }
    out += "]}";
    return out;
  }();
  return text;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The counter peak_rss_per_byte is the growth of the process's peak memory
// while the reader holds a copy of the answer (as the command holds the
// module's output) and reads it, over the answer's bytes. It runs first:
// the peak is the process's high-water mark.
void BM_TelegrafAnswerPeakMemory(benchmark::State& state) {
  const std::string& text = telegraf_answer();
  long before = peak_rss_kib();
  for (auto _ : state) {
    std::string answer = text;
    auto read = qm::wasm::read_telegraf_answer(std::move(answer));
    if (!read) state.SkipWithError(read.error().message().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.counters["answer_mib"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["peak_rss_per_byte"] = static_cast<double>(peak_rss_kib() - before) * 1024 / double(text.size());
}

void BM_GenericJsonRead(benchmark::State& state) {
  const std::string& text = telegraf_answer();
  for (auto _ : state) {
    auto doc = qm::json::parse(text);
    if (!doc) state.SkipWithError(doc.error().message().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_TelegrafAnswerRead(benchmark::State& state) {
  const std::string& text = telegraf_answer();
  for (auto _ : state) {
    auto answer = qm::wasm::read_telegraf_answer(text);
    if (!answer) state.SkipWithError(answer.error().message().c_str());
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_RevalidatedModuleDigest(benchmark::State& state) {
  const std::string module(40'000'000, '\x2a');
  for (auto _ : state) benchmark::DoNotOptimize(qm::hex(qm::sha256(module)));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(module.size()));
}

BENCHMARK(BM_TelegrafAnswerPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenericJsonRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TelegrafAnswerRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RevalidatedModuleDigest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
