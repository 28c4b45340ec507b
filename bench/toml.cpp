// Our TOML reader against toml++ on a 1 MiB spec-like document and on a
// large Telegraf configuration.
#include <benchmark/benchmark.h>

#include <string>

#include <toml++/toml.h>

#include "telegraf_config.h"
#include "toml/toml.h"

namespace {

// Built once on first use; the loop stops once the text reaches (1u << 20) - 600 = 1047976 bytes,
// so the last block carries it just past that mark.
const std::string& spec_document() {
  static const std::string text = [] {
    std::string s = "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"base\"\nowner = \"ops\"\n"
                    "description = \"Generated for the benchmark\"\n\n[spec]\nprecedence = 10\n"
                    "agentKind = \"telegraf\"\nselector = { matchLabels = { env = \"prod\" } }\n";
    for (int i = 0; s.size() < (1u << 20) - 600; ++i) {
      std::string n = std::to_string(i);
      // Each block mixes a quoted key holding dots, which stays a single key, comments, literal
      // strings, an inline table with the bare key X-Id, and digit separators; for i = 10 it
      // writes weight = 0.10 and timeout_ms = 11_000.
      s += "\n# instance " + n + "\n[spec.instances.\"inputs.http." + n + "\"]\n";
      s += "interval = \"10s\"  # how often\nenabled = true\nweight = 0." + n + "\n";
      s += "urls = [\"https://svc-" + n + ".example.com/metrics\", 'https://backup-" + n +
           ".example.com/metrics']\n";
      s += "headers = { Accept = \"application/json\", X-Id = \"" + n + "\" }\n";
      s += "timeout_ms = " + std::to_string(i + 1) + "_000\n";
      // The tags table nests under the quoted key of the same block.
      s += "[spec.instances.\"inputs.http." + n + "\".tags]\nteam = \"core\"\nzone = \"eu-" + n + "\"\n";
    }
    return s;
  }();
  return text;
}

// Options are set before the loop, so only the parse is timed; bytes processed is the text size
// times the iterations, as in theirs, so the two throughputs compare directly.
void ours(benchmark::State& state, const std::string& text, bool v11, bool decor) {
  qm::toml::ParseOptions options;
  options.toml_1_1 = v11;
  options.collect_decor = decor;
  for (auto _ : state) {
    auto doc = qm::toml::parse(text, options);
    if (!doc) state.SkipWithError(doc.error().message().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void theirs(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto doc = toml::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_spec_ours(benchmark::State& s) { ours(s, spec_document(), false, false); }
// Differs from BM_spec_ours only in collect_decor, so the gap between the two is what collecting
// decor costs.
void BM_spec_ours_with_comments(benchmark::State& s) { ours(s, spec_document(), false, true); }
void BM_spec_tomlplusplus(benchmark::State& s) { theirs(s, spec_document()); }
// The Telegraf text is read with toml_1_1 on, the spec document with it off.
void BM_telegraf_ours(benchmark::State& s) { ours(s, telegraf_config(), true, false); }
void BM_telegraf_tomlplusplus(benchmark::State& s) { theirs(s, telegraf_config()); }

BENCHMARK(BM_spec_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_spec_ours_with_comments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_spec_tomlplusplus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_telegraf_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_telegraf_tomlplusplus)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
