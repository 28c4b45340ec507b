// Writes 70,000 bytes to standard error, then exits with status 1.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  static char buf[70000];
  memset(buf, 'e', sizeof buf);
  size_t done = 0;
  while (done < sizeof buf) {
    ssize_t n = write(2, buf + done, sizeof buf - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
  exit(1);
}
