/*
 * Checks TVersionInfo against the version record built into this test program, the message raised
 * for files without one, and ShortVersionOf. It then checks that HiResNow follows the current
 * clock more finely than Now. Both give fractions of a day, so differences are scaled by 86400 for
 * seconds and 86400e6 for microseconds.
 */
#include "common/nyVersionInfo.h"

#include <gmock/gmock.h>

#include "CommonTestUtil.h"
#include "common/nyCommonSwitches.h"
#include "common/nyHiResTime.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"

using namespace ny;

TEST(VersionInfo, TheProgramFileCarriesTheProjectVersion) {
  nyParseCommandLine();  // argument 0: this test program
  EXPECT_EQ(nyVersion(), NY_PROJECT_VERSION);
  TVersionInfo v;
  EXPECT_EQ(v.Project, "raZorure");
  EXPECT_EQ(v.CompanyName, "Corvane");
  EXPECT_EQ(v.FileVersion, NY_PROJECT_VERSION);
  EXPECT_EQ(v.Query("Nothing"), "");
  EXPECT_EQ(v.LanguageKey, "040504E2");
  EXPECT_GT(v.Major, 0);  // the kernel's release
  EXPECT_FALSE(v.ServicePack.empty());
  // Reading the program by its path must give the same version as the default-constructed reading.
  TVersionInfo byName(nyParamItem(0));
  EXPECT_EQ(byName.FileVersion, NY_PROJECT_VERSION);
}

TEST(VersionInfo, AFileWithoutTheRecordRaises) {
  nytest::ScratchDir dir;
  WriteFileAtomic(dir.Path + "plain.txt", "\x7F" "ELF but not really");
  struct Case {
    std::string Name;
    int Code;
  };
  // A file that exists but has no record and a missing file give different bracketed codes in the
  // message.
  const Case cases[] = {{dir.Path + "plain.txt", 61}, {dir.Path + "missing", 2}, {"/bin/sh", 61}};
  for (const Case& c : cases) {
    try {
      TVersionInfo v(c.Name);
      ADD_FAILURE() << c.Name;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "Cannot obtain versio info about " + c.Name + " [" + std::to_string(c.Code) + "]");
    }
  }
}

TEST(VersionInfo, ShortVersionTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.8.0.2", "1.8"}, {"1.8", "1.8"}, {"7", "7"}, {"", ""}, {"10.20.30", "10.20"}};
  for (const auto& [full, short_] : cases) EXPECT_EQ(TVersionInfo::ShortVersionOf(full), short_) << full;
}

TEST(HiResTime, FollowsTheManualClockInMicroseconds) {
  ManualClock clock;
  ScopedClock use(clock);
  InitHiResTime();
  const double start = HiResNow();
  EXPECT_NEAR(start, Now(), 1e-9);
  clock.advanceMicros(3);
  const double later = HiResNow();
  EXPECT_GT(later, start);  // Now() has not moved
  EXPECT_NEAR((later - start) * 86400e6, 3.0, 0.5);
  clock.advance(1500);
  // One advance unit here is a millisecond: 1500 of them plus the earlier 3 µs give 1.500003 s
  // since start.
  EXPECT_NEAR((HiResNow() - start) * 86400.0, 1.500003, 1e-5);
}

TEST(HiResTime, RealValuesMicrosecondsApartDiffer) {
  InitHiResTime();
  const double a = HiResNow();
  const std::int64_t t0 = CurrentClock().nowMicros();
  while (CurrentClock().nowMicros() - t0 < 3) {
  }
  const double b = HiResNow();
  EXPECT_GT(b, a);
  EXPECT_NEAR(a, Now(), 1.0 / 86400);
}
