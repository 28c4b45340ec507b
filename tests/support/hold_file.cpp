// qm-hold-file PATH [SHARING]: keeps the file or folder PATH open as an
// editor or a viewer on Windows does (read access, shared for reading
// only, so that no other program can write, remove or rename it
// meanwhile) until its standard input ends. SHARING, when given, is what
// the handle shares instead: any of the letters r, w and d (reading,
// writing, deletion), or "-" for nothing at all. It prints "holding" once
// PATH is open, so that a test knows when, with no waiting of its own.
// Exit code 1 when PATH cannot be opened.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD done = 0;
  if (argc != 2 && argc != 3) {
    WriteFile(out, "usage: qm-hold-file PATH [SHARING]\n", 35, &done, nullptr);
    return 2;
  }
  DWORD share = FILE_SHARE_READ;
  if (argc == 3) {
    share = 0;
    for (const wchar_t* c = argv[2]; *c; ++c) {
      if (*c == L'r') share |= FILE_SHARE_READ;
      else if (*c == L'w') share |= FILE_SHARE_WRITE;
      else if (*c == L'd') share |= FILE_SHARE_DELETE;
    }
  }
  // Backup semantics open a folder as well as a file.
  const HANDLE file = CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
