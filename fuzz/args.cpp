// Random argument vectors against the test grammar: every line is either
// parsed or refused with a text, never a crash. The input is split into
// words at NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/args/args.h"
#include "cli/args/test_grammar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> argv{"tool"};
  std::string word;
  for (size_t i = 0; i < size && argv.size() < 64; ++i) {
    if (data[i] == 0) {
      argv.push_back(std::move(word));
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  argv.push_back(std::move(word));

  qm::args::Command grammar = qm::args::testing::test_grammar();
  qm::Result<qm::args::Matches> r = grammar.parse(argv);
  if (!r.ok()) {
    const qm::args::ArgsError* e = r.error().find<qm::args::ArgsError>();
    if (!e || e->text.empty() || e->text.back() != '\n') std::abort();
    return 0;
  }
  // Walk the result the way from_matches code does.
  const qm::args::Matches* m = &r.value();
  while (m) {
    for (const char* id : {"output", "host", "kind", "labels", "teams", "minutes", "revision", "verbose", "samples"}) {
      (void)m->list<std::string>(id);
      (void)m->optional<int64_t>(id);
    }
    const qm::args::SubcommandMatch* sub = m->subcommand();
    m = sub ? &sub->matches : nullptr;
  }
  return 0;
}
