// The view frame, offscreen: gadgets loaded from a gui document (menus, the
// popup menu, tool bars and their controls), their params, ExpandGadget,
// clearing and reloading, the gadgets' own action links, printing.
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QProcess>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <set>

#include "common/nyCommonConvert.h"
#include "desktop/views/nyViewFrames.h"
#include "documents/nyDocuments.h"
#include "documents/nyImages.h"
#include "platform/text/Cp1250.h"
#include "tests/desktop/DesktopTestUtil.h"
#include "tests/support/ErrorOf.h"

namespace ny::test {
namespace {

std::string Cp(const char* Utf8) { return Utf8ToCp1250(Utf8); }

// A view whose conditions are its access names, and whose actions are a
// list of its own.
class TestView : public TNyViewFrame {
 public:
  explicit TestView(TComponent* Owner) : TNyViewFrame(Owner) {
    Actions = new TActionList(this);
    OnFindAction = [this](TObject*, const std::string& Name, TBasicAction*& A) {
      A = Actions->FindAction(Name);
      if (!A) A = ViewActionList->FindAction(Name);
    };
  }
  bool Condition(const std::string& S) override { return Access.count(S) > 0; }
  TAction* AddAction(const std::string& Name, const std::string& Caption = "") {
    auto* a = new TAction(this);
    a->SetName(Name);
    a->SetCaption(Caption.empty() ? Name : Caption);
    a->SetActionList(Actions);
    a->OnExecute = [this, Name](TObject* Sender) {
      auto* act = static_cast<TBasicAction*>(Sender);
      Ran.push_back({Name, act->ActionComponent()});
    };
    return a;
  }
  std::set<std::string> Access;
  TActionList* Actions;
  std::vector<std::pair<std::string, TComponent*>> Ran;
};

struct Doc {
  explicit Doc(const char* Utf8Xml) : D(new TNyDocument(NyUnownedOwner)) { D->SetXmlString(Utf8ToCp1250(Utf8Xml)); D->DocAccessPath("/*"); }
  ~Doc() { TObject::Free(D); }
  TNyDocument* D;
};

std::vector<std::string> MenuTexts(QWidget* Menu) {
  std::vector<std::string> out;
  for (QAction* a : Menu->actions()) {
    if (a->isSeparator()) out.push_back("-");
    else out.push_back(FromQt(a->text()) + (a->isEnabled() ? "" : " (off)"));
  }
  return out;
}

// A main window with a menu bar that holds a view frame.
struct ViewWindow {
  QMainWindow* Main = new QMainWindow;
  TNyForm* Form = new TNyForm(nullptr, Main);
  TestView* View = new TestView(nullptr);
  ViewWindow() {
    Main->menuBar()->addAction(QStringLiteral("Foreign"));
    Main->setCentralWidget(View->Widget());
    Main->resize(800, 500);
  }
  ~ViewWindow() {
    if (ObjectFromHandle<TNyViewFrame>(ViewHandle)) TObject::Free(View);
    TObject::Free(Form);
  }
  Handle ViewHandle = View->GetHandle();
};

struct ViewFrames : DesktopTest {
  ViewFrames() {
    InitImages();
  }
  ~ViewFrames() override {
    EXPECT_EQ(Dialogs.problems(), "");
    DoneImages();
  }
  ScriptedDialogs Dialogs;
  ScopedUiServices DialogServices{UiServices{&Screen, nullptr, &Dialogs, nullptr, nullptr}};
};

const char* kGui = R"(<gui>
  <gadget path="menu/&amp;Soubor">
    <gadget action="open" caption="&amp;Otevřít"/>
    <gadget action="admin" requires="admin" caption="Správa"/>
    <break/>
    <gadget action="nonesuch"/>
    <gadget action="open" caption="Obrázek" image="no-such-image-anywhere"/>
  </gadget>
  <gadget path="menu">
    <break/>
  </gadget>
  <gadget path="popup">
    <gadget action="open" caption="První"/>
    <break/>
    <gadget action="open" caption="Druhá"/>
  </gadget>
  <gadget path="top">
    <gadget action="open" caption="Čtení"/>
    <gadget action="find" type="edit" width="120"/>
    <gadget action="pick" type="combo" param="jedna=1|dvě=2"/>
  </gadget>
</gui>)";

TEST_F(ViewFrames, LoadGuiBuildsMenusPopupAndToolBars) {
  ViewWindow w;
  TestView* v = w.View;
  v->AddAction("open");
  v->AddAction("admin");
  v->AddAction("find");
  v->AddAction("pick");
  Doc gui(kGui);
  v->LoadGui(gui.D);

  // The main menu: the group "&Soubor" after the window's own item, then a
  // break in the bar itself: a disabled short bar "|".
  QMenuBar* bar = w.Main->menuBar();
  ASSERT_EQ(bar->actions().size(), 3);
  EXPECT_EQ(FromQt(bar->actions()[1]->text()), "&Soubor");
  EXPECT_EQ(FromQt(bar->actions()[2]->text()), "|");
  EXPECT_FALSE(bar->actions()[2]->isEnabled());
  QMenu* soubor = bar->actions()[1]->menu();
  ASSERT_NE(soubor, nullptr);
  // No "Správa" (absent access); a "break" in the drop-down is a separator
  // line; the unknown action shows its name.
  EXPECT_EQ(MenuTexts(soubor), (std::vector<std::string>{Cp("&Otevřít"), "-", "nonesuch", Cp("Obrázek")}));
  EXPECT_EQ(soubor->actions()[0]->text(), QString::fromUtf8("&Otevřít")) << "Czech text crosses through ToQt";

  // The image found nowhere shows the "Default" icon.
  auto* menu = dynamic_cast<TMenuItem*>(v->FindGadgetParent("menu").Container);
  ASSERT_NE(menu, nullptr);
  TMenuItem* group = menu->Find("Soubor");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetCaption(), "&Soubor");
  EXPECT_EQ(group->GetHint(), Cp("Skupina příkazů"));
  TMenuItem* imaged = group->Items(group->Count() - 1);
  EXPECT_EQ(imaged->GetImageIndex(), ImageServer()->GetImageIndex("Default"));
  EXPECT_FALSE(imaged->QtAction()->icon().isNull());

  // Popup gadgets come before "Zavřít", in document order; a break there is a
  // separator.
  QMenu* popup = nullptr;
  for (QMenu* m : v->Widget()->findChildren<QMenu*>())
    if (m->actions().size() == 4) popup = m;
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(MenuTexts(popup), (std::vector<std::string>{Cp("První"), "-", Cp("Druhá"), Cp("Zavřít\tCtrl+F4")}));

  // The top bar shows; the others stay hidden.
  EXPECT_TRUE(v->TopToolBar->GetVisible());
  EXPECT_FALSE(v->LeftToolBar->GetVisible());
  ASSERT_EQ(v->TopToolBar->ControlCount(), 3);
  auto* button = dynamic_cast<TNyToolButton*>(v->TopToolBar->Controls(0));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->Button()->text(), QString::fromUtf8("Čtení"));
  EXPECT_EQ(v->TopToolBar->Bar()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  EXPECT_EQ(v->TopToolBar->Controls(1)->Control()->width(), 120);
  auto* combo = dynamic_cast<TNyComboButton*>(v->TopToolBar->Controls(2));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->ItemCount(), 2);

  // The unknown action's item reports it through the dialogs.
  Dialogs.expect(DialogKind::Information, Cp("Tato akce není podporována"), {mrOk, ""});
  soubor->actions()[2]->trigger();
  EXPECT_EQ(Dialogs.shown().size(), 1u);
}

TEST_F(ViewFrames, AMissingParentFailsAndKeepsWhatWasMade) {
  auto* v = new TestView(nullptr);
  v->AddAction("open");
  Doc gui(R"(<gui><gadget path="top"><gadget action="open"/></gadget>
    <gadget path="x"><gadget action="open"/></gadget></gui>)");
  EXPECT_EQ(ErrorOf([&] { v->LoadGui(gui.D); }), "Cannot find parent gadget \"x\"");
  EXPECT_EQ(v->TopToolBar->ControlCount(), 1);
  EXPECT_TRUE(v->TopToolBar->GetVisible());
  EXPECT_EQ(v->UpdateCount, 0);
  EXPECT_EQ(ErrorOf([&] { v->EndUpdate(); }), "Unbalanced BeginEndUpdate");
  TObject::Free(v);
}

TEST_F(ViewFrames, ComboParams) {
  auto* v = new TestView(nullptr);
  auto* c = new TNyComboButton(v->GadgetOwner);
  struct Case {
    const char* Param;
    int Index;
    const char* Reads;
  } cases[] = {
      {"a=1|b=2|=5|c", -1, ""},  // the list: a, b, c (an entry without a name is skipped)
      {"#1", 1, "b=2"},        {"#9", 1, "b=2"},  // beyond the list: unchanged
      {"#-5", 1, "b=2"},       // a negative index never reaches the list
      {"1", 0, "a=1"},         // by its number
      {"c", 2, "c"},           // by its text
      {"nothing", -1, ""},
      {"2", 1, "b=2"},
  };
  for (const Case& k : cases) {
    c->SetParam(k.Param);
    EXPECT_EQ(c->ItemIndex(), k.Index) << k.Param;
    EXPECT_EQ(c->GetParam(), k.Reads) << k.Param;
  }
  EXPECT_EQ(c->ItemCount(), 3);
  EXPECT_EQ(c->ItemText(2), "c");
  TObject::Free(v);
}

TEST_F(ViewFrames, TrackBarParams) {
  auto* v = new TestView(nullptr);
  auto* t = new TNyTrackBar(v->GadgetOwner);
  struct Case {
    const char* Param;
    int Pos, Min, Max;
  } cases[] = {
      {"150|0|100", 100, 0, 100},
      {"50|0|100|80", 50, 0, 100},
      {"20|30|10", 20, 0, 100},  // min above max: the range stays
      {"x|10|40", 20, 10, 40},   // no position: the old one
      {"-3", 10, 10, 40},
  };
  for (const Case& k : cases) {
    t->SetParam(k.Param);
    EXPECT_EQ(t->Position(), k.Pos) << k.Param;
    EXPECT_EQ(t->Min(), k.Min) << k.Param;
    EXPECT_EQ(t->Max(), k.Max) << k.Param;
    EXPECT_EQ(t->GetParam(), std::to_string(k.Pos));
  }
  EXPECT_EQ(t->Control()->width(), 80);
  TObject::Free(v);
}

// Each kind of bar control has a width of its own unless its gadget sets
// one (a width that is no number keeps the kind's own).
TEST_F(ViewFrames, BarControlsTakeTheirKindsWidthUnlessTheGadgetSetsOne) {
  const struct {
    std::string Type, Width;
    int Expected;
  } cases[] = {
      {"date", "", 100}, {"edit", "", 150},    {"combo", "", 150},      {"trackbar", "", 200},
      {"date", "90", 90}, {"trackbar", "70", 70}, {"edit", "wide", 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Type + " " + c.Width);
    auto* v = new TestView(nullptr);
    v->AddAction("open");
    const std::string width = c.Width.empty() ? "" : " width=\"" + c.Width + "\"";
    Doc gui(("<gui><gadget path=\"top\"><gadget action=\"open\" type=\"" + c.Type + "\"" + width +
             "/></gadget></gui>").c_str());
    v->LoadGui(gui.D);
    ASSERT_EQ(v->TopToolBar->ControlCount(), 1);
    EXPECT_EQ(v->TopToolBar->Controls(0)->Control()->width(), c.Expected);
    TObject::Free(v);
  }
}

TEST_F(ViewFrames, DateButtonParamAndColours) {
  auto* v = new TestView(nullptr);
  auto* d = new TNyDateButton(v->GadgetOwner);
  d->SetParam("20240229");
  EXPECT_EQ(d->GetParam(), "20240229");
  EXPECT_EQ(d->Control()->palette().color(QPalette::Base), QColor(255, 230, 230));
  d->SetParam("29991231");
  EXPECT_EQ(d->Control()->palette().color(QPalette::Base), QColor(230, 244, 230));
  d->SetParam("");  // today
  EXPECT_EQ(d->GetParam(), FromQt(QDate::currentDate().toString("yyyyMMdd")));
  TObject::Free(v);
}

const char* kTree = R"(<tree>
  <n c="A"><n c="A1" a="open"/><n c="A2" a="open"><n c="A2x" a="open"/></n></n>
  <n c="B" a="open"/>
</tree>)";

TEST_F(ViewFrames, ExpandGadgetMakesNestedMenus) {
  ViewWindow w;
  TestView* v = w.View;
  v->AddAction("open");
  Doc tree(kTree);
  tree.D->DocAccessPath("/tree/n");
  v->ExpandGadget(tree.D, "menu/Strom", "caption=@c;action=@a;=@x;bad=((", "n", "@a", false);
  EXPECT_EQ(tree.D->StackLevel(), 2) << "the cursor is left as it was";
  QMenu* strom = w.Main->menuBar()->actions()[1]->menu();
  ASSERT_NE(strom, nullptr);
  EXPECT_TRUE(w.Main->menuBar()->actions()[1]->isEnabled());
  EXPECT_EQ(MenuTexts(strom), (std::vector<std::string>{"A", "B"}));
  QMenu* a = strom->actions()[0]->menu();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(MenuTexts(a), (std::vector<std::string>{"A1", "A2"}));
  QMenu* a2 = a->actions()[1]->menu();
  ASSERT_NE(a2, nullptr);
  // A node with both: its own action first (default), then its children.
  EXPECT_EQ(MenuTexts(a2), (std::vector<std::string>{"A2", "A2x"}));
  EXPECT_TRUE(a2->actions()[0]->font().bold());

  // Again with ClearBefore: one set.
  v->ExpandGadget(tree.D, "menu/Strom", "caption=@c;action=@a", "n", "@a", true);
  EXPECT_EQ(MenuTexts(strom), (std::vector<std::string>{"A", "B"}));

  // An empty target is disabled (no sub-items, no action).
  Doc empty("<tree/>");
  v->ExpandGadget(empty.D, "menu/Strom", "caption=@c", "n", "@a", true);
  EXPECT_TRUE(strom->actions().isEmpty());
  EXPECT_FALSE(w.Main->menuBar()->actions()[1]->isEnabled());

  EXPECT_EQ(ErrorOf([&] { v->ExpandGadget(tree.D, "nowhere/x", "", "n", "@a", false); }),
            "Gadget \"nowhere/x\" not found");
  EXPECT_EQ(ErrorOf([&] { v->ExpandGadget(tree.D, "left", "", "n", "@a", true); }), "Cannot clear TToolBar");
  // A "Terminals" that selects the node itself would never end.
  const std::string e = ErrorOf([&] { v->ExpandGadget(tree.D, "menu/Kruh", "caption=@c", ".", "", false); });
  EXPECT_NE(e.find("nested levels"), std::string::npos) << e;
  EXPECT_EQ(tree.D->StackLevel(), 2);
}

TEST_F(ViewFrames, GadgetsRunTheirActionWithThemselvesAsComponent) {
  auto* v = new TestView(nullptr);
  v->Widget()->resize(600, 300);
  v->Widget()->show();
  v->AddAction("open");
  auto* find = new TNyAction(nullptr);
  find->SetName("find");
  find->SetActionList(v->Actions);
  std::vector<std::string> ran;
  TComponent* component = nullptr;
  find->OnExecute = [&](TObject*) {
    ran.push_back(find->GetParam());
    component = find->ActionComponent();
  };
  Doc gui(R"(<gui><gadget path="top"><gadget action="open" caption="Otevřít"/>
    <gadget action="find" type="edit"/><gadget action="open" caption="Jinam"/></gadget>
    <gadget path="menu"><gadget action="open" caption="Menu"/></gadget></gui>)");
  v->LoadGui(gui.D);
  // Without a main menu "menu" is the view's menu bar.
  EXPECT_TRUE(v->MenuToolBar->GetVisible());
  ASSERT_EQ(v->MenuToolBar->ControlCount(), 1);

  auto* button = dynamic_cast<TNyToolButton*>(v->TopToolBar->Controls(0));
  QTest::mouseClick(button->Button(), Qt::LeftButton);
  ASSERT_EQ(v->Ran.size(), 1u);
  EXPECT_EQ(v->Ran[0].second, button);
  auto* open = v->Actions->FindAction("open");
  EXPECT_EQ(open->ActionComponent(), nullptr) << "only while it runs";

  // Typing sets the action's Param; leaving runs it.
  auto* edit = dynamic_cast<TNyEditButton*>(v->TopToolBar->Controls(1));
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(nyActionActivate(find));
  QApplication::processEvents();
  EXPECT_TRUE(edit->Control()->hasFocus());
  QTest::keyClicks(edit->Control(), "abc");
  EXPECT_EQ(find->GetParam(), "abc");
  EXPECT_TRUE(ran.empty());
  QTest::mouseClick(dynamic_cast<TNyToolButton*>(v->TopToolBar->Controls(2))->Button(), Qt::LeftButton);
  v->Widget()->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(ran, (std::vector<std::string>{"abc"}));
  EXPECT_EQ(component, edit);
  // The action's Param reaches the edit.
  nySetParam(find, "xyz");
  EXPECT_EQ(edit->Text(), "xyz");
  EXPECT_EQ(nyGetParam(find), "xyz");
  // A script sees the gadget's published properties.
  EXPECT_EQ(std::get<std::string>(GetPublishedProp(*edit, "Param")), "xyz");
  EXPECT_EQ(std::get<TObject*>(GetPublishedProp(*edit, "View")), v);

  TObject::Free(v);
  TObject::Free(find);
}

// F1 over a tool bar or one of its controls: the gadget's "help" setting,
// else its action's keyword (read when asked), else the bar's "help".
TEST_F(ViewFrames, GadgetsAndToolBarsAnswerTheirHelp) {
  auto* v = new TestView(nullptr);
  TAction* open = v->AddAction("open");
  TAction* find = v->AddAction("find");
  for (TAction* a : {open, find}) a->SetHelpType(THelpType::htKeyword);
  open->SetHelpKeyword("open-topic");
  Doc gui(R"(<gui><gadget path="top" help="bar-topic">
    <gadget action="open" caption="Vlastní" help="own-topic"/>
    <gadget action="open" caption="Akce"/>
    <gadget action="find" type="edit"/></gadget></gui>)");
  v->LoadGui(gui.D);
  ASSERT_EQ(v->TopToolBar->ControlCount(), 3);
  auto control = [&](int I) { return v->TopToolBar->Controls(I)->Control(); };
  EXPECT_EQ(ControlHelpKeyword(control(0)), "own-topic");
  EXPECT_EQ(ControlHelpKeyword(control(1)), "open-topic");
  EXPECT_EQ(ControlHelpKeyword(control(2)), "");
  find->SetHelpKeyword("find-topic");
  EXPECT_EQ(ControlHelpKeyword(control(2)), "find-topic");
  EXPECT_EQ(ControlHelpKeyword(v->TopToolBar->Bar()), "bar-topic");
  TObject::Free(v);
}

TEST_F(ViewFrames, ReloadingLeavesOneSetAndClosingLeavesTheMainMenuClean) {
  ViewWindow w;
  TestView* v = w.View;
  v->AddAction("open");
  v->AddAction("find");
  Doc gui(R"(<gui><gadget path="menu/Pohled"><gadget action="open"/></gadget>
    <gadget path="menu"><gadget action="open" caption="Přímo"/></gadget>
    <gadget path="popup"><gadget action="open"/></gadget>
    <gadget path="left"><gadget action="find" type="edit"/><gadget action="open"><gadget action="open" caption="Pod"/></gadget>
      <gadget type="trackbar" action="open" param="5|0|10"/><gadget type="date" action="open"/></gadget></gui>)");
  for (int i = 0; i < 2; ++i) {
    v->EmptyBars();
    v->LoadGui(gui.D);
  }
  IdlePasses();
  QMenuBar* bar = w.Main->menuBar();
  EXPECT_EQ(bar->actions().size(), 3);  // Foreign, Pohled, Přímo
  EXPECT_EQ(v->LeftToolBar->ControlCount(), 4);
  EXPECT_EQ(v->LeftToolBar->Bar()->actions().size(), 4);
  EXPECT_EQ(v->ViewPopupMenu->Count(), 2);
  // The actions keep no link to freed gadgets.
  EXPECT_EQ(v->Actions->FindAction("find")->ClientCount(), 1);

  v->ClearGadgets();
  EXPECT_EQ(bar->actions().size(), 1);
  EXPECT_EQ(v->LeftToolBar->ControlCount(), 0);
  IdlePasses();
  v->LoadGui(gui.D);
  EXPECT_EQ(bar->actions().size(), 3);
  TObject::Free(v);
  EXPECT_EQ(bar->actions().size(), 1) << "the view's items leave with it";
  // The actions of the window are still usable.
  bar->actions()[0]->trigger();
}

// A menu and its sub-menus as text: "item(sub-item sub-item) item".
std::string MenuTree(QWidget* Menu) {
  std::string out;
  for (QAction* a : Menu->actions()) {
    if (!out.empty()) out += " ";
    out += FromQt(a->text());
    if (a->menu()) out += "(" + MenuTree(a->menu()) + ")";
  }
  return out;
}

// Two views in one window fill the same main menu: each its own items, in
// shared groups, and under an item of the other.
struct SharedMenu {
  explicit SharedMenu(ViewWindow& W) : Window(W) {
    Open(W.View, kA);
    Open(B, kB);
  }
  ~SharedMenu() {
    if (ObjectFromHandle<TNyViewFrame>(BHandle)) TObject::Free(B);
  }
  // The view joins the window and gets its actions and its definition.
  void Open(TestView* V, const char* Gui) {
    if (V != Window.View) V->Widget()->setParent(Window.Main);
    for (const char* a : {"a1", "a2", "a3", "b1", "b2", "b3"}) V->AddAction(a);
    Doc d(Gui);
    V->LoadGui(d.D);
  }
  std::string Tree() const { return Cp1250ToUtf8(MenuTree(Window.Main->menuBar())); }
  static constexpr const char* kA = R"(<gui>
    <gadget path="menu/Společné"><gadget action="a1"/></gadget>
    <gadget path="menu/Společné/Vnořené"><gadget action="a2"/></gadget>
    <gadget path="menu"><gadget action="a3" caption="Áčko"><gadget action="a1" caption="pod A"/></gadget></gadget>
  </gui>)";
  static constexpr const char* kB = R"(<gui>
    <gadget path="menu/Společné"><gadget action="b1"/></gadget>
    <gadget path="menu/Společné/Vnořené"><gadget action="b2"/></gadget>
    <gadget path="menu/Áčko"><gadget action="b3" caption="pod B"/></gadget>
  </gui>)";
  static constexpr const char* kBoth = "Foreign Společné(a1 Vnořené(a2 b2) b1) Áčko(pod A pod B)";
  ViewWindow& Window;
  TestView* B = new TestView(nullptr);
  Handle BHandle = B->GetHandle();
};

TEST_F(ViewFrames, EachViewsItemsInASharedMenuGoWithThatViewOnly) {
  struct Case {
    bool FirstA;       // which view closes first
    const char* Left;  // the menu after that
  };
  const Case cases[] = {
      // A's "Áčko" holds B's item: a group of that caption takes its place.
      {true, "Foreign Společné(Vnořené(b2) b1) Áčko(pod B)"},
      {false, "Foreign Společné(a1 Vnořené(a2)) Áčko(pod A)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.FirstA ? "A first" : "B first");
    ViewWindow w;
    SharedMenu m(w);
    ASSERT_EQ(m.Tree(), SharedMenu::kBoth);
    TObject::Free(c.FirstA ? static_cast<TNyViewFrame*>(w.View) : m.B);
    IdlePasses();
    EXPECT_EQ(m.Tree(), c.Left);
    if (c.FirstA) {
      TMenuItem* root = dynamic_cast<TMenuItem*>(m.B->FindGadgetParent("menu").Container);
      ASSERT_NE(root, nullptr);
      EXPECT_EQ(root->Find(Cp("Áčko"))->GetHint(), Cp("Skupina příkazů"));
      // The items left still run their actions.
      w.Main->menuBar()->actions()[2]->menu()->actions()[0]->trigger();
      ASSERT_EQ(m.B->Ran.size(), 1u);
      EXPECT_EQ(m.B->Ran[0].first, "b3");
    } else {
      // Opened again, the view contributes once.
      m.B = new TestView(nullptr);
      m.BHandle = m.B->GetHandle();
      m.Open(m.B, SharedMenu::kB);
      EXPECT_EQ(m.Tree(), SharedMenu::kBoth);
      m.B->ClearGadgets();
      m.B->LoadGui(Doc(SharedMenu::kB).D);
      EXPECT_EQ(m.Tree(), SharedMenu::kBoth);
    }
    // The other view goes (after A, B's items are left as when A went first).
    TObject::Free(c.FirstA ? static_cast<TNyViewFrame*>(m.B) : w.View);
    IdlePasses();
    if (!c.FirstA) {
      EXPECT_EQ(m.Tree(), cases[0].Left);
      TObject::Free(m.B);
      IdlePasses();
    }
    EXPECT_EQ(m.Tree(), "Foreign");
  }
}

TEST_F(ViewFrames, ClearBeforeEmptiesTheTargetOfTheViewsOwnItems) {
  ViewWindow w;
  SharedMenu m(w);
  TestView* a = w.View;
  // The window's own item, as the desktop's "Konec".
  auto* root = dynamic_cast<TMenuItem*>(a->FindGadgetParent("menu").Container);
  ASSERT_NE(root, nullptr);
  auto* own = new TMenuItem(w.Form);
  own->SetCaption("Konec");
  root->Insert(0, own);
  Doc tree(kTree);
  tree.D->DocAccessPath("/tree/n");
  // A shared group: A's items in it and below it go, B's stay.
  a->ExpandGadget(tree.D, Cp("menu/Společné"), "caption=@c", "", "@c", true);
  EXPECT_EQ(m.Tree(), "Foreign Konec Společné(Vnořené(b2) b1 A B) Áčko(pod A pod B)");
  // The whole main menu: the window's item and B's stay; A's "Áčko" leaves
  // B's item in a group.
  Doc empty("<tree/>");
  a->ExpandGadget(empty.D, "menu", "caption=@c", "", "@c", true);
  EXPECT_EQ(m.Tree(), "Foreign Konec Společné(Vnořené(b2) b1) Áčko(pod B)");
  m.B->ExpandGadget(empty.D, "menu", "caption=@c", "", "@c", true);
  EXPECT_EQ(m.Tree(), "Foreign Konec");
  EXPECT_EQ(root->Count(), 1);
  // The popup keeps its built-in "Zavřít".
  a->ExpandGadget(tree.D, "popup", "caption=@c", "", "@c", true);
  a->ExpandGadget(tree.D, "popup", "caption=@c", "", "@c", true);
  EXPECT_EQ(Cp1250ToUtf8(MenuTree(a->ViewPopupMenu->MenuWidget())), "Zavřít\tCtrl+F4 A B");
  // A tool button's drop-down menu.
  a->LoadGui(Doc(R"(<gui><gadget path="top"><gadget action="a1" caption="Tlačítko"><gadget action="a2"/></gadget></gadget></gui>)").D);
  a->ExpandGadget(tree.D, Cp("top/Tlačítko"), "caption=@c", "", "@c", true);
  auto* button = dynamic_cast<TNyToolButton*>(a->TopToolBar->Controls(0));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(MenuTree(button->DropdownMenu()->MenuWidget()), "A B");
}

TEST_F(ViewFrames, ControlsRunTheirActionsAndFollowThem) {
  auto* v = new TestView(nullptr);
  v->Widget()->resize(700, 300);
  v->Widget()->show();
  TAction* tick = v->AddAction("tick");
  TAction* pick = v->AddAction("pick");
  TAction* slide = v->AddAction("slide");
  TAction* when = v->AddAction("when");
  Doc gui(R"(<gui><gadget path="bottom" list="0">
    <gadget action="tick" shortcut="Ctrl+K" image="print"/>
    <gadget action="pick" type="combo" param="a=1|b=2"/>
    <gadget action="slide" type="trackbar" min="5" max="10"/>
    <gadget action="when" type="date"/>
    <gadget action="tick" caption="Skrytý" visible="no-such-access"/>
  </gadget></gui>)");
  v->LoadGui(gui.D);
  TToolBar* bar = v->BottomToolBar;
  ASSERT_EQ(bar->ControlCount(), 5);
  EXPECT_EQ(bar->Bar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  // A "shortcut" becomes the action's when it has none.
  EXPECT_EQ(tick->GetShortCut(), nyTextToShortCut("Ctrl+K"));
  EXPECT_FALSE(bar->Controls(4)->BarAction()->isVisible());

  // Shown pressed while the action is checked; disabled with it.
  auto* button = dynamic_cast<TNyToolButton*>(bar->Controls(0));
  tick->SetChecked(true);
  EXPECT_TRUE(button->Button()->isChecked());
  tick->SetChecked(false);
  EXPECT_FALSE(button->Button()->isChecked());
  // The idle update reaches an action that only a gadget shows.
  tick->OnUpdate = [tick](TObject*) { tick->SetEnabled(false); };
  UpdateActionsIdle();
  EXPECT_FALSE(button->Button()->isEnabled());

  EXPECT_TRUE(v->Ran.empty()) << "loading ran nothing";
  // Choosing in the combo runs its action.
  auto* combo = dynamic_cast<TNyComboButton*>(bar->Controls(1));
  auto* box = qobject_cast<QComboBox*>(combo->Control());
  box->setCurrentIndex(1);
  emit box->activated(1);
  ASSERT_EQ(v->Ran.size(), 1u);
  EXPECT_EQ(v->Ran[0], (std::pair<std::string, TComponent*>{"pick", combo}));

  // Moving the track bar runs its action.
  auto* track = dynamic_cast<TNyTrackBar*>(bar->Controls(2));
  qobject_cast<QSlider*>(track->Control())->setValue(7);
  ASSERT_EQ(v->Ran.size(), 2u);
  EXPECT_EQ(v->Ran[1], (std::pair<std::string, TComponent*>{"slide", track}));
  EXPECT_EQ(track->GetParam(), "7");

  // The calendar closed on another day runs the action; on the same day not.
  auto* date = dynamic_cast<TNyDateButton*>(bar->Controls(3));
  date->DroppedDown();
  date->ClosedUp();
  EXPECT_EQ(v->Ran.size(), 2u);
  date->DroppedDown();
  date->SetDate(date->Date() + 1);
  date->ClosedUp();
  ASSERT_EQ(v->Ran.size(), 3u);
  EXPECT_EQ(v->Ran[2].second, date);
  (void)slide;
  (void)pick;
  (void)when;
  TObject::Free(v);
}

TEST_F(ViewFrames, PopupInsertsAfterTheLastMarkedSeparator) {
  auto* v = new TestView(nullptr);
  v->AddAction("open");
  Doc first(R"(<gui><gadget path="popup"><gadget caption="-" tag="747"/></gadget></gui>)");
  Doc second(R"(<gui><gadget path="popup"><gadget action="open" caption="X"/><gadget action="open" caption="Y"/>
    </gadget><gadget path="popup/Skupina"><gadget action="open" caption="Z"/></gadget></gui>)");
  v->LoadGui(first.D);
  v->LoadGui(second.D);
  std::vector<std::string> captions;
  for (int i = 0; i < v->ViewPopupMenu->Count(); ++i) {
    TMenuItem* m = v->ViewPopupMenu->Items(i);
    captions.push_back(m->IsSeparator() ? "-" : m->Action() && m->GetCaption().empty() ? "(action)" : m->GetCaption());
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"-", "X", "Y", "(action)", "Skupina"}));
  TObject::Free(v);
}

TEST_F(ViewFrames, PrintWritesTheCaptionAndWithoutAPrinterTellsTheUser) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath("view.pdf");
  ViewPrinterFactory() = [pdf]() -> QPrinter* {
    auto* p = new QPrinter(QPrinter::HighResolution);
    p->setOutputFormat(QPrinter::PdfFormat);
    p->setOutputFileName(pdf);
    return p;
  };
  auto* v = new TestView(nullptr);
  v->SetCaption(Cp("  Přehled účtů  "));
  EXPECT_TRUE(v->Print(true));
  EXPECT_TRUE(v->Print(false));
  QProcess p;
  p.start("pdftotext", {pdf, "-"});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains(QString::fromUtf8("Přehled účtů")));
  v->ViewPrintAction->Update();
  EXPECT_TRUE(v->ViewPrintAction->GetEnabled());

  ViewPrinterFactory() = []() -> QPrinter* { return nullptr; };
  EXPECT_EQ(ErrorOf([&] { v->Print(false); }), "There is no default printer");
  // Without a printer the view's "Tisk" tells the user so; no error report.
  Dialogs.expect(DialogKind::Warning, Cp("Není k dispozici žádná tiskárna"), {mrOk, ""});
  EXPECT_TRUE(v->ViewPrintAction->Execute());
  EXPECT_EQ(Dialogs.shown().size(), 1u);
  v->SetCaption("  ");
  EXPECT_FALSE(v->Print(true));
  v->ViewPrintAction->Update();
  EXPECT_FALSE(v->ViewPrintAction->GetEnabled());
  ViewPrinterFactory() = nullptr;
  TObject::Free(v);
}

TEST_F(ViewFrames, FindActionRunCommandAndStandardActions) {
  auto* v = new TNyViewFrame(nullptr);
  EXPECT_EQ(v->FindAction(""), nullptr);
  EXPECT_EQ(v->FindAction("&viewcloseACTION"), v->ViewCloseAction);
  EXPECT_EQ(v->ViewCloseAction->GetShortCut(), nyTextToShortCut("Ctrl+F4"));
  EXPECT_EQ(v->ViewPrintAction->GetShortCut(), nyTextToShortCut("Ctrl+P"));
  // A found action without an image gets image 1.
  EXPECT_EQ(v->FindAction("ViewDummyAction"), v->ViewDummyAction);
  EXPECT_EQ(v->ViewDummyAction->GetImageIndex(), 1);
  EXPECT_EQ(v->FindAction("nothing"), nullptr);

  // A nested view finds its parent view's actions; the desktop view is asked last.
  auto* desk = new TNyViewFrame(nullptr);
  TNyViewFrame::SetDesktopView(desk);
  auto* deskAction = new TAction(desk);
  deskAction->SetName("DeskAction");
  deskAction->SetActionList(desk->ViewActionList);
  auto* inner = new TNyViewFrame(v);
  inner->Widget()->setParent(v->ClientArea());
  EXPECT_EQ(inner->FindAction("ViewPrintAction"), inner->ViewPrintAction);
  EXPECT_EQ(v->FindAction("DeskAction"), deskAction);
  EXPECT_EQ(inner->FindAction("DeskAction"), deskAction);
  TNyViewFrame::SetDesktopView(nullptr);

  // RunCommand: the frame is the ActionComponent and takes the param.
  TComponent* seen = nullptr;
  std::string param;
  deskAction->OnExecute = [&](TObject*) {
    seen = deskAction->ActionComponent();
    param = v->GetParam();
  };
  auto* run = new TAction(v);
  run->SetName("RunMe");
  run->SetActionList(v->ViewActionList);
  run->OnExecute = [&](TObject*) {
    seen = run->ActionComponent();
    param = v->GetParam();
  };
  v->RunCommand(" action=RunMe ; param=p1;");
  EXPECT_EQ(seen, v);
  EXPECT_EQ(param, "p1");

  // Closing: enabled only when the view may close; runs CloseFrame.
  v->ViewCloseAction->Update();
  EXPECT_FALSE(v->ViewCloseAction->GetEnabled());
  v->CloseAction = TCloseAction::caFree;
  v->ViewCloseAction->Update();
  EXPECT_TRUE(v->ViewCloseAction->GetEnabled());
  v->ViewCloseAction->Execute();
  EXPECT_TRUE(DeferredFreeList()->Contains(v));
  IdlePasses();
  TObject::Free(desk);
}

}  // namespace
}  // namespace ny::test
