// login: prove a server URL and an API token by asking who the token
// belongs to, then store them as a context and make it the current one.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/env.h"
#include "cli/grammar.h"
#include "cli/main_task.h"

namespace qm::cli {

// Every API token the server issues begins with this.
inline constexpr std::string_view kApiTokenPrefix = "qmt_";

Status run_login(LoginArgs args, OutputContext& out, const EnvSettings& env);

// The API token: prompt_secret's line with white space trimmed at both ends.
Result<std::string> prompt_line(OutputContext& out, std::string_view prompt);

const TopCommand& login_command();

}  // namespace qm::cli
