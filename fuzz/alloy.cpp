// The Alloy parser and the import on arbitrary bytes: no crash, no leak,
// every refusal positioned; what parses prints back as text that parses
// to the same statements. Block comments are left out of that comparison:
// a comment inside a copied expression is printed again with it and so
// also attaches, once more, to the block after it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "importers/alloy/alloy.h"

namespace {

using qm::importers::AlloyStatement;

std::string without_comments(std::vector<AlloyStatement> body) {
  std::vector<std::vector<AlloyStatement>*> todo{&body};
  while (!todo.empty()) {
    std::vector<AlloyStatement>* list = todo.back();
    todo.pop_back();
    for (AlloyStatement& s : *list) {
      s.block.comments.clear();
      todo.push_back(&s.block.body);
    }
  }
  return qm::importers::render_alloy_statements(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = qm::importers::parse_alloy_source(text);
  if (!file) {
    if (!file.error().find<qm::importers::AlloySyntaxError>()) __builtin_trap();
    return 0;
  }
  std::string printed = qm::importers::render_alloy_statements(file->body);
  auto again = qm::importers::parse_alloy_source(printed);
  if (!again || without_comments(again->body) != without_comments(file->body)) __builtin_trap();

  const qm::spec::ImportOptions options{"admins", "layers/imported", std::nullopt, 400};
  (void)qm::importers::convert_alloy_source("config.alloy", text, options);
  return 0;
}
