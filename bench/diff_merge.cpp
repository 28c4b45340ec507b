// The line diff on 1 MiB texts of five shapes (sparse edits, dense edits,
// moved blocks, a small alphabet of lines, all lines reordered) and the
// three-way merge on 100,000-line texts with 1% edits on each side; then
// the diff and the merge of unrelated texts drawn from 64 distinct lines
// (where a minimal script costs quadratic time) at 10 KiB, 100 KiB and
// 1 MiB. `--write-inputs DIR` writes the same texts for
// diff-merge-vs-peers.sh, which times GNU diff and git merge-file on them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "workcopy/merge3.h"
#include "workcopy/overlay_diff.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// The rising index makes every line distinct, so a diff can pair lines only where they truly
// match; generation stops after the first line that brings the total to `bytes` or past it.
std::vector<std::string> numbered_lines(size_t bytes, std::mt19937& rng) {
  std::vector<std::string> lines;
  size_t total = 0;
  for (size_t i = 0; total < bytes; ++i) {
    lines.push_back("key_" + std::to_string(i) + " = \"value " + std::to_string(rng() % 100000) + "\"\n");
    total += lines.back().size();
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line;
  return out;
}

// A copy of `lines` with about `per_mille` of them replaced, deleted or
// followed by a new line.
std::vector<std::string> edited(const std::vector<std::string>& lines, unsigned per_mille, std::mt19937& rng,
                                const std::vector<std::string>* alphabet = nullptr) {
  std::vector<std::string> out;
  // With an alphabet the new line is drawn from it, so edits stay within the small set of lines;
  // otherwise it carries a fresh random number and is unlikely to equal any line already present.
  auto fresh = [&] {
    return alphabet ? (*alphabet)[rng() % alphabet->size()] : "edit " + std::to_string(rng()) + "\n";
  };
  for (const auto& line : lines) {
    // A line is edited when the draw falls below `per_mille`, so per_mille 10 edits about 1 line
    // in 100 and per_mille 300 about 3 in 10.
    if (rng() % 1000 >= per_mille) {
      out.push_back(line);
      continue;
    }
    // An edited line is replaced, deleted, or kept with a new line after it, each with about equal
    // chance.
    switch (rng() % 3) {
      case 0: out.push_back(fresh()); break;
      case 1: break;
      default:
        out.push_back(line);
        out.push_back(fresh());
    }
  }
  return out;
}

struct Pair {
  std::string old_text, new_text;
};

const std::map<std::string, Pair>& diff_inputs() {
  // Built once, on first use, from one seeded generator in a fixed order, so each shape depends on
  // the draws made before it: adding or reordering a step changes the texts of every later shape
  // and the files written by write_inputs.
  static const std::map<std::string, Pair> inputs = [] {
    std::map<std::string, Pair> m;
    std::mt19937 rng(105);
    std::vector<std::string> base = numbered_lines(kMiB, rng);
    m["sparse"] = {joined(base), joined(edited(base, 10, rng))};
    m["dense"] = {joined(base), joined(edited(base, 300, rng))};
    std::vector<std::string> moved;
    const size_t block = 500;
    // One index more than the full blocks covers the tail: 20,300 lines give 41 blocks, the last
    // holding 300 lines; on an exact multiple the extra block is empty and the `min` bound copies
    // nothing for it.
    std::vector<size_t> order(base.size() / block + 1);
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t b : order)
      for (size_t i = b * block; i < std::min(base.size(), (b + 1) * block); ++i) moved.push_back(base[i]);
    m["moved"] = {joined(base), joined(moved)};
    const std::vector<std::string> alphabet = {"a\n", "b\n", "c\n", "{\n", "}\n", "x = 1\n", "\n", "[s]\n"};
    std::vector<std::string> small;
    // The total grows only after a push, so `small.back()` is never read on an empty vector.
    for (size_t total = 0; total < kMiB; total += small.back().size()) small.push_back(alphabet[rng() % 8]);
    m["alphabet"] = {joined(small), joined(edited(small, 2, rng, &alphabet))};
    std::vector<std::string> shuffled = base;
    // The same lines in a random order, so nearly every line survives but almost none stays in
    // place.
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    m["shuffled"] = {joined(base), joined(shuffled)};
    return m;
  }();
  return inputs;
}

struct Triple {
  std::string base, ours, theirs;
};

const Triple& merge_input() {
  static const Triple triple = [] {
    std::mt19937 rng(106);
    std::vector<std::string> base;
    for (size_t i = 0; i < 100000; ++i) base.push_back("line " + std::to_string(i) + "\n");
    // Braced initialization evaluates left to right, so ours always takes the generator's earlier
    // draws and theirs the later ones, and the two sides edit different lines of the same base.
    return Triple{joined(base), joined(edited(base, 10, rng)), joined(edited(base, 10, rng))};
  }();
  return triple;
}

// Texts of about `bytes` drawn at random from the same 64 lines.
std::string unrelated_text(size_t bytes, std::mt19937& rng) {
  std::string text;
  while (text.size() < bytes) text += "line " + std::to_string(rng() % 64) + " of the shared pool\n";
  return text;
}

// Sizes of the unrelated texts: 1x, 10x, 100x.
constexpr size_t kUnrelatedSizes[] = {10 * 1024, 100 * 1024, kMiB};

const Triple& unrelated_input(size_t bytes) {
  // The first call builds all three sizes, whichever size was asked for, in the order of
  // kUnrelatedSizes from one generator; `at` throws std::out_of_range for any other size.
  static const std::map<size_t, Triple> inputs = [] {
    std::map<size_t, Triple> m;
    std::mt19937 rng(107);
    for (size_t size : kUnrelatedSizes)
      m[size] = Triple{unrelated_text(size, rng), unrelated_text(size, rng), unrelated_text(size, rng)};
    return m;
  }();
  return inputs.at(bytes);
}

void BM_unified_file_diff(benchmark::State& state, const std::string& shape) {
  // A capture name missing from diff_inputs makes `at` throw before timing starts.
  const Pair& pair = diff_inputs().at(shape);
  for (auto _ : state) benchmark::DoNotOptimize(qm::unified_file_diff("f", pair.old_text, pair.new_text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (pair.old_text.size() + pair.new_text.size())));
}

// Sets no byte count, so it reports time only.
void BM_merge3_text(benchmark::State& state) {
  const Triple& t = merge_input();
  for (auto _ : state) benchmark::DoNotOptimize(qm::merge3_text(t.base, t.ours, t.theirs, "ours", "theirs"));
}

BENCHMARK_CAPTURE(BM_unified_file_diff, sparse, std::string("sparse"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_unified_file_diff, dense, std::string("dense"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_unified_file_diff, moved, std::string("moved"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_unified_file_diff, alphabet, std::string("alphabet"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_unified_file_diff, shuffled, std::string("shuffled"))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_merge3_text)->Unit(benchmark::kMillisecond);

// Arg: the size of each text in bytes.
void BM_unrelated_diff(benchmark::State& state) {
  // The argument must be one of kUnrelatedSizes, the map's only keys.
  const Triple& t = unrelated_input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qm::unified_file_diff("f", t.base, t.ours));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (t.base.size() + t.ours.size())));
}
BENCHMARK(BM_unrelated_diff)->Arg(kUnrelatedSizes[0])->Arg(kUnrelatedSizes[1])->Arg(kUnrelatedSizes[2])
    ->Unit(benchmark::kMillisecond);

void BM_unrelated_merge3(benchmark::State& state) {
  const Triple& t = unrelated_input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qm::merge3_text(t.base, t.ours, t.theirs, "ours", "theirs"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (t.base.size() + t.ours.size() + t.theirs.size())));
}
BENCHMARK(BM_unrelated_merge3)->Arg(kUnrelatedSizes[0])->Arg(kUnrelatedSizes[1])->Arg(kUnrelatedSizes[2])
    ->Unit(benchmark::kMillisecond);

// Writes every input generated above into `dir` under fixed names and returns 0 when all writes
// succeeded, 1 otherwise.
int write_inputs(const std::filesystem::path& dir) {
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream out(dir / name, std::ios::binary);
    out << text;
    return out.good();
  };
  bool ok = true;
  for (const auto& [shape, pair] : diff_inputs())
    ok = write(shape + ".old", pair.old_text) && write(shape + ".new", pair.new_text) && ok;
  const Triple& t = merge_input();
  ok = write("merge.base", t.base) && write("merge.ours", t.ours) && write("merge.theirs", t.theirs) && ok;
  for (size_t size : kUnrelatedSizes) {
    const Triple& u = unrelated_input(size);
    // Sizes become names in KiB: 10240 gives unrelated-10k, 102400 unrelated-100k and kMiB
    // unrelated-1024k.
    const std::string name = "unrelated-" + std::to_string(size / 1024) + "k";
    ok = write(name + ".base", u.base) && write(name + ".ours", u.ours) && write(name + ".theirs", u.theirs) && ok;
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before benchmark::Initialize and only for exactly two arguments with the flag first;
  // any other command line goes to the benchmark library.
  if (argc == 3 && std::string_view(argv[1]) == "--write-inputs") return write_inputs(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
