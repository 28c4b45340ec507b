// The test-script lint and the module scanner on a 256 KiB script, the
// largest a Test may hold. Goals: the lint's work after the compile (tokens
// and the walk) takes no longer than the compile itself; the module scan
// stays under 5 ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "testscript/compile_check.h"
#include "testscript/lint.h"
#include "testscript/module_scanner.h"

namespace {

// Shaped like a long recorded test: steps of app calls with object and
// array selectors, parameters, uploads, templates, a regular expression and
// comments, with a few findings along the way.
std::string test_script() {
  std::string script = "const base = params.url || \"https://example.test\";\n";
  for (int i = 0; script.size() < (256u << 10); ++i) {
    script += fmt::format(
        "\napp.step(\"Step {0}\");\n"
        "app.navigate(`${{base}}/items/{0}`);\n"
        "app.click([{{ role: \"button\", name: \"Save {0}\" }}, \"#save-{0}\"], {{ button: \"left\" }});\n"
        "app.fill({{ role: \"textbox\", name: \"Amount\" }}, String(params.amount * {0}));\n"
        "app.upload(\"#file\", [\"report.pdf\", \"extra-{0}.csv\"]);\n"
        "app.assert(/\\d+ items/.test(app.readText({{ text: \"Total\" }})), \"total {0}\");\n"
        "console.log(params.user, {{ page: {0} }}); // checked {0}\n",
        i);
  }
  return script;
}

// The compile alone is what the lint's own work is measured against.
void BM_CompileCheck(benchmark::State& state) {
  const std::string script = test_script();
  for (auto _ : state) benchmark::DoNotOptimize(qm::check_script_compiles(script));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size()));
}
BENCHMARK(BM_CompileCheck)->Unit(benchmark::kMillisecond);

void BM_LintAfterCompile(benchmark::State& state) {
  const std::string script = test_script();
  const std::optional<qm::TestDeclaration> declaration(qm::TestDeclaration{{"url", "amount"}, {"report.pdf"}});
  for (auto _ : state) {
    auto tokens = qm::tokenize_script(script);
    if (!tokens) state.SkipWithError("tokenizer failed");
    benchmark::DoNotOptimize(qm::lint_script_tokens(*tokens, declaration, qm::TestMode::browser));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size()));
}
BENCHMARK(BM_LintAfterCompile)->Unit(benchmark::kMillisecond);

void BM_ModuleScan(benchmark::State& state) {
  const std::string script = "import common from \"common\";\n" + test_script();
  for (auto _ : state) benchmark::DoNotOptimize(qm::parse_module_statements(script));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size()));
}
BENCHMARK(BM_ModuleScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
