// Reading a whole spec tree: every file read from disk, loaded into its
// value tree and read through the envelope into its object. The tree comes
// from bench/spec_objects.sh (QM_SPEC_TREE names it). Goal: 50,000 files a
// second on one core. The whole load (every rule, the canonical text) takes
// at most twice as long as reading alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "base/files.h"
#include "spec/envelope.h"
#include "spec/loader.h"
#include "spec/spec_file.h"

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

void BM_LoadSpecTree(benchmark::State& state) {
  const auto files = tree_files();
  if (files.empty()) {
    state.SkipWithError("set QM_SPEC_TREE (bench/spec_objects.sh does)");
    return;
  }
  // The spec path is relative to the tree's root: the kind's directory rule
  // looks at it.
  const std::filesystem::path root = std::getenv("QM_SPEC_TREE");
  std::vector<std::string> paths;
  for (const auto& path : files) paths.push_back(path.lexically_relative(root).generic_string());
  for (auto _ : state) {
    size_t loaded = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      auto text = qm::read_file(files[i].string());
      if (!text) continue;
      auto result = qm::spec::load_spec_file(paths[i], *text);
      loaded += std::holds_alternative<qm::spec::LoadedSpec>(result);
    }
    if (loaded != files.size()) state.SkipWithError("a file of the tree did not load cleanly");
    benchmark::DoNotOptimize(loaded);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_LoadSpecTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
