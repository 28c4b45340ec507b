// The working copy's two heavy paths, each beside the peer tool that does
// the same work:
//  - unpacking a revision archive of 20,000 spec files (about 80 MB decoded)
//    against `tar -xzOf` of the same file; the goal is within 1.5x its time,
//    with peak memory about the body plus the texts taken;
//  - `working_copy_changes` on an unchanged copy of 10,000 files against
//    `diff -rq` of the tree and its base copy; the goal is within 2x;
//  - the comparison under `status` and `diff` on copies of 1,000, 10,000
//    and 100,000 files of about 1 KB with 1% changed, against `git status`
//    and `git diff` of the same tree committed to git; the goal is within
//    2x of git at each size. `--write-copy DIR FILES` writes such a copy
//    as pulled and `--edit-copy DIR FILES` makes the edits, for
//    status-vs-git.sh, which compares the whole commands and their peak
//    memory;
//  - `--serve-archives FILES...` serves, for each count, revision FILES (that
//    many files of about 1 KB) and revision FILES+1 (the same with 1% of
//    them edited) from the fake API server, prints its URL and serves until
//    killed: pull-vs-tar.sh fetches them with `quillctl spec pull` and with
//    `curl | tar -xz`.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "e2e/server/fake_server.h"
#include "support/tar_writer.h"
#include "workcopy/archive.h"
#include "workcopy/working_copy.h"

namespace {

namespace fs = std::filesystem;

// About 4 KB of TOML per file, varied so that deflate does not make it free.
std::string spec_text(int i) {
  std::string text = "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"layer-" + std::to_string(i) +
                     "\"\nowner = \"ops\"\n\n[spec]\nprecedence = " + std::to_string(i % 97) + "\n";
  for (int k = 0; text.size() < 4000; ++k)
    text += "# note " + std::to_string(i * 131 + k * 7919) + " about host group " + std::to_string(k) + "\n";
  return text;
}

std::string spec_path(int i) { return "layers/group-" + std::to_string(i % 100) + "/layer-" + std::to_string(i) + ".toml"; }

struct Scratch {
  fs::path dir;
  Scratch() {
    char tmpl[] = "/tmp/qm-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const std::string& archive_body() {
  static const std::string body = [] {
    // Compressed entry by entry, so that the peak memory seen by the
    // unpacking is not the making of its input.
    qm::test::GzipWriter gzip;
    for (int i = 0; i < 20000; ++i) gzip.add(qm::test::TarBuilder().file(spec_path(i), spec_text(i)).bytes());
    gzip.add(qm::test::TarBuilder().end().bytes());
    return gzip.finish();
  }();
  return body;
}

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_UnpackRevisionArchive(benchmark::State& state) {
  const std::string& body = archive_body();
  size_t decoded = 0;
  for (auto _ : state) {
    auto files = qm::unpack_revision_archive(body);
    if (!files) state.SkipWithError(files.error().chain().c_str());
    decoded = 0;
    for (const auto& [path, text] : *files) decoded += text.size();
    benchmark::DoNotOptimize(files);
  }
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
  state.counters["texts_MB"] = static_cast<double>(decoded) / 1e6;
  state.counters["peak_rss_MB"] = peak_rss_mb();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * decoded));
}
BENCHMARK(BM_UnpackRevisionArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TarXzOfPeer(benchmark::State& state) {
  Scratch scratch;
  fs::path file = scratch.dir / "archive.tar.gz";
  std::ofstream(file, std::ios::binary) << archive_body();
  std::string command = "tar -xzOf " + file.string() + " > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("tar failed");
}
BENCHMARK(BM_TarXzOfPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

// An unchanged working copy of 10,000 files.
struct CopyFixture {
  Scratch scratch;
  qm::WorkingCopy wc;
  CopyFixture() {
    qm::SpecFiles files;
    for (int i = 0; i < 10000; ++i) files.emplace(spec_path(i), spec_text(i));
    auto written = qm::write_pulled_tree(scratch.dir / "wc", 1, files);
    if (written) wc = *written;
  }
};

CopyFixture& copy() {
  static CopyFixture fixture;
  return fixture;
}

void BM_WorkingCopyChanges(benchmark::State& state) {
  const qm::WorkingCopy& wc = copy().wc;
  for (auto _ : state) {
    auto changes = qm::working_copy_changes(wc);
    if (!changes || !changes->empty()) state.SkipWithError("the copy should be unchanged");
    benchmark::DoNotOptimize(changes);
  }
}
BENCHMARK(BM_WorkingCopyChanges)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DiffRqPeer(benchmark::State& state) {
  const qm::WorkingCopy& wc = copy().wc;
  std::string command = "diff -rq -x .quillmesh " + wc.root.string() + " " + (wc.root / ".quillmesh/base").string();
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("diff found differences");
}
BENCHMARK(BM_DiffRqPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

// About 1 KB of TOML, a Layer with its precedence and a note that vary.
std::string small_spec_text(int i, int precedence) {
  std::string text = "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"layer-" + std::to_string(i) +
                     "\"\nowner = \"ops\"\n\n[spec]\nprecedence = " + std::to_string(precedence) + "\n";
  for (int k = 0; text.size() < 1000; ++k)
    text += "# note " + std::to_string(i * 131 + k * 7919) + " about host group " + std::to_string(k) + "\n";
  return text;
}

// A pulled copy of `files` files.
std::optional<qm::WorkingCopy> write_copy(const fs::path& dir, int files) {
  qm::SpecFiles base;
  for (int i = 0; i < files; ++i) base.emplace(spec_path(i), small_spec_text(i, i % 97));
  auto written = qm::write_pulled_tree(dir, 1, base);
  if (!written) return std::nullopt;
  return *written;
}

// Every hundredth file of the copy edited in the tree.
bool edit_copy(const fs::path& dir, int files) {
  for (int i = 0; i < files; i += 100) {
    std::ofstream out(dir / spec_path(i), std::ios::binary | std::ios::trunc);
    out << small_spec_text(i, i % 97 + 1);
    if (!out) return false;
  }
  return true;
}

// The copy committed to git as pulled (the base copy left out), then
// edited, the index refreshed: git's status and diff see the same edits.
struct GitCopy {
  Scratch scratch;
  qm::WorkingCopy wc;
  explicit GitCopy(int files) {
    fs::path dir = scratch.dir / "wc";
    if (auto written = write_copy(dir, files)) wc = *written;
    std::ofstream(dir / ".gitignore") << ".quillmesh/\n";
    std::string git = "git -C " + dir.string();
    std::string setup = git + " init -q && " + git + " add -A && " + git +
                        " -c user.name=b -c user.email=b@b commit -qm base";
    if (std::system(setup.c_str()) != 0 || !edit_copy(dir, files)) wc.root.clear();
    // Past the timestamp of the edits, so that git's index holds no entry
    // it must check by content on every run.
    if (std::system(("sleep 1; " + git + " update-index -q --refresh").c_str()) != 0) wc.root.clear();
  }
};

GitCopy& git_copy(int files) {
  static std::map<int, std::unique_ptr<GitCopy>> copies;
  auto& slot = copies[files];
  if (!slot) slot = std::make_unique<GitCopy>(files);
  return *slot;
}

// Arg: files in the copy.
void BM_StatusComparison(benchmark::State& state) {
  const qm::WorkingCopy& wc = git_copy(static_cast<int>(state.range(0))).wc;
  const size_t expected = static_cast<size_t>((state.range(0) + 99) / 100);
  for (auto _ : state) {
    auto compared = qm::compare_working_copy(wc, qm::BaseTexts::changed);
    if (!compared || compared->changes.size() != expected) state.SkipWithError("unexpected changes");
    benchmark::DoNotOptimize(compared);
  }
}
BENCHMARK(BM_StatusComparison)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void git_peer(benchmark::State& state, const char* command) {
  const qm::WorkingCopy& wc = git_copy(static_cast<int>(state.range(0))).wc;
  std::string line = "git -C " + wc.root.string() + " " + command + " > /dev/null";
  for (auto _ : state)
    if (wc.root.empty() || std::system(line.c_str()) != 0) state.SkipWithError("git failed");
}
void BM_GitStatusPeer(benchmark::State& state) { git_peer(state, "status --porcelain"); }
void BM_GitDiffPeer(benchmark::State& state) { git_peer(state, "diff"); }
BENCHMARK(BM_GitStatusPeer)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitDiffPeer)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A revision archive of `files` files of about 1 KB; with `edited`, every
// hundredth file as edit_copy leaves it.
std::string small_archive(int files, bool edited) {
  qm::test::GzipWriter gzip;
  for (int i = 0; i < files; ++i)
    gzip.add(qm::test::TarBuilder().file(spec_path(i), small_spec_text(i, i % 97 + (edited && i % 100 == 0))).bytes());
  gzip.add(qm::test::TarBuilder().end().bytes());
  return gzip.finish();
}

[[noreturn]] void serve_archives(int argc, char** argv) {
  qm::test::FakeServer server;
  for (int arg = 2; arg < argc; ++arg) {
    const int files = std::atoi(argv[arg]);
    for (int edited = 0; edited < 2; ++edited) {
      auto body = std::make_shared<const std::string>(small_archive(files, edited != 0));
      server.route("GET", "/api/v1/spec/revisions/" + std::to_string(files + edited) + "/archive",
                   [body](const qm::test::FakeRequest&) { return qm::test::FakeReply::text(200, *body); });
    }
  }
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--serve-archives") serve_archives(argc, argv);
  if (argc == 4 && std::string_view(argv[1]) == "--write-copy")
    return write_copy(argv[2], std::atoi(argv[3])) ? 0 : 1;
  if (argc == 4 && std::string_view(argv[1]) == "--edit-copy") return edit_copy(argv[2], std::atoi(argv[3])) ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
