// Logstash: the settings block in logstash.yml, the managed variables of
// the service's environment file, and the identity and CA copies.
#include <array>

#include <fmt/format.h>

#include "base/files.h"
#include "base/os/path.h"
#include "base/text.h"
#include "cli/helpers.h"
#include "commands/fleet/enroll/writers.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBlockBegin = "# BEGIN quillmesh";
constexpr std::string_view kBlockEnd = "# END quillmesh";
constexpr std::array<std::string_view, 5> kOwnedSettings = {
    "path.config", "config.string", "config.reload.automatic", "config.reload.interval", "config.support_escapes"};
constexpr std::array<std::string_view, 3> kOwnedVariables = {"QUILLMESH_CONFIG_URL", "RUBYOPT", "SSL_CERT_FILE"};
constexpr std::string_view kCaCopy = "/etc/logstash/quillmesh/ca.pem";

// The key of a top-level logstash.yml line, or none for a nested, comment
// or key-less line.
std::optional<std::string_view> top_level_key(std::string_view line) {
  line = line.substr(0, line.find('#'));
  if (line.starts_with(' ') || line.starts_with('\t')) return std::nullopt;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view key = trim_ascii_blanks(line.substr(0, colon));
  while (!key.empty() && (key.front() == '"' || key.front() == '\'')) key.remove_prefix(1);
  while (!key.empty() && (key.back() == '"' || key.back() == '\'')) key.remove_suffix(1);
  return key;
}

bool sets_owned_variable(std::string_view line) {
  std::string_view rest = line.substr(std::min(line.size(), line.find_first_not_of(kBlanks)));
  while (rest.starts_with("export ")) rest.remove_prefix(7);
  for (std::string_view name : kOwnedVariables)
    if (rest.starts_with(name) && rest.substr(name.size(), 1) == "=") return true;
  return false;
}

// A block without its markers could never be taken out again, or would
// swallow the user's own lines below it on the next enrollment.
Status require_managed_block(std::string_view key, std::string_view text) {
  if (is_managed_block(text)) return {};
  return Error(fmt::format("the enrollment response's {} is not a quillmesh block", key));
}

constexpr std::string_view kLogstashYml = "/etc/logstash/logstash.yml";

// A managed block in a file we rewrite that no end marker closes (one
// deleted by hand) would take every line after it with it: the file is
// the user's to mend, before the token is spent.
Status require_closed_blocks(const EnrollFiles& files, std::string_view fixed, std::string_view text) {
  std::optional<size_t> line = unclosed_block_line(text);
  if (!line) return {};
  return Error(fmt::format("{}: line {} opens a managed block ({}) that no {} closes; close or remove it, then run "
                           "the command again",
                           display_path(files.system_path(fixed)), *line, kBlockBegin, kBlockEnd));
}

// logstash.yml with `settings_block` in place of its managed block, or the
// refusal naming the file.
Result<std::string> merged_logstash_yml(const EnrollFiles& files, std::string_view current,
                                        std::string_view settings_block) {
  Result<std::string> merged = check_logstash_yml(current, settings_block);
  if (!merged) return Error(fmt::format("{}: {}", display_path(files.system_path(kLogstashYml)), merged.error().message()));
  return merged;
}

// logstash.yml as it is, or the error naming the file: unreadable, not
// text, or setting what we own.
Result<std::string> read_logstash_yml(const EnrollFiles& files) {
  const fs::path yml = files.system_path(kLogstashYml);
  Result<std::string> current = files.root.read_file(kLogstashYml);
  if (!current) return Error(fmt::format("{}: {}; is Logstash installed?", display_path(yml),
                                         current.error().messages().back()));
  if (!is_valid_utf8(*current))
    return Error(fmt::format("{}: not UTF-8 text; is Logstash installed?", display_path(yml)));
  TRY(require_closed_blocks(files, kLogstashYml, *current));
  TRY(merged_logstash_yml(files, *current, ""));
  return current;
}

}  // namespace

std::string remove_managed_block(std::string_view text) {
  std::string out;
  bool inside = false;
  for (std::string_view line : split_text_lines(text)) {
    if (line.starts_with(kBlockBegin)) {
      inside = true;
    } else if (inside) {
      if (line.starts_with(kBlockEnd)) inside = false;
    } else {
      out += line;
      out += '\n';
    }
  }
  return out;
}

std::optional<size_t> unclosed_block_line(std::string_view text) {
  // As remove_managed_block reads the markers: a block runs from its
  // opening line to the next closing one, whatever opens inside it.
  std::optional<size_t> open;
  size_t number = 0;
  for (std::string_view line : split_text_lines(text)) {
    ++number;
    if (line.starts_with(kBlockBegin)) {
      if (!open) open = number;
    } else if (open && line.starts_with(kBlockEnd)) {
      open.reset();
    }
  }
  return open;
}

bool is_managed_block(std::string_view text) {
  std::vector<std::string_view> lines = split_text_lines(text);
  return !lines.empty() && lines.front().starts_with(kBlockBegin) && lines.back().starts_with(kBlockEnd) &&
         remove_managed_block(text).empty();
}

Result<std::string> check_logstash_yml(std::string_view current, std::string_view settings_block) {
  std::string base = remove_managed_block(current);
  for (std::string_view line : split_text_lines(base)) {
    std::optional<std::string_view> key = top_level_key(line);
    if (!key) continue;
    if (*key == "path" || *key == "config")
      return Error(fmt::format(
          "logstash.yml has a nested {}: map; write its settings flat ({}.…) so Quillmesh can own {}", *key, *key,
          fmt::join(kOwnedSettings, ", ")));
    for (std::string_view owned : kOwnedSettings)
      if (*key == owned) return Error(fmt::format("{} is set in logstash.yml; remove it, Quillmesh sets it", *key));
  }
  if (!base.empty() && !base.ends_with("\n\n")) base += '\n';
  base += settings_block;
  return base;
}

std::string merge_env_file(std::string_view current, std::string_view environment) {
  std::string out;
  std::string base = remove_managed_block(current);
  for (std::string_view line : split_text_lines(base)) {
    if (sets_owned_variable(line)) continue;
    out += line;
    out += '\n';
  }
  out += environment;
  return out;
}

namespace {

// The service's environment file: /etc/default/logstash unless the image
// keeps only /etc/sysconfig.
std::string_view logstash_env_file(const EnrollFiles& files) {
  if (!files.root.is_directory("/etc/default") && files.root.is_directory("/etc/sysconfig"))
    return "/etc/sysconfig/logstash";
  return "/etc/default/logstash";
}

}  // namespace

Status check_logstash_files(EnrollInputs& inputs, const EnrollArgs& args) {
  EnrollFiles& files = inputs.files;
  inputs.logstash_yml = TRY(read_logstash_yml(files));
  inputs.env_file = logstash_env_file(files);
  inputs.env_text = TRY(files.read_system_text(inputs.env_file));
  if (inputs.env_text) TRY(require_closed_blocks(files, inputs.env_file, *inputs.env_text));
  if (args.ca_cert) inputs.copies.push_back(TRY(files.read_copy(path_from_utf8(*args.ca_cert), kCaCopy)));
  TRY(files.check_system_target(kLogstashYml));
  TRY(files.check_system_target(inputs.env_file));
  return files.check_copy_targets(inputs.copies);
}

Status enroll_logstash(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                       const std::string& hostname, EnrollInputs& inputs) {
  std::string environment = TRY(required_answer_text(answer, "environment"));
  std::string settings_block = TRY(required_answer_text(answer, "settings_block"));
  TRY(require_managed_block("environment", environment));
  EnrollFiles& files = inputs.files;
  // With --out the settings block is not written, so its form cannot stop a
  // command whose host the server has already enrolled.
  if (args.out) return write_out_file(ctx, args, answer, hostname, environment, files);
  TRY(require_managed_block("settings_block", settings_block));

  std::string yml = TRY(merged_logstash_yml(files, inputs.logstash_yml, settings_block));
  TRY(files.rewrite_user_file(kLogstashYml, yml));
  TRY(files.write_system_file(inputs.env_file, merge_env_file(inputs.env_text.value_or(""), environment)));
  for (const EnrollFiles::Copy& copy : inputs.copies) TRY(files.write_copy(copy));

  std::string note = "systemctl restart logstash (its pipelines.yml is no longer used)";
  if (args.ca_cert)
    note += fmt::format("; the heartbeat trusts the CA once heartbeat.caFile = \"{}\" is set in settings/logstash.toml",
                        kCaCopy);
  return report_written(ctx, answer, hostname, files, note);
}

}  // namespace qm
