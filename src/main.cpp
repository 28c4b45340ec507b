#include <cstdio>

int main() {
  std::fputs("quillctl: no commands yet\n", stderr);
  return 2;
}
