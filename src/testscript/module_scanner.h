// Finds the import statements of a test script or test module without
// running it, so that the trial run of a test knows whether to send the
// test modules. It has its own tokenizer: it keeps byte offsets and brace
// depths, and unlike the lint's it treats any unterminated literal or
// comment as an error, since no compile step has vouched for the source.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm {

namespace spec {
struct Test;
}

enum class ModuleTokenKind : uint8_t { Identifier, String, Punctuator, Literal };

struct ModuleToken {
  ModuleTokenKind kind;
  std::string text;  // empty for a Literal; a String's value after escapes
  uint64_t start;    // byte offsets [start, end) in the source
  uint64_t end;
  uint64_t depth;  // brace depth; "{" carries the depth outside it, "}" the one inside
  uint32_t line;
  bool operator==(const ModuleToken&) const = default;
};

struct ImportBinding {
  struct Named {
    std::string imported;
    std::string local;
    bool operator==(const Named&) const = default;
  };
  struct Default {
    std::string local;
    bool operator==(const Default&) const = default;
  };
  struct Namespace {
    std::string local;
    bool operator==(const Namespace&) const = default;
  };
  std::variant<Named, Default, Namespace> value;
  bool operator==(const ImportBinding&) const = default;
};

struct ModuleImport {
  std::string module;
  std::vector<ImportBinding> bindings;  // empty for a side-effect import
  uint64_t start;                       // of "import"
  uint64_t end;                         // past the module string, or its ";"
  uint32_t line;
  bool operator==(const ModuleImport&) const = default;
};

struct ModuleScan {
  std::vector<ModuleImport> imports;
  std::vector<std::string> modules;  // distinct valid names, first appearance first
  bool operator==(const ModuleScan&) const = default;
};

struct ModuleError {
  struct Syntax {
    std::string message;
    uint32_t line;
    bool operator==(const Syntax&) const = default;
  };
  struct InvalidModuleName {
    std::string name;
    uint32_t line;
    bool operator==(const InvalidModuleName&) const = default;
  };
  struct ExportNotAllowed {
    uint32_t line;
    bool operator==(const ExportNotAllowed&) const = default;
  };
  std::variant<Syntax, InvalidModuleName, ExportNotAllowed> value;
  bool operator==(const ModuleError&) const = default;
};

// The scan, or every error found (never an empty list). A lexical error
// ends the scan at once and is the only error.
std::variant<ModuleScan, std::vector<ModuleError>> parse_module_statements(std::string_view source);

// The tokens of `source`, or its lexical error.
std::variant<std::vector<ModuleToken>, ModuleError> tokenize_module_source(std::string_view source);

// Whether the trial run of `test` must send the test-module files: when it
// lists imports, when its script imports or exports at statement level, or
// when the script cannot be scanned.
bool script_is_module(const spec::Test& test);

}  // namespace qm
