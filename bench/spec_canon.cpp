// Canonicalising a tree of 10,000 small spec files (value tree, comments,
// canonical text) beside loading the same files: the goal is to stay within
// twice the time of the load.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "spec/canonical/canonical.h"
#include "spec/loader.h"

namespace {

// Three shapes in turn: a commented layer with uses, a rollout policy with
// stages, a test with a browser section and cookies.
std::string spec_file(int i) {
  const std::string n = std::to_string(i);
  switch (i % 3) {
    case 0:
      return "# layer " + n + "\napiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"l" +
             n + "\"\nowner = \"ops\"  # team\n\n[spec]\nagentKind = \"telegraf\"\nprecedence = " +
             n + "\nselector = { matchLabels = { env = \"prod\", zone = \"z" + n +
             "\" } }\n\n[spec.tags]\nteam = \"core\"\n\n# cpu\n[spec.uses.cpu]\ntemplate = "
             "\"cpu\"\nwith = { interval = \"10s\", threshold = 0.85 }\n\n[spec.uses.disk]\n"
             "template = \"disk\"\nnotes = '''\nsome\nnotes'''\n";
    case 1:
      return "apiVersion = \"v1\"\nkind = \"RolloutPolicy\"\n\n[metadata]\nname = \"r" + n +
             "\"\nowner = \"ops\"\n\n[spec]\nappliesTo = { agentKinds = [\"vector\"] }\n"
             "guardrails = { minInSyncRatio = 0.9 }\n\n[[spec.stages]]\nname = \"canary\"\n"
             "bakeTime = \"1h\"\nselector = { matchLabels = { ring = \"0\" } }\n\n"
             "[[spec.stages]]\nname = \"all\"\nselector = {}\n";
    default:
      return "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"t" + n +
             "\"\nowner = \"qa\"\n\n[spec]\ntimeout = \"1m\"\nscript = \"tests/t" + n +
             ".js\"\nevidence = \"failure\"\n\n[spec.browser]\nstartUrl = \"https://x/" + n +
             "\"\nlocale = \"en\"\nallowHosts = [\"x\"]\n\n[[spec.browser.cookies]]\nname = "
             "\"a\"\nvalue = \"1\"\n";
  }
}

const std::vector<std::string>& files() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 10000; ++i) out.push_back(spec_file(i));
    return out;
  }();
  return all;
}

void BM_LoadTree(benchmark::State& state) {
  for (auto _ : state)
    for (const std::string& text : files()) {
      auto tree = qm::spec::load_spec_toml(text);
      benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_LoadTree)->Unit(benchmark::kMillisecond);

// The canonical writing alone, from trees already loaded.
void BM_Canonicalise(benchmark::State& state) {
  std::vector<qm::Json> trees;
  std::vector<qm::SpecKind> kinds;
  for (const std::string& text : files()) {
    trees.push_back(*qm::spec::load_spec_toml(text));
    kinds.push_back(*qm::parse_spec_kind(trees.back()["kind"].get<std::string>()));
  }
  for (auto _ : state)
    for (size_t i = 0; i < trees.size(); ++i) {
      std::string text = qm::spec::write_canonical_object(
          trees[i], kinds[i], qm::spec::collect_source_comments(files()[i]));
      benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_Canonicalise)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
