// Names as Windows stores them: the names it cannot store as spelt, the
// short names it gives, and what a name reaches in a folder there. What a working copy checks before it
// writes a revision's files, so that nothing lands elsewhere than spelt.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/os/dir.h"
#include "base/os/path.h"

namespace qm {

// Whether file names follow Windows' rules (windows_name_problem below): on
// Windows only.
#ifdef _WIN32
inline constexpr bool kWindowsFileNames = true;
#else
inline constexpr bool kWindowsFileNames = false;
#endif

// Why Windows cannot store `component`, one name of a path, as it is spelt;
// none when it can. Windows drops a final dot or space from a name, takes
// the device names (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9,
// LPT1 to LPT9, and COM and LPT with the superscript digits one to three,
// in any letter case, with or without an extension) for the devices, and forbids
// the characters <>:"|?*\ and the controls. Pure text, the same on every
// system, so that it can be tested anywhere; only the Windows build acts on
// it.
std::optional<std::string> windows_name_problem(std::string_view component);
// The device a name reaches on Windows in any folder ("CON", "COM1"...), in
// upper case; none for a name that is no device's.
std::optional<std::string> windows_device_name(std::string_view component);

// Whether Windows may give `name`, once stored, the short name `short_name`
// (an 8.3 name with a "~" in it, as the system makes for a name that is not
// one: LAYERS~1, LAYE~DNC): its first character and its extension are those
// `name` would give, whatever the number or hash after the "~". Such a
// short name, typed, reaches `name`. Both are compared in any letter case.
bool may_be_short_name_of(std::string_view short_name, std::string_view name);

namespace os {

// The entry `name` reaches in `dir`, as the folder stores it: its name and
// what it is (the link itself for a link); none when nothing is there. On
// Windows a name reaches an entry stored in other letter case, and one whose
// short name it is; elsewhere only the entry stored under `name`.
Result<std::optional<Dir::Entry>> entry_reached(const Dir& dir, const std::string& name);

// The entries that the leading components of `relative` ("/" between
// components) reach below `dir`, one for each component in turn, as
// entry_reached finds them, until a component reaches nothing or anything
// but a folder (a link is not entered): on Windows LAYERS/WEB.toml reaches
// layers and web.toml, and LAYERS~1 a folder of a longer name. Elsewhere
// each name stored is the one given. What cannot be looked at reaches
// nothing.
std::vector<Dir::Entry> stored_names(const std::filesystem::path& dir, std::string_view relative);

// Where the process's current folder is `folder` or below it, makes the
// folder holding `folder` the current one, so that the process holds no
// handle on `folder` and it can be renamed (Windows refuses to rename a
// folder that is a process's current folder). Elsewhere a current folder
// holds nothing: nothing is done.
void leave_folder(const std::filesystem::path& folder);

}  // namespace os
}  // namespace qm
