// TToolBar (nyViewFrames.h): a tool bar of a view frame and the order of
// the gadget controls it shows.
#include <QAction>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

#include "desktop/views/nyViewFrames.h"
#include "desktop/views/nyViewShared_qt.h"

namespace ny {

using namespace viewshared;

// ---------------------------------------------------------------------------
// TToolBar

struct TToolBar::QtPart {
  // A guarded pointer that becomes null once the QToolBar is destroyed, so Bar() then returns
  // nullptr and every method below checks for that.
  QPointer<QToolBar> Bar;
};

const ClassInfo& TToolBar::StaticClassInfo() {
  static ClassInfo c("TToolBar", &TComponent::StaticClassInfo());
  return c;
}

// Bar must be non-null. ApplyStyle runs with the default flags (all true), so the bar starts with
// text beside the icons.
TToolBar::TToolBar(TComponent* AOwner, QToolBar* Bar) : TComponent(AOwner), Bar_(Bar), Q_(new QtPart) {
  Q_->Bar = Bar;
  Bar->setIconSize(QSize(16, 16));
  Bar->setFloatable(false);
  Bar->setMovable(false);
  ApplyStyle();
}

TToolBar::~TToolBar() {
  // Clears each control's back-pointer so that a later Place does not call Remove on this freed
  // bar.
  for (TNyGadgetControl* c : Controls_) c->Bar_ = nullptr;
  delete Q_;
}

QToolBar* TToolBar::Bar() const { return Q_->Bar; }

int TToolBar::ButtonCount() const {
  // Separators are TNyToolButtons too, so they are counted.
  return static_cast<int>(std::count_if(Controls_.begin(), Controls_.end(),
                                        [](TNyGadgetControl* c) { return dynamic_cast<TNyToolButton*>(c); }));
}

TNyToolButton* TToolBar::FindButton(const std::string& Caption) const {
  // Separators are skipped, and the first match in bar order wins.
  for (TNyGadgetControl* c : Controls_)
    if (auto* b = dynamic_cast<TNyToolButton*>(c); b && !b->IsSeparator() && SameCaption(b->GetCaptionText(), Caption))
      return b;
  return nullptr;
}

void TToolBar::Place(TNyGadgetControl* Control, bool AtFront) {
  // The control first leaves its former bar, this one included, so placing a control again moves
  // it and never lists it twice.
  if (Control->Bar_) Control->Bar_->Remove(Control);
  // Read before the insert: the old front control's action. A null anchor makes insertAction
  // append.
  QAction* before = AtFront && !Controls_.empty() ? Controls_.front()->BarAction() : nullptr;
  if (AtFront) Controls_.insert(Controls_.begin(), Control);
  else Controls_.push_back(Control);
  Control->Bar_ = this;
  if (QToolBar* b = Bar()) b->insertAction(before, Control->BarAction());
  if (auto* tb = dynamic_cast<TNyToolButton*>(Control); tb && tb->Button()) {
    // A new button copies the bar's current style, because ApplyStyle only reaches the controls
    // already placed.
    tb->Button()->setToolButtonStyle(Bar() ? Bar()->toolButtonStyle() : ::Qt::ToolButtonTextBesideIcon);
    tb->Button()->setIconSize(QSize(16, 16));
  }
}

void TToolBar::Remove(TNyGadgetControl* Control) {
  auto it = std::find(Controls_.begin(), Controls_.end(), Control);
  // A control this bar does not hold is ignored.
  if (it == Controls_.end()) return;
  Controls_.erase(it);
  // Off the bar first: hiding a focused control moves the focus.
  Control->Bar_ = nullptr;
  if (QToolBar* b = Bar(); b && Control->BarAction()) b->removeAction(Control->BarAction());
}

void TToolBar::SetList(bool Value) { List_ = Value; ApplyStyle(); }
void TToolBar::SetShowCaptions(bool Value) { ShowCaptions_ = Value; ApplyStyle(); }
void TToolBar::SetShowImages(bool Value) { ShowImages_ = Value; ApplyStyle(); }

void TToolBar::ApplyStyle() {
  QToolBar* b = Bar();
  if (!b) return;
  ::Qt::ToolButtonStyle s = ::Qt::ToolButtonTextBesideIcon;
  // For example, captions off gives icons only whatever the other flags are; captions on and
  // images off gives text only.
  if (!ShowCaptions_) s = ::Qt::ToolButtonIconOnly;
  else if (!ShowImages_) s = ::Qt::ToolButtonTextOnly;
  else if (!List_) s = ::Qt::ToolButtonTextUnderIcon;
  b->setToolButtonStyle(s);
  for (TNyGadgetControl* c : Controls_)
    if (auto* tb = dynamic_cast<TNyToolButton*>(c); tb && tb->Button()) tb->Button()->setToolButtonStyle(s);
}

// isHidden counts only an explicit hide, so a shown bar inside a hidden window still reports true.
bool TToolBar::GetVisible() const { return Bar() && !Bar()->isHidden(); }
void TToolBar::SetVisible(bool Value) {
  if (QToolBar* b = Bar()) b->setVisible(Value);
}
// A bar that holds any control (an edit gadget alone included) is shown.
void TToolBar::ShowWhenFilled() { SetVisible(!Controls_.empty()); }

}  // namespace ny
