// The strict reader of a 30 MiB Telegraf module answer beside the generic
// JSON reader on the same text (goal: within 1.5 times its time) and its
// peak memory with the reports printed from it (goal: under 3 times the
// answer), and the local cost of an
// unchanged module: the SHA-256 over 40 MB of cached bytes that a 304 answer
// is checked with.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "base/digest.h"
#include "base/json.h"
#include "commands/local/telegraf_parse.h"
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

// The "VmRSS" or "VmHWM" line of /proc/self/status, in KiB.
long status_kib(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::strlen(name) + 1);
  return -1;
}

// Runs `work` in a forked child and returns the growth of the child's peak
// resident memory over what it held when it began, in bytes (-1 when the
// child failed). A child starts with its own high-water mark at its current
// size, so the figure owes nothing to what this process did before.
template <class F>
double peak_growth(F work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    long before = status_kib("VmRSS:");
    double growth = work() ? static_cast<double>(status_kib("VmHWM:") - before) * 1024 : -1;
    (void)!write(fds[1], &growth, sizeof growth);
    _exit(0);
  }
  close(fds[1]);
  double growth = -1;
  if (child < 0 || read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return growth;
}

// The counter peak_rss_per_byte is the growth of peak memory while a copy
// of the answer is held (as the command holds the module's output) and read
// (arg 0), then also summarized and printed as the JSON report (arg 1) or
// the text report (arg 2) to nowhere, over the answer's bytes.
void BM_TelegrafAnswerPeakMemory(benchmark::State& state) {
  const std::string& text = telegraf_answer();
  const int64_t mode = state.range(0);
  double growth = -1;
  for (auto _ : state) {
    growth = peak_growth([&] {
      std::string answer = text;
      auto read = qm::wasm::read_telegraf_answer(std::move(answer));
      if (!read) return false;
      if (mode == 0) return true;
      qm::Json summary = qm::summarize_telegraf_results(read->results);
      auto discard = [](std::string_view) -> qm::Status { return {}; };
      return (mode == 1 ? qm::write_telegraf_json(*read, summary, discard)
                        : qm::write_telegraf_report(*read, summary, discard))
          .ok();
    });
    if (growth < 0) state.SkipWithError("the measuring child failed");
  }
  state.counters["answer_mib"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["peak_rss_per_byte"] = growth / static_cast<double>(text.size());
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

BENCHMARK(BM_TelegrafAnswerPeakMemory)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenericJsonRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TelegrafAnswerRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RevalidatedModuleDigest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
