// The command-line splitter, the program search and the process table.
#include "platform/sys/SysProcesses.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/TestFiles.h"

namespace ny {
namespace {

using Args = std::vector<std::string>;

// Each row pairs a command line with the arguments it must split into; a run of backslashes counts
// only when it ends at a quote, where each pair gives one backslash and an odd one left over gives
// a literal quote. So a\\"b c" gives a\b c, and a\\\"b gives a\"b.
TEST(SplitCommandLine, FollowsTheQuoteAndBackslashRules) {
  const struct {
    const char* Line;
    Args Expected;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"prog a  b\tc", {"prog", "a", "b", "c"}},
      {"\"C:\\Program Files\\x.exe\" -a", {"C:\\Program Files\\x.exe", "-a"}},
      {"\"a b\" \"\" c", {"a b", "", "c"}},
      {"ab\"c d\"e", {"abc de"}},
      {"a\\\\b", {"a\\\\b"}},           // backslashes not before a quote stay
      {"a\\\"b", {"a\"b"}},             // \" gives a quote
      {"a\\\\\"b c\"", {"a\\b c"}},     // \\" gives \ and opens a quoted part
      {"a\\\\\\\"b", {"a\\\"b"}},       // \\\" gives \"
      {"\"a\"\"b\" c", {"a\"b", "c"}},  // a doubled quote inside quotes
      {"\"-Dfile:x.xml\" \"a b\"", {"-Dfile:x.xml", "a b"}},
      {"\"unterminated arg", {"unterminated arg"}},
  };
  // The streamed line names the failing row in the message, since the rows carry no index.
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.Line), c.Expected) << c.Line;
}

TEST(FindProgram, SearchesOnlyAbsoluteFoldersOfPath) {
  test::TempFolder dir("nyproc");
  const std::string tool = dir / "nytool";
  test::WriteRaw(tool, "#!/bin/sh\nexit 0\n");
  ::chmod(tool.c_str(), 0700);
  test::WriteRaw(dir / "plain", "data");
  // PATH and the working folder are changed for the whole process, so both are saved here and
  // restored at the end; only EXPECTs stand in between, so no failure skips the restore.
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  const std::string oldCwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path);
  ::setenv("PATH", (":.:nyproc:" + oldPath).c_str(), 1);
  EXPECT_EQ(FindProgram("nytool"), "");  // the current folder is never searched
  // A name with a slash is taken relative to the current folder and joined as written, without
  // tidying, hence the "/./".
  EXPECT_EQ(FindProgram("./nytool"), dir.Path + "/./nytool");
  // With dir.Path passed as the second argument, plain exists there but has no execute bit, and
  // still gives an empty result.
  EXPECT_EQ(FindProgram("plain", dir.Path), "");
  EXPECT_EQ(FindProgram(tool), tool);
  // sh is found through the saved PATH entries, which were appended after the prefixed ones.
  EXPECT_NE(FindProgram("sh"), "");
  ::setenv("PATH", (dir.Path + ":" + oldPath).c_str(), 1);
  EXPECT_EQ(FindProgram("nytool"), tool);
  EXPECT_EQ(FindProgram("plain"), "");  // not executable
  ::setenv("PATH", oldPath.c_str(), 1);
  std::filesystem::current_path(oldCwd);
}

// Polls every 10 ms for at most 1000 rounds, about 10 s, and returns the exit code once the state
// is no longer Running; it returns -1 if the child is still running after the last round.
int WaitFinished(pid_t Pid) {
  int code = 0;
  for (int i = 0; i < 1000; ++i) {
    if (ProcessTable::Instance().Poll(Pid, code) != ProcessTable::State::Running) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(ProcessTable, ReportsRunningFinishedAndUnknownChildren) {
  ProcessTable& t = ProcessTable::Instance();
  int error = 0;
  const auto sleeper = t.Start("sleep", {"sleep", "30"}, false, {}, error);
  ASSERT_NE(sleeper, 0u);
  const pid_t pid = t.PidOf(sleeper);
  // The table gives out its own handles, and PidOf maps a handle to the system pid; the two
  // numbers must differ.
  EXPECT_NE(static_cast<std::uint32_t>(pid), sleeper);  // handles are not pids
  int code = -5;
  EXPECT_EQ(t.Poll(pid, code), ProcessTable::State::Running);
  ::kill(pid, SIGKILL);
  // A child ended by a signal reports 128 plus the signal number: SIGKILL (9) gives 137.
  EXPECT_EQ(WaitFinished(pid), 128 + SIGKILL);
  // the child was reaped: no zombie left under its pid
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));

  const auto exit7 = t.Start("sh", {"sh", "-c", "exit 7"}, false, {}, error);
  ASSERT_NE(exit7, 0u);
  EXPECT_EQ(t.Wait(exit7), 7);
  // Wait has already collected the child, yet Poll still answers Finished with the same code, so
  // the table keeps an entry after Wait.
  EXPECT_EQ(t.Poll(t.PidOf(exit7), code), ProcessTable::State::Finished);
  EXPECT_EQ(code, 7);

  // The parent and pid 1 both exist but were not started through the table, so both are Unknown.
  EXPECT_EQ(t.Poll(::getppid(), code), ProcessTable::State::Unknown);
  EXPECT_EQ(t.Poll(1, code), ProcessTable::State::Unknown);
  // A failed start returns handle 0 and passes errno back through the last argument.
  EXPECT_EQ(t.Start("/nonexistent/prog", {"x"}, false, {}, error), 0u);
  EXPECT_EQ(error, ENOENT);
}

TEST(ProcessTable, HeldChildRunsOnlyWhenResumedInItsFolder) {
  test::TempFolder dir("nyproc");
  ProcessTable& t = ProcessTable::Instance();
  int error = 0;
  // The true argument holds the child before it runs; the 200 ms pause then shows that no "out"
  // file appeared while it was held.
  const auto h = t.Start("sh", {"sh", "-c", "pwd > out"}, true, dir.Path, error);
  ASSERT_NE(h, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  EXPECT_TRUE(t.Resume(h));
  EXPECT_FALSE(t.Resume(h));  // only once
  EXPECT_EQ(t.Wait(h), 0);
  // The expected text is the canonical form of dir.Path plus the newline pwd prints, which shows
  // that the child ran in the given folder.
  EXPECT_EQ(test::ReadRaw(dir / "out"), std::filesystem::canonical(dir.Path).string() + "\n");
  // Handle 0, which Start returns on failure, and a handle never given out are both refused.
  EXPECT_FALSE(t.Resume(0));
  EXPECT_FALSE(t.Resume(12345));
}

}  // namespace
}  // namespace ny
