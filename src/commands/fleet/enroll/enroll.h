// `agent enroll`: enrolls this machine as one agent instance with the
// agent listener of a Quillmesh server, then writes what the agent and its
// service manager read to find the server and prove who they are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

using EnrollKind = cli::EnrollAgentKind;
using TelegrafFormat = cli::ServiceFormat;
// The enrollment endpoint's answer, read by key: a key that is missing or of
// another JSON type reads as absent.
using EnrollmentResponse = Json;

inline constexpr std::string_view kEnrollmentTokenVariable = "QUILLMESH_ENROLLMENT_TOKEN";
inline constexpr std::string_view kAgentUrlVariable = "QUILLCTL_AGENT_URL";

struct EnrollArgs {
  EnrollKind agent = EnrollKind::Telegraf;
  std::string token;
  std::optional<std::filesystem::path> cert;
  std::optional<std::filesystem::path> key;
  std::optional<std::filesystem::path> out;
  std::optional<TelegrafFormat> format;
  std::optional<std::string> telegraf_bin;
  bool reuse = false;
  std::filesystem::path root = "/";
  std::optional<std::string> ca_cert;
  bool beyla = false;
  std::optional<std::string> hostname;
  std::optional<std::string> agent_url;

  static args::Command& define(args::Command& c);
  static Result<EnrollArgs> from_matches(const args::Matches& m);
};

// The name of a kind as typed and as the paths below "/agent/v1/" spell it.
std::string_view enroll_kind_name(EnrollKind kind);
// "/agent/v1/{kind}/enroll".
std::string enrollment_path(EnrollKind kind);
// The enrollment request's body for this machine.
Json enrollment_body(const CommandContext& ctx, const EnrollArgs& args, const std::string& hostname);

// Enrolls and hands the answer to the writer of the kind; exit code 0.
Result<int> cmd_agent_enroll(CommandContext& ctx, const EnrollArgs& args);

}  // namespace qm
