// The INI settings store.
#include "platform/sys/SysSettings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/core/Exceptions.h"
#include "tests/support/TestFiles.h"

namespace ny {
namespace {

TEST(IniSettings, RoundTripsValuesInSectionsWithOwnerOnlyAccess) {
  test::TempFolder dir("nyini");
  IniSettings s(dir / "Vendor/prog.ini");
  EXPECT_EQ(s.Read("General", "LRULN"), "");
  s.Write("General", "LRULN", "jan");
  s.Write("Other", "LRULN", "x");
  s.Write("General", "LRUCN", "line1\nline2\\end=");
  s.Write("General", "LRULN", "petr");
  EXPECT_EQ(s.Read("General", "LRULN"), "petr");
  EXPECT_EQ(s.Read("General", "LRUCN"), "line1\nline2\\end=");
  EXPECT_EQ(s.Read("Other", "LRULN"), "x");
  EXPECT_EQ(s.Read("General", "LRU"), "");
  EXPECT_EQ(test::ReadRaw(dir / "Vendor/prog.ini"),
            "[General]\nLRULN=petr\nLRUCN=line1\\nline2\\\\end=\n[Other]\nLRULN=x\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "Vendor/prog.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "Vendor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(IniSettings, ApplySetsAndRemovesSeveralNamesInOneWriteAndHasTellsPresence) {
  test::TempFolder dir("nyini");
  IniSettings s(dir / "Vendor/prog.ini");
  s.Write("A", "keep", "1");
  s.Write("B", "x", "old");
  EXPECT_TRUE(s.Has("B", "x"));
  EXPECT_FALSE(s.Has("A", "x"));
  s.Write("B", "empty", "");
  EXPECT_TRUE(s.Has("B", "empty"));
  s.Apply("B", {{"x", "new"}, {"empty", std::nullopt}, {"y", "line\nbreak"}, {"missing", std::nullopt}});
  s.Apply("C", {{"z", ""}});
  EXPECT_EQ(test::ReadRaw(dir / "Vendor/prog.ini"), "[A]\nkeep=1\n[B]\nx=new\ny=line\\nbreak\n[C]\nz=\n");
  s.Remove("A", "keep");
  s.Remove("A", "never");
  EXPECT_FALSE(s.Has("A", "keep"));
  EXPECT_EQ(s.Read("B", "y"), "line\nbreak");
  // Nothing to change: the file is not written at all.
  const std::string before = test::ReadRaw(dir / "Vendor/prog.ini");
  ::chmod((dir / "Vendor").c_str(), 0500);
  EXPECT_NO_THROW(s.Apply("B", {{"x", "new"}, {"gone", std::nullopt}}));
  ::chmod((dir / "Vendor").c_str(), 0700);
  EXPECT_EQ(test::ReadRaw(dir / "Vendor/prog.ini"), before);
}

TEST(IniSettings, FileUnderTheConfigFolder) {
  test::TempFolder dir("nyini");
  const char* old = getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", dir.Path.c_str(), 1);
  EXPECT_EQ(SettingsFileFor("Corvane", "raZorure"), dir.Path + "/Corvane/raZorure.ini");
  if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

TEST(IniSettings, WriterKilledMidWriteLeavesAWholeFile) {
  test::TempFolder dir("nyini");
  const std::string file = dir / "prog.ini";
  IniSettings(file).Write("General", "LRULN", "old");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    IniSettings s(file);
    for (int i = 0;; ++i) s.Write("General", "LRULN", std::string(100000, static_cast<char>('a' + i % 26)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  const std::string v = IniSettings(file).Read("General", "LRULN");
  // the old value or one whole new one, never a mix or a cut
  if (v != "old") {
    ASSERT_EQ(v.size(), 100000u);
    EXPECT_EQ(v.find_first_not_of(v[0]), std::string::npos);
  }
}

// What F raised ("" when nothing), F run in a child process that may take
// at most 20 s: "still reading" when it did not end by then (the child is
// killed, so a read that never ends costs the test nothing more).
std::string RaisedInChild(const std::function<void()>& F) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string said;
    try {
      F();
    } catch (const Exception& e) {
      said = e.Message;
    }
    [[maybe_unused]] const ssize_t n = ::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  pollfd p{out[0], POLLIN, 0};
  std::string said = "still reading";
  if (::poll(&p, 1, 20000) == 1) {
    said.clear();
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  } else {
    ::kill(pid, SIGKILL);
  }
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return said;
}

// A settings file that is a FIFO nobody writes, a link to a device, a
// folder or a file far too large is refused at once, reading and writing
// alike, with the file's name and the reason; the write leaves it as it
// was.
TEST(IniSettings, AFileThatIsNoRegularFileOrTooLargeIsRefusedAtOnceAndLeftAsItIs) {
  test::TempFolder dir("nyini");
  struct Case {
    const char* Name;
    std::function<void(const std::string&)> Make;
    const char* Reason;
  };
  const std::string notRegular = "it is not a regular file";
  const std::string tooLarge = "it is larger than " + std::to_string(kMaxSettingsBytes) + " bytes";
  const std::string big = "[General]\nLRULN=" + std::string(kMaxSettingsBytes, 'x') + "\n";
  const Case cases[] = {
      {"a FIFO", [](const std::string& F) { ASSERT_EQ(::mkfifo(F.c_str(), 0600), 0); }, notRegular.c_str()},
      {"a link to /dev/zero", [](const std::string& F) { ASSERT_EQ(::symlink("/dev/zero", F.c_str()), 0); },
       notRegular.c_str()},
      {"a folder", [](const std::string& F) { ASSERT_EQ(::mkdir(F.c_str(), 0700), 0); }, notRegular.c_str()},
      {"a file too large", [&](const std::string& F) { test::WriteRaw(F, big); }, tooLarge.c_str()},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir / ("prog" + std::to_string(++n) + ".ini");
    c.Make(file);
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);
    const std::string refused = "Cannot read file " + file + ": " + c.Reason;
    EXPECT_EQ(RaisedInChild([&] { IniSettings(file).Read("General", "LRULN"); }), refused);
    EXPECT_EQ(RaisedInChild([&] { IniSettings(file).Write("General", "LRULN", "jan"); }), refused);
    struct stat after {};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
  }
}

}  // namespace
}  // namespace ny
