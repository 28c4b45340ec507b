// Names and paths of the layer files an import writes, shared by every
// importer: the layer name from the input path, the file path under the
// chosen folder, renaming of colliding paths, and nulls left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.h"

namespace qm::spec {

// An input file that is not valid TOML: `message` is the whole line the
// user sees.
struct ParseError {
  std::optional<uint32_t> line;
  std::string message;
};

// A converted layer that the spec writer refuses; the error's message is
// "not representable as TOML: {message}".
struct NotToml {
  std::string message;
};

// "{name}: not valid TOML at line L, column C: {reader message}", the
// column counted in characters; without an offset, no location and no line.
ParseError toml_error_at(std::string_view name, std::string_view text,
                         std::string_view reader_message, std::optional<size_t> offset);

// An imported file that would break the spec loader's limits (size,
// nesting, string length, key count), found before anything is written;
// the error's message is "{path}: over the spec loader's limits: {message}".
struct OverSpecLimits {
  std::string path;
  std::string message;  // the loader's, naming the limit
};

// Lower case, runs of other characters as one "-", no "-" at either end;
// may be empty.
std::string sanitize_import_id(std::string_view text, std::string_view extra);
// sanitize_import_id(text, ".") made fit to stand in a layer's name and as
// its file's name: cut to kImportNameIdMax characters, no "." or "-" at
// either end (no hidden file, a name that ends in a letter or digit); may
// be empty.
inline constexpr size_t kImportNameIdMax = 200;
std::string import_name_id(std::string_view text);
// "imported-" and import_name_id of the input path's stem, or of
// `default_word` when the path has no final component or nothing of its
// stem is left.
std::string imported_file_name(std::string_view source, std::string_view default_word);
// "{prefix}/{name without leading imported-}.toml", always a visible file
// directly inside the prefix.
std::string imported_file_path(std::string_view prefix, std::string_view name);
// Names kept unique by a numbered suffix: a name already taken becomes
// "{name}{separator}2", "{name}{separator}3", ..., the first one still free.
// Where each name's search stopped is remembered (names are never given
// back), so ten thousand plugins of one name cost ten thousand look-ups
// rather than fifty million.
class SuffixedNames {
 public:
  explicit SuffixedNames(std::string separator) : separator_(std::move(separator)) {}
  // `name` or its first free suffixed form, taken from now on.
  std::string take(const std::string& name);

 private:
  std::string separator_;
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, uint64_t> next_suffix_;
};

// Appends "-2" before ".toml" to each path equal to an earlier one.
void dedupe_imported_paths(std::vector<std::string>& paths);
// Nulls removed from every array and table, at every depth; an array
// element that is a table of one member holding null keeps that member,
// with an empty table as its value.
Json strip_nulls(Json value);

}  // namespace qm::spec
