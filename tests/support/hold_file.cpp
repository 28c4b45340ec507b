// qm-hold-file FILE: keeps FILE open as an editor or a viewer on Windows
// does (read access, shared for reading only, so that no other program can
// write, remove or rename it meanwhile) until its standard input ends.
// It prints "holding" once the file is open, so that a test knows when,
// with no waiting of its own. Exit code 1 when the file cannot be opened.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD done = 0;
  if (argc != 2) {
    WriteFile(out, "usage: qm-hold-file FILE\n", 25, &done, nullptr);
    return 2;
  }
  const HANDLE file =
      CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  WriteFile(out, "holding\n", 8, &done, nullptr);
  // Until the test closes its end of the pipe.
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[64];
  while (ReadFile(in, buffer, sizeof buffer, &done, nullptr) && done > 0) {
  }
  CloseHandle(file);
  return 0;
}
