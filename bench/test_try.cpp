// `test try --out` over a trial result carrying 32 MiB of Base64 evidence
// in eight parts, from the fake API server on loopback: the built quillctl
// as a child process, beside `base64 -d` of the same parts into files. The
// counter peak_rss_per_reply_byte is the child's peak resident memory over
// the reply's size.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/digest.h"
#include "e2e/server/fake_server.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

constexpr int kParts = 8;
constexpr size_t kPartBytes = 3 << 20;  // 4 MiB once encoded

const char kTest[] =
    "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"big\"\nowner = \"qa\"\n\n"
    "[spec]\ntimeout = \"2m\"\nscript = \"async function main(app) {}\"\n"
    "browser = { startUrl = \"https://app.example/\" }\n";

struct Trial {
  qm::test::FakeServer server;
  qm::test::TempDir dir;
  std::string reply;

  Trial() {
    std::mt19937_64 random(7);
    nlohmann::json evidence = nlohmann::json::array();
    for (int i = 0; i < kParts; ++i) {
      std::string bytes(kPartBytes, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      std::string encoded = qm::base64_encode(bytes);
      dir.write("b64/part-" + std::to_string(i), encoded);
      evidence.push_back({{"part", "frames/part-" + std::to_string(i) + ".png"}, {"data", std::move(encoded)}});
    }
    reply = nlohmann::json{{"test", "big"}, {"result", "passed"}, {"evidence", std::move(evidence)}}.dump();
    dir.write("tests/big.toml", kTest);
    server.route("POST", "/api/v1/tools/tests/try", [this](const qm::test::FakeRequest&) {
      return qm::test::FakeReply::text(200, reply, {{"content-type", "application/json"}});
    });
  }
};

Trial& trial() {
  static Trial t;
  return t;
}

// Runs the command in a child, through /usr/bin/time: a child spawned from
// this process would carry this process's own peak into its count, since
// the kernel keeps the peak of the memory it replaced at exec. Returns the
// command's peak resident memory in KiB, or -1 when it failed.
long run_child(const std::vector<std::string>& argv, const std::string& cwd) {
  const std::string peak_file = cwd + "/peak-kib";
  std::vector<std::string> env = {"HOME=" + cwd, "QUILLCTL_SERVER=" + trial().server.url(),
                                  "QUILLCTL_TOKEN=qmt_bench", "PATH=/usr/bin:/bin"};
  std::string script = "cd '" + cwd + "' && exec /usr/bin/time -f %M -o '" + peak_file + "'";
  for (const std::string& a : argv) script += " '" + a + "'";
  std::vector<char*> args = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), script.data(), nullptr};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, "/bin/sh", &quiet, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::ifstream peak(peak_file);
  long kib = -1;
  peak >> kib;
  return kib;
}

std::vector<std::string> try_argv() {
  return {QM_QUILLCTL_PATH, "test", "try", "tests/big.toml", "--out", "out"};
}

void BM_TryOut(benchmark::State& state) {
  const std::string cwd = trial().dir.str();
  long peak = 0;
  for (auto _ : state) {
    long kib = run_child(try_argv(), cwd);
    if (kib < 0) state.SkipWithError("quillctl failed");
    peak = std::max(peak, kib);
  }
  state.counters["reply_mib"] = static_cast<double>(trial().reply.size()) / (1 << 20);
  state.counters["peak_rss_per_reply_byte"] = static_cast<double>(peak) * 1024 / trial().reply.size();
}
BENCHMARK(BM_TryOut)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Base64Decode(benchmark::State& state) {
  const std::string cwd = trial().dir.str();
  std::string script = "mkdir -p b64out && for f in b64/*; do base64 -d \"$f\" > b64out/\"${f#b64/}\"; done";
  for (auto _ : state)
    if (run_child({"/bin/sh", "-c", script}, cwd) < 0) state.SkipWithError("base64 -d failed");
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
