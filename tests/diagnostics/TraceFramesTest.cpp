/*
 * Tests the trace frames facility: how a trace line is built from a stamp, a nesting level and an
 * open/close marker, how trace files are named, and how nyTrace lines wait in a buffer until
 * FlushTraceFile hands them to a window and/or a file. The fixture pins a manual clock, calls
 * InitTraceFrames and makes a fresh folder for each test. Teardown calls DoneTraceFrames and
 * clears the window and hook. Output reaches a file only after SetTraceFileName is followed by a
 * successful TraceFileOpen.
 */
#include "diagnostics/nyTraceFrames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/nyCommonTrace.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "tests/diagnostics/DiagnosticsTestUtil.h"

using namespace ny;
using ny::test::ReadFile;
namespace fs = std::filesystem;

namespace {

// Records every line a flush appends and counts clears, so tests can see what reached the window
// and whether an escape emptied it.
struct FakeWindow : ITraceWindow {
  std::vector<std::string> Lines;
  int Clears = 0;
  void AppendTraceLines(const std::vector<std::string>& L) override { Lines.insert(Lines.end(), L.begin(), L.end()); }
  void ClearTraceLines() override {
    Lines.clear();
    ++Clears;
  }
};

struct TraceFrames : ::testing::Test {
  ManualClock Clock;
  ScopedClock UseClock{Clock};
  fs::path Dir;
  TraceFrames() {
    // Fields run year, month, day, hour, minute, second, millisecond, so every line stamped by
    // this fixture starts "13, 10:15:02.007:".
    Clock.setLocalTime({2026, 3, 13, 10, 15, 2, 7});
    InitTraceFrames();
    // The process id and test name keep parallel test runs and separate tests out of each other's
    // folders; the folder is removed first to drop leftovers.
    Dir = fs::temp_directory_path() / ("ny-trace-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  // DoneTraceFrames runs first; the window and hook are then cleared so later tests never call
  // into a destroyed FakeWindow or a lambda whose captured locals are gone.
  ~TraceFrames() override {
    DoneTraceFrames();
    SetTraceWindow(nullptr);
    SetTraceFileOpenedHook(nullptr);
    fs::remove_all(Dir);
  }
};

}  // namespace

TEST(TraceLineFormat, StampLevelAndMarker) {
  LocalDateTime t{2026, 3, 5, 9, 7, 3, 42};
  // The text starts after the colon with one slot holding a space, or "\" for an opening step or
  // "/" for a closing one, followed by three spaces per level. Level 2 gives 1+6 = 7 characters,
  // and a negative level is laid out like level 0.
  struct Case { int level, delta; std::string text, line; } cases[] = {
      {0, 0, "plain", "05, 09:07:03.042: plain"},
      {0, 1, "Loading", "05, 09:07:03.042:\\Loading"},
      {0, -1, "Loading", "05, 09:07:03.042:/Loading"},
      {2, 0, "deep", "05, 09:07:03.042:       deep"},
      {-3, 0, "below zero", "05, 09:07:03.042: below zero"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTraceLine(t, c.level, c.delta, c.text), c.line);
  EXPECT_EQ(FormatTraceLine({2026, 12, 31, 23, 59, 59, 999}, 1, 0, "x"), "31, 23:59:59.999:    x");
}

TEST(TraceLineFormat, TraceFileNames) {
  LocalDateTime t{2026, 1, 13, 10, 15, 2, 500};
  // The day, hour, minute and second 13, 10, 15, 02 become "13101502" and the milliseconds are
  // dropped; a trailing slash on the folder does not double the separator.
  EXPECT_EQ(TraceFileNameIn("/tmp/T", "pc1", t), "/tmp/T/pc1-13101502-trace.txt");
  EXPECT_EQ(TraceFileNameIn("/tmp/T/", "pc1", t), "/tmp/T/pc1-13101502-trace.txt");
}

TEST_F(TraceFrames, NestedStepsIndentAndShortTextsWriteNothing) {
  // A "+" line is written at the current level and then raises it, while a "-" line lowers the
  // level first and is written at the new level. Texts shorter than two characters still change
  // the level but write nothing.
  nyTrace("+Finding desktop");
  nyTrace("plain");
  nyTrace("x");           // too short: no line
  nyTrace("+");           // opens a level silently
  nyTrace("inner");
  nyTrace("-");           // closes it silently
  nyTrace("-desktop found");
  nyTrace("-");  // unbalanced: the level goes below zero
  nyTrace("after");
  EXPECT_EQ(TraceBuffer(), (std::vector<std::string>{
                               "13, 10:15:02.007:\\Finding desktop",
                               "13, 10:15:02.007:    plain",
                               "13, 10:15:02.007:       inner",
                               "13, 10:15:02.007:/desktop found",
                               "13, 10:15:02.007: after",
                           }));
  // Four opens against five closes leave the level at -1, and "after" was laid out as level 0.
  EXPECT_EQ(TraceLevel(), -1);
}

TEST_F(TraceFrames, EscapeClearsTheBufferAndTheWindowButNotTheLevel) {
  FakeWindow w;
  SetTraceWindow(&w);
  nyTrace("+Loading");
  FlushTraceFile();
  EXPECT_EQ(w.Lines.size(), 1u);
  nyTrace("pending");
  // A leading ESC empties the pending buffer, and by the next flush the window has been cleared
  // once. The nesting depth of 1 is kept, which is why "after" is indented by four.
  nyTrace("\x1B" "rest ignored");
  EXPECT_TRUE(TraceBuffer().empty());
  EXPECT_EQ(TraceLevel(), 1);
  nyTrace("after");
  FlushTraceFile();
  EXPECT_EQ(w.Clears, 1);
  EXPECT_EQ(w.Lines, (std::vector<std::string>{"13, 10:15:02.007:    after"}));
}

TEST_F(TraceFrames, EscapeKeepsPendingLinesForTheTraceFile) {
  SetTraceFileName(Dir.string());
  ASSERT_TRUE(TraceFileOpen());
  const std::string file = TraceFilePath();
  FakeWindow w;
  SetTraceWindow(&w);
  nyTrace("pending");
  nyTrace("\x1B");
  nyTrace("after");
  FlushTraceFile();
  // Lines that were pending when the escape came still reach the file, so the file keeps the full
  // record while the window restarts. File lines end in CRLF.
  EXPECT_EQ(ReadFile(file), "13, 10:15:02.007: pending\r\n13, 10:15:02.007: after\r\n");
  EXPECT_EQ(w.Lines, (std::vector<std::string>{"13, 10:15:02.007: after"}));
}

TEST_F(TraceFrames, WithNeitherWindowNorFileLinesAreDroppedAfterTheFirstFlush) {
  nyTrace("before the first flush");
  FlushTraceFile();  // no file chosen, no window: discards
  nyTrace("+lost");
  EXPECT_TRUE(TraceBuffer().empty());
  // Once a first flush has found no destination, nyTrace neither buffers nor counts levels until a
  // window is set.
  EXPECT_EQ(TraceLevel(), 0);  // not even the level is tracked
  FakeWindow w;
  SetTraceWindow(&w);
  nyTrace("newer");
  FlushTraceFile();
  EXPECT_EQ(w.Lines, (std::vector<std::string>{"13, 10:15:02.007: newer"}));
}

TEST_F(TraceFrames, AFolderGetsAFileNamedAfterHostAndTime) {
  int watcherStarts = 0;
  SetTraceFileOpenedHook([&] { ++watcherStarts; });
  nyTrace("start-up line");
  FlushTraceFile();  // the first idle pass, before the desktop chose a file
  nyTrace("dropped");
  std::string folder = Dir.string();
  SetTraceFileName(folder);
  ASSERT_TRUE(TraceFileOpen());
  // The hook fires once, and only when opening succeeds.
  EXPECT_EQ(watcherStarts, 1);
  std::string path = TraceFilePath();
  std::string name = fs::path(path).filename().string();
  EXPECT_EQ(fs::path(path).parent_path(), Dir);
  ASSERT_GE(name.size(), 19u);
  // The suffix is 1 + 8 + 10 = 19 characters: the dash, the stamp digits and "-trace.txt".
  EXPECT_EQ(name.substr(name.size() - 19), "-13101502-trace.txt");
  EXPECT_EQ(name, AnsiLowerCase(name));
  EXPECT_EQ(ReadFile(path), "");  // earlier lines never reach the file

  nyTrace("+Loading");
  nyTrace(std::string("Přihlášení"_cp));
  // Moving the clock on by one millisecond stamps the closing line .008.
  Clock.advance(1);
  nyTrace("-Loading");
  FlushTraceFile();
  FlushTraceFile();  // nothing new: nothing written
  std::string expected = "13, 10:15:02.007:\\Loading\r\n13, 10:15:02.007:    " + std::string("Přihlášení"_cp) +
                         "\r\n13, 10:15:02.008:/Loading\r\n";
  EXPECT_EQ(ReadFile(path), expected);
  EXPECT_EQ(TraceFileText(), expected);
  // The created file gives no read permission to others.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_read, fs::perms::none);

  // the file is closed between flushes: removing it makes the next flush
  // create it anew
  fs::remove(path);
  nyTrace("again");
  FlushTraceFile();
  EXPECT_EQ(ReadFile(path), "13, 10:15:02.008: again\r\n");
}

TEST_F(TraceFrames, APathThatIsNotAFolderWritesNoFile) {
  int watcherStarts = 0;
  SetTraceFileOpenedHook([&] { ++watcherStarts; });
  std::string file = (Dir / "trace.txt").string();
  // Without temporary mode the name must be an existing folder; a file path opens nothing, starts
  // no watcher and creates nothing.
  SetTraceFileName(file);
  EXPECT_FALSE(TraceFileOpen());
  EXPECT_EQ(watcherStarts, 0);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(TraceFileText(), "");
  SetTraceFileName("");
  EXPECT_FALSE(TraceFileOpen());
}

TEST_F(TraceFrames, ATemporaryTraceFileLivesOnlyWhileTheProgramRuns) {
  fs::path file = Dir / "NYraZorure00001234.txt";
  // In temporary mode the name is the file itself, and DoneTraceFrames deletes it.
  SetTemporaryTraceFile(true);
  SetTraceFileName(file.string());
  ASSERT_TRUE(TraceFileOpen());
  nyTrace("line");
  FlushTraceFile();
  EXPECT_EQ(ReadFile(file), "13, 10:15:02.007: line\r\n");
  DoneTraceFrames();
  EXPECT_FALSE(fs::exists(file));
  // After DoneTraceFrames, nyTrace is still callable but keeps nothing.
  nyTrace("after exit");  // dropped, no crash
  EXPECT_TRUE(TraceBuffer().empty());
}

TEST_F(TraceFrames, ATemporaryFileInAMissingFolderIsNotUsed) {
  SetTemporaryTraceFile(true);
  // The temporary file's folder is not created, so the open fails.
  SetTraceFileName((Dir / "missing" / "t.txt").string());
  EXPECT_FALSE(TraceFileOpen());
}

TEST_F(TraceFrames, EightThreadsTracingAtOnceLoseAndCorruptNoLine) {
  SetTraceFileName(Dir.string());
  ASSERT_TRUE(TraceFileOpen());
  constexpr int kThreads = 8, kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        nyTrace("+step " + std::to_string(t) + "/" + std::to_string(i));
        nyTrace("-step " + std::to_string(t) + "/" + std::to_string(i));
      }
    });
  // the main thread flushes while the workers trace
  for (int k = 0; k < 20; ++k) FlushTraceFile();
  for (auto& th : threads) th.join();
  FlushTraceFile();
  // The level is shared across threads: 3200 opens and 3200 closes balance to 0.
  EXPECT_EQ(TraceLevel(), 0);

  std::istringstream in(TraceFileText());
  std::string line;
  std::set<std::string> seen;
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    ASSERT_EQ(line.substr(0, 17), "13, 10:15:02.007:");
    std::string rest = line.substr(17);
    std::size_t marker = rest.find_first_of("\\/");
    ASSERT_NE(marker, std::string::npos) << line;
    ASSERT_EQ(rest.find_first_not_of(' '), marker) << line;
    // Because the threads share one level, the depth of any line varies, so any marker at a
    // multiple of three after leading spaces is accepted.
    ASSERT_EQ(marker % 3, 0u) << line;
    seen.insert(rest.substr(marker));
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines * 2);
  // Every "+step t/i" and "-step t/i" text is distinct, so 8 × 400 × 2 = 6400 distinct lines show
  // that nothing was lost or duplicated.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines * 2));
}
