#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QBoxLayout>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QFocusEvent>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "common/nyCommonWait.h"
#include "desktop/frames/nyActionTables.h"
#include "common/nyUpdateScope.h"
#include "desktop/views/nyViewFrames.h"
#include "documents/nyImages.h"
#include "documents/nyXml.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtActions.h"
#include "platform/ui/QtGuard.h"
#include "platform/ui/UiServices.h"

namespace ny {

namespace {

std::string Trim(std::string_view S) {
  std::size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ') --e;
  return std::string(S.substr(b, e - b));
}

std::string StripAmp(std::string_view S) {
  std::string out;
  for (std::size_t i = 0; i < S.size(); ++i) {
    if (S[i] == '&') {
      if (i + 1 < S.size() && S[i + 1] == '&') out += '&', ++i;
      continue;
    }
    out += S[i];
  }
  return out;
}

// Names compare as captions: without "&" and case.
bool SameCaption(std::string_view A, std::string_view B) { return AnsiSameText(StripAmp(A), StripAmp(B)); }

std::vector<std::string> Split(std::string_view S, char Sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t p = S.find(Sep, start);
    out.emplace_back(S.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

// An integer text (spaces around allowed); nullopt otherwise.
std::optional<int> IntOf(std::string_view S) {
  const std::string t = Trim(S);
  if (t.empty()) return std::nullopt;
  int v = 0;
  const char* b = t.data();
  const char* e = b + t.size();
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e) return std::nullopt;
  return v;
}

// The image server's icon of an index; a null icon outside.
QIcon IconOf(int Index) {
  static std::map<int, QIcon> cache;
  TNyImageServer* server = ImageServer();
  if (!server || Index < 0 || Index >= server->ImageCount()) return {};
  auto it = cache.find(Index);
  if (it != cache.end()) return it->second;
  const TNyBitmap b = server->SmallImage(Index);
  if (b.Width <= 0 || b.Height <= 0) return {};
  QImage img(b.Width, b.Height, QImage::Format_ARGB32);
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0; x < b.Width; ++x) img.setPixel(x, y, b.At(x, y));
  QIcon icon(QPixmap::fromImage(img));
  cache[Index] = icon;
  return icon;
}

int ImageIndexOf(const std::string& Name) {
  TNyImageServer* server = ImageServer();
  return server ? server->GetImageIndex(Name) : -1;
}

// A Delphi day number and a date.
const QDate kDayZero(1899, 12, 30);
int DayOf(const QDate& D) { return static_cast<int>(kDayZero.daysTo(D)); }
QDate DateOf(int Day) { return kDayZero.addDays(Day); }

}  // namespace

// ---------------------------------------------------------------------------
// TMenuItem

struct TMenuItem::QtPart {
  QPointer<QAction> Action;  // the item's entry; nullptr for a root
  QPointer<QWidget> Menu;    // the menu of its sub-items
  bool OwnsMenu = false;
};

// The link of a menu item: it shows the action; not a control link.
class TMenuItemLink final : public TBasicActionLink {
 public:
  explicit TMenuItemLink(TMenuItem* Item) : TBasicActionLink(Item), Item_(Item) {}
  void Changed() override {
    if (Item_) Item_->Refresh();
  }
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
  static ClassInfo c("TMenuItem", &TComponent::StaticClassInfo(),
                     [](TComponent* Owner) -> TObject* { return new TMenuItem(Owner); });
  return c;
}

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner), Q_(new QtPart) {
  Q_->Action = new QAction(nullptr);
  QObject::connect(Q_->Action, &QAction::triggered, Q_->Action, QtGuarded([this] { Click(); }));
  Link_ = new TMenuItemLink(this);
  Refresh();
}

TMenuItem* TMenuItem::MakeRoot(TComponent* AOwner, QWidget* Menu) {
  auto* r = new TMenuItem(AOwner);
  delete r->Q_->Action;
  r->Root_ = true;
  r->Q_->Menu = Menu;
  return r;
}

TMenuItem::~TMenuItem() {
  if (Parent_) Parent_->Remove(this);
  for (TMenuItem* i : Items_) {
    if (Q_->Menu && i->Q_->Action) Q_->Menu->removeAction(i->Q_->Action);
    i->Parent_ = nullptr;
  }
  Items_.clear();
  static_cast<TMenuItemLink*>(Link_)->Item_ = nullptr;
  delete Link_;
  if (Q_->OwnsMenu) delete Q_->Menu.data();
  delete Q_->Action.data();
  delete Q_;
}

QAction* TMenuItem::QtAction() const { return Q_->Action; }

QWidget* TMenuItem::MenuWidget() {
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

void TMenuItem::Refresh() {
  QAction* q = Q_->Action;
  if (!q) return;
  auto* a = dynamic_cast<TCustomAction*>(Action());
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
  q->setEnabled(Enabled_ && (!a || a->GetEnabled()));
  q->setVisible(Visible_ && (!a || a->GetVisible()));
  const bool checked = Checked_ || (a && a->GetChecked());
  q->setCheckable(checked || q->isCheckable());
  q->setChecked(checked);
  const int image = ImageIndex_ >= 0 ? ImageIndex_ : (a ? a->GetImageIndex() : -1);
  q->setIcon(IconOf(image));
  QFont f = q->font();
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
  if (!Item || Item == this || Item->Root_) return;
  if (Item->Parent_) Item->Parent_->Remove(Item);
  Index = std::clamp(Index, 0, Count());
  Items_.insert(Items_.begin() + Index, Item);
  Item->Parent_ = this;
  if (QWidget* m = MenuWidget()) {
    QAction* before = Index + 1 < Count() ? Items_[Index + 1]->QtAction() : nullptr;
    m->insertAction(before, Item->QtAction());
  }
}

void TMenuItem::Remove(TMenuItem* Item) {
  auto it = std::find(Items_.begin(), Items_.end(), Item);
  if (it == Items_.end()) return;
  Items_.erase(it);
  if (Q_->Menu && Item->QtAction()) Q_->Menu->removeAction(Item->QtAction());
  Item->Parent_ = nullptr;
}

TMenuItem* TMenuItem::Find(const std::string& Caption) const {
  for (TMenuItem* i : Items_)
    if (SameCaption(i->Caption_, Caption)) return i;
  return nullptr;
}

void TMenuItem::Click() {
  if (Action()) Link_->Execute(this);
}

bool TMenuItem::HelpKeywordOf(const QAction* Action, std::string& Keyword) {
  TMenuItem* item = FindShowing(Action);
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
  if (!IsRoot() && QtAction() == Action) return this;
  for (TMenuItem* i : Items_)
    if (TMenuItem* m = i->FindShowing(Action)) return m;
  return nullptr;
}

// ---------------------------------------------------------------------------
// TToolBar

struct TToolBar::QtPart {
  QPointer<QToolBar> Bar;
};

const ClassInfo& TToolBar::StaticClassInfo() {
  static ClassInfo c("TToolBar", &TComponent::StaticClassInfo());
  return c;
}

TToolBar::TToolBar(TComponent* AOwner, QToolBar* Bar) : TComponent(AOwner), Bar_(Bar), Q_(new QtPart) {
  Q_->Bar = Bar;
  Bar->setIconSize(QSize(16, 16));
  Bar->setFloatable(false);
  Bar->setMovable(false);
  ApplyStyle();
}

TToolBar::~TToolBar() {
  for (TNyGadgetControl* c : Controls_) c->Bar_ = nullptr;
  delete Q_;
}

QToolBar* TToolBar::Bar() const { return Q_->Bar; }

int TToolBar::ButtonCount() const {
  return static_cast<int>(std::count_if(Controls_.begin(), Controls_.end(),
                                        [](TNyGadgetControl* c) { return dynamic_cast<TNyToolButton*>(c); }));
}

TNyToolButton* TToolBar::FindButton(const std::string& Caption) const {
  for (TNyGadgetControl* c : Controls_)
    if (auto* b = dynamic_cast<TNyToolButton*>(c); b && !b->IsSeparator() && SameCaption(b->GetCaptionText(), Caption))
      return b;
  return nullptr;
}

void TToolBar::Place(TNyGadgetControl* Control, bool AtFront) {
  if (Control->Bar_) Control->Bar_->Remove(Control);
  QAction* before = AtFront && !Controls_.empty() ? Controls_.front()->BarAction() : nullptr;
  if (AtFront) Controls_.insert(Controls_.begin(), Control);
  else Controls_.push_back(Control);
  Control->Bar_ = this;
  if (QToolBar* b = Bar()) b->insertAction(before, Control->BarAction());
  if (auto* tb = dynamic_cast<TNyToolButton*>(Control); tb && tb->Button()) {
    tb->Button()->setToolButtonStyle(Bar() ? Bar()->toolButtonStyle() : ::Qt::ToolButtonTextBesideIcon);
    tb->Button()->setIconSize(QSize(16, 16));
  }
}

void TToolBar::Remove(TNyGadgetControl* Control) {
  auto it = std::find(Controls_.begin(), Controls_.end(), Control);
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
  if (!ShowCaptions_) s = ::Qt::ToolButtonIconOnly;
  else if (!ShowImages_) s = ::Qt::ToolButtonTextOnly;
  else if (!List_) s = ::Qt::ToolButtonTextUnderIcon;
  b->setToolButtonStyle(s);
  for (TNyGadgetControl* c : Controls_)
    if (auto* tb = dynamic_cast<TNyToolButton*>(c); tb && tb->Button()) tb->Button()->setToolButtonStyle(s);
}

bool TToolBar::GetVisible() const { return Bar() && !Bar()->isHidden(); }
void TToolBar::SetVisible(bool Value) {
  if (QToolBar* b = Bar()) b->setVisible(Value);
}
// A bar that holds any control (an edit gadget alone included) is shown.
void TToolBar::ShowWhenFilled() { SetVisible(!Controls_.empty()); }

// ---------------------------------------------------------------------------
// Gadgets

TNyViewFrame* TNyGadgetBase::View() const { return ObjectFromHandle<TNyViewFrame>(View_); }
void TNyGadgetBase::SetView(TNyViewFrame* V) { View_ = V ? V->GetHandle() : kNilHandle; }

std::string TNyGadgetBase::GetDocumentPath() {
  if (!DocumentPath.empty()) return DocumentPath;
  TNyViewFrame* v = View();
  return v ? v->GetDocumentPath() : std::string();
}
TNyDocument* TNyGadgetBase::GetDocument() {
  TNyViewFrame* v = View();
  return v ? v->GetDocument() : nullptr;
}
TNyInterface* TNyGadgetBase::GetView() {
  TNyViewFrame* v = View();
  return v ? v->GetNyInterface() : nullptr;
}

namespace {
// The published View, Param, DocumentPath and Document of a gadget class.
template <class T>
void PublishGadget(ClassInfo& C) {
  PropInfo view;
  view.Name = "View";
  view.Kind = TypeKind::tkClass;
  view.TypeName = "TNyViewFrame";
  view.PropClassFn = &TNyViewFrame::StaticClassInfo;
  view.Get = [](const TObject& O) -> PropValue { return static_cast<TObject*>(dynamic_cast<const T&>(O).View()); };
  C.AddProperty(view);
  PropInfo param;
  param.Name = "Param";
  param.Kind = TypeKind::tkString;
  param.TypeName = "String";
  param.Get = [](const TObject& O) -> PropValue { return const_cast<T&>(dynamic_cast<const T&>(O)).GetParam(); };
  param.Set = [](TObject& O, const PropValue& V) {
    if (auto* s = std::get_if<std::string>(&V)) dynamic_cast<T&>(O).SetParam(*s);
    else throw EPropertyError("Invalid property value");
  };
  C.AddProperty(param);
  PropInfo path;
  path.Name = "DocumentPath";
  path.Kind = TypeKind::tkString;
  path.TypeName = "String";
  path.Get = [](const TObject& O) -> PropValue { return dynamic_cast<const T&>(O).DocumentPath; };
  path.Set = [](TObject& O, const PropValue& V) {
    if (auto* s = std::get_if<std::string>(&V)) dynamic_cast<T&>(O).DocumentPath = *s;
    else throw EPropertyError("Invalid property value");
  };
  C.AddProperty(path);
  PropInfo doc;
  doc.Name = "Document";
  doc.Kind = TypeKind::tkClass;
  doc.TypeName = "TNyDocument";
  doc.PropClassFn = []() -> const ClassInfo& { return TNyDocument::StaticClassInfo(); };
  doc.Get = [](const TObject& O) -> PropValue {
    return static_cast<TObject*>(const_cast<T&>(dynamic_cast<const T&>(O)).GetDocument());
  };
  C.AddProperty(doc);
}
}  // namespace

const ClassInfo& TNyMenuItem::StaticClassInfo() {
  static ClassInfo& c = []() -> ClassInfo& {
    static ClassInfo k("TNyMenuItem", &TMenuItem::StaticClassInfo());
    PublishGadget<TNyMenuItem>(k);
    return k;
  }();
  return c;
}

std::string TNyMenuItem::GetParam() {
  if (!Param.empty()) return Param;
  TNyViewFrame* v = View();
  return v ? v->GetParam() : std::string();
}

std::string TNyMenuItem::GetCaption() { return StripAmp(TMenuItem::GetCaption()); }

// The link of a control gadget: a control link that shows the action while
// the control is visible.
class TNyGadgetLink final : public TBasicActionLink {
 public:
  explicit TNyGadgetLink(TNyGadgetControl* G) : TBasicActionLink(G), G_(G) {}
  void Changed() override {
    if (G_) G_->ActionChanged();
  }
  bool ShowsAction() const override { return G_ && G_->Control() && G_->Control()->isVisible(); }
  bool IsControlLink() const override { return true; }
  bool FocusControl() override { return G_ && G_->FocusControl(); }
  TNyGadgetControl* G_;
};

struct TNyGadgetControl::QtPart {
  QPointer<QWidget> W;
  QPointer<QAction> BarAction;
};

const ClassInfo& TNyGadgetControl::StaticClassInfo() {
  static ClassInfo c("TNyGadgetControl", &TComponent::StaticClassInfo());
  return c;
}

TNyGadgetControl::TNyGadgetControl(TComponent* AOwner) : TComponent(AOwner), Q_(new QtPart) {
  Link_ = new TNyGadgetLink(this);
}

TNyGadgetControl::~TNyGadgetControl() {
  if (Bar_) Bar_->Remove(this);
  Link_->G_ = nullptr;
  delete Link_;
  // A widget action deletes its widget with it.
  delete Q_->BarAction.data();
  delete Q_->W.data();
  delete Q_;
}

QWidget* TNyGadgetControl::Control() const { return Q_->W; }
QAction* TNyGadgetControl::BarAction() const { return Q_->BarAction; }

void TNyGadgetControl::SetControl(QWidget* W) {
  auto* wa = new QWidgetAction(nullptr);
  wa->setDefaultWidget(W);
  Q_->W = W;
  Q_->BarAction = wa;
}

void TNyGadgetControl::SetSeparatorControl() {
  auto* a = new QAction(nullptr);
  a->setSeparator(true);
  Q_->BarAction = a;
}

TBasicAction* TNyGadgetControl::Action() const { return Link_->Action(); }
void TNyGadgetControl::SetAction(TBasicAction* Value) { Link_->SetAction(Value); }

void TNyGadgetControl::SetVisible(bool Value) {
  Visible_ = Value;
  ActionChanged();
}

bool TNyGadgetControl::RunAction() { return Action() ? Link_->Execute(this) : false; }

void TNyGadgetControl::ActionChanged() {
  auto* a = dynamic_cast<TCustomAction*>(Action());
  if (QAction* ba = BarAction()) ba->setVisible(Visible_ && (!a || a->GetVisible()));
  if (QWidget* w = Control()) {
    w->setEnabled(!a || a->GetEnabled());
    w->setToolTip(ToQt(Hint.empty() && a ? a->GetHint() : Hint));
  }
}

bool TNyGadgetControl::FocusControl() { return false; }

namespace {
bool FocusWidget(QWidget* W) {
  if (!W || !W->isVisible() || !W->isEnabled() || W->focusPolicy() == ::Qt::NoFocus) return false;
  W->activateWindow();
  W->setFocus(::Qt::OtherFocusReason);
  return true;
}
}  // namespace

// -- TNyToolButton

const ClassInfo& TNyToolButton::StaticClassInfo() {
  static ClassInfo& c = []() -> ClassInfo& {
    static ClassInfo k("TNyToolButton", &TNyGadgetControl::StaticClassInfo());
    PublishGadget<TNyToolButton>(k);
    return k;
  }();
  return c;
}

TNyToolButton::TNyToolButton(TComponent* AOwner, bool Separator) : TNyGadgetControl(AOwner), Separator_(Separator) {
  if (Separator) {
    Caption_ = "-";
    SetSeparatorControl();
    return;
  }
  auto* b = new QToolButton();
  b->setAutoRaise(true);
  QObject::connect(b, &QToolButton::clicked, b, QtGuarded([this] { RunAction(); }));
  SetControl(b);
}

TNyToolButton::~TNyToolButton() {
  if (Dropdown_) {
    TMenuItem* d = Dropdown_;
    Dropdown_ = nullptr;
    TObject::Free(d);
  }
}

QToolButton* TNyToolButton::Button() const { return qobject_cast<QToolButton*>(Control()); }

void TNyToolButton::SetCaptionText(const std::string& Value) {
  Caption_ = Value;
  ActionChanged();
}

void TNyToolButton::SetImage(std::int32_t Index) {
  ImageIndex = Index;
  ActionChanged();
}

TMenuItem* TNyToolButton::DropdownMenu() {
  if (!Dropdown_) {
    QToolButton* b = Button();
    auto* menu = new QMenu(b);
    Dropdown_ = TMenuItem::MakeRoot(this, menu);
    if (b) {
      b->setMenu(menu);
      b->setPopupMode(Action() ? QToolButton::MenuButtonPopup : QToolButton::InstantPopup);
    }
  }
  return Dropdown_;
}

std::string TNyToolButton::GetParam() {
  if (!Param.empty()) return Param;
  TNyViewFrame* v = View();
  return v ? v->GetParam() : std::string();
}

void TNyToolButton::ActionChanged() {
  TNyGadgetControl::ActionChanged();
  QToolButton* b = Button();
  if (!b) return;
  auto* a = dynamic_cast<TCustomAction*>(Action());
  b->setText(ToQt(Caption_.empty() && a ? a->GetCaption() : Caption_));
  const int image = ImageIndex >= 0 ? ImageIndex : (a ? a->GetImageIndex() : -1);
  b->setIcon(IconOf(image));
  // Shown pressed while its action is checked.
  const bool checked = a && a->GetChecked();
  b->setCheckable(checked || b->isCheckable());
  b->setChecked(checked);
  if (AutoSize_) b->adjustSize();
}

// -- TNyEditButton

namespace {
class EditWidget final : public QLineEdit {
 public:
  explicit EditWidget(TNyEditButton* G) : G_(G) {}
  TNyEditButton* G_;

 protected:
  void focusOutEvent(QFocusEvent* E) override {
    QLineEdit::focusOutEvent(E);
    if (G_) QtGuardedCall(0, [&] { G_->Left(); return 0; });
  }
};
}  // namespace

const ClassInfo& TNyEditButton::StaticClassInfo() {
  static ClassInfo& c = []() -> ClassInfo& {
    static ClassInfo k("TNyEditButton", &TNyGadgetControl::StaticClassInfo());
    PublishGadget<TNyEditButton>(k);
    return k;
  }();
  return c;
}

TNyEditButton::TNyEditButton(TComponent* AOwner) : TNyGadgetControl(AOwner) {
  auto* e = new EditWidget(this);
  QObject::connect(e, &QLineEdit::textEdited, e, QtGuarded([this](const QString&) { TextEdited(); }));
  SetControl(e);
}

std::string TNyEditButton::Text() const {
  auto* e = qobject_cast<QLineEdit*>(Control());
  return e ? FromQt(e->text()) : std::string();
}

void TNyEditButton::SetParam(const std::string& S) {
  auto* e = qobject_cast<QLineEdit*>(Control());
  if (e && FromQt(e->text()) != S) e->setText(ToQt(S));
}

void TNyEditButton::ActionChanged() {
  TNyGadgetControl::ActionChanged();
  // The text follows the action's parameter.
  if (auto* n = dynamic_cast<TNyAction*>(Action())) SetParam(n->GetParam());
}

void TNyEditButton::TextEdited() { nySetParam(Action(), Text()); }

TNyEditButton::~TNyEditButton() {
  if (auto* e = dynamic_cast<EditWidget*>(Control())) e->G_ = nullptr;
}

void TNyEditButton::Left() {
  // A control taken off its bar (being cleared) runs nothing.
  if (!Bar() || IsDestroying()) return;
  auto* a = dynamic_cast<TCustomAction*>(Action());
  if (a && a->GetEnabled()) RunAction();
}

bool TNyEditButton::FocusControl() { return FocusWidget(Control()); }

// -- TNyComboButton

const ClassInfo& TNyComboButton::StaticClassInfo() {
  static ClassInfo& c = []() -> ClassInfo& {
    static ClassInfo k("TNyComboButton", &TNyGadgetControl::StaticClassInfo());
    PublishGadget<TNyComboButton>(k);
    return k;
  }();
  return c;
}

TNyComboButton::TNyComboButton(TComponent* AOwner) : TNyGadgetControl(AOwner) {
  auto* c = new QComboBox();
  c->setEditable(false);
  QObject::connect(c, &QComboBox::activated, c, QtGuarded([this](int) { RunAction(); }));
  SetControl(c);
}

namespace {
QComboBox* ComboOf(const TNyGadgetControl* G) { return qobject_cast<QComboBox*>(G->Control()); }
}  // namespace

int TNyComboButton::ItemCount() const { return ComboOf(this) ? ComboOf(this)->count() : 0; }
std::string TNyComboButton::ItemText(int Index) const { return FromQt(ComboOf(this)->itemText(Index)); }
int TNyComboButton::ItemObject(int Index) const { return ComboOf(this)->itemData(Index).toInt(); }
int TNyComboButton::ItemIndex() const { return ComboOf(this) ? ComboOf(this)->currentIndex() : -1; }
void TNyComboButton::SetItemIndex(int Index) {
  if (QComboBox* c = ComboOf(this)) c->setCurrentIndex(Index >= 0 && Index < c->count() ? Index : -1);
}

std::string TNyComboButton::GetParam() {
  const int i = ItemIndex();
  if (i < 0) return {};
  std::string s = ItemText(i);
  if (const int n = ItemObject(i); n != 0) s += "=" + std::to_string(n);
  return s;
}

void TNyComboButton::SetParam(const std::string& S) {
  QComboBox* c = ComboOf(this);
  if (!c) return;
  if (!S.empty() && S[0] == '#') {
    // A negative number selects nothing: it never reaches the list.
    const int i = nyToInteger(std::string_view(S).substr(1), -1);
    if (i >= 0 && c->count() > i) c->setCurrentIndex(i);
    return;
  }
  if (S.find('|') != std::string::npos) {
    c->clear();
    for (const std::string& entry : Split(S, '|')) {
      const std::size_t eq = entry.find('=');
      const std::string name = entry.substr(0, eq);
      if (name.empty()) continue;
      const int number = eq == std::string::npos ? 0 : nyToInteger(std::string_view(entry).substr(eq + 1), 0);
      c->addItem(ToQt(name), number);
    }
    c->setCurrentIndex(-1);
    return;
  }
  int found = -1;
  for (int i = 0; i < c->count() && found < 0; ++i)
    if (ItemText(i) == S) found = i;
  for (int i = 0; i < c->count() && found < 0; ++i) {
    const std::string t = ItemText(i);
    const std::size_t eq = t.find('=');
    if (eq != std::string::npos && t.substr(0, eq) == S) found = i;
  }
  if (found < 0)
    if (std::optional<int> n = IntOf(S))
      for (int i = 0; i < c->count() && found < 0; ++i)
        if (ItemObject(i) == *n) found = i;
  c->setCurrentIndex(found);
}

bool TNyComboButton::FocusControl() { return FocusWidget(Control()); }

// -- TNyDateButton

namespace {
class DateWidget final : public QDateEdit {
 public:
  explicit DateWidget(TNyDateButton* G) : G_(G) { setCalendarPopup(true); }
  TNyDateButton* G_;

 protected:
  void mousePressEvent(QMouseEvent* E) override {
    if (G_) G_->DroppedDown();
    QDateEdit::mousePressEvent(E);
  }
};
}  // namespace

const ClassInfo& TNyDateButton::StaticClassInfo() {
  static ClassInfo& c = []() -> ClassInfo& {
    static ClassInfo k("TNyDateButton", &TNyGadgetControl::StaticClassInfo());
    PublishGadget<TNyDateButton>(k);
    return k;
  }();
  return c;
}

TNyDateButton::TNyDateButton(TComponent* AOwner) : TNyGadgetControl(AOwner) {
  auto* d = new DateWidget(this);
  d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  d->setDate(QDate::currentDate());
  LastDate = DayOf(d->date());
  QObject::connect(d, &QDateEdit::dateChanged, d, QtGuarded([this](const QDate&) { Recolour(); }));
  QObject::connect(d->calendarWidget(), &QCalendarWidget::clicked, d,
                   QtGuarded([this](const QDate&) { ClosedUp(); }));
  SetControl(d);
  Recolour();
}

int TNyDateButton::Date() const {
  auto* d = qobject_cast<QDateEdit*>(Control());
  return d ? DayOf(d->date()) : 0;
}

void TNyDateButton::SetDate(int Day) {
  if (auto* d = qobject_cast<QDateEdit*>(Control())) d->setDate(DateOf(Day));
}

std::string TNyDateButton::GetParam() { return FromQt(DateOf(Date()).toString(QStringLiteral("yyyyMMdd"))); }

void TNyDateButton::SetParam(const std::string& S) { SetDate(nyToDate(S, DayOf(QDate::currentDate()))); }

void TNyDateButton::Recolour() {
  QWidget* w = Control();
  if (!w) return;
  const int today = DayOf(QDate::currentDate());
  const int day = Date();
  QPalette p = w->palette();
  QColor c = QApplication::palette().color(QPalette::Base);
  if (day < today) c = QColor(255, 230, 230);
  else if (day > today) c = QColor(230, 244, 230);
  p.setColor(QPalette::Base, c);
  w->setPalette(p);
}

void TNyDateButton::DroppedDown() { LastDate = Date(); }

void TNyDateButton::ClosedUp() {
  if (Date() != LastDate) {
    LastDate = Date();
    RunAction();
  }
}

bool TNyDateButton::FocusControl() { return FocusWidget(Control()); }

// -- TNyTrackBar

const ClassInfo& TNyTrackBar::StaticClassInfo() {
  static ClassInfo& c = []() -> ClassInfo& {
    static ClassInfo k("TNyTrackBar", &TNyGadgetControl::StaticClassInfo());
    PublishGadget<TNyTrackBar>(k);
    return k;
  }();
  return c;
}

namespace {
QSlider* SliderOf(const TNyGadgetControl* G) { return qobject_cast<QSlider*>(G->Control()); }
}  // namespace

TNyTrackBar::TNyTrackBar(TComponent* AOwner) : TNyGadgetControl(AOwner) {
  auto* s = new QSlider(::Qt::Horizontal);
  s->setRange(0, 100);
  QObject::connect(s, &QSlider::valueChanged, s, QtGuarded([this](int) { Moved(); }));
  SetControl(s);
}

int TNyTrackBar::Position() const { return SliderOf(this)->value(); }
int TNyTrackBar::Min() const { return SliderOf(this)->minimum(); }
int TNyTrackBar::Max() const { return SliderOf(this)->maximum(); }
int TNyTrackBar::Width() const { return SliderOf(this)->width(); }

std::string TNyTrackBar::GetParam() { return std::to_string(Position()); }

void TNyTrackBar::SetParam(const std::string& S) {
  QSlider* s = SliderOf(this);
  if (!s) return;
  // Set from outside: no change of the user's to report.
  QSignalBlocker block(s);
  const std::vector<std::string> parts = Split(S, '|');
  auto part = [&](std::size_t i) { return i < parts.size() ? IntOf(parts[i]) : std::nullopt; };
  const int lo = part(1).value_or(s->minimum());
  const int hi = part(2).value_or(s->maximum());
  // A range whose min is above its max is refused: the old range stays.
  if (lo <= hi) s->setRange(lo, hi);
  if (std::optional<int> w = part(3)) s->setFixedWidth(std::max(0, *w));
  const int pos = part(0).value_or(s->value());
  s->setValue(std::clamp(pos, s->minimum(), s->maximum()));
}

void TNyTrackBar::Moved() {
  nySetParam(Action(), GetParam());
  RunAction();
}

bool TNyTrackBar::FocusControl() { return FocusWidget(Control()); }

// ---------------------------------------------------------------------------
// TNyViewFrame

TNyPrinterFactory& ViewPrinterFactory() {
  static TNyPrinterFactory f = []() -> QPrinter* {
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) return nullptr;
    return new QPrinter(info);
  };
  return f;
}

namespace {
Handle gDesktopView = kNilHandle;

// The roots over main menu bars, one per bar, freed with the bar.
std::map<QMenuBar*, TMenuItem*>& MainMenuRoots() {
  static std::map<QMenuBar*, TMenuItem*> m;
  return m;
}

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
  std::vector<Handle> Users;
};

TNyMenuGroup* MakeGroup(TMenuItem* Parent, int Index, const std::string& Caption) {
  TMenuItem* root = Parent;
  while (root->Parent()) root = root->Parent();
  auto* g = new TNyMenuGroup(root);
  g->SetCaption(Caption);
  g->SetHint(Utf8ToCp1250("Skupina příkazů"));
  Parent->Insert(Index, g);
  return g;
}

int DepthOf(const TMenuItem* M) {
  int d = 0;
  for (; M->Parent(); M = M->Parent()) ++d;
  return d;
}

bool IsBelow(const TMenuItem* M, const TMenuItem* Above) {
  for (M = M->Parent(); M; M = M->Parent())
    if (M == Above) return true;
  return false;
}

// Frees C once nothing of it may still run; at once when there is no
// deferred free list (at the end of the program).
void FreeLater(TComponent* C) {
  if (C->Owner()) C->Owner()->RemoveComponent(C);
  if (DeferredFreeList()) nyDeferFree(C);
  else TObject::Free(C);
}

// Whether Item holds gadgets of a live view other than View; adds those
// views to Holders.
bool HeldByOthers(TMenuItem* Item, Handle View, std::vector<Handle>& Holders) {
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
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (Operation == TOperation::opRemove && AComponent) RemoveFreeNotification(AComponent);
  }
};
}  // namespace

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

TNyViewFrame::TNyViewFrame(TComponent* AOwner) : TNyFrame(AOwner), Q_(new QtPart) {
  GadgetOwner = new TNyGadgetOwner(this);
  QWidget* w = Widget();
  auto* outer = new QVBoxLayout(w);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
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
                     if (CanClose(false)) CloseFrame(this);
                   },
                   .Update = EnabledWhen([this] {
                     return CloseAction != TCloseAction::caNone || static_cast<bool>(OnClose);
                   })},
                  {.Into = &ViewPrintAction, .Name = "ViewPrintAction", .Caption = "Tisk", .Hint = "Vytisknout",
                   .Key = "Ctrl+P", .Image = "print", .Execute = [this] { Print(false); },
                   .Update = EnabledWhen([this] { return Print(true); })},
                  {.Into = &ViewDummyAction, .Name = "ViewDummyAction", .Caption = "???????",
                   .Hint = "Toto je chybná specifikace akce",
                   .Execute = [] {
                     DialogRequest r;
                     r.Kind = DialogKind::Information;
                     r.Text = Utf8ToCp1250("Tato akce není podporována");
                     Ui().Dialogs->show(r);
                   }},
              });
  AttachActionList(ViewActionList, w, false);

  auto* popup = new QMenu(w);
  Q_->Popup = popup;
  ViewPopupMenu = TMenuItem::MakeRoot(this, popup);
  auto* close = new TMenuItem(this);
  close->SetAction(ViewCloseAction);
  ViewPopupMenu->Add(close);
  QObject::connect(client, &QWidget::customContextMenuRequested, popup,
                   [popup, client](const QPoint& At) { popup->popup(client->mapToGlobal(At)); });
}

TNyViewFrame::~TNyViewFrame() {
  if (gDesktopView == GetHandle()) gDesktopView = kNilHandle;
  // The gadgets go first: they leave the bars and menus that still exist.
  for (int i = GadgetOwner->ComponentCount(); i-- > 0;) LeaveContainer(GadgetOwner->Components(i));
  ReleaseGroups(nullptr);
  TObject::Free(GadgetOwner);
  GadgetOwner = nullptr;
  DetachActionList(ViewActionList);
  delete Q_;
}

QWidget* TNyViewFrame::ClientControl() { return Q_->Client; }
QWidget* TNyViewFrame::ClientArea() const { return Q_->Client; }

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
  RemoveComponent(old);
  GadgetOwner = new TNyGadgetOwner(this);
  nyDeferFree(old);
}

std::string TNyViewFrame::GetDocumentPath() { return {}; }
TNyDocument* TNyViewFrame::GetDocument() { return nullptr; }
std::string TNyViewFrame::GetParam() { return Param; }
void TNyViewFrame::SetParam(const std::string& S) { Param = S; }
bool TNyViewFrame::Condition(const std::string& S) { return !Trim(S).empty(); }

bool TNyViewFrame::Print(bool TestOnly) {
  const std::string text = Trim(Caption());
  if (TestOnly || text.empty()) return !text.empty();
  std::unique_ptr<QPrinter> printer(ViewPrinterFactory() ? ViewPrinterFactory()() : nullptr);
  if (!printer) throw Exception("There is no default printer");
  QPainter painter;
  if (!painter.begin(printer.get())) throw Exception("Cannot print on " + FromQt(printer->printerName()));
  painter.drawText(QPointF(0, painter.fontMetrics().ascent()), ToQt(text));
  painter.end();
  return true;
}

TNyInterface* TNyViewFrame::GetNyInterface() { return nullptr; }
std::string TNyViewFrame::GetCaption() { return Caption(); }
void TNyViewFrame::SetCaption(const std::string& S) { TNyFrame::SetCaption(S); }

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

void TNyViewFrame::BeginUpdate() {
  if (++UpdateCount == 1)
    if (QWidget* w = Widget()) w->setUpdatesEnabled(false);
}

void TNyViewFrame::EndUpdate() {
  if (UpdateCount < 1) throw Exception("Unbalanced BeginEndUpdate");
  if (--UpdateCount == 0)
    if (QWidget* w = Widget()) w->setUpdatesEnabled(true);
}

void TNyViewFrame::UseGroup(TMenuItem* Group) {
  auto* g = dynamic_cast<TNyMenuGroup*>(Group);
  if (!g) return;
  const Handle me = GetHandle(), h = g->GetHandle();
  if (std::find(g->Users.begin(), g->Users.end(), me) == g->Users.end()) g->Users.push_back(me);
  if (std::find(Q_->Groups.begin(), Q_->Groups.end(), h) == Q_->Groups.end()) Q_->Groups.push_back(h);
}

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
    for (Handle h : holders) ObjectFromHandle<TNyViewFrame>(h)->UseGroup(g);
  }
  parent->Remove(m);
}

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
  for (TNyMenuGroup* g : unused) {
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

void TNyViewFrame::LoadGui(TNyDocument* Doc) {
  xmlNodePtr gui = Doc ? Doc->CurrentNode() : nullptr;
  if (!gui) return;
  TNyUpdateScope update(*this);
  try {
    for (xmlNodePtr e = xml::FirstChildElement(gui); e; e = xml::NextElement(e))
      if (xml::NodeName(e) == "gadget") LoadGadget(nullptr, "", false, false, e, nullptr);
  } catch (...) {
    ShowBarsWhenFilled();
    throw;
  }
  ShowBarsWhenFilled();
  update.End();
}

TNyViewFrame::GadgetParent TNyViewFrame::FindGadgetParent(const std::string& Path) {
  std::vector<std::string> segs = Split(Path, '/');
  GadgetParent gp;
  const std::string root = Trim(segs[0]);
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
    const std::string seg = Trim(segs[i]);
    if (auto* m = dynamic_cast<TMenuItem*>(gp.Container)) {
      TMenuItem* sub = m->Find(seg);
      if (!sub) sub = MakeGroup(m, m->Count(), seg);
      UseGroup(sub);
      gp.Container = sub;
      // Below a menu-bar item the gadgets fill its drop-down, where a break
      // is a separator line; only the bar itself takes the short bar "|".
      gp.BarMode = false;
    } else if (auto* b = dynamic_cast<TToolBar*>(gp.Container)) {
      gp.Container = b->FindButton(seg);
      if (!gp.Container) return {};
    } else {
      return {};
    }
  }
  return gp;
}

namespace {

// A gadget setting: the element's attribute, else the text of its child
// element of that name; without an element the value in Params; Default
// when empty.
std::string GadgetValue(const TStringList* Params, xmlNodePtr Elem, const char* Name, const std::string& Default = {}) {
  std::string v;
  if (Elem) {
    bool found = false;
    v = xml::ToCp(xml::GetAttr(Elem, Name, &found));
    if (v.empty())
      if (xmlNodePtr c = xml::FirstChildNamed(Elem, Name)) v = xml::TextCp(c);
  } else if (Params) {
    v = Params->GetValue(Name);
  }
  return v.empty() ? Default : v;
}

// The child gadgets of Elem: "gadget" and "break" elements.
std::vector<xmlNodePtr> GadgetChildren(xmlNodePtr Elem) {
  std::vector<xmlNodePtr> out;
  if (!Elem) return out;
  for (xmlNodePtr e = xml::FirstChildElement(Elem); e; e = xml::NextElement(e)) {
    const std::string n = xml::NodeName(e);
    if (n == "gadget" || AnsiSameText(n, "break")) out.push_back(e);
  }
  return out;
}

}  // namespace

void TNyViewFrame::LoadGadget(TComponent* Parent, const std::string& DocumentPath, bool InsertMode, bool BarMode,
                              xmlNodePtr Elem, const TStringList* Params) {
  auto loadChildren = [&](TComponent* Into, bool Insert, bool Bar) {
    std::vector<xmlNodePtr> kids = GadgetChildren(Elem);
    if (Insert) std::reverse(kids.begin(), kids.end());
    for (xmlNodePtr k : kids) LoadGadget(Into, DocumentPath, Insert, Bar, k, nullptr);
  };
  auto value = [&](const char* Name, const std::string& Default = {}) {
    return GadgetValue(Params, Elem, Name, Default);
  };

  const bool isBreak = Elem && AnsiSameText(xml::NodeName(Elem), "break");
  std::string path, caption, type, actionName, image, hint, help, requiresText, isvalid, visible, param, tag, shortcut;
  bool isDefault = false;
  if (isBreak) {
    caption = "-";
  } else {
    path = value("path");
    caption = value("caption");
    type = value("type");
    actionName = value("action");
    image = value("image");
    hint = value("hint");
    help = value("help");
    requiresText = value("requires");
    isvalid = value("isvalid");
    visible = value("visible");
    param = value("param");
    tag = value("tag");
    shortcut = value("shortcut");
    isDefault = nyToBoolean(value("default"), false);
  }
  TBasicAction* action = FindAction(actionName);
  if (!actionName.empty() && !action) {
    action = ViewDummyAction;
    if (caption.empty()) caption = actionName;
  }
  if (!requiresText.empty() && !Condition(requiresText)) return;
  if (!isvalid.empty() && !Condition(isvalid)) return;

  // 3. A top-level element names its containers.
  if (!Parent) {
    for (const std::string& raw : Split(path, ',')) {
      const std::string item = Trim(raw);
      GadgetParent gp = FindGadgetParent(item);
      if (!gp.Container) throw Exception("Cannot find parent gadget \"" + item + "\"");
      if (!visible.empty()) {
        if (auto* b = dynamic_cast<TNyToolButton*>(gp.Container)) b->SetVisible(Condition(visible));
        else if (auto* m = dynamic_cast<TMenuItem*>(gp.Container); m && !m->IsRoot()) m->SetVisible(Condition(visible));
      }
      if (auto* bar = dynamic_cast<TToolBar*>(gp.Container)) {
        bar->SetList(nyToBoolean(value("list"), bar->GetList()));
        bar->SetShowImages(nyToBoolean(value("icons"), bar->GetShowImages()));
        bar->SetShowCaptions(nyToBoolean(value("captions"), bar->GetShowCaptions()));
        if (const std::string h = value("help"); !h.empty()) {
          bar->HelpKeyword = h;
          SetControlHelpKeyword(bar->Bar(), h);
        }
        const bool compress = nyToBoolean(value("compress"), false);
        bar->SetWrapable(false);
        loadChildren(bar, gp.InsertMode, compress);
        bar->SetWrapable(nyToBoolean(value("wrap"), bar->GetWrapable()));
      } else {
        loadChildren(gp.Container, gp.InsertMode, gp.BarMode);
      }
    }
    return;
  }

  auto fillItem = [&](TNyMenuItem* item, bool Separator, bool BarItem) {
    item->SetView(this);
    item->DocumentPath = DocumentPath;
    item->SetAction(action);
    if (!visible.empty()) item->SetVisible(Condition(visible));
    if (!Separator) {
      item->SetDefault(isDefault);
      if (!caption.empty()) item->SetCaption(caption);
      if (!image.empty()) item->SetImageIndex(ImageIndexOf(image));
      item->SetHint(hint);
      item->Tag = nyToInteger(tag, 0);
      item->Help = help;
      item->SetParam(param);
      if (!shortcut.empty()) item->SetShortCut(static_cast<TShortCut>(nyTextToShortCut(shortcut)));
    } else if (BarItem) {
      item->SetCaption("|");
      item->SetEnabled(false);
    } else {
      item->SetCaption("-");
      item->Tag = nyToInteger(tag, 0);
    }
  };

  // 4. Below a menu item.
  if (auto* parentItem = dynamic_cast<TMenuItem*>(Parent)) {
    auto* item = new TNyMenuItem(GadgetOwner);
    try {
      fillItem(item, caption == "-", BarMode);
      if (caption == "-" && !BarMode) item->SetDefault(isDefault);
      if (InsertMode) {
        int at = 0;
        for (int i = parentItem->Count() - 1; i >= 0; --i) {
          TMenuItem* s = parentItem->Items(i);
          if (s->IsSeparator() && s->Tag == 747) {
            at = i + 1;
            break;
          }
        }
        parentItem->Insert(at, item);
      } else {
        parentItem->Add(item);
      }
      loadChildren(item, false, false);
    } catch (...) {
      TObject::Free(item);
      throw;
    }
    return;
  }

  // 5. On a tool bar.
  if (auto* bar = dynamic_cast<TToolBar*>(Parent)) {
    TNyGadgetControl* g = nullptr;
    try {
      auto common = [&](TNyGadgetControl* G) {
        G->SetView(this);
        G->DocumentPath = DocumentPath;
        G->SetAction(action);
        if (!visible.empty()) G->SetVisible(Condition(visible));
        G->Hint = hint;
        G->HelpKeyword = help;
        G->Tag = nyToInteger(tag, 0);
        G->ActionChanged();
        // F1 on the control: its "help" setting, else its action's keyword.
        SetControlHelpKeyword(G->Control(), help);
        SetControlHelpAction(G->Control(), action);
      };
      auto width = [&](TNyGadgetControl* G, int Default) {
        if (QWidget* w = G->Control()) w->setFixedWidth(nyToInteger(value("width"), Default));
      };
      if (AnsiSameText(type, "date")) {
        auto* d = new TNyDateButton(GadgetOwner);
        g = d;
        common(d);
        width(d, 100);
        d->Caption = caption;
        d->SetParam(param);
        bar->Place(d, InsertMode);
      } else if (AnsiSameText(type, "edit")) {
        auto* e = new TNyEditButton(GadgetOwner);
        g = e;
        common(e);
        width(e, 150);
        if (!param.empty()) e->SetParam(param);
        bar->Place(e, InsertMode);
      } else if (AnsiSameText(type, "trackbar")) {
        auto* t = new TNyTrackBar(GadgetOwner);
        g = t;
        common(t);
        width(t, 150);
        width(t, 200);
        QSlider* s = SliderOf(t);
        const int lo = nyToInteger(value("min"), 0), hi = nyToInteger(value("max"), 100);
        if (lo <= hi) {
          QSignalBlocker block(s);
          s->setRange(lo, hi);
        }
        t->Caption = caption;
        if (!param.empty()) t->SetParam(param);
        bar->Place(t, false);
      } else if (AnsiSameText(type, "combo")) {
        auto* c = new TNyComboButton(GadgetOwner);
        g = c;
        common(c);
        width(c, 150);
        if (!param.empty()) c->SetParam(param);
        bar->Place(c, InsertMode);
      } else {
        const bool sep = caption == "-";
        auto* b = new TNyToolButton(GadgetOwner, sep);
        g = b;
        common(b);
        b->SetAutoSize(BarMode);
        if (!sep) {
          b->SetCaptionText(caption);
          if (!image.empty()) b->SetImage(ImageIndexOf(image));
          b->Param = param;
          if (!shortcut.empty())
            if (auto* ca = dynamic_cast<TCustomAction*>(action); ca && ca->GetShortCut() == 0)
              ca->SetShortCut(nyTextToShortCut(shortcut));
        }
        bar->Place(b, InsertMode);
        if (!sep) loadChildren(b, false, false);
        // The bar sizes itself again in its next layout pass.
        if (QToolBar* q = bar->Bar()) q->updateGeometry();
      }
    } catch (...) {
      if (g) TObject::Free(g);
      throw;
    }
    return;
  }

  // 6. In a tool button's drop-down menu.
  if (auto* button = dynamic_cast<TNyToolButton*>(Parent)) {
    auto* item = new TNyMenuItem(GadgetOwner);
    try {
      fillItem(item, caption == "-", false);
      button->DropdownMenu()->Add(item);
      loadChildren(item, false, false);
    } catch (...) {
      TObject::Free(item);
      throw;
    }
    return;
  }

  // 7.
  throw Exception("Illegal parent gadget type");
}

void TNyViewFrame::ExpandGadget(TNyDocument* D, const std::string& GadgetPath, const std::string& ActionName,
                                const std::string& Terminals, const std::string& Nonterminals, bool ClearBefore) {
  GadgetParent gp = FindGadgetParent(GadgetPath);
  if (!gp.Container) throw Exception("Gadget \"" + GadgetPath + "\" not found");
  if (ClearBefore) {
    TMenuItem* items = nullptr;
    if (auto* m = dynamic_cast<TMenuItem*>(gp.Container)) items = m;
    else if (auto* b = dynamic_cast<TNyToolButton*>(gp.Container)) items = b->DropdownMenu();
    else throw Exception("Cannot clear " + gp.Container->ClassName());
    // This view's items below the target go, the deepest first; other
    // views' items and the built-in ones stay.
    std::vector<TMenuItem*> below;
    for (std::size_t i = 0; i <= below.size(); ++i) {
      TMenuItem* m = i == 0 ? items : below[i - 1];
      for (int k = 0; k < m->Count(); ++k) below.push_back(m->Items(k));
    }
    for (auto it = below.rbegin(); it != below.rend(); ++it)
      if ((*it)->Owner() == GadgetOwner) {
        LeaveContainer(*it);
        FreeLater(*it);
      }
    ReleaseGroups(items);
  }
  if (D) ExpandNodes(D, gp.Container, ActionName, Terminals, Nonterminals, 0);
  for (auto* m = dynamic_cast<TMenuItem*>(gp.Container); m && !m->IsRoot(); m = m->Parent())
    m->SetEnabled(m->Count() > 0 || m->Action());
}

void TNyViewFrame::ExpandNodes(TNyDocument* D, TComponent* Parent, const std::string& ActionName,
                               const std::string& Terminals, const std::string& Nonterminals, int Depth) {
  if (Depth >= kExpandGadgetDepthLimit)
    throw Exception("ExpandGadget: more than " + std::to_string(kExpandGadgetDepthLimit) +
                    " nested levels (does \"" + Terminals + "\" select a node or one of its ancestors?)");
  std::vector<TNyBookmark> nodes;
  const int at = D->CurrentIndex();
  for (bool ok = D->First(); ok; ok = D->Next())
    if (TNyBookmark b = D->XBookmark()) nodes.push_back(b);
  if (D->First() && at > 0) D->MoveBy(at);
  // The last gadget made under a container.
  auto lastMade = [](TComponent* C) -> TComponent* {
    if (auto* m = dynamic_cast<TMenuItem*>(C)) return m->Count() ? m->Items(m->Count() - 1) : nullptr;
    if (auto* b = dynamic_cast<TToolBar*>(C)) return b->ControlCount() ? b->Controls(b->ControlCount() - 1) : nullptr;
    if (auto* t = dynamic_cast<TNyToolButton*>(C)) {
      TMenuItem* m = t->DropdownMenuIfAny();
      return m && m->Count() ? m->Items(m->Count() - 1) : nullptr;
    }
    return nullptr;
  };
  for (TNyBookmark node : nodes) {
    TNyCursorScope at(D, node);
    TStringList settings;
    for (const std::string& pair : Split(ActionName, ';')) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = Trim(pair.substr(0, eq));
      const std::string expr = Trim(pair.substr(eq + 1));
      if (name.empty() || expr.empty()) continue;
      try {
        settings.Add(name + "=" + Trim(D->XString(expr)));
      } catch (const std::exception&) {
        // A setting whose expression fails is left out.
      }
    }
    const bool terminal = !Terminals.empty() && D->XBoolean(Terminals);
    const bool nonterminal = !Nonterminals.empty() && D->XBoolean(Nonterminals);
    if (terminal) {
      const std::string action = settings.GetValue("action");
      if (const int i = settings.IndexOfName("action"); i >= 0) settings.Delete(i);
      TComponent* before = lastMade(Parent);
      LoadGadget(Parent, "", false, false, nullptr, &settings);
      TComponent* made = lastMade(Parent);
      if (!made || made == before) continue;
      if (nonterminal) {
        TStringList first;
        first.Assign(&settings);
        first.Add("action=" + action);
        first.Add("default=1");
        LoadGadget(made, "", false, false, nullptr, &first);
      }
      TNyCursorScope terminals(D, Terminals);
      ExpandNodes(D, made, ActionName, Terminals, Nonterminals, Depth + 1);
    } else if (nonterminal) {
      LoadGadget(Parent, "", false, false, nullptr, &settings);
    }
  }
}

}  // namespace ny
