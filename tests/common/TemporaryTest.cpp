#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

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
  const std::string inst = nyTemporaryInstance();
  EXPECT_THAT(inst, MatchesRegex(expected + "run-[A-Za-z0-9]{6}/"));
  EXPECT_EQ(ModeOf(inst), 0700u);
  EXPECT_EQ(FsHoldLock(inst + ".lock"), -1);  // the instance holds it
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

TEST_F(Temporary, NamesInOneTickDifferByTheCounterWhichWrapsAt2048) {
  ManualClock clock(0x12AB3F);
  ScopedClock use(clock);
  const std::string prefix = "vy\xFA\xE8tov\xE1n\xED";  // vyúčtování in Windows-1250
  const std::string inst = nyTemporaryInstance();
  const std::string first = nyTemporaryFileName(prefix, ".html");
  ASSERT_THAT(first, MatchesRegex(inst + "NYvyuctovani0012AB3F[0-9A-F]{4}\\.html"));
  const std::string second = nyTemporaryFileName(prefix, ".html");
  EXPECT_NE(first, second);
  const std::size_t counterAt = first.size() - 4 - 5;
  EXPECT_EQ(first.substr(0, counterAt), second.substr(0, counterAt));
  const auto counterOf = [&](const std::string& N) { return nyHexToInt(N.substr(counterAt, 4)); };
  EXPECT_EQ((counterOf(first) + 1) % 2048, counterOf(second));
  std::string last;
  for (int i = 2; i <= 2048; ++i) last = nyTemporaryFileName(prefix, ".html");
  EXPECT_EQ(last, first);  // the 2049th name repeats the counter of the first
  EXPECT_FALSE(std::filesystem::exists(first));  // names only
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
  const std::string own = nyTemporaryInstance();
  const double now = Now();
  const double old = now - 1.0 / 24;
  auto make = [&](const std::string& Path, double Age) {
    nyStringToFile(Path, "x");
    nyFileSetAge(Path, Age);
  };
  // our own files
  make(own + "NYa00000000001.tmp", old);
  make(own + "NYb00000000002.tmp", now);
  make(own + "keep.tmp", old);
  // a gone instance: its old files go, a recent one keeps the folder
  const std::string gone = base + "run-gone01/";
  FsMakeDirs(gone);
  make(gone + "NYc0000000000.tmp", old);
  make(gone + "NYd0000000000.tmp", now);
  // a gone instance with only old files: the folder goes as well
  const std::string empty = base + "run-gone02/";
  FsMakeDirs(empty);
  make(empty + "NYe0000000000.tmp", old);
  make(empty + ".lock", old);
  nyFileSetAge(empty, old);
  // a running instance (another descriptor holds its lock)
  const std::string running = base + "run-live01/";
  FsMakeDirs(running);
  const int lock = FsHoldLock(running + ".lock");
  ASSERT_GE(lock, 0);
  make(running + "NYf0000000000.tmp", old);

  nyCleanupTemporary("", 1.0 / 1440);

  EXPECT_THAT(nytest::Listing(own), UnorderedElementsAre(".lock", "NYb00000000002.tmp", "keep.tmp"));
  EXPECT_THAT(nytest::Listing(gone), UnorderedElementsAre(".lock", "NYd0000000000.tmp"));
  EXPECT_FALSE(std::filesystem::exists(empty));
  EXPECT_THAT(nytest::Listing(running), UnorderedElementsAre(".lock", "NYf0000000000.tmp"));
  FsReleaseLock(lock);

  // a prefix limits what goes
  make(own + "NYzz000000000001.tmp", old);
  make(own + "NYyy000000000001.tmp", old);
  nyCleanupTemporary("zz", 1.0 / 1440);
  EXPECT_THAT(nytest::Listing(own), UnorderedElementsAre(".lock", "NYb00000000002.tmp", "keep.tmp", "NYyy000000000001.tmp"));
}
