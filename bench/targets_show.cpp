// `targets show` of a set with 100,000 targets and 10 attribute names, from
// the fake API server on loopback: the whole handler (one request, the
// reply decoded, the detail and the targets table printed to /dev/null),
// and the text alone from a decoded reply. The counter peak_rss_per_byte
// is the growth of the process's peak memory during one show over the
// bytes of the reply.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "commands/preview/targets.h"
#include "e2e/server/fake_server.h"
#include "http/transport.h"

namespace {

constexpr int kTargets = 100000;
constexpr int kAttributes = 10;

// Written as text, never as a document: the benchmark's own memory must not
// raise the peak that the counter measures from.
std::string reply_text() {
  std::string text = R"({"name":"edge","owner":"net","source":"csv","total":100000,"uses":["vector.http"],)"
                     R"("version":{"version":7},"targets":[)";
  for (int i = 0; i < kTargets; ++i) {
    if (i > 0) text += ',';
    text += fmt::format(R"({{"key":"target-{}","address":"10.{}.{}.{}","name":"host-{}.example.net","attrs":{{)", i,
                        i / 65536, i / 256 % 256, i % 256, i);
    for (int a = 0; a < kAttributes; ++a)
      text += fmt::format(R"({}"attr_{}":"value-{}")", a > 0 ? "," : "", a, (i + a) % 97);
    text += "}}";
  }
  return text + "]}";
}

struct Set {
  qm::test::FakeServer server;
  std::string body = reply_text();

  Set() {
    server.route("GET", "/api/v1/targets/edge", [this](const qm::test::FakeRequest&) {
      return qm::test::FakeReply::text(200, body, {{"content-type", "application/json"}});
    });
  }
};

Set& set() {
  static Set s;
  return s;
}

void show() {
  qm::CommandContext ctx;
  ctx.api = qm::build_http_client(set().server.url(), "qmt_bench", std::nullopt).value();
  static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ctx.stdout = std::make_unique<qm::FdWriter>(null_fd, false);
  if (!qm::run_targets_command(ctx, qm::TargetsCmd{qm::TargetsCmd::Show{"edge", std::nullopt, std::nullopt}}).ok())
    std::abort();
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The peak is the process's high-water mark: run it alone
// (--benchmark_filter=PeakMemory) for a figure of its own.
void BM_TargetsShowPeakMemory(benchmark::State& state) {
  size_t bytes = set().body.size();
  long before = peak_rss_kib();
  for (auto _ : state) show();
  state.counters["reply_mib"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_rss_per_byte"] = static_cast<double>(peak_rss_kib() - before) * 1024 / bytes;
}
BENCHMARK(BM_TargetsShowPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TargetsShow(benchmark::State& state) {
  set();  // the reply is built outside the timing
  for (auto _ : state) show();
}
BENCHMARK(BM_TargetsShow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TargetsShowText(benchmark::State& state) {
  qm::Json reply = qm::Json::parse(set().body);
  for (auto _ : state) benchmark::DoNotOptimize(qm::target_set_text(reply, false));
}
BENCHMARK(BM_TargetsShowText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
