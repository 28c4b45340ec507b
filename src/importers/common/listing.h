// Finding an agent's configuration files: one directory level, and the
// names, stems and extensions the importers show and filter by.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/os/path.h"

namespace qm::importers {

// The last component of `path` as text (bytes that are not UTF-8 as
// U+FFFD): "x/y/." and "x/y/" name y; a path with no last component of
// its own ("..", "/") names the directory it stands for, "" for the root.
std::string shown_name(const std::filesystem::path& path);
// The name up to its last dot; a name whose only dot leads it is all stem.
std::string_view file_stem(std::string_view name);
// The text after the last dot, case as written; none for a name without a
// dot or whose only dot leads it.
std::optional<std::string_view> file_extension(std::string_view name);

// The whole file as UTF-8 text; any failure, text that is not UTF-8
// included, carries the context "reading {path}" (path_to_native_utf8).
Result<std::string> read_text_file(const std::filesystem::path& path);

// A regular file, symbolic links followed; false for anything unreadable.
bool is_regular_file(const std::filesystem::path& path);

// A path from the command line, in two forms. What an import records or
// reports about it (the source of an Alloy layer made from a file given
// alone, the messages about local files) is made from `typed`, the path as
// the user wrote it, so that the same import gives the same layers on any
// machine; `read`, the same path joined to the current directory, is only
// ever opened. The other importers name a file given alone by the last
// component of its path (shown_name), and a file found below a directory
// given this way by its path there with "/" between parts on every
// platform (telegraf.d/inputs.conf), since every platform reads the layers.
struct InputPath {
  std::filesystem::path typed;
  std::filesystem::path read;

  InputPath(std::filesystem::path typed_path, std::filesystem::path read_path)
      : typed(std::move(typed_path)), read(std::move(read_path)) {}
  // One path for both, as typed where it is read (tests, tools).
  InputPath(const std::filesystem::path& path) : typed(path), read(path) {}
  InputPath(const std::string& path) : InputPath(path_from_utf8(path)) {}
  InputPath(const char* path) : InputPath(path_from_utf8(path)) {}

  // The typed path as written, or with `relative` (a file found below it,
  // "/" between parts) joined on, as the user would reach that file:
  // "conf/" and "inputs.conf" give conf/inputs.conf, "." and "a.conf" give
  // a.conf. The separators are the platform's own (on Windows "conf/x"
  // and "conf\\x" both show as conf\\x, so one source typed either way
  // records the same text). Bytes that are not UTF-8 become U+FFFD.
  std::string shown(std::string_view relative = {}) const;
};

// The name a layer records for a file found below an imported directory:
// `relative` (its path there) with every backslash written as "/", so that
// one import names it alike on every platform.
std::string recorded_name(std::string relative);

// The separator between the parts of a local path in messages: "\\" on
// Windows, "/" elsewhere.
inline constexpr char kShownSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

// A relative path written with "/" between parts, as a message shows a
// local file: with kShownSeparator.
std::string native_separators(std::string_view relative);

struct ListedFile {
  std::filesystem::path path;  // the directory joined with the entry's own bytes
  std::string name;            // shown_name of the entry
};

// The regular files (links followed) directly inside `dir`, in byte order
// of their names; entries that cannot be read are left out. A directory
// that cannot be listed fails with the context "reading {dir}".
Result<std::vector<ListedFile>> list_regular_files(const std::filesystem::path& dir);

}  // namespace qm::importers
