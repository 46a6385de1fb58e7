// The Qt user-interface services under the offscreen platform.
#include <QApplication>
#include <QBuffer>
#include <QCalendarWidget>
#include <QLocale>
#include <QImage>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include "platform/text/Cp1250.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/QtUiServices.h"
#include "platform/ui/UiServices.h"

using namespace ny;

namespace {

// Runs Act on the modal dialog that the next show() opens.
template <class W, class F>
void OnNextModal(F Act) {
  // A zero-delay timer queued now fires only once show() is inside its modal loop, so
  // activeModalWidget() is then the new dialog; a failed ASSERT leaves only this lambda.
  QTimer::singleShot(0, [Act] {
    auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
    ASSERT_NE(w, nullptr);
    Act(w);
  });
}

}  // namespace

TEST(Cp1250Qt, EveryByteCrossesToQtAndBack) {
  std::string all;
  // Bytes 1 to 255 are each converted to a QString and back, and must come back unchanged.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(FromQt(ToQt(all)), all);
  EXPECT_EQ(ToQt("Řeřicha"_cp), QString::fromUtf8("Řeřicha"));
  // The first character has a byte in the code page; the two others fall back to '?'.
  EXPECT_EQ(FromQt(QString::fromUtf8("€ Ж 😀")), "\x80 ? ?");  // outside the code page: '?'
}

TEST(QtDialogs, MessageButtonsGiveTheScriptsResults) {
  struct Case {
    unsigned Buttons;
    QMessageBox::StandardButton Click;
    // Result is the mr value that show() must return when Click is pressed.
    int Result;
  } cases[] = {{mbOK, QMessageBox::Ok, mrOk},          {mbOK | mbCancel, QMessageBox::Cancel, mrCancel},
               {mbYes | mbNo, QMessageBox::Yes, mrYes}, {mbYes | mbNo | mbCancel, QMessageBox::No, mrNo},
               {mbYes | mbNo, QMessageBox::NoButton, mrCancel}};
  for (const auto& c : cases) {
    QString text, caption;
    int buttons = 0;
    OnNextModal<QMessageBox>([&](QMessageBox* box) {
      text = box->text();
      caption = box->windowTitle();
      buttons = static_cast<int>(box->standardButtons());
      if (c.Click == QMessageBox::NoButton)
        box->reject();  // closed by Esc or the window's close button
      else
        box->button(c.Click)->click();
    });
    int during = -1;
    // During show(), ModalHost must count exactly one open modal; the observer saves the count at
    // the moment the modal begins.
    ModalHost::setObserver([&](bool Begin) { if (Begin) during = ModalHost::count(); });
    DialogAnswer a = Ui().Dialogs->show({DialogKind::Confirmation, std::string("Dotaz"_cp),
                                         std::string("Přepsat soubor?"_cp), "", c.Buttons});
    ModalHost::setObserver(nullptr);
    EXPECT_EQ(a.Result, c.Result) << c.Buttons;
    EXPECT_EQ(text, QString::fromUtf8("Přepsat soubor?"));
    EXPECT_EQ(caption, QString::fromUtf8("Dotaz"));
    EXPECT_EQ(during, 1);
    // The modal count is back to zero once show() returns, so each case starts clean.
    EXPECT_EQ(ModalHost::count(), 0);
  }
}

TEST(QtDialogs, InputReturnsTheTextInTheCodePage) {
  OnNextModal<QInputDialog>([](QInputDialog* d) {
    // The fourth request field is the initial text, converted from the code page to Qt.
    EXPECT_EQ(d->textValue(), QString::fromUtf8("Novák"));
    d->setTextValue(QString::fromUtf8("Dvořák"));
    d->accept();
  });
  DialogAnswer a = Ui().Dialogs->show({DialogKind::Input, "", std::string("Příjmení"_cp), std::string("Novák"_cp), mbOK});
  // The edited text comes back converted to the code page.
  EXPECT_EQ(a, (DialogAnswer{mrOk, std::string("Dvořák"_cp)}));
  OnNextModal<QInputDialog>([](QInputDialog* d) { d->reject(); });
  a = Ui().Dialogs->show({DialogKind::Input, "", "x", "y", mbOK});
  // After a rejected input dialog, the answer has mrCancel and empty text, and the initial text is
  // dropped.
  EXPECT_EQ(a, (DialogAnswer{mrCancel, ""}));
}

TEST(QtDialogs, TextEditsOrShowsTheTextWithTheProgramsLineBreaks) {
  OnNextModal<QDialog>([](QDialog* d) {
    auto* edit = d->findChild<QPlainTextEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_FALSE(edit->isReadOnly());
    // CRLF from the request becomes a plain newline in the editor.
    EXPECT_EQ(edit->toPlainText(), QString::fromUtf8("<a>Žák</a>\n<b/>"));
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Kurimo"));
    edit->setPlainText(QString::fromUtf8("<a>Řád</a>\n<c/>"));
    d->accept();
  });
  DialogAnswer a = Ui().Dialogs->show({DialogKind::Text, "Kurimo", "xml", std::string("<a>Žák</a>\r\n<b/>"_cp), mbOK | mbCancel});
  // On OK the newlines are turned back into CRLF, in the code page.
  EXPECT_EQ(a, (DialogAnswer{mrOk, std::string("<a>Řád</a>\r\n<c/>"_cp)}));
  // Cancelled: nothing comes back.
  OnNextModal<QDialog>([](QDialog* d) { d->reject(); });
  a = Ui().Dialogs->show({DialogKind::Text, "Kurimo", "xml", "<a/>", mbOK | mbCancel});
  // A cancelled text dialog returns no text.
  EXPECT_EQ(a, (DialogAnswer{mrCancel, ""}));
  // Shown only: read-only, with OK alone.
  OnNextModal<QDialog>([](QDialog* d) {
    EXPECT_TRUE(d->findChild<QPlainTextEdit*>()->isReadOnly());
    EXPECT_EQ(d->findChild<QDialogButtonBox*>()->standardButtons(), QDialogButtonBox::Ok);
    d->accept();
  });
  a = Ui().Dialogs->show({DialogKind::Text, "Kurimo-result", "xml", "<a/>", mbOK});
  EXPECT_EQ(a, (DialogAnswer{mrOk, ""}));
}

TEST(QtTrayIcon, KeepsTipAndIconAndReportsItsClicks) {
  auto tray = Ui().NewTrayIcon();
  // The tool tip is still stored and read back even though no tray can be shown.
  EXPECT_FALSE(tray->available());  // the offscreen platform has no panel
  tray->setToolTip("Žluťoučký kůň"_cp.data());
  EXPECT_EQ(tray->toolTip(), std::string("Žluťoučký kůň"_cp));
  QImage img(16, 16, QImage::Format_ARGB32);
  img.fill(Qt::red);
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  // setIcon takes encoded image bytes: PNG data that Qt can decode gives true, and bytes it cannot
  // decode give false.
  EXPECT_TRUE(tray->setIcon(std::string_view(png.constData(), png.size())));
  EXPECT_FALSE(tray->setIcon("no image"));
}

TEST(QtInputState, EscFollowsTheKeyEventsTheProgramReceives) {
  QLineEdit edit;
  edit.show();
  IInputState& in = *Ui().Input;
  EXPECT_FALSE(in.isDown(InputKey::Escape));
  // isDown() follows the key events the widget receives, so a press and release through QTest
  // switch Escape on and off.
  QTest::keyPress(&edit, Qt::Key_Escape);
  EXPECT_TRUE(in.isDown(InputKey::Escape));
  EXPECT_FALSE(in.isDown(InputKey::Shift));
  QTest::keyRelease(&edit, Qt::Key_Escape);
  EXPECT_FALSE(in.isDown(InputKey::Escape));
}

// With the Czech translations the widgets name months and days in Czech
// (the calendar's header, the date editors), while the process's C locale,
// under which the libraries write numbers, stays as it was.
TEST(QtCzech, CalendarNamesAreCzechAndTheCLocaleStays) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const QLocale saved;
  QtInstallCzechTranslations();
  EXPECT_EQ(QLocale().language(), QLocale::Czech);
  QCalendarWidget cal;
  cal.setSelectedDate(QDate(2023, 3, 15));
  // A new widget takes the default locale, so its names come from the Czech QLocale.
  EXPECT_EQ(cal.locale().standaloneMonthName(3), QString::fromUtf8("březen"));
  EXPECT_EQ(cal.locale().dayName(1, QLocale::ShortFormat), QString::fromUtf8("po"));
  EXPECT_EQ(cal.firstDayOfWeek(), Qt::Monday);
  // Installing the translations must leave the process's C locale untouched.
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.1f", 1.5);
  // "%.1f" still writes a decimal point, so the C numeric locale has not changed.
  EXPECT_STREQ(buf, "1.5");
  QLocale::setDefault(saved);
}
