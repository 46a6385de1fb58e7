// The type edit window on a real X server (Xvfb): it opens right below a
// field of a real window, and above it near the screen's bottom.
// NY_DESKTOP_SHOW_MS keeps each editor on the screen that long before it is
// accepted (to look at it).
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <functional>

#include "common/nyHooks.h"
#include "desktop/types/nyTypeFrames.h"
#include "desktop/types/nyTypes.h"
#include "documents/nyDocuments.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyScripts.h"
#include "tests/desktop/DesktopTestUtil.h"

namespace ny::test {
namespace {

void Settle() {
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QTest::qWait(10);
  }
}

TNyTypeEditForm* OpenEditForm() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = dynamic_cast<TNyTypeEditForm*>(TNyForm::FromWidget(w)))
      if (w->isVisible()) return f;
  return nullptr;
}

// Opens the editor for Field and accepts it with Enter once it was seen;
// answers the window's frame geometry.
QRect EditNextTo(QLineEdit* Field, const std::string& Type, std::string& Value, TNyDocument* Def = nullptr) {
  const QPoint tl = Field->mapToGlobal(QPoint(0, 0));
  const TRect r{tl.x(), tl.y(), tl.x() + Field->width(), tl.y() + Field->height()};
  QRect seen;
  QTimer::singleShot(0, [&] {
    Settle();
    TNyTypeEditForm* f = OpenEditForm();
    if (!f) {
      ADD_FAILURE() << "no edit window";
      return;
    }
    seen = f->Dialog()->frameGeometry();
    if (const char* ms = std::getenv("NY_DESKTOP_SHOW_MS")) QTest::qWait(std::atoi(ms));
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : f->Dialog();
    QTest::keyClick(target, Qt::Key_Return);
  });
  EXPECT_EQ(nyTypeEdit(r, Value, Type, Def, nullptr), 1);
  return seen;
}

TEST(TypeEditWindowOnX, OpensBelowTheFieldAndAboveItAtTheBottom) {
  InitCommonWait();
  InitTypes();
  SetHook(&NyHooks::ActiveOwnerHook, std::function<TComponent*()>([] { return static_cast<TComponent*>(nullptr); }));
  QtLoop loop;
  FakeScreen screen;
  screen.Bounds = {0, 0, 1280, 1024};
  ScopedUiServices services(UiServices{&screen, nullptr, nullptr, nullptr, nullptr});
  {
    QWidget window;
    window.setWindowTitle("raZorure");
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QString::fromUtf8("Datum narození:")));
    auto* date = new QLineEdit("15.03.2024");
    layout->addWidget(date);
    layout->addWidget(new QLabel(QString::fromUtf8("Částka:")));
    auto* money = new QLineEdit("1 234.50");
    layout->addWidget(money);
    layout->addStretch();
    window.setGeometry(80, 80, 420, 200);
    window.show();
    Settle();

    std::string v = "20240315";
    const QRect below = EditNextTo(date, "Date", v);
    const QPoint fieldBottom = date->mapToGlobal(QPoint(0, date->height()));
    EXPECT_EQ(below.topLeft(), fieldBottom);
    EXPECT_EQ(v, "20240315");

    v = "1234.5";
    EditNextTo(money, "Money", v);
    EXPECT_EQ(v, "1234.50");

    // Near the screen's bottom the editor opens above the field.
    window.move(80, 1024 - 160);
    Settle();
    v = "20240315";
    const QRect above = EditNextTo(date, "Date", v);
    EXPECT_EQ(above.bottom() + 1, date->mapToGlobal(QPoint(0, 0)).y());
  }
  Settle();
  SetHook(&NyHooks::ActiveOwnerHook, std::function<TComponent*()>());
  DoneTypes();
  DoneCommonWait();
}

}  // namespace
}  // namespace ny::test
