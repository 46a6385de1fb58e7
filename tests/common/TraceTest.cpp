/*
 * Checks how trace text reaches the hook set by SetTraceOutputHook and the progress hooks in
 * Hooks(). nyTrace turns a leading '+' or '-' into level 1 or -1 and strips it, turns text
 * starting with ESC into empty text at kTraceClear, and sends nothing for an empty string.
 * nyTraceBegin and nyTraceEnd pass their text unchanged. nyAnimate traces first, then feeds the
 * window hook and then the desktop hook, and those still run with no trace hook set.
 */
#include "common/nyCommonTrace.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace ny;

namespace {
// Logs each (text, level) in Calls and a tagged entry in Order, so progress hooks added later
// append to the same Order and the interleaving shows.
struct Recorder {
  std::vector<std::pair<std::string, int>> Calls;
  std::vector<std::string> Order;  // which target saw what, in order
  Recorder() {
    SetTraceOutputHook([this](const std::string& t, int l) {
      Calls.emplace_back(t, l);
      Order.push_back("trace:" + t);
    });
  }
  // The hooks are process-wide, so clearing all three keeps lambdas that capture this object from
  // running after it is gone.
  ~Recorder() {
    SetTraceOutputHook(nullptr);
    Hooks().WindowProgressHook = nullptr;
    Hooks().DesktopProgressHook = nullptr;
  }
};
}  // namespace

TEST(Trace, PrefixBecomesTheLevel) {
  struct Case { std::string in; std::string text; int level; } cases[] = {
      {"+Finding desktop", "Finding desktop", 1},
      {"-desktop found", "desktop found", -1},
      {"plain text", "plain text", 0},
      {"+", "", 1},
      {"-x", "x", -1},
      {"\x1B" "anything", "", kTraceClear},
      {"x", "x", 0},
  };
  for (const auto& c : cases) {
    Recorder r;
    nyTrace(c.in);
    ASSERT_EQ(r.Calls.size(), 1u) << c.in;
    EXPECT_EQ(r.Calls[0], std::make_pair(c.text, c.level)) << c.in;
  }
  Recorder r;
  nyTrace("");
  EXPECT_TRUE(r.Calls.empty());
}

TEST(Trace, BeginAndEndCallTheHookEvenForEmptyTexts) {
  Recorder r;
  nyTraceBegin("");
  nyTraceEnd("");
  nyTraceBegin("+kept");
  {
    // The first text goes at level 1 on construction and the second at -1 when the scope closes.
    TraceStep step("Loading", "loaded");
  }
  EXPECT_EQ(r.Calls, (std::vector<std::pair<std::string, int>>{
                         {"", 1}, {"", -1}, {"+kept", 1}, {"Loading", 1}, {"loaded", -1}}));
}

TEST(Trace, AnimateTracesThenFeedsWindowThenDesktop) {
  Recorder r;
  Hooks().WindowProgressHook = [&](const std::string& s, int p) {
    r.Order.push_back("window:" + s + ":" + std::to_string(p));
  };
  Hooks().DesktopProgressHook = [&](const std::string& s, int p) {
    r.Order.push_back("desktop:" + s + ":" + std::to_string(p));
  };
  nyAnimate("+Running VevavoVazove", 0);
  EXPECT_EQ(r.Order, (std::vector<std::string>{"trace:Running VevavoVazove", "window:+Running VevavoVazove:0",
                                               "desktop:+Running VevavoVazove:0"}));
  EXPECT_EQ(r.Calls[0].second, 1);
}

TEST(Trace, WithoutTheTraceLogTracingIsSilentButProgressStillShows) {
  SetTraceOutputHook(nullptr);
  std::vector<std::string> shown;
  Hooks().WindowProgressHook = [&](const std::string& s, int p) { shown.push_back(s + ":" + std::to_string(p)); };
  nyTrace("+nobody listens");
  nyTraceBegin("x");
  nyAnimate("Step", 40);
  EXPECT_EQ(shown, (std::vector<std::string>{"Step:40"}));
  Hooks().WindowProgressHook = nullptr;
}

TEST(Trace, AHookTargetsExceptionReachesTheCaller) {
  SetTraceOutputHook([](const std::string&, int) { throw std::runtime_error("target failed"); });
  EXPECT_THROW(nyTrace("text"), std::runtime_error);
  SetTraceOutputHook(nullptr);
}
