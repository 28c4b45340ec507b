#ifdef _WIN32

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/digest.h"
#include "base/files.h"
#include "base/files_internal.h"
#include "base/os/crypto.h"
#include "base/os/dir.h"
#include "base/os/path.h"
#include "base/os/wide.h"

namespace qm {

using namespace files_detail;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Where one read or write of the scratch file goes: each says so itself,
// since reads would move the file's own position.
OVERLAPPED at_offset(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

namespace files_detail {

// The protected access list that stands in for mode 0600: full access for
// the system, the Administrators and the file's owner, and nothing passed
// on from the folder.
constexpr wchar_t kOwnerOnlySddl[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)";

Status make_owner_only(os::NewFile& file) { return apply_owner_only_access(file.native()); }

// The mode and the group are POSIX notions: the access list stands in for
// any mode.
Status give_mode(os::NewFile&, unsigned, std::optional<uint32_t>) { return {}; }

Status apply_owner_only_access(void* handle) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnlySddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return os::last_error();
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present) {
    LocalFree(descriptor);
    return os::win32_error(ERROR_INVALID_PARAMETER);
  }
  DWORD result = SetSecurityInfo(static_cast<HANDLE>(handle), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, dacl, nullptr);
  LocalFree(descriptor);
  if (result != ERROR_SUCCESS) return os::win32_error(result);
  return {};
}

}  // namespace files_detail

Status write_file(const std::filesystem::path& path, std::string_view contents) {
  HANDLE h = CreateFileW(os::system_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return os::last_error().context("writing " + display(path));
  os::NewFile file(h);
  Status st = file.write_all(contents);
  if (Status closed = file.close(); st.ok()) st = std::move(closed);
  if (!st.ok()) return std::move(st).context("writing " + display(path));
  return {};
}

// An access list has no simple "others can write" bit to test; the cache
// sits in the user's profile, whose own access list keeps others out.
Status refuse_if_others_can_write(const std::filesystem::path&) { return {}; }

namespace {

// Where a link leads, as the link itself stores it.
struct LinkTarget {
  // The path it leads to, in the system's form (os::system_path); empty
  // when it leads to a device (a pipe, a console, NUL), which no write may
  // replace and nothing here opens.
  std::wstring path;
  // As messages show it: the link's own print name, else the path.
  std::string shown;
};

// Whether the stored (NT) path of a link leads to a disk: a drive, a share,
// a volume. Anything else under "\??\" (pipe\..., NUL, COM1) or outside
// it (\Device\...) is a device.
bool names_a_disk(std::wstring_view rest) {
  const auto starts = [&](std::wstring_view prefix) {
    return rest.size() >= prefix.size() &&
           CompareStringOrdinal(rest.data(), static_cast<int>(prefix.size()), prefix.data(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
  };
  const bool drive = rest.size() >= 2 && rest[1] == L':' &&
                     ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z'));
  return drive || starts(L"UNC\\") || starts(L"Volume{");
}

// The target of the link at `link` (a path in the system's form), read from
// the link itself, opened as a reparse point and never followed; none for a
// link whose target the system does not tell this way (a link Wine shows
// for one of the host's, a name surrogate of another kind).
std::optional<LinkTarget> read_link_target(const std::wstring& link) {
  HANDLE h = CreateFileW(link.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const BOOL ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()),
                                  &got, nullptr);
  CloseHandle(h);
  // The layout of REPARSE_DATA_BUFFER: the tag, the data's length and a
  // reserved word, then the offsets and lengths (in bytes) of the
  // substitute and the print name, a symbolic link's flags, the names.
  const auto read16 = [&](size_t at) {
    uint16_t value = 0;
    std::memcpy(&value, data.data() + at, sizeof value);
    return value;
  };
  if (!ok || got < 16) return std::nullopt;
  uint32_t tag = 0;
  std::memcpy(&tag, data.data(), sizeof tag);
  size_t names = 16;
  bool relative = false;
  if (tag == static_cast<uint32_t>(IO_REPARSE_TAG_SYMLINK)) {
    if (got < 20) return std::nullopt;
    uint32_t flags = 0;
    std::memcpy(&flags, data.data() + 16, sizeof flags);
    relative = (flags & 1) != 0;  // SYMLINK_FLAG_RELATIVE
    names = 20;
  } else if (tag != static_cast<uint32_t>(IO_REPARSE_TAG_MOUNT_POINT)) {
    return std::nullopt;
  }
  const auto name = [&](size_t offset, size_t length) -> std::optional<std::wstring> {
    if (names + offset + length > got) return std::nullopt;
    std::wstring text(length / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data() + names + offset, text.size() * sizeof(wchar_t));
    return text;
  };
  const std::optional<std::wstring> stored = name(read16(8), read16(10));
  const std::optional<std::wstring> printed = name(read16(12), read16(14));
  if (!stored || stored->empty()) return std::nullopt;
  LinkTarget target;
  target.shown = os::utf8_from_wide(printed && !printed->empty() ? *printed : *stored);
  if (relative) {
    // From the link's own folder, its ".." folded as the system folds them.
    const std::filesystem::path folder = std::filesystem::path(os::ordinary_path(link)).parent_path();
    target.path = os::system_path((folder / *stored).lexically_normal());
    return target;
  }
  constexpr std::wstring_view kObjects = L"\\??\\";
  const std::wstring_view full = *stored;
  if (full.substr(0, kObjects.size()) == kObjects && names_a_disk(full.substr(kObjects.size())))
    target.path = L"\\\\?\\" + std::wstring(full.substr(kObjects.size()));
  return target;
}

}  // namespace

namespace files_detail {

namespace {

// Whether the link at `path` leads, link after link, to an entry of the
// kind `want` (a regular file or a folder); else the error names the link
// and where it leads.
Status check_link_leads_to(const std::filesystem::path& path, os::EntryKind want) {
  const bool folder = want == os::EntryKind::Directory;
  const auto wrong_end = [&](const std::string& via) { return folder ? leads_to_no_folder(via) : leads_to_no_file(via); };
  std::wstring at = os::system_path(path);
  std::filesystem::path shown = path;  // the link as messages name it
  for (int hops = 0; hops < 40; ++hops) {
    const std::optional<LinkTarget> target = read_link_target(at);
    if (!target) {
      // A link whose target is not told: what the system finds through it,
      // opened for no access at all.
      const os::EntryKind end = TRY(os::followed_kind(path));
      if (end == want) return {};
      if (end == os::EntryKind::Missing)
        return Error::with_payload("the link " + display(path) + " leads to nothing", OsError{ENOENT})
            .attach(DanglingLink{});
      return Error("the link " + display(path) + (folder ? " leads to no folder" : " leads to no regular file"));
    }
    const std::string via = link_text(shown, target->shown);
    if (target->path.empty()) return wrong_end(via);
    const os::EntryKind end = TRY(os::path_kind(target->path));
    if (end == want) return {};
    if (end == os::EntryKind::Missing) return leads_to_nothing(via, false);
    if (end != os::EntryKind::Link) return wrong_end(via);
    at = target->path;
    shown = os::ordinary_path(at);
  }
  return Error::from_errno(ELOOP).context(display(path));
}

}  // namespace

Status check_link_end(const std::filesystem::path& path) { return check_link_leads_to(path, os::EntryKind::File); }

Status check_link_folder(const std::filesystem::path& path) {
  return check_link_leads_to(path, os::EntryKind::Directory);
}

Status rewrite(const std::filesystem::path& path, std::string_view contents, unsigned mode) {
  std::filesystem::path target = path;
  const std::wstring full = os::system_path(path);
  DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    TRY(check_link_end(path));
    // A link is followed to the file it names.
    HANDLE h = CreateFileW(full.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return os::last_error();
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()), 0);
    if (n >= final_path.size()) {
      final_path.resize(n);
      n = GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()), 0);
    }
    CloseHandle(h);
    if (n == 0 || n >= final_path.size()) return os::last_error();
    final_path.resize(n);
    target = os::ordinary_path(final_path);
  }
  std::filesystem::path parent = target.parent_path();
  os::Dir dir = TRY(os::Dir::open(parent.empty() ? std::filesystem::path(L".") : parent));
  return rewrite_in(dir, display(target.filename()), contents, mode);
}

Status rewrite_in(const os::Dir& dir, const std::string& name, std::string_view contents, unsigned mode) {
  const std::filesystem::path target = dir.path_of(name);
  for (int attempt = 0;; ++attempt) {
    DWORD attributes = GetFileAttributesW(target.c_str());
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists) {
      DWORD e = GetLastError();
      if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return os::win32_error(e);
    }
    if (exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
      return Error("not a regular file");

    TempFile temp = TRY(create_temp_beside(dir, name, mode));
    TRY(fill_temp(dir, temp, contents));
    if (!exists) return put_in_place(dir, temp, name, true);
    // ReplaceFileW keeps what the original carries besides its content: its
    // access list, attributes and owner. It must open the new file alone, so
    // the mark goes first.
    temp.hold.release();
    std::filesystem::path temp_path = dir.path_of(temp.name);
    if (ReplaceFileW(target.c_str(), temp_path.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr))
      return {};
    Error e = os::last_error();
    // Another write of the file took the unmarked new file for a killed
    // one's in that moment (and the original may be gone with it): written
    // once more.
    Result<os::EntryKind> left = dir.kind(temp.name);
    if (left && *left == os::EntryKind::Missing && attempt == 0) continue;
    (void)dir.remove_file(temp.name);
    return e;
  }
}

}  // namespace files_detail

Result<ScratchFile> ScratchFile::create() {
  wchar_t folder[MAX_PATH + 2];
  DWORD length = GetTempPathW(MAX_PATH + 2, folder);
  if (length == 0 || length > MAX_PATH + 1) return os::last_error().context("finding the temporary folder");
  // A fresh random name, created exclusively and only for this process; the
  // system deletes the file when its handle closes, whatever ends the process.
  for (int attempt = 0;; ++attempt) {
    char random[8];
    os::random_bytes(random, sizeof random);
    std::wstring name(folder, length);
    name += L"quillctl-" + os::wide_from_utf8(hex(std::string_view(random, sizeof random))) + L".tmp";
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      if ((code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) && attempt < 16) continue;
      std::wstring_view shown(folder, length - 1);  // without its closing backslash
      return os::win32_error(code).context("making a scratch file in " + os::utf8_from_wide(shown));
    }
    // The access list goes on before the first byte; a file system that
    // keeps none leaves the file as private as its folder.
    (void)apply_owner_only_access(h);
    return ScratchFile(static_cast<void*>(h));
  }
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept : handle_(other.handle_), size_(other.size_) {
  other.handle_ = nullptr;
}

ScratchFile::~ScratchFile() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

Status ScratchFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    OVERLAPPED at = at_offset(size_);
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), want, &written, &at))
      return os::last_error().context("writing a scratch file");
    bytes.remove_prefix(written);
    size_ += written;
  }
  return {};
}

Status ScratchFile::read_range(uint64_t from, uint64_t to, const std::function<Status(std::string_view)>& each,
                               size_t piece) const {
  to = std::min(to, size_);
  if (from >= to) return {};
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(piece, to - from)), '\0');
  for (uint64_t pos = from; pos < to;) {
    const DWORD want = static_cast<DWORD>(std::min<uint64_t>(std::min<uint64_t>(buffer.size(), to - pos), 1u << 30));
    OVERLAPPED at = at_offset(pos);
    DWORD n = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), buffer.data(), want, &n, &at))
      return os::last_error().context("reading a scratch file");
    if (n == 0) return Error("reading a scratch file: it ended early");
    TRY(each(std::string_view(buffer.data(), n)));
    pos += n;
  }
  return {};
}

}  // namespace qm

#endif
