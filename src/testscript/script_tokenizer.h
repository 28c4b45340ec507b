// A light scanner for test scripts: enough of JavaScript's lexical rules to
// skip comments, keep string contents, step over template literals and
// regular expressions, and number the lines. It is not a full lexer; the
// script is expected to have compiled already.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm {

enum class ScriptTokenKind : uint8_t {
  Ident = 0,  // identifier or keyword
  Punct = 1,  // one punctuation character, or "?."
  Str = 2,    // quoted string literal; text is its content after escapes
  Other = 3,  // number, regular expression or template piece; no text
};

struct ScriptToken {
  ScriptTokenKind kind;
  std::string text;
  uint32_t line;  // 1-based, where the token starts

  bool operator==(const ScriptToken&) const = default;
};

// Payload of a tokenizer error, whose message reads "line {line}: {message}".
struct ScriptTokenError {
  uint32_t line;
  std::string message;
};

// The tokens of `script` (UTF-8; an invalid sequence reads as U+FFFD), or
// the first error.
Result<std::vector<ScriptToken>> tokenize_script(std::string_view script);

}  // namespace qm
