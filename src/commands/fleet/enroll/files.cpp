// The file steps every enrollment writer shares, and the reading of the
// enrollment answer.
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "base/os/dir.h"
#include "base/os/host.h"
#include "base/os/path.h"
#include "base/text.h"
#include "cli/helpers.h"
#include "commands/common.h"
#include "commands/fleet/enroll/writers.h"
#include "output/output.h"

namespace qm {

namespace fs = std::filesystem;

// Returns a copy of the member, so the text stays valid after the answer is gone; a missing key
// and a non-string member both give none.
std::optional<std::string> answer_text(const EnrollmentResponse& answer, std::string_view key) {
  const std::string* text = string_member(answer, key);
  if (!text) return std::nullopt;
  return *text;
}

// An absent member becomes an error that names the key, e.g. "the enrollment response has no
// environment"; an empty string still passes.
Result<std::string> required_answer_text(const EnrollmentResponse& answer, std::string_view key) {
  std::optional<std::string> text = answer_text(answer, key);
  if (!text) return Error(fmt::format("the enrollment response has no {}", key));
  return std::move(*text);
}

// A missing instance_id reads as empty. For example, host web1, instance i-7, pending_approval set
// and written "a, b" give "enrolled web1 as i-7 (pending approval); wrote a, b".
std::string enrolled_message(const EnrollmentResponse& answer, const std::string& hostname,
                             const std::string& written) {
  return fmt::format("enrolled {} as {}{}; wrote {}", hostname, answer_text(answer, "instance_id").value_or(""),
                     is_true(answer, "pending_approval") ? " (pending approval)" : "", written);
}

// A \r is dropped only when a \n follows it, and a final newline adds no empty line. So "a\r\nb\n"
// gives "a" and "b", "a\r" keeps its \r, and empty text gives no lines. The views point into
// `text`, which must outlive them.
std::vector<std::string_view> split_text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Reads group lines of the form name:password:gid:members, and the first line whose name matches
// decides. For example, "telegraf:x:998:" gives 998. A matching line with no second colon, or with
// a gid that parse_u32 rejects, gives none without looking at later lines.
std::optional<uint32_t> group_id_for_name(std::string_view group_file, std::string_view name) {
  for (std::string_view line : split_text_lines(group_file)) {
    size_t first = line.find(':');
    if (first == std::string_view::npos || line.substr(0, first) != name) continue;
    size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string_view id = line.substr(second + 1);
    id = id.substr(0, id.find(':'));
    return parse_u32(id);
  }
  return std::nullopt;
}

namespace {

// The group each kind's service runs as; the Quillmesh agent's file stays
// owner-only.
std::optional<std::string_view> service_group(EnrollKind kind) {
  if (kind == EnrollKind::QuillmeshAgent) return std::nullopt;
  return enroll_kind_name(kind);
}

}  // namespace

// std::filesystem's operator/ keeps the right side when that side is absolute. So an absolute
// --root replaces the working directory, the default "/" gives the machine's own root, and a
// relative one is taken from cwd.
EnrollFiles::EnrollFiles(const CommandContext& ctx, const EnrollArgs& args)
    : cwd(ctx.cwd), root(ctx.cwd / args.root) {}

// Leaves `group` unset for the Quillmesh agent, for an image with no /etc/group, and for a name
// the file does not list. Any other read error, including a dangling link at /etc/group, fails.
Status EnrollFiles::read_group(EnrollKind kind) {
  std::optional<std::string_view> name = service_group(kind);
  if (!name) return {};
  Result<std::string> text = root.read_file("/etc/group");
  if (!text) {
    // Only a group file that is not there means the image has no groups.
    if (os::errno_of(text.error()) == ENOENT && !text.error().has<DanglingLink>()) return {};
    return std::move(text).error();
  }
  group = group_id_for_name(*text, *name);
  return {};
}

// Paths the user typed are resolved from the working directory, never from --root.
fs::path EnrollFiles::user_path(const fs::path& given) const { return cwd / given; }

// User files are capped at the same size as files read under root.
Result<std::string> EnrollFiles::read_user_file(const fs::path& given) const {
  return read_file(user_path(given), RootFolder::kMaxFileSize);
}

Status EnrollFiles::check_user_target(const fs::path& path) const {
  return check_output_file(path);
}

// Checks that the destination under root is writable before anything is written. The error names
// the path as this machine sees it.
Status EnrollFiles::check_system_target(std::string_view fixed) const {
  return root.check_write(fixed).context("writing " + display_path(system_path(fixed)));
}

// A path joins `written` only when its write succeeded, so the final message lists only files that
// were written; a failure gains the path as context.
Status EnrollFiles::record(const fs::path& path, Status result) {
  if (!result) return std::move(result).context("writing " + display_path(path));
  written.push_back(display_path(path));
  return {};
}

// Uses the group that read_group found, so read_group must run first or the file keeps no service
// group.
Status EnrollFiles::write_service_file(const fs::path& path, std::string_view text) {
  return record(path, write_private_file(path, text, service_mode(), group));
}

Status EnrollFiles::write_owner_file(const fs::path& path, std::string_view text) {
  return record(path, write_private_file(path, text, 0600));
}

Status EnrollFiles::write_system_file(std::string_view fixed, std::string_view text) {
  return record(system_path(fixed), root.write_private_file(fixed, text, service_mode(), group));
}

// Unit files get a fixed 0644 and no group, unlike the private files above.
Status EnrollFiles::write_unit_file(std::string_view fixed, std::string_view text) {
  return record(system_path(fixed), root.write_private_file(fixed, text, 0644));
}

// The path is recorded only after the rewrite succeeds; unlike record, a failure here gets no path
// context.
Status EnrollFiles::rewrite_user_file(std::string_view fixed, std::string_view text) {
  TRY(root.rewrite_file(fixed, text));
  written.push_back(display_path(system_path(fixed)));
  return {};
}

// No value means no file is there; a dangling link or any other read error fails. A file that is
// present must be UTF-8.
Result<std::optional<std::string>> EnrollFiles::read_system_text(std::string_view fixed) const {
  Result<std::string> text = root.read_file(fixed);
  if (!text) {
    if (os::errno_of(text.error()) == ENOENT && !text.error().has<DanglingLink>()) return std::optional<std::string>();
    return std::move(text).error();
  }
  if (!is_valid_utf8(*text)) return file_error(system_path(fixed), "not UTF-8 text");
  return std::optional<std::string>(std::move(*text));
}

// True when the source the user named is the very file that would be written, so copying would
// read and overwrite one file. `file` is the destination under root.
bool EnrollFiles::names_destination(const fs::path& path, const std::optional<std::string>& inside,
                                    std::string_view fixed) const {
  const std::optional<os::FileIdentity> file = root.identity(fixed);
  if (inside) {
    // In the image the user names what the image holds: the destination as
    // the written list shows it, or a link of the image to it, is the entry
    // itself, even where a link there leads to nothing this machine has.
    const std::optional<os::FileIdentity> entry = root.identity(fixed, false);
    return (entry && entry == root.identity(*inside, false)) || (file && file == root.identity(*inside));
  }
  // Elsewhere the source is this machine's, links and all.
  const std::optional<os::FileIdentity> source = os::file_identity(path);
  return source && source == file;
}

// In place, the destination itself is read. Otherwise the source is read through root when it lies
// inside root, or else from this machine. The UTF-8 error names the path the user gave.
Result<EnrollFiles::Copy> EnrollFiles::read_copy(const fs::path& source, std::string_view fixed) const {
  const fs::path from = user_path(source);
  const std::optional<std::string> inside = root.within(from);
  Copy copy{std::string(fixed), {}, names_destination(from, inside, fixed)};
  if (copy.in_place) {
    copy.text = TRY(root.read_file(fixed));
  } else if (inside) {
    copy.text = TRY(root.read_file(*inside));
  } else {
    copy.text = TRY(read_user_file(source));
  }
  if (!is_valid_utf8(copy.text)) return file_error(from, "not UTF-8 text");
  return copy;
}

// Gives the cert first and the key second; read_identity relies on that order when it indexes
// copies[0] and copies[1]. Without both --cert and --key the list is empty.
Result<std::vector<EnrollFiles::Copy>> EnrollFiles::read_identity_copies(const EnrollArgs& args,
                                                                         std::string_view folder) const {
  std::vector<Copy> copies;
  if (!args.cert || !args.key) return copies;
  for (const auto& [source, name] : {std::pair{*args.cert, "cert.pem"}, std::pair{*args.key, "key.pem"}}) {
    copies.push_back(TRY(read_copy(source, fmt::format("{}/{}", folder, name))));
  }
  return copies;
}

// An in-place copy writes nothing, so its destination needs no check.
Status EnrollFiles::check_copy_targets(const std::vector<Copy>& copies) const {
  for (const Copy& copy : copies)
    if (!copy.in_place) TRY(check_system_target(copy.fixed));
  return {};
}

// An in-place copy is still listed as written, since the file the service reads is there.
Status EnrollFiles::write_copy(const Copy& copy) {
  if (!copy.in_place) return write_system_file(copy.fixed, copy.text);
  written.push_back(display_path(system_path(copy.fixed)));
  return {};
}

// Vector, Logstash and non-Windows Alloy copy the identity into a folder under /etc. With --out,
// or for Telegraf and the Quillmesh agent, the cert and key are read where the user named them and
// nothing is copied.
std::optional<std::string_view> identity_folder(const EnrollArgs& args) {
  if (args.out) return std::nullopt;
  switch (args.agent) {
    case EnrollKind::Vector: return "/etc/vector/quillmesh";
    case EnrollKind::Logstash: return "/etc/logstash/quillmesh";
    case EnrollKind::Alloy:
      if (os::kOsName == "windows") return std::nullopt;
      return "/etc/alloy/quillmesh";
    case EnrollKind::Telegraf:
    case EnrollKind::QuillmeshAgent: break;
  }
  return std::nullopt;
}

Status EnrollInputs::read_identity(const EnrollArgs& args) {
  // std::exchange marks the identity as read before anything else runs, so later calls return at
  // once even if the first one failed. Without both --cert and --key nothing is read.
  if (std::exchange(identity_read_, true) || !args.cert || !args.key) return {};
  if (std::optional<std::string_view> folder = identity_folder(args)) {
    copies = TRY(files.read_identity_copies(args, *folder));
    identity = ClientIdentity{copies[0].text, copies[1].text};
  } else {
    std::string cert = TRY(files.read_user_file(*args.cert));
    std::string key = TRY(files.read_user_file(*args.key));
    identity = ClientIdentity{std::move(cert), std::move(key)};
  }
  return {};
}

namespace {

// The root a full installation writes under, or whose group file it reads:
// a folder, or nothing yet (the first write makes it).
Status check_root(const fs::path& root) {
  // A link to a folder counts as a folder. A link that leads nowhere reports ENOENT, and any other
  // entry, such as a plain file, reports ENOTDIR.
  if (os::leads_to(root, os::EntryKind::Directory)) return {};
  const os::EntryKind kind = TRY(os::path_kind(root).context("--root " + display_path(root)));
  if (kind == os::EntryKind::Missing) return {};
  // A link that leads nowhere is no folder to make either.
  const int code = kind == os::EntryKind::Link && os::leads_to(root, os::EntryKind::Missing) ? ENOENT : ENOTDIR;
  return Error::from_errno(code).context("--root " + display_path(root));
}

}  // namespace

// Reads and checks in a fixed order: identity first, then the root and group file for kinds with a
// service group, then either the --out target or the kind's fixed destinations.
Status EnrollInputs::read_all(const EnrollArgs& args) {
  TRY(read_identity(args));
  // Telegraf and the Quillmesh agent write nothing when they write to
  // standard output.
  if (!args.out && (args.agent == EnrollKind::Telegraf || args.agent == EnrollKind::QuillmeshAgent)) return {};
  if (service_group(args.agent)) {
    TRY(check_root(files.root.path()));
    TRY(files.read_group(args.agent));
  }
  if (args.out) return files.check_user_target(files.user_path(*args.out));
  switch (args.agent) {
    case EnrollKind::Vector: return check_vector_files(*this);
    case EnrollKind::Logstash: return check_logstash_files(*this, args);
    case EnrollKind::Alloy: return check_alloy_files(*this);
    case EnrollKind::Telegraf:
    case EnrollKind::QuillmeshAgent: break;
  }
  return {};
}

// For example, two written paths a and b give "a, b".
std::string EnrollFiles::written_list() const { return fmt::format("{}", fmt::join(written, ", ")); }

// A non-empty `next` adds a second line, "next: …", after the enrolled message.
Status report_written(CommandContext& ctx, const EnrollmentResponse& answer, const std::string& hostname,
                      const EnrollFiles& files, std::string_view next) {
  std::string message = enrolled_message(answer, hostname, files.written_list());
  if (!next.empty()) message = fmt::format("{}\nnext: {}", message, next);
  return print_outcome(ctx, answer, message);
}

// The --out file gets the service mode and the group from read_group, then the result is reported
// with no next step.
Status write_out_file(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                      const std::string& hostname, std::string_view text, EnrollFiles& files) {
  TRY(files.write_service_file(files.user_path(args.out.value_or("")), text));
  return report_written(ctx, answer, hostname, files);
}

}  // namespace qm
