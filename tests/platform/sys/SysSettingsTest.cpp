// The INI settings store.
#include "platform/sys/SysSettings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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

}  // namespace
}  // namespace ny
