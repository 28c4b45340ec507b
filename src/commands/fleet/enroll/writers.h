// Inside `agent enroll`: the reuse check, the text builders and readers of
// each agent kind's files, the writers that put them in place, and the file
// steps they share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "commands/fleet/enroll/enroll.h"
#include "http/transport.h"

namespace qm {

// The agent listener at `agent_url`, with the client identity of --cert and
// --key when both are given.
AgentEndpoint agent_endpoint(const CommandContext& ctx, const EnrollArgs& args, const std::string& agent_url);

// ---- Reading the answer

// The member's text when it is a JSON string.
std::optional<std::string> answer_text(const EnrollmentResponse& answer, std::string_view key);
// The member's text, or the error "the enrollment response has no {key}".
Result<std::string> required_answer_text(const EnrollmentResponse& answer, std::string_view key);
// "enrolled {host} as {instance}{ (pending approval)}; wrote {written}".
std::string enrolled_message(const EnrollmentResponse& answer, const std::string& hostname,
                             const std::string& written);

// ---- Shared file steps

// The numeric id of group `name` in the text of a group file ("name:x:id:
// members" lines; the id decimal with an optional "+", at most 2^32-1).
std::optional<uint32_t> group_id_for_name(std::string_view group_file, std::string_view name);

// Where one enrollment writes: the current directory, the root of the
// system paths, and the service group of the kind found in ROOT/etc/group.
// The system paths are reached as the image under the root sees them
// (RootFolder): no link in it leads outside.
struct EnrollFiles {
  std::filesystem::path cwd;
  RootFolder root;
  std::optional<uint32_t> group;
  std::vector<std::string> written;

  // Looks the kind's group up under the root: none when the kind runs no
  // service of its own group, or the group file is missing or cannot be
  // opened; an error naming it when what stands there is no regular file
  // or is too large for one.
  static Result<EnrollFiles> open(const CommandContext& ctx, const EnrollArgs& args);

  // A path the user gave, against the current directory.
  std::filesystem::path user_path(const std::filesystem::path& given) const;
  // A fixed system path ("/etc/...") placed under the root, as messages
  // and the written list name it.
  std::filesystem::path system_path(std::string_view fixed) const { return root.shown(fixed); }

  // A file the agent's service reads, at a path the user gave: given to the
  // service group with mode 0640 when the group exists, else owner-only;
  // atomic. Joins the list.
  Status write_service_file(const std::filesystem::path& path, std::string_view text);
  // A file only its owner reads (0600), at a path the user gave; atomic.
  // Joins the list.
  Status write_owner_file(const std::filesystem::path& path, std::string_view text);
  // A service file (as write_service_file) at a fixed system path.
  Status write_system_file(std::string_view fixed, std::string_view text);
  // A unit drop-in (0644, parents created, atomic) at a fixed system path.
  // Joins the list.
  Status write_unit_file(std::string_view fixed, std::string_view text);
  // An existing file the user owns and edits, at a fixed system path,
  // rewritten keeping its mode and owner (through a link, the file it names
  // in the image). Joins the list.
  Status rewrite_user_file(std::string_view fixed, std::string_view text);
  // The text of the file at a fixed system path: none when it does not
  // exist; an error when it cannot be read, is no regular file or is not
  // UTF-8.
  Result<std::optional<std::string>> read_system_text(std::string_view fixed) const;

  // A PEM file the user named (--cert, --key, --ca-cert) for the fixed
  // system path `fixed`: its text, or none when it names that destination
  // itself, which then stays as it is, a link included.
  struct Copy {
    std::string fixed;
    std::optional<std::string> text;
  };
  // Reads the copy now, so that a writer knows every source can be read
  // before it writes its first file.
  Result<Copy> read_copy(const std::filesystem::path& source, std::string_view fixed) const;
  // The copies of --cert and --key to "cert.pem" and "key.pem" in the
  // fixed folder `folder`, when both are given.
  Result<std::vector<Copy>> read_identity_copies(const EnrollArgs& args, std::string_view folder) const;
  // Puts a copy in place as a service file (nothing for the destination
  // itself). Joins the list either way.
  Status write_copy(const Copy& copy);

  // The written paths joined with ", ".
  std::string written_list() const;

 private:
  EnrollFiles(std::filesystem::path cwd, std::filesystem::path root) : cwd(std::move(cwd)), root(std::move(root)) {}
  // The mode of a service file: 0640 for the service's group when there is
  // one, else owner-only.
  unsigned service_mode() const { return group ? 0640 : 0600; }
  // Joins the list with `path` when `result` is a success; else its error,
  // given the context "writing {path}".
  Status record(const std::filesystem::path& path, Status result);
  // Whether the user's `path` names the destination `fixed` itself.
  bool names_destination(const std::filesystem::path& path, std::string_view fixed) const;
};

// What the writer of the kind will read under --root (the group file, the
// files it merges its lines into), read before the enrollment is sent, so
// that a file it cannot take spends no enrollment token.
Status check_files_before_enrolling(const CommandContext& ctx, const EnrollArgs& args);

// The outcome naming what `files` wrote, then the line `next` when given.
Status report_written(CommandContext& ctx, const EnrollmentResponse& answer, const std::string& hostname,
                      const EnrollFiles& files, std::string_view next = {});
// With --out: `text` alone, to that file for the service's group, and the
// outcome.
Status write_out_file(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                      const std::string& hostname, std::string_view text);

// ASCII white space, as the agents' own file readers see it.
inline constexpr std::string_view kBlanks = " \t\r\n\f\v";

// Splits at "\n", a "\r" before it dropped with it; no empty last line after
// a final "\n".
std::vector<std::string_view> split_text_lines(std::string_view text);

// ---- Telegraf and the Quillmesh agent

bool is_plist_format(const EnrollArgs& args);
std::string telegraf_env_text(const EnrollmentResponse& answer);
std::string telegraf_plist_text(const EnrollmentResponse& answer, std::string_view agent_url,
                                std::string_view telegraf_bin);
std::string agent_env_text(const EnrollmentResponse& answer, std::string_view agent_url);
std::optional<std::string> env_file_value(std::string_view text, std::string_view key);
std::optional<std::string> read_telegraf_token(std::string_view text);
std::string xml_escape(std::string_view text);
inline constexpr std::string_view kDefaultTelegrafBin = "/usr/local/bin/telegraf";

// Builds the kind's text and delivers it: standard output without --out,
// else the file and the outcome.
Status deliver_env_text(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                        const std::string& hostname, const std::string& agent_url);

// ---- Logstash

std::string remove_managed_block(std::string_view text);
// The new logstash.yml, or the refusal message.
Result<std::string> check_logstash_yml(std::string_view current, std::string_view settings_block);
std::string merge_env_file(std::string_view current, std::string_view environment);
// Whether the text is one whole managed block: its first line opens it, its
// last closes it, and nothing of it would survive remove_managed_block.
bool is_managed_block(std::string_view text);
// The reads of a full installation that need no answer: logstash.yml
// (present, text, nothing of ours set in it) and the environment file.
Status check_logstash_files(const EnrollFiles& files);
Status enroll_logstash(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                       const std::string& hostname);

// ---- Vector

std::string strip_vector_config_lines(std::string_view text);
std::string format_vector_config_line();
// The read of a full installation that needs no answer: /etc/default/vector.
Status check_vector_files(const EnrollFiles& files);
Status enroll_vector(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                     const std::string& hostname);

// ---- Alloy

// The arguments of `reg` that set the Alloy Windows service's command line:
// "run", the bootstrap, the storage folder and the server's flags, joined
// with the two characters "\0" as reg separates a multi-string's strings.
std::vector<std::string> alloy_registry_arguments(const std::vector<std::string>& flags);

// One argument of a systemd ExecStart line: bare when made only of safe
// characters, else double-quoted with \ " % $ escaped.
std::string systemd_quote(std::string_view arg);
// The drop-in that starts Alloy on the bootstrap with the answer's flags.
std::string alloy_drop_in_text(const std::vector<std::string>& flags, bool beyla);
Status enroll_alloy(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                    const std::string& hostname);

// ---- Reuse check

// The bearer token of a Vector bootstrap.
std::optional<std::string> read_vector_bootstrap_token(std::string_view text);
// The managed pipeline name of a Logstash environment block's config URL.
std::optional<std::string> read_logstash_pipeline_name(std::string_view text);
std::optional<std::string> managed_pipeline_name(std::string_view config_url);
std::optional<std::string> read_alloy_remotecfg_token(std::string_view text);

enum class ReuseOutcome { Keep, Enroll };
// Asks the agent listener whether the --out file's credential still holds;
// on keep, the line has been printed.
Result<ReuseOutcome> check_still_enrolled(CommandContext& ctx, const EnrollArgs& args, const std::string& hostname,
                                          const std::string& agent_url);

}  // namespace qm
