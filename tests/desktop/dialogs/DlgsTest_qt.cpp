// The script dialogs' real widgets, offscreen, driven by key and mouse
// events from a timer while the dialog is up.
#include <QApplication>
#include <QCalendarWidget>
#include <QColorDialog>
#include <QListWidget>
#include <QTimeEdit>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "common/nyCommonWait.h"
#include "desktop/dialogs/nyDlgViews.h"
#include "common/nyHooks.h"
#include "desktop/dialogs/nyDlgs.h"
#include "documents/nyDocuments.h"
#include "documents/nyImages.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtUiServices.h"

namespace ny {
namespace {

// DlgWidgets builds the real dialog widgets offscreen: SetUp installs the Qt UI services, then the
// dialog views, then the wait-cursor state; TearDown removes the views and the wait state again,
// so a test that removes the views itself must put them back before it ends.
class DlgWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallQtUiServices();
    InstallDlgViews();
    InitCommonWait();
  }
  void TearDown() override {
    RemoveDlgViews();
    DoneCommonWait();
  }
  // Runs Act on the modal dialog as soon as it is up.
  static void WhenUp(std::function<void(QWidget*)> Act) {
    // A zero-delay single shot is posted to the event loop and runs only once the dialog call that
    // follows WhenUp is spinning its modal loop; a direct call would find no modal widget yet. Act
    // is captured by value because the lambda outlives this call.
    QTimer::singleShot(0, qApp, [Act] {
      QWidget* w = QApplication::activeModalWidget();
      // ASSERT_NE returns only from this lambda, so Act is skipped but the failure is still
      // recorded.
      ASSERT_NE(w, nullptr);
      Act(w);
    });
  }
  template <class T>
  static T* Child(QWidget* W, const char* Name) {
    // findChild searches all descendants by object name; EXPECT rather than ASSERT lets the caller
    // go on with nullptr while the failure names the missing child.
    T* c = W->findChild<T*>(Name);
    EXPECT_NE(c, nullptr) << Name;
    return c;
  }
};

// The data-server client reaches the text dialog through its hook while
// the dialog views are installed.
TEST_F(DlgWidgets, TheTextDialogOfDebugEditingIsOfferedWhileTheViewsAreInstalled) {
  using Fn = bool (*)(const std::string&, std::string&, const std::string&, bool);
  // target<Fn>() gives a pointer only when the std::function holds exactly a plain Fn, so this
  // proves the hook is nyEditTextDialog itself and not some wrapper.
  const Fn* offered = Hooks().EditTextDialogHook.target<Fn>();
  ASSERT_NE(offered, nullptr);
  EXPECT_EQ(*offered, &nyEditTextDialog);
  RemoveDlgViews();
  // An empty std::function tests false: removing the views clears the hook.
  EXPECT_FALSE(Hooks().EditTextDialogHook);
  // Reinstalled so TearDown finds the views as SetUp left them.
  InstallDlgViews();
}

TEST_F(DlgWidgets, MessageBoxAnswersItsButtonsAndCancelForEscOrCloseBox) {
  // Esc answers dbCancel even though the box offers only OK.
  WhenUp([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  EXPECT_EQ(dlgMessage("Hotovo", dtInformation, dbOK), dbCancel);

  // Closing the window through its close box answers dbCancel too.
  WhenUp([](QWidget* w) { w->close(); });
  EXPECT_EQ(dlgYesNoCancel("x"), dbCancel);

  WhenUp([](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Varování"));
    auto* prompt = Child<QLabel>(w, "Prompt");
    // Plain-text format means "<b>x</b>" is shown literally, tags and all, not as bold.
    EXPECT_EQ(prompt->textFormat(), Qt::PlainText);
    EXPECT_EQ(prompt->text(), "<b>x</b>");
    EXPECT_NE(w->findChild<QLabel*>("Icon"), nullptr);
    QStringList captions;
    // Captions are collected from every push button so the whole set and its order Yes, No, No to
    // all, Help are checked at once.
    for (auto* b : w->findChildren<QPushButton*>()) captions << b->text();
    EXPECT_EQ(captions, QStringList({"&Ano", "&Ne", QString::fromUtf8("Ne vš&em"), QString::fromUtf8("&Nápověda")}));
    QTest::mouseClick(Child<QPushButton>(w, "Button1024"), Qt::LeftButton);  // Help ends nothing
    QTest::mouseClick(Child<QPushButton>(w, "Button256"), Qt::LeftButton);
  });
  // The answer is dbNoToAll, from the second click, which proves the Help click left the dialog
  // open.
  EXPECT_EQ(dlgMessage("<b>x</b>", dtWarning, dbYes | dbNo | dbNoToAll | dbHelp), dbNoToAll);

  WhenUp([](QWidget* w) {
    EXPECT_EQ(w->findChild<QLabel*>("Icon"), nullptr);  // dtCustom
    QTest::keyClick(w, Qt::Key_Return);  // Yes is the default
  });
  // Return picked Yes, so dlgYesNo answers true; a modal count of 0 shows every message box above
  // released its modal registration.
  EXPECT_TRUE(dlgYesNo("Smazat?"));
  EXPECT_EQ(ModalHost::count(), 0);
}

TEST_F(DlgWidgets, LoginEnterMovesToTheFirstEmptyFieldThenAccepts) {
  // User and server start filled, password and pin empty; Return in the user field must move on to
  // the first empty field instead of accepting.
  std::string user = "karel", pwd, server = "db", pin;
  WhenUp([](QWidget* w) {
    // Named after the program: an empty title would let the window manager
    // show the file name of the program.
    EXPECT_EQ(w->windowTitle(), "raZorure");
    // With the prompt "!x" the heading shows "x", keeps the full "!x" as its tooltip and gets the
    // red background (255, 100, 100).
    auto* heading = Child<QLabel>(w, "Label5");
    EXPECT_EQ(heading->text(), "x");
    EXPECT_EQ(heading->toolTip(), "!x");
    EXPECT_EQ(heading->palette().color(QPalette::Window), QColor(255, 100, 100));
    // The server combo is disabled, and server still reads "db" after the dialog.
    EXPECT_FALSE(Child<QComboBox>(w, "ServerCombo")->isEnabled());
    auto* password = Child<QLineEdit>(w, "PasswordEdit");
    EXPECT_EQ(password->text(), "");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    QTest::keyClick(Child<QLineEdit>(w, "UserEdit"), Qt::Key_Return);
    // Still visible after Return in the user field: nothing was accepted yet.
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->focusWidget(), password);
    QTest::keyClicks(password, "tajne");
    // Return in the last empty field accepts; dlgLogin answers true and writes the typed "tajne"
    // into pwd.
    QTest::keyClick(password, Qt::Key_Return);
  });
  EXPECT_TRUE(dlgLogin("!x", user, pwd, server, pin, nullptr));
  EXPECT_EQ(pwd, "tajne");
  EXPECT_EQ(server, "db");
  EXPECT_EQ(user, "karel");
}

TEST_F(DlgWidgets, ChangePasswordOkFollowsItsRule) {
  // oldPwd comes in as "stare" but the old-password field still starts empty.
  std::string oldPwd = "stare", newPwd;
  WhenUp([](QWidget* w) {
    auto* ok = Child<QPushButton>(w, "OkButton");
    auto* old = Child<QLineEdit>(w, "OldPwdEdit");
    EXPECT_EQ(old->text(), "");  // never pre-filled
    // OK stays disabled with old "a", new "b" and an empty repeat, and with the mismatching repeat
    // "c"; it enables only once the repeat equals the new password "b".
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(old, "a");
    QTest::keyClicks(Child<QLineEdit>(w, "NewPwd1Edit"), "b");
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(Child<QLineEdit>(w, "NewPwd2Edit"), "c");
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClick(Child<QLineEdit>(w, "NewPwd2Edit"), Qt::Key_Backspace);
    QTest::keyClicks(Child<QLineEdit>(w, "NewPwd2Edit"), "b");
    EXPECT_TRUE(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  EXPECT_TRUE(nyChangePwdDlg("x", oldPwd, newPwd));
  // The typed old password "a" replaces the "stare" passed in.
  EXPECT_EQ(oldPwd, "a");
  EXPECT_EQ(newPwd, "b");
}

TEST_F(DlgWidgets, MultiSelectOpenDialogWritesTheTypedName) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The typed name in the dialog refers to this empty file inside the temporary directory.
  QFile f(dir.filePath("zprava.xml"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  TNyDocument data(NyUnownedOwner);
  // Settings document: multiselect on, the temporary directory as the initial directory, one XML
  // filter.
  data.SetXmlString("<d><multiselect>true</multiselect><initial-dir>" + FromQt(dir.path()) +
                    "</initial-dir><filters><filter><legend>XML</legend><mask>*.xml</mask></filter></filters></d>");
  // The cursor is left at /d, where dlgOpenFile reads its settings and writes result/filename
  // relative to it.
  data.DocAccessPath("/d");
  WhenUp([](QWidget* w) {
    // qWait keeps processing events for 100 ms so the file dialog has settled before the name is
    // typed.
    QTest::qWait(100);
    auto* name = Child<QLineEdit>(w, "fileNameEdit");
    QTest::keyClicks(name, "zprava.xml");
    QTest::keyClick(name, Qt::Key_Return);
  });
  EXPECT_TRUE(dlgOpenFile("Otevřít", &data));
  // Even in multiselect mode the result is the full path: directory, "/", typed name.
  EXPECT_EQ(data.Values("result/filename"), FromQt(dir.path()) + "/zprava.xml");
}

TEST_F(DlgWidgets, TimedOkClosesAtTheFirstTickOrAnswersOk) {
  // While useClock is in scope the dialogs read the manual clock, which moves only when advance is
  // called.
  ManualClock clock;
  ScopedClock useClock(clock);
  WhenUp([&clock](QWidget* w) {
    EXPECT_EQ(Child<QLabel>(w, "Label1")->text(), "Hotovo");
    // Advancing by one gives the dialog its first tick; with a timeout of 0 it closes there and
    // answers false.
    clock.advance(1);
  });
  EXPECT_FALSE(dlgTimedOk("Hotovo", 0));
  WhenUp([](QWidget* w) { QTest::mouseClick(Child<QPushButton>(w, "OkButton"), Qt::LeftButton); });
  // With a timeout of 10000 the OK click comes first and the answer is true.
  EXPECT_TRUE(dlgTimedOk("Hotovo", 10000));
}

TEST_F(DlgWidgets, DateDialogShowsTheDayAndRadioSelectChoosesByDoubleClick) {
  // The day number 45000 is shown by the calendar as QDate(2023, 3, 15); the next day is 45001.
  std::int32_t d = 45000;
  WhenUp([](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), "Datum");
    auto* cal = Child<QCalendarWidget>(w, "MonthCalendar1");
    EXPECT_EQ(cal->selectedDate(), QDate(2023, 3, 15));
    // Selecting the following day and pressing Return writes 45001 back to d.
    cal->setSelectedDate(QDate(2023, 3, 16));
    QTest::keyClick(w, Qt::Key_Return);
  });
  EXPECT_TRUE(dlgDate("Datum", d));
  EXPECT_EQ(d, 45001);

  // v starts at 5, outside the three options, so no radio button starts checked.
  std::int32_t v = 5;
  WhenUp([](QWidget* w) {
    QList<QAbstractButton*> radios;
    // inherits() matches the class name, so only radio buttons are kept, in the order of the
    // options "a", "b", "c".
    for (auto* b : w->findChildren<QAbstractButton*>())
      if (b->inherits("QRadioButton")) radios << b;
    ASSERT_EQ(radios.size(), 3);
    for (auto* b : radios) EXPECT_FALSE(b->isChecked());
    // Both clicks land at x = 6, mid-height, on the indicator itself rather than the label text.
    const QPoint onIndicator(6, radios[2]->height() / 2);
    // A single click only checks the button and the dialog stays up; the double click chooses and
    // closes.
    QTest::mouseClick(radios[2], Qt::LeftButton, {}, onIndicator);
    EXPECT_TRUE(radios[2]->isChecked());
    QTest::mouseDClick(radios[2], Qt::LeftButton, {}, onIndicator);
  });
  EXPECT_TRUE(dlgRadioSelect("Volba", "a\nb\nc", v));
  // v receives the zero-based index 2 of "c".
  EXPECT_EQ(v, 2);
}

TEST_F(DlgWidgets, DateTimeShowsDayAndTimeAndColourKeepsBgr) {
  // 45000.75 is day 45000 plus 0.75 of 24 hours, which the time edit shows as 18:00.
  double dt = 45000.75;
  WhenUp([](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Datum a čas"));
    EXPECT_EQ(Child<QCalendarWidget>(w, "MonthCalendar1")->selectedDate(), QDate(2023, 3, 15));
    auto* time = Child<QTimeEdit>(w, "DateTimePicker1");
    EXPECT_EQ(time->time(), QTime(18, 0));
    // 6:00 is 0.25 of a day, so dt becomes 45000.25 with the day unchanged.
    time->setTime(QTime(6, 0));
    QTest::keyClick(w, Qt::Key_Return);
  });
  EXPECT_TRUE(dlgDateTime(std::string("Datum a čas"_cp), dt));
  EXPECT_DOUBLE_EQ(dt, 45000.25);

  std::uint32_t c = 0x00FF8040;  // blue FF, green 80, red 40
  WhenUp([](QWidget* w) {
    auto* dlg = qobject_cast<QColorDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    // The BGR word is unpacked with the low byte as red: 0x40 red, 0x80 green, 0xFF blue.
    EXPECT_EQ(dlg->currentColor(), QColor(0x40, 0x80, 0xFF));
    dlg->setCurrentColor(QColor(1, 2, 3));
    dlg->accept();
  });
  EXPECT_TRUE(dlgColor(c));
  // QColor(1, 2, 3) packs back with red in the low byte: 0x00030201.
  EXPECT_EQ(c, 0x00030201u);
}

// Enter in the calendar's day grid, where the focus is, presses OK: the
// grid keeps no Enter to itself.
TEST_F(DlgWidgets, EnterInTheCalendarPressesOkInBothDateDialogs) {
  // Each case pairs a name for the failure message with the dialog call to run.
  struct Case {
    const char* Name;
    std::function<bool()> Run;
  };
  std::int32_t d = 45000;
  double dt = 45000.75;
  // The lambdas capture d and dt by reference, so the values both dialogs wrote are checked after
  // the loop.
  const Case cases[] = {
      {"Datum", [&] { return dlgDate("Datum", d); }},
      {"Datum a čas", [&] { return dlgDateTime(std::string("Datum a čas"_cp), dt); }},
  };
  for (const Case& c : cases) {
    WhenUp([](QWidget* w) {
      auto* cal = Child<QCalendarWidget>(w, "MonthCalendar1");
      cal->setSelectedDate(QDate(2023, 3, 16));
      // The day grid: the widget that holds the focus when the calendar has it.
      QWidget* grid = cal->focusProxy();
      EXPECT_NE(grid, nullptr);
      // Falls back to the calendar itself when it has no focus proxy.
      QTest::keyClick(grid ? grid : cal, Qt::Key_Return);
      // Were Enter lost, Esc ends the dialog so the test does not hang.
      if (QApplication::activeModalWidget() == w) static_cast<QDialog*>(w)->reject();
    });
    // Run answers true only when Return accepted; the reject fallback would make it false.
    EXPECT_TRUE(c.Run()) << c.Name;
  }
  // Each dialog moved one day: 45000 to 45001, and 45000.75 to 45001.75 with the 18:00 kept.
  EXPECT_EQ(d, 45001);
  EXPECT_DOUBLE_EQ(dt, 45001.75);
}

// The icon chooser marks the item of the icon's image, not its neighbour.
TEST_F(DlgWidgets, IconChooserPreselectsTheIconsOwnItem) {
  // InitImages starts the image server whose names fill the icon list; DoneImages ends it at the
  // close of the test.
  InitImages();
  std::string icon = "SUBMENU";
  WhenUp([](QWidget* w) {
    auto* list = Child<QListWidget>(w, "ListView1");
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->text(), "SUBMENU");
    // Choosing row 0 must answer the first name GetImageNames lists, so the list rows follow that
    // order.
    list->setCurrentRow(0);
    QTest::keyClick(w, Qt::Key_Return);
  });
  EXPECT_TRUE(dlgIcon("Ikona", icon));
  EXPECT_EQ(icon, FromQt(QString::fromStdString(ImageServer()->GetImageNames().at(0))));
  DoneImages();
}

// A dialog whose set-up throws leaves nothing behind: no window, no cursor
// level, no modal count.
TEST_F(DlgWidgets, SetUpThatThrowsLeavesNoWidgetAndNoCursorLevel) {
  // Depth of the wait cursor and the number of top-level widgets before any dialog, to compare
  // afterwards.
  const int depth = nyWaitCursorDepth();
  const auto before = QApplication::topLevelWidgets().size();
  // The observer is told true when a modal dialog begins; throwing there makes every dialog call
  // below fail during its set-up.
  ModalHost::setObserver([](bool Begin) {
    if (Begin) throw Exception("no modal windows now");
  });
  std::int32_t d = 45000;
  double dt = 0;
  // Each of the three dialog kinds must pass the Exception on to its caller.
  EXPECT_THROW(dlgDate("x", d), Exception);
  EXPECT_THROW(dlgDateTime("x", dt), Exception);
  EXPECT_THROW(dlgMessage("x", dtError, dbOK), Exception);
  // The observer is cleared before the checks so later dialogs are not made to fail.
  ModalHost::setObserver(nullptr);
  // Lets pending events run before the top-level widgets are counted.
  QApplication::processEvents();
  EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
  EXPECT_EQ(nyWaitCursorDepth(), depth);
  EXPECT_EQ(ModalHost::count(), 0);
  // A failed dialog writes nothing back: d keeps 45000.
  EXPECT_EQ(d, 45000);
}

// While a dialog is up the cursor is the normal one, even in a busy stretch.
TEST_F(DlgWidgets, TheCursorIsNormalWhileTheDialogIsUp) {
  // A busy stretch starts: the current cursor becomes crAppStart.
  nyWaitCursorOn();
  ASSERT_EQ(nyWaitCursorCurrent(), TNyCursor::crAppStart);
  WhenUp([](QWidget* w) {
    // While the modal dialog is up the cursor is crDefault despite the busy stretch.
    EXPECT_EQ(nyWaitCursorCurrent(), TNyCursor::crDefault);
    QTest::keyClick(w, Qt::Key_Escape);
  });
  std::int32_t d = 45000;
  EXPECT_FALSE(dlgDate("x", d));
  // After the dialog the busy cursor is back; nyWaitCursorOff then ends the stretch this test
  // opened.
  EXPECT_EQ(nyWaitCursorCurrent(), TNyCursor::crAppStart);
  nyWaitCursorOff();
}

}  // namespace
}  // namespace ny
