/*
 * Shared helpers for command handlers: error context for file accesses, shaping of optional values
 * for arguments and request bodies, ordering and report lines, and whole-file reads. Most take an
 * optional and give none back for none. The reads are layered: read_file_to_string calls
 * read_file_bytes, which calls read_file and rebuilds its error through file_error, so each
 * failure names the path once.
 */
#include "cli/helpers.h"

#include <fmt/format.h>

#include "base/case.h"
#include "base/files.h"
#include "base/json_access.h"
#include "base/os/path.h"
#include "base/text.h"

namespace qm {

namespace fs = std::filesystem;

std::string display_path(const fs::path& path) { return lossy_utf8(path_to_native_utf8(path)); }

Status check_output_file(const std::filesystem::path& path) {
  // The check's status passes through with_writing_context, so a failure reads "writing {path}:
  // {cause}".
  return with_writing_context(check_write_target(path), path);
}

Status check_output_folder(const std::filesystem::path& dir) {
  return with_writing_context(check_write_folder(dir), dir);
}

std::string owner_or_unowned(const std::optional<std::string>& owner) {
  // Only absence gives "unowned"; an empty string is returned as it is.
  return owner.value_or("unowned");
}

std::optional<std::string> lowercase_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return to_lower_simple(*text);
}

std::optional<Json> parse_optional_selector(const std::optional<Selector>& selector) {
  if (!selector) return std::nullopt;
  return selector_to_json(*selector);
}

std::optional<Json> insert_file_text(const std::optional<std::string>& path,
                                     const std::pair<std::string, std::string>& files) {
  if (!path) return std::nullopt;
  // Only the second text of the pair goes into the body.
  return Json{{"path", *path}, {"file", files.second}};
}

std::optional<std::string> optional_utf8_str(const std::optional<std::string>& bytes) {
  // Invalid UTF-8 is treated like absence, so is_csv_extension on the result is false.
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

bool is_csv_extension(const std::optional<std::string>& extension) {
  return extension && equal_ignoring_ascii_case(*extension, "csv");
}

std::optional<std::string> clone_optional_str(const Json* value) {
  // A null pointer, a number or any other non-string gives none before get is called.
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> format_optional_number(std::optional<uint16_t> number) {
  if (!number) return std::nullopt;
  return std::to_string(*number);
}

std::optional<std::string> absolute_display_path(const fs::path& base,
                                                 const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  fs::path joined = base / *path;  // an absolute path replaces the base
  std::optional<fs::path> absolute = lexically_absolute(joined);
  // If lexically_absolute gives nothing, the joined path is shown unchanged. Example: base "/work"
  // with "certs/./a.pem" shows as "/work/certs/a.pem".
  return display_path(absolute ? *absolute : joined);
}

Json change_entry(const std::string& path, const std::optional<std::string>& content) {
  return Json{{"path", path}, {"content", optional_json(content)}};
}

std::vector<Json> collect_btree_map(const std::map<std::string, std::optional<std::string>>& files) {
  std::vector<Json> out;
  // A std::map iterates keys in std::string order, so the entries come out sorted by path bytes.
  out.reserve(files.size());
  for (const auto& [path, content] : files) out.push_back(change_entry(path, content));
  return out;
}

Result<std::vector<Json>> json_table_rows(const Json::array_t& rows) {
  std::vector<Json> out;
  out.reserve(rows.size());
  for (const Json& row : rows) {
    // The first element that is not an object fails the whole call with no partial rows; an empty
    // array gives an empty list.
    if (!row.is_object()) return Error("a JSON table is an array of objects");
    out.push_back(row);
  }
  return out;
}

std::string waiting_group_line(const WaitingGroup& group, std::set<std::string>& reported) {
  // The key is marked whatever the number of cases.
  reported.insert(group.key);
  if (group.cases.size() == 1) return fmt::format("{}: {}", group.cases.front(), group.message);
  // Example: cases "a" and "b" with message "no runner" give "2 cases no runner".
  return fmt::format("{} cases {}", group.cases.size(), group.message);
}

bool file_name_order(const os::Dir::Entry& a, const os::Dir::Entry& b) {
  // The names as the system holds them; std::string compares bytes as
  // unsigned values, as the order wants.
  return path_from_utf8(a.name).native() < path_from_utf8(b.name).native();
}

Error file_error(const fs::path& path, std::string_view reason) {
  return Error(fmt::format("{}: {}", display_path(path), reason));
}

Result<std::string> read_file_bytes(const fs::path& path) {
  Result<std::string> bytes = read_file(path);
  // The bare system message: read_file's own context would name the path twice.
  if (!bytes) return file_error(path, bytes.error().messages().back());
  return bytes;
}

Result<std::string> read_file_to_string(const fs::path& path) {
  std::string text = TRY(read_file_bytes(path));
  // Validity is checked only after the whole file is read; a read failure has already returned
  // through TRY, carrying the path.
  if (!is_valid_utf8(text)) return file_error(path, "stream did not contain valid UTF-8");
  return text;
}

Error http_status_error(uint16_t status) { return Error(fmt::format("HTTP {}", status)); }

}  // namespace qm
