// The modal wait window through nyModalWait, on the manual clock: the event
// loop moves the clock to its next timer whenever it would wait.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "common/nyCommonQt.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/frames/nyForms.h"
#include "desktop/shell/nyModalWait.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "platform/loop/EventLoop.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/QtLoop.h"
#include "platform/ui/UiFakes.h"
#include "platform/ui/UiServices.h"

namespace ny {
namespace {

struct ModalWaitTest : ::testing::Test {
  ModalWaitTest() {
    Screen.Bounds = {0, 0, 1280, 800};
    InitCommonWait();
    nyInstallQtHooks();
    InitForms();
    InitDesktopAccessories();
    SetMainEventLoop(&Loop);
  }
  ~ModalWaitTest() override {
    SetMainEventLoop(nullptr);
    DoneDesktopAccessories();
    DoneForms();
    nyRemoveQtHooks();
    DoneCommonWait();
  }
  std::int64_t Elapsed() const { return Clock.now() - Start; }

  ManualClock Clock{1000};
  ScopedClock UseClock{Clock};
  FakeScreen Screen;
  ScopedUiServices Services{UiServices{&Screen, nullptr, nullptr, nullptr, nullptr}};
  QtLoop Loop;
  std::int64_t Start = Clock.now();
};

TEST_F(ModalWaitTest, AQuickWaitNeverComesIntoView) {
  // done at the first poll: no window at all
  int polls = 0;
  EXPECT_TRUE(nyModalWait("Rychle", false, 5000, [&](bool, bool& Done, bool&, bool& Result) {
    ++polls;
    EXPECT_EQ(ActiveModalWait(), nullptr);
    Done = Result = true;
  }));
  EXPECT_EQ(polls, 1);

  // done within 250 ms: the window stays off the screen
  bool sawWindow = false;
  EXPECT_FALSE(nyModalWait("Skoro", false, 5000, [&](bool, bool& Done, bool&, bool& Result) {
    if (TModalWaitFrm* w = ActiveModalWait()) {
      sawWindow = true;
      EXPECT_FALSE(w->MovedIntoView());
      EXPECT_FALSE(w->Widget()->isVisible());
      EXPECT_LT(w->Widget()->x() + w->Widget()->width(), 1);
      EXPECT_LT(w->Widget()->y() + w->Widget()->height(), 1);
    }
    Done = Elapsed() >= 240;
    Result = false;
  }));
  EXPECT_TRUE(sawWindow);
  EXPECT_GE(Elapsed(), 240);
  EXPECT_EQ(ActiveModalWait(), nullptr);
}

TEST_F(ModalWaitTest, AnAnswerHandedOverEndsTheWaitBeforeTheNextTick) {
  // The first poll sets off the answer, which a reader thread hands to the
  // main loop; the window takes it as soon as the loop has run it: the
  // (manual) clock, which only a tick of the window's timer would move on,
  // stands still.
  bool sent = false, answered = false, sawWindow = false;
  EXPECT_TRUE(nyModalWait(std::string("Odpověď"_cp), false, 60000, [&](bool, bool& Done, bool&, bool& Result) {
    if (!sent) {
      sent = true;
      std::thread([&] { MainEventLoop()->post([&] { answered = true; }); }).join();
    }
    sawWindow = sawWindow || ActiveModalWait();
    Done = Result = answered;
  }));
  EXPECT_TRUE(sawWindow);
  EXPECT_EQ(Elapsed(), 0);
}

TEST_F(ModalWaitTest, TwelveSecondsShowTwelveFacesInTurn) {
  std::vector<int> faces;
  QPoint shownAt;
  EXPECT_TRUE(nyModalWait("Dlouho", false, 60000, [&](bool, bool& Done, bool&, bool& Result) {
    if (TModalWaitFrm* w = ActiveModalWait()) {
      if (w->ClockFace() >= 0 && (faces.empty() || faces.back() != w->ClockFace())) faces.push_back(w->ClockFace());
      if (w->MovedIntoView()) shownAt = w->Widget()->pos();
    }
    Done = Result = Elapsed() >= 12000;
  }));
  ASSERT_EQ(faces.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(faces[i], i);
  // 1.5 times its size from the bottom-right corner
  EXPECT_EQ(shownAt, QPoint(1280 - 405 * 3 / 2, 800 - 60 * 3 / 2));
}

TEST_F(ModalWaitTest, StornoOnlyTellsThePoll) {
  // "Storno" (by Esc) reaches the poll as Abort; the poll decides
  std::vector<bool> aborts;
  EXPECT_FALSE(nyModalWait(std::string("Přeruš"_cp), true, 60000, [&](bool Abort, bool& Done, bool&, bool& Result) {
    aborts.push_back(Abort);
    TModalWaitFrm* w = ActiveModalWait();
    if (w && aborts.size() == 5) {
      EXPECT_TRUE(w->Button1->isEnabled());
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      EXPECT_TRUE(w->FormKeyDown(&esc));
    }
    Done = aborts.size() == 8;
    Result = !Abort;
  }));
  ASSERT_EQ(aborts.size(), 8u);
  EXPECT_FALSE(aborts[4]);
  EXPECT_TRUE(aborts[5]);

  // without AllowAbort the button is disabled and Esc does nothing
  aborts.clear();
  EXPECT_TRUE(nyModalWait(std::string("Nepřeruš"_cp), false, 60000, [&](bool Abort, bool& Done, bool&, bool& Result) {
    aborts.push_back(Abort);
    TModalWaitFrm* w = ActiveModalWait();
    if (w && aborts.size() == 3) {
      EXPECT_FALSE(w->Button1->isEnabled());
      QTest::keyClick(w->Widget(), Qt::Key_Escape);
      w->Button1->click();
    }
    Done = aborts.size() == 6;
    Result = !Abort;
  }));
  for (bool a : aborts) EXPECT_FALSE(a);
}

TEST_F(ModalWaitTest, TheDeadlineEndsTheWaitAndRestartRearmsIt) {
  EXPECT_FALSE(nyModalWait("Do limitu", false, 1000, [&](bool, bool& Done, bool&, bool& Result) {
    Done = false;
    Result = true;  // the deadline gives False whatever the poll said
  }));
  EXPECT_GE(Elapsed(), 1000);
  EXPECT_LT(Elapsed(), 1100);

  Start = Clock.now();
  bool restarted = false;
  EXPECT_FALSE(nyModalWait("Znovu", false, 1000, [&](bool, bool& Done, bool& Restart, bool&) {
    Done = false;
    if (!restarted && Elapsed() >= 800) Restart = restarted = true;
  }));
  EXPECT_GE(Elapsed(), 1800);
  EXPECT_LT(Elapsed(), 1900);

  EXPECT_THROW(ShowModalWait("x", false, -1, [](bool, bool&, bool&, bool&) {}), ERangeError);
}

TEST_F(ModalWaitTest, ShowsProgressAndANestedWaitPolls) {
  std::string progressText;
  Hooks().WindowProgressHook = [&](const std::string& T, int) { progressText = T; };
  const int depth = nyWaitCursorDepth();
  std::string label;
  int bar = -1;
  bool nestedSawHook = true, nestedDone = false;
  EXPECT_TRUE(nyModalWait(std::string("Načítám"_cp), false, 60000, [&](bool, bool& Done, bool&, bool& Result) {
    TModalWaitFrm* w = ActiveModalWait();
    if (!w) return;
    label = FromQt(w->Label1->text());
    if (Elapsed() < 300) return;
    nyAnimate("", 40);
    bar = w->ProgressBar1->value();
    EXPECT_TRUE(QtBusyCursorShown());
    // the nested wait polls without a window of its own
    nestedDone = nyModalWait(std::string("Vnořeno"_cp), false, 5000, [&](bool, bool& D, bool&, bool& R) {
      nestedSawHook = nestedSawHook && Hooks().ModalWaitHook;
      EXPECT_EQ(ActiveModalWait(), w);
      D = R = true;
    });
    Done = Result = true;
  }));
  EXPECT_EQ(label, std::string("Načítám"_cp));
  EXPECT_EQ(bar, 40);
  EXPECT_TRUE(nestedDone);
  EXPECT_FALSE(nestedSawHook);
  // everything is as it was
  EXPECT_TRUE(Hooks().ModalWaitHook);
  Hooks().WindowProgressHook("po", 0);
  EXPECT_EQ(progressText, "po");
  EXPECT_EQ(nyWaitCursorDepth(), depth);
  EXPECT_EQ(QtBusyCursorShown(), nyWaitCursorCurrent() == TNyCursor::crAppStart);
  Hooks().WindowProgressHook = nullptr;
}

// A window of the program that the user might type or click into during a
// wait: a button, a line edit and a window shortcut (F5).
struct OtherWindow {
  OtherWindow() {
    auto* col = new QVBoxLayout(&Window);
    Button = new QPushButton("Klik", &Window);
    Edit = new QLineEdit(&Window);
    col->addWidget(Button);
    col->addWidget(Edit);
    QObject::connect(Button, &QPushButton::clicked, [this] { ++Clicks; });
    Shortcut.setShortcut(Qt::Key_F5);
    Shortcut.setShortcutContext(Qt::ApplicationShortcut);
    Window.addAction(&Shortcut);
    QObject::connect(&Shortcut, &QAction::triggered, [this] { ++Shortcuts; });
    Window.show();
    Activate();
    Edit->setFocus();
  }
  void Activate() {
    Window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
  }
  // Clicks the button, types into the edit and presses the shortcut; true
  // when none of it got through.
  bool Refused() {
    const int clicks = Clicks, shortcuts = Shortcuts;
    const QString text = Edit->text();
    QTest::mouseClick(Button, Qt::LeftButton);
    QTest::keyClicks(Edit, "ab");
    QTest::keyClick(Edit, Qt::Key_F5);
    return Clicks == clicks && Shortcuts == shortcuts && Edit->text() == text && CloseRefused();
  }
  // The window manager asks the window to close.
  bool CloseRefused() {
    QCloseEvent close;
    QSpontaneKeyEvent::setSpontaneous(&close);
    qApp->notify(&Window, &close);  // as it comes from the window manager
    return !close.isAccepted() && Window.isVisible();
  }
  QWidget Window;
  QPushButton* Button = nullptr;
  QLineEdit* Edit = nullptr;
  QAction Shortcut{"Obnovit"};
  int Clicks = 0, Shortcuts = 0;
};

TEST_F(ModalWaitTest, OtherWindowsTakeNoInputWhileTheWaitRuns) {
  OtherWindow other;
  QTest::mouseClick(other.Button, Qt::LeftButton);  // it takes input before the wait
  EXPECT_EQ(other.Clicks, 1);
  std::vector<std::pair<bool, bool>> seen;  // (window in view, input refused)
  EXPECT_TRUE(nyModalWait("Blokuji", true, 60000, [&](bool, bool& Done, bool&, bool& Result) {
    // once a little after the start and once with the window in view (the
    // clock stands still while the loop has input to handle)
    TModalWaitFrm* w = ActiveModalWait();
    if (w && seen.size() == (Elapsed() >= 100) + (Elapsed() >= 400) - 1) {
      EXPECT_EQ(w->MovedIntoView(), w->Widget()->isVisible());
      seen.emplace_back(w->MovedIntoView(), other.Refused());
    }
    Done = Result = Elapsed() >= 500;
  }));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(false, true));  // before the window shows
  EXPECT_EQ(seen[1], std::make_pair(true, true));   // and with it in view
  // after the wait it takes input again (the window it had handed the
  // focus to on showing has gone)
  other.Activate();
  QTest::mouseClick(other.Button, Qt::LeftButton);
  QTest::keyClicks(other.Edit, "ab");
  QTest::keyClick(other.Edit, Qt::Key_F5);
  EXPECT_EQ(other.Clicks, 2);
  EXPECT_EQ(other.Shortcuts, 1);
  EXPECT_EQ(other.Edit->text(), "ab");
  EXPECT_FALSE(other.CloseRefused());
}

TEST_F(ModalWaitTest, EscAndStornoAbortBeforeAndAfterTheWindowShows) {
  OtherWindow other;
  // Esc typed into another window before the window shows
  std::vector<bool> aborts;
  bool pressed = false;
  EXPECT_FALSE(nyModalWait("Esc", true, 60000, [&](bool Abort, bool& Done, bool&, bool& Result) {
    aborts.push_back(Abort);
    if (Elapsed() >= 50 && !pressed) {
      pressed = true;
      EXPECT_FALSE(ActiveModalWait()->MovedIntoView());
      QTest::keyClick(other.Edit, Qt::Key_Escape);
    }
    Done = Abort || Elapsed() >= 1000;
    Result = !Abort;
  }));
  EXPECT_TRUE(aborts.back());
  EXPECT_LT(Elapsed(), 100);

  // a click on "Storno" once it is in view
  Start = Clock.now();
  EXPECT_FALSE(nyModalWait("Klik", true, 60000, [&](bool Abort, bool& Done, bool&, bool& Result) {
    TModalWaitFrm* w = ActiveModalWait();
    if (!Abort && w && w->MovedIntoView()) QTest::mouseClick(w->Button1, Qt::LeftButton);
    Done = Abort || Elapsed() >= 1000;
    Result = !Abort;
  }));
  EXPECT_GT(Elapsed(), 250);
  EXPECT_LT(Elapsed(), 300);
}

TEST_F(ModalWaitTest, EachWaitStartsAfresh) {
  // a long wait leaves progress, an abort and a turned clock behind
  EXPECT_FALSE(nyModalWait("Prvni", true, 60000, [&](bool Abort, bool& Done, bool&, bool& Result) {
    TModalWaitFrm* w = ActiveModalWait();
    if (Elapsed() >= 2500 && !Abort) {
      nyAnimate("Polovina", 50);
      w->Button1->click();
    }
    Done = Abort;
    Result = false;
  }));
  Start = Clock.now();
  int polls = 0;
  EXPECT_TRUE(nyModalWait("", false, 60000, [&](bool Abort, bool& Done, bool&, bool& Result) {
    TModalWaitFrm* w = ActiveModalWait();
    EXPECT_FALSE(Abort);
    if (++polls == 2) {
      EXPECT_EQ(FromQt(w->Label1->text()), "");
      EXPECT_EQ(w->ProgressBar1->value(), 0);
      EXPECT_FALSE(w->Button1->isEnabled());
      EXPECT_FALSE(w->MovedIntoView());
      EXPECT_FALSE(w->Widget()->isVisible());
      EXPECT_EQ(w->ClockFace(), -1);
    }
    Done = Result = polls == 2;
  }));
  EXPECT_EQ(polls, 2);
}

TEST_F(ModalWaitTest, ADialogOpenedDuringTheWaitKeepsItsInput) {
  // A handler that runs during the wait (a loop timer here) opens a modal
  // dialog: the wait window stays out of view and so does not shut it out;
  // it comes into view once the dialog has gone.
  QWidget dialog;
  dialog.setWindowModality(Qt::ApplicationModal);
  auto* ok = new QPushButton("OK", &dialog);
  int okClicks = 0;
  QObject::connect(ok, &QPushButton::clicked, [&] { ++okClicks; });
  bool viewDuringDialog = true;
  EventLoop::TimerId timer = 0;
  timer = Loop.addTimer(100, [&] {
    Loop.removeTimer(timer);
    ModalHost::run([&] {
      dialog.show();
      Loop.runModal([&] {
        if (Elapsed() >= 400 && okClicks == 0) {
          viewDuringDialog = ActiveModalWait()->MovedIntoView();
          QTest::mouseClick(ok, Qt::LeftButton);
        }
        return okClicks > 0;
      });
      dialog.hide();
      return 0;
    });
  });
  bool viewAfter = false;
  EXPECT_TRUE(nyModalWait("Dialog", false, 60000, [&](bool, bool& Done, bool&, bool& Result) {
    viewAfter = ActiveModalWait() && ActiveModalWait()->MovedIntoView();
    Done = Result = viewAfter;
  }));
  EXPECT_EQ(okClicks, 1);
  EXPECT_FALSE(viewDuringDialog);
  EXPECT_TRUE(viewAfter);
  EXPECT_GE(Elapsed(), 400);
}

TEST_F(ModalWaitTest, WhatThePollRaisesComesThroughAfterTheWindowWent) {
  nyWaitCursorOn();  // a busy stretch around the wait
  const int depth = nyWaitCursorDepth();
  EXPECT_THROW(nyModalWait("Chyba", false, 60000,
                           [&](bool, bool&, bool&, bool&) {
                             if (ActiveModalWait() && Elapsed() > 500) throw Exception("poll failed");
                           }),
               Exception);
  EXPECT_EQ(ActiveModalWait(), nullptr);
  EXPECT_FALSE(Hooks().WindowProgressHook);
  EXPECT_TRUE(Hooks().ModalWaitHook);
  EXPECT_EQ(nyWaitCursorDepth(), depth);
  EXPECT_TRUE(QtBusyCursorShown());
  nyWaitCursorOff();
  EXPECT_FALSE(QtBusyCursorShown());
}


// A text wider than the label (a database's long path) shows its start and
// its end, the file's name, with "…" between them, within the label; the
// whole text is the label's tool tip. A short text shows whole.
TEST_F(ModalWaitTest, ALongTextShowsItsStartAndItsEndWithinTheLabel) {
  const std::string longPath = "127.0.0.1/40123:/srv/firebird/" + std::string(80, 'x') + "/ucetnictvi.fdb";
  for (const std::string& text :
       {std::string("Dotaz do databáze "_cp) + longPath, std::string("Dotaz do databáze /db.fdb"_cp)}) {
    SCOPED_TRACE(text);
    QString shown, tip;
    int room = 0, width = 0;
    EXPECT_TRUE(nyModalWait(text, true, 60000, [&](bool, bool& Done, bool&, bool& Result) {
      TModalWaitFrm* w = ActiveModalWait();
      Done = Result = w && w->MovedIntoView();
      if (!Done) return;
      shown = w->Label1->text();
      tip = w->Label1->toolTip();
      room = w->Label1->contentsRect().width();
      width = w->Label1->fontMetrics().horizontalAdvance(shown);
    }));
    const QString whole = ToQt(text);
    EXPECT_EQ(FromQt(tip), text);
    EXPECT_GT(room, 100);
    EXPECT_LE(width, room);
    if (text.size() > 40) {
      EXPECT_TRUE(shown.startsWith(ToQt(std::string("Dotaz do datab"_cp)))) << FromQt(shown);
      EXPECT_TRUE(shown.endsWith(QStringLiteral("/ucetnictvi.fdb"))) << FromQt(shown);
      EXPECT_TRUE(shown.contains(QChar(0x2026))) << FromQt(shown);
    } else {
      EXPECT_EQ(shown, whole);
    }
  }
}

}  // namespace
}  // namespace ny
