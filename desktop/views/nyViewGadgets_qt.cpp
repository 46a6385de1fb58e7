// The gadgets of a view (nyViewFrames.h): what every gadget keeps, the menu
// item made from a gadget element, and the controls a tool bar shows (tool
// button, edit, combo box, date, track bar), each running its action
// through its own link.
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSlider>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <optional>

#include "common/nyCommonConvert.h"
#include "desktop/views/nyViewFrames.h"
#include "desktop/views/nyViewShared_qt.h"
#include "documents/nyDocuments.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtGuard.h"

namespace ny {

using namespace viewshared;

namespace {

// A Delphi day number and a date.
const QDate kDayZero(1899, 12, 30);
// Days are counted from kDayZero: the next day gives 1 and the day before gives -1. DateOf
// reverses this.
int DayOf(const QDate& D) { return static_cast<int>(kDayZero.daysTo(D)); }
QDate DateOf(int Day) { return kDayZero.addDays(Day); }

}  // namespace

// ---------------------------------------------------------------------------
// Gadgets

TNyViewFrame* TNyGadgetBase::View() const { return ObjectFromHandle<TNyViewFrame>(View_); }
// A handle is stored, so View() gives null once the view is freed.
void TNyGadgetBase::SetView(TNyViewFrame* V) { View_ = V ? V->GetHandle() : kNilHandle; }

// The gadget's own DocumentPath wins, then the view's; with no view the result is empty.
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
  // Every accessor goes through a dynamic_cast to T, so an object of another class throws
  // bad_cast. View and Document can only be read. The Param and DocumentPath setters accept only
  // string values and throw EPropertyError for anything else.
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

// The class of a gadget: its parent's properties and the published ones.
template <class T>
const ClassInfo& GadgetClassInfo(const char* Name, const ClassInfo& Parent) {
  // Each T gets its own static, so PublishGadget runs once per class, on the first call. Later
  // calls ignore their Name and Parent.
  static ClassInfo& c = [&]() -> ClassInfo& {
    static ClassInfo k(Name, &Parent);
    PublishGadget<T>(k);
    return k;
  }();
  return c;
}
}  // namespace

const ClassInfo& TNyMenuItem::StaticClassInfo() {
  return GadgetClassInfo<TNyMenuItem>("TNyMenuItem", TMenuItem::StaticClassInfo());
}

// The item's own Param wins, then the view's; with no view the result is empty.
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
  // The gadget's destructor nulls G_ before deleting the link, so callbacks that arrive during
  // teardown do nothing.
  explicit TNyGadgetLink(TNyGadgetControl* G) : TBasicActionLink(G), G_(G) {}
  void Changed() override {
    if (G_) G_->ActionChanged();
  }
  // A separator has no widget, so its action never counts as shown.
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

// The order matters. The gadget leaves its bar first, then the link is cut and deleted. Deleting a
// QWidgetAction also deletes its default widget, which turns the W pointer null, so the next
// delete is then a no-op.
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

// The unparented QWidgetAction is what a bar shows. The gadget owns it, and the destructor deletes
// it.
void TNyGadgetControl::SetControl(QWidget* W) {
  auto* wa = new QWidgetAction(nullptr);
  wa->setDefaultWidget(W);
  Q_->W = W;
  Q_->BarAction = wa;
}

// A separator has a bar action but no widget, so every step that works on the widget is skipped.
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

// With no action this returns false and runs nothing.
bool TNyGadgetControl::RunAction() { return Action() ? Link_->Execute(this) : false; }

// The bar action is visible only when the gadget is visible and its custom action, if any, is
// visible too. The widget's enabled state follows the action. The gadget's own Hint wins over the
// action's hint. With no custom action, only Visible_ counts and the widget stays enabled.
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
  // Returns false for a hidden, disabled or non-focusable widget, so the caller knows nothing was
  // focused.
  if (!W || !W->isVisible() || !W->isEnabled() || W->focusPolicy() == ::Qt::NoFocus) return false;
  W->activateWindow();
  W->setFocus(::Qt::OtherFocusReason);
  return true;
}
}  // namespace

// -- TNyToolButton

const ClassInfo& TNyToolButton::StaticClassInfo() {
  return GadgetClassInfo<TNyToolButton>("TNyToolButton", TNyGadgetControl::StaticClassInfo());
}

// A separator gets caption "-" and no widget. A normal button runs its action on each click
// through QtGuarded.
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
  // Dropdown_ is cleared before Free, so code reached while freeing sees no menu.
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

// The menu is made on the first call as a child of the button. With an action set at that moment,
// the button splits into an action part and an arrow. Without one, any click opens the menu.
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

// The button's own caption and image win over the action's; -1 means no image. Checkable is turned
// on when the action is checked and never turned off. So an action checked and later unchecked
// leaves a checkable, unchecked button.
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
  // G_ is nulled by the gadget's destructor, so a later focus loss calls nothing.
  explicit EditWidget(TNyEditButton* G) : G_(G) {}
  TNyEditButton* G_;

 protected:
  void focusOutEvent(QFocusEvent* E) override {
    QLineEdit::focusOutEvent(E);
    // Left runs after the base handling and inside QtGuardedCall.
    if (G_) QtGuardedCall(0, [&] { G_->Left(); return 0; });
  }
};
}  // namespace

const ClassInfo& TNyEditButton::StaticClassInfo() {
  return GadgetClassInfo<TNyEditButton>("TNyEditButton", TNyGadgetControl::StaticClassInfo());
}

TNyEditButton::TNyEditButton(TComponent* AOwner) : TNyGadgetControl(AOwner) {
  auto* e = new EditWidget(this);
  // textEdited fires only on user edits, not on setText, so SetParam never feeds back into
  // TextEdited.
  QObject::connect(e, &QLineEdit::textEdited, e, QtGuarded([this](const QString&) { TextEdited(); }));
  SetControl(e);
}

std::string TNyEditButton::Text() const {
  auto* e = qobject_cast<QLineEdit*>(Control());
  return e ? FromQt(e->text()) : std::string();
}

void TNyEditButton::SetParam(const std::string& S) {
  auto* e = qobject_cast<QLineEdit*>(Control());
  // The text is set only when it differs, so an unchanged param leaves the edit untouched.
  if (e && FromQt(e->text()) != S) e->setText(ToQt(S));
}

void TNyEditButton::ActionChanged() {
  TNyGadgetControl::ActionChanged();
  // The text follows the action's parameter.
  if (auto* n = dynamic_cast<TNyAction*>(Action())) SetParam(n->GetParam());
}

// Each edit writes the text into the action's param; the action itself runs only on focus loss.
void TNyEditButton::TextEdited() { nySetParam(Action(), Text()); }

TNyEditButton::~TNyEditButton() {
  if (auto* e = dynamic_cast<EditWidget*>(Control())) e->G_ = nullptr;
}

void TNyEditButton::Left() {
  // A control taken off its bar (being cleared) runs nothing.
  if (!Bar() || IsDestroying()) return;
  auto* a = dynamic_cast<TCustomAction*>(Action());
  // The action runs only while it is enabled.
  if (a && a->GetEnabled()) RunAction();
}

bool TNyEditButton::FocusControl() { return FocusWidget(Control()); }

// -- TNyComboButton

const ClassInfo& TNyComboButton::StaticClassInfo() {
  return GadgetClassInfo<TNyComboButton>("TNyComboButton", TNyGadgetControl::StaticClassInfo());
}

TNyComboButton::TNyComboButton(TComponent* AOwner) : TNyGadgetControl(AOwner) {
  auto* c = new QComboBox();
  c->setEditable(false);
  // activated fires only for user choices, not for setCurrentIndex, so SetParam never runs the
  // action.
  QObject::connect(c, &QComboBox::activated, c, QtGuarded([this](int) { RunAction(); }));
  SetControl(c);
}

namespace {
QComboBox* ComboOf(const TNyGadgetControl* G) { return qobject_cast<QComboBox*>(G->Control()); }
}  // namespace

int TNyComboButton::ItemCount() const { return ComboOf(this) ? ComboOf(this)->count() : 0; }
std::string TNyComboButton::ItemText(int Index) const { return FromQt(ComboOf(this)->itemText(Index)); }
// Items added without data read as 0.
int TNyComboButton::ItemObject(int Index) const { return ComboOf(this)->itemData(Index).toInt(); }
int TNyComboButton::ItemIndex() const { return ComboOf(this) ? ComboOf(this)->currentIndex() : -1; }
void TNyComboButton::SetItemIndex(int Index) {
  if (QComboBox* c = ComboOf(this)) c->setCurrentIndex(Index >= 0 && Index < c->count() ? Index : -1);
}

// Returns "text=number" when the number is nonzero: item "Red" with 5 gives "Red=5", and with 0
// just "Red". No selection gives an empty string.
std::string TNyComboButton::GetParam() {
  const int i = ItemIndex();
  if (i < 0) return {};
  std::string s = ItemText(i);
  if (const int n = ItemObject(i); n != 0) s += "=" + std::to_string(n);
  return s;
}

// The param takes three forms. "#n" selects index n when it is in range and otherwise changes
// nothing. A string containing '|' rebuilds the list from name=number entries and leaves nothing
// selected. Anything else selects by exact text, then by the text before '=', then by number when
// S is an integer; with no match the selection is cleared.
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
      // A missing number gives 0. For "A=1|B|=3" the list becomes A (1) and B (0), and "=3" is
      // skipped because its name is empty.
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
    // The date is recorded before the base handling opens the popup, so ClosedUp can tell whether
    // the click changed it.
    if (G_) G_->DroppedDown();
    QDateEdit::mousePressEvent(E);
  }
};
}  // namespace

const ClassInfo& TNyDateButton::StaticClassInfo() {
  return GadgetClassInfo<TNyDateButton>("TNyDateButton", TNyGadgetControl::StaticClassInfo());
}

TNyDateButton::TNyDateButton(TComponent* AOwner) : TNyGadgetControl(AOwner) {
  auto* d = new DateWidget(this);
  d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  d->setDate(QDate::currentDate());
  // LastDate starts equal to the shown date, so nothing runs until the date changes.
  LastDate = DayOf(d->date());
  QObject::connect(d, &QDateEdit::dateChanged, d, QtGuarded([this](const QDate&) { Recolour(); }));
  // Only a calendar click that leaves a new date runs the action; dateChanged only recolours.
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

// The result is eight digits: year, month, day.
std::string TNyDateButton::GetParam() { return FromQt(DateOf(Date()).toString(QStringLiteral("yyyyMMdd"))); }

// Today is the fallback passed to nyToDate.
void TNyDateButton::SetParam(const std::string& S) { SetDate(nyToDate(S, DayOf(QDate::currentDate()))); }

void TNyDateButton::Recolour() {
  QWidget* w = Control();
  if (!w) return;
  const int today = DayOf(QDate::currentDate());
  const int day = Date();
  QPalette p = w->palette();
  QColor c = QApplication::palette().color(QPalette::Base);
  // Past dates get a reddish background, future dates a greenish one, and today keeps the
  // application's base colour.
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
  return GadgetClassInfo<TNyTrackBar>("TNyTrackBar", TNyGadgetControl::StaticClassInfo());
}

namespace {
QSlider* SliderOf(const TNyGadgetControl* G) { return qobject_cast<QSlider*>(G->Control()); }
}  // namespace

TNyTrackBar::TNyTrackBar(TComponent* AOwner) : TNyGadgetControl(AOwner) {
  auto* s = new QSlider(::Qt::Horizontal);
  // The range starts at 0 to 100.
  s->setRange(0, 100);
  QObject::connect(s, &QSlider::valueChanged, s, QtGuarded([this](int) { Moved(); }));
  SetControl(s);
}

// These read the slider without a check; the constructor always sets one.
int TNyTrackBar::Position() const { return SliderOf(this)->value(); }
int TNyTrackBar::Min() const { return SliderOf(this)->minimum(); }
int TNyTrackBar::Max() const { return SliderOf(this)->maximum(); }
int TNyTrackBar::Width() const { return SliderOf(this)->width(); }

std::string TNyTrackBar::GetParam() { return std::to_string(Position()); }

// S is "pos|min|max|width", and each part is optional; a missing part, or one IntOf cannot read,
// keeps the current value. The range is set before the value so the value is clamped to the new
// range. For example, "50|0|200|120" gives range 0..200, width 120 and value 50. "300|10|5"
// refuses 10..5, keeps 0..100 and clamps 300 to 100.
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
  // A negative width becomes 0.
  if (std::optional<int> w = part(3)) s->setFixedWidth(std::max(0, *w));
  const int pos = part(0).value_or(s->value());
  s->setValue(std::clamp(pos, s->minimum(), s->maximum()));
}

void TNyTrackBar::Moved() {
  // Every change of value writes the param and runs the action, so a drag may run it many times.
  nySetParam(Action(), GetParam());
  RunAction();
}

bool TNyTrackBar::FocusControl() { return FocusWidget(Control()); }

}  // namespace ny
