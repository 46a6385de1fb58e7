#include "desktop/shell/nyModalWait.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

#include "common/nyCommonSystem.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "desktop/shell/nyAbouts.h"
#include "desktop/shell/nyDdeServers.h"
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

Handle gActive = kNilHandle;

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
  Label1 = new QLabel(ToQt("Čekání na dokončení probíhající operace"_cp), w);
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
  w->setWindowModality(Qt::ApplicationModal);
}

bool TModalWaitFrm::FormKeyDown(QKeyEvent* Event) {
  if (Event->key() != Qt::Key_Escape) return false;
  if (Button1->isEnabled()) Button1->click();
  return true;
}

void TModalWaitFrm::Progress(const std::string& Text, int Percent) {
  if (!Text.empty()) Label1->setText(ToQt(Text));
  ProgressBar1->setValue(std::clamp(Percent, 0, 100));
}

void TModalWaitFrm::Close(bool Ok) {
  Done_ = true;
  Result_ = Ok;
}

void TModalWaitFrm::Tick() {
  if (Done_) return;
  bool done = false, restart = false, result = false;
  try {
    Poll_(Aborted_, done, restart, result);
  } catch (...) {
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
  if (MoveTick_ != 0 && now - MoveTick_ > kShowAfterMs) {
    MoveTick_ = 0;
    const ScreenRect s = Ui().Screen->bounds();
    QWidget* w = Widget();
    w->move(s.Left + s.Width - w->width() * 3 / 2, s.Top + s.Height - w->height() * 3 / 2);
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

  // Everything below is undone on every way out: the window, the progress
  // hook, the wait-cursor level.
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
      if (auto* f = ObjectFromHandle<TModalWaitFrm>(Form)) TObject::Free(f);
    }
  } scope;
  scope.Loop = loop;

  auto* form = new TModalWaitFrm(nyActiveOwner());
  scope.Form = form->GetHandle();
  const Handle h = scope.Form;
  Hooks().WindowProgressHook = [h](const std::string& S, int Percent) {
    if (auto* f = ObjectFromHandle<TModalWaitFrm>(h)) f->Progress(S, Percent);
  };
  form->Label1->clear();
  QWidget* w = form->Widget();
  w->move(-w->width(), -w->height());
  nyWaitCursorPush();
  scope.CursorOn = true;
  nyWaitCursorOn();
  form->Button1->setEnabled(CanCancel);
  form->Poll_ = Poll;
  form->StartTick_ = NowMs();
  form->MoveTick_ = form->StartTick_;
  form->Timeout_ = Timeout;
  form->Deadline_ = form->StartTick_ + Timeout;
  gActive = h;
  nyAnimate(Text, 0);

  ModalHost::run([&] {
    w->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
    scope.Timer = loop->addTimer(kTimerMs, [h] {
      if (auto* f = ObjectFromHandle<TModalWaitFrm>(h)) f->Tick();
    });
    loop->runModal([h] {
      auto* f = ObjectFromHandle<TModalWaitFrm>(h);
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
  h.DdeClientCallHook = nyDdeClientCall;
  h.ModalWaitHook = ShowModalWait;
}

void DoneDesktopAccessories() {
  NyHooks& h = Hooks();
  h.ModalWaitHook = nullptr;
  h.DdeClientCallHook = nullptr;
  h.SplashEndHook = nullptr;
  h.SplashStartHook = nullptr;
  nySplashEnd();
  DdeServerDone();
}

}  // namespace ny
