#include "cli/terminal.h"

#include <cerrno>

#include "base/os/console.h"
#include "base/os/crypto.h"
#include "base/text.h"

namespace qm {

using os::EchoOff;

namespace {

// Says how long the line was, never what it held.
Error too_long() {
  return Error("the line is longer than " + std::to_string(kSecretLineMax) + " bytes");
}

}  // namespace

namespace {

// One line from the terminal, as the terminal is set now.
Result<std::string> read_terminal_line(int fd) {
  std::string line;
  for (;;) {
    char c;
    size_t n = TRY(os::read_stream(fd, &c, 1));
    if (n == 0 || c == '\n') return line;
    if (line.size() >= kSecretLineMax) return too_long();
    line += c;
  }
}

}  // namespace

Result<std::string> read_line_without_echo(int fd) {
  EchoOff quiet(fd);
  return read_terminal_line(fd);
}

Result<std::string> prompt_secret(Reader& in, Writer& err, bool in_is_terminal, std::string_view prompt,
                                  int terminal_fd) {
  std::string line;
  if (in_is_terminal) {
    Result<std::string> typed = Error("no line read");
    {
      // The echo goes off before the prompt shows: a user (or a script
      // driving the terminal) may type as soon as the prompt appears.
      EchoOff quiet(terminal_fd);
      TRY(err.write_all(prompt));
      TRY(err.flush());
      typed = read_terminal_line(terminal_fd);
    }
    // The line break the silent terminal did not show, also after a failure.
    Status ended = err.write_all("\n");
    line = TRY(std::move(typed));
    TRY(std::move(ended));
  } else {
    // One byte at a time: what follows the line is left to the caller.
    for (;;) {
      char c;
      size_t n = TRY(in.read(&c, 1));
      if (n == 0 || c == '\n') break;
      if (line.size() >= kSecretLineMax) return too_long();
      line += c;
    }
  }
  if (line.ends_with('\r')) line.pop_back();
  if (!is_valid_utf8(line)) return Error("stream did not contain valid UTF-8");
  return line;
}

namespace {

// Overwrites what a failed read gathered before it is dropped.
Error drop_secret(std::string& text, Error error) {
  os::wipe_memory(text.data(), text.size());
  text.clear();
  return error;
}

// Appends what one read gave, or says the value grew too long.
Status append_secret_part(std::string& text, const char* part, size_t size) {
  if (size > kSecretLineMax - text.size())
    return Error("the value is longer than " + std::to_string(kSecretLineMax) + " bytes");
  text.append(part, size);
  return {};
}

}  // namespace

Result<std::string> prompt_secret_to_end(Reader& in, Writer& err, bool in_is_terminal,
                                         std::string_view prompt_line, int terminal_fd) {
  std::string text;
  text.reserve(4096);
  char part[4096];
  if (in_is_terminal) {
    EchoOff quiet(terminal_fd);
    TRY(err.write_all(std::string(prompt_line) + "\n"));
    TRY(err.flush());
    for (;;) {
      Result<size_t> n = os::read_stream(terminal_fd, part, sizeof part);
      if (!n) return drop_secret(text, std::move(n).error());
      if (*n == 0) break;
      if (Status added = append_secret_part(text, part, *n); !added)
        return drop_secret(text, std::move(added).error());
    }
  } else {
    for (;;) {
      Result<size_t> n = in.read(part, sizeof part);
      if (!n) return drop_secret(text, std::move(n).error());
      if (*n == 0) break;
      if (Status added = append_secret_part(text, part, *n); !added)
        return drop_secret(text, std::move(added).error());
    }
  }
  os::wipe_memory(part, sizeof part);
  if (!is_valid_utf8(text)) return drop_secret(text, Error("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace qm

