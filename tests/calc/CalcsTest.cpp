// Calculations run by real scripts in idle slices on the manual clock: rules
// and the value cache, log entries, progress levels, errors inside a slice,
// events, nested idle passes and modelling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/nyCalcs.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "scripting/nyModules.h"
#include "scripting/nyMultiEqus.h"
#include "scripting/nyProxys.h"
#include "scripting/nySeScripts.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::ErrorOf;

// What the calculation scripts call besides their calculation.
class TNyCalcTestHost : public TNyObject {
  NY_OBJECT(TNyCalcTestHost)
 public:
  explicit TNyCalcTestHost(TComponent* AOwner) : TNyObject(AOwner) {}
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&Advance>(Class, "HostAdvance", "procedure HostAdvance(Ms: Integer);");
    RegisterScriptFunction<&NestedIdle>(Class, "HostIdle", "procedure HostIdle;");
    RegisterScriptFunction<&Note>(Class, "HostNote", "procedure HostNote(const S: String);");
  }
  static void Advance(std::int32_t Ms) { Clock->advance(Ms); }
  // An idle pass inside a host call, as a modal wait runs one.
  static void NestedIdle() { IdleAllCalcs(); }
  static void Note(const std::string& S) { Notes.push_back(S); }
  static inline ManualClock* Clock = nullptr;
  static inline std::vector<std::string> Notes;
};
const TNyClassInfo& TNyCalcTestHost::StaticClassInfo() {
  static TNyClassInfo c("TNyCalcTestHost", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyCalcTestHost>,
                        &TNyCalcTestHost::RegisterDeclarations);
  return c;
}

class Calcs : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyMultiEqu::StaticClassInfo(),
                       &TNyCalcTestHost::StaticClassInfo()});
    InitSeScripts();
    InitProxys();
    InitModules();
    InitCalcs();
    TNyCalcTestHost::Clock = &Clock;
    TNyCalcTestHost::Notes.clear();
    Owner = new TComponent(nullptr);
  }
  void TearDown() override {
    TObject::Free(Owner);
    TNyCalcTestHost::Clock = nullptr;
    DoneModules();
    DoneSeScripts();
  }
  TNyCalc* NewCalc(const std::string& Body, const std::string& Declarations = "") {
    auto* c = new TNyCalc(Owner);
    c->SetSource("program Calc;\nuses NyCalc, NyCalcTestHost;\nvar Self: TNyCalc;" + Declarations + "\n" + Body);
    return c;
  }
  // Idle passes until the calculation is done; the number of passes.
  int RunToDone(TNyCalc* C) {
    int passes = 0;
    while (!C->Done() && passes < 10000) {
      IdleAllCalcs();
      ++passes;
    }
    return passes;
  }
  // The published log: "type|time|text" per entry.
  static std::vector<std::string> Logs(TNyCalc* C) {
    TNyDocument* d = C->OutputDocument();
    std::vector<std::string> out;
    d->DocAccessPath("/*/logs/log");
    for (; !d->EoF(); d->Next()) out.push_back(d->Attrs("", "type") + "|" + d->Values("time") + "|" + d->Values("text"));
    d->DocRelease();
    return out;
  }
  static std::vector<std::string> Texts(TNyCalc* C) {
    std::vector<std::string> out;
    for (const std::string& l : Logs(C)) out.push_back(l.substr(l.find('|', 2) + 1));
    return out;
  }

  ManualClock Clock;
  ScopedClock Scoped{Clock};
  TComponent* Owner = nullptr;
};

const char* const kRules =
    "<rules>"
    "<rule><name>dose</name><item><value>$(1)*$(2)</value></item></rule>"
    "<rule><name>w</name><local><value>5</value><set>w</set></local><item><value>$(w)</value></item></rule>"
    "<rule><name>empty</name><item><value/></item></rule>"
    "<rule><name>weight</name><item><bank>docin</bank><path>/patient/$(1)</path></item></rule>"
    "<rule><name>tmp</name><global><value>G$(1)</value><set>g</set></global><item><value>$(g)!</value></item></rule>"
    "<rule><name>it's \"q\"</name><item><value>quoted</value></item></rule>"
    "</rules>";

TEST_F(Calcs, RulesAreEvaluatedFromTheScriptAndTheirResultsAreCached) {
  TNyCalc* c = NewCalc(
      "begin\n"
      "  Self.Message('I', Self.RuleS['dose(70;2)', 'none']);\n"
      "  Self.Message('I', Self.RuleS['w', 'none']);\n"
      "  Self.Message('I', Self.RuleS['missing', 'd1'] + ',' + Self.RuleS['missing', 'd2']);\n"
      "  Self.Message('I', '[' + Self.RuleS['empty', 'd'] + ']');\n"
      "  Self.Message('I', IntToStr(Self.RuleI['weight(kg)', 0] + 1));\n"
      "  Self.Message('I', Self.RuleS['tmp(x)', '']);\n"
      "  Self.Message('I', Self.RuleS['it''s \"q\"', '']);\n"
      "end.");
  c->SetBanks("rules", kRules);
  c->InputDocument()->SetXmlString("<patient><kg>81</kg></patient>");
  c->Process();
  RunToDone(c);
  // A missing rule's default is kept under the rule's text like a result:
  // the second call answers the first one's default.
  EXPECT_EQ(Texts(c), (std::vector<std::string>{"70*2", "5", "d1,d1", "[]", "82", "Gx!", "quoted"}));

  ASSERT_NE(c->Cached("dose(70;2)"), nullptr);
  EXPECT_EQ(*c->Cached("dose(70;2)"), "70*2");
  ASSERT_NE(c->Cached("missing"), nullptr);
  EXPECT_EQ(*c->Cached("missing"), "d1");
  EXPECT_EQ(c->Cached("empty"), nullptr);  // an empty text is not kept
  // Cached texts are answered without the rules; another text is evaluated anew.
  c->SetBanks("rules", "<rules><rule><name>dose</name><item><value>$(1)/$(2)</value></item></rule></rules>");
  EXPECT_EQ(c->RuleS("dose(70;2)", ""), "70*2");
  EXPECT_EQ(c->RuleS("dose(80;2)", ""), "80/2");
  // Trimmed arguments, an empty one not stored, no ")": the missing
  // parameter reads as a path in DocTmp.
  EXPECT_EQ(c->RuleS("dose( 80 ; ;3", ""), "80/");
  c->CacheReset();
  EXPECT_EQ(c->RuleS("dose(70;2)", ""), "70/2");
  c->SetBanks("rules", "");
  EXPECT_EQ(c->RuleS("dose(90;2)", "no rules"), "no rules");
}

TEST_F(Calcs, BankValuesAreCachedByTheirWholeKey) {
  TNyCalc* c = NewCalc("begin end.");
  c->SetBanks("Lab", "<lab><k id=\"a=1\">4,5</k><d>1.2.2024</d></lab>");
  c->Process();
  EXPECT_EQ(c->GetBanks("LAB"), c->BankDocument("lab")->XmlString());
  EXPECT_EQ(c->BankDocument("DocIn"), c->DocIn());
  EXPECT_EQ(c->BankDocument("none"), nullptr);
  // A key holding "=" (a predicate) is found again.
  const std::string path = "/lab/k[@id='a=1']";
  EXPECT_EQ(c->ValueS("lab", path, "d"), "4,5");
  EXPECT_DOUBLE_EQ(c->ValueF("lab", path, 0), 4.5);
  c->BankDocument("lab")->SetXmlString("<lab><k id=\"a=1\">7</k></lab>");
  EXPECT_EQ(c->ValueS("lab", path, "d"), "4,5");
  EXPECT_EQ(c->ValueI("lab", "k", 0), 7);  // read directly, not cached
  EXPECT_EQ(c->ValueD("lab", "/lab/d", -1), -1);
  // A default is not kept for a later caller.
  EXPECT_EQ(c->ValueS("lab", "/lab/none", "first"), "first");
  EXPECT_EQ(c->ValueS("lab", "/lab/none", "second"), "second");
  EXPECT_EQ(c->ValueS("nobank", "/x", "dflt"), "dflt");
  EXPECT_EQ(c->ValueI("nobank", "/x", 3), 3);
  // An empty text leaves the name without a document; bad text is refused.
  c->SetBanks("lab", "");
  EXPECT_EQ(c->BankDocument("lab"), nullptr);
  EXPECT_EQ(c->GetBanks("lab"), "");
  EXPECT_NE(ErrorOf([&] { c->SetBanks("lab", "<unclosed>"); }), "");
  EXPECT_EQ(c->BankDocument("lab"), nullptr);
}

TEST_F(Calcs, MessagesAreLoggedWithTypeTimeAndText) {
  TNyCalc* c = NewCalc(
      "begin\n"
      "  HostAdvance(7);\n"
      "  Self.Message('w', '  warn ');\n"
      "  Self.Message('z', 'zed');\n"
      "  Self.Message('2', 'x');\n"
      "  Self.Message('', 'e');\n"
      "  HostAdvance(5);\n"
      "  Self.Message('i', 'info');\n"
      "end.");
  c->SetResultName("result");  // runs Process
  EXPECT_FALSE(c->Done());
  RunToDone(c);
  EXPECT_EQ(Logs(c), (std::vector<std::string>{"W|7|warn", "F|7|zed", "2|7|~~x", "F|7|e", "I|12|info"}));
  EXPECT_NE(c->OutputDocument()->XmlString().find(
                "<result><logs><log type=\"W\"><time>7</time><text>warn</text></log>"),
            std::string::npos);
  // Reset leaves the run done and the output as it was.
  c->Reset();
  EXPECT_TRUE(c->Done());
  EXPECT_EQ(c->DocOut()->XmlString().find("<log "), std::string::npos);
  EXPECT_EQ(Logs(c).size(), 5u);
}

TEST_F(Calcs, ProgressLevelsAnErrorInASliceAndTheEvents) {
  TNyCalc* c = NewCalc(
      "begin\n"
      "  S := '';\n"
      "  Self.ProgressStart(10); Self.ProgressAnimate(5); S := S + IntToStr(Self.Progress);\n"
      "  Self.ProgressAnimate(7); S := S + ' ' + IntToStr(Self.Progress);\n"
      "  Self.ProgressStart(2); Self.ProgressDelta(1); Self.ProgressDelta(1); S := S + ' ' + IntToStr(Self.Progress);\n"
      "  Self.ProgressEnd; S := S + ' ' + IntToStr(Self.Progress);\n"
      "  Self.ProgressEnd;\n"
      "  Self.ProgressStart(1); Self.ProgressDelta(1); Self.ProgressDelta(0); S := S + ' ' + IntToStr(Self.Progress);\n"
      "  Self.ProgressEnd; S := S + ' ' + IntToStr(Self.Progress);\n"
      "  Self.Message('I', S);\n"
      "  Self.ProgressEnd;\n"
      "  Self.Message('I', 'not reached');\n"
      "end.",
      " S: String;");
  std::vector<std::string> events;
  c->OnProgress = [&](TObject* Sender) {
    EXPECT_EQ(Sender, c);
    events.push_back("P" + std::to_string(c->GetProgress()));
  };
  c->OnDone = [&](TObject*) {
    events.push_back(std::string("D") + (c->Done() ? "done" : "running") + std::to_string(Logs(c).size()));
  };
  c->Process();
  RunToDone(c);
  const std::vector<std::string> logs = Logs(c);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], "I|0|0 50 60 70 99 100");
  EXPECT_EQ(logs[1].rfind("R|0|", 0), 0u);
  const std::string r = logs[1].substr(4);
  // The line break between the error and the messages (the document keeps
  // line feeds only).
  ASSERT_NE(r.find("\n"), std::string::npos);
  EXPECT_NE(r.find("Unbalanced ProgressStart/ProgressEnd"), std::string::npos) << r;
  // The script's messages follow the error's own text.
  EXPECT_NE(r.find("Unbalanced ProgressStart/ProgressEnd", r.find("Unbalanced") + 1), std::string::npos) << r;
  EXPECT_EQ(events, (std::vector<std::string>{"P50", "P60", "P70", "P0", "P99", "P100", "Ddone2"}));
  EXPECT_EQ(c->GetProgress(), 100);
  EXPECT_EQ(c->ProgressLevelCount(), 0);

  // Without an open level a step does nothing and an end is refused.
  c->ProgressDelta(5);
  c->ProgressAnimate(5);
  EXPECT_EQ(c->GetProgress(), 100);
  EXPECT_EQ(ErrorOf([&] { c->ProgressEnd(); }), "Unbalanced ProgressStart/ProgressEnd");
  c->SetProgress(150);
  EXPECT_EQ(c->GetProgress(), 100);
  c->SetProgress(-3);
  EXPECT_EQ(c->GetProgress(), 0);
}

TEST_F(Calcs, ALongLoopRunsInSlicesAndGoesOnBetweenThem) {
  TNyCalc* c = NewCalc(
      "procedure Finished(Sender: TObject);\n"
      "begin HostNote('done ' + IntToStr(Self.Progress) + ' ' + IntToStr(N)); end;\n"
      "begin\n"
      "  Self.OnDone := @Finished;\n"
      "  for I := 1 to 100 do begin\n"
      "    HostAdvance(1);\n"
      "    if I = 50 then HostIdle;\n"
      "    N := N + 1;\n"
      "  end;\n"
      "  Self.Message('I', IntToStr(N));\n"
      "end.",
      " I, N: Integer;");
  c->SetSlice(10);
  c->Process();
  IdleAllCalcs();
  EXPECT_FALSE(c->Done());
  EXPECT_EQ(c->Steps(), 1);
  EXPECT_EQ(c->Cpu(), 10);
  const int passes = RunToDone(c) + 1;
  EXPECT_GE(passes, 10);
  EXPECT_EQ(c->Steps(), passes);
  EXPECT_EQ(c->Cpu(), 100);
  // The nested idle pass at I = 50 left the running calculation alone.
  EXPECT_EQ(Texts(c), (std::vector<std::string>{"100"}));
  EXPECT_EQ(TNyCalcTestHost::Notes, (std::vector<std::string>{"done 100 100"}));
  // Done: further passes run nothing.
  IdleAllCalcs();
  EXPECT_EQ(c->Steps(), passes);
  // Blocked stops slices until cleared.
  c->SetBlocked(true);
  c->Process();
  IdleAllCalcs();
  EXPECT_EQ(c->Steps(), 0);
  c->SetBlocked(false);
  RunToDone(c);
  EXPECT_EQ(Texts(c), (std::vector<std::string>{"100"}));
}

TEST_F(Calcs, ACompileErrorEndsTheRunWithALogEntry) {
  TNyCalc* c = NewCalc("begin X := ; end.");
  bool done = false;
  c->OnDone = [&](TObject*) { done = true; };
  c->Process();
  IdleAllCalcs();
  EXPECT_TRUE(c->Done());
  EXPECT_TRUE(done);
  ASSERT_EQ(Logs(c).size(), 1u);
  EXPECT_EQ(Logs(c)[0].rfind("R|", 0), 0u);
  EXPECT_NE(Logs(c)[0].find("Cannot compile"), std::string::npos) << Logs(c)[0];
}

TEST_F(Calcs, ModelingRestartsFromAFreshCopyOfTheInput) {
  const std::string body =
      "begin\n"
      "  if Self.ValueS['docin', '/in/v', ''] = '1' then Self.InputDocument.XmlString := '<in><v>9</v></in>';\n"
      "  Self.Message('I', Self.ValueS['docin', '/in/v', '?']);\n"
      "end.";
  TNyCalc* c = NewCalc(body);
  c->InputDocument()->SetXmlString("<in><v>0</v></in>");
  c->Process();
  RunToDone(c);
  EXPECT_EQ(Texts(c), (std::vector<std::string>{"0"}));

  // Without Modeling a change restarts nothing.
  c->InputDocument()->SetValues("v", "2");
  EXPECT_TRUE(c->Done());

  c->SetModeling(true);
  c->InputDocument()->SetValues("v", "3");
  EXPECT_FALSE(c->Done());
  RunToDone(c);
  EXPECT_EQ(Texts(c), (std::vector<std::string>{"3"}));

  // The script's own change of the input restarts the run once its slice has
  // returned: the second run sees the changed input.
  c->InputDocument()->SetValues("v", "1");
  RunToDone(c);
  EXPECT_EQ(Texts(c), (std::vector<std::string>{"9"}));
  EXPECT_EQ(c->InputDocument()->Values("v"), "9");

  // A removed node restarts the run too.
  c->InputDocument()->DeletePath("v");
  EXPECT_FALSE(c->Done());
  RunToDone(c);
  EXPECT_EQ(Texts(c), (std::vector<std::string>{"?"}));

  // The input document gone: the calculation is blocked.
  TObject::Free(c->InputDocument());
  EXPECT_EQ(c->InputDocument(), nullptr);
  EXPECT_TRUE(c->GetBlocked());
}

TEST_F(Calcs, ACalendarFromTheScript) {
  // 2024-01-01 is day 45292, 2024-03-31 day 45382.
  TNyCalc* c = NewCalc(
      "begin\n"
      "  Cal := TNyCalendar.Create(Self);\n"
      "  Cal.GlobalStart := 45292; Cal.GlobalEnd := 45382;\n"
      "  Cal.Add(nil, 45292, 0, 'M', 'e', 'b', 0, 0, 15, 0, 1, 0);\n"
      "  Cal.Add(nil, 45292, 45320, 'W', '', 'a', 0, 0, 0, 0, 0, 14);\n"
      "  if Cal.Reset then repeat S := S + IntToStr(Cal.CurrentDate) + Cal.Serie + ' '; until not Cal.Step;\n"
      "  Self.Message('I', S + IntToStr(Cal.Count) + ' ' + IntToStr(Ord(Cal.EoF)));\n"
      "  Cal.Clear;\n"
      "  Self.Message('I', IntToStr(Cal.CurrentDate));\n"
      "  Cal.XmlString := '<cal><a>1</a></cal>';\n"
      "  Self.Message('I', IntToStr(Ord(Cal.SeekPath('a'))));\n"
      "  Self.Message('I', Cal.Serie);\n"
      "end.",
      " Cal: TNyCalendar; S: String;");
  c->Process();
  RunToDone(c);
  const std::vector<std::string> texts = Texts(c);
  ASSERT_EQ(texts.size(), 4u) << texts[0];
  // Days 1, 15 and 29 January every fortnight until day 45320; the 15th of each month.
  EXPECT_EQ(texts[0], "45292W 45306W 45306M 45320W 45337M 45366M 2 1");
  EXPECT_EQ(texts[1], "1000");
  // The document's methods reach a calendar through its ancestor class.
  EXPECT_EQ(texts[2], "1");
  EXPECT_NE(texts[3].find("No pattern/event selected"), std::string::npos) << texts[3];
}

TEST_F(Calcs, TheBenchmarkCallsTheScriptsBenchmarkCode) {
  TNyCalc* c = NewCalc(
      "procedure BenchmarkCode(A, B, C, D: Integer); export;\n"
      "begin HostNote(IntToStr(A + B + C + D)); end;\n"
      "begin end.");
  c->Process();
  RunToDone(c);
  c->DoBenchmark();
  EXPECT_EQ(TNyCalcTestHost::Notes, (std::vector<std::string>{"400000"}));
}

TEST_F(Calcs, LiveCalculationsJoinAndLeaveTheList) {
  const std::size_t before = nyCalcList().size();
  TNyCalc* a = NewCalc("begin end.");
  TNyCalc* b = NewCalc("begin end.");
  ASSERT_EQ(nyCalcList().size(), before + 2);
  EXPECT_EQ(nyCalcList()[before], a);
  // Made and not yet configured, a calculation already runs at the first pass.
  IdleAllCalcs();
  EXPECT_TRUE(a->Done());
  EXPECT_TRUE(b->Done());
  TObject::Free(a);
  EXPECT_EQ(nyCalcList().size(), before + 1);
  EXPECT_EQ(nyCalcList()[before], b);
}

}  // namespace
}  // namespace ny
