/*
 * Turns paths into the text that importers show and record, splits names into stem and extension,
 * reads whole files as checked UTF-8, and lists the regular files one level inside a directory.
 * Shown text passes through lossy_utf8, so bytes that are not UTF-8 appear as U+FFFD. Recorded
 * names use "/" between parts, while shown ones use kShownSeparator.
 */
#include "importers/common/listing.h"

#include <algorithm>
#include <system_error>

#include "base/files.h"
#include "base/os/path.h"
#include "base/text.h"

namespace qm::importers {

namespace fs = std::filesystem;

std::string shown_name(const fs::path& path) {
  // After normalizing, a trailing separator leaves an empty filename, so the parent is taken:
  // "x/y/." normalizes to "x/y/" and becomes "x/y". A root such as "/" has no relative part and is
  // kept as it is.
  auto last = [](fs::path p) {
    p = p.lexically_normal();
    if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
    return p;
  };
  fs::path p = last(path);
  // "." and "x/.." both normalize to ".", which names no directory of its own, so the absolute
  // path supplies the directory it stands for. If the absolute path cannot be formed, the result
  // is "".
  if (p.empty() || p.filename() == "." || p.filename() == "..") {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return "";
    p = last(absolute);
  }
  // A path that is only a root has no relative part and gives "".
  return lossy_utf8(p.has_relative_path() ? path_to_utf8(p.filename()) : std::string());
}

std::string recorded_name(std::string relative) {
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}

std::string native_separators(std::string_view relative) {
  std::string text(relative);
  std::replace(text.begin(), text.end(), '/', kShownSeparator);
  return text;
}

std::string InputPath::shown(std::string_view relative) const {
  std::string text = path_to_native_utf8(typed);
  if (!relative.empty()) {
    // A bare "." or "./" adds nothing, so "." and "a.conf" show a.conf rather than ./a.conf.
    if (text == "." || text == std::string{'.', kShownSeparator}) text.clear();
    while (text.size() > 1 && text.back() == kShownSeparator) text.pop_back();
    // Trimming keeps at least one character, so "/" stays "/" and gains no second separator: "/"
    // and "x.conf" give /x.conf, and "hostA//" becomes hostA before the separator is added back.
    if (!text.empty() && text.back() != kShownSeparator) text += kShownSeparator;
    text += native_separators(relative);
  }
  return lossy_utf8(text);
}

std::string_view file_stem(std::string_view name) {
  size_t dot = name.rfind('.');
  // A dot at index 0 keeps ".hidden" whole. In "..x" the last dot is at index 1, so the stem is
  // ".".
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::optional<std::string_view> file_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  // "trail." gives an empty extension rather than none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

Result<std::string> read_text_file(const fs::path& path) {
  std::string text = TRY(read_file(path));
  if (!is_valid_utf8(text))
    return Error("the file is not valid UTF-8").context("reading " + path_to_native_utf8(path));
  return text;
}

bool is_regular_file(const fs::path& path) {
  std::error_code ec;
  // The error_code overload makes any failure return false instead of throwing.
  return fs::is_regular_file(path, ec);  // follows links
}

Result<std::vector<ListedFile>> list_regular_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Error::from_errno(ec.value()).context("reading " + path_to_native_utf8(dir));
  std::vector<fs::path> paths;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // An error while advancing stops the loop, and the check after the loop reports it.
    if (ec) break;
    if (importers::is_regular_file(it->path())) paths.push_back(it->path());
  }
  if (ec) return Error::from_errno(ec.value()).context("reading " + path_to_native_utf8(dir));
  // The sort compares native bytes, so "B.toml" comes before "a".
  std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  std::vector<ListedFile> out;
  for (fs::path& p : paths) {
    // The shown name is made after sorting, so the order follows the raw bytes while path keeps
    // the entry's own bytes for opening.
    std::string name = lossy_utf8(path_to_utf8(p.filename()));
    out.push_back({std::move(p), std::move(name)});
  }
  return out;
}

}  // namespace qm::importers
