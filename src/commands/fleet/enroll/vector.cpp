// Vector: the bootstrap, its identity files, the service's VECTOR_CONFIG
// line and the systemd drop-in, for a Vector service run by systemd.
#include <fmt/format.h>

#include "commands/fleet/enroll/writers.h"

namespace qm {

namespace {

constexpr std::string_view kBootstrap = "/etc/vector/quillmesh.toml";
constexpr std::string_view kEnvFile = "/etc/default/vector";
constexpr std::string_view kDropIn = "/etc/systemd/system/vector.service.d/quillmesh.conf";

// The empty ExecStartPre= and ExecReload= clear the main unit's commands. StartLimitIntervalSec=0
// removes the start rate limit, so the 10-second restarts never stop.
constexpr std::string_view kVectorDropIn =
    "# Written by Quillmesh enrollment (docs/agents/vector.md §2).\n"
    "[Unit]\n"
    "StartLimitIntervalSec=0\n"
    "\n"
    "[Service]\n"
    "ExecStartPre=\n"
    "ExecReload=\n"
    "RestartSec=10s\n"
    "StartLimitInterval=0\n";

// Whether the environment file is rewritten in place: a file the
// administrator already keeps keeps its owner and mode.
bool keeps_env_file(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

std::string strip_vector_config_lines(std::string_view text) {
  std::string out;
  for (std::string_view line : split_text_lines(text)) {
    // std::min keeps an all-blank line, where find gives npos, to an empty rest.
    std::string_view rest = line.substr(std::min(line.size(), line.find_first_not_of(kBlanks)));
    if (rest.starts_with("VECTOR_CONFIG=")) continue;
    out += line;
    out += '\n';
  }
  return out;
}

std::string format_vector_config_line() { return fmt::format("VECTOR_CONFIG={}\n", kBootstrap); }

// The env file is read, then each target is checked in the order enroll_vector writes them, all
// before the request is sent. The first failure returns.
Status check_vector_files(EnrollInputs& inputs) {
  EnrollFiles& files = inputs.files;
  inputs.env_file = kEnvFile;
  inputs.env_text = TRY(files.read_system_text(kEnvFile));
  TRY(files.check_system_target(kBootstrap));
  TRY(files.check_copy_targets(inputs.copies));
  TRY(files.check_system_target(kEnvFile));
  return files.check_system_target(kDropIn);
}

Status enroll_vector(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                     const std::string& hostname, EnrollInputs& inputs) {
  // The bootstrap is required even with --out, which then writes it alone.
  std::string bootstrap = TRY(required_answer_text(answer, "bootstrap"));
  EnrollFiles& files = inputs.files;
  if (args.out) return write_out_file(ctx, args, answer, hostname, bootstrap, files);
  TRY(files.write_system_file(kBootstrap, bootstrap));
  for (const EnrollFiles::Copy& copy : inputs.copies) TRY(files.write_copy(copy));
  // "A=1\nVECTOR_CONFIG=/old\n" becomes "A=1\nVECTOR_CONFIG=/etc/vector/quillmesh.toml\n". A
  // missing file gives just that line.
  std::string new_env = strip_vector_config_lines(inputs.env_text.value_or("")) + format_vector_config_line();
  // A non-empty existing file keeps its owner and mode. A missing or empty one is written as a
  // service file.
  if (keeps_env_file(inputs.env_text))
    TRY(files.rewrite_user_file(kEnvFile, new_env));
  else
    TRY(files.write_system_file(kEnvFile, new_env));
  TRY(files.write_unit_file(kDropIn, kVectorDropIn));
  // The drop-in only takes effect after the daemon-reload in the printed next step.
  return report_written(ctx, answer, hostname, files, "systemctl daemon-reload && systemctl enable --now vector");
}

}  // namespace qm
