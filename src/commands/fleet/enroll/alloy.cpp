// Grafana Alloy on a systemd system: the bootstrap, the identity files, and
// a drop-in that starts Alloy on the bootstrap with the server's flags. On
// Windows: the bootstrap in a fixed place and the Alloy service's arguments
// in the registry, set with the system's reg program.
#include <fmt/format.h>

#include "base/os/child.h"
#include "base/os/host.h"
#include "base/os/path.h"
#include "base/text.h"
#include "base/url.h"
#include "commands/common.h"
#include "commands/fleet/enroll/writers.h"

namespace qm {

namespace {

constexpr std::string_view kBootstrap = "/etc/alloy/quillmesh.alloy";
constexpr std::string_view kDropIn = "/etc/systemd/system/alloy.service.d/quillmesh.conf";
constexpr std::string_view kWindowsBootstrap = "C:/ProgramData/Quillmesh/alloy/quillmesh.alloy";
constexpr std::string_view kWindowsStorage = "C:/ProgramData/Quillmesh/alloy/data";
constexpr std::string_view kAlloyServiceKey = "HKLM\\Software\\GrafanaLabs\\Alloy";
constexpr std::string_view kBeylaCapabilities =
    "AmbientCapabilities=CAP_BPF CAP_CHECKPOINT_RESTORE CAP_DAC_READ_SEARCH CAP_NET_RAW CAP_PERFMON "
    "CAP_SYS_PTRACE\n";

bool is_bare_systemd_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("_./=:,+@-").find(c) != std::string_view::npos;
}

bool has_control_char(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// The answer's `flags` when it is an array of strings only; none otherwise.
std::vector<std::string> answer_flags(const EnrollmentResponse& answer) {
  std::vector<std::string> flags;
  for (const Json& flag : array_member(answer, "flags")) {
    if (!flag.is_string()) return {};
    flags.push_back(flag.get<std::string>());
  }
  return flags;
}

}  // namespace

std::string systemd_quote(std::string_view arg) {
  bool bare = !arg.empty();
  for (char c : arg) bare = bare && is_bare_systemd_char(c);
  if (bare) return std::string(arg);
  std::string out = "\"";
  for (char c : arg) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '%': out += "%%"; break;
      case '$': out += "$$"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string alloy_drop_in_text(const std::vector<std::string>& flags, bool beyla) {
  std::string text = fmt::format(
      "# Written by Quillmesh enrollment.\n[Service]\nExecStart=\nExecStart=/usr/bin/alloy run {} "
      "--storage.path=/var/lib/alloy/data",
      kBootstrap);
  for (const std::string& flag : flags) text += " " + systemd_quote(flag);
  text += '\n';
  if (beyla) text += kBeylaCapabilities;
  return text;
}

std::vector<std::string> alloy_registry_arguments(const std::vector<std::string>& flags) {
  std::string service = fmt::format("run\\0{}\\0--storage.path={}", kWindowsBootstrap, kWindowsStorage);
  for (const std::string& flag : flags) service += "\\0" + flag;
  return {"add", std::string(kAlloyServiceKey), "/v", "Arguments", "/t", "REG_MULTI_SZ", "/d", service, "/f"};
}

namespace {

Status enroll_alloy_windows(CommandContext& ctx, const EnrollmentResponse& answer,
                            const std::string& hostname, const std::string& bootstrap, EnrollFiles& files) {
  std::vector<std::string> flags = answer_flags(answer);
  // reg splits the value at every "\0": one inside a flag would hand the
  // service arguments of the server's choosing.
  for (const std::string& flag : flags)
    if (flag.find("\\0") != std::string::npos) return Error("the enrollment response's flags hold \"\\0\"");
  TRY(files.write_service_file(path_from_utf8(kWindowsBootstrap), bootstrap));
  // reg says "The operation completed successfully." on standard output,
  // where it would run into the report or the answer's JSON; its message
  // is shown only when it failed, when it says why.
  os::CapturedRun reg = TRY(os::run_and_capture("reg", alloy_registry_arguments(flags)));
  if (reg.code != 0) {
    std::string said(trim_end_white_space(reg.output));
    // Output past what is kept was cut, maybe inside a password of a flag
    // whose '@' the cut took away.
    if (reg.output.size() >= os::kMaxCapturedOutput) said = hide_url_passwords_before_a_cut(said);
    if (!said.empty()) write_stderr_line(ctx, said);
    return Error(fmt::format("could not set {} Arguments (run as administrator, with Alloy installed)", kAlloyServiceKey));
  }
  return report_written(ctx, answer, hostname, files, "Restart-Service Alloy");
}

}  // namespace

Status check_alloy_files(const EnrollInputs& inputs) {
  const EnrollFiles& files = inputs.files;
  if (os::kOsName == "windows") return files.check_user_target(path_from_utf8(kWindowsBootstrap));
  TRY(files.check_system_target(kBootstrap));
  TRY(files.check_copy_targets(inputs.copies));
  return files.check_system_target(kDropIn);
}

Status enroll_alloy(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                    const std::string& hostname, EnrollInputs& inputs) {
  std::string bootstrap = TRY(required_answer_text(answer, "bootstrap"));
  EnrollFiles& files = inputs.files;
  if (args.out) return write_out_file(ctx, args, answer, hostname, bootstrap, files);
  if (os::kOsName == "windows") return enroll_alloy_windows(ctx, answer, hostname, bootstrap, files);
  std::vector<std::string> flags = answer_flags(answer);
  // The flags become part of a unit that root runs: a line break in one
  // would add lines of the server's choosing.
  for (const std::string& flag : flags)
    if (has_control_char(flag)) return Error("the enrollment response's flags hold a control character");

  TRY(files.write_system_file(kBootstrap, bootstrap));
  for (const EnrollFiles::Copy& copy : inputs.copies) TRY(files.write_copy(copy));
  TRY(files.write_unit_file(kDropIn, alloy_drop_in_text(flags, args.beyla)));
  return report_written(ctx, answer, hostname, files, "systemctl daemon-reload && systemctl restart alloy");
}

}  // namespace qm
