// Reading a secret from the terminal without showing it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "output/context.h"
#include "output/stream.h"

namespace qm {

// Reads one line (without its line feed) from the terminal at `fd` with the
// echo turned off. The terminal's settings come back afterwards, also when
// the read fails and when Ctrl-C (or another ending signal) stops the
// process during the read. Type-ahead is kept.
Result<std::string> read_line_without_echo(int fd);

// The longest secret line read, in bytes.
inline constexpr size_t kSecretLineMax = 1 << 20;

// Asks for one secret value (a token, a password, a key) on one line. The
// way every command reads a secret that the user types:
// - standard input a terminal: `prompt` goes to standard error, the line is
//   read from `terminal_fd` with the echo off (see read_line_without_echo),
//   then a line break goes to standard error;
// - otherwise (a pipe, a file): no prompt; one line is read from `in`, and
//   the rest of the input stays unread.
// The line comes without its line ending (LF or CR LF) and must be UTF-8.
// No error text ever holds the value or a part of it.
Result<std::string> prompt_secret(Reader& in, Writer& err, bool in_is_terminal, std::string_view prompt,
                                  int terminal_fd = 0);
inline Result<std::string> prompt_secret(CommandContext& ctx, std::string_view prompt) {
  return prompt_secret(*ctx.stdin, *ctx.stderr, ctx.stdin_is_terminal, prompt);
}

// Asks for a secret value that may span lines, read to the end of the input:
// - standard input a terminal: `prompt_line` and a line feed go to standard
//   error, then what is typed is read from `terminal_fd` with the echo off
//   until the end of input (Ctrl-D at the start of a line: the terminal
//   stays in canonical mode), its settings restored as for
//   read_line_without_echo;
// - otherwise: no prompt; `in` is read to its end.
// At most kSecretLineMax bytes, which must be UTF-8; line ends are kept. No
// error text ever holds the value or a part of it.
Result<std::string> prompt_secret_to_end(Reader& in, Writer& err, bool in_is_terminal,
                                         std::string_view prompt_line, int terminal_fd = 0);
inline Result<std::string> prompt_secret_to_end(CommandContext& ctx, std::string_view prompt_line) {
  return prompt_secret_to_end(*ctx.stdin, *ctx.stderr, ctx.stdin_is_terminal, prompt_line);
}

}  // namespace qm
