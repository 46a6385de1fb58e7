/*
 * Keeps view frames either docked as tabs of a dock site (TNyDockFrame) or floating alone in a
 * tool window (TNyDockForm) under a draggable title strip, and moves them between the two. Dock
 * and FloatFrame do the moving: each first takes the frame out of its current site or floating
 * host, then reparents the frame's widget and records the new owner in the frame by handle.
 * Tab-bar drags call FloatPage, and a release of the title strip over a site calls DropAt, which
 * docks the frame there. Sites, forms and frames are kept as handles and looked up again with
 * ObjectFromHandle inside queued and signal callbacks, so a late callback for a freed object does
 * nothing. PlaceInDockSite parses a placement string and picks one of the three main sites stored
 * by SetMainDockSites; it floats the frame when that site is unset.
 */
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "common/nyCommonWait.h"
#include "desktop/frames/nyDockFrames.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtGuard.h"
#include "platform/ui/QtLoop.h"
#include "platform/ui/UiServices.h"

namespace ny {

namespace {

// The three main sites that PlaceInDockSite chooses from; a site's destructor clears its own slot,
// so no freed site stays here.
TNyDockSites gSites;

// Width of the screen bounds, which DockSiteWidth receives when a site fits itself to its pages.
int ScreenWidth() { return Ui().Screen->bounds().Width; }

// TRect holds edges while QRect takes origin and size, so the size comes from TRect's Width and
// Height.
QRect ToQRect(const TRect& R) { return QRect(R.Left, R.Top, R.Width(), R.Height()); }

}  // namespace

// The tab control of a dock site. It watches its tab bar: a left press on a
// tab widens a narrow site, a drag that leaves the bar floats the page.
class TNyPageControl final : public QTabWidget {
 public:
  explicit TNyPageControl(TNyDockFrame* Site, QWidget* Parent) : QTabWidget(Parent), Site_(Site) {
    // Filtering the tab bar lets TabBarEvent see presses and moves before the bar handles them.
    tabBar()->installEventFilter(this);
    // The page that follows a removed one is chosen by the site; Qt's own
    // choice is only a step between.
    tabBar()->setSelectionBehaviorOnRemove(QTabBar::SelectRightTab);
  }

  // Back pointer to the owning site; the site's destructor nulls it, after which every event goes
  // straight to the default handling.
  TNyDockFrame* Site_;

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (Watched != tabBar() || !Site_) return QTabWidget::eventFilter(Watched, E);
    // TabBarEvent runs through QtGuardedCall with false as its fallback result, so the event is
    // then left to the bar.
    return QtGuardedCall(false, [&] { return TabBarEvent(E); });
  }

 private:
  bool TabBarEvent(QEvent* E) {
    switch (E->type()) {
      case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(E);
        // Only a left press starts a possible drag; other buttons leave the drag state as it was.
        if (m->button() != Qt::LeftButton) return false;
        const int i = tabBar()->tabAt(m->position().toPoint());
        // tabAt gives -1 over empty bar space; storing it still cancels an earlier drag, so the
        // following moves do nothing.
        DragIndex_ = i;
        DragStart_ = m->position().toPoint();
        // The site may widen itself (TabPressed calls EnsurePageWidth); the press is not consumed,
        // so the bar still selects the tab.
        if (i >= 0) Site_->TabPressed(i);
        return false;
      }
      case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(E);
        if (DragIndex_ < 0 || !(m->buttons() & Qt::LeftButton)) return false;
        const QPoint at = m->position().toPoint();
        // Both must hold before a page floats: a move of at least the platform's drag distance,
        // and a point outside the bar, so a long drag along the bar never floats a tab.
        if ((at - DragStart_).manhattanLength() < QApplication::startDragDistance() || tabBar()->rect().contains(at))
          return false;
        TNyFrame* f = Site_->PageFrame(DragIndex_);
        // Cleared before floating, so later moves of the same press do nothing more.
        DragIndex_ = -1;
        if (!f || !f->Widget()) return false;
        // The page floats where the mouse left the bar, at its own size.
        const QPoint g = m->globalPosition().toPoint();
        const QSize size = f->Widget()->size();
        // The rectangle is left, top, right, bottom: a 300x200 page leaving the bar at global
        // (500,400) floats as (500,400,800,600).
        Site_->FloatPage(f, {g.x(), g.y(), g.x() + size.width(), g.y() + size.height()});
        // Consuming the move keeps the bar from acting on a tab that is no longer there.
        return true;
      }
      case QEvent::MouseButtonRelease: DragIndex_ = -1; return false;
      default: return false;
    }
  }

  // Index of the tab under the last left press; -1 means no drag is pending.
  int DragIndex_ = -1;
  QPoint DragStart_;
};

// The floating host's window: the title strip above the frame. Its close
// asks the host.
class TNyDockWindow final : public QWidget {
 public:
  // Set by TNyDockForm's constructor and cleared by its destructor.
  TNyDockForm* Form_ = nullptr;

 protected:
  void closeEvent(QCloseEvent* E) override {
    TNyDockForm* f = Form_;
    // With no form the close is simply accepted; otherwise QueryClose decides, with false as
    // QtGuardedCall's fallback result.
    E->setAccepted(!f || QtGuardedCall(false, [f] { return f->QueryClose(); }));
  }
};

// The title strip of a floating frame: dragging it moves the window, and a
// release over a dock site docks the frame there.
class TNyTitleStrip final : public QLabel {
 public:
  // Holds the form's handle, not its pointer, because a drop can dock the frame and free the form.
  explicit TNyTitleStrip(TNyDockForm* Form) : Form_(Form->GetHandle()) {
    setObjectName("DockTitleStrip");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Highlight);
    setForegroundRole(QPalette::HighlightedText);
    setContentsMargins(4, 2, 4, 2);
    setCursor(Qt::SizeAllCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }

 protected:
  void mousePressEvent(QMouseEvent* E) override {
    if (E->button() != Qt::LeftButton) return QLabel::mousePressEvent(E);
    Dragging_ = true;
    // The pointer's offset from the window's frame corner keeps the window in the same place under
    // the cursor while it moves.
    Offset_ = E->globalPosition().toPoint() - window()->frameGeometry().topLeft();
  }
  void mouseMoveEvent(QMouseEvent* E) override {
    if (!Dragging_ || !(E->buttons() & Qt::LeftButton)) return QLabel::mouseMoveEvent(E);
    // Moves the whole window: a press 10,5 from its corner and a drag to global (300,200) puts the
    // corner at (290,195).
    window()->move(E->globalPosition().toPoint() - Offset_);
  }
  void mouseReleaseEvent(QMouseEvent* E) override {
    if (!Dragging_ || E->button() != Qt::LeftButton) return QLabel::mouseReleaseEvent(E);
    Dragging_ = false;
    const QPoint at = E->globalPosition().toPoint();
    const Handle h = Form_;
    // The form is found again by handle; a release over no accepting site leaves the window where
    // it was dragged.
    QtGuardedCall(false, [h, at] {
      auto* f = ObjectFromHandle<TNyDockForm>(h);
      return f && f->DropAt(at);
    });
  }

 private:
  Handle Form_;
  bool Dragging_ = false;
  QPoint Offset_;
};

// ---- TNyDockFrame ----------------------------------------------------------

const ClassInfo& TNyDockFrame::StaticClassInfo() {
  // Registers the class under its parent's class info, with a factory that creates a site for a
  // given owner.
  static const ClassInfo info("TNyDockFrame", &TNyFrame::StaticClassInfo(),
                              [](TComponent* Owner) -> TObject* { return new TNyDockFrame(Owner); });
  return info;
}

TNyDockFrame::TNyDockFrame(TComponent* AOwner) : TNyFrame(AOwner) {
  QWidget* w = Widget();
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  // The page control may be narrower than its hint: a site without pages
  // shrinks to a strip.
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  // The page control gets its site so its tab-bar filter can call TabPressed, PageFrame and
  // FloatPage.
  Pages_ = new TNyPageControl(this, w);
  Pages_->setObjectName("DockPageControl");
  // Tabs start on the west side; SetTabsOnTop switches between west and north.
  Pages_->setTabPosition(QTabWidget::West);
  Pages_->setMinimumWidth(15);
  Pages_->setFocusPolicy(Qt::NoFocus);
  Pages_->setToolTip(ToQt("Pořadač pohledů"_cp));
  Pages_->setDocumentMode(true);
  layout->addWidget(Pages_);
  // With no minimum of its own, the frame's widget can be set as narrow as the width UpdatePages
  // computes.
  w->setMinimumWidth(0);

  Popup_ = new QMenu(Pages_);
  Popup_->setObjectName("DockPopupMenu");
  QAction* close = Popup_->addAction(ToQt("Zavřít"_cp));
  // The close item and page changes capture the site's handle, so a signal after the site is freed
  // finds nothing.
  const Handle h = GetHandle();
  QObject::connect(close, &QAction::triggered, Pages_, QtGuarded([h] {
                     if (auto* s = ObjectFromHandle<TNyDockFrame>(h)) s->CloseActivePage();
                   }));
  // Below "Zavřít": the floating views, hidden ones too; picking one shows
  // it above the main window again.
  QObject::connect(Popup_, &QMenu::aboutToShow, Pages_, [this] { ListFloatingFrames(); });
  Pages_->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
  // The popup opens at the clicked point, mapped from tab-bar to global coordinates.
  QObject::connect(Pages_->tabBar(), &QWidget::customContextMenuRequested, Pages_, [this](const QPoint& At) {
    Popup_->popup(Pages_->tabBar()->mapToGlobal(At));
  });
  // Also on the site's empty area, which a site whose views all float has.
  Pages_->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(Pages_, &QWidget::customContextMenuRequested, Pages_,
                   [this](const QPoint& At) { Popup_->popup(Pages_->mapToGlobal(At)); });
  // currentChanged also fires during removals; PageChanged then ignores it through Removing_.
  QObject::connect(Pages_, &QTabWidget::currentChanged, Pages_, QtGuarded([h](int Index) {
                     if (auto* s = ObjectFromHandle<TNyDockFrame>(h)) s->PageChanged(Index);
                   }));
}

TNyDockFrame::~TNyDockFrame() {
  // Clearing its slots keeps PlaceInDockSite from handing frames to a freed site.
  if (gSites.Client == this) gSites.Client = nullptr;
  if (gSites.Right == this) gSites.Right = nullptr;
  if (gSites.Left == this) gSites.Left = nullptr;
  // The pages' frames belong to their own components: they are taken out,
  // not freed with the site.
  Pages_->disconnect();
  // With the back pointer gone, the tab-bar filter no longer calls into this site.
  Pages_->Site_ = nullptr;
  // Removing_ stays set, so RemovePage calls no Activated during the teardown.
  Removing_ = true;
  // Each pass takes out tab 0; a tab whose widget belongs to no frame is just removed from the
  // control.
  while (Pages_->count() > 0) {
    if (TNyFrame* f = PageFrame(0)) {
      RemovePage(f);
      if (QWidget* fw = f->Widget()) fw->hide();
    } else {
      Pages_->removeTab(0);
    }
  }
}

QTabWidget* TNyDockFrame::DockPageControl() const { return Pages_; }
QMenu* TNyDockFrame::DockPopupMenu() const { return Popup_; }

void TNyDockFrame::SetTabsOnTop(bool OnTop) { Pages_->setTabPosition(OnTop ? QTabWidget::North : QTabWidget::West); }

int TNyDockFrame::PageCount() const { return Pages_->count(); }

TNyFrame* TNyDockFrame::PageFrame(int Index) const {
  // Any index out of range, -1 included, gives nullptr, so ActiveFrame on an empty control gives
  // nullptr.
  if (Index < 0 || Index >= Pages_->count()) return nullptr;
  return TNyFrame::FromWidget(Pages_->widget(Index));
}

int TNyDockFrame::ActivePageIndex() const { return Pages_->currentIndex(); }
TNyFrame* TNyDockFrame::ActiveFrame() const { return PageFrame(ActivePageIndex()); }
void TNyDockFrame::SetActivePageIndex(int Index) { Pages_->setCurrentIndex(Index); }

void TNyDockFrame::UpdatePages(bool Grow) {
  // A site being destroyed is neither relabelled nor resized.
  if (IsDestroying()) return;
  QTabBar* bar = Pages_->tabBar();
  // Updates stay off while captions change, so the bar repaints once at the end.
  bar->setUpdatesEnabled(false);
  for (int i = 0; i < Pages_->count(); ++i)
    if (TNyFrame* f = PageFrame(i)) {
      const QString caption = ToQt(f->Caption());
      if (Pages_->tabText(i) != caption) Pages_->setTabText(i, caption);
    }
  if (Pages_->currentIndex() >= 0) {
    // The tooltip follows the current tab's caption; with no pages it keeps its last text.
    const QString hint = Pages_->tabText(Pages_->currentIndex());
    if (Pages_->toolTip() != hint) Pages_->setToolTip(hint);
  }
  bar->setUpdatesEnabled(true);
  // The width is derived from the page count, alignment, current width, screen width and Grow, and
  // is set only when it differs.
  const int w = DockSiteWidth(Pages_->count(), Align, Width(), ScreenWidth(), Grow);
  if (w != Width()) SetWidth(w);
}

void TNyDockFrame::EnsurePageWidth() {
  // Called after a tab press and after docking, so a narrowed site gets the width its page count
  // needs.
  const int w = EnsuredPageWidth(Pages_->count(), Width());
  if (w != Width()) SetWidth(w);
}

bool TNyDockFrame::AcceptsDrop(const TNyFrame* Frame) const {
  // Refuses nothing, the site itself, a frame already docked here and a frame without a widget.
  if (!Frame || Frame == this || Frame->DockSite() == this || !Frame->Widget()) return false;
  // Never into a site that lies inside the frame itself.
  return !Frame->Widget()->isAncestorOf(Widget());
}

void TNyDockFrame::Dock(TNyFrame* Frame) {
  if (!Frame || Frame == this || !Frame->Widget() || IsDestroying()) return;
  if (Frame->DockSite() == this) {
    // Docking into its own site only refreshes captions and width.
    UpdatePages(true);
    EnsurePageWidth();
    return;
  }
  // A frame whose widget contains this site can't go into it; nothing changes.
  if (Frame->Widget()->isAncestorOf(Widget())) return;
  if (TNyDockFrame* from = Frame->DockSite()) {
    // The old site loses the page now and relabels and resizes in its queued update.
    from->RemovePage(Frame);
    from->PostDeferredUpdate();
  }
  if (TNyDockForm* host = Frame->FloatingHost()) {
    // The floating window goes once the handlers on the stack (its title
    // strip's) have returned; the frame's widget moves, it is not made anew.
    host->Frame_ = kNilHandle;
    // With both links cleared, the host's destructor finds no frame to detach.
    Frame->Host_ = kNilHandle;
    // Unparenting takes the widget out of the host window, so freeing the host later does not
    // delete it.
    Frame->Widget()->setParent(nullptr);
    if (QWidget* hw = host->Widget()) hw->hide();
    nyDeferFree(host);
  }
  QWidget* w = Frame->Widget();
  const int i = Pages_->addTab(w, ToQt(Frame->Caption()));
  // Site_ links the frame to this site by handle; RemovePage clears it.
  Frame->Site_ = GetHandle();
  // Making the new tab current fires currentChanged, so PageChanged calls the frame's Activated
  // unless a removal is running.
  Pages_->setCurrentIndex(i);
  UpdatePages(true);
  EnsurePageWidth();
}

TNyDockForm* TNyDockFrame::FloatPage(TNyFrame* Frame, const TRect& ScreenRect, bool Borderless) {
  // Only a frame docked on this site is floated from here.
  if (!Frame || Frame->DockSite() != this) return nullptr;
  return FloatFrame(Frame, ScreenRect, Borderless);
}

void TNyDockFrame::ListFloatingFrames() {
  const QList<QAction*> actions = Popup_->actions();
  // "Zavřít" stays; without floating frames it is the only item.
  for (int i = static_cast<int>(actions.size()) - 1; i >= 1; --i) {
    // removeAction does not delete the action, so each one is deleted here; the separator is among
    // them and is added again below.
    Popup_->removeAction(actions[i]);
    delete actions[i];
  }
  for (TNyFrame* f : FrameList()) {
    TNyDockForm* host = f->FloatingHost();
    // Only frames with a floating host that has a window are listed.
    if (!host || !host->Widget()) continue;
    // The separator goes in before the first listed frame, while the close item is still alone.
    if (Popup_->actions().size() == 1) Popup_->addSeparator();
    QAction* a = Popup_->addAction(ToQt(f->Caption()));
    a->setCheckable(true);
    // The check mark shows whether that floating window is visible right now.
    a->setChecked(host->Widget()->isVisible());
    const Handle h = f->GetHandle();
    QObject::connect(a, &QAction::triggered, Pages_, QtGuarded([h] {
                       if (auto* frame = ObjectFromHandle<TNyFrame>(h)) ShowFloatingFrame(frame);
                     }));
  }
}

void TNyDockFrame::CloseActivePage() {
  // With no pages ActiveFrame is nullptr and nothing is closed.
  if (TNyFrame* f = ActiveFrame()) CloseFrame(f);
}

TNyDockFrame* TNyDockFrame::SiteAt(const QPoint& GlobalPos, const TNyFrame* Frame) {
  const auto& list = FrameList();
  // FrameList is searched from its end, so where sites overlap the last listed one wins.
  for (std::size_t i = list.size(); i-- > 0;) {
    auto* site = dynamic_cast<TNyDockFrame*>(list[i]);
    if (!site || site->IsDestroying() || !site->Pages_->isVisible()) continue;
    // The page control's rectangle in global coordinates decides the hit.
    const QRect r(site->Pages_->mapToGlobal(QPoint(0, 0)), site->Pages_->size());
    if (r.contains(GlobalPos) && site->AcceptsDrop(Frame)) return site;
  }
  return nullptr;
}

void TNyDockFrame::RemovePage(TNyFrame* Frame) {
  QWidget* w = Frame->Widget();
  // The frame's site link is cleared even when its widget is not a tab here.
  Frame->Site_ = kNilHandle;
  const int i = w ? Pages_->indexOf(w) : -1;
  if (i < 0) return;
  const bool wasActive = i == Pages_->currentIndex();
  // quiet is true inside the destructor or another removal; Removing_ gets this value back
  // afterwards, so nested calls keep it set.
  const bool quiet = Removing_ || IsDestroying();
  // Set during removeTab, so PageChanged ignores the currentChanged signals Qt fires there.
  Removing_ = true;
  Pages_->removeTab(i);
  w->hide();
  // The widget loses its parent so it outlives the page control and can go to a floating host or
  // another site.
  w->setParent(nullptr);
  int next = -1;
  if (wasActive) {
    // ActiveAfterRemoval picks the next page from the removed index and the new count, replacing
    // the right-hand tab Qt chose.
    next = ActiveAfterRemoval(i, Pages_->count());
    if (next >= 0) Pages_->setCurrentIndex(next);
  }
  Removing_ = quiet;
  if (!quiet && next >= 0)
    if (TNyFrame* f = PageFrame(next)) {
      try {
        // Activated is called directly because PageChanged was silenced; an exception from it goes
        // to HandleQtException and does not leave this method.
        f->Activated();
      } catch (...) {
        HandleQtException(std::current_exception());
      }
    }
}

void TNyDockFrame::PostDeferredUpdate() {
  QWidget* target = Widget();
  // UpdatePosted_ folds repeated requests made before the queued call runs into a single update.
  if (!target || IsDestroying() || UpdatePosted_) return;
  UpdatePosted_ = true;
  const Handle h = GetHandle();
  auto update = [h] {
    // Looked up by handle so a site freed meanwhile is skipped; the flag is cleared first so a
    // later request posts again.
    if (auto* s = ObjectFromHandle<TNyDockFrame>(h)) {
      s->UpdatePosted_ = false;
      // false: the queued update is not allowed to grow the site, unlike the update after Dock.
      s->UpdatePages(false);
    }
  };
  // The program's loop takes the call when one is current; otherwise Qt queues it on the widget
  // and drops it if the widget is deleted first.
  if (QtLoop* loop = QtLoop::current())
    loop->postTo(target, update);
  else
    QMetaObject::invokeMethod(target, QtGuarded(update), Qt::QueuedConnection);
}

void TNyDockFrame::PageChanged(int Index) {
  // Changes caused by removals or destruction activate nothing; RemovePage activates the chosen
  // page itself.
  if (Removing_ || IsDestroying()) return;
  if (TNyFrame* f = PageFrame(Index)) f->Activated();
}

void TNyDockFrame::TabPressed(int) { EnsurePageWidth(); }

// ---- TNyDockForm -----------------------------------------------------------

const ClassInfo& TNyDockForm::StaticClassInfo() {
  static const ClassInfo info("TNyDockForm", &TNyForm::StaticClassInfo());
  return info;
}

// The window is a TNyDockWindow, so closing it asks QueryClose.
TNyDockForm::TNyDockForm(TNyFrame* Frame) : TNyForm(Frame, new TNyDockWindow) {
  auto* window = static_cast<TNyDockWindow*>(Widget());
  window->Form_ = this;
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* strip = new TNyTitleStrip(this);
  Strip_ = strip;
  layout->addWidget(strip);
  if (Frame && Frame->Widget()) {
    // Form and frame point at each other by handle; Dock and this form's destructor clear both
    // links.
    Frame_ = Frame->GetHandle();
    Frame->Host_ = GetHandle();
    QWidget* fw = Frame->Widget();
    // The strip keeps its fixed height; stretch 1 gives the frame all extra space.
    layout->addWidget(fw, 1);
    // The widget was hidden when it left its site, so it is shown again.
    fw->show();
    SyncCaption();
  }
}

void TNyDockForm::SyncCaption() {
  TNyFrame* f = Frame();
  if (!f) return;
  // Window title and strip text both follow the frame's caption; FloatFrame calls this each time
  // it floats the frame.
  SetCaption(f->Caption());
  static_cast<QLabel*>(Strip_)->setText(ToQt(f->Caption()));
}

TNyDockForm::~TNyDockForm() {
  // From here on, closing the window no longer asks this form.
  if (auto* window = static_cast<TNyDockWindow*>(Widget())) window->Form_ = nullptr;
  if (TNyFrame* f = Frame()) {
    f->Host_ = kNilHandle;
    // Only a frame widget still inside this window is detached, so a frame already docked
    // elsewhere keeps its parent.
    if (QWidget* fw = f->Widget(); fw && Widget() && Widget()->isAncestorOf(fw)) {
      fw->hide();
      fw->setParent(nullptr);
    }
  }
  Frame_ = kNilHandle;
}

TNyFrame* TNyDockForm::Frame() const { return ObjectFromHandle<TNyFrame>(Frame_); }
QWidget* TNyDockForm::TitleStrip() const { return Strip_; }

bool TNyDockForm::QueryClose() {
  // caHide remains the action when there is no frame or DoClose leaves it unchanged.
  TCloseAction action = TCloseAction::caHide;
  TNyFrame* f = Frame();
  const Handle h = Frame_;
  if (f) f->DoClose(action);
  // DoClose may free the frame, so it is looked up again by the saved handle before caFree uses
  // it.
  f = ObjectFromHandle<TNyFrame>(h);
  switch (action) {
    case TCloseAction::caNone: return false;
    case TCloseAction::caHide: return true;
    // Minimizing replaces the close, so the close itself is refused.
    case TCloseAction::caMinimize:
      if (QWidget* w = Widget()) w->showMinimized();
      return false;
    case TCloseAction::caFree:
      // The frame goes through its component, and this window with it.
      if (f) nyDeferFree(f);
      return true;
  }
  return true;
}

bool TNyDockForm::DropAt(const QPoint& GlobalPos) {
  TNyFrame* f = Frame();
  if (!f) return false;
  // Only a site under the release point that accepts the frame counts; otherwise the window keeps
  // floating where it was dropped.
  TNyDockFrame* site = TNyDockFrame::SiteAt(GlobalPos, f);
  if (!site) return false;
  // Dock frees this form only through nyDeferFree, after the title strip's handler has returned.
  site->Dock(f);
  return true;
}

// ---- placing ----------------------------------------------------------------

void SetMainDockSites(const TNyDockSites& Sites) { gSites = Sites; }
TNyDockSites MainDockSites() { return gSites; }

void AddPage(TNyDockFrame* DockFrame, TNyFrame* Frame, const std::string& Caption) {
  if (!DockFrame || !Frame) return;
  // An empty Caption keeps the frame's current caption.
  if (!Caption.empty()) Frame->SetCaption(Caption);
  DockFrame->Dock(Frame);
}

namespace {
// A floating window is a tool window of the main window: the window manager
// keeps it above the main window (also when the main window is clicked) and
// shows and hides it with it. Without a main window it is a window of its
// own.
void KeepAboveMainWindow(QWidget* Window, bool Borderless) {
  TNyForm* main = MainForm();
  QWidget* parent = main ? main->Widget() : nullptr;
  // With no main window, with the window itself as main window, or with a window containing it,
  // the window stays a top-level window of its own.
  if (!parent || parent == Window || Window->isAncestorOf(parent)) return;
  Qt::WindowFlags flags = Qt::Tool;
  if (Borderless) flags |= Qt::FramelessWindowHint;
  // Already parented with these flags, so setParent is not repeated.
  if (Window->parentWidget() == parent && Window->windowFlags() == flags) return;
  const bool visible = Window->isVisible();
  const QRect at = Window->geometry();
  // setParent with flags hides the window and may move it, so its geometry and visibility are
  // restored.
  Window->setParent(parent, flags);
  Window->setGeometry(at);
  if (visible) Window->show();
}
}  // namespace

TNyDockForm* FloatFrame(TNyFrame* Frame, const TRect& ScreenRect, bool Borderless) {
  if (!Frame || !Frame->Widget()) return nullptr;
  if (TNyDockFrame* site = Frame->DockSite()) {
    // A docked frame leaves its site first; that site updates itself later.
    site->RemovePage(Frame);
    site->PostDeferredUpdate();
  }
  TNyDockForm* host = Frame->FloatingHost();
  // A floating frame reuses its host; otherwise a new host form is made with the frame as owner.
  if (!host) host = new TNyDockForm(Frame);
  QWidget* window = host->Widget();
  if (!window) return host;
  // Set on every call, so floating again can switch between framed and borderless.
  host->SetBorderStyle(Borderless ? TFormBorderStyle::bsNone : TFormBorderStyle::bsSizeable);
  host->SyncCaption();
  KeepAboveMainWindow(window, Borderless);
  QRect r = ToQRect(ScreenRect);
  // A rectangle without area (a string with missing numbers) keeps the
  // frame's own size, so the window never becomes invisible.
  if (r.width() <= 0 || r.height() <= 0) r.setSize(Frame->Widget()->size().expandedTo(QSize(1, 1)));
  window->setGeometry(r);
  window->show();
  window->raise();
  return host;
}

bool ShowFloatingFrame(TNyFrame* Frame) {
  TNyDockForm* host = Frame ? Frame->FloatingHost() : nullptr;
  QWidget* window = host ? host->Widget() : nullptr;
  // No floating host, or a host whose window is gone, gives false.
  if (!window) return false;
  KeepAboveMainWindow(window, host->BorderStyle() == TFormBorderStyle::bsNone);
  // A minimized window is restored with showNormal, since show alone would leave it minimized.
  if (window->isMinimized())
    window->showNormal();
  else
    window->show();
  window->raise();
  window->activateWindow();
  return true;
}

void PlaceInDockSite(const std::string& DockSite, TNyFrame* Frame) {
  if (!Frame || !Frame->Widget()) return;
  // ParseDockSite turns the string into a site kind or a float rectangle, using the screen bounds
  // and the frame's size.
  const TNyDockPlace place = ParseDockSite(DockSite, Ui().Screen->bounds(), Frame->Width(), Frame->Height());
  TNyDockFrame* site = nullptr;
  switch (place.Kind) {
    case TNyDockPlaceKind::Client: site = gSites.Client; break;
    case TNyDockPlaceKind::Right: site = gSites.Right; break;
    case TNyDockPlaceKind::Left: site = gSites.Left; break;
    case TNyDockPlaceKind::Float: FloatFrame(Frame, place.Rect, place.Borderless); return;
  }
  if (site) {
    // The frame's own caption is passed, so AddPage leaves it as it is.
    AddPage(site, Frame, Frame->Caption());
    return;
  }
  // A kind whose main site is unset floats the frame instead, framed, at the rectangle
  // ParseDockSite gives for an empty string.
  FloatFrame(Frame, ParseDockSite("", Ui().Screen->bounds(), Frame->Width(), Frame->Height()).Rect, false);
}

}  // namespace ny
