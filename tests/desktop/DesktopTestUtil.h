// Helpers of the desktop's widget tests: a frame that records what is asked
// of it, a main window with the three dock sites, and the idle pass.
#pragma once

#include <QApplication>
#include <QSplitter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/nyCommonWait.h"
#include "desktop/frames/nyDockFrames.h"
#include "desktop/frames/nyForms.h"
#include "desktop/frames/nyFrames.h"
#include "platform/ui/QtLoop.h"
#include "platform/ui/UiFakes.h"

namespace ny::test {

// What the frames were asked, in order ("Closed A", "CanClose B" ...).
inline std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

class TestFrame : public TNyFrame {
 public:
  TestFrame(TComponent* Owner, const std::string& Caption, TCloseAction Action = TCloseAction::caFree)
      : TNyFrame(Owner) {
    SetCaption(Caption);
    CloseAction = Action;
  }
  void Closed() override { Calls().push_back("Closed " + Caption()); }
  bool MouseWheel(bool Down, TShiftState) override {
    Calls().push_back(std::string(Down ? "WheelDown " : "WheelUp ") + Caption());
    return HandlesWheel;
  }
  bool CanClose(bool AppClosing) override {
    Calls().push_back("CanClose " + Caption() + (AppClosing ? " app" : ""));
    return MayClose;
  }
  void Activated() override { Calls().push_back("Activated " + Caption()); }

  bool HandlesWheel = false;
  bool MayClose = true;
};

// The main form with its left, client and right sites side by side.
struct MainWindow {
  TNyForm* Form = nullptr;
  TNyDockFrame* Left = nullptr;
  TNyDockFrame* Client = nullptr;
  TNyDockFrame* Right = nullptr;

  MainWindow() {
    Form = new TNyForm(nullptr);
    Form->SetCaption("raZorure");
    auto* layout = new QVBoxLayout(Form->Widget());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Form->Widget());
    layout->addWidget(splitter);
    auto site = [&](TAlign Align) {
      auto* s = new TNyDockFrame(Form);
      s->Align = Align;
      s->SetTabsOnTop(true);
      splitter->addWidget(s->Widget());
      return s;
    };
    Left = site(TAlign::alLeft);
    Client = site(TAlign::alClient);
    Right = site(TAlign::alRight);
    SetMainDockSites({Client, Right, Left});
    SetMainForm(Form);
  }
  ~MainWindow() { TObject::Free(Form); }
};

// Frees every deferred component and runs what was posted.
inline void IdlePasses() {
  for (int i = 0; i < 100 && DeferredFreeList() && DeferredFreeList()->Count() > 0; ++i) nyFreeDeferred();
  QApplication::processEvents();
  if (QtLoop* loop = QtLoop::current()) loop->processPending();
}

// Each widget test: the deferred free list, a Qt loop, a screen of 1280 × 800,
// and no frame left over afterwards.
struct DesktopTest : ::testing::Test {
  DesktopTest() {
    InitCommonWait();
    Screen.Bounds = {0, 0, 1280, 800};
    Screen.WorkArea = {0, 0, 1280, 760};
    Calls().clear();
  }
  ~DesktopTest() override {
    IdlePasses();
    EXPECT_TRUE(FrameList().empty()) << FrameList().size() << " frames left";
    DoneCommonWait();
  }
  FakeScreen Screen;
  ScopedUiServices Services{UiServices{&Screen, nullptr, nullptr, nullptr, nullptr}};
  QtLoop Loop;
};

}  // namespace ny::test
