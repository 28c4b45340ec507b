// The working copy's two heavy paths, each beside the peer tool that does
// the same work:
//  - unpacking a revision archive of 20,000 spec files (about 80 MB decoded)
//    against `tar -xzOf` of the same file; the goal is within 1.5x its time,
//    with peak memory about the body plus the texts taken;
//  - `working_copy_changes` on an unchanged copy of 10,000 files against
//    `diff -rq` of the tree and its base copy; the goal is within 2x.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace

BENCHMARK_MAIN();
