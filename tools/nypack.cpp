// nypack FOLDER FILE        packs FOLDER into FILE (a program file; a FILE
//                           not there yet is made, with the package alone)
// nypack FOLDER FILE NAME=PATH...
//                           the same, with the file PATH added at the top
//                           of the package as NAME
// nypack --list FILE [PATH] lists a folder of FILE's package ("/" the top);
//                           a FILE without a package, or with a damaged one,
//                           is an error that says what is wrong and where
#include <cstdio>
#include <string>
#include <vector>

#include "platform/text/Cp1250.h"
#include "platform/core/Exceptions.h"
#include "tools/nypack_lib.h"

int main(int argc, char** argv) {
  using namespace ny;
  const std::string usage = "usage: nypack FOLDER FILE [NAME=PATH...]\n       nypack --list FILE [PATH]\n";
  try {
    if (argc >= 3 && argc <= 4 && std::string(argv[1]) == "--list") {
      std::string listing;
      const std::string path = argc == 4 ? Utf8ToCp1250(argv[3]) : "/";
      if (!NyPackList(Utf8ToCp1250(argv[2]), path, listing)) {
        std::fprintf(stderr, "nypack: %s: not a folder of the package\n", Cp1250ToUtf8(path).c_str());
        return 1;
      }
      if (!listing.empty()) std::printf("%s\n", Cp1250ToUtf8(listing).c_str());
      return 0;
    }
    if (argc >= 3 && argv[1][0] != '-') {
      std::vector<NyPackRootFile> rootFiles;
      for (int i = 3; i < argc; ++i) {
        const std::string arg = Utf8ToCp1250(argv[i]);
        const auto eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) {
          std::fputs(usage.c_str(), stderr);
          return 2;
        }
        rootFiles.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
      }
      NyPackWrite(Utf8ToCp1250(argv[1]), Utf8ToCp1250(argv[2]), rootFiles);
      return 0;
    }
    std::fputs(usage.c_str(), stderr);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nypack: %s\n", Cp1250ToUtf8(ExceptionMessage(e)).c_str());
    return 1;
  }
}
