// The browser host's keyboard filter: which keys the page never gets, and
// the order in which the window, the frame and the page are asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/browser/nyDocHostUIHandler.h"
#include "platform/html/PageView.h"

namespace ny {
namespace {

TEST(DocHostUIHandler, BlockedKeys) {
  struct Case {
    int Vk;
    bool Blocked;
  } cases[] = {
      {116, true},  {127, false}, {33, true},  {34, true},  {36, false}, {35, false}, {13, true},
      {37, false},  {40, false},  {45, false}, {46, false}, {65, false}, {48, false}, {112, true},
      {126, true},  {128, true},  {135, true}, {136, false}, {93, true}, {229, true}, {255, false},
      {-1, false},  {256, false},
  };
  for (const Case& c : cases) EXPECT_EQ(DocHostBlockedKey(c.Vk), c.Blocked) << c.Vk;
}

TEST(DocHostUIHandler, ShortcutsFirstThenArrowsAndShiftEnterToThePageThenFrameThenBlocked) {
  std::vector<std::string> Asked;
  bool FormTakes = false, FrameTakes = false;
  auto Form = [&](std::int32_t K, std::uint8_t S) {
    Asked.push_back("form " + std::to_string(K) + "/" + std::to_string(S));
    return FormTakes;
  };
  auto Frame = [&](std::int32_t K, std::uint8_t S) {
    Asked.push_back("frame " + std::to_string(K) + "/" + std::to_string(S));
    return FrameTakes;
  };
  // Ctrl+Insert travels as Ctrl+C and runs the window's Ctrl+C.
  FormTakes = true;
  EXPECT_TRUE(DocHostTranslateAccelerator(45, pkCtrl, Form, Frame));
  EXPECT_EQ(Asked, (std::vector<std::string>{"form 67/2"}));
  // A key bound to the window never reaches the page, even a blocked one.
  Asked.clear();
  EXPECT_TRUE(DocHostTranslateAccelerator(116, 0, Form, Frame));
  EXPECT_EQ(Asked.size(), 1u);
  FormTakes = false;
  // Shift+Enter and arrows reach the page without asking the frame.
  Asked.clear();
  EXPECT_FALSE(DocHostTranslateAccelerator(13, pkShift, Form, Frame));
  EXPECT_FALSE(DocHostTranslateAccelerator(38, 0, Form, Frame));
  EXPECT_EQ(Asked, (std::vector<std::string>{"form 13/1", "form 38/0"}));
  // Plain Enter, F5 and Page Up are swallowed; Home and F16 reach the page.
  EXPECT_TRUE(DocHostTranslateAccelerator(13, 0, Form, Frame));
  EXPECT_TRUE(DocHostTranslateAccelerator(116, 0, Form, Frame));
  EXPECT_TRUE(DocHostTranslateAccelerator(33, 0, Form, Frame));
  EXPECT_FALSE(DocHostTranslateAccelerator(36, 0, Form, Frame));
  EXPECT_FALSE(DocHostTranslateAccelerator(127, 0, Form, Frame));
  // Ctrl+Insert without a Ctrl+C shortcut: Insert is not swallowed.
  EXPECT_FALSE(DocHostTranslateAccelerator(45, pkCtrl, Form, Frame));
  // The frame taking a key handles it.
  FrameTakes = true;
  EXPECT_TRUE(DocHostTranslateAccelerator(65, pkCtrl, Form, Frame));
  // Without anyone asked (no window, no frame) only the blocked set counts.
  EXPECT_TRUE(DocHostTranslateAccelerator(116, 0, {}, {}));
  EXPECT_FALSE(DocHostTranslateAccelerator(65, 0, {}, {}));
}

}  // namespace
}  // namespace ny
