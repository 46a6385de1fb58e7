// The Firebird client's private surroundings for a test program: one folder
// per process for the embedded engine's lock and temporary files and for the
// tests' own database files, made before the first client call and removed
// at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <dlfcn.h>
#include <unistd.h>
#include <unicode/uvernum.h>

#include "platform/db/FbClient.h"
#include "tests/support/LoaderLeaks.h"

namespace ny::test {

inline const std::string& FbTestDir() {
  // A plain buffer: the exit handler runs after the strings are gone.
  static char made[] = "/tmp/nyfbtestXXXXXX";
  static const std::string dir = [] {
    std::string d = ::mkdtemp(made) ? made : "";
    std::filesystem::create_directories(d + "/lock");
    std::filesystem::create_directories(d + "/tmp");
    ::setenv("FIREBIRD_LOCK", (d + "/lock").c_str(), 1);
    ::setenv("FIREBIRD_TMP", (d + "/tmp").c_str(), 1);
    // The client's character sets open ICU's collation library and close it
    // again when the client shuts down, leaving the caches it filled
    // referenced from nowhere the leak checker looks. Kept open here, as in
    // a program that collates text itself.
    ::dlopen(("libicui18n.so." + std::to_string(U_ICU_VERSION_MAJOR_NUM)).c_str(), RTLD_NOW | RTLD_LOCAL);
    // No credentials from the surroundings reach the tests.
    ::unsetenv("ISC_USER");
    ::unsetenv("ISC_PASSWORD");
    std::atexit([] {
      FbShutdown();
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(made), ec);
    });
    return d;
  }();
  return dir;
}

// A fresh database file name in the private folder.
inline std::string FbTestDatabase(const std::string& Name) { return FbTestDir() + "/" + Name + ".fdb"; }

}  // namespace ny::test

// The client library keeps process-wide state until the process ends: one
// test file of each program that uses the client defines, with this macro,
// the leak checker's suppressions for the client's own memory and for what
// the dynamic loader keeps of the libraries it opened. Each names a module,
// not a function, so that it holds where the system has no debug symbols
// (the loader's frames are then only its file name and an offset).
#define NY_FB_LEAK_SUPPRESSIONS                                                                      \
  extern "C" const char* __lsan_default_suppressions() {                                           \
    return "leak:libfbclient.so\nleak:libEngine12.so\nleak:libfbintl.so\nleak:libSrp.so\n"       \
           "leak:libtommath.so\n" NY_LOADER_LEAK_SUPPRESSION;                                        \
  }
// The embedded engine's threads leave thread-local blocks of unloaded plugins
// behind, which the leak checker cannot walk: a program that runs the
// embedded engine leaves thread-local storage out of the checker's roots
// (which can only report more, never hide a leak of ours).
#define NY_FB_EMBEDDED_LEAK_OPTIONS \
  extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
