// Vector: the bootstrap, its identity files, the service's VECTOR_CONFIG
// line and the systemd drop-in, for a Vector service run by systemd.
#include <fmt/format.h>

#include "commands/fleet/enroll/writers.h"

namespace qm {

namespace {

constexpr std::string_view kBootstrap = "/etc/vector/quillmesh.toml";
constexpr std::string_view kEnvFile = "/etc/default/vector";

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

}  // namespace

std::string strip_vector_config_lines(std::string_view text) {
  std::string out;
  for (std::string_view line : split_text_lines(text)) {
    std::string_view rest = line.substr(std::min(line.size(), line.find_first_not_of(kBlanks)));
    if (rest.starts_with("VECTOR_CONFIG=")) continue;
    out += line;
    out += '\n';
  }
  return out;
}

std::string format_vector_config_line() { return fmt::format("VECTOR_CONFIG={}\n", kBootstrap); }

Status check_vector_files(const EnrollFiles& files) {
  TRY(files.read_system_text(kEnvFile));
  return {};
}

Status enroll_vector(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                     const std::string& hostname) {
  std::string bootstrap = TRY(required_answer_text(answer, "bootstrap"));
  if (args.out) return write_out_file(ctx, args, answer, hostname, bootstrap);
  EnrollFiles files = TRY(EnrollFiles::open(ctx, args));
  // Everything is read before the first file is written: a source that
  // cannot be read leaves the image as it was.
  std::vector<EnrollFiles::Copy> copies = TRY(files.read_identity_copies(args, "/etc/vector/quillmesh"));
  std::optional<std::string> old_env = TRY(files.read_system_text(kEnvFile));
  TRY(files.write_system_file(kBootstrap, bootstrap));
  for (const EnrollFiles::Copy& copy : copies) TRY(files.write_copy(copy));
  std::string new_env = strip_vector_config_lines(old_env.value_or("")) + format_vector_config_line();
  // A file the administrator already keeps keeps its owner and mode.
  if (old_env && !old_env->empty())
    TRY(files.rewrite_user_file(kEnvFile, new_env));
  else
    TRY(files.write_system_file(kEnvFile, new_env));
  TRY(files.write_unit_file("/etc/systemd/system/vector.service.d/quillmesh.conf", kVectorDropIn));
  return report_written(ctx, answer, hostname, files, "systemctl daemon-reload && systemctl enable --now vector");
}

}  // namespace qm
