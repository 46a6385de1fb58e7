// Help keys on a real X server (Xvfb), pressed by xdotool, so that they go
// through the toolkit's shortcut handling as a person's keys do: F1 over a
// highlighted menu item asks for that item's help even while a form with
// its own F1 shortcut (its field help) holds the focus.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/frames/nyDesktopLinks.h"
#include "desktop/frames/nyForms.h"
#include "desktop/frames/nyHelpSystem.h"
#include "desktop/views/nyViewFrames.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtActions.h"

namespace ny {
namespace {

int Xdotool(const std::string& Args) { return std::system(("xdotool " + Args + " >/dev/null 2>&1").c_str()); }

// Waits up to a few seconds, handling events, until Done.
template <class F>
bool WaitFor(F Done) {
  QElapsedTimer t;
  t.start();
  while (!Done() && t.elapsed() < 5000) QTest::qWait(20);
  return Done();
}

class HelpKeysOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool missing";
    InitForms();
    InitHelpSystem();
    DesktopLinks().ShowHelp = [this](const std::string& K) { Shown.push_back(K); };
    Main = new TNyForm(nullptr);
    Main->SetCaption("Help keys");
    SetMainForm(Main);
    QWidget* w = Main->Widget();
    w->resize(500, 300);
    auto* layout = new QVBoxLayout(w);
    auto* bar = new QMenuBar(w);
    layout->setMenuBar(bar);
    // The form: a view with a field and the view's F1 action.
    FormView = new QWidget(w);
    auto* formLayout = new QVBoxLayout(FormView);
    Field = new QLineEdit(FormView);
    formLayout->addWidget(Field);
    layout->addWidget(FormView);
    Root = TMenuItem::MakeRoot(Main, bar);
    Main->SetMainMenu(Root);
    File = new TNyMenuItem(Main);
    File->SetCaption("Soubor");
    Root->Add(File);
    Open = new TNyMenuItem(Main);
    Open->SetCaption("Otevřít");
    Open->Help = "open-topic";
    File->Add(Open);
    FormActions = new TActionList(Main);
    FieldHelp = new TAction(Main);
    FieldHelp->SetCaption("Nápověda k poli");
    FieldHelp->SetShortCut(112);  // F1
    FieldHelp->OnExecute = [this](TObject*) { Shown.push_back("form-field-help"); };
    FieldHelp->SetActionList(FormActions);
  }
  void TearDown() override {
    if (!Main) return;
    SetMainForm(nullptr);
    TObject::Free(Main);
    DesktopLinks() = {};
    DoneHelpSystem();
    DoneForms();
  }
  // Shows the window with the field focused, opens File with Open
  // highlighted and presses F1 with xdotool.
  void F1OverOpen() {
    QWidget* w = Main->Widget();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_EQ(Xdotool("windowfocus --sync " + std::to_string(w->winId())), 0);
    w->activateWindow();
    Field->setFocus();
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Field; }));
    // F1 in the form itself is the form's.
    ASSERT_EQ(Xdotool("key F1"), 0);
    ASSERT_TRUE(WaitFor([&] { return !Shown.empty(); }));
    EXPECT_EQ(Shown, std::vector<std::string>{"form-field-help"});
    Shown.clear();
    auto* menu = qobject_cast<QMenu*>(File->MenuWidget());
    ASSERT_NE(menu, nullptr);
    menu->popup(w->mapToGlobal(QPoint(20, 40)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    menu->setActiveAction(Open->QtAction());
    QTest::qWait(100);
    ASSERT_EQ(Xdotool("key F1"), 0);
    WaitFor([&] { return !Shown.empty(); });
    QTest::qWait(100);
    menu->hide();
  }

  TNyForm* Main = nullptr;
  QWidget* FormView = nullptr;
  QLineEdit* Field = nullptr;
  TMenuItem* Root = nullptr;
  TNyMenuItem *File = nullptr, *Open = nullptr;
  TActionList* FormActions = nullptr;
  TAction* FieldHelp = nullptr;
  std::vector<std::string> Shown;
};

// The form's F1 acts while the focus is in the form (a view's list) or
// anywhere in its window (a dialog's list); in both cases an open menu keeps
// F1 for the highlighted item.
TEST_F(HelpKeysOnX, F1OverAMenuItemShowsTheItemsTopicWhileAFormHasItsOwnF1) {
  AttachActionList(FormActions, FormView, false);
  F1OverOpen();
  EXPECT_EQ(Shown, std::vector<std::string>{"open-topic"});
}

TEST_F(HelpKeysOnX, F1OverAMenuItemWinsOverAWindowWideF1) {
  AttachActionList(FormActions, Main->Widget(), true);
  F1OverOpen();
  EXPECT_EQ(Shown, std::vector<std::string>{"open-topic"});
}

}  // namespace
}  // namespace ny
