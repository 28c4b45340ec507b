// `agents` over 100,000 agents in 100 pages from the fake API server on
// loopback: the whole handler (paging, joining, printing to /dev/null) in
// table and in JSON mode, beside `curl -s` of the same 100 pages piped
// through `jq .`. BM_AgentsPeakMemory lists 10, 100 and 1,000 pages of
// 1,000 agents from a server that makes each page when asked (so that its
// own memory stays put) and counts the growth of the process's peak memory
// during the listing, beside the size of one page: in both modes it should
// stay flat as the pages grow tenfold, in JSON mode under three pages'
// worth (a table's rows wait in a scratch file, as JSON mode's items do).
// The peak is a high-water mark, so run each of those alone
// (agents-memory.sh does).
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

// Page `p` of `pages`, as the server sends it.
std::string page_text(int p, int pages) {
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
  page["next_cursor"] = p + 1 < pages ? nlohmann::json("c" + std::to_string(p + 1)) : nlohmann::json();
  return page.dump();
}

size_t page_asked(const qm::test::FakeRequest& r) {
  size_t at = r.target.find("cursor=c");
  return at == std::string::npos ? 0 : std::stoul(r.target.substr(at + 8));
}

struct Fleet {
  qm::test::FakeServer server;
  std::vector<std::string> pages;
  size_t bytes = 0;

  Fleet() {
    for (int p = 0; p < kPages; ++p) {
      pages.push_back(page_text(p, kPages));
      bytes += pages.back().size();
    }
    server.route("GET", "/api/v1/agents", [this](const qm::test::FakeRequest& r) {
      return qm::test::FakeReply::text(200, pages[page_asked(r)], {{"content-type", "application/json"}});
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

// Pages made when they are asked for.
struct LazyFleet {
  qm::test::FakeServer server;
  size_t page_bytes = page_text(0, 2).size();

  explicit LazyFleet(int pages) {
    server.route("GET", "/api/v1/agents", [pages](const qm::test::FakeRequest& r) {
      return qm::test::FakeReply::text(200, page_text(static_cast<int>(page_asked(r)), pages),
                                       {{"content-type", "application/json"}});
    });
  }
};

void list(const qm::test::FakeServer& server, bool json) {
  qm::CommandContext ctx;
  ctx.api = qm::build_http_client(server.url(), "qmt_bench", std::nullopt).value();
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

// Args: 1 JSON mode, 0 table mode; the pages. Only the first of these
// that runs measures its own listing; run each alone with
// --benchmark_filter.
void BM_AgentsPeakMemory(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(1));
  LazyFleet lazy(pages);
  long before = peak_rss_kib();
  for (auto _ : state) list(lazy.server, state.range(0) != 0);
  state.counters["page_mib"] = static_cast<double>(lazy.page_bytes) / (1 << 20);
  state.counters["received_mib"] = static_cast<double>(lazy.page_bytes) * pages / (1 << 20);
  state.counters["peak_growth_mib"] = static_cast<double>(peak_rss_kib() - before) / 1024;
}
BENCHMARK(BM_AgentsPeakMemory)
    ->ArgsProduct({{1, 0}, {10, 100, 1000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_AgentsTable(benchmark::State& state) {
  const Fleet& f = fleet();  // the pages are built outside the timing
  for (auto _ : state) list(f.server, false);
}
BENCHMARK(BM_AgentsTable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AgentsJson(benchmark::State& state) {
  const Fleet& f = fleet();
  for (auto _ : state) list(f.server, true);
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
