// Small helpers that the handlers of several command groups share: the
// context file accesses add to their errors, value helpers that shape
// arguments and request bodies, a few output and ordering rules, and the
// errors of whole-file reads and unexpected download statuses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/os/dir.h"
#include "core/selector.h"

namespace qm {

// A path as text, with what is not valid UTF-8 replaced.
std::string display_path(const std::filesystem::path& path);

// File access context: the cause stays, "reading {}" or "writing {}" with the
// path goes in front.
template <class T>
Result<T> read_file_with_context(Result<T> result, const std::filesystem::path& path) {
  return std::move(result).context("reading " + display_path(path));
}
template <class T>
Result<T> with_reading_context_entry(Result<T> result, const std::filesystem::path& path) {
  return read_file_with_context(std::move(result), path);
}
template <class T>
Result<T> with_reading_context_text(Result<T> result, const std::filesystem::path& path) {
  return read_file_with_context(std::move(result), path);
}
template <class T>
Result<T> with_writing_context(Result<T> result, const std::filesystem::path& path) {
  return std::move(result).context("writing " + display_path(path));
}

// What check_write_target finds at `path`, a file the user named for a
// command to write, with the context "writing {path}": looked at before the
// command's requests, so that a target no write may replace (a link to a
// pipe, to nothing, to a process's descriptor) ends it before it acts.
Status check_output_file(const std::filesystem::path& path);
// The same for a folder the user named for a command to write files into
// (check_write_folder): a folder, or nothing, passes; a link there passes
// only when it leads to a folder.
Status check_output_folder(const std::filesystem::path& dir);

// The owner when given, else "unowned".
std::string owner_or_unowned(const std::optional<std::string>& owner);
// Unicode lower case.
std::optional<std::string> lowercase_optional(const std::optional<std::string>& text);
// The selector's JSON form; parses nothing.
std::optional<Json> parse_optional_selector(const std::optional<Selector>& selector);
// {"path": path, "file": the second text} when there is a path.
std::optional<Json> insert_file_text(const std::optional<std::string>& path,
                                     const std::pair<std::string, std::string>& files);
// The bytes as text when they are valid UTF-8.
std::optional<std::string> optional_utf8_str(const std::optional<std::string>& bytes);
// "csv" in any ASCII case.
bool is_csv_extension(const std::optional<std::string>& extension);
// The text of a JSON string; none for anything else or no value.
std::optional<std::string> clone_optional_str(const Json* value);
std::optional<std::string> format_optional_number(std::optional<uint16_t> number);
// The path joined to `base` and made absolute without touching the file
// system: no links resolved, "." dropped, ".." kept (it may cross a link).
std::optional<std::string> absolute_display_path(const std::filesystem::path& base,
                                                 const std::optional<std::filesystem::path>& path);
// One file of a change set: {"path", "content"}, content null for a
// deleted file.
Json change_entry(const std::string& path, const std::optional<std::string>& content);
// A change_entry per entry in path order (byte order of the spec paths,
// "/"-separated on every platform).
std::vector<Json> collect_btree_map(const std::map<std::string, std::optional<std::string>>& files);

// The objects of a JSON table file; the message when an element is not an
// object.
Result<std::vector<Json>> json_table_rows(const Json::array_t& rows);

// Suite cases that wait for the same reason; never empty.
struct WaitingGroup {
  std::string key;
  std::string message;
  std::vector<std::string> cases;
};
// "{case}: {message}" or "{n} cases {message}"; marks the key reported.
std::string waiting_group_line(const WaitingGroup& group, std::set<std::string>& reported);

// Byte order of the file names: a prefix first, upper-case ASCII before
// lower-case.
bool file_name_order(const os::Dir::Entry& a, const os::Dir::Entry& b);

// "{path}: {reason}": a whole named file that could not be read or decoded.
Error file_error(const std::filesystem::path& path, std::string_view reason);
// The whole file as bytes; a failure is the file_error with the system's
// message.
Result<std::string> read_file_bytes(const std::filesystem::path& path);
// The whole file as UTF-8 text; a failure is the file_error with the
// system's message, or "stream did not contain valid UTF-8".
Result<std::string> read_file_to_string(const std::filesystem::path& path);
// "HTTP {status}": a download answered with a status the caller refuses.
Error http_status_error(uint16_t status);

}  // namespace qm
