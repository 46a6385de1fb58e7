#include "desktop/shell/nyModalWait.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "common/nyCommonSystem.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "desktop/shell/nyAbouts.h"
#include "desktop/shell/nyDdeServers.h"
#include "desktop/frames/nyForms.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "platform/loop/EventLoop.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtGuard.h"
#include "platform/ui/QtLoop.h"
#include "platform/ui/UiServices.h"

namespace ny {

namespace {

constexpr std::int64_t kTimerMs = 10;
constexpr std::int64_t kShowAfterMs = 250;
constexpr int kWidth = 405;
constexpr int kHeight = 60;

// A clock face with its hand at one of the twelve hours (Face 0 is one
// o'clock, 11 twelve o'clock).
class ClockFaceWidget final : public QWidget {
 public:
  explicit ClockFaceWidget(QWidget* Parent) : QWidget(Parent) { setFixedSize(32, 32); }
  void SetFace(int F) {
    Face_ = F;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    p.setPen(QPen(palette().color(QPalette::WindowText), 2));
    p.setBrush(palette().color(QPalette::Base));
    p.drawEllipse(r);
    const QPointF c = r.center();
    for (int h = 0; h < 12; ++h) {
      const double a = h * M_PI / 6;
      p.drawPoint(QPointF(c.x() + std::sin(a) * r.width() * 0.38, c.y() - std::cos(a) * r.height() * 0.38));
    }
    if (Face_ < 0) return;
    const double a = (Face_ + 1) * M_PI / 6;
    p.drawLine(c, QPointF(c.x() + std::sin(a) * r.width() * 0.32, c.y() - std::cos(a) * r.height() * 0.32));
    p.drawLine(c, QPointF(c.x(), c.y() - r.height() * 0.42));
  }

 private:
  int Face_ = -1;
};

// The wait's text on one line: a text wider than the label (a database's
// long path) loses its middle to "…", so that its start and its end (the
// file's name) both show; the whole text is the label's tool tip.
class ElidingLabel final : public QLabel {
 public:
  ElidingLabel(const QString& Text, QWidget* Parent) : QLabel(Parent) { SetWholeText(Text); }
  void SetWholeText(const QString& Text) {
    Whole_ = Text;
    setToolTip(Text);
    Elide();
  }
  void Clear() { SetWholeText(QString()); }
  // The layout gives the label the window's room, not the text's width.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* E) override {
    QLabel::resizeEvent(E);
    Elide();
  }

 private:
  void Elide() { setText(fontMetrics().elidedText(Whole_, Qt::ElideMiddle, std::max(contentsRect().width(), 1))); }
  QString Whole_;
};

Handle gActive = kNilHandle;
// The window between waits: made by the first wait that outlasts its first
// poll, hidden and kept for the next one.
Handle gKept = kNilHandle;

// Shuts the user's input out of every window but the wait window while a
// wait runs, before the window is shown and after: spontaneous key, mouse,
// wheel, touch and tablet events, shortcuts, input-method text, drops and
// the window manager's close requests. A key pressed elsewhere goes to the
// wait window (Esc presses "Storno"). A modal window opened during the wait
// (a dialog of a handler that ran meanwhile) takes its input as usual: while
// one is up, the filter lets Qt's modality decide.
class InputShutter final : public QObject {
 public:
  InputShutter(Handle Form, int ModalLevel) : Form_(Form), ModalLevel_(ModalLevel) {
    qApp->installEventFilter(this);
  }
  ~InputShutter() override { qApp->removeEventFilter(this); }

  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (!IsUserInput(E) || ModalHost::count() > ModalLevel_) return false;
    auto* form = ObjectFromHandle<TModalWaitFrm>(Form_);
    QWidget* window = form ? form->Widget() : nullptr;
    if (window && window->isVisible() && InWindow(Watched, window)) return false;
    if (E->type() == QEvent::KeyPress && form)
      QtGuardedCall(false, [&] { return form->FormKeyDown(static_cast<QKeyEvent*>(E)); });
    // A close request and a drop are turned down; anything else counts as
    // taken (an accepted override keeps a key from being tried as a
    // shortcut).
    E->setAccepted(!IsRequest(E));
    return true;
  }

 private:
  static bool IsUserInput(const QEvent* E) {
    switch (E->type()) {
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::InputMethod:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        return true;
      case QEvent::Close:
        return E->spontaneous();
      default:
        return E->isInputEvent() && E->spontaneous();
    }
  }
  static bool IsRequest(const QEvent* E) {
    const QEvent::Type t = E->type();
    return t == QEvent::Close || t == QEvent::DragEnter || t == QEvent::DragMove || t == QEvent::Drop;
  }
  static bool InWindow(QObject* O, QWidget* Window) {
    if (O->isWidgetType()) return static_cast<QWidget*>(O)->window() == Window;
    if (O->isWindowType()) return O == static_cast<QObject*>(Window->windowHandle());
    return false;
  }

  Handle Form_;
  int ModalLevel_;
};

}  // namespace

const ClassInfo& TModalWaitFrm::StaticClassInfo() {
  static const ClassInfo info("TModalWaitFrm", &TNyForm::StaticClassInfo(),
                              [](TComponent* Owner) -> TObject* { return new TModalWaitFrm(Owner); });
  return info;
}

TModalWaitFrm::TModalWaitFrm(TComponent* AOwner) : TNyForm(AOwner) {
  QWidget* w = Widget();
  w->setObjectName("ModalWaitFrm");
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(8, 6, 8, 6);
  ClockPanel = new ClockFaceWidget(w);
  ClockPanel->setObjectName("ClockPanel");
  row->addWidget(ClockPanel);
  auto* col = new QVBoxLayout;
  Label1 = new ElidingLabel(ToQt("Čekání na dokončení probíhající operace"_cp), w);
  Label1->setObjectName("Label1");
  col->addWidget(Label1);
  ProgressBar1 = new QProgressBar(w);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setMaximumHeight(6);
  ProgressBar1->setRange(0, 100);
  col->addWidget(ProgressBar1);
  row->addLayout(col, 1);
  Button1 = new QPushButton(QStringLiteral("Storno"), w);
  Button1->setObjectName("Button1");
  Button1->setToolTip(ToQt("Přerušit prováděnou operaci"_cp));
  row->addWidget(Button1);
  QObject::connect(Button1, &QPushButton::clicked, w, QtGuarded([this] { Aborted_ = true; }));
  w->resize(kWidth, kHeight);
  SetBorderStyle(TFormBorderStyle::bsNone);
  w->setFixedSize(kWidth, kHeight);
  // The label has its width before the window first shows.
  row->activate();
  w->setWindowModality(Qt::ApplicationModal);
}

bool TModalWaitFrm::FormKeyDown(QKeyEvent* Event) {
  if (Event->key() != Qt::Key_Escape) return false;
  if (Button1->isEnabled()) Button1->click();
  return true;
}

void TModalWaitFrm::Progress(const std::string& Text, int Percent) {
  if (!Text.empty()) static_cast<ElidingLabel*>(Label1)->SetWholeText(ToQt(Text));
  ProgressBar1->setValue(std::clamp(Percent, 0, 100));
}

void TModalWaitFrm::Begin(bool CanCancel, int Timeout, const TNyWaitPoll& Poll) {
  static_cast<ElidingLabel*>(Label1)->Clear();  // the wait's text and progress 0 follow through nyAnimate
  static_cast<ClockFaceWidget*>(ClockPanel)->SetFace(-1);
  Button1->setEnabled(CanCancel);
  QWidget* w = Widget();
  w->move(-w->width(), -w->height());
  Poll_ = Poll;
  StartTick_ = NowMs();
  MoveTick_ = StartTick_;
  Timeout_ = Timeout;
  Deadline_ = StartTick_ + Timeout;
  ModalLevel_ = ModalHost::count();
  LastGlyph_ = -1;
  Aborted_ = Done_ = Polling_ = Result_ = false;
  Error_ = nullptr;
}

void TModalWaitFrm::End() {
  if (QWidget* w = Widget()) w->hide();
  Poll_ = nullptr;
}

void TModalWaitFrm::Close(bool Ok) {
  Done_ = true;
  Result_ = Ok;
}

void TModalWaitFrm::Tick() {
  // A poll that runs a nested loop sees the timer tick inside it: that tick
  // leaves the poll in progress alone.
  if (Done_ || Polling_) return;
  bool done = false, restart = false, result = false;
  try {
    Polling_ = true;
    Poll_(Aborted_, done, restart, result);
    Polling_ = false;
  } catch (...) {
    Polling_ = false;
    Error_ = std::current_exception();
    Close(false);
    return;
  }
  if (done) {
    Close(result);
    return;
  }
  const std::int64_t now = NowMs();
  const int face = static_cast<int>(((now - StartTick_) / 1000) % 12);
  if (face != LastGlyph_) {
    LastGlyph_ = face;
    static_cast<ClockFaceWidget*>(ClockPanel)->SetFace(face);
  }
  if (restart) Deadline_ = now + Timeout_;
  if (now > Deadline_) {
    Close(false);
    return;
  }
  // Into view, unless a modal window opened during the wait is up: the wait
  // window would shut it out.
  if (MoveTick_ != 0 && now - MoveTick_ > kShowAfterMs && ModalHost::count() == ModalLevel_) {
    MoveTick_ = 0;
    const ScreenRect s = Ui().Screen->bounds();
    QWidget* w = Widget();
    w->move(s.Left + s.Width - w->width() * 3 / 2, s.Top + s.Height - w->height() * 3 / 2);
    w->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
  }
}

TModalWaitFrm* ActiveModalWait() { return ObjectFromHandle<TModalWaitFrm>(gActive); }

bool ShowModalWait(const std::string& Text, bool CanCancel, int Timeout, const TNyWaitPoll& Poll) {
  if (Timeout < 0) throw ERangeError("Range check error");
  {
    bool done = false, restart = false, result = false;
    Poll(false, done, restart, result);
    if (done) return result;
  }
  EventLoop* loop = MainEventLoop();
  if (!loop) loop = QtLoop::current();
  if (!loop) throw Exception("ShowModalWait needs the event loop");

  // Everything below is undone on every way out: the progress hook, the
  // wait-cursor level, the window (hidden and kept for the next wait).
  struct Scope {
    Handle Form = kNilHandle;
    Handle SavedActive = gActive;
    TNyProgressEvent SavedProgress = Hooks().WindowProgressHook;
    bool CursorOn = false;
    EventLoop* Loop = nullptr;
    EventLoop::TimerId Timer = 0;
    ~Scope() {
      if (Timer) Loop->removeTimer(Timer);
      if (CursorOn) {
        try {
          nyWaitCursorOff();
        } catch (...) {
          // a poll that unbalanced the level must not hide its own error
        }
        nyWaitCursorPop();
      }
      Hooks().WindowProgressHook = std::move(SavedProgress);
      gActive = SavedActive;
      if (auto* f = ObjectFromHandle<TModalWaitFrm>(Form)) {
        f->End();
        if (!ObjectFromHandle<TModalWaitFrm>(gKept))
          gKept = Form;
        else
          TObject::Free(f);
      }
    }
  } scope;
  scope.Loop = loop;

  // The kept window, unless a wait that is still running holds it.
  auto* form = ObjectFromHandle<TModalWaitFrm>(gKept);
  gKept = kNilHandle;
  if (!form) {
    TComponent* owner = ApplicationComponent();
    form = new TModalWaitFrm(owner ? owner : nyActiveOwner());
  }
  scope.Form = form->GetHandle();
  const Handle h = scope.Form;
  Hooks().WindowProgressHook = [h](const std::string& S, int Percent) {
    if (auto* f = ObjectFromHandle<TModalWaitFrm>(h)) f->Progress(S, Percent);
  };
  nyWaitCursorPush();
  scope.CursorOn = true;
  nyWaitCursorOn();
  gActive = h;

  ModalHost::run([&] {
    form->Begin(CanCancel, Timeout, Poll);
    InputShutter shutter(h, ModalHost::count());
    nyAnimate(Text, 0);
    scope.Timer = loop->addTimer(kTimerMs, [h] {
      if (auto* f = ObjectFromHandle<TModalWaitFrm>(h)) f->Tick();
    });
    // The loop looks at this after everything it handled: what the reader
    // threads hand over (an answer) is polled for at once, not at the next
    // tick.
    loop->runModal([h] {
      auto* f = ObjectFromHandle<TModalWaitFrm>(h);
      if (f) f->Tick();
      f = ObjectFromHandle<TModalWaitFrm>(h);
      return !f || f->Done_;
    });
    return 0;
  });
  auto* f = ObjectFromHandle<TModalWaitFrm>(h);
  if (!f) return false;  // its owner went during the wait
  if (f->Error_) std::rethrow_exception(f->Error_);
  return f->Result_;
}

void InitDesktopAccessories() {
  NyHooks& h = Hooks();
  h.SplashStartHook = nySplashStart;
  h.SplashEndHook = nySplashEnd;
  h.ModalWaitHook = ShowModalWait;
}

void DoneDesktopAccessories() {
  NyHooks& h = Hooks();
  h.ModalWaitHook = nullptr;
  h.SplashEndHook = nullptr;
  h.SplashStartHook = nullptr;
  if (auto* f = ObjectFromHandle<TModalWaitFrm>(gKept)) TObject::Free(f);
  gKept = kNilHandle;
  nySplashEnd();
  DdeServerDone();
}

}  // namespace ny
