// The application information, the about box and the splash.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "common/nyCommonQt.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "common/nyVersionInfo.h"
#include "desktop/shell/nyAbouts.h"
#include "desktop/shell/nyModalWait.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "platform/loop/EventLoop.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtLoop.h"
#include "platform/ui/UiFakes.h"
#include "scripting/nyScripts.h"
#include "scripting/nySeScripts.h"
#include "scripting/nyStds.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::ErrorOf;

// Returns the label's Qt text converted back with FromQt, so each check compares plain std::string
// values.
std::string Text(QLabel* L) { return FromQt(L->text()); }

// Each test starts from a clock pinned to 4 May 2031, which makes $(year) expand to 2031, and from
// Loop registered as the main event loop; the destructor undoes the setup in reverse order.
struct AboutsTest : ::testing::Test {
  AboutsTest() {
    LocalDateTime t;
    t.Year = 2031;
    t.Month = 5;
    t.Day = 4;
    Clock.setLocalTime(t);
    InitCommonWait();
    nyInstallQtHooks();
    InitForms();
    InitDesktopAccessories();
    SetMainEventLoop(&Loop);
  }
  // LoadAppInfo(nullptr) clears whatever LoadInfo loaded, so no test sees the information of the
  // one before it.
  ~AboutsTest() override {
    SetMainEventLoop(nullptr);
    LoadAppInfo(nullptr);
    DoneDesktopAccessories();
    DoneForms();
    nyRemoveQtHooks();
    DoneCommonWait();
  }
  // A desktop document whose current node is its "info" element.
  void LoadInfo(const std::string& Copyright, const std::string& Project = "Projekt") {
    TNyDocument doc(NyUnownedOwner);
    doc.SetXmlString("<desktop><info><project>" + Project + "</project><module>Modul</module>"
                     "<description>Popis</description><version>2.5</version><copyright>" + Copyright +
                     "</copyright><company>Firma</company><user>$(user)</user></info></desktop>");
    // The access path is set before LoadAppInfo is handed the document.
    doc.DocAccessPath("/desktop/info");
    LoadAppInfo(&doc);
  }

  // These members are built before the constructor body runs, so setLocalTime changes the clock
  // that is already in use. Loop is still alive when the destructor body clears the main event
  // loop.
  ManualClock Clock{1000};
  ScopedClock UseClock{Clock};
  FakeScreen Screen;
  // The fake screen is the only service given; the other slots stay null.
  ScopedUiServices Services{UiServices{&Screen, nullptr, nullptr, nullptr, nullptr}};
  QtLoop Loop;
};

TEST_F(AboutsTest, InfoMacros) {
  // The cases below show how the macros expand. An unknown macro vanishes ("$(foo)x" gives "x").
  // An unclosed "$(year" still expands ("a2031"). Names match in any case. Empty or cut macros
  // leave nothing. Text without "$(" is kept as it is, and a ")" after a closed macro stays.
  const std::string user = nyUserName(), computer = nyComputerName();
  const struct {
    std::string In, Out;
  } cases[] = {
      {std::string("© $(year) $(user)"_cp), std::string("© 2031 "_cp) + user},
      {"$(foo)x", "x"},
      {"a$(year", "a2031"},
      {"$(YEAR)-$(Computer)", "2031-" + computer},
      {"$()$(", ""},
      {"bez maker ()$", "bez maker ()$"},
      {"$(user))", user + ")"},
  };
  // Streaming the input names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(ExpandInfoMacros(c.In), c.Out) << c.In;
}

TEST_F(AboutsTest, TheBoxShowsTheInformationInItsOrder) {
  LoadInfo(std::string("© $(year) Firma"_cp));
  EXPECT_EQ(AppInfo().User, nyUserName());
  TAboutBox box(nullptr);
  box.Fill();
  EXPECT_EQ(box.Caption(), "O aplikaci ...");
  EXPECT_EQ(Text(box.Label1), "Modul");
  EXPECT_EQ(Text(box.Label2), "Popis");
  // The label joins the info's version with nyVersion() in parentheses.
  EXPECT_EQ(Text(box.Label3), "Verze: 2.5 (" + nyVersion() + ")");
  EXPECT_EQ(Text(box.Label5), "Firma");
  EXPECT_EQ(Text(box.Label7), std::string("Copyright: © 2031 Firma"_cp));
  EXPECT_EQ(Text(box.Label8), "Projekt");
  EXPECT_EQ(Text(box.Label4), nyUserName());
  EXPECT_EQ(box.Button1->text(), "OK");
  EXPECT_TRUE(box.Button1->isDefault());
  EXPECT_TRUE(box.ProgressBar1->isHidden());
  // top to bottom: module, bevel, description, version, company, copyright,
  // project, user
  box.Widget()->show();
  // Processing events lets the layout assign geometry before the tops are read.
  QApplication::processEvents();
  const QWidget* order[] = {box.Label1, box.Bevel1, box.Label2, box.Label3, box.Label5,
                            box.Label7, box.Label8, box.Label4, box.Button1};
  // Starting at 1, each widget's top must lie strictly below the previous one.
  for (std::size_t i = 1; i < std::size(order); ++i)
    EXPECT_LT(order[i - 1]->geometry().top(), order[i]->geometry().top()) << order[i]->objectName().toStdString();
  EXPECT_LT(box.Image1->geometry().right(), box.Label1->geometry().left());
  LoadAppInfo(nullptr);
  // After clearing, AppInfo equals a default-constructed TNyAppInfo.
  EXPECT_EQ(AppInfo(), TNyAppInfo{});
}

TEST_F(AboutsTest, TheAboutBoxIsModal) {
  LoadInfo("c");
  // The -1 stays if the timer never ran inside the dialog.
  int modalsSeen = -1;
  std::string shownModule;
  // ShowAboutBox blocks in its modal loop, so this zero-delay timer fires while the dialog is up.
  // It records what is shown and clicks Button1, without which the call would not return. A failed
  // ASSERT here only leaves the lambda.
  QTimer::singleShot(0, [&] {
    modalsSeen = ModalHost::count();
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    shownModule = FromQt(d->findChild<QLabel*>("Label1")->text());
    d->findChild<QPushButton*>("Button1")->click();
  });
  ShowAboutBox();
  EXPECT_EQ(modalsSeen, 1);
  EXPECT_EQ(shownModule, "Modul");
  EXPECT_EQ(ModalHost::count(), 0);
  // A count of zero shows that the closed box was freed.
  EXPECT_EQ(ApplicationComponent()->ComponentCount(), 0) << "the box was not released";
}

TEST_F(AboutsTest, TheSplashTakesTheProgressAndRefreshesItsLabels) {
  // Only this hook's target type is kept, so the test can check after nySplashEnd that the earlier
  // hook is back.
  TNyProgressEvent before = [](const std::string&, int) {};
  Hooks().WindowProgressHook = before;
  LoadInfo("c", std::string("První"_cp));
  nySplashStart();
  TAboutBox* s = SplashWindow();
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->Button1->isEnabled());
  EXPECT_TRUE(s->Widget()->isVisible());
  EXPECT_EQ(Text(s->Label8), std::string("První"_cp));
  // While the splash is open, a second splash or an about box throws.
  EXPECT_EQ(ErrorOf([] { nySplashStart(); }), "About box already active");
  EXPECT_EQ(ErrorOf([] { ShowAboutBox(); }), "About box already active");

  // Reloading the information updates the label of the splash that is already open.
  LoadInfo("c", std::string("Druhý"_cp));
  EXPECT_EQ(Text(s->Label8), std::string("Druhý"_cp));

  // A progress of 0 sets only the panel text; 1 then shows the bar with that value.
  nyAnimate("Krok", 0);
  EXPECT_EQ(Text(s->Panel5), "Krok");
  EXPECT_TRUE(s->ProgressBar1->isHidden());
  nyAnimate("Krok 2", 1);
  EXPECT_FALSE(s->ProgressBar1->isHidden());
  EXPECT_EQ(s->ProgressBar1->value(), 1);

  nySplashEnd();
  EXPECT_EQ(SplashWindow(), nullptr);
  EXPECT_EQ(ApplicationComponent()->ComponentCount(), 0);
  ASSERT_TRUE(Hooks().WindowProgressHook);
  // std::function has no equality, so the stored target types are compared instead.
  EXPECT_EQ(Hooks().WindowProgressHook.target_type(), before.target_type());
  nySplashEnd();  // nothing open: nothing happens
  Hooks().WindowProgressHook = nullptr;
}

TEST_F(AboutsTest, AScriptShowsTheSplash) {
  nyStdsInit();
  InitSeScripts();
  std::string panel;
  int bar = -1;
  bool visible = false;
  // By the time the script returns, nySplashEnd has closed the splash, so its state can only be
  // sampled from this hook while the script runs.
  Hooks().DesktopProgressHook = [&](const std::string&, int) {
    if (TAboutBox* s = SplashWindow()) {
      panel = Text(s->Panel5);
      bar = s->ProgressBar1->value();
      visible = s->ProgressBar1->isVisible();
    }
  };
  std::string out;
  const std::string e = ErrorOf([&] {
    nyRunScriptString(
        std::string("program T;\nuses NyStd;\nbegin\n  nySplashStart;\n  nyAnimate('Načítám', 40);\n  nySplashEnd;\n"
        "  WriteLn('hotovo');\nend."_cp),
        "", out);
  });
  Hooks().DesktopProgressHook = nullptr;
  DoneSeScripts();
  EXPECT_EQ(e, "");
  // Only the first six characters are compared, so the line end WriteLn adds does not matter.
  EXPECT_EQ(out.substr(0, 6), "hotovo");
  EXPECT_EQ(panel, std::string("Načítám"_cp));
  EXPECT_EQ(bar, 40);
  EXPECT_TRUE(visible);
  EXPECT_EQ(SplashWindow(), nullptr);
}

}  // namespace
}  // namespace ny
