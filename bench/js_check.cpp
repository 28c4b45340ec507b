// Checking a 1 MB test script, engine start and compile included. Goal:
// under 50 ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "testscript/compile_check.h"

namespace {

// Shaped like a long recorded test: named steps of flat app calls with
// object-literal selectors, templates, a regular expression and notes.
std::string megabyte_script() {
  std::string script = "const base = params.url || \"https://example.test\";\n";
  for (int i = 0; script.size() < (1u << 20); ++i) {
    script += fmt::format(
        "\napp.step(\"Step {0}\");\n"
        "app.goto(`${{base}}/items/{0}`);\n"
        "app.click({{ role: \"button\", name: \"Save {0}\" }});\n"
        "app.fill(\"#amount\", String({0} * 2));\n"
        "app.assert(/\\d+ items/.test(app.text({{ text: \"Total\" }})), \"total {0}\");\n"
        "// TODO(import): {{\"type\":\"scroll\",\"y\":{0}}}\n",
        i);
  }
  return script;
}

void BM_CheckScriptCompiles(benchmark::State& state) {
  const std::string script = megabyte_script();
  for (auto _ : state) {
    auto error = qm::check_script_compiles(script);
    if (error) state.SkipWithError(error->message.c_str());
    benchmark::DoNotOptimize(error);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size()));
}
BENCHMARK(BM_CheckScriptCompiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
