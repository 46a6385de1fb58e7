#include <QFontDatabase>
#include <QFrame>
#include <QMouseEvent>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QWheelEvent>

#include <algorithm>

#include "common/nyCommonWait.h"
#include "desktop/frames/nyDockFrames.h"
#include "desktop/frames/nyFrames.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtGuard.h"

namespace ny {

// The widget of a frame. It only routes the mouse to its frame; the frame
// owns it, and when something else deletes it, it tells the frame.
class TNyFrameWidget final : public QFrame {
 public:
  explicit TNyFrameWidget(TNyFrame* Frame) : Frame_(Frame) {
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    resize(320, 240);
  }
  ~TNyFrameWidget() override {
    if (Frame_) Frame_->WidgetGone();
  }

  TNyFrame* Frame_;

 protected:
  void wheelEvent(QWheelEvent* E) override {
    if (!Frame_) return QFrame::wheelEvent(E);
    const QPoint delta = E->angleDelta();
    const int step = delta.y() != 0 ? delta.y() : delta.x();
    if (step == 0) return E->ignore();
    TShiftState shift = 0;
    if (E->modifiers() & Qt::ShiftModifier) shift |= ssShift;
    if (E->modifiers() & Qt::AltModifier) shift |= ssAlt;
    if (E->modifiers() & Qt::ControlModifier) shift |= ssCtrl;
    const QPoint at = E->globalPosition().toPoint();
    const bool handled =
        QtGuardedCall(false, [&] { return Frame_->RouteMouseWheel(at, step < 0, shift); });
    E->setAccepted(handled);
  }
  void mouseMoveEvent(QMouseEvent* E) override {
    if (Frame_) Frame_->MouseMovedTo(E->position().toPoint());
    QFrame::mouseMoveEvent(E);
  }
};

namespace {

std::vector<TNyFrame*>& Frames() {
  static std::vector<TNyFrame*> list;
  return list;
}

TNyFrame* gMouseFrame = nullptr;

// The frame widgets inside W, not looking into a frame widget found.
void CollectFrameWidgets(QWidget* W, std::vector<TNyFrameWidget*>& Out) {
  for (QObject* child : W->children()) {
    auto* cw = qobject_cast<QWidget*>(child);
    if (!cw) continue;
    if (auto* fw = dynamic_cast<TNyFrameWidget*>(cw)) {
      if (fw->Frame_) Out.push_back(fw);
      continue;
    }
    CollectFrameWidgets(cw, Out);
  }
}

}  // namespace

const ClassInfo& TNyFrame::StaticClassInfo() {
  static const ClassInfo info("TNyFrame", &TComponent::StaticClassInfo(),
                              [](TComponent* Owner) -> TObject* { return new TNyFrame(Owner); });
  return info;
}

TNyFrame::TNyFrame(TComponent* AOwner) : TComponent(AOwner) {
  Widget_ = new TNyFrameWidget(this);
  Frames().push_back(this);
}

TNyFrame::~TNyFrame() {
  auto& list = Frames();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  if (gMouseFrame == this) gMouseFrame = nullptr;
  // What the frame owns goes first (frames inside it, its floating host),
  // each through its own component.
  DestroyComponents();
  TNyDockFrame* site = DockSite();
  if (site) site->RemovePage(this);
  if (Widget_) {
    Widget_->Frame_ = nullptr;
    DetachFrameWidgets(Widget_);
    delete Widget_;
    Widget_ = nullptr;
  }
  // The site re-lays itself out once the caller's handlers have returned;
  // a site gone by then drops the update.
  if (site) site->PostDeferredUpdate();
}

void TNyFrame::WidgetGone() {
  Widget_ = nullptr;
  Site_ = kNilHandle;
  Host_ = kNilHandle;
  // A frame without its widget shows nothing any more: it goes too, through
  // its component, in a later idle pass.
  if (!IsDestroying()) nyDeferFree(this);
}

QWidget* TNyFrame::Widget() const { return Widget_; }

std::string TNyFrame::Caption() const { return Widget_ ? FromQt(Widget_->windowTitle()) : std::string(); }

void TNyFrame::SetCaption(const std::string& Text) {
  if (!Widget_) return;
  Widget_->setWindowTitle(ToQt(Text));
  if (TNyDockForm* host = FloatingHost()) host->SyncCaption();
  // A docked page's tab shows the caption too.
  if (TNyDockFrame* site = DockSite()) site->PostDeferredUpdate();
}

int TNyFrame::Width() const { return Widget_ ? Widget_->width() : 0; }
int TNyFrame::Height() const { return Widget_ ? Widget_->height() : 0; }

void TNyFrame::SetWidth(int Value) {
  if (!Widget_) return;
  Value = std::max(Value, 0);
  if (auto* splitter = qobject_cast<QSplitter*>(Widget_->parentWidget())) {
    QList<int> sizes = splitter->sizes();
    const int i = splitter->indexOf(Widget_);
    if (i >= 0 && i < sizes.size()) {
      sizes[i] = Value;
      splitter->setSizes(sizes);
    }
  }
  Widget_->resize(Value, Widget_->height());
}

void TNyFrame::Closed() {}
QWidget* TNyFrame::ClientControl() { return Widget_; }
bool TNyFrame::MouseWheel(bool, TShiftState) { return false; }
bool TNyFrame::CanClose(bool) { return true; }
void TNyFrame::Activated() {}

void TNyFrame::DoClose(TCloseAction& Action) {
  if (OnClose) OnClose(this, Action);
  if (Action == TCloseAction::caNone) return;
  TNyDockFrame* site = DockSite();
  if (!site || site->ActiveFrame() != this) return;
  const int active = site->ActivePageIndex();
  const int to = PageIndexOnClose(active, site->PageCount());
  if (to != active) site->DockPageControl()->tabBar()->moveTab(active, to);
}

TNyDockFrame* TNyFrame::DockSite() const { return ObjectFromHandle<TNyDockFrame>(Site_); }
TNyDockForm* TNyFrame::FloatingHost() const { return ObjectFromHandle<TNyDockForm>(Host_); }

bool TNyFrame::RouteMouseWheel(const QPoint& GlobalPos, bool Down, TShiftState Shift) {
  bool handled = false;
  if (Widget_) {
    const QPoint at = Widget_->mapFromGlobal(GlobalPos);
    if (InsideClientStrict(at.x(), at.y(), Widget_->width(), Widget_->height())) handled = MouseWheel(Down, Shift);
  }
  if (!handled && gMouseFrame) handled = gMouseFrame->MouseWheel(Down, Shift);
  return handled;
}

void TNyFrame::MouseMovedTo(const QPoint& LocalPos) {
  if (Widget_ && InsideClient(LocalPos.x(), LocalPos.y(), Widget_->width(), Widget_->height())) gMouseFrame = this;
}

TNyFrame* TNyFrame::FromWidget(const QWidget* W) {
  for (; W; W = W->parentWidget())
    if (auto* fw = dynamic_cast<const TNyFrameWidget*>(W)) return fw->Frame_;
  return nullptr;
}

const std::vector<TNyFrame*>& FrameList() { return Frames(); }
TNyFrame* MouseFrame() { return gMouseFrame; }

void CloseFrame(TNyFrame* Frame) {
  if (!Frame || Frame->Closing_ || Frame->IsDestroying()) return;
  const Handle h = Frame->GetHandle();
  TCloseAction action = Frame->CloseAction;
  Frame->Closing_ = true;
  try {
    Frame->DoClose(action);
  } catch (...) {
    if (ObjectFromHandle<TNyFrame>(h)) Frame->Closing_ = false;
    throw;
  }
  // The close event may have freed the frame after all.
  if (!ObjectFromHandle<TNyFrame>(h)) return;
  Frame->Closing_ = false;
  if (action != TCloseAction::caFree) return;
  Frame->CloseForGood();
  if (!ObjectFromHandle<TNyFrame>(h)) return;
  // Off the screen at once: a handler of the frame may still wait (a
  // dialog it opened), and the frame is freed only once it has returned.
  if (TNyDockFrame* site = Frame->DockSite()) {
    site->RemovePage(Frame);
    site->PostDeferredUpdate();
  } else if (TNyDockForm* host = Frame->FloatingHost()) {
    if (QWidget* hw = host->Widget()) hw->hide();
  }
  nyDeferFree(Frame);
}

void CloseAllFrames() {
  const auto& list = Frames();
  for (std::size_t i = list.size(); i-- > 0;)
    if (i < list.size()) list[i]->CloseForGood();
}

void TNyFrame::CloseForGood() {
  if (ClosedOnce_) return;
  ClosedOnce_ = true;
  Closed();
}

bool CanCloseAllFrames(bool AppClosing) {
  const auto& list = Frames();
  for (std::size_t i = list.size(); i-- > 0;)
    if (i < list.size() && !list[i]->CanClose(AppClosing)) return false;
  return true;
}

void DetachFrameWidgets(QWidget* Host) {
  if (!Host) return;
  std::vector<TNyFrameWidget*> found;
  CollectFrameWidgets(Host, found);
  for (TNyFrameWidget* fw : found) {
    TNyFrame* f = fw->Frame_;
    if (TNyDockFrame* site = f->DockSite()) {
      site->RemovePage(f);
      site->PostDeferredUpdate();
    }
    if (fw->parentWidget()) {
      fw->hide();
      fw->setParent(nullptr);
    }
    f->Host_ = kNilHandle;
  }
}

}  // namespace ny
