// The agent kinds and spec kinds with their names, and the name rules.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace qm {

enum class AgentKind : uint8_t { Telegraf, ElasticAgent, QuillmeshAgent, Vector, Logstash, Alloy };

inline constexpr std::array<AgentKind, 6> kAgentKinds = {
    AgentKind::Telegraf, AgentKind::ElasticAgent, AgentKind::QuillmeshAgent,
    AgentKind::Vector,   AgentKind::Logstash,     AgentKind::Alloy};

enum class SpecKind : uint8_t {
  Layer,
  Route,
  Secret,
  Test,
  TestModule,
  Monitor,
  Suite,
  Usage,
  Workload,
  RolloutPolicy,
  ApprovalPolicy,
  Settings,
  Placement,
  Template,
  Targets,
  Pipeline,
  Attachment,
  Environment,
};

inline constexpr size_t kSpecKindCount = 18;

// Exact, case-sensitive names; no trimming.
Result<AgentKind> parse_agent_kind(std::string_view text);
std::string_view agent_kind_display(AgentKind kind);
Result<SpecKind> parse_spec_kind(std::string_view text);
std::string_view spec_kind_display(SpecKind kind);
// The folder of the spec tree that holds a kind's documents, ending in "/".
std::string_view spec_kind_directory(SpecKind kind);

// The record forms: an agent kind is always its name string. A string
// that is no name gives the record reader's unknown-variant message.
Json write_agent_kind_name(AgentKind kind);
Result<AgentKind> match_agent_kind_name(std::string_view text);

bool is_dns_label(std::string_view text);
bool is_valid_name(SpecKind kind, std::string_view text);
bool is_identifier(std::string_view text);
bool is_printable_text(std::string_view text);

}  // namespace qm
