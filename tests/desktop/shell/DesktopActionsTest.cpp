// The desktop window's rules without a window: the connection indicator tick
// by tick, the progress colour, the caption, the rights box, the tray tip,
// the keyboard-wedge reader and the test request's private file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/shell/nyDesktopActions.h"
#include "platform/core/FileSystem.h"
#include "platform/text/Cp1250.h"

namespace ny {
namespace {

// A state that exists, is active and is connected, with the given byte totals.
TNyAffinityState Connected(std::uint64_t Tx, std::uint64_t Rx) {
  TNyAffinityState s;
  s.Exists = s.Active = s.Connected = true;
  s.TxBytes = Tx;
  s.RxBytes = Rx;
  return s;
}

// Steps N times with the same state and records LinkState after each step, so a whole blink
// sequence compares as one vector.
std::vector<int> Ticks(TNyLinkIndicator& L, const TNyAffinityState& S, int N) {
  std::vector<int> states;
  for (int i = 0; i < N; ++i) {
    L.Step(&S);
    states.push_back(L.LinkState);
  }
  return states;
}

// No state gives 0. Existing but not Active also gives 0. Active but not Connected gives 1.
TEST(LinkIndicator, NoLoginInactiveAndNotConnected) {
  TNyLinkIndicator l;
  l.Step(nullptr);
  EXPECT_EQ(l.LinkState, 0);
  TNyAffinityState s;
  s.Exists = true;
  l.Step(&s);
  EXPECT_EQ(l.LinkState, 0);  // inactive
  s.Active = true;
  l.Step(&s);
  EXPECT_EQ(l.LinkState, 1);  // not connected
}

TEST(LinkIndicator, TrafficBlinksTenTicksForTenBytesOrMoreAndTwoForLess) {
  TNyLinkIndicator l;
  TNyAffinityState idle = Connected(0, 0);
  // This first step records a traffic total of 0 to measure later changes against.
  l.Step(&idle);
  EXPECT_EQ(l.LinkState, 0);  // connected without traffic yet: nothing moves
  TNyAffinityState s = Connected(5, 10);  // +15 bytes
  // Tx+Rx goes from 0 to 15. A change of 10 or more cycles 2, 3, 4, 5 for ten ticks, then holds at
  // 3.
  EXPECT_EQ(Ticks(l, s, 12), (std::vector<int>{2, 3, 4, 5, 2, 3, 4, 5, 2, 3, 3, 3}));
  s = Connected(5, 11);  // +1 byte
  // The total 16 is a change of 1, so the cycle goes on from where it stood for two ticks (4, 5)
  // and then holds.
  EXPECT_EQ(Ticks(l, s, 3), (std::vector<int>{4, 5, 5}));
  // A smaller total (a reconnection, a 32-bit counter that wrapped) is a
  // small change.
  s = Connected(0, 3);
  // The total falling from 16 to 3 blinks like a small change (2, 3), and 3 becomes the new
  // reference.
  EXPECT_EQ(Ticks(l, s, 3), (std::vector<int>{2, 3, 3}));
  EXPECT_EQ(l.LastTrafficTotal, 3u);
}

TEST(LinkIndicator, TotalsBeyondThirtyOneBitsAreSummedWithoutOverflow) {
  TNyLinkIndicator l;
  TNyAffinityState s = Connected(0xFFFFFFF0u, 0xFFFFFFF0u);
  l.Step(&s);
  // 0xFFFFFFF0 + 0xFFFFFFF0 = 0x1FFFFFFE0, which needs more than 32 bits. Against the starting
  // total of 0 it is a big change, leaving LinkBlink at 9 after its first tick.
  EXPECT_EQ(l.LastTrafficTotal, 0x1FFFFFFE0ull);
  EXPECT_EQ(l.LinkBlink, 9);  // a big change
  s = Connected(0xFFFFFFF0u, 0xFFFFFFF5u);
  // Resetting the counter makes the next value depend only on the +5 change.
  l.LinkBlink = 0;
  l.Step(&s);
  EXPECT_EQ(l.LinkBlink, 1);  // +5: a small one
}

TEST(StatusPanels, ProgressPercentAndColour) {
  // The results below show the rules. Empty or non-numeric text gives 100, and values are held
  // within 0..100 ("-4" gives 0, "250" gives 100).
  EXPECT_EQ(ProgressPercent("30"), 30);
  EXPECT_EQ(ProgressPercent(""), 100);
  EXPECT_EQ(ProgressPercent("x"), 100);
  EXPECT_EQ(ProgressPercent("-4"), 0);
  EXPECT_EQ(ProgressPercent("250"), 100);
  // 30 % gives red 179 and green 76. 0 is pure red and 100 pure green.
  EXPECT_EQ(ProgressColor(30), 0xB34C00u);  // (179, 76, 0)
  EXPECT_EQ(ProgressColor(0), 0xFF0000u);
  EXPECT_EQ(ProgressColor(100), 0x00FF00u);
}

TEST(DesktopCaption, AuthenticatedLoginNamesItselfAndLoggedOutCutsTheCaption) {
  TNyAffinityState s;
  s.Exists = s.Authenticated = true;
  s.FullName = Utf8ToCp1250("Jan Novák");
  s.LoginName = "jnovak";
  s.Server = "srv:4000";
  std::string title;
  const std::string caption = Utf8ToCp1250("Jednotka - stará");
  // When authenticated, the text before the first " - " is kept and followed by " - full name
  // (login@server)". The title becomes "login: base".
  EXPECT_EQ(DesktopCaptionFor(caption, s, title), Utf8ToCp1250("Jednotka - Jan Novák (jnovak@srv:4000)"));
  EXPECT_EQ(title, "jnovak: Jednotka");
  s.Authenticated = false;
  // Without authentication only the base is left and the title is emptied.
  EXPECT_EQ(DesktopCaptionFor(caption, s, title), "Jednotka");
  EXPECT_EQ(title, "");
  EXPECT_EQ(DesktopCaptionFor("Jednotka", TNyAffinityState(), title), "Jednotka");
  // Cut at the first " - " only.
  EXPECT_EQ(DesktopCaptionFor("A-B - C - D", TNyAffinityState(), title), "A-B");
}

TEST(RightsBox, KeywordsWithCommentsAndNoSecrets) {
  TNyAffinityState s;
  s.Exists = true;
  s.Keywords = {{"debug", "1", ""}, {"role", "admin", "Role"}, {"token", "abc", ""}, {"Password", "x", ""}};
  // Each entry is prefixed by "\n". An entry with a comment reads "Comment/name=value", and the
  // entries named token and Password are left out.
  EXPECT_EQ(RightsText(s), "\ndebug=1\nRole/role=admin");
}

TEST(Tray, TipIsCutToSixtyTwoCharacters) {
  // Longer tips keep their first 62 characters; shorter ones are unchanged.
  EXPECT_EQ(TrayTip(std::string(70, 'a')), std::string(62, 'a'));
  EXPECT_EQ(TrayTip("raZorure"), "raZorure");
}

// Key returns true when an Enter completes a code; times are in milliseconds.
TEST(BarcodeReader, ThirtyMillisecondRule) {
  struct Case {
    const char* Name;
    std::vector<std::pair<char, std::uint32_t>> Keys;
    int Done;
    std::string Buffer;  // what is left
  };
  // The cases below show the timing rules. Keys 10 ms apart collect. After a 40 ms gap only the
  // later digits ("34") remain. A 0 key clears the buffer. Keys 200 ms apart, or an Enter on an
  // empty buffer, complete nothing. From 0xFFFFFFF8 to 2 is 10 ms in unsigned arithmetic. A
  // completed code stays in Buffer.
  const Case cases[] = {
      {"a code 10 ms apart", {{'1', 1000}, {'2', 1010}, {'3', 1020}, {'4', 1030}, {'\r', 1040}}, 1, "1234"},
      {"a 40 ms gap starts anew", {{'1', 1000}, {'2', 1010}, {'3', 1050}, {'4', 1060}, {'\r', 1070}}, 1, "34"},
      {"a letter clears", {{'1', 1000}, {'2', 1010}, {0, 1015}, {'4', 1020}}, 0, "4"},
      {"a slow typist never completes", {{'1', 1000}, {'2', 1200}, {'\r', 1400}}, 0, ""},
      {"Enter on nothing", {{'\r', 1000}, {'\r', 1010}}, 0, ""},
      {"the tick wraps", {{'1', 0xFFFFFFF8u}, {'2', 2}, {'\r', 12}}, 1, "12"},
  };
  for (const Case& c : cases) {
    TNyBarcodeReader r;
    int done = 0;
    for (auto [ch, t] : c.Keys) done += r.Key(ch, t) ? 1 : 0;
    EXPECT_EQ(done, c.Done) << c.Name;
    EXPECT_EQ(r.Buffer, c.Buffer) << c.Name;
  }
}

TEST(DebugRequest, KeptInAPrivateSettingsFolder) {
  const std::string base = FsMakeUniqueDir((std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") +
                                           "/dbgreq-");
  ASSERT_FALSE(base.empty());
  const std::string old = FsGetEnv("XDG_CONFIG_HOME");
  setenv("XDG_CONFIG_HOME", base.c_str(), 1);
  // With XDG_CONFIG_HOME set to the scratch base, the file lies in a settings folder that
  // DebugRequestFile creates with mode 0700.
  const std::string file = DebugRequestFile();
  EXPECT_EQ(file, base + "/raZorure/debugrequest.xml");
  struct stat st {};
  ASSERT_EQ(::stat((base + "/raZorure").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder others may enter is refused.
  ::chmod((base + "/raZorure").c_str(), 0755);
  // Once the folder is opened to mode 0755, an empty path is returned.
  EXPECT_EQ(DebugRequestFile(), "");
  if (old.empty())
    unsetenv("XDG_CONFIG_HOME");
  else
    setenv("XDG_CONFIG_HOME", old.c_str(), 1);
  EXPECT_NE(DefaultDebugRequest().find("<job _select="), std::string::npos);
  // Removes the scratch base with its settings folder.
  std::system(("rm -rf '" + base + "'").c_str());
}

}  // namespace
}  // namespace ny
