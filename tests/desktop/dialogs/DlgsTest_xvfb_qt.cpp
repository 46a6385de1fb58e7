// The script dialogs on a real X server (Xvfb): each is found by its Czech
// caption with xdotool, grabbed with ImageMagick and checked to show more
// than one colour. NY_SCREENSHOT_DIR keeps the shots.
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/nyCommonWait.h"
#include "desktop/dialogs/nyDlgViews.h"
#include "desktop/dialogs/nyDlgs.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtUiServices.h"
#include "tests/support/XvfbShot.h"

namespace ny {
namespace {

class DlgsOnX : public ::testing::Test {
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
  // While the dialog is up: finds it by Title, grabs it into the shot Name,
  // and closes it with Esc.
  static void ShootWhenUp(const std::string& TitleUtf8, const std::string& Name, test::XvfbShot& Shot) {
    QTimer::singleShot(0, qApp, [&Shot, TitleUtf8, Name] {
      QWidget* w = QApplication::activeModalWidget();
      ASSERT_NE(w, nullptr);
      EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
      QTest::qWait(300);
      const std::string id = test::XvfbFindWindow(TitleUtf8);
      EXPECT_NE(id, "") << TitleUtf8;
      if (!id.empty()) test::XvfbGrab(id, Name, Shot);
      QTest::keyClick(w, Qt::Key_Escape);
    });
  }
};

TEST_F(DlgsOnX, DateDialogIsFoundByItsCaptionAndShowsItsCalendar) {
  std::int32_t d = 45000;
  test::XvfbShot shot;
  ShootWhenUp("Datum splatnosti", "dlgDate", shot);
  EXPECT_FALSE(dlgDate("Datum splatnosti", d));
  ASSERT_FALSE(shot.Image.isNull());
  EXPECT_TRUE(test::ManyColours(shot.Image));
}

TEST_F(DlgsOnX, MessageAndLoginShowTheirCzechTexts) {
  test::XvfbShot message, login;
  ShootWhenUp("Potvrzení", "dlgMessage", message);
  EXPECT_EQ(dlgMessage(std::string("Uložit změny v dokumentu „Smlouva“?"_cp), dtConfirmation,
                       dbYes | dbNo | dbNoToAll | dbCancel),
            dbCancel);
  ASSERT_FALSE(message.Image.isNull());
  EXPECT_TRUE(test::ManyColours(message.Image));

  std::string user = std::string("Novák"_cp), pwd, server = std::string("Ostrý"_cp), pin;
  ShootWhenUp("raZorure", "dlgLogin", login);
  EXPECT_FALSE(dlgLogin(std::string("!Přihlášení k serveru Ostrý"_cp), user, pwd, server, pin, nullptr));
  ASSERT_FALSE(login.Image.isNull());
  EXPECT_TRUE(test::ManyColours(login.Image));
}

}  // namespace
}  // namespace ny
