/*
 * Checks the scanner through its public functions. Table-driven cases compare
 * parse_module_statements against a text rendering built by describe(): one table holds accepted
 * sources and one holds errors. A token dump then covers tokenize_module_source, and direct cases
 * cover script_is_module. Expected offsets are byte counts, and lines count only line feeds.
 */
#include "testscript/module_scanner.h"

#include <gtest/gtest.h>

#include "spec/records/tests.h"

namespace qm {
namespace {

// "import LINE START END MODULE BINDINGS" per import, then "modules NAMES";
// or one line per error.
std::string describe(const std::variant<ModuleScan, std::vector<ModuleError>>& result) {
  std::string out;
  if (const auto* errors = std::get_if<std::vector<ModuleError>>(&result)) {
    // Errors and scans share one string format so each case is a single EXPECT_EQ; this check
    // enforces the promise that an error list is never empty.
    EXPECT_FALSE(errors->empty());
    for (const ModuleError& e : *errors) {
      if (const auto* s = std::get_if<ModuleError::Syntax>(&e.value))
        out += "error " + std::to_string(s->line) + " syntax " + s->message + "\n";
      else if (const auto* n = std::get_if<ModuleError::InvalidModuleName>(&e.value))
        out += "error " + std::to_string(n->line) + " name " + n->name + "\n";
      else
        out += "error " + std::to_string(std::get<ModuleError::ExportNotAllowed>(e.value).line) + " export\n";
    }
    return out;
  }
  const ModuleScan& scan = std::get<ModuleScan>(result);
  for (const ModuleImport& i : scan.imports) {
    // A side-effect import has no bindings, so its line ends in a space, as in "import 2 5 16 a ".
    out += "import " + std::to_string(i.line) + " " + std::to_string(i.start) + " " + std::to_string(i.end) + " " +
           i.module + " ";
    std::string bindings;
    for (const ImportBinding& b : i.bindings) {
      if (!bindings.empty()) bindings += ",";
      if (const auto* n = std::get_if<ImportBinding::Named>(&b.value))
        bindings += "named:" + n->imported + ":" + n->local;
      else if (const auto* d = std::get_if<ImportBinding::Default>(&b.value))
        bindings += "default:" + d->local;
      else
        bindings += "namespace:" + std::get<ImportBinding::Namespace>(b.value).local;
    }
    out += bindings + "\n";
  }
  out += "modules";
  for (const std::string& m : scan.modules) out += " " + m;
  return out + "\n";
}

TEST(ModuleScanner, Statements) {
  struct Case {
    const char* source;
    const char* expected;
  };
  // "export default /x/g; import 'm'" yields only the export error: the slash after "default"
  // lexes as a regular expression and the import itself is valid, but any error replaces the whole
  // scan.
  const Case cases[] = {
      {"", "modules\n"},
      {"import common from \"common\";", "import 1 0 28 common default:common\nmodules common\n"},
      {"x;\n  import \"a\"; import { x } from 'a'",
       "import 2 5 16 a \nimport 2 17 38 a named:x:x\nmodules a\n"},
      {"import { a, b as c, } from \"m\"\nimport d, * as ns from \"n.v2\" ;",
       "import 1 0 30 m named:a:a,named:b:c\nimport 2 31 62 n.v2 default:d,namespace:ns\nmodules m n.v2\n"},
      {"import d, { e } from \"m\"", "import 1 0 24 m default:d,named:e:e\nmodules m\n"},
      // Offsets count bytes; lines count line feeds only.
      {"/* é */\r\nimport x from 'm'", "import 2 10 27 m default:x\nmodules m\n"},
      // Not statements.
      {"import('m'); import.meta.url; obj.import; a?.import; x = { import: 1 }; f(import x);\n"
       "a[import y from 'z']; if (a) { import q from 'm' } o = { a, import: 2 }",
       "modules\n"},
      {"// import a from \"m\"\n/* export */ s = 'import a from \"m\"'; t = `import b from \"m\"`",
       "modules\n"},
      // A substitution of a top-level template is at the template's depth.
      {"t = `${\nimport x from 'm'\n}`", "import 2 8 25 m default:x\nmodules m\n"},
      {"t = `a${ {b: 1}.b }c`; import 'm'", "import 1 23 33 m \nmodules m\n"},
      {"x = a / b / c; import 'm'", "import 1 15 25 m \nmodules m\n"},
      {"return /import 'x'/gi.test(s); import 'm'", "import 1 31 41 m \nmodules m\n"},
      {"x = /[/]import 'x'/; import 'm'", "import 1 21 31 m \nmodules m\n"},
      {"export default /x/g; import 'm'", "error 1 export\n"},
      // A line comment ends at any line terminator.
      {"// note\rimport 'a'\n// note\u2028import 'b'", "import 1 8 18 a \nimport 2 29 39 b \nmodules a b\n"},
      {"s = 'a\\\r\nb'; import 'm'", "import 2 13 23 m \nmodules m\n"},
  };
  // The source is streamed with a failure so the failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(describe(parse_module_statements(c.source)), c.expected) << c.source;
}

TEST(ModuleScanner, Errors) {
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"import * from \"m\"", "error 1 syntax expected 'as' after '*' in import statement\n"},
      {"import * as from \"m\"", "error 1 syntax expected 'from' in import statement\n"},
      {"import * as 'x' from \"m\"", "error 1 syntax expected identifier after '* as'\n"},
      {"import { a as } from \"m\"", "error 1 syntax expected local identifier after 'as'\n"},
      {"import { a b } from \"m\"", "error 1 syntax expected ',' or '}' in import { ... }\n"},
      {"import { , a } from \"m\"", "error 1 syntax expected exported name in import { ... }\n"},
      {"import { a", "error 1 syntax expected ',' or '}' in import { ... }\n"},
      {"import {", "error 1 syntax expected exported name in import { ... }\n"},
      {"import", "error 1 syntax expected import bindings ({ ... }, * as ns, or default identifier)\n"},
      {"import a, b from 'm'", "error 1 syntax expected import bindings ({ ... }, * as ns, or default identifier)\n"},
      {"import a 'm'", "error 1 syntax expected 'from' in import statement\n"},
      {"import a from m", "error 1 syntax expected module name string after 'from'\n"},
      // Every statement is judged; a statement read whole is recorded even
      // with an invalid name.
      {"import x from './util.js'\nexport const x = 1\nimport { y } from 'ok';\nimport z from 'Bad'",
       "error 1 name ./util.js\nerror 2 export\nerror 4 name Bad\n"},
      // Lexical errors end the scan with their own line.
      {"import 'a';\nx = 'one\ntwo'", "error 2 syntax unterminated string\n"},
      {"x = 'a\\\nb\nc'", "error 2 syntax unterminated string\n"},
      {"x = 'open", "error 1 syntax unterminated string\n"},
      {"x = 'open\\", "error 1 syntax unterminated string\n"},
      {"/* a\nb\n", "error 3 syntax unterminated block comment\n"},
      {"\nx = `a\n${b}\nc", "error 3 syntax unterminated template literal\n"},
      {"x = `", "error 1 syntax unterminated template literal\n"},
      {"x = /ab\n/", "error 1 syntax unterminated regular expression\n"},
      {"x = /ab", "error 1 syntax unterminated regular expression\n"},
      // After "++" a slash is taken for a regular expression.
      {"i++ / 2\n", "error 1 syntax unterminated regular expression\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(parse_module_statements(c.source)), c.expected) << c.source;
}

// The template yields L 4-8 for "`x${", the brace pair as Punctuators at depths 0 and 1, and L
// 18-21 from the closing '}' through the backquote.
TEST(ModuleScanner, Tokens) {
  // Kind letters I S P L, the text, byte offsets, depth and line.
  auto tokens = tokenize_module_source("a = `x${ {b: 1}.b }y`;\n'\\n\\r\\q' ...x?.5 é²1 10n (/r/é");
  ASSERT_TRUE(std::holds_alternative<std::vector<ModuleToken>>(tokens));
  std::string got;
  for (const ModuleToken& t : std::get<std::vector<ModuleToken>>(tokens)) {
    // Indexing by kind relies on the enum order Identifier, String, Punctuator, Literal.
    got += "ISPL"[static_cast<int>(t.kind)];
    got += ":" + t.text + ":" + std::to_string(t.start) + "-" + std::to_string(t.end) + ":" +
           std::to_string(t.depth) + ":" + std::to_string(t.line) + " ";
  }
  // é and ² take two bytes each, so the identifier é²1 spans 40-45; after '(' the /r/é is a
  // regular expression whose flag é carries it to 56.
  EXPECT_EQ(got,
            "I:a:0-1:0:1 P:=:2-3:0:1 L::4-8:0:1 P:{:9-10:0:1 I:b:10-11:1:1 P:::11-12:1:1 L::13-14:1:1 "
            "P:}:14-15:1:1 P:.:15-16:0:1 I:b:16-17:0:1 L::18-21:0:1 P:;:21-22:0:1 "
            "S:\n\rq:23-31:0:2 P:...:32-35:0:2 I:x:35-36:0:2 P:?:36-37:0:2 L::37-39:0:2 "
            "I:\xc3\xa9\xc2\xb2""1:40-45:0:2 L::46-49:0:2 P:(:50-51:0:2 L::51-56:0:2 ");
}

// Listed imports alone decide the cases with a broken script. Without them, a broken script, an
// export or an invalid name each count as a module because they produce errors, while property and
// dynamic-import uses of import do not.
TEST(ModuleScanner, ScriptIsModule) {
  auto test = [](std::vector<std::string> imports, std::string script) {
    spec::Test t;
    t.imports = std::move(imports);
    t.script = std::move(script);
    return script_is_module(t);
  };
  EXPECT_FALSE(test({}, ""));
  EXPECT_FALSE(test({}, "app.step('x'); const m = { import: 1 }; import('m');"));
  EXPECT_TRUE(test({"common"}, ""));
  EXPECT_TRUE(test({"common"}, "x = 'broken"));
  EXPECT_TRUE(test({}, "import common from 'common';"));
  EXPECT_TRUE(test({}, "export const x = 1"));
  EXPECT_TRUE(test({}, "x = `broken"));
  EXPECT_TRUE(test({}, "import x from './util.js'"));
  // An import after a comment that ends at a carriage return is real code.
  EXPECT_TRUE(test({}, "// setup\rimport common from 'common';"));
}

}  // namespace
}  // namespace qm
