// A line on standard error, then exit status 3.
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  printf("partial answer");
  fflush(stdout);
  fputs("cannot parse the request\n", stderr);
  exit(3);
}
