// TMenuItem (nyViewFrames.h): the items of a view's menus, the main menu
// bar's included, and the link through which an item shows its action.
#include <QAction>
#include <QFont>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <algorithm>

#include "desktop/views/nyViewFrames.h"
#include "desktop/views/nyViewShared_qt.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtGuard.h"

namespace ny {

using namespace viewshared;

// ---------------------------------------------------------------------------
// TMenuItem

struct TMenuItem::QtPart {
  // A QPointer turns null when its QAction is destroyed, so a root, whose QAction MakeRoot
  // deletes, reads as having none; Refresh and FindShowing rely on this.
  QPointer<QAction> Action;  // the item's entry; nullptr for a root
  QPointer<QWidget> Menu;    // the menu of its sub-items
  // True only when MenuWidget created the QMenu; a menu handed to MakeRoot belongs to someone else
  // and the destructor leaves it alone.
  bool OwnsMenu = false;
};

// The link of a menu item: it shows the action; not a control link.
class TMenuItemLink final : public TBasicActionLink {
 public:
  explicit TMenuItemLink(TMenuItem* Item) : TBasicActionLink(Item), Item_(Item) {}
  // Any change of the linked action reapplies the fallbacks in Refresh, so an empty caption, hint
  // or shortcut follows the action's new value.
  void Changed() override {
    if (Item_) Item_->Refresh();
  }
  // True when a visible widget carries the item's QAction, or when a closed QMenu carries it and
  // that menu's parent window is visible; a root, having no QAction, never shows its action.
  bool ShowsAction() const override {
    QAction* a = Item_ ? Item_->QtAction() : nullptr;
    if (!a) return false;
    for (QObject* o : a->associatedObjects()) {
      auto* w = qobject_cast<QWidget*>(o);
      if (!w) continue;
      if (w->isVisible()) return true;
      if (auto* m = qobject_cast<QMenu*>(w))
        if (QWidget* p = m->parentWidget(); p && p->window()->isVisible()) return true;
    }
    return false;
  }
  TMenuItem* Item_;
};

const ClassInfo& TMenuItem::StaticClassInfo() {
  // The function-local static registers the class once, on first use; its factory builds a
  // TMenuItem for an owner.
  static ClassInfo c("TMenuItem", &TComponent::StaticClassInfo(),
                     [](TComponent* Owner) -> TObject* { return new TMenuItem(Owner); });
  return c;
}

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner), Q_(new QtPart) {
  // The QAction has no parent, so the destructor deletes it; using it as the context object drops
  // the triggered connection together with it.
  Q_->Action = new QAction(nullptr);
  QObject::connect(Q_->Action, &QAction::triggered, Q_->Action, QtGuarded([this] { Click(); }));
  // The link must exist before Refresh, which reads Action() through it.
  Link_ = new TMenuItemLink(this);
  Refresh();
}

TMenuItem* TMenuItem::MakeRoot(TComponent* AOwner, QWidget* Menu) {
  auto* r = new TMenuItem(AOwner);
  // A root keeps only the menu: with its QAction gone, Refresh returns at once and Insert refuses
  // the root as a child.
  delete r->Q_->Action;
  r->Root_ = true;
  r->Q_->Menu = Menu;
  return r;
}

TMenuItem::~TMenuItem() {
  // The item leaves its parent first, so the parent's list and menu stop referring to it.
  if (Parent_) Parent_->Remove(this);
  for (TMenuItem* i : Items_) {
    // Children are detached, not freed: their QActions leave this menu and each child survives
    // with no parent.
    if (Q_->Menu && i->Q_->Action) Q_->Menu->removeAction(i->Q_->Action);
    i->Parent_ = nullptr;
  }
  Items_.clear();
  // The back pointer is cleared before the link is deleted, so any Changed or ShowsAction that
  // still reaches the link finds no item.
  static_cast<TMenuItemLink*>(Link_)->Item_ = nullptr;
  delete Link_;
  if (Q_->OwnsMenu) delete Q_->Menu.data();
  delete Q_->Action.data();
  delete Q_;
}

QAction* TMenuItem::QtAction() const { return Q_->Action; }

QWidget* TMenuItem::MenuWidget() {
  // The submenu is created lazily, on the first Insert; setMenu hangs it under the item's own
  // entry.
  if (!Q_->Menu && !Root_) {
    auto* m = new QMenu();
    Q_->Menu = m;
    Q_->OwnsMenu = true;
    if (Q_->Action) Q_->Action->setMenu(m);
  }
  return Q_->Menu;
}

TBasicAction* TMenuItem::Action() const { return Link_->Action(); }
void TMenuItem::SetAction(TBasicAction* Value) { Link_->SetAction(Value); }

void TMenuItem::SetCaption(const std::string& Value) { Caption_ = Value; Refresh(); }
void TMenuItem::SetHint(const std::string& Value) { Hint_ = Value; Refresh(); }
void TMenuItem::SetEnabled(bool Value) { Enabled_ = Value; Refresh(); }
void TMenuItem::SetVisible(bool Value) { Visible_ = Value; Refresh(); }
void TMenuItem::SetChecked(bool Value) { Checked_ = Value; Refresh(); }
void TMenuItem::SetDefault(bool Value) { Default_ = Value; Refresh(); }
void TMenuItem::SetImageIndex(std::int32_t Value) { ImageIndex_ = Value; Refresh(); }
void TMenuItem::SetShortCut(TShortCut Value) { ShortCut_ = Value; Refresh(); }

// Each of the item's own values wins; an empty caption or hint, a zero shortcut or a negative
// image index falls back to the linked TCustomAction. For example, an empty caption with action
// caption "Open" and a shortcut gives the text "Open", a tab, then the shortcut's text.
void TMenuItem::Refresh() {
  QAction* q = Q_->Action;
  if (!q) return;
  auto* a = dynamic_cast<TCustomAction*>(Action());
  // A separator shows no text, state or icon; only its visibility applies.
  if (IsSeparator()) {
    q->setSeparator(true);
    q->setVisible(Visible_);
    return;
  }
  q->setSeparator(false);
  std::string caption = Caption_.empty() && a ? a->GetCaption() : Caption_;
  const std::string hint = Hint_.empty() && a ? a->GetHint() : Hint_;
  TShortCut sc = ShortCut_;
  if (!sc && a) sc = static_cast<TShortCut>(a->GetShortCut());
  QString text = ToQt(caption);
  // The shortcut is shown; the action's own QAction acts on it.
  if (sc) text += QLatin1Char('\t') + ToQt(ShortCutToText(sc));
  q->setText(text);
  q->setToolTip(ToQt(hint));
  q->setStatusTip(ToQt(hint));
  // The entry is enabled, or visible, only when both the item and its action allow it.
  q->setEnabled(Enabled_ && (!a || a->GetEnabled()));
  q->setVisible(Visible_ && (!a || a->GetVisible()));
  const bool checked = Checked_ || (a && a->GetChecked());
  // Once checkable, the entry stays checkable, so unchecking keeps the check box.
  q->setCheckable(checked || q->isCheckable());
  q->setChecked(checked);
  const int image = ImageIndex_ >= 0 ? ImageIndex_ : (a ? a->GetImageIndex() : -1);
  q->setIcon(IconOf(image));
  QFont f = q->font();
  // The font is set only when the bold state differs from Default_.
  if (f.bold() != Default_) {
    f.setBold(Default_);
    q->setFont(f);
  }
}

int TMenuItem::IndexOf(const TMenuItem* Item) const {
  auto it = std::find(Items_.begin(), Items_.end(), Item);
  return it == Items_.end() ? -1 : static_cast<int>(it - Items_.begin());
}

void TMenuItem::Insert(int Index, TMenuItem* Item) {
  // Null items, the item itself and roots are ignored; an item that has a parent is first taken
  // out of that parent.
  if (!Item || Item == this || Item->Root_) return;
  if (Item->Parent_) Item->Parent_->Remove(Item);
  // Out-of-range indexes are clamped: with 3 items, Index 10 appends at 3 and −2 inserts at 0.
  Index = std::clamp(Index, 0, Count());
  Items_.insert(Items_.begin() + Index, Item);
  Item->Parent_ = this;
  if (QWidget* m = MenuWidget()) {
    // After the insertion the next sibling sits at Index + 1, and its QAction marks the place; at
    // the end no such sibling exists, so nullptr appends. Example: Index 3 of 4 items gives 4 < 4,
    // false, so the entry is appended.
    QAction* before = Index + 1 < Count() ? Items_[Index + 1]->QtAction() : nullptr;
    m->insertAction(before, Item->QtAction());
  }
}

void TMenuItem::Remove(TMenuItem* Item) {
  // An item that is not a child is ignored; a removed item is not freed.
  auto it = std::find(Items_.begin(), Items_.end(), Item);
  if (it == Items_.end()) return;
  Items_.erase(it);
  if (Q_->Menu && Item->QtAction()) Q_->Menu->removeAction(Item->QtAction());
  Item->Parent_ = nullptr;
}

TMenuItem* TMenuItem::Find(const std::string& Caption) const {
  // Only direct children are searched; the first one whose caption matches without "&" and case is
  // returned.
  for (TMenuItem* i : Items_)
    if (SameCaption(i->Caption_, Caption)) return i;
  return nullptr;
}

void TMenuItem::Click() {
  // A click does nothing unless an action is linked.
  if (Action()) Link_->Execute(this);
}

bool TMenuItem::HelpKeywordOf(const QAction* Action, std::string& Keyword) {
  TMenuItem* item = FindShowing(Action);
  // False only when no item in this tree shows the QAction. Otherwise the search walks up to the
  // root and takes the first non-empty keyword: a TNyMenuItem's Help, else its action's keyword.
  // It answers true even when no keyword is found.
  if (!item) return false;
  Keyword.clear();
  for (TMenuItem* m = item; m && !m->IsRoot(); m = m->Parent()) {
    if (auto* ny = dynamic_cast<TNyMenuItem*>(m); ny && !ny->Help.empty()) Keyword = ny->Help;
    else Keyword = ActionHelpKeyword(m->Action());
    if (!Keyword.empty()) break;
  }
  return true;
}

TMenuItem* TMenuItem::FindShowing(const QAction* Action) {
  if (!Action) return nullptr;
  // Depth-first search, this item before its children in order; a root never matches itself.
  if (!IsRoot() && QtAction() == Action) return this;
  for (TMenuItem* i : Items_)
    if (TMenuItem* m = i->FindShowing(Action)) return m;
  return nullptr;
}

}  // namespace ny
