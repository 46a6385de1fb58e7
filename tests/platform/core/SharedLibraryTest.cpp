// The system libraries opened when first used: a missing library or export
// is a clear error naming it, never a crash, and a present one binds typed
// functions.
#include "platform/core/SharedLibrary.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "platform/core/Exceptions.h"
#include "tests/support/LoaderLeaks.h"

// What the loader keeps of the libraries opened (and failed) here.
extern "C" const char* __lsan_default_suppressions() { return NY_LOADER_LEAK_SUPPRESSION; }

namespace ny {
namespace {

// The message of the Exception that F raises ("" when none).
template <class F>
std::string Raised(F&& Fn) {
  try {
    Fn();
  } catch (const Exception& e) {
    return e.Message;
  }
  return {};
}

TEST(SystemLibraryTest, MissingLibraryOrExportRaisesNamingIt) {
  struct Case {
    const char* Library;
    const char* Symbol;
    const char* Message;  // how the message starts
  } cases[] = {
      {"libny-no-such-library.so.0", "f", "Cannot load library libny-no-such-library.so.0: "},
      // A path is never opened: only names searched along the system's path.
      {"/lib/x86_64-linux-gnu/libc.so.6", "strlen", "Cannot load library /lib/x86_64-linux-gnu/libc.so.6: not a library"},
      {"", "f", "Cannot load library : not a library"},
      {"libc.so.6", "ny_no_such_function", "Cannot find ny_no_such_function in library libc.so.6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Library);
    SystemLibrary lib(c.Library);
    // Raised again on every use, not only the first.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Raised([&] { lib.Address(c.Symbol); }).rfind(c.Message, 0), 0u);
  }
  SystemLibrary missing("libny-no-such-library.so.0");
  EXPECT_THROW(missing.Require(), Exception);
  EXPECT_FALSE(missing.Loaded());
}

#define TEST_LIBC_FUNCTIONS(X) X(strlen) X(getpid)
struct LibcApi {
  TEST_LIBC_FUNCTIONS(NY_LIBRARY_FUNCTION)
  explicit LibcApi(SystemLibrary& Lib) { TEST_LIBC_FUNCTIONS(NY_LIBRARY_BIND) }
};

TEST(SystemLibraryTest, OpensOnFirstBindAndCallsTypedFunctions) {
  SystemLibrary lib("libc.so.6");
  EXPECT_FALSE(lib.Loaded());
  const LibcApi api(lib);
  EXPECT_TRUE(lib.Loaded());
  EXPECT_EQ(api.strlen("four"), 4u);
  EXPECT_EQ(api.getpid(), ::getpid());
}

TEST(SharedLibraryTest, DemangledReadsCppNamesAndLeavesOthers) {
  struct Case {
    const char* Name;
    const char* Expected;
  };
  const Case cases[] = {
      {"_ZN2ny4TFoo3BarEv", "ny::TFoo::Bar()"},
      {"_ZN2ny9DemangledEPKc", "ny::Demangled(char const*)"},
      {"strlen", "strlen"},
      {"_Z", "_Z"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Demangled(c.Name), c.Expected) << c.Name;
}

}  // namespace
}  // namespace ny
