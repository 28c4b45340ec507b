// Where in a value tree a typed read failed. The readers pass a chain of
// frames down as they descend (each frame lives on the stack of the step
// that reads its value); the first failure copies the chain into the
// tracker, so a successful read never builds a path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::spec {

struct PathSegment {
  enum class Kind : uint8_t { Position, Key, Variant };
  Kind kind = Kind::Key;
  uint64_t position = 0;  // Position
  std::string text;       // Key, Variant

  bool operator==(const PathSegment&) const = default;
};

// Root side first; empty is the value handed to the read as a whole.
using KeyPath = std::vector<PathSegment>;

// "." for the root; keys joined by ".", positions as "[i]" with no dot:
// browser.cookies[1].name, [2], a[0][1]. Keys are written as they are.
std::string display_key_path(const KeyPath& path);

struct PathFrame {
  enum class Kind : uint8_t { Root, Position, Key, Variant };
  const PathFrame* parent = nullptr;
  Kind kind = Kind::Root;
  uint64_t position = 0;
  std::string_view text;  // borrowed from the tree being read

  PathFrame at_position(uint64_t i) const { return {this, Kind::Position, i, {}}; }
  PathFrame at_key(std::string_view key) const { return {this, Kind::Key, 0, key}; }
  PathFrame at_variant(std::string_view name) const { return {this, Kind::Variant, 0, name}; }
};

// Holds the path of the first failure of one read.
class PathTracker {
 public:
  // Keeps the path of `frame` unless a path is already held.
  void record(const PathFrame& frame);
  bool filled() const { return path_.has_value(); }
  KeyPath take() { return path_ ? std::move(*path_) : KeyPath{}; }

 private:
  std::optional<KeyPath> path_;
};

// A failed tracked read: where, and the reading message.
struct PathError {
  KeyPath path;
  std::string message;

  // "<path>: <message>", or the message alone when the path displays as ".".
  std::string line() const;
};

}  // namespace qm::spec
