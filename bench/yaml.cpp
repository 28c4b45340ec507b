// Our YAML reader on a 10 MB configuration-like document, beside libyaml's
// bare event loop (the floor: parsing without building anything). The goal
// is within twice the event loop. bench/yaml-vs-pyyaml.sh times PyYAML's C
// loader on the same document (`--write-document FILE` writes it).
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <fstream>
#include <string>
#include <string_view>

#include "importers/yaml/yaml.h"

namespace {

// Builds the document once on first use and keeps it for the process. The text mixes flow
// mappings, an anchor merged through `<<: *defaults`, quoted and single-quoted scalars, a null,
// and a literal block scalar, so both readers meet each of these on every entry.
const std::string& document() {
  static const std::string text = [] {
    std::string s = "data_dir: /var/lib/vector\nacknowledgements:\n  enabled: true\n"
                    "defaults: &defaults\n  batch: {max_bytes: 1048576, timeout_secs: 1.5}\n"
                    "  buffer:\n    type: disk\n    max_size: 268435488\n";
    s += "sources:\n";
    // The size is checked before each entry is appended, so the text ends just past 10,000,000
    // bytes, with whole entries only.
    for (int i = 0; s.size() < 10u * 1000 * 1000; ++i) {
      std::string n = std::to_string(i);
      s += "  app_logs_" + n + ":\n    type: file\n    include:\n      - /var/log/app/" + n +
           "/*.log\n      - '/srv/logs/" + n + "/**/*.json'\n    read_from: beginning\n"
           "    max_line_bytes: 102400\n    fingerprint: {strategy: checksum, lines: 4}\n"
           "    ignore_older_secs: 86400\n    multiline:\n      start_pattern: \"^[^\\\\s]\"\n"
           "      mode: continue_through\n      timeout_ms: 1000\n"
           "    labels: {team: core, zone: eu-" + n + ", tier: null, canary: false}\n"
           "    sink:\n      <<: *defaults\n      endpoint: \"https://logs-" + n +
           ".example.com:9000\"\n    remap: |\n      .host = get_hostname!()\n"
           "      .service = \"app-" + n + "\"\n      del(.secret)\n";
    }
    return s;
  }();
  return text;
}

void BM_libyaml_events(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // A fresh parser each iteration puts its setup and teardown inside the timing, just as
    // BM_read_yaml starts from nothing each time.
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    bool done = false;
    while (!done) {
      yaml_event_t event;
      // On failure no event is filled in, so nothing is deleted; the loop stops and the run is
      // reported with libyaml's problem text.
      if (!yaml_parser_parse(&parser, &event)) {
        state.SkipWithError(parser.problem);
        break;
      }
      // Every event is deleted as soon as its type has been read, so nothing is built or kept.
      done = event.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
  }
  // Both benchmarks report bytes per second over the same text, so their throughputs compare
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_read_yaml(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto read = qm::importers::read_yaml(text);
    if (!read) state.SkipWithError(read.error().chain().c_str());
    // Keeps the parsed result from being optimised away.
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_libyaml_events)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_yaml)->Unit(benchmark::kMillisecond);

// Returns 0 only if the stream is still good after writing.
int write_document(const char* path) {
  std::ofstream out(path, std::ios::binary);
  out << document();
  return out.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before benchmark::Initialize, so this form never reaches the benchmark library's own
  // flag parsing.
  if (argc == 3 && std::string_view(argv[1]) == "--write-document") return write_document(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
