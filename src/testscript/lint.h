// The static lint of test scripts: compiles the script without running it,
// then walks its identifiers and holds them to the test interface. It never
// fails; every problem, its own limits included, becomes a finding.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testscript/script_tokenizer.h"
#include "testscript/test_interface.h"

namespace qm {

inline constexpr std::string_view kScriptFindingCode = "test.script";
inline constexpr std::string_view kShellKeyFindingCode = "test.desktop_shell_key";

// The parameter and file names a test declares; compared exactly.
struct TestDeclaration {
  std::vector<std::string> params;
  std::vector<std::string> files;
};

struct LintContext {
  std::vector<std::string> params;
  std::vector<std::string> files;
  TestMode mode = TestMode::unknown;
};

struct ScriptFinding {
  std::string message;  // "line N: ..." wherever a line is known
  std::string code;     // kScriptFindingCode or kShellKeyFindingCode

  bool operator==(const ScriptFinding&) const = default;
};

// The findings of `script`. Without a declaration the rules on parameters
// and files are skipped.
std::vector<ScriptFinding> scan_test_script(std::string_view script,
                                            const std::optional<TestDeclaration>& declaration,
                                            TestMode mode);

// The messages of scan_test_script with the context's names as the
// declaration. It judges synchronous global scripts, where `import` and
// `export` are refused: a caller holding a user's Test asks
// script_is_module first and does not lint a module script with this.
std::vector<std::string> lint_test_script(std::string_view script, const LintContext& context);

// The walk over the tokens of a script that compiled, with repeated
// messages removed and the shell-key findings last.
std::vector<ScriptFinding> lint_script_tokens(std::span<const ScriptToken> tokens,
                                              const std::optional<TestDeclaration>& declaration,
                                              TestMode mode);

// Why the Windows shell takes the key chord (such as "Ctrl+Alt+Del") before
// the app sees it; none when the app gets it.
std::optional<std::string> parse_key_chord(std::string_view chord);

}  // namespace qm
