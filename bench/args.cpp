// The whole command line is defined on every run, so defining it and parsing
// one line must stay far below a millisecond. The synthetic grammar has the
// size of quillctl's: 200 commands of 10 options each, under 20 groups.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cli/args/args.h"

namespace {

using qm::args::Command;

// Every call builds the grammar from scratch: three global options on the root, then 20 groups of
// 10 subcommands, each with one required positional and ten options whose kind follows `o % 4`
// (options 0, 4 and 8 take text, 1, 5 and 9 ranged integers, 2 and 6 value sets, while 3 and 7 are
// flags).
Command synthetic_grammar() {
  Command c("quillctl");
  c.about("Command-line client").version("1.0.0").subcommand_required().arg_required_else_help();
  c.option("output").short_name('o').values({"table", "json"}).default_value("table").global().help("Output format");
  c.flag("no_wait").global().help("Print the operation id instead of waiting");
  c.option("context").env("QUILLCTL_CONTEXT").global().help("Context to use instead of the current one");
  for (int g = 0; g < 20; ++g) {
    Command& group = c.group("group" + std::to_string(g), "A group of commands for benchmarking");
    for (int s = 0; s < 10; ++s) {
      Command& cmd = group.subcommand("command" + std::to_string(s), "One command of the synthetic grammar");
      cmd.positional("name").required();
      for (int o = 0; o < 10; ++o) {
        std::string id = "option_" + std::to_string(o);
        switch (o % 4) {
          case 0: cmd.option(id).help("A text option with a help line of ordinary length"); break;
          case 1: cmd.option(id).integer<uint32_t>(1, 100).default_value("5").help("A ranged integer"); break;
          case 2: cmd.option(id).values({"telegraf", "vector", "alloy"}).repeatable().help("A value set"); break;
          default: cmd.flag(id).help("A flag"); break;
        }
      }
    }
  }
  return c;
}

// One line that touches each kind of argument: the global short option before the group, the
// required positional `host-1`, a text value given separately, an integer given with `=`, the
// value-set option twice with two allowed values, and a trailing flag.
const std::vector<std::string> kLine = {"quillctl", "-o",         "json",      "group17",  "command8",
                                        "host-1",   "--option-0", "text",      "--option-1=42",
                                        "--option-2", "vector",   "--option-2", "alloy",    "--option-3"};

void BM_DefineAndParse(benchmark::State& state) {
  for (auto _ : state) {
    Command c = synthetic_grammar();
    auto m = c.parse(kLine);
    if (!m.ok()) state.SkipWithError("the line was refused");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_DefineAndParse)->Unit(benchmark::kMicrosecond);

// The definition alone, so its time subtracted from BM_DefineAndParse leaves the cost of the
// parse.
void BM_DefineOnly(benchmark::State& state) {
  for (auto _ : state) {
    Command c = synthetic_grammar();
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_DefineOnly)->Unit(benchmark::kMicrosecond);

// What `commands` does: complete every command for introspection.
void BM_DefineAndBuildAll(benchmark::State& state) {
  for (auto _ : state) {
    Command c = synthetic_grammar();
    // Only the difference from BM_DefineOnly is the cost of this call.
    c.build();
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_DefineAndBuildAll)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
