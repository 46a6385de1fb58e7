// The wait-cursor stack shown through Qt's override cursor.
#include <QCursor>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include "common/nyCommonQt.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"

using namespace ny;

namespace {

// The shape on top of Qt's override-cursor stack, or -1 when it is empty.
int OverrideShape() {
  const QCursor* c = QGuiApplication::overrideCursor();
  return c ? static_cast<int>(c->shape()) : -1;
}

struct QtWaitCursor : ::testing::Test {
  QtWaitCursor() {
    InitCommonWait();
    nyInstallQtHooks();
  }
  ~QtWaitCursor() override {
    nyRemoveQtHooks();
    DoneCommonWait();
  }
};

TEST_F(QtWaitCursor, NestedLevelsLeaveQtsOverrideStackAsTheyFoundIt) {
  const int busy = Qt::BusyCursor, none = -1;
  // an override of someone else's below ours stays untouched
  QGuiApplication::setOverrideCursor(QCursor(Qt::CrossCursor));
  const int cross = Qt::CrossCursor;
  struct Step {
    void (*Do)();
    int Shape;
  } steps[] = {
      {nyWaitCursorOn, busy},     {nyWaitCursorOn, busy},   {nyWaitCursorPush, cross},
      {nyWaitCursorOn, busy},     {nyWaitCursorOff, cross}, {nyWaitCursorPop, busy},
      {nyWaitCursorOff, busy},    {nyWaitCursorOff, cross},
  };
  int i = 0;
  for (const auto& s : steps) {
    s.Do();
    EXPECT_EQ(OverrideShape(), s.Shape) << "step " << i;
    ++i;
  }
  QGuiApplication::restoreOverrideCursor();
  EXPECT_EQ(OverrideShape(), none);

  // an unbalanced Off raises and leaves the stack empty
  EXPECT_ANY_THROW(nyWaitCursorOff());
  EXPECT_EQ(OverrideShape(), none);
}

TEST_F(QtWaitCursor, RemovingTheHooksTakesABusyCursorAway) {
  nyWaitCursorOn();
  EXPECT_EQ(OverrideShape(), static_cast<int>(Qt::BusyCursor));
  nyRemoveQtHooks();
  EXPECT_EQ(OverrideShape(), -1);
  nyWaitCursorOff();
  EXPECT_EQ(OverrideShape(), -1);
}

}  // namespace
