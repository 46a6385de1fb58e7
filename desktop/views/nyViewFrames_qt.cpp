// TNyViewFrame (nyViewFrames.h): the frame of every view, its bars, popup
// menu and actions, the command groups of a shared main menu, and where a
// gadget path leads. What it builds from a view's definition is in
// nyViewFramesLoading_qt.cpp.
#include <QAction>
#include <QBoxLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QToolBar>

#include <algorithm>
#include <map>

#include "common/nyCommonText.h"
#include "common/nyCommonWait.h"
#include "desktop/frames/nyActionTables.h"
#include "desktop/views/nyViewFrames.h"
#include "desktop/views/nyViewShared_qt.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtActions.h"
#include "platform/ui/UiServices.h"

namespace ny {

using namespace viewshared;

// Returns the one process-wide printer factory. The default factory builds a QPrinter for the
// system's default printer and yields null when no default printer is set up; Print turns that
// null into EPrinter. The result is a non-const reference, so callers can assign another factory,
// and every later Print uses it.
TNyPrinterFactory& ViewPrinterFactory() {
  static TNyPrinterFactory f = []() -> QPrinter* {
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) return nullptr;
    return new QPrinter(info);
  };
  return f;
}

namespace {
// Kept as a handle rather than a pointer, so DesktopView yields null once that view is gone. The
// view's destructor also clears it.
Handle gDesktopView = kNilHandle;

// The roots over main menu bars, one per bar, freed with the bar.
std::map<QMenuBar*, TMenuItem*>& MainMenuRoots() {
  // A bar has an entry only from its first MainMenuRootOf call until the bar is destroyed.
  static std::map<QMenuBar*, TMenuItem*> m;
  return m;
}

// Makes the root on first request. The root is made without an owner, so the destroyed hook frees
// it. The entry is erased before Free, so the map never holds a freed root.
TMenuItem* MainMenuRootOf(QMenuBar* Bar) {
  auto& roots = MainMenuRoots();
  auto it = roots.find(Bar);
  if (it != roots.end()) return it->second;
  TMenuItem* root = TMenuItem::MakeRoot(nullptr, Bar);
  roots[Bar] = root;
  QObject::connect(Bar, &QObject::destroyed, [Bar] {
    auto& r = MainMenuRoots();
    auto i = r.find(Bar);
    if (i == r.end()) return;
    TMenuItem* item = i->second;
    r.erase(i);
    TObject::Free(item);
  });
  return root;
}

// A command group: the plain item a path makes for a caption that no item
// has. Users are the views (by handle) that placed gadgets through it; the
// root of its menu owns it.
class TNyMenuGroup final : public TMenuItem {
 public:
  explicit TNyMenuGroup(TComponent* AOwner) : TMenuItem(AOwner) {}
  // These are handles, so a view freed without releasing the group leaves a stale entry.
  // ReleaseGroups and HeldByOthers skip such entries through ObjectFromHandle.
  std::vector<Handle> Users;
};

// The group is owned by the topmost item above Parent, not by any view, so it outlives the view
// that made it until ReleaseGroups removes it. For example, "menu/File/Tools" where neither item
// exists makes File at the end of the bar root, then Tools inside File, and the bar root owns
// both.
TNyMenuGroup* MakeGroup(TMenuItem* Parent, int Index, const std::string& Caption) {
  TMenuItem* root = Parent;
  while (root->Parent()) root = root->Parent();
  auto* g = new TNyMenuGroup(root);
  g->SetCaption(Caption);
  g->SetHint(Utf8ToCp1250("Skupina příkazů"));
  Parent->Insert(Index, g);
  return g;
}

// The root is depth 0 and its items are depth 1. ReleaseGroups uses this to sort groups deepest
// first.
int DepthOf(const TMenuItem* M) {
  int d = 0;
  for (; M->Parent(); M = M->Parent()) ++d;
  return d;
}

// Checking starts at M's parent, so M is never below itself.
bool IsBelow(const TMenuItem* M, const TMenuItem* Above) {
  for (M = M->Parent(); M; M = M->Parent())
    if (M == Above) return true;
  return false;
}

// Whether Item holds gadgets of a live view other than View; adds those
// views to Holders.
bool HeldByOthers(TMenuItem* Item, Handle View, std::vector<Handle>& Holders) {
  // For a group, every user is a candidate; a gadget menu item offers only its own view. Items of
  // any other kind are held by nobody. View itself and views already freed never count.
  std::vector<Handle> hs;
  if (auto* g = dynamic_cast<TNyMenuGroup*>(Item)) hs = g->Users;
  else if (auto* n = dynamic_cast<TNyMenuItem*>(Item); n && n->View()) hs.push_back(n->View()->GetHandle());
  bool held = false;
  for (Handle h : hs) {
    if (h == View || !ObjectFromHandle<TNyViewFrame>(h)) continue;
    held = true;
    if (std::find(Holders.begin(), Holders.end(), h) == Holders.end()) Holders.push_back(h);
  }
  return held;
}

}  // namespace

namespace {
// The owner of a view's gadgets. The gadgets never watch one another, so a
// gadget joining or leaving is not passed on to the others (with hundreds of
// gadgets that would make loading and clearing quadratic).
class TNyGadgetOwner final : public TComponent {
 public:
  explicit TNyGadgetOwner(TComponent* AOwner) : TComponent(AOwner) {}

 protected:
  // Only the free notification of a removed component is dropped. The base Notification is not
  // called.
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (Operation == TOperation::opRemove && AComponent) RemoveFreeNotification(AComponent);
  }
};
}  // namespace

// The QPointer fields turn null if Qt deletes the widget first, so they never point at a deleted
// widget.
struct TNyViewFrame::QtPart {
  QPointer<QWidget> Client;
  QPointer<QMenu> Popup;
  // The command groups the view placed gadgets through, by handle.
  std::vector<Handle> Groups;
};

const ClassInfo& TNyViewFrame::StaticClassInfo() {
  static ClassInfo c("TNyViewFrame", &TNyFrame::StaticClassInfo());
  return c;
}

TNyViewFrame* TNyViewFrame::DesktopView() { return ObjectFromHandle<TNyViewFrame>(gDesktopView); }
void TNyViewFrame::SetDesktopView(TNyViewFrame* V) { gDesktopView = V ? V->GetHandle() : kNilHandle; }

// The frame is laid out as a column: menu bar, top bar, a row of left bar, client and right bar,
// then the bottom bar. The client takes stretch 1 both in the row and in the column. Only the menu
// bar starts visible.
TNyViewFrame::TNyViewFrame(TComponent* AOwner) : TNyFrame(AOwner), Q_(new QtPart) {
  GadgetOwner = new TNyGadgetOwner(this);
  QWidget* w = Widget();
  auto* outer = new QVBoxLayout(w);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Each QToolBar is a child of the frame widget and is wrapped in a TToolBar owned by this frame.
  auto bar = [&](const char* Hint, ::Qt::Orientation O) {
    auto* b = new QToolBar(w);
    b->setOrientation(O);
    b->setToolTip(ToQt(Utf8ToCp1250(Hint)));
    auto* t = new TToolBar(this, b);
    return t;
  };
  MenuToolBar = bar("Menu pohledu", ::Qt::Horizontal);
  TopToolBar = bar("Horní ovládací lišta", ::Qt::Horizontal);
  LeftToolBar = bar("Levá ovládací lišta", ::Qt::Vertical);
  BottomToolBar = bar("Dolní ovládací lišta", ::Qt::Horizontal);
  RightToolBar = bar("Pravá ovládací lišta", ::Qt::Vertical);
  auto* client = new QWidget(w);
  client->setContextMenuPolicy(::Qt::CustomContextMenu);
  Q_->Client = client;
  auto* middle = new QHBoxLayout();
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(0);
  middle->addWidget(LeftToolBar->Bar());
  middle->addWidget(client, 1);
  middle->addWidget(RightToolBar->Bar());
  outer->addWidget(MenuToolBar->Bar());
  outer->addWidget(TopToolBar->Bar());
  outer->addLayout(middle, 1);
  outer->addWidget(BottomToolBar->Bar());
  for (TToolBar* t : {TopToolBar, LeftToolBar, BottomToolBar, RightToolBar}) t->SetVisible(false);

  ViewActionList = new TActionList(this);
  MakeActions({.Owner = this, .List = ViewActionList, .Category = "View"},
              {
                  {.Into = &ViewCloseAction, .Name = "ViewCloseAction", .Caption = "Zavřít",
                   .Hint = "Zavřít nebo skrýt okno", .Key = "Ctrl+F4", .Image = "close",
                   .Execute = [this] {
                     // The frame closes only when CanClose(false) agrees.
                     if (CanClose(false)) CloseFrame(this);
                   },
                   .Update = EnabledWhen([this] {
                     // Enabled only when closing does something: a close action other than caNone,
                     // or an OnClose handler.
                     return CloseAction != TCloseAction::caNone || static_cast<bool>(OnClose);
                   })},
                  {.Into = &ViewPrintAction, .Name = "ViewPrintAction", .Caption = "Tisk", .Hint = "Vytisknout",
                   .Key = "Ctrl+P", .Image = "print", .Execute = [this] { RunPrintCommand([this] { Print(false); }); },
                   .Update = EnabledWhen([this] { return Print(true); })},
                  {.Into = &ViewDummyAction, .Name = "ViewDummyAction", .Caption = "???????",
                   .Hint = "Toto je chybná specifikace akce",
                   .Execute = [] {
                     // This action only shows an information dialog and changes nothing.
                     DialogRequest r;
                     r.Kind = DialogKind::Information;
                     r.Text = Utf8ToCp1250("Tato akce není podporována");
                     Ui().Dialogs->show(r);
                   }},
              });
  AttachActionList(ViewActionList, w, false);

  auto* popup = new QMenu(w);
  Q_->Popup = popup;
  // The popup root is owned by this frame, and the close item is its first entry.
  ViewPopupMenu = TMenuItem::MakeRoot(this, popup);
  auto* close = new TMenuItem(this);
  close->SetAction(ViewCloseAction);
  ViewPopupMenu->Add(close);
  // The popup is the connection's context, so the connection ends when the menu is deleted. The
  // click point arrives in client coordinates and is mapped to global ones.
  QObject::connect(client, &QWidget::customContextMenuRequested, popup,
                   [popup, client](const QPoint& At) { popup->popup(client->mapToGlobal(At)); });
}

TNyViewFrame::~TNyViewFrame() {
  if (gDesktopView == GetHandle()) gDesktopView = kNilHandle;
  // The gadgets go first: they leave the bars and menus that still exist.
  for (int i = GadgetOwner->ComponentCount(); i-- > 0;) LeaveContainer(GadgetOwner->Components(i));
  // This comes after the gadgets have left, because a group that still holds items is not removed.
  ReleaseGroups(nullptr);
  TObject::Free(GadgetOwner);
  GadgetOwner = nullptr;
  DetachActionList(ViewActionList);
  // Q_ is deleted last because ReleaseGroups reads Q_->Groups.
  delete Q_;
}

QWidget* TNyViewFrame::ClientControl() { return Q_->Client; }
QWidget* TNyViewFrame::ClientArea() const { return Q_->Client; }

// The lookup order is fixed. An empty name gives null without asking anyone. If OnFindAction is
// set, it alone decides. Otherwise the own list is searched by SameCaption, then the nearest
// enclosing view frame up the widget parent chain, and only when no such frame exists the desktop
// view (unless this frame is that view).
TBasicAction* TNyViewFrame::FindAction(const std::string& Name) {
  if (Name.empty()) return nullptr;
  TBasicAction* a = nullptr;
  if (OnFindAction) {
    OnFindAction(this, Name, a);
  } else {
    for (TContainedAction* c : ViewActionList->ActionsList())
      if (SameCaption(c->Name(), Name)) {
        a = c;
        break;
      }
    if (!a) {
      TNyViewFrame* parent = nullptr;
      for (QWidget* p = Widget() ? Widget()->parentWidget() : nullptr; p && !parent; p = p->parentWidget())
        parent = dynamic_cast<TNyViewFrame*>(TNyFrame::FromWidget(p));
      if (parent) a = parent->FindAction(Name);
      else if (TNyViewFrame* d = DesktopView(); d && d != this) a = d->FindAction(Name);
    }
  }
  // This changes the shared action itself, so every later user sees image index 1.
  if (auto* c = dynamic_cast<TCustomAction*>(a); c && c->GetImageIndex() < 0) c->SetImageIndex(1);
  return a;
}

void TNyViewFrame::ClearGadgets() {
  // Every gadget leaves its container now; the owner goes to the deferred
  // free list with all of them (a gadget's own click may still be running),
  // and a new one takes its place.
  TComponent* old = GadgetOwner;
  for (int i = old->ComponentCount(); i-- > 0;) LeaveContainer(old->Components(i));
  ReleaseGroups(nullptr);
  // RemoveComponent detaches the old owner from this frame, so the frame no longer frees it;
  // nyDeferFree frees it later.
  RemoveComponent(old);
  GadgetOwner = new TNyGadgetOwner(this);
  nyDeferFree(old);
}

std::string TNyViewFrame::GetDocumentPath() { return {}; }
TNyDocument* TNyViewFrame::GetDocument() { return nullptr; }
std::string TNyViewFrame::GetParam() { return Param; }
void TNyViewFrame::SetParam(const std::string& S) { Param = S; }
// Any string that is not blank after trimming counts: " x " gives true, "  " gives false.
bool TNyViewFrame::Condition(const std::string& S) { return !nyTrim(S).empty(); }

// TestOnly asks whether printing is possible, which is exactly when the trimmed caption is not
// empty. An empty caption returns false without printing. Otherwise the caption is printed as one
// line at the top left, moved down by the font ascent so the text is not cut off at the top.
// Throws EPrinter when there is no printer, and Exception when painting cannot begin.
bool TNyViewFrame::Print(bool TestOnly) {
  const std::string text = nyTrim(Caption());
  if (TestOnly || text.empty()) return !text.empty();
  // The unique_ptr frees the printer on every exit, including throws. An empty factory counts as
  // no printer.
  std::unique_ptr<QPrinter> printer(ViewPrinterFactory() ? ViewPrinterFactory()() : nullptr);
  if (!printer) throw EPrinter("There is no default printer");
  QPainter painter;
  if (!painter.begin(printer.get())) throw Exception("Cannot print on " + FromQt(printer->printerName()));
  painter.drawText(QPointF(0, painter.fontMetrics().ascent()), ToQt(text));
  painter.end();
  return true;
}

TNyInterface* TNyViewFrame::GetNyInterface() { return nullptr; }
std::string TNyViewFrame::GetCaption() { return Caption(); }
void TNyViewFrame::SetCaption(const std::string& S) { TNyFrame::SetCaption(S); }

// The command is split into strings and read as name=value entries. The "action" value is looked
// up through FindAction, and nothing happens when no action is found. The action component and the
// param are set before Execute so that the action can read them.
void TNyViewFrame::RunCommand(const std::string& Command) {
  std::vector<std::string> items;
  nySplitToStrings(Command, items);
  TStringList list;
  for (const std::string& i : items) list.Add(i);
  TBasicAction* a = FindAction(list.GetValue("action"));
  if (!a) return;
  a->SetActionComponent(this);
  SetParam(list.GetValue("param"));
  a->Execute();
}

// Calls nest by count. Only the outermost BeginUpdate turns painting off, and only the matching
// EndUpdate turns it back on. For example, Begin, Begin, End leaves painting off with the count at
// 1.
void TNyViewFrame::BeginUpdate() {
  if (++UpdateCount == 1)
    if (QWidget* w = Widget()) w->setUpdatesEnabled(false);
}

void TNyViewFrame::EndUpdate() {
  // An EndUpdate without a BeginUpdate throws and leaves the count at 0.
  if (UpdateCount < 1) throw Exception("Unbalanced BeginEndUpdate");
  if (--UpdateCount == 0)
    if (QWidget* w = Widget()) w->setUpdatesEnabled(true);
}

// The use is recorded on both sides: the group lists this view and the view lists the group.
// Duplicates are skipped, so repeated paths through one group add nothing. Items that are not
// groups are ignored.
void TNyViewFrame::UseGroup(TMenuItem* Group) {
  auto* g = dynamic_cast<TNyMenuGroup*>(Group);
  if (!g) return;
  const Handle me = GetHandle(), h = g->GetHandle();
  if (std::find(g->Users.begin(), g->Users.end(), me) == g->Users.end()) g->Users.push_back(me);
  if (std::find(Q_->Groups.begin(), Q_->Groups.end(), h) == Q_->Groups.end()) Q_->Groups.push_back(h);
}

// A tool-bar gadget just leaves its bar. A menu gadget leaves its parent item, but any items below
// it held by other live views first move into a new group with the same caption at the gadget's
// index, and those views become its users. For example, if view A's item "Tools" holds view B's
// item, a new group "Tools" takes B's item and then A's item goes.
void TNyViewFrame::LeaveContainer(TComponent* Gadget) {
  if (auto* g = dynamic_cast<TNyGadgetControl*>(Gadget)) {
    if (g->Bar()) g->Bar()->Remove(g);
    return;
  }
  auto* m = dynamic_cast<TMenuItem*>(Gadget);
  TMenuItem* parent = m ? m->Parent() : nullptr;
  if (!parent) return;
  // What other views placed below it stays, in a command group of the
  // same caption.
  std::vector<TMenuItem*> kept;
  std::vector<Handle> holders;
  for (int i = 0; i < m->Count(); ++i)
    if (HeldByOthers(m->Items(i), GetHandle(), holders)) kept.push_back(m->Items(i));
  if (!kept.empty()) {
    TNyMenuGroup* g = MakeGroup(parent, parent->IndexOf(m), m->GetCaption());
    for (TMenuItem* k : kept) g->Add(k);
    // The handle is live here because HeldByOthers only collects handles of existing views.
    for (Handle h : holders) ObjectFromHandle<TNyViewFrame>(h)->UseGroup(g);
  }
  parent->Remove(m);
}

// With Below null every group of this view is released; otherwise only groups strictly below Below
// are. Handles of groups already freed are dropped either way. Releasing removes this view and
// dead views from the group's users. A group left with no users is removed only if it is also
// empty.
void TNyViewFrame::ReleaseGroups(TMenuItem* Below) {
  std::vector<TNyMenuGroup*> unused;
  const Handle me = GetHandle();
  auto& groups = Q_->Groups;
  for (auto it = groups.begin(); it != groups.end();) {
    auto* g = ObjectFromHandle<TNyMenuGroup>(*it);
    if (g && Below && !IsBelow(g, Below)) {
      ++it;
      continue;
    }
    it = groups.erase(it);
    if (!g) continue;
    std::erase_if(g->Users, [me](Handle h) { return h == me || !ObjectFromHandle<TNyViewFrame>(h); });
    if (g->Users.empty()) unused.push_back(g);
  }
  // The deepest first, so that a group emptied by its sub-groups goes too.
  std::stable_sort(unused.begin(), unused.end(),
                   [](const TMenuItem* A, const TMenuItem* B) { return DepthOf(A) > DepthOf(B); });
  // Example: File (depth 1) holds Tools (depth 2) and both are unused. Tools goes first, which
  // leaves File empty, so File goes too. In the other order, File would still hold Tools and stay.
  for (TNyMenuGroup* g : unused) {
    // A group that still holds items stays even with no users.
    if (g->Count() > 0) continue;
    if (g->Parent()) g->Parent()->Remove(g);
    FreeLater(g);
  }
}

void TNyViewFrame::ShowBarsWhenFilled() {
  for (TToolBar* t : {MenuToolBar, TopToolBar, LeftToolBar, BottomToolBar, RightToolBar}) t->ShowWhenFilled();
}

void TNyViewFrame::EmptyBars() {
  ClearGadgets();
  ShowBarsWhenFilled();
}

// The first segment, trimmed and matched case-insensitively, picks the container. "menu" uses the
// main window's menu bar when the frame sits in a QMainWindow with a QMenuBar, and the view's own
// menu tool bar otherwise. An unknown first segment returns an empty result. Each later segment
// either finds a menu item by caption or appends a new group, or names a tool-bar button and fails
// when there is none. For example, "menu/File" inside a main window ends at File under the bar
// root with BarMode false.
TNyViewFrame::GadgetParent TNyViewFrame::FindGadgetParent(const std::string& Path) {
  std::vector<std::string> segs = Split(Path, '/');
  GadgetParent gp;
  const std::string root = nyTrim(segs[0]);
  if (AnsiSameText(root, "top")) gp.Container = TopToolBar;
  else if (AnsiSameText(root, "left")) gp.Container = LeftToolBar;
  else if (AnsiSameText(root, "bottom")) gp.Container = BottomToolBar;
  else if (AnsiSameText(root, "right")) gp.Container = RightToolBar;
  else if (AnsiSameText(root, "popup")) gp.Container = ViewPopupMenu, gp.InsertMode = true;
  else if (AnsiSameText(root, "menu")) {
    QMenuBar* bar = nullptr;
    if (QWidget* w = Widget())
      if (auto* mw = qobject_cast<QMainWindow*>(w->window())) bar = qobject_cast<QMenuBar*>(mw->menuWidget());
    if (bar) gp.Container = MainMenuRootOf(bar);
    else gp.Container = MenuToolBar;
    gp.BarMode = true;
  } else {
    return {};
  }
  for (std::size_t i = 1; i < segs.size(); ++i) {
    const std::string seg = nyTrim(segs[i]);
    if (auto* m = dynamic_cast<TMenuItem*>(gp.Container)) {
      TMenuItem* sub = m->Find(seg);
      if (!sub) sub = MakeGroup(m, m->Count(), seg);
      // Only groups are recorded, so an existing non-group item adds nothing.
      UseGroup(sub);
      gp.Container = sub;
      // Below a menu-bar item the gadgets fill its drop-down, where a break
      // is a separator line; only the bar itself takes the short bar "|".
      gp.BarMode = false;
    } else if (auto* b = dynamic_cast<TToolBar*>(gp.Container)) {
      // Any further segment after a button fails unless the found container is itself a menu item
      // or a tool bar.
      gp.Container = b->FindButton(seg);
      if (!gp.Container) return {};
    } else {
      return {};
    }
  }
  return gp;
}

}  // namespace ny
