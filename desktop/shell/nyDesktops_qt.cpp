// The desktop window (see nyDesktops.h).
#include "desktop/shell/nyDesktops.h"

#include <QCloseEvent>
#include <QStatusTipEvent>
#include <cstdint>
#include <cstdio>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QIcon>
#include <QMenuBar>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "calc/nyCalcs.h"
#include "common/nyCommonConvert.h"
#include "common/nyCommonErrors.h"
#include "common/nyErrorChains.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/frames/nyDesktopPeers.h"
#include "desktop/frames/nyDockFrames.h"
#include "desktop/frames/nyForms.h"
#include "desktop/frames/nyFrames.h"
#include "desktop/shell/nyAbouts.h"
#include "desktop/shell/nyDdeServers.h"
#include "desktop/shell/nyDesktopActions.h"
#include "desktop/views/nyInterfaces.h"
#include "desktop/views/nyViewFrames.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "documents/nyImages.h"
#include "documents/nyInternalWs.h"
#include "documents/nyZipFiles.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtActions.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/UiServices.h"
#include "scripting/nyModules.h"
#include "scripting/nyScripts.h"

namespace ny {

namespace {
TNyDesktopForm* gForm = nullptr;
}  // namespace

std::string DesktopErrorText(const std::exception& E) { return nyErrorChainText(E); }

// The window of the form: its close runs the form's close protocol.
class TNyDesktopWindow final : public QMainWindow {
 public:
  std::function<bool()> OnCloseQuery;
  std::function<void()> OnClose;
  // The hint of what the mouse is over goes into the status text panel
  // rather than over the whole bar.
  std::function<void(const std::string&)> OnStatusTip;

 protected:
  bool event(QEvent* E) override {
    if (E->type() == QEvent::StatusTip && OnStatusTip) {
      OnStatusTip(FromQt(static_cast<QStatusTipEvent*>(E)->tip()));
      return true;
    }
    return QMainWindow::event(E);
  }
  void closeEvent(QCloseEvent* E) override {
    if (OnCloseQuery && !OnCloseQuery()) {
      E->ignore();
      return;
    }
    if (OnClose) OnClose();
    E->accept();
  }
};

class TNyDesktopForm final : public TNyForm, public INyDesktopWindow {
 public:
  TNyDesktopForm(EventLoop& Loop, TNyDesktopDocumentSeam Seam)
      : TNyForm(nullptr, new TNyDesktopWindow), Loop_(Loop), Seam_(std::move(Seam)) {
    // Switch @: the command server first; its commands wait for an idle pass.
    if (nySwitchDefined('@')) DdeNotice_ = ny::DdeServerInit(nySwitchValue('@'), DesktopPostCommand);
    auto* w = static_cast<TNyDesktopWindow*>(Widget());
    w->setWindowTitle("raZorure");
    w->OnCloseQuery = [this] { return CloseQuery(); };
    w->OnClose = [this] { Closed(); };
    nySplashStart();
    View_ = new TNyDesktop(this);
    View_->Window = this;
    SetDesktop(View_);
    SetDesktopInterface(View_);
    // The status bar (made by the built-in actions below, over the
    // desktop's panels); the status handler writes into the last panel (the
    // percentage is not shown there).
    w->statusBar()->setSizeGripEnabled(true);
    {
      const Handle view = View_->GetHandle();
      Hooks().DesktopProgressHook = [view](const std::string& Text, int) {
        if (auto* d = ObjectFromHandle<TNyDesktop>(view)) d->StatusPanels().SetText(d->StatusPanels().Count() - 1, Text);
      };
      w->OnStatusTip = [](const std::string& Tip) {
        if (Hooks().DesktopProgressHook) Hooks().DesktopProgressHook(Tip, 0);
      };
    }
    // The desktop view fills the window; its client area takes the docks.
    DesktopView_ = new TNyViewFrame(this);
    DesktopView_->SetCaption("Desktop");
    DesktopView_->OnFindAction = [view = View_->GetHandle()](TObject*, const std::string& Name, TBasicAction*& A) {
      if (auto* d = ObjectFromHandle<TNyDesktop>(view)) A = d->FindAction(Name);
    };
    TNyViewFrame::SetDesktopView(DesktopView_);
    w->setCentralWidget(DesktopView_->Widget());
    // The main menu: one item, hidden (the GUI loader rebuilds the bar
    // through it).
    w->menuBar();
    if (auto* root = dynamic_cast<TMenuItem*>(DesktopView_->FindGadgetParent("menu").Container)) {
      MenuFirst_ = new TMenuItem(this);
      MenuFirst_->SetCaption(Utf8ToCp1250("Konec"));
      MenuFirst_->SetVisible(false);
      root->Insert(0, MenuFirst_);
      // F1 in an open menu asks the items of this menu for their help.
      SetMainMenu(root);
    }
    // The dock layout: left site, splitter, client site, splitter, right site.
    Left_ = new TNyDockFrame(this);
    Client_ = new TNyDockFrame(this);
    Right_ = new TNyDockFrame(this);
    Left_->Align = TAlign::alLeft;
    Client_->Align = TAlign::alClient;
    Right_->Align = TAlign::alRight;
    Client_->SetTabsOnTop(true);
    auto* split = new QSplitter(DesktopView_->ClientArea());
    split->setObjectName("DesktopView");
    split->setHandleWidth(3);
    split->addWidget(Left_->Widget());
    split->addWidget(Client_->Widget());
    split->addWidget(Right_->Widget());
    split->setStretchFactor(1, 1);
    split->setSizes({1, 1000, 4});
    auto* clientLayout = new QVBoxLayout(DesktopView_->ClientArea());
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->addWidget(split);
    SetMainDockSites({Client_, Right_, Left_});
    SetMainForm(this);
    // The built-in actions, status panels, tray and barcode reader; the
    // desktop timer drives them.
    const Handle desktop = View_->GetHandle();
    Actions_ = new TNyDesktopActions(this, {[] { return LookupSwitch('F'); }, [desktop] {
                                              if (auto* d = ObjectFromHandle<TNyDesktop>(desktop)) d->ClearDesktop();
                                            }});
    // The desktop's actions join the built-in ones (DesktopActionList); the
    // main menu's first item is "Konec".
    View_->SetActionList(Actions_->ActionList());
    Actions_->SetStatusPanelList(&View_->StatusPanels());
    if (MenuFirst_) MenuFirst_->SetAction(Actions_->Find("FileExitAction"));
    const Handle actions = Actions_->GetHandle();
    ActionsHandle_ = actions;
    // Quiet: the idle pass after a tick runs the desktop's idle steps but
    // not the actions' update, which follows the user's input and the
    // program's events (a window where nothing happens stays quiet).
    Timer_ = Loop_.addTimer(50, [actions] {
      if (auto* a = ObjectFromHandle<TNyDesktopActions>(actions)) a->Timer();
    });
    Loop_.setTimerQuiet(Timer_);
    gForm = this;
  }

  ~TNyDesktopForm() override {
    // The destroy event: what the creation set is cleared.
    gForm = nullptr;
    Loop_.removeTimer(Timer_);
    Hooks().DesktopProgressHook = nullptr;
    ModalHost::setObserver({});
    if (Seam_.Clear) Seam_.Clear();
    View_->Window = nullptr;
    if (auto* a = ObjectFromHandle<TNyDesktopActions>(ActionsHandle_)) a->SetStatusPanelList(nullptr);
    View_->StatusPanels().OnChange = nullptr;
    if (TNyViewFrame::DesktopView() == DesktopView_) TNyViewFrame::SetDesktopView(nullptr);
    SetDesktopInterface(nullptr);
    SetDesktop(nullptr);
    SetMainDockSites({});
    if (MainForm() == this) SetMainForm(nullptr);
  }

  // One pass of the idle handler.
  void Idle() {
    if (DesktopPeers().FlushTrace) DesktopPeers().FlushTrace();
    if (IdleDepth_ > 0) return;  // a nested pass (a modal dialog inside a step) only flushes
    struct Guard {
      int& D;
      explicit Guard(int& d) : D(d) { ++D; }
      ~Guard() { --D; }
    } guard(IdleDepth_);
    if (!Initialized_) FirstPass();
    nyFreeDeferred();
    IdleAllCalcs();
    ProcessModulesIdle();
    if (DesktopPeers().ProcessPackets) DesktopPeers().ProcessPackets();
    if (const std::string command = DesktopTakeCommand(); !command.empty()) {
      // Taken before the handler runs: a command that arrives meanwhile
      // waits for the next pass.
      Seam_.Execute("On_Dde_Message", true, &command);
    }
    Actions_->IdlePasswordChange();
  }

  // The loop's error handler: the error is shown; a fatal one ends the program.
  void HandleError(std::exception_ptr P) {
    try {
      std::rethrow_exception(P);
    } catch (const std::exception& e) {
      const auto* ny = dynamic_cast<const NyException*>(&e);
      if (DesktopPeers().LogEvent) {
        try {
          std::string text = ExceptionMessage(e) + " (ExObject=" + ExceptionClassName(e) + ")";
          // The address the exception watcher recorded, when there is one.
          const std::uint64_t address = DesktopPeers().ExceptAddress ? DesktopPeers().ExceptAddress(&e) : 0;
          if (address != 0) {
            char hex[32];
            std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(address));
            text += std::string(" (ExAddress=") + hex + ")";
          }
          DesktopPeers().LogEvent("error", "application exception", text, ExceptionClassName(e));
        } catch (...) {
        }
      }
      ShowError(P, e);
      if (ny && ny->Fatal) {
        nyAppTerminate();
        // A program ended by an error does not end well.
        Loop_.quit(1);
        if (DesktopPeers().LogEvent) {
          try {
            DesktopPeers().LogEvent("info", "application termination on exception", "", "");
          } catch (...) {
          }
        }
      }
    } catch (...) {
    }
  }

  // The desktop object's window side.
  std::string GetCaption() override { return FromQt(Widget()->windowTitle()); }
  void SetCaption(const std::string& Caption) override { Widget()->setWindowTitle(ToQt(Caption)); }
  // The form's hint (not a status tip: that would cover the panels).
  void SetHint(const std::string& Hint) override { Widget()->setWhatsThis(ToQt(Hint)); }
  void LoadAppInfo(TNyDocument* Doc) override { ny::LoadAppInfo(Doc); }
  // A command server that could not start is said in the status bar (again
  // once the start-up has finished, whose progress takes the same panel).
  void DdeServerInit(const std::string& Service) override {
    if (std::string why = ny::DdeServerInit(Service, DesktopPostCommand); !why.empty()) {
      DdeNotice_ = std::move(why);
      ShowStatus(DdeNotice_);
    }
  }
  void EmptyGui() override { DesktopView_->EmptyBars(); }
  void LoadGui(TNyDocument* Doc) override { DesktopView_->LoadGui(Doc); }
  void GuiLoaded() override {
    // Hidden, shown and hidden again: the menu bar is laid out anew.
    if (MenuFirst_) {
      MenuFirst_->SetVisible(false);
      MenuFirst_->SetVisible(true);
      MenuFirst_->SetVisible(false);
    }
    // The built-in actions' images from the image server (the main menu's
    // items draw the server's small images by their own indices).
    if (TNyImageServer* images = ImageServer(); images && Actions_) {
      static const char* const kImages[][2] = {{"SetupApplicationRestartAction", "restart"},
                                               {"FileLoginAction", "login"},
                                               {"FileChangePasswordAction", "password"},
                                               {"FileShowRangesAction", "password"},
                                               {"WindowHideAction", "hideapp"}};
      for (const auto& [action, image] : kImages)
        if (TAction* a = Actions_->Find(action)) a->SetImageIndex(images->GetImageIndex(image));
    }
  }
  void ExpandGadget(TNyDocument* D, const std::string& GadgetPath, const std::string& ActionName,
                    const std::string& Terminals, const std::string& Nonterminals, bool ClearBefore) override {
    DesktopView_->ExpandGadget(D, GadgetPath, ActionName, Terminals, Nonterminals, ClearBefore);
  }
  // The window operations are the built-in actions' (tray included).
  void Close() override { Actions_->Close(); }
  void Maximize() override { Actions_->Maximize(); }
  void Minimize() override { Actions_->Minimize(); }
  bool Minimized() override { return Actions_->Minimized(); }
  void Restore() override { Actions_->Restore(); }
  void BringToFront() override { Actions_->BringToFront(); }
  std::uint32_t LastInputTick() override { return Actions_->LastInputTick(); }
  std::string Barcode() override { return Actions_->Reader().Buffer; }

  TNyViewFrame* DesktopViewFrame() const { return DesktopView_; }
  TActionList* ActionList() const { return Actions_ ? Actions_->ActionList() : nullptr; }

 private:
  static void ShowError(std::exception_ptr P, const std::exception& E) {
    if (DesktopPeers().ShowError) return DesktopPeers().ShowError(P);
    DialogRequest r;
    r.Kind = DialogKind::Error;
    r.Caption = "raZorure";
    r.Text = DesktopErrorText(E);
    Ui().Dialogs->show(r);
  }

  void FirstPass() {
    Initialized_ = true;
    nyTraceBegin("Initializing desktop");
    if (Hooks().DesktopProgressHook) Hooks().DesktopProgressHook("Initializing desktop", 0);
    std::exception_ptr failure;
    try {
      try {
        StartDesktop();
      } catch (const std::exception& e) {
        nyTrace(ExceptionMessage(e));
        throw NyException::CreateWrapped(Utf8ToCp1250("Chyba při spouštění - program bude ukončen!"), &e, true);
      }
      const Handle view = View_->GetHandle();
      ModalHost::setObserver([view](bool Begin) {
        if (auto* d = ObjectFromHandle<TNyDesktop>(view)) d->ModalCount += Begin ? 1 : -1;
      });
      nyCleanupTemporary("", 1.0 / 1440);
    } catch (...) {
      failure = std::current_exception();
    }
    nyTraceEnd("desktop initialized");
    auto* w = Widget();
    // The document may keep the window hidden ("visible").
    if (!failure && !Loop_.quitRequested() && View_->FormVisible) {
      // A sensible size for a window manager that does not maximise.
      if (QScreen* screen = w->screen(); screen && !w->testAttribute(Qt::WA_Resized)) {
        const QRect area = screen->availableGeometry();
        w->resize(area.width() * 4 / 5, area.height() * 4 / 5);
      }
      w->setVisible(true);
      // The keyboard to the new window (a window manager gives it; without
      // one nothing would, and its pages would hear of no focus change).
      QtActivateWindow(w);
    }
    nySplashEnd();
    if (View_->GetCaption().empty()) w->setWindowTitle("raZorure");
    Actions_->UpdateDesktopCaption();
    Actions_->ShowAppInfo(false);
    // Maximised without showing a hidden window.
    w->setWindowState(w->windowState() | Qt::WindowMaximized);
    if (!DdeNotice_.empty()) ShowStatus(DdeNotice_);
    if (failure) std::rethrow_exception(failure);
  }

  void StartDesktop() {
    const std::string self = nySelfPath();
    nyTraceBegin("Running " + self);
    if (auto icon = LoadApplicationIcon(); icon && !icon->empty()) {
      QIcon qi;
      for (const TNyBitmap& b : *icon) {
        QImage img(reinterpret_cast<const uchar*>(b.Pixels.data()), b.Width, b.Height, QImage::Format_ARGB32);
        qi.addPixmap(QPixmap::fromImage(img.copy()));
      }
      Widget()->setWindowIcon(qi);
    }
    nyTraceBegin("Running VevavoVazove");
    const int port = StartInternalWs(10900, 10999);
    nyTraceEnd("vevavovazove run " + std::to_string(port));
    nyTraceBegin("Processing switches");
    {
      TReaderSwitchesMergeScope scope;
      LoadSwitchesFile();
    }
    bool stop = false;
    if (nySwitchDefined('z')) {
      nyTrace("Processing reference (-z switch)");
      const auto& hook = Hooks().DumpReferenceHook;
      if (hook)
        hook(nySwitchValue('z'));
      else
        nyTrace("Method nyDumpReference not implemented/linked");
      nyAppTerminate();
      stop = true;
    } else {
      if (Ui().Input->isDown(InputKey::Shift)) ShowTrace();
      ApplyReaderSwitches();
      bool loggedIn = false;
      for (int i = 0; i < nySwitchCount() && !stop; ++i) {
        const char letter = nySwitchLetterAt(i);
        const std::string value = nySwitchValueAt(i);
        nyTrace(std::string("Processing switch ") + letter);
        switch (letter >= 'a' && letter <= 'z' && letter != 'o' ? letter - 32 : letter) {
          case 'A': View_->ApplyAccessSwitch(value); break;
          case 'D':
            if (TNyErrorCause failed; !LoadDesktop(value, failed))
              throw nyErrorWithCauses("Cannot open desktop " + value,
                                      {{"", failed.Error}, {nyFileUrlAdvice(value), nullptr}});
            break;
          case 'E': EncodeFileInPlace(value); break;
          case 'F':
            if (!loggedIn) {
              // One login, with the last definition's value.
              loggedIn = true;
              const std::string list = LookupSwitch('F');
              const bool ok = DesktopPeers().DefaultLogin && DesktopPeers().DefaultLogin(list);
              Actions_->UpdateDesktopCaption();
              if (!ok) {
                nyAppTerminate();
                stop = true;
              }
            }
            break;
          case 'G': nySetGlobalDebug(true); break;
          case 'M':
            if (DesktopPeers().SetRequestTimeout)
              DesktopPeers().SetRequestTimeout(nyToInteger(value, 0));
            else
              nyTrace("Request time-out " + value + " not applied");
            break;
          case 'T': ShowTrace(); break;
          default: break;
        }
      }
    }
    nyTraceEnd("switches processed");
    if (!stop) {
      if (!nySwitchDefined('D')) {
        nyTraceBegin("Finding desktop");
        // A candidate that cannot be loaded counts as missing; the errors
        // of those that failed are told when none loads.
        bool found = false;
        std::vector<TNyErrorCause> failed;
        auto attempt = [&](const std::string& URL) {
          TNyErrorCause cause;
          found = LoadDesktop(URL, cause);
          if (!found) failed.push_back(std::move(cause));
        };
        const std::string beside = nyExtractFilePath(self) + "desktop.xml";
        if (nyFileExists(beside)) attempt("file:" + beside);
        for (const char* candidate : {"file:self.exe!desktop.xml", "file:self.nya!desktop.xml"})
          if (!found) attempt(candidate);
        if (!found) throw nyErrorWithCauses("No desktop file found", failed);
        nyTraceEnd("desktop found");
      }
      nyTraceBegin("Running desktop");
      if (!Seam_.Execute("On_Form_Open", true, nullptr)) throw Exception("Cannot open desktop");
      nyTraceEnd("desktop ready");
    }
    nyTraceEnd("done " + self);
  }

  // The seam's Load; False with the error that stopped it in Cause
  // (labelled with the URL) when the document was not loaded.
  bool LoadDesktop(const std::string& URL, TNyErrorCause& Cause) {
    Cause = {"Cannot open desktop " + URL, nullptr};
    try {
      return Seam_.Load(URL);
    } catch (const std::exception&) {
      Cause.Error = std::current_exception();
      return false;
    }
  }

  static void ShowStatus(const std::string& Text) {
    if (Hooks().DesktopProgressHook) Hooks().DesktopProgressHook(Text, 0);
  }

  static void ShowTrace() {
    if (Hooks().ShowTraceHook)
      Hooks().ShowTraceHook();
    else
      nyTrace("Trace window not available");
  }

  // The close query: the frames (newest first), then "On_CloseQuery".
  // Once the program ends from outside (a signal), a close under way asks
  // nothing more and does not end the program with its own code: a
  // question that comes back after the views closed is over.
  bool CloseQuery() {
    if (Ending_ || !CanCloseAllFrames(true) || Ending_) return false;
    if (!Seam_.Execute("On_CloseQuery", true, nullptr) || Ending_) return false;
    if (DesktopPeers().DefaultLogout) DesktopPeers().DefaultLogout();
    return true;
  }

  void Closed() {
    if (Ending_) return;
    CloseAllFrames();
    Loop_.quit(0);
  }

 public:
  void EndFromOutside(int ExitCode) {
    if (Ending_) return;
    Ending_ = true;
    if (DesktopPeers().DefaultLogout) {
      try {
        DesktopPeers().DefaultLogout();
      } catch (const std::exception& e) {
        nyTrace("Logout failed: " + ExceptionMessage(e));
      }
    }
    CloseAllFrames();
    nyAppTerminate();
    Loop_.quit(ExitCode);
  }

 private:

  EventLoop& Loop_;
  TNyDesktopDocumentSeam Seam_;
  TNyDesktop* View_ = nullptr;
  TNyViewFrame* DesktopView_ = nullptr;
  TMenuItem* MenuFirst_ = nullptr;
  Handle ActionsHandle_ = kNilHandle;
  TNyDesktopActions* Actions_ = nullptr;
  TNyDockFrame* Left_ = nullptr;
  TNyDockFrame* Client_ = nullptr;
  TNyDockFrame* Right_ = nullptr;
  EventLoop::TimerId Timer_ = 0;
  bool Initialized_ = false;
  bool Ending_ = false;
  std::string DdeNotice_;  // why the command server did not start, '' when it did
  int IdleDepth_ = 0;
};

TNyDesktopForm* DesktopForm() { return gForm; }

bool nyDesktopFormEnd(int ExitCode) {
  if (!gForm) return false;
  gForm->EndFromOutside(ExitCode);
  return true;
}
TActionList* DesktopActionList() { return gForm ? gForm->ActionList() : nullptr; }

int nyDesktopFormRun(EventLoop& Loop, TNyDesktopDocumentSeam Seam) {
  if (!Seam.Load || !Seam.Execute) Seam = DefaultDesktopDocumentSeam();
  DesktopClearCommand();
  auto* form = new TNyDesktopForm(Loop, std::move(Seam));
  const Handle h = form->GetHandle();
  Loop.setExceptionHandler([h](std::exception_ptr P) {
    if (auto* f = ObjectFromHandle<TNyDesktopForm>(h)) f->HandleError(P);
  });
  Loop.setIdleHook([h] {
    if (auto* f = ObjectFromHandle<TNyDesktopForm>(h)) f->Idle();
  });
  // The first idle pass comes once the loop runs.
  Loop.post([] {});
  const int code = Loop.run();
  Loop.setIdleHook({});
  Loop.setExceptionHandler({});
  // One end for every way the loop ended (the window's close, a signal,
  // nyAppTerminate from a script or the error dialog): the views close
  // first, each "On_Form_Close" once, then the form frees the desktop and
  // what it owns.
  CloseAllFrames();
  if (auto* f = ObjectFromHandle<TNyDesktopForm>(h)) TObject::Free(f);
  if (DesktopPeers().FlushTrace) DesktopPeers().FlushTrace();
  return code;
}

}  // namespace ny
