// 1000 sequential GETs over one kept-alive loopback connection: bare libcurl
// against the whole helper stack (transport, retry policy, problem-body
// check, JSON decoding). The difference per request is the stack's cost.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "http/api.h"

namespace {

// Requests per benchmark iteration; the counters divide by this to give figures per request.
constexpr int kRequests = 1000;
const std::string kBody = R"({"id":"a1","name":"web-1","labels":{"env":"prod"},"state":"ready"})";

// A loopback responder: every request on every connection gets the same
// small JSON answer.
class Responder {
 public:
  // The zero-initialized address leaves port 0, so the kernel picks a free loopback port, which
  // getsockname reads back to build the URL.
  Responder() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // Accepts until accept fails, giving each connection its own detached thread so several
    // clients can be served at once.
    std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::thread(serve, c).detach();
      }
    }).detach();
  }
  const std::string& url() const { return url_; }

 private:
  static void serve(int c) {
    int one = 1;
    // Turns off Nagle's algorithm so each small reply leaves at once instead of waiting to be
    // coalesced.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string reply = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " +
                              std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
    std::string buffer;
    char chunk[8192];
    for (;;) {
      size_t end;
      // Reads until a full header block is buffered; a closed or failed socket ends the
      // connection.
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) {
          close(c);
          return;
        }
        buffer.append(chunk, static_cast<size_t>(n));
      }
      // Drops the request through its blank line, keeping any bytes of a following request;
      // requests are taken to have no body.
      buffer.erase(0, end + 4);
      // MSG_NOSIGNAL keeps a client that has gone away from raising SIGPIPE in the process.
      if (send(c, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
    }
    close(c);
  }
  int fd_;
  std::string url_;
};

Responder& responder() {
  // One responder per process, started on first use and shared by both benchmarks.
  static Responder r;
  return r;
}

// The libcurl write callback: appends each chunk to the string passed as write data and returns
// its size, as libcurl expects to continue.
size_t append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One easy handle serves every request, so libcurl can keep reusing the same connection; the body
// is cleared before each one.
void BM_BareCurl(benchmark::State& state) {
  CURL* h = curl_easy_init();
  std::string url = responder().url() + "/api/v1/hosts/web-1";
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "authorization: Bearer qmt_bench");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "quillctl/1.0.0-rc.9");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      body.clear();
      if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("request failed");
    }
    benchmark::DoNotOptimize(body);
  }
  // The iteration-invariant rate is 1000 × iterations / seconds and kInvert turns it into seconds
  // per request: one iteration of 50 ms gives 20,000 per second, shown inverted as 50
  // microseconds.
  state.counters["us_per_request"] = benchmark::Counter(
      static_cast<double>(kRequests), benchmark::Counter::kIsIterationInvariantRate |
                                          benchmark::Counter::kInvert);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}

void BM_Helpers(benchmark::State& state) {
  // The client is built once, outside the timed loop, so its setup is not part of the per-request
  // cost.
  auto api = *qm::build_http_client(responder().url(), "qmt_bench", std::nullopt);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      auto reply = qm::api_get_json(*api, "/api/v1/hosts/web-1");
      if (!reply.ok()) state.SkipWithError("request failed");
      benchmark::DoNotOptimize(reply);
    }
  }
  state.counters["us_per_request"] = benchmark::Counter(
      static_cast<double>(kRequests), benchmark::Counter::kIsIterationInvariantRate |
                                          benchmark::Counter::kInvert);
}

// Wall time, because the responder answers on other threads and the process's CPU time alone would
// leave out the round trips.
BENCHMARK(BM_BareCurl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Helpers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
