#ifdef _WIN32

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/os/console.h"
#include "base/os/wide.h"

namespace qm::os {

namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

// Console input already read and converted but not yet handed out, per
// standard descriptor.
std::mutex g_input_mutex;
std::string g_pending[3];

}  // namespace

void prepare_standard_streams() {
  for (int fd = 0; fd < 3; ++fd) _setmode(fd, _O_BINARY);
}

bool is_terminal(int fd) { return is_console(handle_of(fd)); }

Status write_stream(int fd, std::string_view bytes) {
  HANDLE h = handle_of(fd);
  if (is_console(h)) {
    std::wstring text = wide_from_utf8(bytes);
    std::wstring_view rest = text;
    while (!rest.empty()) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 16384));
      if (!WriteConsoleW(h, rest.data(), chunk, &written, nullptr)) return last_error();
      rest.remove_prefix(written);
    }
    return {};
  }
  while (!bytes.empty()) {
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes.size(), 1u << 30));
    // Unlike a POSIX write, the C runtime's is never cut short by a signal.
    int n = ::_write(fd, bytes.data(), chunk);
    if (n < 0) {
      // A pipe whose reader has gone (`| head` once head has exited): the C
      // runtime gives EINVAL for most of the ways the system says so; it is
      // the broken pipe that a POSIX write reports.
      const int error = errno;
      const unsigned long system_error = _doserrno;
      if (system_error == ERROR_NO_DATA || system_error == ERROR_BROKEN_PIPE ||
          system_error == ERROR_PIPE_NOT_CONNECTED)
        return Error::from_errno(EPIPE);
      return Error::from_errno(error);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<size_t> read_stream(int fd, char* buffer, size_t size) {
  HANDLE h = handle_of(fd);
  if (fd < 0 || fd > 2 || !is_console(h)) {
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(size, 1u << 30));
    int n = ::_read(fd, buffer, chunk);
    if (n < 0) return Error::from_errno(errno);
    return static_cast<size_t>(n);
  }
  std::lock_guard lock(g_input_mutex);
  std::string& pending = g_pending[fd];
  if (pending.empty()) {
    wchar_t wide[4096];
    DWORD got = 0;
    if (!ReadConsoleW(h, wide, static_cast<DWORD>(std::size(wide)), &got, nullptr)) return last_error();
    // Ctrl-Z, as Windows programs know it, or Ctrl-D, as the prompts say,
    // at the start of a line: the end of the input.
    if (got == 0 || wide[0] == 0x1a || wide[0] == 0x04) return size_t{0};
    std::string text = utf8_from_wide(std::wstring_view(wide, got));
    // The console ends a line with CR LF; the program reads line feeds.
    for (size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) pending += text[i];
    SecureZeroMemory(wide, sizeof wide);
  }
  size_t n = std::min(size, pending.size());
  std::memcpy(buffer, pending.data(), n);
  SecureZeroMemory(pending.data(), n);
  pending.erase(0, n);
  return n;
}

namespace {

// What the console control handler needs to give the console back.
std::atomic<HANDLE> g_echo_handle{nullptr};
std::atomic<DWORD> g_saved_mode{0};

BOOL WINAPI restore_on_ctrl(DWORD) {
  HANDLE h = g_echo_handle.load();
  if (h) SetConsoleMode(h, g_saved_mode.load());
  return FALSE;  // the next handler (in the end the default one) runs too
}

}  // namespace

struct EchoOff::State {
  HANDLE handle = nullptr;
  DWORD saved = 0;
  bool active = false;
};

EchoOff::EchoOff(int fd) : state_(std::make_unique<State>()) {
  HANDLE h = handle_of(fd);
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return;
  state_->handle = h;
  state_->saved = mode;
  g_saved_mode = mode;
  g_echo_handle = h;
  SetConsoleCtrlHandler(restore_on_ctrl, TRUE);
  // Line input stays on (the console edits the line); only the echo goes.
  state_->active = SetConsoleMode(h, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT) != 0;
}

EchoOff::~EchoOff() {
  if (!state_->handle) return;
  if (state_->active) SetConsoleMode(state_->handle, state_->saved);
  SetConsoleCtrlHandler(restore_on_ctrl, FALSE);
  g_echo_handle = nullptr;
}

}  // namespace qm::os

#endif
