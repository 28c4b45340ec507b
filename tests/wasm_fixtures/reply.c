// A stand-in for the server's protocol modules. A request holding
// ANSWER[...]ANSWER (inside a JSON string, so its \" \\ \n escapes are
// undone) gets the text between the markers as its answer; any other request
// is refused with itself as the error text, so a test can read what was
// sent.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char* read_all(size_t* size) {
  size_t cap = 65536, n = 0, got;
  char* buf = malloc(cap + 1);
  while ((got = fread(buf + n, 1, cap - n, stdin)) > 0) {
    n += got;
    if (n == cap) buf = realloc(buf, (cap *= 2) + 1);
  }
  buf[n] = 0;
  *size = n;
  return buf;
}

int main(void) {
  size_t size;
  char* req = read_all(&size);
  char* begin = strstr(req, "ANSWER[");
  char* end = begin ? strstr(begin, "]ANSWER") : NULL;
  if (begin && end) {
    for (char* p = begin + 7; p < end; ++p) {
      if (*p == '\\' && p + 1 < end) {
        ++p;
        putchar(*p == 'n' ? '\n' : *p);
      } else {
        putchar(*p);
      }
    }
    return 0;
  }
  fputs("{\"error\":\"", stdout);
  for (size_t i = 0; i < size; ++i) {
    if (req[i] == '"' || req[i] == '\\') putchar('\\');
    putchar(req[i]);
  }
  fputs("\"}", stdout);
  return 0;
}
