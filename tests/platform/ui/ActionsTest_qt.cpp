// The QAction peer of the class library's actions: shortcuts of attached
// lists (a view's act only with the focus inside it, the main window's
// window-wide), key sequences, state kept in step, unlinking on free, and
// which actions the idle update reaches.
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/QtActions.h"
#include "platform/ui/QtLoop.h"

namespace ny {
namespace {

TEST(QtActions, KeySequences) {
  struct Row {
    TShortCut S;
    const char* Text;
  } rows[] = {
      {static_cast<TShortCut>(scCtrl | 0x73), "Ctrl+F4"}, {static_cast<TShortCut>(scShift | 0x2E), "Shift+Del"},
      {static_cast<TShortCut>(scAlt | 'A'), "Alt+A"},      {0x0D, "Return"},
      {static_cast<TShortCut>(scCtrl | scShift | '5'), "Ctrl+Shift+5"}, {0x21, "PgUp"},
  };
  for (const Row& r : rows) EXPECT_EQ(ShortCutToKeySequence(r.S).toString().toStdString(), r.Text) << r.Text;
  EXPECT_TRUE(ShortCutToKeySequence(0).isEmpty());
  EXPECT_TRUE(ShortCutToKeySequence(0xBA).isEmpty());
  // The menu texts of the class library both ways.
  EXPECT_EQ(ShortCutToText(static_cast<TShortCut>(scCtrl | 0x73)), "Ctrl+F4");
  EXPECT_EQ(TextToShortCut("shift+del"), scShift | 0x2E);
  EXPECT_EQ(TextToShortCut("Ctrl+"), 0);
}

TEST(QtActions, StateAndUnlinking) {
  QWidget host;
  QMenu menu;
  TActionList list(nullptr);
  auto* a = new TAction(nullptr);
  a->SetActionList(&list);
  a->SetCaption("Close");
  a->SetShortCut(scCtrl | 'W');
  a->SecondaryShortCuts().Add("Ctrl+F4");
  AttachActionList(&list, &host, false);
  QAction* q = QtActionOf(a);
  menu.addAction(q);
  EXPECT_EQ(q->text().toStdString(), "Close");
  EXPECT_EQ(q->shortcuts().size(), 2);
  a->SetEnabled(false);
  a->SetChecked(true);
  EXPECT_FALSE(q->isEnabled());
  EXPECT_TRUE(q->isChecked());
  ASSERT_EQ(host.actions().size(), 1);
  // Leaving the list leaves the host; freeing the action empties the menu.
  a->SetActionList(nullptr);
  EXPECT_TRUE(host.actions().isEmpty());
  EXPECT_EQ(menu.actions().size(), 1);
  TObject::Free(a);
  EXPECT_TRUE(menu.actions().isEmpty());
}

// The hooks asked before any action runs: from a menu's QAction as from a
// direct call; one that answers false stops the action before its update.
TEST(QtActions, HooksRunBeforeEveryActionAndCanStopIt) {
  TAction a(nullptr);
  std::vector<std::string> seen;
  a.OnUpdate = [&](TObject*) { seen.push_back("update"); };
  a.OnExecute = [&](TObject*) { seen.push_back("execute"); };
  bool allow = true;
  const int key = AddBeforeActionExecute([&](TBasicAction* A) {
    seen.push_back(A == &a ? "hook" : "other");
    return allow;
  });
  EXPECT_TRUE(a.Execute());
  TActionList list(nullptr);
  a.SetActionList(&list);
  QWidget host;
  AttachActionList(&list, &host, false);
  QtActionOf(&a)->trigger();
  EXPECT_EQ(seen, (std::vector<std::string>{"hook", "update", "execute", "hook", "update", "execute"}));
  seen.clear();
  allow = false;
  EXPECT_FALSE(a.Execute());
  EXPECT_EQ(seen, (std::vector<std::string>{"hook"}));
  RemoveBeforeActionExecute(key);
  seen.clear();
  EXPECT_TRUE(a.Execute());
  EXPECT_EQ(seen, (std::vector<std::string>{"update", "execute"}));
  a.SetActionList(nullptr);
}

TEST(QtActions, IdleUpdateReachesShownActions) {
  QWidget window;
  auto* bar = new QWidget(&window);
  TActionList list(nullptr);
  int shown = 0, hostOnly = 0;
  auto* a = new TAction(nullptr);
  a->OnUpdate = TActionEvent([&](TObject*) { ++shown; });
  auto* b = new TAction(nullptr);
  b->OnUpdate = TActionEvent([&](TObject*) { ++hostOnly; });
  b->SetActionList(&list);
  AttachActionList(&list, &window, true);
  bar->addAction(QtActionOf(a));
  UpdateActionsIdle();
  EXPECT_EQ(shown, 0);  // the window is hidden
  window.show();
  UpdateActionsIdle();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(hostOnly, 0);  // a shortcut alone does not show an action
  TObject::Free(a);
  TObject::Free(b);
}

// A client that counts how often the idle update asks it; it never shows
// its action.
class AskedLink : public TBasicActionLink {
 public:
  mutable int Asked = 0;
  bool ShowsAction() const override {
    ++Asked;
    return false;
  }
};

// Hidden to the tray: the idle passes that the program's timers bring look
// at no action (its clients are not even asked); the window shown again
// brings them up to date by itself, and so does a popup menu opened while
// the window is hidden.
TEST(QtActions, IdleUpdateWaitsWhileEveryWindowIsHidden) {
  QtLoop loop;
  InstallActionIdleUpdate();
  QWidget window;
  auto* bar = new QWidget(&window);
  TActionList list(nullptr);
  auto* a = new TAction(nullptr);
  int updates = 0;
  a->OnUpdate = TActionEvent([&](TObject*) { ++updates; });
  a->SetActionList(&list);
  AttachActionList(&list, &window, true);
  bar->addAction(QtActionOf(a));
  AskedLink asked;
  asked.SetAction(a);
  // Passes come only from ticks: a loud timer (a script's timer) and the
  // housekeeping one, which brings no update of its own.
  int loud = 0, quiet = 0;
  const auto loudTimer = loop.addTimer(5, [&] { ++loud; });
  const auto quietTimer = loop.addTimer(5, [&] { ++quiet; });
  loop.setTimerQuiet(quietTimer);

  window.show();
  ASSERT_TRUE(loop.runModal([&] { return updates > 0; }));
  window.hide();
  loop.processPending();
  updates = 0;
  asked.Asked = 0;
  const int from = loud;
  loop.runModal([&] { return loud >= from + 10; });
  EXPECT_EQ(updates, 0);
  EXPECT_EQ(asked.Asked, 0) << "a hidden program asks no client";

  // Shown again with only the housekeeping timer running: the showing
  // itself brings the update.
  loop.removeTimer(loudTimer);
  window.show();
  const int shownAt = quiet;
  loop.runModal([&] { return updates > 0 || quiet >= shownAt + 40; });
  EXPECT_GE(updates, 1);

  // Hidden again, the tray's menu open: its items are shown.
  window.hide();
  loop.processPending();
  updates = 0;
  QMenu tray;
  tray.addAction(QtActionOf(a));
  tray.popup(QPoint(10, 10));
  const int openedAt = quiet;
  loop.runModal([&] { return updates > 0 || quiet >= openedAt + 40; });
  EXPECT_GE(updates, 1);
  tray.hide();

  loop.removeTimer(quietTimer);
  RemoveActionIdleUpdate();
  asked.SetAction(nullptr);
  TObject::Free(a);
}

// Three views side by side in one window, each with Ctrl+F4, and the main
// window's own list.
TEST(QtActions, ShortcutsActInTheirView) {
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  QWidget* hosts[3];
  QLineEdit* edits[3];
  for (int i = 0; i < 3; ++i) {
    hosts[i] = new QWidget(&window);
    edits[i] = new QLineEdit(hosts[i]);
    layout->addWidget(hosts[i]);
  }
  auto* outside = new QLineEdit(&window);
  layout->addWidget(outside);

  int closed[3] = {0, 0, 0}, mainClose = 0, mainOther = 0;
  TActionList lists[3] = {TActionList(nullptr), TActionList(nullptr), TActionList(nullptr)};
  std::vector<TAction*> actions;
  for (int i = 0; i < 3; ++i) {
    auto* a = new TAction(nullptr);
    a->SetShortCut(scCtrl | 0x73);
    a->OnExecute = TActionEvent([&closed, i](TObject*) { ++closed[i]; });
    a->SetActionList(&lists[i]);
    actions.push_back(a);
    AttachActionList(&lists[i], hosts[i], false);
  }
  TActionList mainList(nullptr);
  auto* m1 = new TAction(nullptr);
  m1->SetShortCut(scCtrl | 0x73);
  m1->OnExecute = TActionEvent([&](TObject*) { ++mainClose; });
  m1->SetActionList(&mainList);
  auto* m2 = new TAction(nullptr);
  m2->SecondaryShortCuts().Add("Ctrl+F5");
  m2->OnExecute = TActionEvent([&](TObject*) { ++mainOther; });
  m2->SetActionList(&mainList);
  AttachActionList(&mainList, &window, true);

  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  edits[1]->setFocus();
  QTest::keyClick(edits[1], Qt::Key_F4, Qt::ControlModifier);
  EXPECT_EQ(closed[0], 0);
  EXPECT_EQ(closed[1], 1);
  EXPECT_EQ(closed[2], 0);
  EXPECT_EQ(mainClose, 0);

  edits[2]->setFocus();
  QTest::keyClick(edits[2], Qt::Key_F4, Qt::ControlModifier);
  EXPECT_EQ(closed[2], 1);

  // Outside every view the main window's action acts; a shortcut with no
  // menu item fires.
  outside->setFocus();
  QTest::keyClick(outside, Qt::Key_F4, Qt::ControlModifier);
  EXPECT_EQ(mainClose, 1);
  QTest::keyClick(outside, Qt::Key_F5, Qt::ControlModifier);
  EXPECT_EQ(mainOther, 1);

  // A disabled action does not act.
  actions[0]->SetEnabled(false);
  edits[0]->setFocus();
  QTest::keyClick(edits[0], Qt::Key_F4, Qt::ControlModifier);
  EXPECT_EQ(closed[0], 0);

  for (TAction* a : actions) TObject::Free(a);
  TObject::Free(m1);
  TObject::Free(m2);
}

// Views inside one another (a page in a form view on the desktop view),
// each with Ctrl+P: the innermost view that holds the focus acts.
TEST(QtActions, OfNestedViewsTheInnermostAroundTheFocusActs) {
  QWidget window;
  auto* outer = new QWidget(&window);
  auto* middle = new QWidget(outer);
  auto* inner = new QWidget(middle);
  auto* layout = new QHBoxLayout(&window);
  layout->addWidget(outer);
  auto* outerLayout = new QHBoxLayout(outer);
  auto* middleLayout = new QHBoxLayout(middle);
  auto* innerLayout = new QHBoxLayout(inner);
  QLineEdit* inOuter = new QLineEdit(outer);
  QLineEdit* inMiddle = new QLineEdit(middle);
  QLineEdit* inInner = new QLineEdit(inner);
  outerLayout->addWidget(inOuter);
  outerLayout->addWidget(middle);
  middleLayout->addWidget(inMiddle);
  middleLayout->addWidget(inner);
  innerLayout->addWidget(inInner);

  std::vector<std::string> printed;
  TActionList lists[3] = {TActionList(nullptr), TActionList(nullptr), TActionList(nullptr)};
  QWidget* hosts[3] = {outer, middle, inner};
  const char* names[3] = {"outer", "middle", "inner"};
  // Made innermost first: the order in which the views come says nothing.
  std::vector<TAction*> actions(3);
  for (int i = 2; i >= 0; --i) {
    auto* a = new TAction(nullptr);
    a->SetShortCut(scCtrl | 'P');
    a->OnExecute = TActionEvent([&printed, name = names[i]](TObject*) { printed.push_back(name); });
    a->SetActionList(&lists[i]);
    actions[static_cast<std::size_t>(i)] = a;
    AttachActionList(&lists[i], hosts[i], false);
  }
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  const struct {
    QLineEdit* Focus;
    const char* Acts;
  } cases[] = {{inInner, "inner"}, {inMiddle, "middle"}, {inOuter, "outer"}, {inInner, "inner"}};
  for (const auto& c : cases) {
    printed.clear();
    c.Focus->setFocus();
    QTest::keyClick(c.Focus, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(printed, std::vector<std::string>{c.Acts});
  }
  // A disabled inner action lets the next view out act.
  actions[2]->SetEnabled(false);
  printed.clear();
  inInner->setFocus();
  QTest::keyClick(inInner, Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(printed, std::vector<std::string>{"middle"});
  for (TAction* a : actions) TObject::Free(a);
}

}  // namespace
}  // namespace ny
