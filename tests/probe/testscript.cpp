#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "probe/probe.h"
#include "testscript/compile_check.h"
#include "testscript/script_tokenizer.h"

namespace {

// Reads the one FILE argument; prints the error and gives nullopt on failure.
std::optional<std::string> read_script(qm::probe::Args args) {
  auto text = qm::read_file(args[0]);
  if (!text) {
    qm::probe::err(text.error().chain() + "\n");
    return std::nullopt;
  }
  return std::move(*text);
}

// Nothing when the script compiles; else "LINE\tMESSAGE" ("-" for no line).
qm::probe::Command js_check("js-check", "FILE", [](qm::probe::Args args) {
  if (args.size() != 1) return qm::probe::usage_error("js-check takes one FILE");
  auto script = read_script(args);
  if (!script) return 1;
  auto error = qm::check_script_compiles(*script);
  if (!error) return 0;
  qm::probe::out(fmt::format("{}\t{}\n", error->has_line ? std::to_string(error->line) : "-",
                             error->message));
  return 1;
});

// One token a line: "LINE\tKIND\tTEXT", the text in its quoted form.
qm::probe::Command js_tokens("js-tokens", "FILE", [](qm::probe::Args args) {
  if (args.size() != 1) return qm::probe::usage_error("js-tokens takes one FILE");
  auto script = read_script(args);
  if (!script) return 1;
  auto tokens = qm::tokenize_script(*script);
  if (!tokens) {
    qm::probe::err(tokens.error().chain() + "\n");
    return 1;
  }
  static constexpr const char* kKinds[] = {"Ident", "Punct", "Str", "Other"};
  std::string out;
  for (const qm::ScriptToken& t : *tokens) {
    out += fmt::format("{}\t{}", t.line, kKinds[static_cast<int>(t.kind)]);
    if (t.kind != qm::ScriptTokenKind::Other) out += "\t" + qm::quoted(t.text);
    out += "\n";
  }
  qm::probe::out(out);
  return 0;
});

}  // namespace
