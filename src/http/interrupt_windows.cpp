#ifdef _WIN32

// Windows has no SIGINT to catch: Ctrl-C reaches a console program as a
// console control event, delivered on a thread of its own. A wait
// (curl_multi_poll, WSAPoll) can watch only sockets, so each wake channel is
// a connected pair of loopback sockets. Socket handles are small kernel
// handle values: they fit the int the futures hand out.
#include <winsock2.h>
#include <windows.h>

#include <initializer_list>
#include <mutex>

#include "http/interrupt_platform.h"

namespace qm::interrupt_platform {
namespace {

void (*g_on_ctrl_c)() = nullptr;

BOOL WINAPI on_console_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  g_on_ctrl_c();
  return TRUE;  // handled: the process goes on
}

SOCKET as_socket(int fd) { return static_cast<SOCKET>(fd); }

}  // namespace

bool make_wake_pair(int& read_end, int& write_end) {
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 && listen(listener, 1) == 0;
  if (ok) {
    client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ok = client != INVALID_SOCKET && connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  if (ok) {
    server = accept(listener, nullptr, nullptr);
    ok = server != INVALID_SOCKET;
  }
  closesocket(listener);
  if (!ok) {
    if (client != INVALID_SOCKET) closesocket(client);
    if (server != INVALID_SOCKET) closesocket(server);
    return false;
  }
  for (SOCKET s : {server, client}) {
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  read_end = static_cast<int>(server);
  write_end = static_cast<int>(client);
  return true;
}

void drain(int read_end) {
  char buf[64];
  while (recv(as_socket(read_end), buf, sizeof buf, 0) > 0) {
  }
}

void wake(int write_end) {
  char byte = 1;
  send(as_socket(write_end), &byte, 1, 0);
}

bool wait_readable(int read_end, int timeout_ms) {
  WSAPOLLFD p{as_socket(read_end), POLLRDNORM, 0};
  return WSAPoll(&p, 1, timeout_ms) > 0 && (p.revents & (POLLRDNORM | POLLHUP));
}

void sleep_ms(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

bool install_handler(void (*on_ctrl_c)()) {
  g_on_ctrl_c = on_ctrl_c;
  return SetConsoleCtrlHandler(on_console_control, TRUE) != 0;
}

void remove_handler() { SetConsoleCtrlHandler(on_console_control, FALSE); }

}  // namespace qm::interrupt_platform

#endif
