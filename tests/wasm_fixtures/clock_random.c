// Prints the wall clock, 40 random bytes and the argument vector.
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  printf("%lld.%09ld\n", (long long)ts.tv_sec, ts.tv_nsec);
  unsigned char bytes[40];
  getentropy(bytes, sizeof bytes);
  for (size_t i = 0; i < sizeof bytes; ++i) printf("%02x", bytes[i]);
  printf("\n%d %s\n", argc, argv[0]);
  return 0;
}
