/*
 * Writer::write_all is the one path to a stream. It records whether the text left its line open,
 * hides URL passwords when asked, and on a terminal passes the text through terminal_safe before
 * the subclass's write_bytes. write_line and write_one_line build on write_all, and write_error
 * builds on both. Readers fill a buffer through read, and read_to_end loops until read returns 0.
 */
#include "output/stream.h"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/os/console.h"
#include "base/text.h"
#include "base/url.h"

namespace qm {

namespace {

bool is_control(char32_t c) {
  // C0 except tab and line feed, then DEL (0x7f) and C1 (0x80 to 0x9f).
  return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7f && c <= 0x9f);
}

// The bidirectional formatting characters: embeddings, overrides, isolates
// and marks. Any of them in a name can make a terminal draw the rest of
// the line right to left, reordering the columns of a row.
bool is_bidi_control(char32_t c) {
  return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

// True when every byte is printable ASCII, tab or line feed: the common case
// needs no copy.
bool plainly_safe(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    auto b = static_cast<unsigned char>(ch);
    return (b >= 0x20 && b < 0x7f) || b == '\t' || b == '\n';
  });
}

}  // namespace

std::string terminal_safe(std::string_view text, TerminalEscapes escapes) {
  // Pure printable ASCII, tab and line feed need no decoding and come back unchanged.
  if (plainly_safe(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    std::optional<char32_t> c = decode_utf8(text, pos);
    // The bytes from start to pos are those decode_utf8 could not take, and each shows as \xHH; a
    // lone 0xff, for instance, becomes \xff.
    if (!c) {
      for (size_t i = start; i < pos; ++i)
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
    } else if (is_control(*c) || is_bidi_control(*c)) {
      // Every one of them lies below U+10000, within JSON's four digits.
      if (escapes == TerminalEscapes::Json) out += fmt::format("\\u{:04x}", static_cast<uint32_t>(*c));
      else out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(*c));
    } else {
      // Any other valid character, however many bytes it takes, is copied as it stands.
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

void append_one_line(std::string& out, std::string_view text) {
  for (size_t feed; (feed = text.find('\n')) != std::string_view::npos; text.remove_prefix(feed + 1)) {
    out.append(text.substr(0, feed));
    out.append(kShownLineFeed);
  }
  out.append(text);
}

Status Writer::write_all(std::string_view text) {
  // Empty text leaves line_open_ as it was. Escaping keeps line feeds, so the check on the raw
  // text still holds for what is written.
  if (!text.empty()) line_open_ = text.back() != '\n';
  std::string hidden;
  // hidden owns the rewritten text, so `text` can keep viewing it until the write is done.
  if (hide_passwords_) text = hidden = hide_url_passwords(text);
  if (!terminal_) return write_bytes(text);
  return write_bytes(terminal_safe(text, escapes_));
}

Status Writer::write_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  if (line_open_) line += '\n';
  line.append(text);
  line += '\n';
  return write_all(line);
}

Status Writer::write_one_line(std::string_view text) {
  // Off a terminal, or with no line feed inside, the text goes to write_line unchanged.
  if (!terminal_ || text.find('\n') == std::string_view::npos) return write_line(text);
  std::string line;
  append_one_line(line, text);
  return write_line(line);
}

void write_error(Writer& err, const Error& error) {
  (void)err.write_one_line("error: " + error.chain());
  if (const ErrorAdvice* advice = error.find<ErrorAdvice>()) (void)err.write_line(advice->text);
}

FdWriter::FdWriter(int fd) : Writer(os::is_terminal(fd)), fd_(fd) {}

Status FdWriter::write_bytes(std::string_view bytes) { return os::write_stream(fd_, bytes); }

Status MemoryWriter::write_bytes(std::string_view bytes) {
  // Once fail_writes is on, every write fails with EBADF, as a closed descriptor would.
  if (fail_) return Error::from_errno(EBADF);
  text_.append(bytes);
  return {};
}

Result<std::string> Reader::read_to_end() {
  std::string out;
  char buffer[16384];
  for (;;) {
    // read_to_end appends chunks of up to 16384 bytes until a read returns 0.
    size_t n = TRY(read(buffer, sizeof buffer));
    if (n == 0) return out;
    out.append(buffer, n);
  }
}

FdReader::FdReader(int fd) : Reader(os::is_terminal(fd)), fd_(fd) {}

Result<size_t> FdReader::read(char* buffer, size_t size) { return os::read_stream(fd_, buffer, size); }

Result<size_t> MemoryReader::read(char* buffer, size_t size) {
  // pos_ never passes text_.size(), so the subtraction cannot wrap. At the end n is 0, which
  // read_to_end takes as the end of input.
  size_t n = std::min(size, text_.size() - pos_);
  std::copy_n(text_.data() + pos_, n, buffer);
  pos_ += n;
  return n;
}

}  // namespace qm
