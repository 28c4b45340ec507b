// Tries to read a host file; prints whether it could.
#include <stdio.h>

int main(void) {
  FILE* f = fopen("/etc/passwd", "r");
  puts(f ? "opened" : "refused");
  return 0;
}
