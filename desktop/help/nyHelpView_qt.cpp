#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "common/nyCommonConvert.h"
#include "common/nyCommonErrors.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/browser/nyHtmlExFrames.h"
#include "desktop/frames/nyHelpSystem.h"
#include "desktop/help/nyHelpView.h"
#include "desktop/views/nyViewFrames.h"
#include "documents/nyDocuments.h"
#include "platform/html/HtmlPageBuild.h"
#include "platform/loop/EventLoop.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtActions.h"
#include "platform/ui/QtGuard.h"
#include "platform/ui/UiServices.h"

namespace ny {

namespace {

constexpr const char* kHelpFolder = "/help/";
constexpr const char* kHelpSheet = "/help/help.xsl";
constexpr int kHelpWidth = 384, kHelpHeight = 383;

Handle gHelpForm = kNilHandle;
bool gShowing = false;

// The window: its close box closes the form.
class HelpWindow final : public QWidget {
 public:
  void closeEvent(QCloseEvent* Event) override {
    Event->ignore();
    QtGuardedCall(false, [this] {
      if (TNyHelpViewForm* f = HelpViewForm(); f && f->Widget() == this) f->CloseWindow();
      return true;
    });
  }
};


// The re-entry guard for one call.
class ShowingGuard {
 public:
  ShowingGuard() { gShowing = true; }
  ~ShowingGuard() { gShowing = false; }
  ShowingGuard(const ShowingGuard&) = delete;
  ShowingGuard& operator=(const ShowingGuard&) = delete;
};

bool HasExtension(const std::string& Path) {
  const std::size_t slash = Path.find_last_of('/');
  const std::size_t dot = Path.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

}  // namespace

const ClassInfo& TNyHelpViewForm::StaticClassInfo() {
  static ClassInfo c("TNyHelpViewForm", &TNyForm::StaticClassInfo());
  return c;
}

TNyHelpViewForm::TNyHelpViewForm(TComponent* AOwner) : TNyForm(AOwner, new HelpWindow) {
  QWidget* w = Widget();
  SetCaption(Utf8ToCp1250("Nápověda"));
  w->setToolTip(ToQt(Utf8ToCp1250("Zobrazení nápovědy")));
  SetBorderStyle(TFormBorderStyle::bsSizeToolWin);
  w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  w->resize(kHelpWidth, kHelpHeight);

  auto* frame = new TNyHtmlExFrame(this);
  Frame_ = frame->GetHandle();
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(frame->Widget());
  frame->Widget()->show();

  HelpActionList = new TActionList(this);
  HelpExitAction = new TAction(this);
  HelpExitAction->SetName("HelpExitAction");
  HelpExitAction->SetCaption("Konec");
  HelpExitAction->SetHint(Utf8ToCp1250("Skrýt nápovědu"));
  HelpExitAction->SetShortCut(nyTextToShortCut("Esc"));
  HelpExitAction->SecondaryShortCuts().Add("Enter");
  HelpExitAction->SetActionList(HelpActionList);
  const Handle me = GetHandle();
  HelpExitAction->OnExecute = [me](TObject*) {
    if (auto* f = ObjectFromHandle<TNyHelpViewForm>(me)) f->CloseWindow();
  };
  AttachActionList(HelpActionList, w, true);
  frame->SetupDefaultDocument();
}

TNyHelpViewForm::~TNyHelpViewForm() {
  if (gHelpForm == GetHandle()) gHelpForm = kNilHandle;
  if (auto* d = ObjectFromHandle<TNyDocument>(Document_)) TObject::Free(d);
  DetachActionList(HelpActionList);
}

TNyHtmlExFrame* TNyHelpViewForm::Frame() const { return ObjectFromHandle<TNyHtmlExFrame>(Frame_); }
TNyDocument* TNyHelpViewForm::Document() const { return ObjectFromHandle<TNyDocument>(Document_); }

void TNyHelpViewForm::CloseWindow() {
  // Forgotten at once: the next request makes a new window.
  if (gHelpForm == GetHandle()) gHelpForm = kNilHandle;
  if (QWidget* w = Widget()) w->hide();
  nyDeferFree(this);
}

void TNyHelpViewForm::ShowTopic(const std::string& Path, bool AnchorMode) {
  TNyHtmlExFrame* frame = Frame();
  if (!frame) return;
  if (auto* old = Document()) {
    Document_ = kNilHandle;
    TObject::Free(old);
  }
  std::string topic = Path, anchor;
  if (const std::size_t hash = Path.find('#'); hash != std::string::npos) {
    topic = Path.substr(0, hash);
    anchor = Path.substr(hash + 1);
  }
  topic = nyResolveUrl(topic, kHelpFolder);
  if (!HasExtension(topic)) topic += ".xml";
  auto* doc = new TNyDocument(this);
  Document_ = doc->GetHandle();
  try {
    doc->LoadFromURL(topic, true);
  } catch (const std::exception& e) {
    // The reader's error alone ("HTTP/1.1 404 Not Found") does not say
    // which topic was asked for.
    throw NyException("Cannot read the help topic \"" + Path.substr(0, Path.find('#')) + "\" (" + topic + "):\r\n" +
                      ExceptionMessage(e));
  }
  if (AnchorMode) doc->SetValues("id", anchor);
  frame->SetStyleSheet(kHelpSheet);
  frame->SetBaseHref(nyResolveUrl(topic, ""));
  // The transformation's result goes into the page as nodes, or as text
  // where it has to be read as the HTML it is written as.
  HtmlBodyBuilder body(frame->Page());
  std::string text;
  if (doc->TransformByFileToBody(nyResolveUrl(kHelpSheet, ""), body, text))
    frame->Fields().SetBodyNodes(body.Take());
  else
    frame->SetBodyHtml(text);
  if (!anchor.empty()) frame->ScrollToAnchor(anchor);
  // A topic without an anchor starts at its top, not where the last one was.
  else if (IPageView* view = frame->View()) view->ScrollTo({0, 0});
}

TNyHelpViewForm* HelpViewForm() { return ObjectFromHandle<TNyHelpViewForm>(gHelpForm); }

void nyShowHelp(const std::string& HelpPath) {
  if (gShowing || HelpPath.empty()) return;
  ShowingGuard guard;
  std::string path = HelpPath;
  bool anchorMode = false;
  if (path[0] == '!') {
    path.erase(0, 1);
    anchorMode = true;
  }
  TNyHelpViewForm* form = HelpViewForm();
  if (!form) {
    form = new TNyHelpViewForm(ApplicationComponent());
    gHelpForm = form->GetHandle();
    // Top right on the screen.
    const ScreenRect screen = Ui().Screen ? Ui().Screen->bounds() : ScreenRect{0, 0, kHelpWidth, kHelpHeight};
    if (QWidget* w = form->Widget()) w->move(screen.Left + screen.Width - w->width(), screen.Top);
  }
  const Handle fh = form->GetHandle();
  TNyWaitCursorScope wait;
  form->ShowTopic(path, anchorMode);
  form = ObjectFromHandle<TNyHelpViewForm>(fh);
  if (!form) return;
  if (TNyHtmlExFrame* frame = form->Frame())
    frame->OnNavigate = [fh](TObject*, const std::string& Target) {
      // Shown once the view has finished with the click that asked for it:
      // a browser view answers no reads of the page (the anchor's place)
      // while it is still reporting the click.
      auto show = [fh, Target] {
        if (auto* f = ObjectFromHandle<TNyHelpViewForm>(fh)) f->ShowTopic(Target, false);
      };
      if (EventLoop* loop = MainEventLoop())
        loop->post(show);
      else
        show();
    };
  if (QWidget* w = form->Widget()) {
    w->show();
    w->raise();
    w->activateWindow();
  }
}

namespace {

// "Co je to?" chosen from a menu: the mouse is on the menu, not on a control.
// The cursor becomes the question-mark cursor and the next mouse press asks
// for the help of the control under it; that press and its release go no
// further, so a button is not pressed. Esc ends the mode without help.
class WhatsThisMode final : public QObject {
 public:
  static void Enter() {
    if (Active() || !qApp) return;
    Active() = new WhatsThisMode;
    qApp->installEventFilter(Active());
    QApplication::setOverrideCursor(Qt::WhatsThisCursor);
  }
  static QPointer<WhatsThisMode>& Active() {
    static QPointer<WhatsThisMode> mode;
    return mode;
  }

  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (Pressed_) {
      // The mode has ended; only the release of its press is taken.
      if (E->type() != QEvent::MouseButtonRelease) return false;
      Done();
      return true;
    }
    switch (E->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* w = qobject_cast<QWidget*>(Watched);
        if (!w) return false;
        const QPoint at = static_cast<QMouseEvent*>(E)->globalPosition().toPoint();
        TNyForm* form = TNyForm::FromWidget(w);
        Pressed_ = true;
        Leave();
        if (form) QtGuardedCall(false, [&] { return form->ContextHelpAt(at); });
        return true;
      }
      case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(E)->key() != Qt::Key_Escape) return false;
        Leave();
        Done();
        return true;
      default:
        return false;
    }
  }

 private:
  void Leave() {
    QApplication::restoreOverrideCursor();
    Active() = nullptr;
  }
  void Done() {
    if (qApp) qApp->removeEventFilter(this);
    deleteLater();
  }
  bool Pressed_ = false;
};

}  // namespace

bool WhatsThisModeActive() { return !WhatsThisMode::Active().isNull(); }

void nyHelpHelpExecute(TBasicAction* Action) {
  if (Action && dynamic_cast<TMenuItem*>(Action->ActionComponent())) {
    // The item's own topic when the desktop gave the action one; otherwise
    // the control the user points at next.
    auto* a = dynamic_cast<TCustomAction*>(Action);
    if (a && !a->GetHelpKeyword().empty())
      ApplicationHelpKeyword(a->GetHelpKeyword());
    else
      WhatsThisMode::Enter();
    return;
  }
  const QPoint at = QCursor::pos();
  TNyForm* form = nullptr;
  if (QWidget* w = QApplication::widgetAt(at)) form = TNyForm::FromWidget(w);
  if (!form) form = TNyForm::FromWidget(QApplication::activeWindow());
  if (!form) form = MainForm();
  if (form) form->ContextHelpAt(at);
}

void InitHelpView() {
  Hooks().ShowHelpHook = [](const std::string& Path) { nyShowHelp(Path); };
}

void DoneHelpView() {
  Hooks().ShowHelpHook = nullptr;
  if (TNyHelpViewForm* f = HelpViewForm()) {
    // Hidden first, as on a close: a browser view torn down while it is
    // shown and focused still hands its focus on during its destruction.
    if (QWidget* w = f->Widget()) w->hide();
    TObject::Free(f);
  }
  gHelpForm = kNilHandle;
}

}  // namespace ny
