/*
 * Prints a key path for messages, and builds that path once, from a chain of stack frames, when a
 * read first fails.
 */
#include "spec/key_path.h"

#include <algorithm>

namespace qm::spec {

std::string display_key_path(const KeyPath& path) {
  if (path.empty()) return ".";
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    const PathSegment& s = path[i];
    if (s.kind == PathSegment::Kind::Position) {
      out += '[';
      out += std::to_string(s.position);
      out += ']';
    } else {
      // Variants print like keys. Any segment after the first gets a dot, so a key after a
      // position reads a[0].b.
      if (i > 0) out += '.';
      out += s.text;
    }
  }
  return out;
}

void PathTracker::record(const PathFrame& frame) {
  // Only the first failure is kept; later calls from other frames change nothing.
  if (path_) return;
  KeyPath path;
  // The walk goes from the failing frame up to the root, so segments come out leaf first. The root
  // frame adds nothing, and the reverse puts the root side first.
  for (const PathFrame* f = &frame; f; f = f->parent) {
    switch (f->kind) {
      case PathFrame::Kind::Root:
        break;
      case PathFrame::Kind::Position:
        path.push_back({PathSegment::Kind::Position, f->position, {}});
        break;
      case PathFrame::Kind::Key:
        // Frames only borrow their text, so it is copied to outlive the stack of the read.
        path.push_back({PathSegment::Kind::Key, 0, std::string(f->text)});
        break;
      case PathFrame::Kind::Variant:
        path.push_back({PathSegment::Kind::Variant, 0, std::string(f->text)});
        break;
    }
  }
  std::reverse(path.begin(), path.end());
  path_ = std::move(path);
}

std::string PathError::line() const {
  std::string where = display_key_path(path);
  // Decided on the displayed text: a path of the single key "." also
  // shows the message alone.
  if (where == ".") return message;
  return where + ": " + message;
}

}  // namespace qm::spec
