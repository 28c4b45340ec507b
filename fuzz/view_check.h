// Shared by the targets of the views that render a server's JSON: the
// input read as a reply by the program's own JSON reader and handed to the
// target's check_views, a command context whose streams are terminals in
// memory, and the checks every text passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "output/context.h"
#include "output/stream.h"

namespace qm::fuzz {

// A view's text: valid UTF-8 when the reply was (the reader refuses
// anything else), and on a terminal free of every control character but
// tab and line feed, so a server's text can never reach the terminal as a
// command.
inline void check_terminal_text(std::string_view shown) {
  size_t pos = 0;
  while (pos < shown.size()) {
    auto c = decode_utf8(shown, pos);
    if (!c) std::abort();
    if ((*c < 0x20 && *c != '\t' && *c != '\n') || (*c >= 0x7f && *c <= 0x9f)) std::abort();
  }
}

inline void check_view(std::string_view text) {
  if (!is_valid_utf8(text)) std::abort();
  check_terminal_text(terminal_safe(text));
}

// A text documented as whole lines: empty, or ending with a line feed.
inline void check_view_lines(std::string_view text) {
  check_view(text);
  if (!text.empty() && text.back() != '\n') std::abort();
}

// A context for the printers: table mode, standard output and error
// terminals in memory; check_printed looks at what reached them.
struct TerminalContext {
  CommandContext ctx;
  MemoryWriter* out;
  MemoryWriter* err;

  TerminalContext() {
    auto o = std::make_unique<MemoryWriter>(true);
    auto e = std::make_unique<MemoryWriter>(true);
    out = o.get();
    err = e.get();
    ctx.stdout = std::move(o);
    ctx.stderr = std::move(e);
    ctx.stdin = std::make_unique<MemoryReader>("");
    ctx.stdout_is_terminal = true;
  }

  void check_printed() const {
    check_terminal_text(out->text());
    check_terminal_text(err->text());
  }
};

// The reply itself and what a list reply holds, for builders of one item.
template <class F>
void for_reply_and_items(const Json& reply, F each) {
  each(reply);
  if (!reply.is_object()) return;
  if (auto it = reply.find("items"); it != reply.end() && it->is_array())
    for (const Json& item : *it) each(item);
}

// Defined by each target: every view it covers, on one reply.
void check_views(const Json& reply);

}  // namespace qm::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reply = qm::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (reply.ok()) qm::fuzz::check_views(*reply);
  return 0;
}
