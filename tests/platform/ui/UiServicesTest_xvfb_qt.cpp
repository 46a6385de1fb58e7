// The Qt user-interface services against a real X server (the xvfb tier:
// run through `xvfb-run -a` with the xcb platform and a 1280 x 1024 screen).
// Keys are held with xdotool, as a user holds them, and the services ask the
// X server, not the events the program saw.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/text/Cp1250.h"
#include "platform/ui/QtLoop.h"
#include "platform/ui/UiServices.h"

extern char** environ;

using namespace ny;

namespace {

// Runs a program with its arguments (no shell) and returns its exit status.
int RunProgram(std::vector<std::string> Args) {
  std::vector<char*> argv;
  for (auto& a : Args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(XvfbScreen, ReportsTheServersScreen) {
  ScreenRect b = Ui().Screen->bounds();
  EXPECT_EQ(b, (ScreenRect{0, 0, 1280, 1024}));
  ScreenRect w = Ui().Screen->workArea();
  EXPECT_LE(w.Width, b.Width);
  EXPECT_LE(w.Height, b.Height);
  EXPECT_GT(w.Width * w.Height, 0);
}

TEST(XvfbInputState, ModifiersHeldNowAreSeenWithoutAnyEvent) {
  struct Case {
    const char* Key;
    InputKey Held;
  } cases[] = {{"shift", InputKey::Shift}, {"ctrl", InputKey::Control}, {"alt", InputKey::Alt}};
  const InputKey all[] = {InputKey::Shift, InputKey::Control, InputKey::Alt};
  for (const auto& c : cases) {
    ASSERT_EQ(RunProgram({"xdotool", "keydown", c.Key}), 0) << "xdotool missing?";
    for (InputKey k : all) EXPECT_EQ(Ui().Input->isDown(k), k == c.Held) << c.Key;
    ASSERT_EQ(RunProgram({"xdotool", "keyup", c.Key}), 0);
    for (InputKey k : all) EXPECT_FALSE(Ui().Input->isDown(k)) << c.Key;
  }
}

// A message box with Czech text on a real screen. With NY_SCREENSHOT_DIR set
// the screen is written there (ImageMagick's import) while the box is up.
TEST(XvfbDialogs, AMessageBoxShowsTheCodePageText) {
  QtLoop loop;
  const char* dir = std::getenv("NY_SCREENSHOT_DIR");
  QString shown;
  loop.post([&] {
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
      shown = box->text();
      if (dir) {
        QTest::qWait(300);  // painted
        RunProgram({"import", "-window", "root", std::string(dir) + "/messagebox.png"});
      }
      box->button(QMessageBox::Yes)->click();
    });
    DialogAnswer a = Ui().Dialogs->show({DialogKind::Confirmation, std::string("Potvrzení"_cp),
                                         std::string("Příliš žluťoučký kůň úpěl ďábelské ódy. Uložit?"_cp), "",
                                         mbYes | mbNo});
    EXPECT_EQ(a.Result, mrYes);
    loop.quit(0);
  });
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(shown, QString::fromUtf8("Příliš žluťoučký kůň úpěl ďábelské ódy. Uložit?"));
}
