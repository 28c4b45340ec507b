// Writes its request to standard error, then exits with status 1: a module
// whose complaint repeats what it was given.
#include <stdlib.h>
#include <unistd.h>

int main(void) {
  static char buf[1 << 16];
  ssize_t n;
  while ((n = read(0, buf, sizeof buf)) > 0) {
    for (ssize_t done = 0; done < n;) {
      ssize_t written = write(2, buf + done, (size_t)(n - done));
      if (written <= 0) exit(1);
      done += written;
    }
  }
  exit(1);
}
