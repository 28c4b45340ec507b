// Shared between the parser's own files; not for other folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/args/args.h"

namespace qm::args {

// A refusal before it is dressed with the command's usage line.
struct Failure {
  ErrorKind kind;
  std::string message;
  std::string tip;  // an extra hint line, or empty
};

// Checks `text` against the argument's value kind and fills `out`.
std::optional<Failure> parse_value(const Arg& a, std::string_view text, MatchedValue& out);

// "error: {message}", the tip, the usage of `c` and the pointer to --help.
Error usage_failure(const Command& c, Failure f);
// The help page of `c` as a failure of the given kind.
Error help_failure(const Command& c, ErrorKind kind);

// The text shown for a word from the command line: invalid UTF-8 replaced.
std::string shown(std::string_view word);

}  // namespace qm::args
