/*
 * Registers the script probe subcommands: compile check, tokens, lint, Chrome Recorder selector,
 * module statements and module detection. Those that take FILE read it through read_script, which
 * reports a read failure on standard error, so the handler only has to return 1. Answers are
 * tab-separated lines on standard output. Compile errors, lint findings and module errors also go
 * to standard output but with exit 1, so a test checks the printed answer and the exit code
 * together; only read and tokenizer failures go to standard error.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/files.h"
#include "base/text.h"
#include "probe/probe.h"
#include "spec/records/tests.h"
#include "testscript/compile_check.h"
#include "testscript/element_selector.h"
#include "testscript/lint.h"
#include "testscript/module_scanner.h"
#include "testscript/script_tokenizer.h"

namespace {

// Reads the script FILE; prints the error and gives nullopt on failure.
std::optional<std::string> read_script(const std::string& path) {
  auto text = qm::read_file(path);
  if (!text) {
    qm::probe::err(text.error().chain() + "\n");
    return std::nullopt;
  }
  return std::move(*text);
}

// Nothing when the script compiles; else "LINE\tMESSAGE" ("-" for no line).
qm::probe::Command js_check("js-check", "FILE", [](qm::probe::Args args) {
  if (args.size() != 1) return qm::probe::usage_error("js-check takes one FILE");
  auto script = read_script(args[0]);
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
  auto script = read_script(args[0]);
  if (!script) return 1;
  auto tokens = qm::tokenize_script(*script);
  if (!tokens) {
    qm::probe::err(tokens.error().chain() + "\n");
    return 1;
  }
  // Indexed by the numeric value of ScriptTokenKind, so the order of these names has to follow
  // that enum's order.
  static constexpr const char* kKinds[] = {"Ident", "Punct", "Str", "Other"};
  std::string out;
  for (const qm::ScriptToken& t : *tokens) {
    out += fmt::format("{}\t{}", t.line, kKinds[static_cast<int>(t.kind)]);
    // Other tokens print only the line and the kind, with no third column.
    if (t.kind != qm::ScriptTokenKind::Other) out += "\t" + qm::quoted(t.text);
    out += "\n";
  }
  qm::probe::out(out);
  return 0;
});

// One finding a line: "CODE\tMESSAGE"; exit 1 when there is any.
qm::probe::Command js_lint(
    "js-lint", "[--mode browser|desktop|unknown] [--no-declaration] [--param NAME]... [--file NAME]... FILE",
    [](qm::probe::Args args) {
      // Defaults: unknown mode, and a declaration that is present but empty until --no-declaration
      // makes it absent.
      qm::TestMode mode = qm::TestMode::unknown;
      qm::TestDeclaration names;
      bool declared = true;
      std::optional<std::string> path;
      // Options and FILE may come in any order; a second non-option word, any other --word, or an
      // option with no value after it (for example a trailing --mode) ends in a usage error.
      for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--no-declaration") {
          declared = false;
        } else if (a == "--mode" && has_value) {
          // The pre-increment takes the value, so the next pass of the loop does not see it again
          // as FILE.
          const std::string& m = args[++i];
          if (m == "browser") mode = qm::TestMode::browser;
          else if (m == "desktop") mode = qm::TestMode::desktop;
          else if (m == "unknown") mode = qm::TestMode::unknown;
          else return qm::probe::usage_error("js-lint: unknown mode " + m);
        } else if (a == "--param" && has_value) {
          names.params.push_back(args[++i]);
        } else if (a == "--file" && has_value) {
          names.files.push_back(args[++i]);
        } else if (!a.starts_with("--") && !path) {
          path = a;
        } else {
          return qm::probe::usage_error("js-lint: unexpected argument " + a);
        }
      }
      if (!path) return qm::probe::usage_error("js-lint takes one FILE");
      auto script = read_script(*path);
      if (!script) return 1;
      std::optional<qm::TestDeclaration> declaration;
      // With --no-declaration the scan gets nullopt, which is not the same as an empty
      // declaration, and any --param or --file names given are dropped.
      if (declared) declaration = std::move(names);
      std::string out;
      const auto findings = qm::scan_test_script(*script, declaration, mode);
      for (const qm::ScriptFinding& f : findings) out += f.code + "\t" + f.message + "\n";
      qm::probe::out(out);
      // The exit code follows the findings alone: 1 when the list is not empty, even though the
      // output is printed the same way.
      return findings.empty() ? 0 : 1;
    });

// One Chrome Recorder selector of the parts given: "RANK\tSCRIPT\tTEXT".
qm::probe::Command recorder_selector("recorder-selector", "PART...", [](qm::probe::Args args) {
  if (args.empty()) return qm::probe::usage_error("recorder-selector takes one PART or more");
  // Copies the argument span into a vector of strings; the output columns are the candidate's
  // rank, its selector as script text and its text.
  qm::SelectorCandidate c = qm::selector_from_recorder(std::vector<std::string>(args.begin(), args.end()));
  qm::probe::out(fmt::format("{}\t{}\t{}\n", c.rank, qm::selector_script_text(c.selector), c.text));
  return 0;
});

// The import statements and module names, or one line per error.
qm::probe::Command js_modules("js-modules", "FILE", [](qm::probe::Args args) {
  if (args.size() != 1) return qm::probe::usage_error("js-modules takes one FILE");
  auto script = read_script(args[0]);
  if (!script) return 1;
  auto result = qm::parse_module_statements(*script);
  std::string out;
  // A failed scan prints one line per error as error, line, kind and detail, where
  // export-not-allowed has no detail column; no import lines follow, and the exit code is 1.
  if (const auto* errors = std::get_if<std::vector<qm::ModuleError>>(&result)) {
    for (const qm::ModuleError& e : *errors) {
      if (const auto* s = std::get_if<qm::ModuleError::Syntax>(&e.value))
        out += fmt::format("error\t{}\tsyntax\t{}\n", s->line, s->message);
      else if (const auto* n = std::get_if<qm::ModuleError::InvalidModuleName>(&e.value))
        out += fmt::format("error\t{}\tinvalid-module-name\t{}\n", n->line, n->name);
      else
        out += fmt::format("error\t{}\texport-not-allowed\n",
                           std::get<qm::ModuleError::ExportNotAllowed>(e.value).line);
    }
    qm::probe::out(out);
    return 1;
  }
  const qm::ModuleScan& scan = std::get<qm::ModuleScan>(result);
  for (const qm::ModuleImport& i : scan.imports) {
    std::vector<std::string> bindings;
    for (const qm::ImportBinding& b : i.bindings) {
      if (const auto* n = std::get_if<qm::ImportBinding::Named>(&b.value))
        bindings.push_back("named:" + n->imported + ":" + n->local);
      else if (const auto* d = std::get_if<qm::ImportBinding::Default>(&b.value))
        bindings.push_back("default:" + d->local);
      else
        bindings.push_back("namespace:" + std::get<qm::ImportBinding::Namespace>(b.value).local);
    }
    // Each import line gives its line, start and end, the module name, and the bindings joined by
    // commas as named:IMPORTED:LOCAL, default:LOCAL or namespace:LOCAL.
    out += fmt::format("import\t{}\t{}\t{}\t{}\t{}\n", i.line, i.start, i.end, i.module,
                       fmt::join(bindings, ","));
  }
  // The modules line always comes last; its names are joined by commas, and it is left empty when
  // there are none.
  out += fmt::format("modules\t{}\n", fmt::join(scan.modules, ","));
  qm::probe::out(out);
  return 0;
});

// "true" or "false": whether a test with these imports and this script is
// a module script.
qm::probe::Command js_is_module("js-is-module", "[--import NAME]... FILE", [](qm::probe::Args args) {
  // The Test holds only the --import names and the script text, which is all script_is_module is
  // given here.
  qm::spec::Test test;
  std::optional<std::string> path;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--import" && i + 1 < args.size()) test.imports.push_back(args[++i]);
    else if (!args[i].starts_with("--") && !path) path = args[i];
    else return qm::probe::usage_error("js-is-module: unexpected argument " + args[i]);
  }
  if (!path) return qm::probe::usage_error("js-is-module takes one FILE");
  auto script = read_script(*path);
  if (!script) return 1;
  test.script = std::move(*script);
  qm::probe::out(qm::script_is_module(test) ? "true\n" : "false\n");
  return 0;
});

}  // namespace
