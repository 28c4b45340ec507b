// One spec file, from its path and text to either the object with its
// canonical text or the findings that stop it. Every finding is an error:
// any finding at all fails the load.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/diagnostic.h"
#include "base/error.h"
#include "spec/envelope.h"
#include "toml/toml.h"

namespace qm::spec {

inline constexpr size_t kMaxSpecPathBytes = 1024;
inline constexpr size_t kMaxCanonicalBytes = 1048576;

using Diagnostics = std::vector<Diagnostic>;

struct LoadedSpec {
  SpecObject object;
  std::string path;
  std::string canonical;
};

// Either the loaded file or a non-empty list of findings, sorted by message.
using SpecFileResult = std::variant<LoadedSpec, Diagnostics>;
using SpecTextResult = std::variant<std::string, Diagnostics>;

// `path` is relative to the root of the working copy, with "/" separators.
SpecFileResult load_spec_file(std::string_view path, std::string_view text);
// The load of `text`, which is `toml::write(table)`: the tree is taken from
// the table rather than read back from the text, with the same outcome;
// except that a text over one of the loader's limits (size, nesting,
// string length, key count, canonical size) fails with the finding's
// message: such a file would never load, whatever is done about its values.
Result<SpecFileResult> load_written_spec_file(std::string_view path, std::string_view text, toml::Table table);
// The same load, keeping only the canonical text.
SpecTextResult parse_spec_text(std::string_view path, std::string_view text);

bool is_valid_spec_path(std::string_view path);

// Every rule that applies to the object's kind, findings in rule order.
Diagnostics validate_spec_object(std::string_view file, const SpecObject& object);

// A finding as the rules build it: an error at the syntax level, naming the
// file, every other field absent.
Diagnostic make_diagnostic(std::string_view code, std::string_view message, std::string_view file);
Diagnostic make_diagnostic_fmt(std::string_view code, std::string message, std::string_view file);
Diagnostic with_path(Diagnostic diagnostic, std::string_view path);
Diagnostic with_file(Diagnostic diagnostic, std::string_view file);
void push_diagnostic(Diagnostics& list, Diagnostic diagnostic);

// Stable, by the messages' bytes alone.
void sort_diagnostics(Diagnostics& list);

}  // namespace qm::spec
