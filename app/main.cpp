// The program's entry. The desktop's main block is not built yet; until then
// the program reports what it is and which package it was given.
#include <cstdio>

int main(int argc, char** argv) {
  std::printf("raZorure: package %s\n", argc > 1 ? argv[argc - 1] : "(none)");
  std::printf("The desktop window is not built yet; see README.md.\n");
  return 0;
}
