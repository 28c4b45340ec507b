// The file steps every enrollment writer shares, and the reading of the
// enrollment answer.
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "base/os/dir.h"
#include "base/os/path.h"
#include "base/text.h"
#include "cli/helpers.h"
#include "commands/common.h"
#include "commands/fleet/enroll/writers.h"
#include "output/output.h"

namespace qm {

namespace fs = std::filesystem;

std::optional<std::string> answer_text(const EnrollmentResponse& answer, std::string_view key) {
  const std::string* text = string_member(answer, key);
  if (!text) return std::nullopt;
  return *text;
}

Result<std::string> required_answer_text(const EnrollmentResponse& answer, std::string_view key) {
  std::optional<std::string> text = answer_text(answer, key);
  if (!text) return Error(fmt::format("the enrollment response has no {}", key));
  return std::move(*text);
}

std::string enrolled_message(const EnrollmentResponse& answer, const std::string& hostname,
                             const std::string& written) {
  return fmt::format("enrolled {} as {}{}; wrote {}", hostname, answer_text(answer, "instance_id").value_or(""),
                     is_true(answer, "pending_approval") ? " (pending approval)" : "", written);
}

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

Result<EnrollFiles> EnrollFiles::open(const CommandContext& ctx, const EnrollArgs& args) {
  EnrollFiles files(ctx.cwd, ctx.cwd / args.root);
  std::optional<std::string_view> name = service_group(args.agent);
  if (!name) return files;
  Result<std::string> text = files.root.read_file("/etc/group");
  // A group file that cannot be opened leaves the files to their owner; a
  // pipe or a device where it should be is a fault of the image.
  if (!text && text.error().has<os::RefusedFile>()) return std::move(text).error();
  if (text) files.group = group_id_for_name(*text, *name);
  return files;
}

Status check_files_before_enrolling(const CommandContext& ctx, const EnrollArgs& args) {
  // Telegraf and the Quillmesh agent read nothing when they write to
  // standard output.
  if (!args.out && (args.agent == EnrollKind::Telegraf || args.agent == EnrollKind::QuillmeshAgent)) return {};
  EnrollFiles files = TRY(EnrollFiles::open(ctx, args));
  if (args.out) return {};
  if (args.agent == EnrollKind::Vector) return check_vector_files(files);
  if (args.agent == EnrollKind::Logstash) return check_logstash_files(files);
  return {};
}

fs::path EnrollFiles::user_path(const fs::path& given) const { return cwd / given; }

Status EnrollFiles::record(const fs::path& path, Status result) {
  if (!result) return std::move(result).context("writing " + display_path(path));
  written.push_back(display_path(path));
  return {};
}

Status EnrollFiles::write_service_file(const fs::path& path, std::string_view text) {
  return record(path, write_private_file(path, text, service_mode(), group));
}

Status EnrollFiles::write_owner_file(const fs::path& path, std::string_view text) {
  return record(path, write_private_file(path, text, 0600));
}

Status EnrollFiles::write_system_file(std::string_view fixed, std::string_view text) {
  return record(system_path(fixed), root.write_private_file(fixed, text, service_mode(), group));
}

Status EnrollFiles::write_unit_file(std::string_view fixed, std::string_view text) {
  return record(system_path(fixed), root.write_private_file(fixed, text, 0644));
}

Status EnrollFiles::rewrite_user_file(std::string_view fixed, std::string_view text) {
  TRY(root.rewrite_file(fixed, text));
  written.push_back(display_path(system_path(fixed)));
  return {};
}

Result<std::optional<std::string>> EnrollFiles::read_system_text(std::string_view fixed) const {
  Result<std::string> text = root.read_file(fixed);
  if (!text) {
    if (os::errno_of(text.error()) == ENOENT) return std::optional<std::string>();
    return std::move(text).error();
  }
  if (!is_valid_utf8(*text)) return file_error(system_path(fixed), "not UTF-8 text");
  return std::optional<std::string>(std::move(*text));
}

bool EnrollFiles::names_destination(const fs::path& path, std::string_view fixed) const {
  const std::optional<os::FileIdentity> file = root.identity(fixed);
  // Below the root the user names what the image holds: the destination as
  // the written list shows it, or a link of the image to it, is the entry
  // itself, even where a link there leads to nothing this machine has.
  const fs::path below = path.lexically_normal().lexically_relative(root.path().lexically_normal());
  if (!below.empty() && *below.begin() != "..") {
    const std::string in_image = "/" + path_to_generic_utf8(below);
    const std::optional<os::FileIdentity> entry = root.identity(fixed, false);
    if (entry && entry == root.identity(in_image, false)) return true;
    if (file && file == root.identity(in_image)) return true;
  }
  // Elsewhere the source is this machine's, links and all.
  const std::optional<os::FileIdentity> source = os::file_identity(path);
  return source && source == file;
}

Result<EnrollFiles::Copy> EnrollFiles::read_copy(const fs::path& source, std::string_view fixed) const {
  fs::path from = user_path(source);
  if (names_destination(from, fixed)) return Copy{std::string(fixed), std::nullopt};
  std::string text = TRY(read_file(from));
  if (!is_valid_utf8(text)) return file_error(from, "not UTF-8 text");
  return Copy{std::string(fixed), std::move(text)};
}

Result<std::vector<EnrollFiles::Copy>> EnrollFiles::read_identity_copies(const EnrollArgs& args,
                                                                         std::string_view folder) const {
  std::vector<Copy> copies;
  if (!args.cert || !args.key) return copies;
  for (const auto& [source, name] : {std::pair{*args.cert, "cert.pem"}, std::pair{*args.key, "key.pem"}}) {
    copies.push_back(TRY(read_copy(source, fmt::format("{}/{}", folder, name))));
  }
  return copies;
}

Status EnrollFiles::write_copy(const Copy& copy) {
  if (copy.text) return write_system_file(copy.fixed, *copy.text);
  written.push_back(display_path(system_path(copy.fixed)));
  return {};
}

std::string EnrollFiles::written_list() const { return fmt::format("{}", fmt::join(written, ", ")); }

Status report_written(CommandContext& ctx, const EnrollmentResponse& answer, const std::string& hostname,
                      const EnrollFiles& files, std::string_view next) {
  std::string message = enrolled_message(answer, hostname, files.written_list());
  if (!next.empty()) message = fmt::format("{}\nnext: {}", message, next);
  return print_outcome(ctx, answer, message);
}

Status write_out_file(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                      const std::string& hostname, std::string_view text) {
  EnrollFiles files = TRY(EnrollFiles::open(ctx, args));
  TRY(files.write_service_file(files.user_path(args.out.value_or("")), text));
  return report_written(ctx, answer, hostname, files);
}

}  // namespace qm
