/*
 * Ties each TNyForm to a top-level QWidget that stores the form's handle in a dynamic property, so
 * any widget can be traced back to its form by walking up its parents. The first form made
 * installs one application-wide event filter that gives each key press and release to the form of
 * the focused widget before the widget handles it. The form reads and changes its caption and
 * border style through that window, and frees it after its own components. The module also keeps
 * the main form's handle and the Application component, which InitForms creates and DoneForms
 * frees, and answers the active owner through the hooks.
 */
#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include "common/nyHooks.h"
#include "desktop/nyForms.h"
#include "desktop/nyFrames.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtGuard.h"

namespace ny {

namespace {

// FromWidget reads this property, and the constructor writes it; the value is the form's handle
// stored as a uint.
constexpr const char* kFormProperty = "nyFormHandle";

// Hands a key to the form of its window before the focused control sees it:
// the first receiver of a key event is the focus widget (or the window when
// nothing has the focus); the later receivers, its parents, are skipped.
class KeyPreviewFilter final : public QObject {
 public:
  using QObject::QObject;
  // Returns true, which stops the event, only when the form's FormKeyDown or FormKeyUp accepts it;
  // any other event goes on unchanged.
  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (E->type() != QEvent::KeyPress && E->type() != QEvent::KeyRelease) return false;
    auto* w = qobject_cast<QWidget*>(Watched);
    if (!w || !w->isWidgetType()) return false;
    QWidget* first = QApplication::focusWidget();
    if (!first) first = w->window();
    // A key the focus widget does not accept is delivered again to its parents; those later
    // deliveries are skipped here, so the form sees each key once.
    if (w != first) return false;
    TNyForm* form = TNyForm::FromWidget(w);
    if (!form) return false;
    auto* key = static_cast<QKeyEvent*>(E);
    return QtGuardedCall(false, [&] {
      return E->type() == QEvent::KeyPress ? form->FormKeyDown(key) : form->FormKeyUp(key);
    });
  }
};

// The QPointer turns null if the filter is deleted along with qApp, so a form made under a later
// application installs a new filter instead of relying on a dead one.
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
  // Without a window a plain QWidget is made; a window that already has a parent gets Qt::Window
  // so that it still shows as its own top-level window.
  Window_ = Window ? Window : new QWidget;
  if (Window_->parentWidget() && !Window_->isWindow()) Window_->setWindowFlag(Qt::Window, true);
  Window_->setProperty(kFormProperty, static_cast<uint>(GetHandle()));
  Window_->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  const Handle h = GetHandle();
  // The lambda captures the handle rather than this: if Qt deletes the window before the form, the
  // form's pointer is cleared and Widget() then answers nullptr; if the form is gone already,
  // nothing happens.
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
    // Cleared before the delete, so that code running during the window's teardown gets nullptr
    // from Widget().
    Window_ = nullptr;
    DetachFrameWidgets(w);
    delete w;
  }
  // The main-form handle is reset once it no longer resolves to a live form.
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
  // setWindowFlags replaces every flag, so a hint such as stay-on-top has to be set after this
  // call, as the help window does.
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
  // bsSingle, bsDialog and bsToolWindow freeze the current size; bsNone, bsSizeable and
  // bsSizeToolWin lift any earlier size limits.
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

// The nearest widget carrying the property decides; if its handle no longer resolves, the answer
// is nullptr and no further parents are tried. A null W also gives nullptr.
TNyForm* TNyForm::FromWidget(const QWidget* W) {
  for (; W; W = W->parentWidget()) {
    const QVariant v = W->property(kFormProperty);
    if (v.isValid()) return ObjectFromHandle<TNyForm>(static_cast<Handle>(v.toUInt()));
  }
  return nullptr;
}

TNyForm* MainForm() { return ObjectFromHandle<TNyForm>(gMainForm); }
void SetMainForm(TNyForm* Form) { gMainForm = Form ? Form->GetHandle() : kNilHandle; }

TComponent* ApplicationComponent() { return gApplication; }

// The form of the active window comes first, then the main form, then the Application component,
// which is nullptr before InitForms.
TComponent* ActiveOwner() {
  if (TNyForm* f = TNyForm::FromWidget(QApplication::activeWindow())) return f;
  if (TNyForm* f = MainForm()) return f;
  return gApplication;
}

void InitForms() {
  // Repeated calls keep the existing Application component; only the hook is set again.
  if (!gApplication) {
    gApplication = new TComponent(nullptr);
    gApplication->SetName("Application");
  }
  Hooks().ActiveOwnerHook = [] { return ActiveOwner(); };
}

void DoneForms() {
  // The hook is emptied before the component is freed, so nothing can be handed the freed
  // Application as its owner.
  Hooks().ActiveOwnerHook = nullptr;
  TComponent* app = gApplication;
  gApplication = nullptr;
  TObject::Free(app);
}

}  // namespace ny
