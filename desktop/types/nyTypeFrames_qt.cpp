/*
 * Editor frames for typed field values, and the popup window that hosts one of them beside a
 * field. nyTypeEdit finds the field's type and asks it for a frame class name, which the
 * kFrameKinds table turns into a new frame owned by a TNyTypeEditForm. It then places the popup
 * and runs it modally. When the popup is first shown, Activated binds the frame in a fixed order:
 * BindType, focus, SetValue, AfterSetValue. Keys reach FormKeyDown first, which maps Esc, Enter
 * and Tab to results and then looks up the frame's own actions in the shared ActionKeys map. A
 * frame ends the popup through Accept, which walks its owners up to the edit form. Once the popup
 * closes, the frame's value is read back unless the result counts as Storno.
 */
#include <QAction>
#include <QCalendarWidget>
#include <QCursor>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <map>

#include "common/nyCommonConvert.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "common/nyCommonWait.h"
#include "desktop/types/nyTypeFrames.h"
#include "desktop/types/nyTypes.h"
#include "documents/nyDocuments.h"
#include "documents/nyXml.h"
#include "platform/core/DateTime.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtGuard.h"
#include "platform/ui/UiServices.h"

namespace ny {

namespace {

// Item data roles: the entry's value string, and whether the entry may be chosen at all. Role
// kHasValueRole + 1 marks the tree's added original-value node.
constexpr int kValueRole = Qt::UserRole + 1;
constexpr int kHasValueRole = Qt::UserRole + 2;
// AcceptBelowTitle accepts only when y > 20, so y 20 does nothing and y 21 accepts. The money
// frame fixes its edit at this height, so double clicks on the edit band never accept.
constexpr int kTitleHeight = 20;  // a double click must be lower than this

// The keys of a frame's actions (the action list holds no shortcut of Qt's
// own: the edit window hands keys to it before the focused control).
std::map<const QAction*, QKeyCombination>& ActionKeys() {
  // Keyed by action pointer. AddAction inserts each entry and erases it when the action is
  // destroyed, so a new action at a reused address never inherits an old key.
  static std::map<const QAction*, QKeyCombination> keys;
  return keys;
}

// Calls Fn for a double click (local position in Target's coordinates).
class DoubleClickFilter final : public QObject {
 public:
  // Parented to Target, so the filter is deleted along with it. Target_ is a QPointer and reads
  // null once the target is gone.
  DoubleClickFilter(QWidget* Target, std::function<void(QPoint)> Fn) : QObject(Target), Target_(Target), Fn_(std::move(Fn)) {}
  bool eventFilter(QObject* Watched, QEvent* E) override {
    // Every path returns false, so the widget still receives its events; the filter only observes
    // double clicks.
    if (E->type() != QEvent::MouseButtonDblClick) return false;
    auto* w = qobject_cast<QWidget*>(Watched);
    if (!w || !Target_) return false;
    auto* m = static_cast<QMouseEvent*>(E);
    // A child's position is mapped into target coordinates, so Fn always gets target-local points:
    // a double click at y 5 in a child placed at y 30 arrives as y 35.
    const QPoint local = w == Target_ ? m->position().toPoint() : w->mapTo(Target_.data(), m->position().toPoint());
    QtGuardedCall(0, [&] {
      Fn_(local);
      return 0;
    });
    return false;
  }
  // Watches the target and every widget inside it.
  void WatchAll() {
    // Only widgets that already exist are watched, so call this after the target's children are
    // built.
    Target_->installEventFilter(this);
    for (QWidget* c : Target_->findChildren<QWidget*>()) c->installEventFilter(this);
  }

 private:
  QPointer<QWidget> Target_;
  std::function<void(QPoint)> Fn_;
};

// The XML of the child elements of N, in the program's text.
std::string XmlContent(xmlNodePtr N) {
  std::string out;
  // Each child element is serialized with WINDOWS-1250 encoding and the results are concatenated.
  // Text directly under N is skipped, and N with no element children gives ''.
  for (xmlNodePtr c = xml::FirstChildElement(N); c; c = xml::NextElement(c))
    out += xml::WriteNode(N->doc, c, "WINDOWS-1250");
  return out;
}

// The line text and value of one "value" element of a value list.
struct ListEntry {
  // Text is what the line shows and Value what choosing it answers. HasValue false marks a
  // label-only entry, which the tree neither accepts on double click nor returns from GetValue.
  std::string Text, Value;
  bool HasValue = true;
};

ListEntry EntryOf(xmlNodePtr V) {
  ListEntry e;
  // For a leaf such as <value>A</value>, the text is both label and value: Text "A", Value "A".
  if (!xml::HasChildElement(V)) {
    e.Text = e.Value = xml::TextCp(V);
    return e;
  }
  // A "label" child element wins; the attribute is used only when the child's text is empty.
  e.Text = xml::ChildTextCp(V, "label");
  if (e.Text.empty()) e.Text = xml::AttrCp(V, "label");
  xmlNodePtr text = xml::FirstChildNamed(V, "text");
  // Without a "text" child the entry is a label only, and its value mirrors the label.
  if (!text) {
    e.Value = e.Text;
    e.HasValue = false;
    return e;
  }
  bool hasPath = false;
  // hasPath tells an absent attribute from an empty one, so path "" still gives a value starting
  // with "~".
  const std::string path = xml::ToCp(xml::GetAttr(text, "path", &hasPath));
  // With a path "p", the value is "p~" followed by the children's XML. Structured text without a
  // path uses "." in place of the path, and plain text is taken as it stands.
  if (hasPath)
    e.Value = path + "~" + XmlContent(text);
  else if (xml::HasChildElement(text))
    e.Value = ".~" + XmlContent(text);
  else
    e.Value = xml::TextCp(text);
  return e;
}

// The label goes in column 0, with value and HasValue stored in the item roles.
QTreeWidgetItem* NewTreeItem(const ListEntry& E) {
  auto* it = new QTreeWidgetItem(QStringList{ToQt(E.Text)});
  it->setData(0, kValueRole, ToQt(E.Value));
  it->setData(0, kHasValueRole, E.HasValue);
  return it;
}

// Each "value" element's own "value" children become its child nodes, so the tree mirrors the XML
// nesting. A null Parent adds top-level items.
void FillTree(QTreeWidgetItem* Parent, QTreeWidget* Tree, xmlNodePtr List) {
  for (xmlNodePtr v = xml::FirstChildNamed(List, "value"); v; v = xml::NextNamed(v, "value")) {
    ListEntry e = EntryOf(v);
    QTreeWidgetItem* it = NewTreeItem(e);
    // The item must be in the tree before recursing, so its children attach under it.
    if (Parent)
      Parent->addChild(it);
    else
      Tree->addTopLevelItem(it);
    FillTree(it, Tree, v);
  }
}

// Depth-first, pre-order over the descendants of It (It itself is not visited). The first item for
// which Fn answers true sets Stop, which ends every enclosing loop too; callers start with Stop
// false.
void ForEachTreeItem(QTreeWidgetItem* It, const std::function<bool(QTreeWidgetItem*)>& Fn, bool& Stop) {
  for (int i = 0; i < It->childCount() && !Stop; ++i) {
    if (Fn(It->child(i))) {
      Stop = true;
      return;
    }
    ForEachTreeItem(It->child(i), Fn, Stop);
  }
}

TNyTypeEditForm* EditFormOf(TNyFrame* Frame) {
  // The nearest TNyTypeEditForm among the owners. A frame hosted elsewhere gets nullptr, and
  // Accept then does nothing.
  for (TComponent* c = Frame->Owner(); c; c = c->Owner())
    if (auto* f = dynamic_cast<TNyTypeEditForm*>(c)) return f;
  return nullptr;
}

// The editor frames by class name (what a type's FrameClass answers), each
// with the name of the type it edits: the plain frame edits none of its
// own.
struct FrameKind {
  const char* ClassName;
  const char* TypeName;
  TNyTypeFrame* (*Make)(TComponent* Owner);
};
template <class T>
TNyTypeFrame* MakeFrame(TComponent* Owner) {
  return new T(Owner);
}
// FrameClass names map to a type name and a factory. The plain frame has an empty type name. Order
// matters only for lookup speed.
constexpr FrameKind kFrameKinds[] = {
    {"TNyTypeFrame", "", &MakeFrame<TNyTypeFrame>},
    {"TNyTypeDateFrame", "Date", &MakeFrame<TNyTypeDateFrame>},
    {"TNyTypeDateTimeFrame", "DateTime", &MakeFrame<TNyTypeDateTimeFrame>},
    {"TNyTypeListFrame", "List", &MakeFrame<TNyTypeListFrame>},
    {"TNyTypeTreeFrame", "Tree", &MakeFrame<TNyTypeTreeFrame>},
    {"TNyTypeIntegerFrame", "Integer", &MakeFrame<TNyTypeIntegerFrame>},
    {"TNyTypeMoneyFrame", "Money", &MakeFrame<TNyTypeMoneyFrame>},
    {"TNyTypeBooleanFrame", "Boolean", &MakeFrame<TNyTypeBooleanFrame>},
};

const FrameKind* FrameKindOf(std::string_view ClassName) {
  // Exact, case-sensitive comparison. An unknown name gives nullptr, which Create turns into
  // nullptr and EditedTypeName into ''.
  for (const FrameKind& k : kFrameKinds)
    if (ClassName == k.ClassName) return &k;
  return nullptr;
}
}  // namespace

// Defines StaticClassInfo for a frame or form class: its name, its parent's info, and a factory
// building it with an owner.
#define NY_FRAME_CLASS(Name, Parent)                                                        \
  const ClassInfo& Name::StaticClassInfo() {                                                \
    static const ClassInfo info(#Name, &Parent::StaticClassInfo(),                          \
                                [](TComponent* Owner) -> TObject* { return new Name(Owner); }); \
    return info;                                                                            \
  }

NY_FRAME_CLASS(TNyTypeFrame, TNyFrame)
NY_FRAME_CLASS(TNyTypeDateFrame, TNyTypeFrame)
NY_FRAME_CLASS(TNyTypeDateTimeFrame, TNyTypeDateFrame)
NY_FRAME_CLASS(TNyTypeListFrame, TNyTypeFrame)
NY_FRAME_CLASS(TNyTypeTreeFrame, TNyTypeFrame)
NY_FRAME_CLASS(TNyTypeIntegerFrame, TNyTypeFrame)
NY_FRAME_CLASS(TNyTypeMoneyFrame, TNyTypeFrame)
NY_FRAME_CLASS(TNyTypeBooleanFrame, TNyTypeFrame)
NY_FRAME_CLASS(TNyTypeEditForm, TNyForm)

// ------------------------------------------------------------------ base frame

TNyTypeFrame::TNyTypeFrame(TComponent* AOwner) : TNyFrame(AOwner) {
  QWidget* w = Widget();
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  ClientArea_ = new QWidget(w);
  ClientArea_->setObjectName("ClientArea");
  layout->addWidget(ClientArea_);
  // Actions added with AddAction show up as the frame's context menu.
  w->setContextMenuPolicy(Qt::ActionsContextMenu);  // TypePopupMenu
  // A default size; each subclass resizes after building its content.
  w->resize(160, 40);
}

void TNyTypeFrame::GetValue(std::string& Value) { Value.clear(); }
void TNyTypeFrame::SetValue(const std::string&) {}
void TNyTypeFrame::AfterSetValue() {}

QWidget* TNyTypeFrame::BindType() {
  // The type comes from the table entry for this frame's class name: TNyTypeListFrame looks up
  // "List". The plain frame looks up ''.
  ValueType = FindType(EditedTypeName(ClassName()));
  return nullptr;
}

std::string TNyTypeFrame::EditedTypeName(const std::string& FrameClassName) {
  const FrameKind* k = FrameKindOf(FrameClassName);
  return k ? k->TypeName : std::string();
}

void TNyTypeFrame::Accept(int Direction) {
  // Direction 0 gives result 1, any positive direction 3, any negative direction 4.
  if (TNyTypeEditForm* f = EditFormOf(this)) f->SetModalResult(Direction == 0 ? 1 : Direction > 0 ? 3 : 4);
}

void TNyTypeFrame::AcceptBelowTitle(int Y) {
  // Accept(1) is positive, so a qualifying double click ends the window with result 3 (OK and
  // next).
  if (Y > kTitleHeight) Accept(1);
}

QAction* TNyTypeFrame::AddAction(std::string_view Caption, std::string_view Hint, int Key) {
  // The action is parented to the frame widget and registered in ActionKeys, not as a Qt shortcut,
  // so the edit window's FormKeyDown decides when it fires.
  auto* a = new QAction(ToQt(Caption), Widget());
  a->setToolTip(ToQt(Hint));
  a->setStatusTip(ToQt(Hint));
  // Key may carry modifier bits combined with the key code; fromCombined splits them.
  const QKeyCombination k = QKeyCombination::fromCombined(Key);
  // The key is shown in the menu; the edit window hands it to the action.
  a->setText(ToQt(Caption) + "\t" + QKeySequence(k).toString(QKeySequence::NativeText));
  ActionKeys()[a] = k;
  // The lambda uses the pointer only as a map key, since the action is already being destroyed.
  QObject::connect(a, &QObject::destroyed, [a] { ActionKeys().erase(a); });
  Widget()->addAction(a);
  return a;
}

TNyTypeFrame* TNyTypeFrame::Create(const std::string& ClassName, TComponent* Owner) {
  const FrameKind* k = FrameKindOf(ClassName);
  return k ? k->Make(Owner) : nullptr;
}

// ------------------------------------------------------------------ date

TNyTypeDateFrame::TNyTypeDateFrame(TComponent* AOwner) : TNyTypeFrame(AOwner) {
  auto* layout = new QVBoxLayout(ClientArea());
  layout->setContentsMargins(2, 2, 2, 2);
  MonthCalendar1 = new QCalendarWidget(ClientArea());
  MonthCalendar1->setObjectName("MonthCalendar1");
  MonthCalendar1->setFirstDayOfWeek(Qt::Monday);
  MonthCalendar1->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  layout->addWidget(MonthCalendar1);
  struct A {
    std::string_view Caption, Hint;
    int Key, Days;
  };
  // Days is the step for each action, and 0 means Today. A year step is a fixed 365 days, so
  // across a leap day it lands one day early.
  static const A actions[] = {
      {"Den vpřed"_cp, "Posun o den vpřed"_cp, Qt::Key_Right, 1},
      {"Den vzad", "Posun o den vzad", Qt::Key_Left, -1},
      {"Týden vpřed"_cp, "Posun o týden vpřed"_cp, Qt::Key_Down, 7},
      {"Týden vzad"_cp, "Posun o týden vzad"_cp, Qt::Key_Up, -7},
      {"Rok vpřed"_cp, "Posun o rok vpřed"_cp, Qt::Key_PageDown, 365},
      {"Rok vzad", "Posun o rok vzad", Qt::Key_PageUp, -365},
      {"Dnes", "Dnešní datum"_cp, Qt::Key_Space, 0},
  };
  // Parallel to actions by index; both arrays must keep the same order and length (7).
  static const char* names[] = {"DateDayForwardAction",  "DateDayBackwardsAction", "DateWeekForwardAction",
                                "DateWeekBackwardsAction", "DateYearForwardAction", "DateYearBackwardsAction",
                                "DateTodayAction"};
  for (std::size_t i = 0; i < std::size(actions); ++i) {
    QAction* a = AddAction(actions[i].Caption, actions[i].Hint, actions[i].Key);
    a->setObjectName(names[i]);
    const int days = actions[i].Days;
    // Each action captures its own step by value.
    QObject::connect(a, &QAction::triggered, [this, days] {
      QtGuardedCall(0, [&] {
        if (days == 0)
          Today();
        else
          MoveDate(days);
        return 0;
      });
    });
  }
  (new DoubleClickFilter(MonthCalendar1, [this](QPoint P) { AcceptBelowTitle(P.y()); }))->WatchAll();
  // The double-click filter above accepts as OK and next only below 20 pixels. The frame is the
  // calendar's size plus 4 for the 2-pixel margins.
  Widget()->resize(MonthCalendar1->sizeHint().width() + 4, MonthCalendar1->sizeHint().height() + 4);
}

// QDate::addDays carries across month and year ends.
void TNyTypeDateFrame::MoveDate(int Days) { MonthCalendar1->setSelectedDate(MonthCalendar1->selectedDate().addDays(Days)); }

// The day part of T is floored, so the time fraction is dropped before decoding.
static QDate ToQDate(double T) {
  int y, m, d;
  DecodeDate(std::floor(T), y, m, d);
  return QDate(y, m, d);
}

// Gives a whole day number with no time part.
static double FromQDate(const QDate& D) { return EncodeDate(D.year(), D.month(), D.day()); }

void TNyTypeDateFrame::Today() { MonthCalendar1->setSelectedDate(ToQDate(ny::Today())); }

void TNyTypeDateFrame::GetValue(std::string& Value) {
  Value = nyDateTimeToText(FromQDate(MonthCalendar1->selectedDate()), 2);
}

void TNyTypeDateFrame::SetValue(const std::string& Value) {
  // Text that nyToDate cannot read falls back to today's date.
  MonthCalendar1->setSelectedDate(ToQDate(nyToDate(Value, ny::Today())));
}

QWidget* TNyTypeDateFrame::BindType() {
  // The base sets ValueType; the calendar takes the focus.
  TNyTypeFrame::BindType();
  return MonthCalendar1;
}

// ------------------------------------------------------------------ date and time

TNyTypeDateTimeFrame::TNyTypeDateTimeFrame(TComponent* AOwner) : TNyTypeDateFrame(AOwner) {
  Widget()->setToolTip(ToQt("Pomůcka pro datum a čas"_cp));
  DateTimePicker1 = new QTimeEdit(ClientArea());
  DateTimePicker1->setObjectName("DateTimePicker1");
  DateTimePicker1->setDisplayFormat("HH:mm:ss");
  // Added below the calendar in the layout the date constructor built; the frame grows by the
  // editor's height plus 6.
  ClientArea()->layout()->addWidget(DateTimePicker1);
  Widget()->resize(Widget()->width(), Widget()->height() + DateTimePicker1->sizeHint().height() + 6);
}

void TNyTypeDateTimeFrame::GetValue(std::string& Value) {
  TNyTypeDateFrame::GetValue(Value);
  const QTime t = DateTimePicker1->time();
  // Midnight adds nothing, so the value equals the date-only text. 14:05:09 appends "140509".
  if (t != QTime(0, 0, 0)) Value += t.toString("HHmmss").toStdString();
}

void TNyTypeDateTimeFrame::SetValue(const std::string& Value) {
  // Unreadable text falls back to Now(). DecodeTime's milliseconds are dropped, since the picker
  // shows seconds only.
  const double t = nyTextToDateTime(Value, 3, Now());
  MonthCalendar1->setSelectedDate(ToQDate(t));
  int h, n, s, ms;
  DecodeTime(t, h, n, s, ms);
  DateTimePicker1->setTime(QTime(h, n, s));
}

// Space sets both the date and the current time, by round-tripping through the text form SetValue
// reads.
void TNyTypeDateTimeFrame::Today() { SetValue(nyDateTimeToText(Now(), 3)); }

// ------------------------------------------------------------------ list

TNyTypeListFrame::TNyTypeListFrame(TComponent* AOwner) : TNyTypeFrame(AOwner) {
  auto* layout = new QVBoxLayout(ClientArea());
  layout->setContentsMargins(0, 0, 0, 0);
  ListBox1 = new QListWidget(ClientArea());
  ListBox1->setObjectName("ListBox1");
  layout->addWidget(ListBox1);
  // Any double-clicked line accepts (result 3).
  QObject::connect(ListBox1, &QListWidget::itemDoubleClicked, [this] { Accept(1); });
  Widget()->resize(220, 180);
}

QWidget* TNyTypeListFrame::BindType() {
  TNyTypeFrame::BindType();
  // Rebuilt on every bind; values keeps the list's values for the check below.
  ListBox1->clear();
  std::vector<std::string> values;
  // No value list leaves the list empty, apart from a possible current-value line.
  if (xmlNodePtr list = TypeValueList(Definition)) {
    for (xmlNodePtr v = xml::FirstChildNamed(list, "value"); v; v = xml::NextNamed(v, "value")) {
      ListEntry e = EntryOf(v);
      auto* it = new QListWidgetItem(ToQt(e.Text), ListBox1);
      it->setData(kValueRole, ToQt(e.Value));
      values.push_back(e.Value);
    }
  }
  if (Document) {
    const std::string current = Document->XText();
    bool known = false;
    // Exact comparison here, while RowOf compares case-insensitively.
    for (const auto& v : values) known = known || v == current;
    // A data text missing from the list is appended as a last line: data "X" gives the line "(X)"
    // with value "X". Empty data adds nothing.
    if (!current.empty() && !known) {
      auto* it = new QListWidgetItem(ToQt("(" + current + ")"), ListBox1);
      it->setData(kValueRole, ToQt(current));
    }
  }
  return ListBox1;
}

int TNyTypeListFrame::RowOf(const std::string& Value) const {
  // Case-insensitive with AnsiSameText; the first matching line wins.
  for (int i = 0; i < ListBox1->count(); ++i)
    if (AnsiSameText(FromQt(ListBox1->item(i)->data(kValueRole).toString()), Value)) return i;
  return -1;
}

void TNyTypeListFrame::SetValue(const std::string& Value) {
  // The field's edit form may be a text of its own (an entry's "edit"):
  // then the line is the one of the value the data holds.
  int row = RowOf(Value);
  // The data's own text is tried only when the document has a current node. Row -1 leaves no line
  // current.
  if (row < 0 && Document && Document->CurrentNode()) row = RowOf(Document->XText());
  ListBox1->setCurrentRow(row);
}

void TNyTypeListFrame::GetValue(std::string& Value) {
  QListWidgetItem* it = ListBox1->currentItem();
  // The line must be both current and selected; otherwise the value is ''.
  Value = it && it->isSelected() ? FromQt(it->data(kValueRole).toString()) : std::string();
}

// ------------------------------------------------------------------ tree

TNyTypeTreeFrame::TNyTypeTreeFrame(TComponent* AOwner) : TNyTypeFrame(AOwner) {
  auto* layout = new QVBoxLayout(ClientArea());
  layout->setContentsMargins(0, 0, 0, 0);
  TreeView1 = new QTreeWidget(ClientArea());
  TreeView1->setObjectName("TreeView1");
  TreeView1->setHeaderHidden(true);
  layout->addWidget(TreeView1);
  // Label-only nodes do not accept; only nodes with a value do.
  QObject::connect(TreeView1, &QTreeWidget::itemDoubleClicked, [this](QTreeWidgetItem* It) {
    if (It && It->data(0, kHasValueRole).toBool()) Accept(1);
  });
  Widget()->resize(240, 220);
}

QWidget* TNyTypeTreeFrame::BindType() {
  TNyTypeFrame::BindType();
  // Rebuilt from the definition on every bind, so any earlier original-value node is gone.
  TreeView1->clear();
  if (xmlNodePtr list = TypeValueList(Definition)) FillTree(nullptr, TreeView1, list);
  return TreeView1;
}

void TNyTypeTreeFrame::SetValue(const std::string& Value) {
  QTreeWidgetItem* found = nullptr;
  bool stop = false;
  ForEachTreeItem(TreeView1->invisibleRootItem(),
                  [&](QTreeWidgetItem* It) {
                    if (It->data(0, kHasValueRole).toBool() &&
                        AnsiSameText(FromQt(It->data(0, kValueRole).toString()), Value)) {
                      found = It;
                      return true;
                    }
                    return false;
                  },
                  stop);
  if (!found) {
    // The original value stays selectable; choosing it changes nothing.
    found = new QTreeWidgetItem(QStringList{ToQt("(původní hodnota)"_cp)});
    // Added even for an empty Value when no node has '', so the original value stays selectable.
    // The extra role is what KeepsOriginal reads.
    found->setData(0, kValueRole, ToQt(Value));
    found->setData(0, kHasValueRole, true);
    found->setData(0, kHasValueRole + 1, true);  // the original value
    TreeView1->insertTopLevelItem(0, found);
  }
  // Expands the ancestors so the node is visible before it becomes current.
  for (QTreeWidgetItem* p = found->parent(); p; p = p->parent()) p->setExpanded(true);
  TreeView1->setCurrentItem(found);
  TreeView1->scrollToItem(found);
}

void TNyTypeTreeFrame::GetValue(std::string& Value) {
  QTreeWidgetItem* it = TreeView1->currentItem();
  // A label-only node, or none at all, gives ''.
  Value = it && it->data(0, kHasValueRole).toBool() ? FromQt(it->data(0, kValueRole).toString()) : std::string();
}

bool TNyTypeTreeFrame::KeepsOriginal() {
  QTreeWidgetItem* it = TreeView1->currentItem();
  // True only for the added original-value node; nyTypeEdit then treats any accepting result as
  // Storno, so Value stays.
  return it && it->data(0, kHasValueRole + 1).toBool();
}

// ------------------------------------------------------------------ integer

TNyTypeIntegerFrame::TNyTypeIntegerFrame(TComponent* AOwner) : TNyTypeFrame(AOwner) {
  auto* layout = new QHBoxLayout(ClientArea());
  layout->setContentsMargins(4, 4, 4, 4);
  Edit1 = new QLineEdit("0", ClientArea());
  Edit1->setObjectName("Edit1");
  layout->addWidget(Edit1);
  // Two 12-pixel arrow buttons stacked to form an up-down.
  auto* updown = new QWidget(ClientArea());
  updown->setObjectName("UpDown1");
  auto* ul = new QVBoxLayout(updown);
  ul->setContentsMargins(0, 0, 0, 0);
  ul->setSpacing(0);
  auto* up = new QToolButton(updown);
  up->setArrowType(Qt::UpArrow);
  auto* down = new QToolButton(updown);
  down->setArrowType(Qt::DownArrow);
  up->setFixedHeight(12);
  down->setFixedHeight(12);
  ul->addWidget(up);
  ul->addWidget(down);
  layout->addWidget(updown);
  QObject::connect(up, &QToolButton::clicked, [this] { Step(1); });
  QObject::connect(down, &QToolButton::clicked, [this] { Step(-1); });
  // Up and Down step through the action list as well, via FormKeyDown.
  QObject::connect(AddAction("Nahoru", "Zvýšir hodnotu"_cp, Qt::Key_Up), &QAction::triggered, [this] { Step(1); });
  QObject::connect(AddAction("Dolů"_cp, "Sniž hodnotu"_cp, Qt::Key_Down), &QAction::triggered, [this] { Step(-1); });
  Widget()->resize(140, 36);
}

QWidget* TNyTypeIntegerFrame::BindType() {
  TNyTypeFrame::BindType();
  // The defaults are restored on every bind before the definition's "min" and "max" override them.
  Min = -32000;
  Max = 32000;
  if (Definition) {
    // The whole Integer range: a bound of 100000 stays 100000.
    Min = Definition->ValueI("min", Min);
    Max = Definition->ValueI("max", Max);
  }
  return Edit1;
}

void TNyTypeIntegerFrame::Step(int Delta) {
  // Unreadable text counts as 0, and the sum is 64-bit, so a Max near the int limit cannot
  // overflow. "abc" with Min -32000 gives 1; "32000" + 1 with Max 32000 stays 32000.
  std::int64_t v = static_cast<std::int64_t>(nyToInteger(nyTrim(FromQt(Edit1->text())), 0)) + Delta;
  if (v < Min) v = Min;
  if (v > Max) v = Max;
  Edit1->setText(QString::number(v));
}

// Text passes both ways unchecked; Min and Max apply only in Step, so a typed 99999 comes back as
// typed.
void TNyTypeIntegerFrame::SetValue(const std::string& Value) { Edit1->setText(ToQt(Value)); }
void TNyTypeIntegerFrame::GetValue(std::string& Value) { Value = FromQt(Edit1->text()); }

// ------------------------------------------------------------------ money

TNyTypeMoneyFrame::TNyTypeMoneyFrame(TComponent* AOwner) : TNyTypeFrame(AOwner) {
  Widget()->setToolTip(ToQt("Pomůcka pro datum"_cp));
  auto* layout = new QVBoxLayout(ClientArea());
  layout->setContentsMargins(0, 0, 0, 0);
  Panel1 = new QWidget(ClientArea());
  Panel1->setObjectName("Panel1");
  auto* grid = new QGridLayout(Panel1);
  grid->setContentsMargins(2, 2, 2, 2);
  grid->setSpacing(2);
  // The edit takes the panel's top band; the keys lie below it.
  Edit1 = new QLineEdit(Panel1);
  Edit1->setObjectName("Edit1");
  Edit1->setAlignment(Qt::AlignRight);
  Edit1->setFixedHeight(kTitleHeight);
  grid->addWidget(Edit1, 0, 0, 1, 3);
  // Placed three to a row from grid row 1: row 1 + i / 3, column i % 3, so "000" (i 9) goes to row
  // 4 column 0 and "<-" (i 12) to row 5 column 0.
  static const char* keys[] = {"7", "8", "9", "4", "5", "6", "1", "2", "3", "000", "0", ".", "<-"};
  for (int i = 0; i < 13; ++i) {
    auto* b = new QToolButton(Panel1);
    b->setText(keys[i]);
    b->setObjectName(QString("Key_") + keys[i]);
    // NoFocus keeps the caret and selection in the edit while keys are clicked.
    b->setFocusPolicy(Qt::NoFocus);
    b->setMinimumSize(36, 28);
    if (std::string(keys[i]) == "<-") b->setToolTip(ToQt("Smazat předchozí cifru"_cp));
    const std::string caption = keys[i];
    QObject::connect(b, &QToolButton::clicked, [this, caption] { Key(caption); });
    grid->addWidget(b, 1 + i / 3, i % 3);
  }
  layout->addWidget(Panel1);
  (new DoubleClickFilter(Panel1, [this](QPoint P) { AcceptBelowTitle(P.y()); }))->WatchAll();
  // The panel's filter accepts as OK and next only for double clicks below the 20-pixel edit band.
  Widget()->resize(Widget()->sizeHint());
}

QWidget* TNyTypeMoneyFrame::BindType() {
  TNyTypeFrame::BindType();
  return Edit1;
}

namespace {
std::string DataFormatOf(TNyType* T) {
  // Anything that is not a TNyTypeMoney, including null, uses "0.00".
  auto* m = dynamic_cast<TNyTypeMoney*>(T);
  return m ? m->DataFormat : std::string("0.00");
}
}  // namespace

void TNyTypeMoneyFrame::SetValue(const std::string& Value) {
  // Unreadable text shows as 0 in the data format, then DataToEdit turns it into edit form.
  // ValueType is set by BindType, which Activated runs first.
  double v = nyToDouble(Value, nyNaN());
  if (std::isnan(v)) v = 0;
  std::string s = nyFormatNumber(v, DataFormatOf(ValueType));
  if (ValueType) ValueType->DataToEdit(Definition, s);
  Edit1->setText(ToQt(s));
}

// Everything is selected, so the first keypad key replaces the shown value.
void TNyTypeMoneyFrame::AfterSetValue() { Edit1->selectAll(); }

void TNyTypeMoneyFrame::GetValue(std::string& Value) {
  const std::string text = FromQt(Edit1->text());
  const double v = nyToDouble(text, nyNaN());
  // An unreadable text is handed back as typed, for the field's check to
  // reject, rather than silently turned into a number.
  Value = std::isnan(v) ? text : nyFormatNumber(v, DataFormatOf(ValueType));
}

void TNyTypeMoneyFrame::Key(const std::string& Caption) {
  // "<-" deletes the selection if there is one, otherwise the character before the caret; any
  // other caption replaces the selection. With "12.50" all selected, "7" leaves "7".
  if (Caption == "<-") {
    if (Edit1->hasSelectedText())
      Edit1->del();
    else
      Edit1->backspace();
  } else {
    Edit1->insert(ToQt(Caption));
  }
  // The focus returns to the edit so typing continues there.
  Edit1->setFocus();
}

// ------------------------------------------------------------------ Boolean

TNyTypeBooleanFrame::TNyTypeBooleanFrame(TComponent* AOwner) : TNyTypeFrame(AOwner) {
  auto* layout = new QVBoxLayout(ClientArea());
  layout->setContentsMargins(2, 2, 2, 2);
  auto* group = new QGroupBox(ClientArea());
  group->setObjectName("RadioGroup1");
  RadioGroup1 = group;
  auto* gl = new QVBoxLayout(group);
  for (int i = 0; i < 2; ++i) {
    // A double click on either button accepts, as OK and next.
    Buttons[i] = new QRadioButton(group);
    gl->addWidget(Buttons[i]);
    (new DoubleClickFilter(Buttons[i], [this](QPoint) { Accept(1); }))->WatchAll();
  }
  layout->addWidget(group);
  Widget()->resize(120, 80);
}

QWidget* TNyTypeBooleanFrame::BindType() {
  TNyTypeFrame::BindType();
  // Captions come from TNyTypeBoolean; for other types the buttons stay blank.
  if (auto* b = dynamic_cast<TNyTypeBoolean*>(ValueType)) {
    Buttons[0]->setText(ToQt(b->FalseText));
    Buttons[1]->setText(ToQt(b->TrueText));
  }
  return RadioGroup1;
}

void TNyTypeBooleanFrame::SetValue(const std::string& Value) {
  // Buttons[1] is true. Unreadable text counts as false. The checked button takes the focus.
  QRadioButton* b = Buttons[nyToBoolean(Value, false) ? 1 : 0];
  b->setChecked(true);
  b->setFocus();
}

void TNyTypeBooleanFrame::GetValue(std::string& Value) {
  auto* b = dynamic_cast<TNyTypeBoolean*>(ValueType);
  const bool yes = Buttons[1]->isChecked();
  // Answers the type's TrueText or FalseText, or nyBooleanToStr without a TNyTypeBoolean.
  Value = b ? (yes ? b->TrueText : b->FalseText) : nyBooleanToStr(yes);
}

// ------------------------------------------------------------------ edit window

namespace {

class TypeEditDialog final : public QDialog {
 public:
  // A frameless popup; the form draws its own border.
  explicit TypeEditDialog(QWidget* Parent) : QDialog(Parent, Qt::Popup | Qt::FramelessWindowHint) {}
  Handle Form = kNilHandle;

 protected:
  void mousePressEvent(QMouseEvent* E) override {
    // A press outside the window's rectangle ends it with 2 (Storno).
    if (!rect().contains(E->position().toPoint())) {
      done(2);
      return;
    }
    QDialog::mousePressEvent(E);
  }
  void showEvent(QShowEvent* E) override {
    QDialog::showEvent(E);
    // The form is looked up by its handle. Activated runs on every show, but its own flag binds
    // only once.
    if (auto* f = ObjectFromHandle<TNyTypeEditForm>(Form))
      QtGuardedCall(0, [&] {
        f->Activated();
        return 0;
      });
  }
};

// A press on the frame's focus control outside the window cancels.
class OutsidePressFilter final : public QObject {
 public:
  // Installed on the frame's focus control, which may see presses meant for outside the popup.
  OutsidePressFilter(QDialog* Dialog) : QObject(Dialog), Dialog_(Dialog) {}
  bool eventFilter(QObject*, QEvent* E) override {
    if (E->type() != QEvent::MouseButtonPress || !Dialog_) return false;
    const QPoint p = Dialog_->mapFromGlobal(static_cast<QMouseEvent*>(E)->globalPosition().toPoint());
    // Inside spans 0 through width and height inclusive. An outside press ends with 2 and is
    // consumed.
    if (p.x() < 0 || p.y() < 0 || p.x() > Dialog_->width() || p.y() > Dialog_->height()) {
      Dialog_->done(2);
      return true;
    }
    return false;
  }

 private:
  QPointer<QDialog> Dialog_;
};

}  // namespace

TNyTypeEditForm::TNyTypeEditForm(TComponent* AOwner)
    : TNyForm(AOwner, new TypeEditDialog(nullptr)) {
  auto* d = static_cast<TypeEditDialog*>(Widget());
  // Lets the dialog's showEvent reach this form.
  d->Form = GetHandle();
  d->setObjectName("TypeEditForm");
  // The border stands in for the missing window frame.
  d->setStyleSheet("#TypeEditForm { border: 1px solid palette(dark); }");
  d->setToolTip(ToQt("Pomůcka pro editaci položky"_cp));
  d->setWindowTitle(QString());
  ToolBar1 = new QToolBar(d);
  ToolBar1->setObjectName("ToolBar1");
  ToolBar1->setIconSize(QSize(16, 16));
  ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Each action ends the window with its Result, captured by value.
  auto action = [&](const char* Name, std::string_view Caption, std::string_view Hint, int Result) {
    auto* a = new QAction(ToQt(Caption), d);
    a->setObjectName(Name);
    a->setToolTip(ToQt(Hint));
    a->setStatusTip(ToQt(Hint));
    QObject::connect(a, &QAction::triggered, [this, Result] { SetModalResult(Result); });
    return a;
  };
  EditOkAction = action("EditOkAction", "OK", "Potvrdit a skončit"_cp, 1);
  EditCancelAction = action("EditCancelAction", "Storno", "Nepotvrdit a skončit"_cp, 2);
  EditOkNextAction = action("EditOkNextAction", "Ok a další"_cp, "Potvrzení a skok na další položku"_cp, 3);
  EditOkPriorAction = action("EditOkPriorAction", "Ok a předchozí"_cp, "Potvrdit a předchozí položka"_cp, 4);
  // The toolbar shows only OK and Storno; next and prior are reached through the context menu and
  // Tab.
  ToolBar1->addAction(EditOkAction);
  ToolBar1->addAction(EditCancelAction);
  // TypeEditPopupMenu: OK, OK and next, OK and prior, Storno.
  d->setContextMenuPolicy(Qt::ActionsContextMenu);
  d->addActions({EditOkAction, EditOkNextAction, EditOkPriorAction, EditCancelAction});
  ToolBar1->adjustSize();
}

QDialog* TNyTypeEditForm::Dialog() const { return static_cast<QDialog*>(Widget()); }

// The definition's "type" value, or '' without a definition.
std::string TNyTypeEditForm::TypeName() { return Definition ? Definition->Values("type") : std::string(); }

void TNyTypeEditForm::SetModalResult(int Result) {
  if (QDialog* d = Dialog()) d->done(Result);
}

bool TNyTypeEditForm::FormKeyDown(QKeyEvent* Event) {
  const int key = Event->key();
  // The keypad modifier is dropped, so keypad Enter and keypad keys match their plain forms.
  const Qt::KeyboardModifiers mods = Event->modifiers() & ~Qt::KeypadModifier;
  // Fixed keys come before the frame's own: Esc 2, Enter 1, Shift+Tab 4, Tab 3, each only without
  // other modifiers.
  if (key == Qt::Key_Escape && mods == Qt::NoModifier) return EditCancelAction->trigger(), true;
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) return EditOkAction->trigger(), true;
  // Backtab counts whatever its modifiers.
  if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && mods == Qt::ShiftModifier))
    return EditOkPriorAction->trigger(), true;
  if (key == Qt::Key_Tab && mods == Qt::NoModifier) return EditOkNextAction->trigger(), true;
  // Then the frame's actions, matched on key and exact modifiers; in the date frame Right moves
  // one day. Unmatched keys answer false and go on to the focused control.
  if (Frame && Frame->Widget()) {
    const QKeyCombination k(mods, static_cast<Qt::Key>(key));
    for (QAction* a : Frame->Widget()->actions()) {
      auto it = ActionKeys().find(a);
      if (it != ActionKeys().end() && it->second == k) {
        a->trigger();
        return true;
      }
    }
  }
  return false;
}

void TNyTypeEditForm::Activated() {
  // Binds once per form, and only when a frame is set.
  if (Bound_ || !Frame) return;
  Bound_ = true;
  // The order matters: list, tree and money SetValue rely on the entries or ValueType that
  // BindType sets.
  if (QWidget* focus = Frame->BindType()) {
    focus->setFocus();
    // Only the focus control is filtered for outside presses.
    focus->installEventFilter(new OutsidePressFilter(Dialog()));
  }
  Frame->SetValue(Value);
  Frame->AfterSetValue();
}

int nyTypeEdit(const TRect& Rect, std::string& Value, const std::string& TypeName, TNyDocument* Definition,
               TNyDocument* Document) {
  // The guard frees the form on every return, including 5.
  auto* form = new TNyTypeEditForm(nyActiveOwner());
  struct FreeForm {
    TNyTypeEditForm* F;
    ~FreeForm() { TObject::Free(F); }
  } guard{form};
  form->Document = Document;
  form->Definition = Definition;
  // With a definition its "type" wins. Otherwise TypeName is used, and an empty TypeName with no
  // definition gives ''.
  const std::string name = Definition || TypeName.empty() ? form->TypeName() : TypeName;
  form->ValueType = FindType(name);
  const std::string frameClass = form->ValueType ? form->ValueType->FrameClass() : std::string();
  // No type, an empty FrameClass or an unknown class name all answer 5 and leave Value unchanged.
  TNyTypeFrame* frame = frameClass.empty() ? nullptr : TNyTypeFrame::Create(frameClass, form);
  if (!frame) return 5;
  form->Frame = frame;
  frame->Definition = Definition;
  frame->Document = Document;

  TRect r = Rect;
  // Only Left and Top are tested, so a field whose rectangle starts at 0,0 also opens at the
  // mouse.
  if (r.Left == 0 && r.Top == 0) {
    // A field without a place: a point at the mouse.
    const QPoint m = QCursor::pos();
    r = TRect{m.x(), m.y(), m.x(), m.y()};
  }
  QDialog* d = form->Dialog();
  // The toolbar sits on top and the frame below it; the window is the frame's width and the
  // toolbar's height plus the frame's height.
  const int tb = form->ToolBar1->sizeHint().height();
  form->ToolBar1->setGeometry(0, 0, std::max(frame->Width(), form->ToolBar1->sizeHint().width()), tb);
  frame->Widget()->setParent(d);
  frame->Widget()->move(0, tb);
  d->setFixedSize(frame->Width(), tb + frame->Height());
  const ScreenRect screen = Ui().Screen->bounds();
  // TypeEditPlacement picks the window's spot from the field rectangle, the window size and the
  // screen size.
  const TypeEditPlace p =
      TypeEditPlacement(r.Left, r.Top, r.Right, r.Bottom, d->width(), d->height(), screen.Width, screen.Height);
  d->move(p.Left, p.Top);
  frame->Widget()->show();
  // SetValue receives this when the window first shows, in Activated.
  form->Value = Value;

  int result;
  {
    // The wait-cursor level holds only while the modal run lasts.
    TNyWaitCursorLevel level;
    result = ModalHost::run([d] { return d->exec(); });
  }
  // Closed without a result (the window lost its place): as Storno.
  if (result < 1 || result > 4) result = 2;
  // The original value kept in the tree changes nothing, as Storno does.
  if (result != 2 && frame->KeepsOriginal()) result = 2;
  // Results 1, 3 and 4 read the frame's value; 2 leaves Value as it was.
  if (result != 2) frame->GetValue(Value);
  return result;
}

}  // namespace ny
