// nymap PROGRAM MAP    writes the linker map of PROGRAM (an ELF file) to MAP
#include <cstdio>
#include <string>

#include "platform/core/Exceptions.h"
#include "platform/text/Cp1250.h"
#include "tools/nymap_lib.h"

int main(int argc, char** argv) {
  using namespace ny;
  if (argc != 3 || argv[1][0] == '-') {
    std::fputs("usage: nymap PROGRAM MAP\n", stderr);
    return 2;
  }
  try {
    NyMapWrite(argv[1], Utf8ToCp1250(argv[2]));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nymap: %s\n", Cp1250ToUtf8(ExceptionMessage(e)).c_str());
    return 1;
  }
}
