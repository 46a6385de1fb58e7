// Modules: calls by name and up the chain, module documents, timers on the
// manual clock, completions in the idle pass (also closed from workers and
// after their module went), and restarts of a running module's ancestor.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "platform/loop/HeadlessLoop.h"
#include "scripting/nyModules.h"
#include "tests/support/ErrorOf.h"
#include "scripting/nySeScripts.h"

namespace ny {
namespace {

using test::ErrorOf;

std::vector<std::string> gLog;
HeadlessLoop* gLoop = nullptr;

// What the test scripts call: a log, and a nested loop that runs until the
// log has N lines.
class TNyModTestHost : public TNyObject {
  NY_OBJECT(TNyModTestHost)
 public:
  explicit TNyModTestHost(TComponent* AOwner) : TNyObject(AOwner) {}
  static void Log(const std::string& S) { gLog.push_back(S); }
  // Asks for an idle pass and posts one more log line, then waits.
  static void WaitFor(std::int32_t N) {
    nyPostModulesIdle();
    gLoop->post([] { gLog.push_back("posted"); });
    gLoop->runModal([N] { return static_cast<std::int32_t>(gLog.size()) >= N; });
  }
  static void Fail(const std::string& S) { throw Exception(S); }
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&Log>(Class, "Log", "procedure Log(const S: String);");
    RegisterScriptFunction<&WaitFor>(Class, "WaitFor", "procedure WaitFor(N: Integer);");
    RegisterScriptFunction<&Fail>(Class, "Fail", "procedure Fail(const S: String);");
  }
};
const TNyClassInfo& TNyModTestHost::StaticClassInfo() {
  static TNyClassInfo c("TNyModTestHost", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyModTestHost>,
                        &TNyModTestHost::RegisterDeclarations);
  return c;
}

const char* kUses = "uses NyModule, NyModTestHost;\n";

class Modules : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.clear();
    RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyModTestHost::StaticClassInfo()});
    InitSeScripts();
    InitModules();
    InitCommonWait();
    SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([this](const std::string& URL, bool) {
              auto it = Files.find(URL);
              if (it == Files.end()) throw Exception("Document " + URL + " not found");
              return it->second;
            }));
    SetHook(&NyHooks::TraceOutputHook, TNyTraceProc([](const std::string& Text, int) { Traces.push_back(Text); }));
    Loop = std::make_unique<HeadlessLoop>(&Clock);
    gLoop = Loop.get();
    SetMainEventLoop(Loop.get());
  }
  void TearDown() override {
    DoneModules();
    EXPECT_TRUE(nyModuleList().empty());
    DoneCommonWait();
    SetMainEventLoop(nullptr);
    Loop.reset();
    gLoop = nullptr;
    SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL());
    SetHook(&NyHooks::TraceOutputHook, TNyTraceProc());
    Traces.clear();
    DoneSeScripts();
  }
  // A module with its script run to its end (the script stays loaded).
  TNyModule* NewModule(const std::string& Body, TComponent* Owner = NyUnownedOwner) {
    auto* m = new TNyModule(Owner);
    if (!Body.empty()) {
      m->SetScriptSource("program " + m->Name() + ";\n" + kUses + Body);
      m->RunScript(true);
    }
    return m;
  }
  bool Traced(const std::string& Part) const {
    for (const auto& t : Traces)
      if (t.find(Part) != std::string::npos) return true;
    return false;
  }
  std::map<std::string, std::string> Files;
  static inline std::vector<std::string> Traces;
  ManualClock Clock;
  ScopedClock UseClock{Clock};
  std::unique_ptr<HeadlessLoop> Loop;
};

TEST_F(Modules, CallsByNameAndUpTheChain) {
  TNyModule* grand = NewModule(
      "function Twice(X: Integer): Integer; export; begin Result := 2 * X; end;\n"
      "function Shout(S: String): String; export; begin Result := S + '!'; end;\nbegin end.");
  auto* parent = new TNyModule(grand);  // no script
  TNyModule* child = NewModule("function Own: Integer; export; begin Result := 7; end;\nbegin end.", parent);
  const TNyVariant five = TNyVariant::OfInt(5);
  const TNyVariant args[] = {TNyVariant::OfInt(21)};

  // The table of names: default for an unknown module, a target by id.
  EXPECT_EQ(child->Execute("Unknown.Proc", five, {}).Int, 5);
  EXPECT_EQ(child->RunProcIndex(), -1);
  EXPECT_EQ(child->Execute(grand->Name() + ".Twice", five, args).Int, 42);
  EXPECT_EQ(grand->Execute("Twice", five, args).Int, 42);
  EXPECT_EQ(child->Execute(" Self .Own", five, {}).Int, 7);
  EXPECT_EQ(parent->Execute("Own", five, {}).Int, 5);  // no script: the default, silently
  EXPECT_EQ(ErrorOf([&] { child->Execute("Proc", five, {}); }),
            "Cannot find exported function \"" + child->Name() + ".Proc\"");

  // "${Self}" stands for the calling module's name.
  TNyModule* buddy = NewModule("function Own: Integer; export; begin Result := 9; end;\nbegin end.");
  buddy->SetName(child->Name() + "_buddy");
  EXPECT_EQ(child->Execute("${Self}_buddy.Own", five, {}).Int, 9);

  // Up the chain: found in the grandparent, with its procedure number.
  TNyVariant r;
  TNyVariant shoutArgs[] = {TNyVariant::OfString("hey")};
  child->ExecuteInChain("Shout", TNyVariant::OfString("none"), r, shoutArgs);
  EXPECT_EQ(r.Str, "hey!");
  TNyVariant direct = TNyVariant::OfString("");
  const int index = grand->Script()->CallFunction("Shout", direct, shoutArgs);
  EXPECT_GE(index, 0);
  EXPECT_EQ(child->RunProcIndex(), index);
  child->ExecuteInChain("Nowhere", TNyVariant::OfString("none"), r, {});
  EXPECT_EQ(r.Str, "none");
  EXPECT_EQ(child->RunProcIndex(), -1);

  // Items and Count see owned modules only.
  EXPECT_EQ(grand->Count(), 1);
  EXPECT_EQ(grand->GetItems("0"), parent);
  EXPECT_EQ(grand->GetItems(parent->Name()), parent);
  EXPECT_EQ(grand->GetItems("1"), nullptr);
  EXPECT_EQ(Module(child->Name()), child);
  EXPECT_EQ(Module("self"), nullptr);  // no script running
}

TEST_F(Modules, ModuleDocumentsMakeSubModulesScriptsAndTimers) {
  Files["sub.xml"] = "<sub><script path=\"sub.pas\"/></sub>";
  Files["sub.pas"] = std::string("program Sub;\n") + kUses + "begin Log('sub ran'); end.";
  Files["top.xml"] =
      "<top><modules><module id=\"kid\" path=\"sub.xml\"/></modules><debug>false</debug>"
      "<timers><timer id=\"fast\"><interval>10</interval></timer><timer><interval>25</interval></timer>"
      "<timer id=\"bad\"><interval>30</interval><handler> Missing </handler></timer></timers>"
      "<inlinescript><!--\nprogram Top;\nuses NyModule, NyModTestHost;\n"
      "var Fast: Integer;\n"
      "function On_fast_Tick: Boolean; export; begin Fast := Fast + 1; Log('fast ' + IntToStr(Fast)); "
      "Result := True; end;\n"
      "function On_timer1_Tick: Boolean; export; begin Log('unnamed'); Result := False; end;\n"
      "function Kid: String; export; begin Result := Module('self').Items['kid'].Id; end;\n"
      "begin Log('top ran'); end.\n--></inlinescript></top>";
  TNyModule* top = NewModule("");
  top->LoadFromFile("top.xml");
  ASSERT_EQ(gLog.size(), 2u);
  EXPECT_EQ(gLog[0], "sub ran");
  EXPECT_EQ(gLog[1], "top ran");
  EXPECT_EQ(top->Execute("Kid", TNyVariant::OfString(""), {}).Str, "kid");
  ASSERT_EQ(top->Timers().size(), 3u);
  EXPECT_EQ(top->Timers()[1]->Name(), "");
  EXPECT_EQ(top->Timers()[1]->Handler(), "On_timer1_Tick");
  EXPECT_EQ(top->Timers()[2]->Handler(), "Missing");

  // On the manual clock: the fast timer keeps firing, the unnamed one too
  // (its False does not stop it); the missing handler fires once and stops.
  gLog.clear();
  const std::int64_t start = Clock.now();
  Loop->runModal([&] { return Clock.now() >= start + 100; });
  int fast = 0, unnamed = 0;
  for (const auto& l : gLog) {
    fast += l.rfind("fast ", 0) == 0;
    unnamed += l == "unnamed";
  }
  EXPECT_GE(fast, 9);
  EXPECT_GE(unnamed, 3);
  EXPECT_FALSE(top->Timers()[2]->Enabled());
  EXPECT_TRUE(top->Timers()[0]->Enabled());
  EXPECT_TRUE(Traced("Timer aborted due to error:\r\n"));
  EXPECT_TRUE(Traced("Cannot find exported function"));
}

// An error in a document's inline script names the document's file and the
// line an editor of it shows, beside the script's own row: the script is
// cut out of the file (here in two pieces), so the two differ.
TEST_F(Modules, InlineScriptErrorsNameTheFileAndItsLine) {
  Files["lines.xml"] =
      "<lines>\n"                            // 1
      "<inlinescript><!--\n"                 // 2
      "program Lines;\n"                     // 3
      "--></inlinescript>\n"                 // 4
      "<other/>\n"                           // 5
      "<inlinescript>\n"                     // 6
      "  <!--\n"                             // 7
      "procedure P; begin\n"                 // 8
      "  X := 1;\n"                          // 9
      "end;\n"                               // 10
      "begin end.\n"                         // 11
      "--></inlinescript></lines>\n";
  TNyModule* m = NewModule("");
  const std::string error = ErrorOf([&] { m->LoadFromFile("lines.xml"); });
  EXPECT_NE(error.find("program Lines(6/"), std::string::npos) << error;
  EXPECT_NE(error.find(") lines.xml(9):\r\n"), std::string::npos) << error;
  EXPECT_NE(error.find("Unknown identifier 'X'"), std::string::npos) << error;
  // A script of its own file keeps its plain position line.
  TNyModule* plain = NewModule("");
  plain->SetScriptSource("program Plain;\nbegin\n  Y := 2;\nend.\n");
  const std::string own = ErrorOf([&] { plain->RunScript(true); });
  EXPECT_NE(own.find("program Plain(3/"), std::string::npos) << own;
  EXPECT_EQ(own.find(".xml("), std::string::npos) << own;
}

TEST_F(Modules, CompletionsAreDeliveredOnceAndFreed) {
  TNyModule* m = NewModule(
      "procedure Done(Id: String; Binary: Boolean; Context: TNyContext; Completion: TNyCompletion); export;\n"
      "begin Log(Id + '=' + Completion.ResultValue + '/' + Completion.ErrorValue); end;\n"
      "procedure Boom(Id: String; Binary: Boolean; Context: TNyContext; Completion: TNyCompletion); export;\n"
      "begin Fail('boom ' + Id); end;\n"
      "procedure Nested(Id: String; Binary: Boolean; Context: TNyContext; Completion: TNyCompletion); export;\n"
      "begin Log('nested ' + Id); WaitFor(2); end;\nbegin end.");
  // Two closed in one context before the pass: both delivered, the context
  // freed.
  TNyCompletion* a = m->InitCompletion("a", "Done", "", 0);
  TNyContext* ctx = a->Context();
  ctx->InitCompletion("b", "Done", "", 0);
  EXPECT_TRUE(m->CloseCompletion("a", false, "x", ""));
  EXPECT_TRUE(ctx->CloseCompletion("b", false, "y", "e"));
  EXPECT_FALSE(m->CloseCompletion("c", false, "", ""));
  ProcessModulesIdle();
  ASSERT_GE(gLog.size(), 2u);
  EXPECT_EQ(gLog[0], "a=x/");
  EXPECT_EQ(gLog[1], "b=y/e");
  EXPECT_TRUE(m->Contexts().empty());

  // KeepAlive keeps an emptied context.
  gLog.clear();
  TNyCompletion* k = m->InitCompletion("k", "Done", "", 0);
  k->Context()->SetKeepAlive(true);
  k->Close("kept", "");
  ProcessModulesIdle();
  EXPECT_EQ(gLog.front(), "k=kept/");
  ASSERT_EQ(m->Contexts().size(), 1u);
  TObject::Free(m->Contexts().front());

  // A raising handler still frees its completion; the error passes on.
  m->InitCompletion("r", "Boom", "", 0)->Close("", "");
  EXPECT_EQ(ErrorOf([] { ProcessModulesIdle(); }).find("boom r") != std::string::npos, true);
  ASSERT_EQ(m->Contexts().size(), 1u);
  EXPECT_EQ(m->Contexts().front()->ComponentCount(), 1);  // its document only
  ProcessModulesIdle();  // the emptied context goes in the next pass
  EXPECT_TRUE(m->Contexts().empty());

  // A handler waiting in a nested loop: the pass asked for meanwhile runs
  // after it, and the completion is delivered once.
  gLog.clear();
  m->InitCompletion("n", "Nested", "", 0)->Close("", "");
  ProcessModulesIdle();
  Loop->processPending();
  EXPECT_EQ(gLog, (std::vector<std::string>{"nested n", "posted"}));
  EXPECT_TRUE(m->Contexts().empty());

  // A missing handler is only traced.
  m->InitCompletion("h", "NoSuch", "", 0)->Close("", "");
  ProcessModulesIdle();
  EXPECT_TRUE(Traced("Completion handler not found \"NoSuch\""));
}

TEST_F(Modules, TimeOutsAreDeliveredOnceAndLateClosesChangeNothing) {
  TNyModule* m = NewModule(
      "procedure Done(Id: String; Binary: Boolean; Context: TNyContext; Completion: TNyCompletion); export;\n"
      "begin Log(Id + ':' + Completion.ErrorValue); end;\nbegin end.");
  TNyCompletion* c = m->InitCompletion("t", "Done", "", 100);
  const auto state = c->State();
  ProcessModulesIdle();  // before the deadline: nothing, and the deadline stays
  EXPECT_TRUE(gLog.empty());
  EXPECT_EQ(c->GetTimeout(), 100);
  Clock.advance(150);
  ProcessModulesIdle();
  ASSERT_EQ(gLog.size(), 1u);
  EXPECT_EQ(gLog[0], "t:ERROR: Timeout on completion");
  EXPECT_TRUE(m->Contexts().empty());
  EXPECT_FALSE(state->Close("late", "", false));
  EXPECT_EQ(ErrorOf([&] { m->InitCompletion("big", "Done", "", 2147483648u); }), "Range check error");
}

TEST_F(Modules, WorkersCloseCompletionsAndLateClosesAreHarmless) {
  TNyModule* m = NewModule(
      "procedure Done(Id: String; Binary: Boolean; Context: TNyContext; Completion: TNyCompletion); export;\n"
      "begin Log(Id + '=' + Completion.ResultValue); end;\nbegin end.");
  // A native asynchronous method closes its completion on a worker thread.
  TNyCompletion* c = m->InitCompletion("w", "Done", "", 0);
  auto* worker = new TNyModTestHost(NyUnownedOwner);
  const auto state = c->State();
  worker->SetAsyncMethod(TAsyncMethod([state] { state->Close("from worker", "", true); }));
  c->Run(worker);
  Loop->runModal([] { return !gLog.empty(); });
  EXPECT_EQ(gLog.front(), "w=from worker");

  // A script procedure is refused before any thread starts.
  TNyCompletion* s = m->InitCompletion("s", "Done", "", 0);
  worker->SetAsyncMethod(TAsyncMethod::Script(ScriptProcRef{1, 1}));
  EXPECT_NE(ErrorOf([&] { s->Run(worker); }).find("worker thread"), std::string::npos);
  TObject::Free(worker);

  // The module goes first; a worker closing afterwards changes nothing.
  const auto orphan = s->State();
  TObject::Free(m);
  std::atomic<bool> closed{true};
  std::thread([&] { closed = orphan->Close("late", "", false); }).join();
  EXPECT_FALSE(closed);
  Loop->processPending();
}

TEST_F(Modules, RestartingARunningAncestorDefersItsFree) {
  Files["fresh.xml"] = std::string("<fresh><inlinescript><!--\nprogram Fresh;\n") + kUses +
                       "begin Log('fresh'); end.\n--></inlinescript></fresh>";
  TNyModule* top = NewModule("begin end.");
  top->SetName("top");
  TNyModule* kid = NewModule(
      "function Go: Boolean; export; begin Module('self').RestartModule('top', 'fresh.xml'); "
      "Log('still here'); Result := True; end;\nbegin end.",
      top);
  EXPECT_TRUE(kid->Execute("Go", TNyVariant::OfInt(0), {}).Int != 0);
  EXPECT_EQ(gLog, (std::vector<std::string>{"fresh", "still here"}));
  // The old top is off the list; the new one answers to its name.
  TNyModule* now = Module("top");
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now, top);
  nyFreeDeferred();
  EXPECT_EQ(Module("top"), nullptr);  // the new one was the old top's grandchild
}

TEST_F(Modules, OnIdleIsNotAskedAgainOnceMissing) {
  TNyModule* with = NewModule("procedure On_Idle; export; begin Log('idle'); end;\nbegin end.");
  TNyModule* without = NewModule("begin end.");
  ProcessModulesIdle();
  ProcessModulesIdle();
  EXPECT_EQ(gLog.size(), 2u);
  EXPECT_TRUE(with->CallOnIdle());
  EXPECT_FALSE(without->CallOnIdle());
  without->SetScriptSource("program Later;\nuses NyModTestHost;\nprocedure On_Idle; export; begin Log('late'); end;\n"
                           "begin end.");
  without->RunScript(true);
  ProcessModulesIdle();
  EXPECT_EQ(gLog.size(), 3u);
}

TEST_F(Modules, OwnersAreChecked) {
  auto* plain = new TComponent(nullptr);
  EXPECT_EQ(ErrorOf([&] { new TNyContext(plain); }), "TNyContext out of TNyModule");
  EXPECT_EQ(ErrorOf([&] { new TNyCompletion(plain); }), "TNyCompletion out of TNyContext");
  EXPECT_EQ(plain->ComponentCount(), 0);
  TObject::Free(plain);
}

}  // namespace
}  // namespace ny

namespace ny {
namespace {

TEST_F(Modules, ScriptContextsAreMadeSelectedAndLetGoForTheIdlePass) {
  TNyModule* m = NewModule(
      "var Name: String;\n"
      "function Make: String; export;\n"
      "begin Name := CreateContext; Context.XmlString := '<ctx>' + Name + '</ctx>'; Result := Name; end;\n"
      "function Peek(Id: String): String; export;\n"
      "begin AccessContext(Id); if Context = nil then Result := 'nil' else Result := Context.XmlString; end;\n"
      "function Drop(Id: String): String; export;\n"
      "begin AccessContext(Id); DestroyContext; if Context = nil then Result := 'nil' else Result := 'kept'; end;\n"
      "begin end.");
  const TNyVariant none = TNyVariant::OfString("");
  const std::string first = m->Execute("Make", none, {}).Str;
  const std::string second = m->Execute("Make", none, {}).Str;
  EXPECT_FALSE(first.empty());
  EXPECT_NE(first, second);
  ASSERT_EQ(m->Contexts().size(), 2u);
  EXPECT_TRUE(m->Contexts()[0]->GetKeepAlive());

  auto call = [&](const char* Proc, const std::string& Id) {
    const TNyVariant args[] = {TNyVariant::OfString(Id)};
    return m->Execute(Proc, none, args).Str;
  };
  EXPECT_NE(call("Peek", first).find("<ctx>" + first + "</ctx>"), std::string::npos);
  EXPECT_NE(call("Peek", second).find(second), std::string::npos);
  // An unknown name selects none, and says so.
  EXPECT_EQ(call("Peek", "nope"), "nil");
  EXPECT_TRUE(Traced("Context nope not found"));
  EXPECT_EQ(m->Script()->ContextDocument, nullptr);

  // Destroyed: none current, still there until the idle pass frees it.
  EXPECT_EQ(call("Drop", first), "nil");
  EXPECT_EQ(m->Contexts().size(), 2u);
  ProcessModulesIdle();
  ASSERT_EQ(m->Contexts().size(), 1u);
  EXPECT_EQ(call("Peek", first), "nil");
  EXPECT_NE(call("Peek", second).find(second), std::string::npos);

  // The current context freed under the script: its document is not kept.
  ASSERT_NE(m->Script()->ContextDocument, nullptr);
  TObject::Free(m->Contexts()[0]);
  EXPECT_EQ(m->Script()->ContextDocument, nullptr);
  // A name is never used again.
  const std::string third = m->Execute("Make", none, {}).Str;
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
  TObject::Free(m);
}

}  // namespace
}  // namespace ny
