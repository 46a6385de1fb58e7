// The type edit window and the editor frames, offscreen, driven by real key
// and mouse events while the window runs modally.
#include <QApplication>
#include <QCalendarWidget>
#include <QCursor>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <vector>

#include "common/nyHooks.h"
#include "desktop/types/nyTypeFrames.h"
#include "desktop/types/nyTypes.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/UiServices.h"
#include "scripting/nyScripts.h"
#include "tests/desktop/DesktopTestUtil.h"

namespace ny::test {
namespace {

// Walks the top-level widgets and returns the form of the first visible one that is a type edit
// form, or null when none is open. Edit uses it twice: once to reach the window after it opens,
// and once to see whether Act closed it.
TNyTypeEditForm* OpenEditForm() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = dynamic_cast<TNyTypeEditForm*>(TNyForm::FromWidget(w)))
      if (w->isVisible()) return f;
  return nullptr;
}

// Each test starts with a fixed clock, a fixed 640 x 480 screen, an ActiveOwnerHook that answers
// null, and the type registry filled. The destructor empties the registry and clears the hook.
struct TypeFramesTest : DesktopTest {
  TypeFramesTest() {
    // The fixed day is noon on 15 June 2024. Space in the date frame jumps to this day, so it
    // answers 20240615.
    Clock.setLocalTime({2024, 6, 15, 12, 0, 0, 0});
    // With a 480-pixel screen, a field ending at 460 leaves only 20 pixels below it. The
    // bottom-edge test relies on this to force the window above the field.
    Screen.Bounds = {0, 0, 640, 480};
    SetHook(&NyHooks::ActiveOwnerHook, std::function<TComponent*()>([] { return static_cast<TComponent*>(nullptr); }));
    InitTypes();
  }
  ~TypeFramesTest() override {
    DoneTypes();
    SetHook(&NyHooks::ActiveOwnerHook, std::function<TComponent*()>());
  }

  // Runs the edit window; Act runs once it is open (and must end it).
  int Edit(const TRect& R, std::string& Value, const std::string& Type, TNyDocument* Def, TNyDocument* Doc,
           const std::function<void(TNyTypeEditForm&)>& Act) {
    // Set only inside the timer callback. Checking it after nyTypeEdit returns proves the callback
    // ran while the window was open, not after.
    bool ran = false;
    // A zero-delay single shot is handled by the event loop that the modal run spins. So Act runs
    // inside nyTypeEdit, after the window has been found open.
    QTimer::singleShot(0, [&] {
      TNyTypeEditForm* f = OpenEditForm();
      ASSERT_NE(f, nullptr);
      ran = true;
      // While the window runs there must be exactly one modal host. After the run, the count must
      // be back to zero.
      EXPECT_EQ(ModalHost::count(), 1);
      Act(*f);
      // A test that left the window open ends it here.
      if (OpenEditForm() == f) {
        ADD_FAILURE() << "the window stayed open";
        f->SetModalResult(2);
      }
    });
    // Blocks in the modal run until the window gets a modal result. The answer is returned to the
    // test.
    const int r = nyTypeEdit(R, Value, Type, Def, Doc);
    EXPECT_TRUE(ran);
    EXPECT_EQ(ModalHost::count(), 0);
    return r;
  }

  // Sends the key to the focused widget when that widget lives in this edit window. Otherwise, for
  // example when nothing has focus offscreen, the key goes to the dialog itself, so it never
  // reaches another window.
  static void Key(TNyTypeEditForm& F, Qt::Key K, Qt::KeyboardModifiers M = Qt::NoModifier) {
    QWidget* t = QApplication::focusWidget();
    if (!t || t->window() != F.Dialog()) t = F.Dialog();
    QTest::keyClick(t, K, M);
  }

  // UseClock is declared after Clock. It is therefore built after Clock and destroyed before it,
  // and it keeps this manual clock installed for the fixture's whole life.
  ManualClock Clock;
  ScopedClock UseClock{Clock};
};

// The field spans y 440 to 460 on a 480 screen, so the window's top is placed at 440 minus its own
// height. Its left edge stays at the field's left, 10. Tab answers 3 and hands back the unchanged
// date.
TEST_F(TypeFramesTest, AtTheScreenBottomTheWindowOpensAboveTheField) {
  std::string v = "20240315";
  QPoint pos;
  QSize size;
  const int r = Edit({10, 440, 110, 460}, v, "Date", nullptr, nullptr, [&](TNyTypeEditForm& f) {
    pos = f.Dialog()->pos();
    size = f.Dialog()->size();
    Key(f, Qt::Key_Tab);
  });
  EXPECT_EQ(r, 3);
  EXPECT_EQ(v, "20240315");
  EXPECT_EQ(pos, QPoint(10, 440 - size.height()));
}

// The field's right edge is 630, so the window is right-aligned: x = 630 minus its width. It still
// opens below the field, at y 40. The lower-case "date" shows the type name is found without case.
TEST_F(TypeFramesTest, BelowTheFieldAndRightAlignedAtTheRightEdge) {
  std::string v = "20240315";
  QPoint pos;
  QSize size;
  Edit({600, 20, 630, 40}, v, "date", nullptr, nullptr, [&](TNyTypeEditForm& f) {
    pos = f.Dialog()->pos();
    size = f.Dialog()->size();
    Key(f, Qt::Key_Return);
  });
  EXPECT_EQ(pos, QPoint(630 - size.width(), 40));
}

// An empty rectangle means the window opens at the mouse. Offscreen platforms may ignore setPos,
// and then the test is skipped.
TEST_F(TypeFramesTest, AFieldWithoutAPlaceOpensAtTheMouse) {
  QCursor::setPos(100, 120);
  if (QCursor::pos() != QPoint(100, 120)) GTEST_SKIP() << "the platform does not move the cursor";
  std::string v = "20240315";
  QPoint pos;
  Edit({0, 0, 0, 0}, v, "Date", nullptr, nullptr, [&](TNyTypeEditForm& f) {
    pos = f.Dialog()->pos();
    Key(f, Qt::Key_Escape);
  });
  EXPECT_EQ(pos, QPoint(100, 120));
}

// Right moves the frame's own value one day, to 20240316. Esc answers 2, and the caller's string
// keeps 20240315.
TEST_F(TypeFramesTest, EscCancelsAndTheValueIsNotRead) {
  std::string v = "20240315";
  const int r = Edit({10, 10, 50, 30}, v, "Date", nullptr, nullptr, [&](TNyTypeEditForm& f) {
    Key(f, Qt::Key_Right);
    std::string now;
    f.Frame->GetValue(now);
    EXPECT_EQ(now, "20240316");
    Key(f, Qt::Key_Escape);
  });
  EXPECT_EQ(r, 2);
  EXPECT_EQ(v, "20240315");
}

// Each row starts again from 20240315. Right and Left move one day. Down and Up move seven days,
// 15 to 22 and 15 to 8. PageDown and PageUp move by a year. Space jumps to the clock's day.
TEST_F(TypeFramesTest, DateKeysMoveTheCalendar) {
  struct Row {
    Qt::Key K;
    std::string Out;
  };
  const std::vector<Row> rows = {{Qt::Key_Right, "20240316"}, {Qt::Key_Left, "20240314"},
                                 {Qt::Key_Down, "20240322"},  {Qt::Key_Up, "20240308"},
                                 {Qt::Key_PageDown, "20250315"}, {Qt::Key_PageUp, "20230316"},
                                 {Qt::Key_Space, "20240615"}};
  for (const auto& row : rows) {
    std::string v = "20240315";
    const int r = Edit({10, 10, 50, 30}, v, "Date", nullptr, nullptr, [&](TNyTypeEditForm& f) {
      Key(f, row.K);
      Key(f, Qt::Key_Return);
    });
    EXPECT_EQ(r, 1);
    // Streaming the key makes a failing row name itself.
    EXPECT_EQ(v, row.Out) << row.K;
  }
}

// Shift+Backtab answers 4. A click at (-5, height + 10) in dialog coordinates lies outside the
// window; it answers 2 and drops the Right move.
TEST_F(TypeFramesTest, ShiftTabAnswers4AndAClickOutsideCancels) {
  std::string v = "20240315";
  EXPECT_EQ(Edit({10, 10, 50, 30}, v, "Date", nullptr, nullptr,
                 [&](TNyTypeEditForm& f) { Key(f, Qt::Key_Backtab, Qt::ShiftModifier); }),
            4);
  v = "20240315";
  const int r = Edit({10, 10, 50, 30}, v, "Date", nullptr, nullptr, [&](TNyTypeEditForm& f) {
    Key(f, Qt::Key_Right);
    QTest::mouseClick(f.Dialog(), Qt::LeftButton, {}, QPoint(-5, f.Dialog()->height() + 10));
  });
  EXPECT_EQ(r, 2);
  EXPECT_EQ(v, "20240315");
}

// A double click at y 8 lands in the calendar's title band and leaves the window open. A double
// click at y 60 lands in the day grid and ends it with 3, with the date unchanged.
TEST_F(TypeFramesTest, ADoubleClickOnTheCalendarTitleDoesNotAccept) {
  std::string v = "20240315";
  const int r = Edit({10, 10, 50, 30}, v, "Date", nullptr, nullptr, [&](TNyTypeEditForm& f) {
    auto* cal = f.Dialog()->findChild<QCalendarWidget*>("MonthCalendar1");
    ASSERT_NE(cal, nullptr);
    QTest::mouseDClick(cal, Qt::LeftButton, {}, QPoint(40, 8));
    EXPECT_EQ(OpenEditForm(), &f);
    QTest::mouseDClick(cal, Qt::LeftButton, {}, QPoint(40, 60));
  });
  EXPECT_EQ(r, 3);
  EXPECT_EQ(v, "20240315");
}

// The date-time frame moves only the date part and keeps 143015 as it was. An 8-digit value with
// no time part comes back as 8 digits.
TEST_F(TypeFramesTest, DateTimeFrameKeepsTheTime) {
  std::string v = "20240315143015";
  EXPECT_EQ(Edit({10, 10, 50, 30}, v, "DateTime", nullptr, nullptr,
                 [&](TNyTypeEditForm& f) {
                   Key(f, Qt::Key_Right);
                   Key(f, Qt::Key_Return);
                 }),
            1);
  EXPECT_EQ(v, "20240316143015");
  v = "20240315";
  Edit({10, 10, 50, 30}, v, "DateTime", nullptr, nullptr, [&](TNyTypeEditForm& f) { Key(f, Qt::Key_Return); });
  EXPECT_EQ(v, "20240315");
}

// An unknown type opens no window: nyTypeEdit answers 5 at once, leaves the value alone and keeps
// no modal host. That is why this test calls nyTypeEdit directly instead of going through Edit.
TEST_F(TypeFramesTest, AnUnknownTypeHasNoEditor) {
  std::string v = "x";
  EXPECT_EQ(nyTypeEdit({10, 10, 50, 30}, v, "nothing", nullptr, nullptr), 5);
  EXPECT_EQ(v, "x");
  EXPECT_EQ(ModalHost::count(), 0);
}

// Every registered type names an editor frame that exists, and that frame
// edits the type: bound, its ValueType is the type itself. The types on the
// plain frame (no editor of their own) bind none.
TEST_F(TypeFramesTest, EveryTypeFindsTheFrameThatEditsIt) {
  // One row per registered type: the type, the frame class it names, and whether that frame binds
  // a type.
  struct Case {
    std::string Type, Frame;
    bool Bound;
  };
  const std::vector<Case> cases = {
      {"Abstract", "TNyTypeFrame", false},      {"Tree", "TNyTypeTreeFrame", true},
      {"Rc", "TNyTypeFrame", false},            {"DateTime", "TNyTypeDateTimeFrame", true},
      {"List", "TNyTypeListFrame", true},       {"Integer", "TNyTypeIntegerFrame", true},
      {"Money", "TNyTypeMoneyFrame", true},     {"Date", "TNyTypeDateFrame", true},
      {"Boolean", "TNyTypeBooleanFrame", true},
  };
  // Runs over the live registry, so a newly registered type with no row fails the ASSERT instead
  // of going unchecked.
  for (const auto& t : TypeRegistry()) {
    SCOPED_TRACE(t->TypeName());
    auto c = std::find_if(cases.begin(), cases.end(), [&](const Case& C) { return C.Type == t->TypeName(); });
    ASSERT_NE(c, cases.end()) << "a type without a case";
    EXPECT_EQ(t->FrameClass(), c->Frame);
    // Frames are created by class name alone. The created frame must report that same class name.
    TNyTypeFrame* f = TNyTypeFrame::Create(t->FrameClass(), nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ClassName(), c->Frame);
    f->BindType();
    // A bound frame's ValueType is the very registry instance, compared by pointer. The plain
    // frame stays at null.
    EXPECT_EQ(f->ValueType, c->Bound ? t.get() : nullptr);
    EXPECT_EQ(TNyTypeFrame::EditedTypeName(c->Frame), c->Bound ? c->Type : "");
    TObject::Free(f);
  }
  // An unregistered frame class name gives no frame and no edited type name.
  EXPECT_EQ(TNyTypeFrame::Create("TNyTypeNothingFrame", nullptr), nullptr);
  EXPECT_EQ(TNyTypeFrame::EditedTypeName("TNyTypeNothingFrame"), "");
}

// Def holds the field definition and Data the document the stored value is read from. Both are
// created unowned and freed in the destructor.
struct ValueListTest : TypeFramesTest {
  ValueListTest() {
    Def = new TNyDocument(NyUnownedOwner);
    Data = new TNyDocument(NyUnownedOwner);
  }
  ~ValueListTest() override {
    TObject::Free(Def);
    TObject::Free(Data);
  }
  TNyDocument* Def = nullptr;
  TNyDocument* Data = nullptr;
};

// The five entries cover a bare value, a label with text, text carrying a path attribute and child
// markup, text with only child markup, and a label with no text. The expected values show what
// each item stores: "path~markup", with "." standing for no path, or the label when there is no
// text.
TEST_F(ValueListTest, ListShowsAnUnknownStoredValueInParentheses) {
  Def->SetXmlString(
      "<field><type>list</type><values><value>A</value>"
      "<value><label>Bee</label><text>B</text></value>"
      "<value><label>Pathed</label><text path='x/y'><p>1</p></text></value>"
      "<value><label>Own</label><text><q/></text></value>"
      "<value><label>NoText</label></value></values></field>");
  Data->SetXmlString("<d>zzz</d>");
  std::string v = "zzz";
  std::vector<std::string> lines, values;
  // The empty type name makes the editor take its type from the definition's own type element,
  // here list.
  const int r = Edit({10, 10, 50, 30}, v, "", Def, Data, [&](TNyTypeEditForm& f) {
    auto* l = f.Dialog()->findChild<QListWidget*>("ListBox1");
    ASSERT_NE(l, nullptr);
    for (int i = 0; i < l->count(); ++i) {
      lines.push_back(FromQt(l->item(i)->text()));
      values.push_back(FromQt(l->item(i)->data(Qt::UserRole + 1).toString()));
    }
    // The stored "zzz" matches no entry, so it is appended as row 5, shown in parentheses, and
    // that row is current.
    EXPECT_EQ(l->currentRow(), 5);
    Key(f, Qt::Key_Return);
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"A", "Bee", "Pathed", "Own", "NoText", "(zzz)"}));
  EXPECT_EQ(values, (std::vector<std::string>{"A", "B", "x/y~<p>1</p>", ".~<q/>", "NoText", "zzz"}));
  EXPECT_EQ(r, 1);
  EXPECT_EQ(v, "zzz");

  // A value found without case; a double click accepts with "OK and next".
  v = "b";
  // "b" finds the entry "B" at row 1. A double click answers 3 and hands back the entry's value in
  // the list's own case.
  EXPECT_EQ(Edit({10, 10, 50, 30}, v, "", Def, Data,
                 [&](TNyTypeEditForm& f) {
                   auto* l = f.Dialog()->findChild<QListWidget*>("ListBox1");
                   EXPECT_EQ(l->currentRow(), 1);
                   emit l->itemDoubleClicked(l->item(1));
                 }),
            3);
  EXPECT_EQ(v, "B");
}

// The field's edit text may be no value of the list (an entry's own edit
// text): the list opens on the line of the value the data holds, and Enter
// answers that value.
TEST_F(ValueListTest, ListOpensOnTheStoredValueWhenTheEditTextIsNoValue) {
  // Each entry has a value (ks or l), a label, and a separate edit text (kus or litr).
  Def->SetXmlString(
      "<field><type>list</type><values>"
      "<value><label>kus (ks)</label><text>ks</text><edit>kus</edit></value>"
      "<value><label>litr (l)</label><text>l</text><edit>litr</edit></value></values></field>");
  Data->SetXmlString("<d>l</d>");
  std::string v = "litr";
  // Starts at -2, which is neither a row nor -1 for no current row, so it shows whether the
  // callback read the list at all.
  int row = -2;
  const int r = Edit({10, 10, 50, 30}, v, "", Def, Data, [&](TNyTypeEditForm& f) {
    auto* l = f.Dialog()->findChild<QListWidget*>("ListBox1");
    ASSERT_NE(l, nullptr);
    row = l->currentRow();
    Key(f, Qt::Key_Return);
  });
  // The data holds "l", so the list opens on the second entry even though "litr" matches no value.
  // Return then answers "l".
  EXPECT_EQ(row, 1);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(v, "l");
}

// Czech labels and values: shown as written and handed back in the
// program's Windows-1250 text.
TEST_F(ValueListTest, ListShowsAndAnswersCzechValues) {
  // The three entries spell the value three ways: a bare value, a label attribute, and label and
  // text elements.
  Def->SetXmlString(
      "<field><type>list</type><values><value>\xDAst\xED</value>"
      "<value label='\x8Alo'><text>\x8A</text></value>"
      "<value><label>\xC8" "esko</label><text>\xC8</text></value></values></field>");
  Data->SetXmlString("<d>\xC8</d>");
  std::string v = "\xC8";
  std::vector<std::string> lines;
  const int r = Edit({10, 10, 50, 30}, v, "", Def, Data, [&](TNyTypeEditForm& f) {
    auto* l = f.Dialog()->findChild<QListWidget*>("ListBox1");
    ASSERT_NE(l, nullptr);
    for (int i = 0; i < l->count(); ++i) lines.push_back(FromQt(l->item(i)->text()));
    // The data value matches the third entry, row 2. Moving to row 1 and pressing Return answers
    // that entry's text.
    EXPECT_EQ(l->currentRow(), 2);
    l->setCurrentRow(1);
    Key(f, Qt::Key_Return);
  });
  // Labels come back byte for byte as written in the definition.
  EXPECT_EQ(lines, (std::vector<std::string>{"\xDAst\xED", "\x8Alo", "\xC8" "esko"}));
  EXPECT_EQ(r, 1);
  EXPECT_EQ(v, "\x8A");
}

// A tree with one group holding one leaf. The data text "a&amp;b" reads as "a&b", which no entry
// has, so a first line standing for the original value is offered and is current. Tab answers 2
// and leaves the value as it was.
TEST_F(ValueListTest, TreeOffersTheOriginalValueFirstAndChoosingItChangesNothing) {
  Def->SetXmlString(
      "<field><type>tree</type><values>"
      "<value><label>Group</label><value><label>Leaf</label><text>L</text></value></value>"
      "</values></field>");
  Data->SetXmlString("<d>a&amp;b</d>");
  std::string v = "a&b";
  std::string first;
  int r = Edit({10, 10, 50, 30}, v, "", Def, Data, [&](TNyTypeEditForm& f) {
    auto* t = f.Dialog()->findChild<QTreeWidget*>("TreeView1");
    ASSERT_NE(t, nullptr);
    first = FromQt(t->topLevelItem(0)->text(0));
    EXPECT_EQ(t->currentItem(), t->topLevelItem(0));
    Key(f, Qt::Key_Tab);
  });
  EXPECT_EQ(first, "(p\xF9vodn\xED hodnota)");
  EXPECT_EQ(r, 2);
  EXPECT_EQ(v, "a&b");

  // "l" finds the leaf's text "L" without case. The tree opens on that leaf with its group
  // expanded, and Return answers "L".
  v = "l";
  r = Edit({10, 10, 50, 30}, v, "", Def, Data, [&](TNyTypeEditForm& f) {
    auto* t = f.Dialog()->findChild<QTreeWidget*>("TreeView1");
    EXPECT_EQ(FromQt(t->currentItem()->text(0)), "Leaf");
    EXPECT_TRUE(t->currentItem()->parent()->isExpanded());
    Key(f, Qt::Key_Return);
  });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(v, "L");
}

// The maximum, 100000, is above 65535. From 99999 the first Up reaches 100000 and the second stays
// there. From 1, two Downs stop at the minimum 0.
TEST_F(ValueListTest, IntegerBoundsAreNotCutTo16Bits) {
  Def->SetXmlString("<field><type>integer</type><min>0</min><max>100000</max></field>");
  std::string v = "99999";
  const int r = Edit({10, 10, 50, 30}, v, "", Def, nullptr, [&](TNyTypeEditForm& f) {
    Key(f, Qt::Key_Up);
    Key(f, Qt::Key_Up);
    Key(f, Qt::Key_Return);
  });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(v, "100000");
  v = "1";
  Edit({10, 10, 50, 30}, v, "", Def, nullptr, [&](TNyTypeEditForm& f) {
    Key(f, Qt::Key_Down);
    Key(f, Qt::Key_Down);
    Key(f, Qt::Key_Return);
  });
  EXPECT_EQ(v, "0");
}

// "12.5" opens as "12.50", fully selected. With the caret at 2, between "12" and ".50", the 000
// key inserts there to give 12000.50. The backspace key then removes the zero before the caret,
// giving 1200.50.
TEST_F(TypeFramesTest, MoneyKeypadEditsAtTheCaret) {
  std::string v = "12.5";
  const int r = Edit({10, 10, 50, 30}, v, "Money", nullptr, nullptr, [&](TNyTypeEditForm& f) {
    auto* e = f.Dialog()->findChild<QLineEdit*>("Edit1");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(), "12.50");
    EXPECT_EQ(e->selectedText(), "12.50");
    e->setCursorPosition(2);
    QTest::mouseClick(f.Dialog()->findChild<QToolButton*>("Key_000"), Qt::LeftButton);
    EXPECT_EQ(e->text(), "12000.50");
    QTest::mouseClick(f.Dialog()->findChild<QToolButton*>("Key_<-"), Qt::LeftButton);
    EXPECT_EQ(e->text(), "1200.50");
    // A double click on the keypad's top rows band does not accept.
    auto* panel = f.Dialog()->findChild<QWidget*>("Panel1");
    // The point (5, 5) lies in the panel's top band, so the double click leaves the window open.
    QTest::mouseDClick(panel, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(OpenEditForm(), &f);
    Key(f, Qt::Key_Return);
  });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(v, "1200.50");
}

// The two captions come in the order ne, ano. The stored "1" checks the second button. Checking
// the first and pressing Tab answers 3 with the edit text "ne".
TEST_F(TypeFramesTest, BooleanRadioButtons) {
  std::string v = "1";
  std::string captions;
  const int r = Edit({10, 10, 50, 30}, v, "Boolean", nullptr, nullptr, [&](TNyTypeEditForm& f) {
    auto buttons = f.Dialog()->findChildren<QRadioButton*>();
    ASSERT_EQ(buttons.size(), 2);
    captions = FromQt(buttons[0]->text()) + "/" + FromQt(buttons[1]->text());
    EXPECT_TRUE(buttons[1]->isChecked());
    buttons[0]->setChecked(true);
    Key(f, Qt::Key_Tab);
  });
  EXPECT_EQ(captions, "ne/ano");
  EXPECT_EQ(r, 3);
  EXPECT_EQ(v, "ne");
}

}  // namespace
}  // namespace ny::test
