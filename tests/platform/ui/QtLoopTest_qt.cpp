#include "platform/ui/QtLoop.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "tests/platform/loop/EventLoopContract.h"
#include "platform/text/Cp1250.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/QtGuard.h"
#include "platform/ui/UiServices.h"

using namespace ny;

namespace {
struct QtMaker {
  static std::unique_ptr<EventLoop> Make(Clock& C) { return std::make_unique<QtLoop>(&C); }
};

// The messages that reached the loop's exception handler.
std::vector<std::string>& Catch(QtLoop& Loop, std::vector<std::string>& Caught) {
  Loop.setExceptionHandler([&Caught](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      Caught.push_back(x.what());
    }
  });
  return Caught;
}
}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Qt, EventLoopContract, QtMaker);

TEST(QtLoop, TimersAndIdleGoOnInsideAMessageBoxAndAQuitFromAnotherThreadClosesIt) {
  {
  QtLoop loop;
  int ticks = 0, idleInModal = 0, closed = 0;
  std::thread quitter;
  loop.addTimer(5, [&] {
    ++ticks;
    // once the box has seen timer ticks and idle passes, another thread quits
    if (ticks >= 3 && ModalHost::count() == 1 && !quitter.joinable())
      quitter = std::thread([&] { loop.quit(3); });
  });
  loop.setIdleHook([&] {
    if (QApplication::activeModalWidget()) ++idleInModal;
  });
  loop.post([&] {
    DialogRequest r;
    r.Kind = DialogKind::Confirmation;
    r.Caption = "Potvrzení"_cp;
    r.Text = "Uložit změny?"_cp;
    r.Buttons = mbYes | mbNo;
    DialogAnswer a = Ui().Dialogs->show(r);
    EXPECT_EQ(a.Result, mrCancel);  // closed without a button
    ++closed;
  });
  EXPECT_EQ(loop.run(), 3);
  quitter.join();
  EXPECT_EQ(closed, 1);
  EXPECT_GE(ticks, 3);
  EXPECT_GE(idleInModal, 1);
  EXPECT_EQ(ModalHost::count(), 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }

  // Qt forgets the quit: a later loop runs and its dialogs open again.
  QtLoop again;
  bool shown = false;
  again.post([&] {
    QTimer::singleShot(0, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        shown = true;
        box->button(QMessageBox::Ok)->click();
      }
    });
    Ui().Dialogs->show({DialogKind::Information, "", std::string("Hotovo"_cp), "", mbOK});
    again.quit(0);
  });
  EXPECT_EQ(again.run(), 0);
  EXPECT_TRUE(shown);
}

TEST(QtLoop, QuitEndsAMenuOrDialogOpenedByQtItself) {
  QtLoop loop;
  int result = -2;
  loop.post([&] {
    QDialog d;
    loop.post([&] { loop.quit(5); });
    result = d.exec();  // Qt's own nested loop
  });
  EXPECT_EQ(loop.run(), 5);
  EXPECT_EQ(result, QDialog::Rejected);
}

TEST(QtLoop, RealClockTimersTickThroughOnePreciseQtTimer) {
  QtLoop loop;
  int fast = 0, slow = 0;
  loop.addTimer(2, [&] { ++fast; });
  auto slowId = loop.addTimer(3, [&] { ++slow; });
  EXPECT_TRUE(loop.runModal([&] { return fast >= 5 && slow >= 3; }));
  loop.removeTimer(slowId);
  int seen = slow;
  EXPECT_TRUE(loop.runModal([&] { return fast >= 15; }));
  EXPECT_EQ(slow, seen);
}

TEST(QtLoop, ATaskSlotOrEventThatRaisesReachesTheHandlerOnceAndTheLoopGoesOn) {
  QtLoop loop;
  std::vector<std::string> caught;
  Catch(loop, caught);
  int after = 0;

  // a slot, connected through the guard
  QPushButton button;
  QObject::connect(&button, &QPushButton::clicked, &button,
                   QtGuarded([] { throw Exception("from a slot"); }));
  // an event override that forgot its guard: the application's net takes it
  struct Raising : QObject {
    bool event(QEvent* E) override {
      if (E->type() == QEvent::User) throw std::runtime_error("from an event");
      return QObject::event(E);
    }
  } raising;

  loop.post([] { throw std::runtime_error("from a task"); });
  loop.post([&] { button.click(); });
  loop.post([&] { QCoreApplication::postEvent(&raising, new QEvent(QEvent::User)); });
  ny::EventLoop::TimerId id = 0;
  id = loop.addTimer(1, [&] {
    loop.removeTimer(id);
    throw std::runtime_error("from a timer");
  });
  loop.post([&] { ++after; });
  EXPECT_TRUE(loop.runModal([&] { return caught.size() == 4 && after == 1; }));
  loop.processPending();
  std::sort(caught.begin(), caught.end());
  EXPECT_EQ(caught, (std::vector<std::string>{"from a slot", "from a task", "from a timer", "from an event"}));
  EXPECT_EQ(after, 1);
}

TEST(QtLoop, ATaskBoundToAWidgetThatIsGoneIsDropped) {
  QtLoop loop;
  int ran = 0;
  auto* parent = new QWidget;
  auto* child = new QPushButton(parent);
  auto* kept = new QWidget;
  loop.postTo(child, [&] { child->setText("x"); ++ran; });  // would be a use after free
  loop.postTo(kept, [&] { ++ran; });
  delete parent;  // Qt deletes the child with it
  loop.processPending();
  EXPECT_EQ(ran, 1);
  delete kept;
}

TEST(QtLoop, IdleIsNotRunByProcessPendingNorTwiceForOneBurst) {
  QtLoop loop;
  int idle = 0, tasks = 0;
  loop.setIdleHook([&] { ++idle; });
  for (int i = 0; i < 100; ++i) loop.post([&] { ++tasks; });
  loop.processPending();
  EXPECT_EQ(tasks, 100);
  EXPECT_EQ(idle, 0);
  for (int i = 0; i < 100; ++i) loop.post([&] { ++tasks; });
  EXPECT_TRUE(loop.runModal([&] { return tasks == 200 && idle == 2; }));
  // start + one burst of a hundred tasks
  loop.processPending();
  EXPECT_EQ(idle, 2);
}

// A wait for an outside answer runs a local Qt loop (as a read of the
// browser page does): while it holds the loop's work, Qt delivers its own
// events but no task, timer tick or idle pass of the program runs; they
// all run once the hold ends.
TEST(QtLoop, ALocalQtLoopInsideAHoldRunsNothingOfTheProgram) {
  QtLoop loop;
  int tasks = 0, ticks = 0, idle = 0, observed = 0, inHold = 0;
  loop.setIdleHook([&] { ++idle; });
  const IdleObserverId observer = AddIdleObserver([&] { ++observed; });
  const EventLoop::TimerId timer = loop.addTimer(2, [&] { ++ticks; });
  loop.processPending();  // on a loaded machine the first tick may come here
  const int ticksBefore = ticks, idleBefore = idle, observedBefore = observed;
  {
    HoldLoopWork hold;
    loop.post([&] { ++tasks; });
    QEventLoop wait;
    bool qtRan = false;
    QTimer::singleShot(30, &wait, [&] {
      qtRan = true;
      wait.quit();
    });
    wait.exec(QEventLoop::ExcludeUserInputEvents);
    EXPECT_TRUE(qtRan);
    inHold = tasks + (ticks - ticksBefore) + (idle - idleBefore) + (observed - observedBefore);
  }
  EXPECT_EQ(inHold, 0);
  EXPECT_TRUE(loop.runModal([&] { return tasks == 1 && ticks > ticksBefore && observed > observedBefore; }));
  loop.removeTimer(timer);
  RemoveIdleObserver(observer);
}

TEST(QtStart, QtSeesNoSwitchesAndNumbersStayWithAPoint) {
  // the tests run with "-reverse -style=x" after the test switches (see the
  // test folder's CMakeLists.txt); Qt's own parser would turn the layout
  EXPECT_EQ(QCoreApplication::arguments().size(), 1);
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", 1.5);
  EXPECT_STREQ(text, "1.5");
}
