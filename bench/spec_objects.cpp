// Reading a whole spec tree: every file read from disk, loaded into its
// value tree and read through the envelope into its object. The tree comes
// from bench/spec_objects.sh (QM_SPEC_TREE names it). Goal: 50,000 files a
// second on one core.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "spec/envelope.h"
#include "spec/loader.h"

namespace {

std::vector<std::filesystem::path> tree_files() {
  std::vector<std::filesystem::path> files;
  const char* root = std::getenv("QM_SPEC_TREE");
  if (root == nullptr) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".toml")
      files.push_back(entry.path());
  return files;
}

void BM_ReadSpecTree(benchmark::State& state) {
  const auto files = tree_files();
  if (files.empty()) {
    state.SkipWithError("set QM_SPEC_TREE (bench/spec_objects.sh does)");
    return;
  }
  for (auto _ : state) {
    size_t loaded = 0;
    for (const auto& path : files) {
      auto text = qm::read_file(path.string());
      if (!text) continue;
      auto tree = qm::spec::load_spec_toml(*text);
      if (!tree) continue;
      auto object = qm::spec::parse_object_envelope(*tree);
      loaded += object.ok();
    }
    if (loaded != files.size()) state.SkipWithError("a file of the tree did not load");
    benchmark::DoNotOptimize(loaded);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_ReadSpecTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
