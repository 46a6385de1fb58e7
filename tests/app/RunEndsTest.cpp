// One end for every run, headless: the program itself, started as a child
// on the package tests/app/data/fields/ends.xml (a desktop that owns its
// card's data document), ends by Self.Close before the loop runs, by its
// timer calling Self.Close or nyAppTerminate, and by each ending signal.
// Each way closes the card first ("On_Form_Close" once), then the desktop frees what it owns;
// the program itself ends with 0, or 128 + the signal, never by a fault.
// And a signal while the main thread is blocked in a call still ends the
// program, with the signal's code, once the orderly end's bound has passed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/ProgramChild.h"
#include "tests/support/TestFiles.h"

#ifdef NY_RAZORURE
namespace ny::test {
namespace {

// The package's trace lines ("pole Karta: close" …) of the trace files in
// Folder, without "pole ", in order.
std::vector<std::string> PackageLines(const std::string& Folder) {
  std::vector<std::string> lines;
  for (const auto& e : std::filesystem::directory_iterator(Folder)) {
    const std::string text = ReadRaw(e.path());
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = text.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (const std::size_t p = line.find("pole "); p != std::string::npos) lines.push_back(line.substr(p + 5));
    }
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& Lines) {
  std::string s;
  for (const std::string& l : Lines) s += "\n    " + l;
  return s;
}

// A run of the package headless, ended by Way (and Signal, when not 0).
struct PackageRun {
  TempFolder Dir;
  int Status = -1;
  std::string Output;
  std::vector<std::string> Lines;

  PackageRun(const std::string& Way, int Signal) {
    const std::string folder = std::string(NY_TEST_DATA) + "/fields/";
    std::filesystem::create_directories(Dir.Path + "/trace");
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string blocking = Dir.Path + "/blocking";
    Program p({NY_RAZORURE, "--headless", "-Dfile:" + folder + "ends.xml", "-X" + Dir.Path + "/trace", folder, Way,
               blocking},
              {"XDG_CONFIG_HOME=" + Dir.Path + "/config", "XDG_DATA_HOME=" + Dir.Path + "/data",
               // A process cut short by the bound does not run the leak check.
               std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (Way == "block" ? ":detect_leaks=0" : "")});
    if (Signal != 0 && Way == "block") {
      // The file is written right before the call that blocks: the signal
      // comes while the program waits in it.
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
      while (!std::filesystem::exists(blocking) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(std::filesystem::exists(blocking)) << p.Output;
      p.Signal(Signal);
    } else if (Signal != 0) {
      EXPECT_TRUE(p.WaitFor("pole desktop: ready")) << p.Output;
      p.Signal(Signal);
    }
    Status = p.WaitEnd(240);
    Output = p.Output;
    Lines = PackageLines(Dir.Path + "/trace");
  }
};

TEST(RunEnds, EveryWayClosesTheViewsFirstThenFreesTheDesktop) {
  struct Case {
    const char* Name;
    const char* Way;
    int Signal;
    std::vector<std::string> Trace;  // the package's lines after "desktop: way ..."
    int Code;
  };
  const Case cases[] = {
      {"Self.Close in On_Form_Open", "close", 0,
       {"Karta: closequery T", "desktop: closequery", "Karta: close"}, 0},
      {"Self.Close from the timer", "timer", 0,
       {"desktop: ready", "Karta: closequery T", "desktop: closequery", "Karta: close"}, 0},
      {"nyAppTerminate from the timer", "terminate", 0, {"desktop: ready", "Karta: close"}, 0},
      {"SIGTERM", "wait", SIGTERM, {"desktop: ready", "Karta: close"}, 128 + SIGTERM},
      {"SIGINT", "wait", SIGINT, {"desktop: ready", "Karta: close"}, 128 + SIGINT},
      {"SIGHUP", "wait", SIGHUP, {"desktop: ready", "Karta: close"}, 128 + SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PackageRun r(c.Way, c.Signal);
    ASSERT_NE(r.Status, -1) << "still running\n" << r.Output;
    ASSERT_TRUE(WIFEXITED(r.Status)) << "ended by signal " << (WIFSIGNALED(r.Status) ? WTERMSIG(r.Status) : 0)
                                     << "\n" << r.Output;
    EXPECT_EQ(WEXITSTATUS(r.Status), c.Code) << r.Output;
    const auto open = std::find(r.Lines.begin(), r.Lines.end(), std::string("desktop: way ") + c.Way);
    ASSERT_NE(open, r.Lines.end()) << Joined(r.Lines);
    // The card's own lines from its entry on: its field, then the end.
    std::vector<std::string> after;
    for (auto l = open + 1; l != r.Lines.end(); ++l)
      if (!l->starts_with("Karta: enter") && !l->starts_with("Karta: leave")) after.push_back(*l);
    EXPECT_EQ(after, c.Trace) << Joined(r.Lines);
  }
}

// The main thread blocked in a call (a sleep of ten minutes in a timer's
// handler) never reaches the loop that would end the program: the signal
// ends it anyway, once the bound of the orderly end has passed, with the
// signal's code, and says so.
TEST(RunEnds, ASignalEndsTheProgramWhoseMainThreadIsBlocked) {
  PackageRun r("block", SIGTERM);
  ASSERT_NE(r.Status, -1) << "still running after the signal\n" << r.Output;
  ASSERT_TRUE(WIFEXITED(r.Status)) << r.Output;
  EXPECT_EQ(WEXITSTATUS(r.Status), 128 + SIGTERM) << r.Output;
  EXPECT_NE(r.Output.find("Ending on SIGTERM did not finish within 10 s: the program ends now"), std::string::npos)
      << r.Output;
}

}  // namespace
}  // namespace ny::test
#endif  // the program is built only with Qt
