#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "../support/ErrorOf.h"
#include "CommonTestUtil.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonText.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileSystem.h"
#include "platform/core/Streams.h"

using namespace ny;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;
using ny::test::ErrorOf;

namespace {

std::uint32_t ModeOf(const std::string& Path) {
  struct stat st;
  return lstat(Path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFF;
}

// The temporary folders under a scratch folder: $XDG_RUNTIME_DIR there.
struct Temporary : ::testing::Test {
  nytest::ScratchDir Root;
  nytest::EnvGuard Env;
  Temporary() {
    Env.Set("XDG_RUNTIME_DIR", Root.Path + "run");
    Env.Set("TMPDIR", Root.Path + "tmp");
    mkdir((Root.Path + "run").c_str(), 0700);
    mkdir((Root.Path + "tmp").c_str(), 0700);
    nyTemporaryReset();
  }
  ~Temporary() override { nyTemporaryReset(); }
};

}  // namespace

TEST_F(Temporary, PrivateFolderUnderTheRuntimeFolderElseTmpdir) {
  EXPECT_EQ(nyTemporary(), Root.Path + "run/raZorure/");
  EXPECT_EQ(ModeOf(Root.Path + "run/raZorure"), 0700u);
  nyTemporaryReset();
  Env.Set("XDG_RUNTIME_DIR", Root.Path + "never-made");
  const std::string viaTmpdir = Root.Path + "tmp/raZorure-" + std::to_string(getuid()) + "/";
  EXPECT_EQ(nyTemporary(), viaTmpdir);
  nyTemporaryReset();
  Env.Set("XDG_RUNTIME_DIR", std::nullopt);
  const std::string expected = Root.Path + "tmp/raZorure-" + std::to_string(getuid()) + "/";
  EXPECT_EQ(nyTemporary(), expected);
  EXPECT_EQ(ModeOf(expected), 0700u);
}

// The instance's list of its names: a locked file of the folder, made with
// the first name. Each name's file is made with it, empty and the owner's
// alone; at the instance's end the list goes, and so do the files nobody
// wrote, while a written one stays.
TEST_F(Temporary, NamesAreInTheFolderItselfAndTheInstanceLeavesNothingBehind) {
  const std::string base = nyTemporary();
  EXPECT_THAT(nytest::Listing(base), ::testing::IsEmpty());
  const std::string a = nyTemporaryFileName("a", ".txt"), b = nyTemporaryFileName("b", "");
  const std::string c = nyTemporaryFileName("c", ".txt");
  EXPECT_EQ(a.substr(0, a.rfind('/') + 1), base);
  EXPECT_EQ(b.substr(0, b.rfind('/') + 1), base);
  std::string list;
  for (const std::string& n : nytest::Listing(base))
    if (n.rfind(".instance-", 0) == 0) list = n;
  EXPECT_THAT(list, MatchesRegex("\\.instance-[0-9A-F]{8}"));
  EXPECT_THAT(nytest::Listing(base), UnorderedElementsAre(list, a.substr(base.size()), b.substr(base.size()),
                                                          c.substr(base.size())));
  EXPECT_EQ(ModeOf(base + list), 0600u);
  EXPECT_EQ(FsHoldLock(base + list), -1);  // the instance holds it
  EXPECT_EQ(nyFileToString(base + list),
            a.substr(base.size()) + "\n" + b.substr(base.size()) + "\n" + c.substr(base.size()) + "\n");
  for (const std::string& n : {a, b, c}) {
    EXPECT_EQ(ModeOf(n), 0600u) << n;
    EXPECT_EQ(nyFileToString(n), "") << n;
  }
  nyStringToFile(c, "kept");
  nyTemporaryDone();
  EXPECT_THAT(nytest::Listing(base), UnorderedElementsAre(c.substr(base.size())));
  EXPECT_EQ(nyFileToString(c), "kept");
}

// A name whose file is there (the tick count starts again with the system)
// gives way to the next.
TEST_F(Temporary, ANameAlreadyTakenIsPassedOver) {
  ManualClock clock(0x12AB3F);
  ScopedClock use(clock);
  const std::string first = nyTemporaryFileName("t", ".x");
  const std::string second = nyTemporaryFileName("t", ".x");
  nyStringToFile(first, "taken");
  for (int i = 2; i < 2048; ++i) nyTemporaryFileName("t", ".x");
  // The counter comes round to the first name, whose file is there, and to
  // the second, whose file went.
  ASSERT_TRUE(FsRemoveFile(second));
  EXPECT_EQ(nyTemporaryFileName("t", ".x"), second);
  EXPECT_EQ(nyFileToString(first), "taken");
  // Every name of the moment taken: said, nothing made.
  EXPECT_THAT(ErrorOf([] { nyTemporaryFileName("t", ".x"); }),
              MatchesRegex("Cannot create file .*/NYt\\.x: every name of this moment is taken"));
}

TEST_F(Temporary, NamesInOneTickDifferByTheCounterWhichWrapsAt2048) {
  ManualClock clock(0x12AB3F);
  ScopedClock use(clock);
  const std::string prefix = "vy\xFA\xE8tov\xE1n\xED";  // vyúčtování in Windows-1250
  const std::string first = nyTemporaryFileName(prefix, ".html");
  ASSERT_THAT(first, MatchesRegex(nyTemporary() + "NYvyuctovani0012AB3F[0-9A-F]{4}\\.html"));
  const std::string second = nyTemporaryFileName(prefix, ".html");
  EXPECT_NE(first, second);
  const std::size_t counterAt = first.size() - 4 - 5;
  EXPECT_EQ(first.substr(0, counterAt), second.substr(0, counterAt));
  const auto counterOf = [&](const std::string& N) { return nyHexToInt(N.substr(counterAt, 4)); };
  EXPECT_EQ((counterOf(first) + 1) % 2048, counterOf(second));
  EXPECT_TRUE(std::filesystem::exists(first));  // made with its name
  std::string last;
  for (int i = 2; i < 2048; ++i) last = nyTemporaryFileName(prefix, ".html");
  ASSERT_TRUE(FsRemoveFile(first));
  last = nyTemporaryFileName(prefix, ".html");
  EXPECT_EQ(last, first);  // the 2049th name repeats the counter of the first, whose file went
}

TEST_F(Temporary, NamesFromSeveralThreadsAreDistinct) {
  ManualClock clock;
  ScopedClock use(clock);
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (auto& m : made)
    threads.emplace_back([&m] {
      for (int i = 0; i < 400; ++i) m.push_back(nyTemporaryFileName("t", ""));
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& m : made) all.insert(m.begin(), m.end());
  EXPECT_EQ(all.size(), 1600u);
}

TEST_F(Temporary, FilesWrittenThereAreOwnerOnly) {
  const std::string name = nyTemporaryFileName("w", ".txt");
  nyStringToFile(name, "secret");
  EXPECT_EQ(ModeOf(name), 0600u);
  EXPECT_EQ(nyFileToString(name), "secret");
}

TEST_F(Temporary, CleanupRemovesWhatGoneInstancesLeftAndSparesRunningOnes) {
  const std::string base = nyTemporary();
  const double now = Now();
  const double old = now - 1.0 / 24;
  auto make = [&](const std::string& Path, double Age) {
    nyStringToFile(Path, "x");
    nyFileSetAge(Path, Age);
  };
  // our own files, named by us
  const std::string ownOld = nyTemporaryFileName("a", ".tmp"), ownNew = nyTemporaryFileName("b", ".tmp");
  make(ownOld, old);
  make(ownNew, now);
  make(base + "keep.tmp", old);
  // a running instance's files: its list is held by another descriptor
  make(base + "NYlive01.tmp", old);
  make(base + "NYlive02.tmp", old);
  nyStringToFile(base + ".instance-0000AAAA", "NYlive01.tmp\nNYlive02.tmp\nNYlive03");
  const int live = FsHoldLock(base + ".instance-0000AAAA");
  ASSERT_GE(live, 0);
  // a gone instance: its list is not held, so its old files go, and the list
  make(base + "NYgone01.tmp", old);
  make(base + "NYgone02.tmp", now);
  nyStringToFile(base + ".instance-0000BBBB", "NYgone01.tmp\nNYgone02.tmp\n");
  nyFileSetAge(base + ".instance-0000BBBB", old);
  // a list made just now and not held yet (an instance starting): spared
  make(base + "NYnew01.tmp", old);
  nyStringToFile(base + ".instance-0000CCCC", "NYnew01.tmp\n");
  // the folders of instances of an earlier version: a gone one with only
  // old files goes with them, a running one stays as it is
  const std::string gone = base + "run-gone01/", running = base + "run-live01/";
  FsMakeDirs(gone);
  make(gone + "NYc0000000000.tmp", old);
  make(gone + ".lock", old);
  FsMakeDirs(running);
  const int lock = FsHoldLock(running + ".lock");
  ASSERT_GE(lock, 0);
  make(running + "NYf0000000000.tmp", old);

  nyCleanupTemporary("", 1.0 / 1440);

  std::string ownList;
  for (const std::string& n : nytest::Listing(base))
    if (n.rfind(".instance-", 0) == 0 && n != ".instance-0000AAAA" && n != ".instance-0000BBBB" &&
        n != ".instance-0000CCCC")
      ownList = n;
  EXPECT_THAT(nytest::Listing(base),
              UnorderedElementsAre(ownList, ".instance-0000AAAA", ".instance-0000CCCC", ownNew.substr(base.size()),
                                   "keep.tmp", "NYlive01.tmp", "NYlive02.tmp", "NYgone02.tmp", "NYnew01.tmp",
                                   "run-live01"));
  EXPECT_THAT(nytest::Listing(running), UnorderedElementsAre(".lock", "NYf0000000000.tmp"));
  FsReleaseLock(lock);
  FsReleaseLock(live);

  // a prefix limits what goes
  make(base + "NYzz000000000001.tmp", old);
  make(base + "NYyy000000000001.tmp", old);
  nyCleanupTemporary("zz", 1.0 / 1440);
  EXPECT_FALSE(std::filesystem::exists(base + "NYzz000000000001.tmp"));
  EXPECT_TRUE(std::filesystem::exists(base + "NYyy000000000001.tmp"));
}

TEST_F(Temporary, AFolderThatIsNotPrivateIsRefused) {
  const std::string dir = Root.Path + "run/raZorure";
  struct Case {
    const char* What;
    void (*Make)(const std::string& Dir, const std::string& Root);
    const char* Reason;
  };
  const Case cases[] = {
      {"link", [](const std::string& D, const std::string& R) {
         mkdir((R + "elsewhere").c_str(), 0700);
         symlink((R + "elsewhere").c_str(), D.c_str());
       }, "is a link"},
      {"open", [](const std::string& D, const std::string&) {
         mkdir(D.c_str(), 0700);
         chmod(D.c_str(), 0755);
       }, "is open to other users"},
      {"file", [](const std::string& D, const std::string&) { WriteFileAtomic(D, "x"); }, "is not a folder"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir);
    c.Make(dir, Root.Path);
    nyTemporaryReset();
    try {
      nyTemporary();
      ADD_FAILURE() << c.What;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "Cannot use temporary folder " + dir + ": " + c.Reason) << c.What;
    }
    EXPECT_THROW(nyTemporaryFileName("x", ".tmp"), Exception) << c.What;
  }
  // A folder that belongs to another user.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(FsPrivateDir(dir, FsUserId()), "");
  EXPECT_EQ(FsPrivateDir(dir, FsUserId() + 1), "belongs to another user");
}
