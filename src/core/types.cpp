/*
 * Maps agent kinds and spec kinds to and from their names through constant tables indexed by enum
 * value, and checks names against character and length rules. Parsing scans a table for an exact
 * match, while display and directory lookups index it directly.
 */
#include "core/types.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"
#include "core/chars.h"

namespace qm {
namespace {

// Position i holds the name of AgentKind value i, so the order must follow the enum.
constexpr std::array<std::string_view, 6> kAgentKindNames = {
    "telegraf", "elastic-agent", "quillmesh-agent", "vector", "logstash", "alloy"};

struct SpecKindInfo {
  std::string_view name;
  std::string_view directory;
};
// Indexed by SpecKind value, so rows follow the enum's order; each pairs the kind's name with its
// folder.
constexpr std::array<SpecKindInfo, kSpecKindCount> kSpecKinds = {{
    {"Layer", "layers/"},
    {"Route", "routes/"},
    {"Secret", "secrets/"},
    {"Test", "tests/"},
    {"TestModule", "test-modules/"},
    {"Monitor", "monitors/"},
    {"Suite", "suites/"},
    {"Usage", "usage/"},
    {"Workload", "workloads/"},
    {"RolloutPolicy", "policies/rollout/"},
    {"ApprovalPolicy", "policies/approval/"},
    {"Settings", "settings/"},
    {"Placement", "placements/"},
    {"Template", "templates/"},
    {"Targets", "targets/"},
    {"Pipeline", "pipelines/"},
    {"Attachment", "attachments/"},
    {"Environment", "environments/"},
}};

std::optional<AgentKind> find_agent_kind(std::string_view text) {
  for (size_t i = 0; i < kAgentKindNames.size(); ++i)
    if (kAgentKindNames[i] == text) return static_cast<AgentKind>(i);
  return std::nullopt;
}

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

Result<AgentKind> parse_agent_kind(std::string_view text) {
  if (auto kind = find_agent_kind(text)) return *kind;
  return Error(fmt::format("unknown AgentKind {}", qm::quoted(text)));
}

// kind must be a declared value, because it indexes the table directly.
std::string_view agent_kind_display(AgentKind kind) { return kAgentKindNames[static_cast<size_t>(kind)]; }

Result<SpecKind> parse_spec_kind(std::string_view text) {
  for (size_t i = 0; i < kSpecKinds.size(); ++i)
    if (kSpecKinds[i].name == text) return static_cast<SpecKind>(i);
  return Error(fmt::format("unknown SpecKind {}", qm::quoted(text)));
}

std::string_view spec_kind_display(SpecKind kind) { return kSpecKinds[static_cast<size_t>(kind)].name; }

std::string_view spec_kind_directory(SpecKind kind) {
  return kSpecKinds[static_cast<size_t>(kind)].directory;
}

Json write_agent_kind_name(AgentKind kind) { return std::string(agent_kind_display(kind)); }

// Unlike parse_agent_kind, the message lists every accepted name in enum order, each in backticks.
Result<AgentKind> match_agent_kind_name(std::string_view text) {
  if (auto kind = find_agent_kind(text)) return *kind;
  return Error(fmt::format("unknown variant `{}`, expected one of `{}`", text,
                           fmt::join(kAgentKindNames, "`, `")));
}

// Allows 1 to 63 lower-case letters, digits or '-', starting with a letter or digit; a trailing
// '-' is accepted.
bool is_dns_label(std::string_view text) {
  if (text.empty() || text.size() > 63 || !is_lower_or_digit(text.front())) return false;
  for (char c : text)
    if (!is_lower_or_digit(c) && c != '-') return false;
  return true;
}

// Secret names follow is_identifier, with no length limit. Other names take 1 to 253 lower-case
// letters, digits, '-' and '.', and must begin and end with a letter or digit.
bool is_valid_name(SpecKind kind, std::string_view text) {
  if (kind == SpecKind::Secret) return is_identifier(text);
  if (text.empty() || text.size() > 253 || !is_lower_or_digit(text.front()) ||
      !is_lower_or_digit(text.back()))
    return false;
  for (char c : text)
    if (!is_lower_or_digit(c) && c != '-' && c != '.') return false;
  return true;
}

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_lower_or_digit(c) && !(c >= 'A' && c <= 'Z') && c != '_') return false;
  return true;
}

// Counts decoded characters, not bytes, and fails at the 257th, so up to 256 pass. C0 controls
// (tab and newline included), DEL and the 0x80–0x9F range are rejected, and empty text passes.
bool is_printable_text(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) {
    char32_t c = core::next_char(text, pos);
    // Bytes that are not UTF-8 are no text at all.
    if (count == 256 || c < 0x20 || (c >= 0x7F && c <= 0x9F) || c >= core::kInvalidByteBase)
      return false;
  }
  return true;
}

}  // namespace qm
