// `agents` over 100,000 agents in 100 pages from the fake API server on
// loopback: the whole handler (paging, joining, printing to /dev/null) in
// table and in JSON mode, beside `curl -s` of the same 100 pages piped
// through `jq .`. The counter peak_rss_per_byte is the growth of the
// process's peak memory during one listing over the bytes received.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/fleet/fleet.h"
#include "e2e/server/fake_server.h"
#include "http/transport.h"

namespace {

constexpr int kPages = 100;
constexpr int kPerPage = 1000;

struct Fleet {
  qm::test::FakeServer server;
  std::vector<std::string> pages;
  size_t bytes = 0;

  Fleet() {
    for (int p = 0; p < kPages; ++p) {
      nlohmann::json items = nlohmann::json::array();
      for (int i = 0; i < kPerPage; ++i) {
        int n = p * kPerPage + i;
        items.push_back({{"id", "agt_" + std::to_string(n)},
                         {"external_id", "ext-" + std::to_string(n)},
                         {"host_name", "host-" + std::to_string(n) + ".eu-west.example.net"},
                         {"kind", n % 3 ? "vector" : "telegraf"},
                         {"version", "0.39." + std::to_string(n % 7)},
                         {"health", n % 11 ? "healthy" : "degraded"},
                         {"sync", n % 13 ? "in_sync" : "out_of_sync"},
                         {"sync_reason", n % 13 ? nlohmann::json() : nlohmann::json("reload_failed")},
                         {"desired", {{"revision", 1200 + n % 5}}},
                         {"applied", {{"revision", 1200 + n % 4}}},
                         {"pending_approval", n % 17 == 0},
                         {"quarantined", false},
                         {"labels", {{"env", "prod"}, {"zone", "eu-west-1a"}}},
                         {"last_seen_at", "2026-12-14T06:00:00.123456Z"}});
      }
      nlohmann::json page = {{"items", items}};
      page["next_cursor"] = p + 1 < kPages ? nlohmann::json("c" + std::to_string(p + 1)) : nlohmann::json();
      pages.push_back(page.dump());
      bytes += pages.back().size();
    }
    server.route("GET", "/api/v1/agents", [this](const qm::test::FakeRequest& r) {
      size_t at = r.target.find("cursor=c");
      size_t page = at == std::string::npos ? 0 : std::stoul(r.target.substr(at + 8));
      return qm::test::FakeReply::text(200, pages[page], {{"content-type", "application/json"}});
    });
  }

  // The same URLs the client asks for, for curl.
  std::string curl_urls() const {
    std::string urls;
    for (int p = 0; p < kPages; ++p) {
      urls += " '" + server.url() + "/api/v1/agents?limit=1000";
      if (p > 0) urls += "&cursor=c" + std::to_string(p);
      urls += "'";
    }
    return urls;
  }
};

Fleet& fleet() {
  static Fleet f;
  return f;
}

void list(bool json) {
  qm::CommandContext ctx;
  ctx.api = qm::build_http_client(fleet().server.url(), "qmt_bench", std::nullopt).value();
  static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ctx.stdout = std::make_unique<qm::FdWriter>(null_fd, false);
  ctx.json = json;
  if (!qm::run_agents_command(ctx, qm::AgentsArgs{}).ok()) std::abort();
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Arg 1: JSON mode, 0: table mode. The peak is the process's high-water
// mark, so only the first of these that runs measures its own mode; run
// each alone with --benchmark_filter.
void BM_AgentsPeakMemory(benchmark::State& state) {
  size_t bytes = fleet().bytes;
  long before = peak_rss_kib();
  for (auto _ : state) list(state.range(0) != 0);
  state.counters["received_mib"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_rss_per_byte"] = static_cast<double>(peak_rss_kib() - before) * 1024 / bytes;
}
BENCHMARK(BM_AgentsPeakMemory)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AgentsTable(benchmark::State& state) {
  fleet();  // the pages are built outside the timing
  for (auto _ : state) list(false);
}
BENCHMARK(BM_AgentsTable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AgentsJson(benchmark::State& state) {
  fleet();
  for (auto _ : state) list(true);
}
BENCHMARK(BM_AgentsJson)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlJq(benchmark::State& state) {
  std::string command = "curl -s" + fleet().curl_urls() + " | jq . > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl or jq failed");
}
BENCHMARK(BM_CurlJq)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
