#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/os/dir.h"
#include "base/os/file_names.h"
#include "base/os/path.h"
#include "base/os/wide.h"

namespace qm::os {

namespace {

Error errno_error(int code) { return Error::from_errno(code); }

// A reparse point whose tag marks a name surrogate (a symbolic link, a
// junction) is a link. So is one whose tag reads as 0, which no real reparse
// point has: Wine shows a Unix symbolic link to a folder that way.
EntryKind kind_of(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag)))
    return EntryKind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
  return EntryKind::File;
}

// What is at `path`, the link itself for a link.
Result<EntryKind> kind_at(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return EntryKind::Missing;
    return win32_error(e);
  }
  DWORD tag = 0;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(path.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return EntryKind::Missing;
      return win32_error(e);
    }
    FindClose(h);
    attributes = found.dwFileAttributes;
    tag = found.dwReserved0;
  }
  return kind_of(attributes, tag);
}

// Characters that make a name given to FindFirstFile a pattern, which could
// match other entries; no stored name holds one.
constexpr std::string_view kPatternCharacters = "*?<>\"";

// What the folder stores for the entry `path` reaches, its name among it,
// which may differ from the last component of `path` in letter case (or be
// the long name of a short one); none when nothing is there.
Result<std::optional<WIN32_FIND_DATAW>> find_stored(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::optional<WIN32_FIND_DATAW>();
    return win32_error(e);
  }
  FindClose(h);
  return std::optional<WIN32_FIND_DATAW>(found);
}

// The name so stored; none when nothing is there or it cannot be looked at.
std::optional<std::wstring> stored_name_at(const std::wstring& path) {
  Result<std::optional<WIN32_FIND_DATAW>> found = find_stored(path);
  if (!found || !*found) return std::nullopt;
  return std::wstring((*found)->cFileName);
}

// Both in the system's form (system_path).
Status move_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
  return last_error().context("renaming " + path_to_native_utf8(ordinary_path(from.native())));
}

// Whether `path` is there and a file or a folder, not a link.
bool file_or_folder_at(const std::filesystem::path& path) {
  Result<EntryKind> kind = kind_at(path.native());
  return kind && (*kind == EntryKind::File || *kind == EntryKind::Directory);
}

// Whether `step` (a removal or a replacement of the file at `path`, which
// the system refused) succeeds once the file's read-only attribute is
// cleared: Linux removes and replaces a file whatever its mode says, and so
// do we. Where the file is not read-only, or the step fails all the same,
// the attribute stays as it was and the step's own error is the one set.
template <class Step>
bool done_without_read_only(const std::wstring& path, Step step) {
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      !SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    SetLastError(error);
    return false;
  }
  if (step()) return true;
  const DWORD failed = GetLastError();
  SetFileAttributesW(path.c_str(), attributes);
  SetLastError(failed);
  return false;
}

}  // namespace

Result<std::optional<Dir::Entry>> entry_reached(const Dir& dir, const std::string& name) {
  if (name.find_first_of(kPatternCharacters) != std::string::npos) return std::optional<Dir::Entry>();
  const std::optional<WIN32_FIND_DATAW> found = TRY(find_stored(dir.path_of(name).native()));
  if (!found) return std::optional<Dir::Entry>();
  return std::optional<Dir::Entry>(
      Dir::Entry{utf8_from_wide(found->cFileName), kind_of(found->dwFileAttributes, found->dwReserved0)});
}

void leave_folder(const std::filesystem::path& folder) {
  const std::wstring current = system_path(L".");
  std::wstring inside = system_path(folder);
  while (!inside.empty() && inside.back() == L'\\') inside.pop_back();
  if (current.size() < inside.size() ||
      !same_path_component(std::filesystem::path(current.substr(0, inside.size())), std::filesystem::path(inside)) ||
      (current.size() > inside.size() && current[inside.size()] != L'\\'))
    return;
  // The ordinary form: a current folder is never set in the extended one.
  SetCurrentDirectoryW(std::filesystem::path(ordinary_path(inside)).parent_path().c_str());
}

Status give_spelling(const std::filesystem::path& root, std::string_view relative) {
  std::filesystem::path folder = system_path(root);
  for (size_t start = 0;;) {
    const size_t end = relative.find('/', start);
    const bool last = end == std::string_view::npos;
    const std::string_view part = relative.substr(start, last ? std::string_view::npos : end - start);
    // A name that could be a pattern, a data stream or two names is left
    // alone.
    if (part.empty() || part == "." || part == ".." || part.find_first_of(kPatternCharacters) != std::string_view::npos ||
        part.find_first_of(":\\") != std::string_view::npos)
      return {};
    const std::wstring spelling = wide_from_utf8(part);
    const std::filesystem::path entry = folder / spelling;
    const std::filesystem::path by_way_of = folder / wide_from_utf8(respelling_name(part));
    std::optional<std::wstring> stored = stored_name_at(entry.native());
    if (!stored) {
      // Nothing at the spelling: a rename cut short between its two steps
      // left the entry at the hidden name, or, made by an older version,
      // at the name spelt in it.
      std::filesystem::path left = by_way_of;
      if (!stored_name_at(left.native()) || !file_or_folder_at(left)) left = folder / (L"." + spelling + L".respelling");
      if (!stored_name_at(left.native()) || !file_or_folder_at(left)) return {};
      leave_folder(left);  // never renaming a folder this process holds
      TRY(move_entry(left, entry));
      stored = spelling;
    }
    if (!file_or_folder_at(entry)) return {};
    if (*stored != spelling) {
      if (!same_path_component(std::filesystem::path(*stored), std::filesystem::path(spelling))) return {};
      leave_folder(folder / *stored);
      TRY(move_entry(folder / *stored, entry));
      if (stored_name_at(entry.native()) != spelling) {
        TRY(move_entry(folder / *stored, by_way_of));
        TRY(move_entry(by_way_of, entry));
      }
    }
    if (last) return {};
    const EntryKind kind =
        TRY(kind_at(entry.native()).context("reading " + path_to_native_utf8(ordinary_path(entry.native()))));
    if (kind != EntryKind::Directory) return {};
    folder = entry;
    start = end + 1;
  }
}

Error missing_folder_error() { return win32_error(ERROR_PATH_NOT_FOUND); }

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    reset();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

NewFile::~NewFile() { reset(); }

Status NewFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

Status NewFile::sync() {
  if (!FlushFileBuffers(static_cast<HANDLE>(handle_))) return last_error();
  return {};
}

Status NewFile::close() {
  HANDLE h = static_cast<HANDLE>(std::exchange(handle_, nullptr));
  if (h && !CloseHandle(h)) return last_error();
  return {};
}

void NewFile::reset() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

Result<NewFile> create_new_file(const std::filesystem::path& path, unsigned) {
  // CREATE_NEW fails on any name that exists, a link included: nothing that
  // was there before is opened.
  HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  return NewFile(h);
}

Status make_directory(const std::filesystem::path& path, unsigned) {
  if (!CreateDirectoryW(system_path(path).c_str(), nullptr)) return last_error();
  return {};
}

Status make_directory_with_mode(const std::filesystem::path& path, unsigned mode) {
  return make_directory(path, mode);
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return last_error();
  return {};
}

Result<EntryKind> path_kind(const std::filesystem::path& path) { return kind_at(system_path(path)); }

namespace {

// The identity of what `path` names; with FILE_FLAG_OPEN_REPARSE_POINT in
// `flags`, a link's own.
std::optional<FileIdentity> identity_at(const std::wstring& path, DWORD flags) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

Result<EntryKind> followed_kind(const std::filesystem::path& path) {
  const std::wstring full = system_path(path);
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_DIRECTORY) return EntryKind::Missing;
    return win32_error(e);
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return kind_of(attributes, 0);
  // Opened through the link, it is what the link leads to.
  HANDLE h = CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return EntryKind::Missing;
    return win32_error(e);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(h, &info);
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  if (!ok) return last_error();
  if (type != FILE_TYPE_DISK) return EntryKind::Other;
  return kind_of(info.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, 0);
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  return identity_at(system_path(path), 0);
}

Dir::Dir(Dir&& other) noexcept : path_(std::move(other.path_)) {}

Dir& Dir::operator=(Dir&& other) noexcept {
  path_ = std::move(other.path_);
  return *this;
}

Dir::~Dir() = default;

std::wstring Dir::child(const std::string& name) const {
  // The folder's path is in the system's form, where "." and ".." are
  // names like any other: they are folded here.
  if (name == "." || name == "..") return system_path(ordinary_path(path_) + L"\\" + wide_from_utf8(name));
  std::wstring path = path_;
  if (path.back() != L'\\') path += L'\\';
  path += wide_from_utf8(name);
  return path;
}

Result<Dir> Dir::open(const std::filesystem::path& path) {
  std::wstring full = system_path(path.empty() ? std::filesystem::path(L".") : path);
  DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return errno_error(ENOTDIR);
  return Dir(std::move(full));
}

Result<Dir> Dir::duplicate() const { return Dir(path_); }

bool Dir::is_same_folder(const Dir& other) const { return path_ == other.path_; }

Result<Dir> Dir::open_child(const std::string& name) const {
  std::wstring path = child(name);
  switch (TRY(kind_at(path))) {
    case EntryKind::Missing: return errno_error(ENOENT);
    case EntryKind::Link: return errno_error(ELOOP);
    case EntryKind::Directory: return Dir(std::move(path));
    default: return errno_error(ENOTDIR);
  }
}

Status Dir::make_child(const std::string& name) const {
  if (!CreateDirectoryW(child(name).c_str(), nullptr)) return last_error();
  return {};
}

Status Dir::make_child_with_mode(const std::string& name, unsigned) const { return make_child(name); }

std::optional<FileIdentity> Dir::identity(const std::string& name) const {
  return identity_at(child(name), FILE_FLAG_OPEN_REPARSE_POINT);
}

Result<EntryKind> Dir::kind(const std::string& name) const { return kind_at(child(name)); }

bool Dir::stores_name(const std::string& name) const {
  if (name.find_first_of(kPatternCharacters) != std::string::npos) return false;
  std::optional<std::wstring> stored = stored_name_at(child(name));
  return stored && *stored == wide_from_utf8(name);
}

Result<std::vector<Dir::Entry>> Dir::list() const {
  std::wstring pattern = child("*");
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  std::vector<Entry> entries;
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES) return entries;
    return win32_error(e);
  }
  do {
    std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({utf8_from_wide(name), kind_of(found.dwFileAttributes, found.dwReserved0)});
  } while (FindNextFileW(h, &found));
  DWORD e = GetLastError();
  FindClose(h);
  if (e != ERROR_NO_MORE_FILES) return win32_error(e);
  return entries;
}

namespace {

// Why a file could not be opened for reading (the last error): one that
// another program opened sharing no reading is said to be in use, with
// what to do about it.
Error open_for_reading_error() {
  const DWORD code = GetLastError();
  Error e = win32_error(code);
  if (code != ERROR_SHARING_VIOLATION) return e;
  return Error::with_payload("in use by another program: close it, then run the command again", OsError{errno_of(e)});
}

// The file `path` opened for reading, refusing a link (ELOOP) and a folder,
// and anything but a file on a disk ("not a regular file", RefusedFile): a
// device is never read from.
Result<HANDLE> open_file_no_follow(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return open_for_reading_error();
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return refused_file_error();
  }
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) {
    EntryKind kind = kind_of(info.FileAttributes, info.ReparseTag);
    if (kind != EntryKind::File) {
      CloseHandle(h);
      return errno_error(kind == EntryKind::Link ? ELOOP : EISDIR);
    }
  }
  return h;
}

// Reads the open file `h`, a file on a disk, whole into `text`, at most
// `max_size` bytes, and closes it.
Status read_disk_file_into(HANDLE h, uint64_t max_size, std::string& text) {
  Status read = [&]() -> Status {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) return last_error();
    return detail::read_at_most_into(text, static_cast<uint64_t>(size.QuadPart), max_size,
                                     [h](char* to, size_t most) -> Result<size_t> {
                                       DWORD got = 0;
                                       if (!ReadFile(h, to, static_cast<DWORD>(std::min<size_t>(most, 1u << 30)),
                                                     &got, nullptr))
                                         return last_error();
                                       return static_cast<size_t>(got);
                                     });
  }();
  CloseHandle(h);
  return read;
}

}  // namespace

Result<std::string> Dir::read_file(const std::string& name) const {
  std::string text;
  TRY(read_file_into(name, text));
  return text;
}

Status Dir::read_file_into(const std::string& name, std::string& text) const {
  HANDLE h = TRY(open_file_no_follow(child(name)));
  return read_disk_file_into(h, kMaxReadSize, text);
}

Result<std::string> Dir::read_regular_file(const std::string& name, uint64_t max_size) const {
  if (windows_device_name(name)) return refused_file_error();
  Result<HANDLE> opened = open_file_no_follow(child(name));
  if (!opened) {
    if (errno_of(opened.error()) == EISDIR) return refused_file_error();
    return std::move(opened).error();
  }
  std::string text;
  TRY(read_disk_file_into(*opened, max_size, text));
  return text;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_size) {
  // A device name reaches its device in any folder, and the open of one may
  // act (a serial line, a printer): it is refused before anything is opened.
  if (windows_device_name(path_to_utf8(path.filename()))) return refused_file_error();
  HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return open_for_reading_error();
  // What the name led to may still be no file on a disk: a pipe, a
  // console, a device.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return refused_file_error();
  }
  std::string text;
  TRY(read_disk_file_into(h, max_size, text));
  return text;
}

Result<NewFile> Dir::create_new(const std::string& name, unsigned mode) const {
  return create_new_file(child(name), mode);
}

Result<NewFile> Dir::create_held(const std::string& name, unsigned mode, FileHold& hold) const {
  const std::wstring path = child(name);
  NewFile file = TRY(create_new_file(path, mode));
  // The mark is a handle that reads: no one can open the file alone while
  // it is there (remove_unheld tries to). It shares everything else, so
  // the file can still be written, renamed and removed. Until it is open,
  // the new file's own handle, which shares no deletion, keeps the name
  // this file's.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Error e = last_error();
    file.reset();
    (void)remove_file(name);
    return e;
  }
  hold = FileHold(NewFile(h));
  return file;
}

bool Dir::remove_unheld(const std::string& name) const {
  // Opened alone: any other handle with access to the file's content or
  // its deletion, a writer's mark included, makes this fail.
  HANDLE h = CreateFileW(child(name).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO info{};
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  bool removed = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) &&
                 kind_of(info.FileAttributes, info.ReparseTag) == EntryKind::File &&
                 SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
  CloseHandle(h);
  return removed;
}

bool Dir::held_open(const std::string& name, HeldStep step) const {
  // Delete access is what a removal, a replacing rename and the rename of
  // a folder above need, and a handle that does not share deletion keeps
  // it from anyone else: for a rename, the look shares everything else, so
  // that only such a handle makes it fail. A handle that shares deletion
  // still keeps the name of an entry removed taken until it closes: for a
  // removal, the look shares nothing, and any handle that reads, writes or
  // deletes makes it fail.
  const DWORD share = step == HeldStep::rename ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
  HANDLE h = CreateFileW(child(name).c_str(), DELETE, share, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(h);
  return false;
}

Status Dir::remove_file(const std::string& name) const {
  std::wstring path = child(name);
  if (DeleteFileW(path.c_str()) || done_without_read_only(path, [&] { return DeleteFileW(path.c_str()); })) return {};
  DWORD e = GetLastError();
  // A link to a folder (a junction, say) is removed as a folder, which
  // takes the link away and leaves what it points at.
  if (e == ERROR_ACCESS_DENIED) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && RemoveDirectoryW(path.c_str()))
      return {};
  }
  return win32_error(e);
}

Status Dir::remove_dir(const std::string& name) const {
  if (!RemoveDirectoryW(child(name).c_str())) return last_error();
  return {};
}

Status Dir::rename(const std::string& from, const std::string& to, bool replace) const {
  const std::wstring source = child(from);
  const std::wstring target = child(to);
  // A file that another process has open, or is replacing itself at that
  // moment, cannot be replaced: the system says "access denied" or "in use"
  // until it lets go, which is soon (a reader of the same file, a virus
  // scanner). Tried again for about a second before that is the answer.
  DWORD pause = 1;
  for (;;) {
    const auto move = [&] {
      return MoveFileExW(source.c_str(), target.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0);
    };
    if (move() || (replace && done_without_read_only(target, move))) return {};
    DWORD error = GetLastError();
    if (!replace || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || pause > 512)
      return win32_error(error);
    Sleep(pause);
    pause *= 2;
  }
}

void Dir::sync() const {}

}  // namespace qm::os

#endif
