// Views and actions: access rules and context rules on one view, handlers
// run up the module chain, loading errors, links between views, view
// sub-modules, and the class library's actions with their idle update.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/frames/nyDesktopPeers.h"
#include "desktop/views/nyInterfaces.h"
#include "documents/nyDocuments.h"
#include "documents/nyLfs.h"
#include "platform/core/Clock.h"
#include "platform/loop/HeadlessLoop.h"
#include "scripting/nySeScripts.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::ErrorOf;

// The script function Log appends here. It is cleared in SetUp.
std::vector<std::string> gLog;
// The document CurrentName reads. It is set in SetUp and cleared in TearDown.
TNyDocument* gDoc = nullptr;

// Exposes three functions to scripts that use NyIfTestHost. Log records a line, Fail throws an
// Exception that reaches the ExecuteAction caller, and CurrentName reports the test document's
// current node.
class TNyIfTestHost : public TNyObject {
  NY_OBJECT(TNyIfTestHost)
 public:
  explicit TNyIfTestHost(TComponent* AOwner) : TNyObject(AOwner) {}
  static void Log(const std::string& S) { gLog.push_back(S); }
  static void Fail(const std::string& S) { throw Exception(S); }
  // The name of the test document's current node.
  static std::string CurrentName() { return gDoc ? gDoc->XNamePath() : std::string(); }
  // Registers the base class's declarations first, then the three functions with their script
  // signatures.
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&Log>(Class, "Log", "procedure Log(const S: String);");
    RegisterScriptFunction<&Fail>(Class, "Fail", "procedure Fail(const S: String);");
    RegisterScriptFunction<&CurrentName>(Class, "CurrentName", "function CurrentName: String;");
  }
};
// The class info names the factory and the declaration hook used by the class registration in
// SetUp.
const TNyClassInfo& TNyIfTestHost::StaticClassInfo() {
  static TNyClassInfo c("TNyIfTestHost", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyIfTestHost>,
                        &TNyIfTestHost::RegisterDeclarations);
  return c;
}

// A window that stands for a view and shows a document (a view frame).
class TestWindow : public TComponent, public INyGadget {
 public:
  explicit TestWindow(TNyDocument* Doc) : TComponent(nullptr), Doc_(Doc) {}
  std::string GetDocumentPath() override { return "/data"; }
  TNyDocument* GetDocument() override { return Doc_; }
  std::string GetParam() override { return {}; }
  std::string GetCaption() override { return "window"; }
  void SetParam(const std::string&) override {}
  TNyInterface* GetView() override { return nullptr; }

 private:
  TNyDocument* Doc_;
};

// Put after the program line of every view script, so scripts can reach TNyInterface and the host
// functions.
const char* kUses = "uses NyInterface, NyIfTestHost;\n";

class Interfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.clear();
    // Registers the document and host classes before the script, module and interface layers
    // start.
    RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyIfTestHost::StaticClassInfo()});
    InitProxys();
    InitSeScripts();
    InitModules();
    InitInterfaces();
    InitCommonWait();
    // Documents load from the Files map. An unknown URL throws, which is how loading errors reach
    // the tests.
    SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([this](const std::string& URL, bool) {
              auto it = Files.find(URL);
              if (it == Files.end()) throw Exception("Document " + URL + " not found");
              return it->second;
            }));
    // Collects every trace line into Traces, for TraceCount and direct reads.
    SetHook(&NyHooks::TraceOutputHook, TNyTraceProc([](const std::string& Text, int) { Traces.push_back(Text); }));
    // A headless loop driven by the manual clock becomes the main event loop. The idle-update test
    // runs it.
    Loop = std::make_unique<HeadlessLoop>(&Clock);
    SetMainEventLoop(Loop.get());
    Doc = new TNyDocument(NyUnownedOwner);
    // Two a elements (the first with a child b) and a c. Context and test rules use these
    // elements.
    Doc->SetXmlString("<data><a id='1'><b/></a><a id='2'/><c/></data>");
    gDoc = Doc;
    Window = std::make_unique<TestWindow>(Doc);
    List = std::make_unique<TActionList>(nullptr);
  }
  void TearDown() override {
    DoneModules();
    List.reset();
    Window.reset();
    gDoc = nullptr;
    TObject::Free(Doc);
    // Clears the affinity callback a test may have set, so it cannot leak into the next test.
    DesktopPeers().AffinityKeyword = nullptr;
    DoneInterfaces();
    DoneCommonWait();
    SetMainEventLoop(nullptr);
    Loop.reset();
    SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL());
    SetHook(&NyHooks::TraceOutputHook, TNyTraceProc());
    Traces.clear();
    DoneSeScripts();
  }
  // A view owned by the test window with ActionList as its list, loaded
  // from the "interface" XML (and with a script when Body is given).
  TNyInterface* NewView(const std::string& InterfaceXml, const std::string& Body = "",
                        TComponent* Owner = nullptr) {
    auto* v = new TNyInterface(Owner ? Owner : Window.get());
    v->SetActionList(List.get());
    if (!Body.empty()) {
      // The script gets a "program <view name>;" header and the uses line, and runs once before
      // the XML is loaded.
      v->SetScriptSource("program " + v->Name() + ";\n" + kUses + Body);
      v->RunScript(true);
    }
    if (!InterfaceXml.empty()) {
      TNyDocument d(NyUnownedOwner);
      // The XML is wrapped in view so that its first element child can be found.
      d.SetXmlString("<view>" + InterfaceXml + "</view>");
      d.DocAccessRoot();
      xmlNodePtr i = d.CurrentNode()->children;
      while (i && i->type != XML_ELEMENT_NODE) i = i->next;
      // Bookmarks that element so access and actions are loaded from it. The temporary document
      // lives only for the loading.
      d.DocAccessBookmark(xml::NodeHandle(i));
      v->LoadAccess(&d);
      v->LoadActions(&d);
    }
    return v;
  }
  // Null when no action has the id, or when the action found is not a TNyAction.
  TNyAction* Act(TNyInterface* V, const std::string& Id) { return dynamic_cast<TNyAction*>(V->FindAction(Id)); }
  bool Traced(const std::string& Line) const {
    for (const auto& t : Traces)
      if (t == Line) return true;
    return false;
  }
  // Counts trace lines that contain Part anywhere in them.
  int TraceCount(const std::string& Part) const {
    int n = 0;
    for (const auto& t : Traces)
      if (t.find(Part) != std::string::npos) ++n;
    return n;
  }

  // URL to XML text for the loading hook.
  std::map<std::string, std::string> Files;
  // Static so the trace hook's lambda, which captures nothing, can reach it.
  static inline std::vector<std::string> Traces;
  ManualClock Clock;
  ScopedClock UseClock{Clock};
  std::unique_ptr<HeadlessLoop> Loop;
  TNyDocument* Doc = nullptr;
  std::unique_ptr<TestWindow> Window;
  std::unique_ptr<TActionList> List;
};

// Builds one action element whose access element holds Rules.
std::string Action(const std::string& Id, const std::string& Rules) {
  return "<action id='" + Id + "'><access>" + Rules + "</access></action>";
}

TEST_F(Interfaces, AccessRulesOnOneView) {
  // The affinity callback answers "1" only for default/sts_rg, so the aff rule holds and affno
  // does not.
  DesktopPeers().AffinityKeyword = [](const std::string& A, const std::string& K) {
    return A == "default" && K == "sts_rg" ? std::string("1") : std::string();
  };
  // This view becomes the desktop interface, so "desktop.deskright" is checked against its access.
  TNyInterface* desk = NewView("<interface><access>deskright</access></interface>", "", Window.get());
  SetDesktopInterface(desk);
  TNyInterface* v = NewView(
      "<interface><access>viewer</access><actions>" + std::string("<action id='none'/>") +
      Action("missing", "<requires>nosuch</requires>") + Action("notadmin", "<requires>!admin</requires>") +
      Action("stt", "<requires>stt_*</requires>") + Action("desk", "<requires>desktop.deskright</requires>") +
      Action("deskno", "<requires>desktop.other</requires>") +
      Action("aff", "<requires>affinity.default.sts_rg</requires>") +
      Action("affno", "<requires>affinity.default.other</requires>") + Action("foo", "<requires>foo.x</requires>") +
      Action("env", "<requires>/env/flags/f1</requires>") + Action("test", "<test>count(a) = 2</test>") +
      Action("testno", "<test>!count(a) = 2</test>") + Action("valid", "<isvalid>x</isvalid>") +
      Action("dis", "<requires>viewer</requires><disable/>") +
      Action("disarg", "<requires>viewer</requires><disable>admin</disable>") +
      Action("en", "<requires>nosuch</requires><enable>viewer</enable>") +
      Action("en2", "<disable/><enable>viewer</enable>") + Action("hide", "<hide>viewer</hide><requires/>") +
      Action("show", "<hide/><show>!admin</show><requires/>") + Action("chk", "<check>viewer</check><requires/>") +
      Action("unchk", "<check/><uncheck>viewer</uncheck><requires/>") + "</actions></interface>");
  // Gives the view a context value stt_bed, which the stt_* rule matches by prefix.
  v->AddContextValues("stt_bed=3");
  v->SetAccess("/env/flags/f1", true);
  v->UpdateActions();
  struct Row {
    const char* Id;
    bool Enabled;
    const char* Why;
  } rows[] = {
      {"none", true, ""},      {"missing", false, ""},  {"notadmin", true, "admin"}, {"stt", true, "stt_*"},
      {"desk", true, "desktop.deskright"},              {"deskno", false, ""},
      {"aff", true, "affinity.default.sts_rg"},         {"affno", false, ""},
      {"foo", false, ""},      {"env", true, "/env/flags/f1"},                       {"test", true, ""},
      {"testno", false, ""},   {"valid", false, ""},    {"dis", false, "viewer"},    {"disarg", true, "viewer"},
      {"en", false, ""},       {"en2", true, "viewer"}, {"hide", true, ""},          {"show", true, ""},
      {"chk", true, ""},       {"unchk", true, ""},
  };
  for (const Row& r : rows) {
    TNyAction* a = Act(v, r.Id);
    ASSERT_NE(a, nullptr) << r.Id;
    EXPECT_EQ(a->GetEnabled(), r.Enabled) << r.Id;
    EXPECT_EQ(a->Why, r.Why) << r.Id;
  }
  EXPECT_FALSE(Act(v, "hide")->GetVisible());
  EXPECT_TRUE(Act(v, "show")->GetVisible());
  EXPECT_TRUE(Act(v, "chk")->GetChecked());
  EXPECT_FALSE(Act(v, "unchk")->GetChecked());

  // !admin flips once admin is granted; SetAccess updates at once.
  v->SetAccess("admin", true);
  EXPECT_FALSE(Act(v, "notadmin")->GetEnabled());
  EXPECT_FALSE(Act(v, "disarg")->GetEnabled());
  EXPECT_FALSE(Act(v, "show")->GetVisible());
  v->SetAccess("admin", false);
  EXPECT_TRUE(Act(v, "notadmin")->GetEnabled());

  // A "/" name reads back what was written, False included.
  EXPECT_TRUE(v->HasAccess("/env/flags/f1"));
  // A "/" name is written into the environment document, stored as "1".
  EXPECT_EQ(EnvDocument()->Values("/env/flags/f1"), "1");
  v->SetAccess("/env/flags/f1", false);
  EXPECT_FALSE(v->HasAccess("/env/flags/f1"));
  v->UpdateActions();
  EXPECT_FALSE(Act(v, "env")->GetEnabled());

  // Names, values, prefixes.
  v->SetAccessValue("level", "7");
  // Access names are matched without case.
  EXPECT_EQ(v->GetAccessValue("LEVEL"), "7");
  // A prefix name resolves to the first held name that matches it, and to that name's value.
  EXPECT_EQ(v->GetAccessName("stt_*"), "stt_bed");
  EXPECT_EQ(v->GetAccessValue("stt_*"), "3");
  EXPECT_EQ(v->GetAccessValue("affinity.default.sts_rg"), "1");
  // Parts are split on ";" and trimmed. A bare name grants it, name=value sets the value, and
  // empty parts are skipped.
  v->ApplyAccessSwitch(" a1 ; lvl=2;;=x");
  EXPECT_TRUE(v->HasAccess("a1"));
  EXPECT_EQ(v->GetAccessValue("lvl"), "2");
  SetDesktopInterface(nullptr);
  // Once the desktop interface is cleared, desktop.* rules no longer hold.
  EXPECT_FALSE(v->HasAccess("desktop.deskright"));
}

// The test expression cannot be parsed. Three updates throw nothing, leave the action disabled and
// write the trace line only once.
TEST_F(Interfaces, BrokenRuleDisablesAndTracesOnce) {
  TNyInterface* v = NewView("<interface><actions>" + Action("bad", "<test>count(</test>") +
                            "</actions></interface>");
  TNyAction* a = Act(v, "bad");
  a->SetEnabled(true);
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(a->Update());
  EXPECT_FALSE(a->GetEnabled());
  EXPECT_EQ(TraceCount("Action bad disabled"), 1);
}

TEST_F(Interfaces, ContextRules) {
  TNyInterface* v = NewView(
      "<interface><actions>"
      "<action id='any'><match>/*</match></action>"
      "<action id='onA'><match>a</match></action>"
      "<action id='onC'><match> zzz </match><match>c</match></action>"
      "<action id='ctx' handler='Show'><match>a</match></action>"
      "</actions></interface>",
      "procedure Show(A: TAction); export; begin Log('at ' + CurrentName); end;\n"
      "begin end.");
  v->UpdateActions();
  EXPECT_TRUE(Act(v, "any")->GetEnabled());
  EXPECT_EQ(Act(v, "any")->Context(), nullptr);
  EXPECT_FALSE(Act(v, "onA")->GetEnabled());
  EXPECT_EQ(v->ContextActions().size(), 4u);

  // Two matching a elements: the earliest added wins; c matches its own.
  auto bookmark = [this](const std::string& Path) {
    Doc->DocAccessPath(Path);
    TNyBookmark b = Doc->XBookmark();
    Doc->DocRelease();
    return b;
  };
  // "second" is added before "first", so it is the one that wins for onA.
  v->AddContextElement("second", bookmark("/data/a[@id='2']"), Doc);
  v->AddContextElement("first", bookmark("/data/a[@id='1']"), Doc);
  v->AddContextElement("c", bookmark("/data/c"), Doc);
  // A stale element is skipped and leaves the cursor balanced.
  {
    TNyDocument other(NyUnownedOwner);
    other.SetXmlString("<data><a/></data>");
    other.DocAccessPath("/data/a");
    TNyBookmark gone = other.XBookmark();
    other.DocRelease();
    // The bookmarked node is deleted after bookmarking, which makes the element stale.
    other.DeletePath("/data/a");
    v->AddContextElement("gone", gone, &other);
    v->UpdateActions();
    EXPECT_EQ(other.StackLevel(), 0);
  }
  EXPECT_EQ(Doc->StackLevel(), 0);
  EXPECT_TRUE(Act(v, "onA")->GetEnabled());
  ASSERT_NE(Act(v, "onA")->Context(), nullptr);
  EXPECT_EQ(Act(v, "onA")->Context()->Name, "second");
  EXPECT_EQ(Act(v, "onC")->Context()->Name, "c");

  // The handler sees the context node as current; a caller's own pushed
  // context survives.
  Doc->DocAccessPath("/data/c");
  EXPECT_TRUE(v->ExecuteAction("ctx"));
  // The handler saw the context element "second", the a with id 2, as its current node.
  EXPECT_EQ(gLog, (std::vector<std::string>{"at /data/a"}));
  EXPECT_EQ(Doc->StackLevel(), 1);
  EXPECT_EQ(Doc->XNamePath(), "/data/c");
  Doc->DocRelease();
  // ClearContext ran: nothing is enabled by context any more.
  EXPECT_TRUE(v->ContextElements().empty());
  EXPECT_EQ(Act(v, "onA")->Context(), nullptr);
  v->UpdateActions();
  EXPECT_FALSE(Act(v, "onA")->GetEnabled());
}

TEST_F(Interfaces, HandlerErrorsPassOnAndLeaveNothingBehind) {
  TNyInterface* v = NewView(
      "<interface><actions><action id='boom' category='edit' caption='Boom'><match>a</match></action>"
      "<action id='plain'/></actions></interface>",
      "procedure On_boom_Execute(A: TAction); export; begin Fail('bad'); end;\n"
      "procedure On_plain_Execute(A: TAction); export; begin Fail('worse'); end;\nbegin end.");
  Doc->DocAccessPath("/data/a[@id='1']");
  v->AddContextElement("a", Doc->XBookmark(), Doc);
  Doc->DocRelease();
  // Context actions are listed as "category|caption", each line carrying the action as its object.
  TStringList lines;
  v->ListContextActions(&lines);
  EXPECT_EQ(lines.GetTextStr(), "edit|Boom\r\n");
  EXPECT_EQ(lines.GetObject(0), v->FindAction("boom"));
  Traces.clear();
  // The script's error reaches the caller. Afterwards the cursor stack, the context and the wait
  // cursor are all back to rest, and no "enda" timing line was written.
  EXPECT_NE(ErrorOf([&] { v->ExecuteAction("boom"); }).find("bad"), std::string::npos);
  EXPECT_EQ(Doc->StackLevel(), 0);
  EXPECT_TRUE(v->ContextElements().empty());
  EXPECT_EQ(nyWaitCursorCurrent(), TNyCursor::crDefault);
  EXPECT_EQ(TraceCount("enda"), 0);
  EXPECT_NE(ErrorOf([&] { v->ExecuteAction("plain"); }).find("worse"), std::string::npos);
  EXPECT_EQ(nyWaitCursorCurrent(), TNyCursor::crDefault);
  // An action whose owner is no view cannot run a handler.
  TNyAction stray(nullptr);
  // An action owned by no view cannot run a handler and fails with this message.
  EXPECT_EQ(ErrorOf([&] { stray.ExecuteHandler(&stray); }), "Invalid class typecast");
}

TEST_F(Interfaces, HandlersUpTheChain) {
  // The parent view's script holds On_up_Execute. The child view finds it by going up to its
  // owner.
  auto* parent = new TNyInterface(NyUnownedOwner);
  parent->SetScriptSource(std::string("program p;\n") + kUses +
                          "procedure On_up_Execute(A: TAction); export; begin Log('up'); "
                          "end;\nbegin end.");
  parent->RunScript(true);
  TNyInterface* v = NewView(
      "<interface><actions><action id='open'/><action id='up'/><action id='nothing'/>"
      "<action id='named'><handler>Mine</handler></action></actions></interface>",
      "procedure On_open_Execute(A: TAction); export; begin Log('open'); end;\n"
      "procedure Mine(A: TAction); export; begin Log('mine'); end;\nbegin end.",
      parent);
  // Handlers are found by the default name On_<id>_Execute, up the owner chain, or by the handler
  // element. An unknown id answers false.
  EXPECT_TRUE(v->ExecuteAction("open"));
  EXPECT_TRUE(v->ExecuteAction("up"));
  EXPECT_TRUE(v->ExecuteAction("named"));
  EXPECT_FALSE(v->ExecuteAction("unknown"));
  EXPECT_EQ(gLog, (std::vector<std::string>{"open", "up", "mine"}));
  Traces.clear();
  // An action with no handler still answers true, and it traces its search and its timing.
  EXPECT_TRUE(v->ExecuteAction("nothing"));
  ASSERT_EQ(Traces.size(), 3u);
  // The trace hook gets the lines without their nesting sign.
  EXPECT_EQ(Traces[0], "actionHandler On_nothing_Execute");
  EXPECT_EQ(Traces[1], "...no (EXPORTed) handler");
  // The timing line starts with "enda " and ends in "ms".
  EXPECT_EQ(Traces[2].rfind("enda ", 0), 0u);
  EXPECT_EQ(Traces[2].substr(Traces[2].size() - 2), "ms");
  EXPECT_EQ(nyWaitCursorCurrent(), TNyCursor::crDefault);
  TObject::Free(parent);
}

TEST_F(Interfaces, LoadingValuesAndErrors) {
  // a1's priority of -5 loads as 0 and a2's 65535 is kept. a1's first shortcut becomes the main
  // one, "none" is dropped, and the rest become secondary. A numeric shortcut attribute is taken
  // as the key value. The action with an empty id is not created, so the list holds 2.
  TNyInterface* v = NewView(
      "<interface><actions><action id='a1' caption='One' priority='-5'><hint>H</hint><param>p</param>"
      "<category>cat</category><help>topic</help><shortcut>Ctrl+F4</shortcut><shortcut>Shift+Del</shortcut>"
      "<shortcut>none</shortcut></action><action id='a2' priority='65535' shortcut='113'/>"
      "<action id=''/></actions></interface>");
  TNyAction* a1 = Act(v, "a1");
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1->GetCaption(), "One");
  EXPECT_EQ(a1->GetHint(), "H");
  EXPECT_EQ(a1->GetParam(), "p");
  EXPECT_EQ(a1->GetCategory(), "cat");
  EXPECT_EQ(a1->GetHelpKeyword(), "topic");
  EXPECT_EQ(a1->GetHelpType(), THelpType::htKeyword);
  EXPECT_EQ(a1->GetPriority(), 0);
  EXPECT_EQ(a1->GetShortCut(), scCtrl | 0x73);
  EXPECT_EQ(a1->SecondaryShortCuts().GetTextStr(), "Shift+Del\r\n");
  EXPECT_EQ(Act(v, "a2")->GetPriority(), 65535);
  EXPECT_EQ(Act(v, "a2")->GetShortCut(), 113);
  EXPECT_EQ(List->ActionCount(), 2);

  // Bad id, duplicate id, priority out of range: the earlier actions stay.
  auto load = [&](const std::string& Actions) {
    return ErrorOf([&] { NewView("<interface><actions>" + Actions + "</actions></interface>"); });
  };
  // Ids starting with a digit fail. So do ids that repeat one already loaded, even when they
  // differ only in case. A priority of 70000 fails with a range error.
  EXPECT_NE(load("<action id='ok'/><action id='1bad'/>"), "");
  EXPECT_NE(load("<action id='ok'/><action id='OK'/>"), "");
  EXPECT_EQ(load("<action id='ok'/><action id='big' priority='70000'/>"), "Range check error");
  // Each failing load keeps its first action: 2 + 3 = 5.
  EXPECT_EQ(List->ActionCount(), 5);  // a1, a2 and each view's "ok"
  // Loading again replaces the view's own actions only.
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString("<interface><actions><action id='z'/></actions></interface>");
  d.DocAccessRoot();
  // Reloading v removes a1 and a2 and adds z, so the list goes from 5 to 5 - 2 + 1 = 4.
  v->LoadActions(&d);
  EXPECT_EQ(v->FindAction("a1"), nullptr);
  EXPECT_NE(v->FindAction("z"), nullptr);
  EXPECT_EQ(List->ActionCount(), 4);
}

TEST_F(Interfaces, LinkedViewsFindActions) {
  // The desktop's list holds a plain TAction FileExit as well as the desktop view's own actions.
  TActionList deskList(nullptr);
  auto* plain = new TAction(&deskList);
  plain->SetName("FileExit");
  plain->SetActionList(&deskList);
  auto* desk = new TNyInterface(NyUnownedOwner);
  desk->SetName("desktop");
  desk->SetActionList(&deskList);
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString("<interface><actions><action id='deskact'/><link>view2</link></actions></interface>");
  d.DocAccessRoot();
  desk->LoadActions(&d);
  // The link text " desktop " is trimmed before it is matched.
  TNyInterface* v = NewView("<interface><actions><action id='own'/><link> desktop </link></actions></interface>");
  v->SetName("view2");  // the desktop links back: no endless walk
  // Lookup is without case, follows links in both directions, and also finds plain actions in a
  // linked view's list.
  EXPECT_EQ(v->FindAction("fileexit"), plain);
  EXPECT_EQ(v->FindAction("DESKACT")->Name(), "deskact");
  EXPECT_EQ(v->FindAction("nowhere"), nullptr);
  EXPECT_EQ(v->FindAction(""), nullptr);
  EXPECT_EQ(desk->FindAction("own")->Name(), "own");
  TObject::Free(desk);
}

TEST_F(Interfaces, SubModulesAreViews) {
  // The root module names the sub module. The sub module brings an interface with a right, and an
  // inline script kept inside an XML comment.
  Files["root.xml"] = "<module><modules><module id='sub' path='sub.xml'/></modules></module>";
  Files["sub.xml"] =
      "<module><interface><access>right</access><actions><action id='go'/></actions></interface>"
      "<inlinescript><!--program sub; uses NyInterface, NyIfTestHost;\n"
      "begin if TNyInterface(Module('self')).Access['right'] then Log('has right'); end.--></inlinescript></module>";
  auto* root = new TNyModule(NyUnownedOwner);
  root->LoadFromFile("root.xml");
  auto* sub = dynamic_cast<TNyInterface*>(Module("sub"));
  ASSERT_NE(sub, nullptr);
  // The sub module is a view holding its interface's right. Its script, run at load, saw that
  // right.
  EXPECT_TRUE(sub->HasAccess("right"));
  EXPECT_EQ(gLog, (std::vector<std::string>{"has right"}));
  // Without a frame's list the view keeps its actions itself.
  EXPECT_EQ(sub->ActionList(), nullptr);
  ASSERT_NE(sub->FindAction("go"), nullptr);
  // An action with no rules is enabled.
  EXPECT_TRUE(dynamic_cast<TNyAction*>(sub->FindAction("GO"))->GetEnabled());
  TObject::Free(root);
}

TEST_F(Interfaces, ScriptsReachActions) {
  TNyInterface* v = NewView(
      "<interface><access>adm</access><actions><action id='act' caption='Cap'><param>pp</param>"
      "<access><requires>adm</requires></access></action></actions></interface>",
      "function Probe: String; export; var a: TAction; v: TNyInterface;\n"
      "begin v := TNyInterface(Module('self')); a := v.Actions['act'];\n"
      "Result := a.Caption + '|' + a.Param + '|' + a.Why + '|' + a.AccessValues['adm'] + '|' + a.DocumentPath;\n"
      "a.Handler := 'H2'; nySetParam(a, 'q'); Result := Result + '|' + nyGetParam(a) + '|' + a.Handler;\n"
      "if a.Document <> nil then Result := Result + '|doc'; end;\n"
      "procedure H2(A: TAction); export; begin Log('h2'); end;\nbegin end.");
  v->UpdateActions();
  // A span of length 0 passes no arguments to Probe.
  const TNyVariant none[1];
  TNyVariant r = v->Execute("Probe", TNyVariant::OfString(""), std::span<const TNyVariant>(none, 0));
  EXPECT_EQ(r.Str, "Cap|pp|adm|true|/data|q|H2|doc");
  // The script changed the handler to H2, so executing the action runs H2.
  EXPECT_TRUE(v->ExecuteAction("act"));
  EXPECT_EQ(gLog, (std::vector<std::string>{"h2"}));
}

// A client that shows its action while Shown is true.
class ShowLink : public TBasicActionLink {
 public:
  bool Shown = true;
  int Changes = 0;
  bool ShowsAction() const override { return Shown; }
  void Changed() override { ++Changes; }
};

TEST_F(Interfaces, IdleUpdateAndUnlinking) {
  int updates = 0, hidden = 0;
  auto* a = new TAction(nullptr);
  a->OnUpdate = TActionEvent([&](TObject*) { ++updates; });
  auto* b = new TAction(nullptr);
  b->OnUpdate = TActionEvent([&](TObject*) { ++hidden; });
  ShowLink la, lb;
  la.SetAction(a);
  lb.SetAction(b);
  // b's only client shows nothing, so b's OnUpdate must never run.
  lb.Shown = false;
  // Every idle pass, nested ones included.
  int ticks = 0;
  bool nestedDone = false;
  // The first tick starts a nested modal run until 3 updates. Idle updates must keep coming inside
  // it, and the outer run continues until 5.
  auto t1 = Loop->addTimer(10, [&] {
    if (++ticks == 1) nestedDone = Loop->runModal([&] { return updates >= 3; });
  });
  // A second, faster timer keeps the loop ticking between the 10-unit ticks.
  auto t2 = Loop->addTimer(7, [] {});
  Loop->runModal([&] { return updates >= 5; });
  Loop->removeTimer(t1);
  Loop->removeTimer(t2);
  EXPECT_TRUE(nestedDone);
  EXPECT_GE(updates, 5);
  EXPECT_EQ(hidden, 0);
  // Freeing the action unlinks its clients.
  const int before = la.Changes;
  // Freeing an action clears its client's link and notifies the client once.
  TObject::Free(a);
  EXPECT_EQ(la.Action(), nullptr);
  EXPECT_EQ(la.Changes, before + 1);
  TObject::Free(b);
  EXPECT_EQ(lb.Action(), nullptr);
}

}  // namespace
}  // namespace ny
