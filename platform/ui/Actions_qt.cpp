#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QShortcutEvent>
#include <QWidget>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "platform/text/Cp1250.h"
#include "platform/ui/QtActions.h"
#include "platform/ui/QtGuard.h"

namespace ny {

QKeySequence ShortCutToKeySequence(TShortCut S) {
  const int vk = S & 0xFF;
  int key = 0;
  int extra = 0;
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) key = vk;
  else if (vk >= 0x70 && vk <= 0x87) key = Qt::Key_F1 + (vk - 0x70);
  else if (vk >= 0x60 && vk <= 0x69) key = Qt::Key_0 + (vk - 0x60), extra = Qt::KeypadModifier;
  else {
    switch (vk) {
      case 0x08: key = Qt::Key_Backspace; break;
      case 0x09: key = Qt::Key_Tab; break;
      case 0x0D: key = Qt::Key_Return; break;
      case 0x1B: key = Qt::Key_Escape; break;
      case 0x20: key = Qt::Key_Space; break;
      case 0x21: key = Qt::Key_PageUp; break;
      case 0x22: key = Qt::Key_PageDown; break;
      case 0x23: key = Qt::Key_End; break;
      case 0x24: key = Qt::Key_Home; break;
      case 0x25: key = Qt::Key_Left; break;
      case 0x26: key = Qt::Key_Up; break;
      case 0x27: key = Qt::Key_Right; break;
      case 0x28: key = Qt::Key_Down; break;
      case 0x2D: key = Qt::Key_Insert; break;
      case 0x2E: key = Qt::Key_Delete; break;
      case 0x6A: key = Qt::Key_Asterisk, extra = Qt::KeypadModifier; break;
      case 0x6B: key = Qt::Key_Plus, extra = Qt::KeypadModifier; break;
      case 0x6D: key = Qt::Key_Minus, extra = Qt::KeypadModifier; break;
      case 0x6F: key = Qt::Key_Slash, extra = Qt::KeypadModifier; break;
      default: return {};
    }
  }
  int mods = extra;
  if (S & scShift) mods |= Qt::ShiftModifier;
  if (S & scCtrl) mods |= Qt::ControlModifier;
  if (S & scAlt) mods |= Qt::AltModifier;
  return QKeySequence(QKeyCombination(Qt::KeyboardModifiers(mods), Qt::Key(key)));
}

namespace {

class QtActionLink;
std::unordered_map<TBasicAction*, QtActionLink*>& Links() {
  static std::unordered_map<TBasicAction*, QtActionLink*> map;
  return map;
}

// The hosts of the attached lists, with their kind.
struct HostInfo {
  QPointer<QWidget> Host;
  bool WindowWide = false;
};

// The QAction of one action. A clash of a view's shortcut with a window-wide
// one goes to the view whose host holds the focus.
class PeerAction final : public QAction {
 public:
  explicit PeerAction(QtActionLink* Link) : Link_(Link) {}
  bool event(QEvent* E) override;

 private:
  QtActionLink* Link_;
};

class QtActionLink final : public TBasicActionLink {
 public:
  explicit QtActionLink(TBasicAction* A) : Q_(new PeerAction(this)) {
    QObject::connect(Q_, &QAction::triggered, Q_, QtGuarded([this] { Execute(nullptr); }));
    SetAction(A);
  }
  ~QtActionLink() override { delete Q_; }

  QAction* Q() const { return Q_; }

  void Changed() override {
    TBasicAction* a = Action();
    if (!a) {
      // The action is gone: the QAction leaves every widget with it.
      Links().erase(Gone_);
      delete this;
      return;
    }
    Gone_ = a;
    auto* c = dynamic_cast<TCustomAction*>(a);
    if (!c) return;
    Q_->setText(ToQt(c->GetCaption()));
    Q_->setToolTip(ToQt(c->GetHint()));
    Q_->setStatusTip(ToQt(c->GetHint()));
    Q_->setEnabled(c->GetEnabled());
    Q_->setVisible(c->GetVisible());
    Q_->setCheckable(c->GetChecked() || Q_->isCheckable());
    Q_->setChecked(c->GetChecked());
    QList<QKeySequence> keys;
    for (TShortCut s : c->AllShortCuts()) {
      QKeySequence k = ShortCutToKeySequence(s);
      if (!k.isEmpty()) keys.push_back(k);
    }
    if (keys != Q_->shortcuts()) Q_->setShortcuts(keys);
  }

  bool ShowsAction() const override {
    for (QObject* o : Q_->associatedObjects()) {
      auto* w = qobject_cast<QWidget*>(o);
      if (!w || IsHost(w)) continue;
      if (w->isVisible()) return true;
      // A menu item counts while the window of its menu is shown.
      if (auto* m = qobject_cast<QMenu*>(w))
        if (QWidget* p = m->parentWidget(); p && p->window()->isVisible()) return true;
    }
    return false;
  }

  void AddHost(QWidget* Host, bool WindowWide) {
    Hosts_.push_back({Host, WindowWide});
    Q_->setShortcutContext(WindowWide ? Qt::WindowShortcut : Qt::WidgetWithChildrenShortcut);
    Host->addAction(Q_);
  }
  void RemoveHost(QWidget* Host) {
    if (Host) Host->removeAction(Q_);
    Hosts_.erase(std::remove_if(Hosts_.begin(), Hosts_.end(),
                                [Host](const HostInfo& h) { return h.Host == Host || !h.Host; }),
                 Hosts_.end());
  }
  bool IsHost(QWidget* W) const {
    return std::any_of(Hosts_.begin(), Hosts_.end(), [W](const HostInfo& h) { return h.Host == W; });
  }
  // How many steps the focus widget lies inside the nearest host whose list
  // acts only there (0: the host itself); -1 when it is in none.
  int FocusDepthInViewHost() const {
    int steps = 0;
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget(), ++steps)
      for (const HostInfo& h : Hosts_)
        if (h.Host == w && !h.WindowWide) return steps;
    return -1;
  }

 private:
  PeerAction* Q_;
  TBasicAction* Gone_ = nullptr;
  std::vector<HostInfo> Hosts_;
};

bool PeerAction::event(QEvent* E) {
  if (E->type() == QEvent::Shortcut && static_cast<QShortcutEvent*>(E)->isAmbiguous()) {
    // Among the active shortcuts of one key, the view that holds the focus
    // acts, and of views inside one another the innermost (Ctrl+P in a
    // page prints that page, not the desktop around it); the window-wide
    // ones stand back. The toolkit hands an ambiguous key to one of the
    // clashing actions at a time, so whichever gets it finds the one that
    // acts.
    const QKeySequence key = static_cast<QShortcutEvent*>(E)->key();
    QAction* nearest = nullptr;
    int nearestDepth = -1;
    for (auto& [action, link] : Links()) {
      QAction* q = link->Q();
      if (!q->isEnabled() || !q->shortcuts().contains(key)) continue;
      const int depth = link->FocusDepthInViewHost();
      if (depth >= 0 && (nearestDepth < 0 || depth < nearestDepth)) {
        nearest = q;
        nearestDepth = depth;
      }
    }
    if (nearest) {
      QPointer<QAction> target(nearest);
      target->activate(QAction::Trigger);
    }
    return true;
  }
  return QAction::event(E);
}

QtActionLink* LinkOf(TBasicAction* A) {
  auto& map = Links();
  auto it = map.find(A);
  if (it != map.end()) return it->second;
  auto* l = new QtActionLink(A);
  map[A] = l;
  return l;
}

// Keeps a list's actions on its host.
class ListPeer final : public TActionListWatcher {
 public:
  QWidget* Host() const { return Host_; }

  ListPeer(TActionList* List, QWidget* Host, bool WindowWide) : List_(List), Host_(Host), WindowWide_(WindowWide) {
    List_->AddWatcher(this);
    for (TContainedAction* a : List_->ActionsList()) ActionAdded(a);
  }
  ~ListPeer() {
    List_->RemoveWatcher(this);
    for (TContainedAction* a : List_->ActionsList()) ActionRemoved(a);
  }
  void ActionAdded(TContainedAction* A) override {
    if (Host_) LinkOf(A)->AddHost(Host_, WindowWide_);
  }
  void ActionRemoved(TContainedAction* A) override {
    auto it = Links().find(A);
    if (it != Links().end()) it->second->RemoveHost(Host_);
  }
  void ListFreed(TActionList* List) override;

 private:
  TActionList* List_;
  QPointer<QWidget> Host_;
  bool WindowWide_;
};

std::map<TActionList*, ListPeer*>& Peers() {
  static std::map<TActionList*, ListPeer*> map;
  return map;
}

void Detach(TActionList* List) {
  auto it = Peers().find(List);
  if (it == Peers().end()) return;
  ListPeer* p = it->second;
  Peers().erase(it);
  delete p;
}

}  // namespace

void ListPeer::ListFreed(TActionList* List) { Detach(List); }

namespace {

// Every window that shows actions hosts a list (the main window, a view's
// window docked or floating, a dialog); a popup menu (the tray's) shows
// them too while it is open.
bool ActionWindowsShown() {
  if (QApplication::activePopupWidget()) return true;
  for (const auto& [list, peer] : Peers())
    if (QWidget* h = peer->Host(); h && h->window()->isVisible()) return true;
  return false;
}

}  // namespace

QAction* QtActionOf(TBasicAction* A) { return A ? LinkOf(A)->Q() : nullptr; }

void AttachActionList(TActionList* List, QWidget* Host, bool WindowWide) {
  if (!List || !Host) return;
  static const bool asked = [] {
    SetActionWindowsShown(&ActionWindowsShown);
    return true;
  }();
  (void)asked;
  Detach(List);
  Peers()[List] = new ListPeer(List, Host, WindowWide);
}

void DetachActionList(TActionList* List) {
  if (List) Detach(List);
}

}  // namespace ny
