#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QToolBar>
#include <QWidget>

#include "common/nyHooks.h"
#include "desktop/frames/nyForms.h"
#include "desktop/frames/nyFrames.h"
#include "desktop/frames/nyHelpSystem.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtGuard.h"

namespace ny {

namespace {

constexpr const char* kFormProperty = "nyFormHandle";

// Hands a key to the form of its window before the focused control sees it:
// the first receiver of a key event is the focus widget (or the window when
// nothing has the focus); the later receivers, its parents, are skipped.
//
// Key events also reach objects that are not widgets of this program: the
// items a browser view forwards keys to, one of them while the view passes
// the focus on in the middle of its destruction. The receiver is therefore
// matched by address against the live focus widget, popup or windows before
// anything of it is used.
class KeyPreviewFilter final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (E->type() == QEvent::ShortcutOverride) return MenuKeepsF1(Watched, static_cast<QKeyEvent*>(E));
    if (E->type() != QEvent::KeyPress && E->type() != QEvent::KeyRelease) return false;
    auto* key = static_cast<QKeyEvent*>(E);
    const bool help = E->type() == QEvent::KeyPress && key->key() == Qt::Key_F1;
    if (help) {
      if (QWidget* popup = QApplication::activePopupWidget(); popup && Watched == popup)
        if (auto* menu = qobject_cast<QMenu*>(popup)) return MenuHelp(menu);
    }
    QWidget* w = FirstReceiver(Watched);
    if (!w) return false;
    TNyForm* form = TNyForm::FromWidget(w);
    if (!form) return false;
    if (help) {
      QtGuardedCall(false, [&] { return form->ContextHelpAt(QCursor::pos()); });
      return true;
    }
    return QtGuardedCall(false, [&] {
      return E->type() == QEvent::KeyPress ? form->FormKeyDown(key) : form->FormKeyUp(key);
    });
  }

 private:
  // The widget Watched is when it is the first receiver of a key: the focus
  // widget, or with nothing focused a window; nullptr otherwise.
  static QWidget* FirstReceiver(QObject* Watched) {
    if (QWidget* focus = QApplication::focusWidget()) return Watched == focus ? focus : nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (Watched == top) return top;
    return nullptr;
  }

  // F1 in an open menu asks for the highlighted item's help, before any
  // shortcut of F1: the toolkit offers a key to the shortcuts first, and a
  // form's F1 (its field help, acting while the focus is in the form, which
  // an open menu leaves where it was) would take it from the menu. Taking
  // the override here lets the key reach the menu as a key press.
  static bool MenuKeepsF1(QObject* Watched, QKeyEvent* Key) {
    if (Key->key() != Qt::Key_F1 || Key->modifiers() != Qt::NoModifier) return false;
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup || Watched != popup || !qobject_cast<QMenu*>(popup)) return false;
    Key->accept();
    return true;
  }

  // F1 in an open menu: the help of the form of the active window (else of
  // the menu's window, else the main form); true when a form took it.
  static bool MenuHelp(QMenu* Menu) {
    TNyForm* form = TNyForm::FromWidget(QApplication::activeWindow());
    if (!form) form = TNyForm::FromWidget(Menu->parentWidget());
    if (!form) form = MainForm();
    if (!form) return false;
    QtGuardedCall(false, [&] { form->MenuHelp(Menu); return true; });
    return true;
  }
};

void EnsureKeyPreview() {
  static QPointer<KeyPreviewFilter> filter;
  if (filter || !qApp) return;
  filter = new KeyPreviewFilter(qApp);
  qApp->installEventFilter(filter);
}

Handle gMainForm = kNilHandle;
TComponent* gApplication = nullptr;

}  // namespace

const ClassInfo& TNyForm::StaticClassInfo() {
  static const ClassInfo info("TNyForm", &TComponent::StaticClassInfo(),
                              [](TComponent* Owner) -> TObject* { return new TNyForm(Owner); });
  return info;
}

TNyForm::TNyForm(TComponent* AOwner, QWidget* Window) : TComponent(AOwner) {
  Window_ = Window ? Window : new QWidget;
  if (Window_->parentWidget() && !Window_->isWindow()) Window_->setWindowFlag(Qt::Window, true);
  Window_->setProperty(kFormProperty, static_cast<uint>(GetHandle()));
  Window_->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  const Handle h = GetHandle();
  QObject::connect(Window_, &QObject::destroyed, [h] {
    if (auto* f = ObjectFromHandle<TNyForm>(h)) f->Window_ = nullptr;
  });
  EnsureKeyPreview();
}

TNyForm::~TNyForm() {
  // What the form owns goes through its components; frames of other owners
  // that the window still holds are taken out; then the window goes.
  DestroyComponents();
  if (Window_) {
    QWidget* w = Window_;
    Window_ = nullptr;
    DetachFrameWidgets(w);
    delete w;
  }
  if (gMainForm != kNilHandle && !ObjectFromHandle<TNyForm>(gMainForm)) gMainForm = kNilHandle;
}

QWidget* TNyForm::Widget() const { return Window_; }

std::string TNyForm::Caption() const { return Window_ ? FromQt(Window_->windowTitle()) : std::string(); }

void TNyForm::SetCaption(const std::string& Text) {
  if (Window_) Window_->setWindowTitle(ToQt(Text));
}

void TNyForm::SetBorderStyle(TFormBorderStyle Style) {
  BorderStyle_ = Style;
  if (!Window_) return;
  Qt::WindowFlags flags = Qt::Window;
  switch (Style) {
    case TFormBorderStyle::bsNone: flags = Qt::Window | Qt::FramelessWindowHint; break;
    case TFormBorderStyle::bsSingle:
    case TFormBorderStyle::bsSizeable: flags = Qt::Window; break;
    case TFormBorderStyle::bsDialog: flags = Qt::Dialog; break;
    case TFormBorderStyle::bsToolWindow:
    case TFormBorderStyle::bsSizeToolWin: flags = Qt::Tool; break;
  }
  const bool visible = Window_->isVisible();
  Window_->setWindowFlags(flags);
  const bool fixed = Style == TFormBorderStyle::bsSingle || Style == TFormBorderStyle::bsDialog ||
                     Style == TFormBorderStyle::bsToolWindow;
  if (fixed)
    Window_->setFixedSize(Window_->size());
  else {
    Window_->setMinimumSize(0, 0);
    Window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  // Changing the flags hides a window; it shows again as it was.
  if (visible) Window_->show();
}

bool TNyForm::FormKeyDown(QKeyEvent*) { return false; }
bool TNyForm::FormKeyUp(QKeyEvent*) { return false; }

TNyForm* TNyForm::FromWidget(const QWidget* W) {
  for (; W; W = W->parentWidget()) {
    const QVariant v = W->property(kFormProperty);
    if (v.isValid()) return ObjectFromHandle<TNyForm>(static_cast<Handle>(v.toUInt()));
  }
  return nullptr;
}

// ---- context help

namespace {

constexpr const char* kHelpKeywordProperty = "nyHelpKeyword";
constexpr const char* kHelpActionProperty = "nyHelpAction";

}  // namespace

void SetControlHelpKeyword(QWidget* W, const std::string& Keyword) {
  if (W) W->setProperty(kHelpKeywordProperty, ToQt(Keyword));
}

void SetControlHelpAction(QWidget* W, TBasicAction* Action) {
  if (W) W->setProperty(kHelpActionProperty, static_cast<uint>(Action ? Action->GetHandle() : kNilHandle));
}

std::string ActionHelpKeyword(TBasicAction* Action) {
  auto* a = dynamic_cast<TCustomAction*>(Action);
  if (!a || a->GetHelpType() != THelpType::htKeyword) return {};
  return a->GetHelpKeyword();
}

std::string ControlHelpKeyword(const QWidget* W) {
  if (!W) return {};
  if (const QVariant v = W->property(kHelpKeywordProperty); v.isValid()) {
    if (std::string k = FromQt(v.toString()); !k.empty()) return k;
  }
  if (const QVariant v = W->property(kHelpActionProperty); v.isValid()) {
    if (std::string k = ActionHelpKeyword(ObjectFromHandle<TBasicAction>(static_cast<Handle>(v.toUInt())));
        !k.empty())
      return k;
  }
  if (W->isWindow())
    if (TNyForm* f = TNyForm::FromWidget(W); f && f->Widget() == W) return f->HelpKeyword;
  return {};
}

void TNyForm::SetMainMenu(TComponent* Root) { MainMenu_ = Root ? Root->GetHandle() : kNilHandle; }
TComponent* TNyForm::MainMenu() const { return ObjectFromHandle<TComponent>(MainMenu_); }

bool TNyForm::ContextHelpAt(const QPoint& GlobalPos) {
  if (!Window_) return false;
  // The deepest control under the point, disabled ones included (childAt
  // does not skip them).
  QWidget* w = Window_;
  for (QWidget* c = w->childAt(w->mapFromGlobal(GlobalPos)); c; c = c->childAt(c->mapFromGlobal(GlobalPos)))
    w = c;
  for (; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
    std::string k = ControlHelpKeyword(w);
    if (!k.empty()) return ApplicationHelpKeyword(k);
  }
  return false;
}

void TNyForm::MenuHelp(QMenu* Menu) {
  auto* root = dynamic_cast<INyHelpMenu*>(MainMenu());
  if (!Menu || !root) return;
  std::string k;
  if (!root->HelpKeywordOf(Menu->activeAction(), k)) {
    // A menu of the main menu with nothing highlighted: the help of the
    // control under the cursor; another menu's: nothing.
    bool ours = false;
    for (QAction* a : Menu->actions()) ours = ours || root->HelpKeywordOf(a, k);
    if (ours) ContextHelpAt(QCursor::pos());
    return;
  }
  if (!k.empty()) {
    ApplicationHelpKeyword(k);
    return;
  }
  ContextHelpAt(QCursor::pos());
}

TNyForm* MainForm() { return ObjectFromHandle<TNyForm>(gMainForm); }
void SetMainForm(TNyForm* Form) {
  gMainForm = Form ? Form->GetHandle() : kNilHandle;
  if (Form && Form->HelpKeyword.empty()) Form->HelpKeyword = "desktop#top";
}

TComponent* ApplicationComponent() { return gApplication; }

TComponent* ActiveOwner() {
  if (TNyForm* f = TNyForm::FromWidget(QApplication::activeWindow())) return f;
  if (TNyForm* f = MainForm()) return f;
  return gApplication;
}

void InitForms() {
  if (!gApplication) {
    gApplication = new TComponent(nullptr);
    gApplication->SetName("Application");
  }
  Hooks().ActiveOwnerHook = [] { return ActiveOwner(); };
}

void DoneForms() {
  Hooks().ActiveOwnerHook = nullptr;
  TComponent* app = gApplication;
  gApplication = nullptr;
  TObject::Free(app);
}

}  // namespace ny
