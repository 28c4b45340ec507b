// The standard streams as objects, so that a command writes to the process's
// streams in production and to memory in tests, and so that each stream knows
// whether a person is watching it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qm {

// How terminal_safe shows the characters it must not pass on: as \u{hex}
// in text; in JSON output as JSON's own \uXXXX escape (they can stand only
// inside a JSON string there), so that what a terminal is shown still reads
// as the same JSON. JSON output never holds bytes that are not UTF-8.
enum class TerminalEscapes { Text, Json };

// Text for a terminal: control characters other than tab and line feed (C0,
// DEL and C1) and the bidirectional formatting characters (U+202E and its
// kin) are shown escaped, and bytes that are not UTF-8 as \xHH, so that
// text a server or a file supplied cannot move the cursor, retitle the
// window, reprogram the terminal or turn a line around. Everything else is
// kept.
std::string terminal_safe(std::string_view text, TerminalEscapes escapes = TerminalEscapes::Text);

// What a line feed inside a text that must stay one line (a table cell, an
// error message) is shown as: the form a terminal is shown other control
// characters in.
inline constexpr std::string_view kShownLineFeed = "\\u{a}";
// Appends `text` with each line feed in it as kShownLineFeed.
void append_one_line(std::string& out, std::string_view text);

class Writer {
 public:
  explicit Writer(bool terminal) : terminal_(terminal) {}
  virtual ~Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool is_terminal() const { return terminal_; }

  // Writes all of `text`: byte for byte, or through terminal_safe when the
  // stream is a terminal. This is the only road to a stream, so no caller
  // has to remember which of its texts came from outside.
  Status write_all(std::string_view text);
  // Writes `text` and a line feed on a line of its own: when the text
  // written last left its line open (a page text without a final line
  // feed, say), a line feed ends it first, so two outputs never run
  // together as "hellowrote shot.png".
  Status write_line(std::string_view text);
  // Writes `text` as write_line does, as one line: on a terminal a line
  // feed inside it shows as \u{a}, as in a table cell, so that text from
  // outside (a server's message, a path from an archive) cannot start a
  // line that seems the program's own. Byte for byte elsewhere.
  Status write_one_line(std::string_view text);
  // From now on a terminal is shown what terminal_safe escapes in JSON's
  // own form: for standard output in JSON mode.
  void use_json_escapes() { escapes_ = TerminalEscapes::Json; }
  // From now on every text written shows any "user:password@" before a
  // host as "user:***@" (hide_url_passwords): for standard error, where the
  // program's messages and the server's own texts (an error's detail, a
  // finding, a progress line) meet, so that no road to it shows a password.
  void hide_passwords() { hide_passwords_ = true; }
  // How the text written is shown: escaped in this form on a terminal,
  // byte for byte (none) elsewhere.
  std::optional<TerminalEscapes> shown_escapes() const {
    return terminal_ ? std::optional<TerminalEscapes>(escapes_) : std::nullopt;
  }
  virtual Status flush() { return {}; }

 protected:
  virtual Status write_bytes(std::string_view bytes) = 0;

 private:
  bool terminal_;
  TerminalEscapes escapes_ = TerminalEscapes::Text;
  bool hide_passwords_ = false;
  bool line_open_ = false;
};

// An error as the program reports it: "error: " and the chain on one line
// (write_one_line), then the lines of advice the program gave it
// (ErrorAdvice) as they are. Never fails: a closed standard error must not
// turn one failure into two.
void write_error(Writer& err, const Error& error);

// A process stream by its descriptor; writes are unbuffered.
class FdWriter final : public Writer {
 public:
  // Asks the system whether the descriptor is a terminal.
  explicit FdWriter(int fd);
  FdWriter(int fd, bool terminal) : Writer(terminal), fd_(fd) {}

 protected:
  Status write_bytes(std::string_view bytes) override;

 private:
  int fd_;
};

// Collects what is written; for tests, and for output built before it is
// known where it goes.
class MemoryWriter final : public Writer {
 public:
  explicit MemoryWriter(bool terminal = false) : Writer(terminal) {}
  const std::string& text() const { return text_; }
  // From now on every write fails, as on a closed stream.
  void fail_writes(bool on = true) { fail_ = on; }

 protected:
  Status write_bytes(std::string_view bytes) override;

 private:
  std::string text_;
  bool fail_ = false;
};

class Reader {
 public:
  explicit Reader(bool terminal) : terminal_(terminal) {}
  virtual ~Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool is_terminal() const { return terminal_; }
  // Up to `size` bytes; 0 at the end of the input.
  virtual Result<size_t> read(char* buffer, size_t size) = 0;
  // Everything up to the end of the input.
  Result<std::string> read_to_end();

 private:
  bool terminal_;
};

class FdReader final : public Reader {
 public:
  explicit FdReader(int fd);
  FdReader(int fd, bool terminal) : Reader(terminal), fd_(fd) {}
  Result<size_t> read(char* buffer, size_t size) override;

 private:
  int fd_;
};

class MemoryReader final : public Reader {
 public:
  explicit MemoryReader(std::string text, bool terminal = false)
      : Reader(terminal), text_(std::move(text)) {}
  Result<size_t> read(char* buffer, size_t size) override;

 private:
  std::string text_;
  size_t pos_ = 0;
};

}  // namespace qm
