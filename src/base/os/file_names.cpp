#include "base/os/file_names.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"

namespace qm {

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A character an 8.3 name may hold (apart from its one dot).
bool is_short_name_char(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7f && std::string_view("\"*+,./:;<=>?[\\]|").find(c) == std::string_view::npos;
}

// The base and the extension of an 8.3 name (base 1 to 8 characters, an
// extension of up to 3 after the one dot); none for any other name.
std::optional<std::pair<std::string_view, std::string_view>> short_name_parts(std::string_view name) {
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::string_view::npos && ext.empty()))
    return std::nullopt;
  for (char c : base)
    if (!is_short_name_char(c)) return std::nullopt;
  for (char c : ext)
    if (!is_short_name_char(c)) return std::nullopt;
  return std::pair(base, ext);
}

}  // namespace

std::optional<std::string> windows_name_problem(std::string_view component) {
  for (char c : component) {
    if (static_cast<unsigned char>(c) < 0x20) return fmt::format("{} holds a control character", quoted(component));
    if (std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos)
      return fmt::format("{} holds {}", quoted(component), quoted_char(static_cast<char32_t>(c)));
  }
  if (component.ends_with('.')) return fmt::format("{} ends in a dot", quoted(component));
  if (component.ends_with(' ')) return fmt::format("{} ends in a space", quoted(component));
  if (std::optional<std::string> device = windows_device_name(component))
    return fmt::format("{} names the device {}", quoted(component), *device);
  return std::nullopt;
}

std::optional<std::string> windows_device_name(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  std::string device;
  for (char c : stem) device += ascii_upper(c);
  // COM1 to COM9 and LPT1 to LPT9, and the same with the superscript digits
  // one to three (U+00B9, U+00B2, U+00B3), which Windows reserves too.
  const bool port = device.starts_with("COM") || device.starts_with("LPT");
  const std::string_view number = std::string_view(device).substr(std::min<size_t>(device.size(), 3));
  const bool numbered = port && ((number.size() == 1 && number[0] >= '1' && number[0] <= '9') ||
                                 number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3");
  if (numbered || device == "CON" || device == "PRN" || device == "AUX" || device == "NUL" || device == "CONIN$" ||
      device == "CONOUT$")
    return device;
  return std::nullopt;
}

bool may_be_short_name_of(std::string_view short_name, std::string_view name) {
  std::optional<std::pair<std::string_view, std::string_view>> parts = short_name_parts(short_name);
  if (!parts) return false;
  const auto [base, ext] = *parts;
  const size_t tilde = base.find('~');
  if (tilde == 0 || tilde == std::string_view::npos || tilde + 1 == base.size()) return false;
  // A name that is an 8.3 name itself, in any letter case, gets no other.
  if (short_name_parts(name)) return false;
  // The short name's extension is the first three characters the name's
  // has, if any; its first character the name's first, or the first one
  // an 8.3 name may hold, for the systems that leave the others out.
  const size_t dot = name.rfind('.');
  std::string name_ext;
  if (dot != std::string_view::npos && dot > 0)
    for (char c : name.substr(dot + 1))
      if (c != ' ' && name_ext.size() < 3) name_ext += is_short_name_char(c) ? ascii_upper(c) : '_';
  std::string want_ext;
  for (char c : ext) want_ext += ascii_upper(c);
  if (want_ext != name_ext) return false;
  const size_t first = name.find_first_not_of(". ");
  if (first == std::string_view::npos) return false;
  const char lead = ascii_upper(base.front());
  if (lead == (is_short_name_char(name[first]) ? ascii_upper(name[first]) : '_')) return true;
  for (char c : name.substr(first))
    if (is_short_name_char(c)) return ascii_upper(c) == lead;
  return false;
}

namespace os {

std::vector<Dir::Entry> stored_names(const std::filesystem::path& dir, std::string_view relative) {
  std::vector<Dir::Entry> reached;
  Result<Dir> folder = Dir::open(dir);
  for (size_t start = 0; folder;) {
    const size_t end = relative.find('/', start);
    const std::string name(relative.substr(start, end == std::string_view::npos ? end : end - start));
    if (name.empty() || name == "." || name == "..") break;
    Result<std::optional<Dir::Entry>> entry = entry_reached(*folder, name);
    if (!entry || !*entry) break;
    reached.push_back(std::move(**entry));
    if (reached.back().kind != EntryKind::Directory || end == std::string_view::npos) break;
    folder = folder->open_child(reached.back().name);
    start = end + 1;
  }
  return reached;
}

}  // namespace os

}  // namespace qm
