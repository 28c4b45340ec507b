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

// The agent listener at `agent_url`, presenting `identity` when there is
// one.
AgentEndpoint agent_endpoint(const std::string& agent_url, const std::optional<ClientIdentity>& identity);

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

  // Nothing is read or looked at yet.
  EnrollFiles(const CommandContext& ctx, const EnrollArgs& args);

  // Looks the kind's group up under the root: none when the kind runs no
  // service of its own group, the group file is missing, or it has no line
  // for the group. Any other group file that cannot be read (a link that
  // leads nowhere in the image or out of it, a loop of links, a named
  // pipe, a socket, a device, one the user may not read) is an error
  // naming it: taken for no group, it would leave the service files
  // readable by their owner alone, which the service cannot read.
  Status read_group(EnrollKind kind);

  // A path the user gave, against the current directory.
  std::filesystem::path user_path(const std::filesystem::path& given) const;
  // A fixed system path ("/etc/...") placed under the root, as messages
  // and the written list name it.
  std::filesystem::path system_path(std::string_view fixed) const { return root.shown(fixed); }

  // The file the user named at `given`, as read_file reads it, of at most
  // RootFolder::kMaxFileSize bytes.
  Result<std::string> read_user_file(const std::filesystem::path& given) const;

  // Errors as the write of the file at a path the user gave (`path`, as
  // user_path makes it) would give them, found before anything is
  // written (check_write_target): a folder or a special file at the name,
  // a link that leads to one, to nothing or through a process's
  // descriptor, a file where a folder goes. "writing {path}: …".
  Status check_user_target(const std::filesystem::path& path) const;
  // The same for a fixed system path, as RootFolder::check_write finds
  // them (for a rewrite_user_file too: a link there must lead to a regular
  // file either way).
  Status check_system_target(std::string_view fixed) const;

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
  // The text of the file at a fixed system path: none when it is not
  // there; an error when it cannot be read, is no regular file or is not
  // UTF-8, and when a link there (or on its way) leads to nothing in the
  // image, naming the link and where it leads.
  Result<std::optional<std::string>> read_system_text(std::string_view fixed) const;

  // A PEM file the user named (--cert, --key, --ca-cert) for the fixed
  // system path `fixed`, with its text. A source that leads into the image
  // (a folder on its way is the root itself, however it is spelt) is read
  // as the image holds it, its links resolved in the image. One that is
  // the destination itself, the same entry or the same file, is
  // `in_place`: it stays as it is, a link included, and its text is the
  // destination's in the image.
  struct Copy {
    std::string fixed;
    std::string text;
    bool in_place = false;
  };
  Result<Copy> read_copy(const std::filesystem::path& source, std::string_view fixed) const;
  // The copies of --cert and --key to "cert.pem" and "key.pem" in the
  // fixed folder `folder`, when both are given.
  Result<std::vector<Copy>> read_identity_copies(const EnrollArgs& args, std::string_view folder) const;
  // check_system_target of each copy that is not in place.
  Status check_copy_targets(const std::vector<Copy>& copies) const;
  // Puts a copy in place as a service file (nothing for the destination
  // itself). Joins the list either way.
  Status write_copy(const Copy& copy);

  // The written paths joined with ", ".
  std::string written_list() const;

 private:
  // The mode of a service file: 0640 for the service's group when there is
  // one, else owner-only.
  unsigned service_mode() const { return group ? 0640 : 0600; }
  // Joins the list with `path` when `result` is a success; else its error,
  // given the context "writing {path}".
  Status record(const std::filesystem::path& path, Status result);
  // Whether the source at `path` (within the image at `inside`, when it
  // leads there) is the destination `fixed` itself.
  bool names_destination(const std::filesystem::path& path, const std::optional<std::string>& inside,
                         std::string_view fixed) const;
};

// The folder of the fixed system paths a full installation copies --cert
// and --key to ("/etc/vector/quillmesh"...); none when the enrollment puts
// nothing under --root (--out, Telegraf, the Quillmesh agent, Alloy on
// Windows).
std::optional<std::string_view> identity_folder(const EnrollArgs& args);

// What an enrollment reads and checks before it sends its request, so that
// nothing it could find wrong on this machine spends the token: the client
// identity it presents (the same bytes its copies write), the sources of
// its copies, the group file, the files it merges its lines into, and every
// place it will write. The writers then write what was read here.
struct EnrollInputs {
  EnrollFiles files;
  // --cert and --key, as presented to the agent listener.
  std::optional<ClientIdentity> identity;
  // The copies a full installation makes (--cert, --key; Logstash's
  // --ca-cert).
  std::vector<EnrollFiles::Copy> copies;
  // The service's environment file (Vector, Logstash) and its text; none
  // when it is not there.
  std::string_view env_file;
  std::optional<std::string> env_text;
  // Logstash: logstash.yml as it is, with nothing of ours set in it.
  std::string logstash_yml;

  EnrollInputs(const CommandContext& ctx, const EnrollArgs& args) : files(ctx, args) {}

  // Reads --cert and --key when both are given: where a full installation
  // copies them, as read_copy reads them (the copies are kept), else as
  // read_user_file reads them. Once.
  Status read_identity(const EnrollArgs& args);
  // Reads and checks the rest (read_identity first, when not yet done).
  Status read_all(const EnrollArgs& args);

 private:
  bool identity_read_ = false;
};

// The outcome naming what `files` wrote, then the line `next` when given.
Status report_written(CommandContext& ctx, const EnrollmentResponse& answer, const std::string& hostname,
                      const EnrollFiles& files, std::string_view next = {});
// With --out: `text` alone, to that file for the service's group, and the
// outcome.
Status write_out_file(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                      const std::string& hostname, std::string_view text, EnrollFiles& files);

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
                        const std::string& hostname, const std::string& agent_url, EnrollFiles& files);

// ---- Logstash

std::string remove_managed_block(std::string_view text);
// The line (from 1) of the "# BEGIN quillmesh" marker that opens a managed
// block no "# END quillmesh" line closes, whose lines remove_managed_block
// would drop to the end of the text; none when every block is closed.
std::optional<size_t> unclosed_block_line(std::string_view text);
// The new logstash.yml, or the refusal message.
Result<std::string> check_logstash_yml(std::string_view current, std::string_view settings_block);
std::string merge_env_file(std::string_view current, std::string_view environment);
// Whether the text is one whole managed block: its first line opens it, its
// last closes it, and nothing of it would survive remove_managed_block.
bool is_managed_block(std::string_view text);
// The reads and checks of a full installation that need no answer:
// logstash.yml (present, text, nothing of ours set in it), the environment
// file (each with every managed block closed), the --ca-cert copy, and the
// places written.
Status check_logstash_files(EnrollInputs& inputs, const EnrollArgs& args);
Status enroll_logstash(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                       const std::string& hostname, EnrollInputs& inputs);

// ---- Vector

std::string strip_vector_config_lines(std::string_view text);
std::string format_vector_config_line();
// The read and checks of a full installation that need no answer:
// /etc/default/vector and the places written.
Status check_vector_files(EnrollInputs& inputs);
Status enroll_vector(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                     const std::string& hostname, EnrollInputs& inputs);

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
// The checks of a full installation that need no answer: the places written.
Status check_alloy_files(const EnrollInputs& inputs);
Status enroll_alloy(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                    const std::string& hostname, EnrollInputs& inputs);

// ---- Reuse check

// The bearer token of a Vector bootstrap.
std::optional<std::string> read_vector_bootstrap_token(std::string_view text);
// The managed pipeline name of a Logstash environment block's config URL.
std::optional<std::string> read_logstash_pipeline_name(std::string_view text);
std::optional<std::string> managed_pipeline_name(std::string_view config_url);
std::optional<std::string> read_alloy_remotecfg_token(std::string_view text);

enum class ReuseOutcome { Keep, Enroll };
// Asks the agent listener whether the --out file's credential still holds,
// presenting `identity`; on keep, the line has been printed. A --out file
// that is no regular file (a named pipe, a device) ends the command, never
// opened.
Result<ReuseOutcome> check_still_enrolled(CommandContext& ctx, const EnrollArgs& args, const std::string& hostname,
                                          const std::string& agent_url,
                                          const std::optional<ClientIdentity>& identity);

}  // namespace qm
