// A finding, as the server reports it and as the local spec checks make it.
// It sits in the base library because both the API client and the spec
// library deal in findings, and neither depends on the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

enum class Level : uint8_t { Syntax = 0, Spec = 1, Schema = 2, Sandbox = 3 };
enum class Severity : uint8_t { Error = 0, Warning = 1, Info = 2 };

struct Diagnostic {
  Level level = Level::Syntax;
  Severity severity = Severity::Error;
  std::string code;
  std::string message;
  std::optional<std::string> file;
  std::optional<std::string> path;
  std::optional<uint32_t> line;
  std::optional<std::string> host;
  std::optional<std::string> agent_kind;
  std::optional<std::string> agent_version;
  std::optional<std::string> artifact_hash;
  std::optional<std::string> secret;

  bool operator==(const Diagnostic&) const = default;
};

}  // namespace qm
