/*
 * Tests the fake dialog service and the display-less service defaults. ScriptedDialogs answers
 * each shown dialog from a queue of expectations filled by chained expect() calls, and writes
 * every mismatch, overrun or unmet expectation into the text of problems(). Every show() passes
 * through ModalHost, whose observer and count are process-wide. ScopedUiServices installs a
 * UiServices set for its scope, and members left null fall back to the defaults.
 */
#include "platform/ui/UiFakes.h"

#include <gtest/gtest.h>

#include "platform/core/Exceptions.h"

using namespace ny;

TEST(ScriptedDialogs, AnswersInOrderAndNamesEveryDialogThatWentAstray) {
  ScriptedDialogs d;
  d.expect(DialogKind::Confirmation, "Ulozit", {mrYes, ""})
      .expect(DialogKind::Input, "Jmeno", {mrOk, "Karel"})
      .expect(DialogKind::Warning, "", {mrOk, ""})
      .expect(DialogKind::Information, "navic", {mrOk, ""});
  std::vector<bool> modal;
  ModalHost::setObserver([&](bool Begin) { modal.push_back(Begin); });

  EXPECT_EQ(d.show({DialogKind::Confirmation, "", "Ulozit zmeny?", "", mbYes | mbNo}), (DialogAnswer{mrYes, ""}));
  EXPECT_EQ(d.show({DialogKind::Input, "", "Jmeno uzivatele", "", mbOK}), (DialogAnswer{mrOk, "Karel"}));
  // Unmet expectations show up in problems() while the script is still running, not only at the
  // end.
  EXPECT_TRUE(d.problems().find("Information") != std::string::npos);  // still expected
  // a dialog of another kind than the next expected one takes its place
  EXPECT_THROW(d.show({DialogKind::Error, "", "Chyba", "", mbOK}), Exception);
  EXPECT_EQ(d.show({DialogKind::Information, "", "navic", "", mbOK}).Result, mrOk);
  // one after the script ran out
  EXPECT_THROW(d.show({DialogKind::Information, "", "jeste", "", mbOK}), Exception);

  // Only two problems: the second has no "where" part because nothing was left to expect.
  EXPECT_EQ(d.problems(),
            "unexpected dialog: Error \"Chyba\" where Warning \"\" was expected\n"
            "unexpected dialog: Information \"jeste\"\n");
  // shown() keeps all five dialogs, the two that threw among them.
  EXPECT_EQ(d.shown().size(), 5u);
  // every dialog opened and closed through the modal host, also those that raised
  EXPECT_EQ(modal, (std::vector<bool>{true, false, true, false, true, false, true, false, true, false}));
  EXPECT_EQ(ModalHost::count(), 0);
  ModalHost::setObserver(nullptr);
}

TEST(ScriptedDialogs, AnExpectedDialogThatNeverCameIsAProblem) {
  ScriptedDialogs d;
  d.expect(DialogKind::Error, "Spojeni", {mrOk, ""});
  // An expectation that was never used is reported without any show() call.
  EXPECT_EQ(d.problems(), "expected dialog never shown: Error \"Spojeni\"\n");
}

TEST(UiServices, WithoutADisplayTheDefaultsAnswerPlainly) {
  // An empty UiServices gives the defaults: a zero screen rectangle, no key down, dialogs that
  // throw and a tray that stays hidden after show().
  ScopedUiServices none{UiServices{}};
  EXPECT_EQ(Ui().Screen->bounds(), ScreenRect{});
  EXPECT_FALSE(Ui().Input->isDown(InputKey::Shift));
  EXPECT_THROW(Ui().Dialogs->show({}), Exception);
  auto tray = Ui().NewTrayIcon();
  EXPECT_FALSE(tray->available());
  tray->show();
  EXPECT_FALSE(tray->visible());

  FakeScreen screen;
  FakeInputState keys;
  ScopedUiServices fakes{UiServices{&screen, &keys, nullptr, nullptr}};
  keys.press(InputKey::Shift);
  EXPECT_TRUE(Ui().Input->isDown(InputKey::Shift));
  EXPECT_FALSE(Ui().Input->isDown(InputKey::Control));
  // 984 is the fixed work-area height that FakeScreen reports.
  EXPECT_EQ(Ui().Screen->workArea().Height, 984);
  EXPECT_THROW(Ui().Dialogs->show({}), Exception);  // still the default
}
