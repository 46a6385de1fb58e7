// The text dialog on a real X server (Xvfb): found by its caption with
// xdotool, grabbed with ImageMagick and checked to show more than one
// colour. NY_SCREENSHOT_DIR keeps the shots.
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "desktop/dialogs/nyDlgs.h"
#include "desktop/frames/nyForms.h"
#include "desktop/text/nySynEditFrames.h"
#include "desktop/text/nyTextEdits.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtUiServices.h"
#include "tests/support/XvfbShot.h"

namespace ny {
namespace {

class TextEditOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallQtUiServices();
    InstallTextEditView();
    InitForms();
  }
  void TearDown() override {
    DoneForms();
    RemoveTextEditView();
  }
  // While the dialog is up: Prepare runs on it, then it is found by
  // TitlePattern (an xdotool pattern), grabbed into the shot Name and
  // closed with Storno.
  static void ShootWhenUp(const std::string& TitlePattern, const std::string& Name, test::XvfbShot& Shot,
                          std::function<void(TNyTextEditForm&)> Prepare = nullptr) {
    QTimer::singleShot(0, qApp, [&Shot, TitlePattern, Name, Prepare] {
      QWidget* w = QApplication::activeModalWidget();
      ASSERT_NE(w, nullptr);
      auto* form = dynamic_cast<TNyTextEditForm*>(TNyForm::FromWidget(w));
      EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
      if (form && Prepare) Prepare(*form);
      QTest::qWait(400);
      const std::string id = test::XvfbFindWindow(TitlePattern);
      EXPECT_NE(id, "") << TitlePattern;
      if (!id.empty()) test::XvfbGrab(id, Name, Shot);
      static_cast<QDialog*>(w)->done(mrCancel);
    });
  }
};

TEST_F(TextEditOnX, ErrorReportShowsMaximisedByItsCaption) {
  std::string report = "Chyba: Soubor nelze otevřít\r\nModul: Faktury\r\nŘádek: 42\r\n";
  for (int i = 0; i < 40; ++i) report += "  at Stack frame " + std::to_string(i) + "\r\n";
  test::XvfbShot shot;
  ShootWhenUp("Informace o chybě \\[raZorure\\]", "dlgViewString", shot, [](TNyTextEditForm& F) {
    EXPECT_TRUE(F.Widget()->isMaximized());
  });
  EXPECT_FALSE(dlgViewString(Utf8ToCp1250("Informace o chybě [raZorure]"), Utf8ToCp1250(report), ".txt",
                             nyefMaximized));
  ASSERT_FALSE(shot.Image.isNull());
  EXPECT_TRUE(test::ManyColours(shot.Image));
}

TEST_F(TextEditOnX, ScriptWithGutterAndLineColours) {
  const std::string script =
      "program Faktury;\n"
      "{ Součet faktur za měsíc }\n"
      "var\n"
      "  I, Suma: Integer;\n"
      "  Text: String;\n"
      "begin\n"
      "  Suma := 0;\n"
      "  for I := 1 to 12 do\n"
      "    Suma := Suma + I * $10;\n"
      "  Text := 'Celkem: ' + IntToStr(Suma); // výsledek\n"
      "  if Suma > 100 then\n"
      "    dlgOk(Text);\n"
      "end.\n";
  std::string s = Utf8ToCp1250(script);
  test::XvfbShot shot;
  ShootWhenUp("Skript Faktury", "synedit-pascal", shot, [](TNyTextEditForm& F) {
    TNySynEditFrame* f = F.NySynEditFrame1;
    f->SynEditShowNumbersAction->Execute();  // numbers on: the gutter shows
    f->OnLineMark = [](TObject*, int Line, bool& Marked) { Marked = Line == 11; };
    f->SetExecutionLine(8);
    f->SetCaretXY({5, 9});
  });
  EXPECT_FALSE(dlgEditString("Skript Faktury", s, "pas", 0));
  ASSERT_FALSE(shot.Image.isNull());
  EXPECT_TRUE(test::ManyColours(shot.Image));
}

}  // namespace
}  // namespace ny
