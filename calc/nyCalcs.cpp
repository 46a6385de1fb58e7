/*
 * Runs a script-driven calculation in time slices. Process resets the state and clears Done, and
 * each Idle pass then runs the script for Slice until it reports that it has finished. Finish then
 * copies the working output into the output document and fires OnProgress and OnDone. Reset and
 * Process calls, and input changes while Modeling, that arrive while the script is running are
 * only recorded in Pending_ and carried out once it has returned. Scripts read the working
 * documents and XML banks through the Value and Rule lookups, whose results are cached until
 * Reset. Progress is a stack of nested levels combined into one percentage. Every live calculation
 * sits in a static list that IdleAllCalcs walks.
 */
#include "calc/nyCalcs.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "calc/nyCalendars.h"
#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyHiResTime.h"
#include "common/nyScriptEvents.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyScripts.h"

namespace ny {

namespace {
// Differences of HiResNow are multiplied by this to give milliseconds, so they are held in days:
// 1/86400 day × 86400000 = 1000 ms.
constexpr double kMsPerDay = 86400000.0;

// A function-local static, so the list exists before any calculation is constructed. It holds
// plain pointers it does not own. The constructor adds to it and the destructor removes from it.
std::vector<TNyCalc*>& CalcList() {
  static std::vector<TNyCalc*> list;
  return list;
}

// Whether a rule element carries the name: any of its "name" children holds
// exactly that text.
bool RuleNamed(xmlNodePtr Rule, const std::string& Name) {
  // Compared exactly, with case, unlike bank names, which FindBank matches without regard to case.
  for (xmlNodePtr c = xml::FirstChildNamed(Rule, "name"); c; c = xml::NextNamed(c, "name"))
    if (xml::TextCp(c) == Name) return true;
  return false;
}

// Sets the parameter Name of a "name=value" list (names without regard to
// case, as the macro expansion reads them).
void SetParameter(std::vector<std::string>& Params, const std::string& Name, const std::string& Value) {
  // Rewrites the first entry whose name matches, keeping the caller's spelling of the name, or
  // else appends a new one. With {"X=1"}, SetParameter(P, "x", "2") gives {"x=2"}.
  for (std::string& line : Params) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && AnsiSameText(std::string_view(line).substr(0, eq), Name)) {
      line = Name + "=" + Value;
      return;
    }
  }
  Params.push_back(Name + "=" + Value);
}
}  // namespace

// ---- class --------------------------------------------------------------------------

const TNyClassInfo& TNyCalc::StaticClassInfo() {
  // The lambda runs once, under C++ static initialization, and fills the class info with the
  // published properties and their getters and setters.
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyCalc", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyCalc>,
                          &TNyCalc::RegisterDeclarations, &TNyCalc::RequiredUnits);
    using C = TNyCalc;
    c.AddProperty(MakeProperty("Cpu", "Integer", &C::Cpu));
    c.AddProperty(MakeProperty("Script", "TNyScript", &C::Script));
    c.AddProperty(MakeProperty("Steps", "Integer", &C::Steps));
    c.AddProperty(MakeProperty("ResultName", "String", &C::GetResultName, &C::SetResultName));
    c.AddProperty(MakeProperty("Slice", "Integer", &C::GetSlice, &C::SetSlice));
    c.AddProperty(MakeProperty("Source", "String", &C::GetSource, &C::SetSource));
    c.AddProperty(MakeProperty("InputDocument", "TNyDocument", &C::InputDocument));
    c.AddProperty(MakeProperty("OutputDocument", "TNyDocument", &C::OutputDocument));
    c.AddProperty(MakeProperty("DocIn", "TNyDocument", &C::DocIn));
    c.AddProperty(MakeProperty("DocOut", "TNyDocument", &C::DocOut));
    c.AddProperty(MakeProperty("DocTmp", "TNyDocument", &C::DocTmp));
    c.AddProperty(MakeProperty("Done", "Boolean", &C::Done));
    c.AddProperty(EventPropInfo("OnDone", "TNotifyEvent"));
    c.AddProperty(MakeProperty("Progress", "Integer", &C::GetProgress, &C::SetProgress));
    c.AddProperty(EventPropInfo("OnProgress", "TNotifyEvent"));
    c.AddProperty(MakeProperty("Debug", "Boolean", &C::GetDebug, &C::SetDebug));
    c.AddProperty(MakeProperty("Blocked", "Boolean", &C::GetBlocked, &C::SetBlocked));
    c.AddProperty(MakeProperty("Modeling", "Boolean", &C::GetModeling, &C::SetModeling));
    return c;
  }();
  return info;
}

void TNyCalc::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  using C = TNyCalc;
  // The events' type comes with the CLASSES unit, which a script need not
  // use: declared here when missing, and the events with it.
  DeclareNotifyEventType(Class);
  RegisterScriptEventProperty<&C::GetOnDone, &C::SetOnDone>(Class, "OnDone", "TNotifyEvent");
  RegisterScriptEventProperty<&C::GetOnProgress, &C::SetOnProgress>(Class, "OnProgress", "TNotifyEvent");
  RegisterScriptMethod<&C::Reset>(Class, "procedure Reset;");
  RegisterScriptMethod<&C::Process>(Class, "procedure Process;");
  RegisterScriptMethod<&C::Idle>(Class, "procedure Idle;");
  RegisterScriptMethod<&C::UpdateOutput>(Class, "procedure UpdateOutput;");
  RegisterScriptMethod<&C::CacheReset>(Class, "procedure CacheReset;");
  RegisterScriptMethod<&C::Message>(Class, "procedure Message(const Code,Text: String);");
  RegisterScriptMethod<&C::DoBenchmark>(Class, "procedure DoBenchmark;");
  RegisterScriptMethod<&C::ProgressStart>(Class, "procedure ProgressStart(t: Integer);");
  RegisterScriptMethod<&C::ProgressAnimate>(Class, "procedure ProgressAnimate(i: Integer);");
  RegisterScriptMethod<&C::ProgressDelta>(Class, "procedure ProgressDelta(i: Integer);");
  RegisterScriptMethod<&C::ProgressEnd>(Class, "procedure ProgressEnd;");
  // Each type string gives the property's type followed by the types of its index parameters, in
  // the method's order: ValueS returns String from Bank, Path and Default. nullptr as the setter
  // makes the property read-only.
  RegisterScriptProperty<&C::ValueS, nullptr>(Class, "ValueS", "String String String String");
  RegisterScriptProperty<&C::ValueI, nullptr>(Class, "ValueI", "Integer String String Integer");
  RegisterScriptProperty<&C::ValueF, nullptr>(Class, "ValueF", "Double String String Double");
  RegisterScriptProperty<&C::ValueD, nullptr>(Class, "ValueD", "Integer String String Integer");
  RegisterScriptProperty<&C::RuleS, nullptr>(Class, "RuleS", "String String String");
  RegisterScriptProperty<&C::RuleI, nullptr>(Class, "RuleI", "Integer String Integer");
  RegisterScriptProperty<&C::RuleF, nullptr>(Class, "RuleF", "Double String Double");
  RegisterScriptProperty<&C::RuleD, nullptr>(Class, "RuleD", "Integer String Integer");
  RegisterScriptProperty<&C::GetBanks, &C::SetBanks>(Class, "Banks", "String String");
  RegisterScriptProperty<&C::BankDocument, nullptr>(Class, "BankDocument", "TNyDocument String");
}

// ---- life ---------------------------------------------------------------------------

TNyCalc::TNyCalc(TComponent* AOwner) : TNyObject(AOwner) {
  // The script and all five documents are owned by this object. The script's DocIn, DocOut and
  // DocTmp point at the calculation's own documents, so host and script work on the same ones.
  Script_ = nyNewScript(this);
  DocIn_ = new TNyDocument(this);
  DocOut_ = new TNyDocument(this);
  DocTmp_ = new TNyDocument(this);
  Input_ = new TNyDocument(this);
  Output_ = new TNyDocument(this);
  Script_->DocIn = DocIn_;
  Script_->DocOut = DocOut_;
  Script_->DocTmp = DocTmp_;
  // Ties this calculation to the input document. The destructor undoes this with
  // DisconnectComponent.
  Input_->ConnectComponent(this);
  CalcList().push_back(this);
}

TNyCalc::~TNyCalc() {
  auto& list = CalcList();
  // Removed first, so that an IdleAllCalcs round already under way skips this object: that loop
  // checks the live list before each Idle.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  if (Input_) Input_->DisconnectComponent(this);
  // Freed here, while this object still hears of each one going.
  for (TComponent* c : {static_cast<TComponent*>(Script_), static_cast<TComponent*>(Input_),
                        static_cast<TComponent*>(Output_), static_cast<TComponent*>(DocIn_),
                        static_cast<TComponent*>(DocOut_), static_cast<TComponent*>(DocTmp_)})
    if (c) TObject::Free(c);
  for (TBank& b : Banks_)
    if (b.Document) TObject::Free(b.Document);
}

void TNyCalc::Notification(TComponent* AComponent, TOperation Operation) {
  TNyObject::Notification(AComponent, Operation);
  // Only removals matter. A pointer to any component that goes away is set to null, which is why
  // the rest of the class tests each document and the script before use.
  if (Operation != TOperation::opRemove) return;
  for (TNyDocument** d : {&Input_, &Output_, &DocIn_, &DocOut_, &DocTmp_})
    if (*d == AComponent) *d = nullptr;
  if (Script_ == AComponent) Script_ = nullptr;
  for (TBank& b : Banks_)
    if (b.Document == AComponent) b.Document = nullptr;
}

const std::vector<TNyCalc*>& nyCalcList() { return CalcList(); }

// ---- run ----------------------------------------------------------------------------

bool TNyCalc::Busy() const { return InSlice_ || (Script_ && Script_->InCall()); }

void TNyCalc::Reset() {
  // Busy covers both a slice under way and a call into the script from the host. A deferred Reset
  // never replaces a deferred Process, since Process resets anyway.
  if (Busy()) {
    // The script is running now: it is reset once it has returned.
    if (Pending_ == TPending::None) Pending_ = TPending::Reset;
    return;
  }
  StartTime_ = 0;
  Progress_ = 0;
  Levels_.clear();
  CpuDays_ = 0;
  Steps_ = 0;
  // Done_ set to true keeps Idle from running the script until Process clears it.
  Done_ = true;
  Cache_.clear();
  if (DocIn_) DocIn_->DocReleaseAll();
  if (DocOut_) DocOut_->DocReleaseAll();
  if (Script_) Script_->Reset();
  const std::string name = GetResultName();
  // The output root is named after ResultName and starts with an empty logs list for Message. For
  // the name "result" this gives "<result><logs/></result>".
  if (DocOut_) DocOut_->SetXmlString("<" + name + "><logs/></" + name + ">");
  if (DocTmp_) DocTmp_->SetXmlString("<tmp/>");
  // DocIn starts each run as a copy of the input document.
  if (DocIn_) DocIn_->Clone(Input_);
}

void TNyCalc::Process() {
  if (Busy()) {
    // The run is not finished: it starts again once the script returned.
    Pending_ = TPending::Process;
    Done_ = false;
    return;
  }
  Reset();
  Done_ = false;
  // StartTime_ is the zero point for the times that Message writes into the log.
  StartTime_ = HiResNow();
}

void TNyCalc::SetResultName(const std::string& V) {
  ResultName_ = V;
  // Changing the name restarts the run, because Reset names the output root from it.
  Process();
}

void TNyCalc::RunPending() {
  const TPending p = Pending_;
  // Cleared before acting, so a request made during Process or Reset is kept rather than lost.
  Pending_ = TPending::None;
  if (p == TPending::Process) Process();
  else if (p == TPending::Reset) Reset();
}

void TNyCalc::Idle() {
  // Carries out a request deferred during an earlier call, once the script no longer runs.
  if (Pending_ != TPending::None && !Busy()) RunPending();
  if (Blocked_ || Done_ || !Script_) return;
  // An idle pass nested in this calculation's own script (a host call that
  // waits in a loop) leaves the calculation alone until the script returns.
  if (Busy()) return;
  bool done = true;
  std::string error;
  bool failed = false;
  const double start = HiResNow();
  // While InSlice_ is set, Busy() holds, so a Reset or Process called from inside the script is
  // deferred instead of tearing down the running script.
  InSlice_ = true;
  try {
    done = Script_->RunFor(Slice_);
  } catch (const std::exception& e) {
    failed = true;
    error = ExceptionMessage(e);
  } catch (...) {
    failed = true;
    error = "Unknown exception";
  }
  InSlice_ = false;
  // Only the time spent inside slices is added, in days. Cpu() converts it to milliseconds.
  CpuDays_ += HiResNow() - start;
  if (Pending_ != TPending::None) {
    // The script asked for a new run (or changed its input while modelling):
    // it starts afresh instead of finishing.
    RunPending();
    return;
  }
  if (failed) {
    // A failure ends the run like a finish: an R-type log entry is written with the exception text
    // and the script's own messages, and Finish still runs.
    done = true;
    Done_ = true;
    Message("R", error + "\r\n" + nyTrim(Script_ ? Script_->GetMessagesText() : std::string()));
  }
  // Counts the slices that ran, failed ones included, but not those cut short by a pending
  // request.
  ++Steps_;
  if (done) {
    Done_ = true;
    Finish();
  }
}

void TNyCalc::Finish() {
  // Levels_ is cleared right after, so GetProgress reports 100 instead of 99.
  Progress_ = 100;
  UpdateOutput();
  Levels_.clear();
  // Fired directly, so OnProgress comes even when Progress_ was already 100, which SetProgress
  // would have skipped.
  FireEvent(OnProgress);
  FireEvent(OnDone);
}

void TNyCalc::FireEvent(const TNotifyEvent& E) {
  if (E) E(this);
}

void TNyCalc::UpdateOutput() {
  if (Output_ && DocOut_) Output_->Clone(DocOut_);
}

std::int32_t TNyCalc::Cpu() const {
  // CpuDays_ of 0.001 gives 86400 ms. Anything at or over 2^31 − 1 ms is capped to that value.
  const double ms = std::round(CpuDays_ * kMsPerDay);
  return ms >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(ms);
}

std::string TNyCalc::GetSource() const { return Script_ ? Script_->GetSource() : std::string(); }

void TNyCalc::SetSource(const std::string& V) {
  if (Script_) Script_->SetSource(V);
}

bool TNyCalc::GetDebug() const { return Script_ && Script_->GetDebug(); }

void TNyCalc::SetDebug(bool V) {
  if (Script_) Script_->SetDebug(V);
}

void TNyCalc::DocumentNotify(TNyDocument* Document, std::uint8_t Code, xmlNodePtr Param) {
  switch (Code) {
    case dnDestroyed:
      // Once set, Blocked_ makes every later Idle return before running the script. No code in
      // this file clears it.
      Blocked_ = true;
      break;
    case dnNodeRemoved:
      // Told before the node leaves the document: the copy is taken on the
      // next idle pass, when the removal is done.
      if (Modeling_) {
        // Only marked here, while the node is still present. The next Idle runs Process when the
        // calculation is not busy.
        Pending_ = TPending::Process;
        Done_ = false;
      }
      break;
    case dnNodeInserted:
    case dnContentChanged:
    case dnSelectedTextChanged:
    case dnDocumentChanged:
      // Restarts at once, or defers the restart when the script is running.
      if (Modeling_) Process();
      break;
    default:
      break;
  }
}

// ---- log ----------------------------------------------------------------------------

void TNyCalc::Message(const std::string& Code, const std::string& Text) {
  if (!DocOut_) return;
  char type = Code.empty() ? ' ' : Code[0];
  if (type >= 'a' && type <= 'z') type = static_cast<char>(type - 'a' + 'A');
  if (std::string_view("RFSEWHI0123456789").find(type) == std::string_view::npos) type = 'F';
  // The whole Code is searched as a substring of "123456789", and that many tildes prefix the
  // text. "3" is found at 2 and gives three tildes, "12" is found at 0 and gives one, and "R"
  // gives none.
  const std::size_t pos = Code.empty() ? std::string::npos : std::string_view("123456789").find(Code);
  const std::string text = std::string(pos == std::string::npos ? 0 : pos + 1, '~') + nyTrim(Text);
  // Rounded: a time held in days is a few microseconds off whole milliseconds.
  const double ms = std::round((HiResNow() - StartTime_) * kMsPerDay);

  TNyDocument& d = *DocOut_;
  TNyCursorScope levels(&d, "/*/logs");
  if (d.EoF()) {
    // The script took the list away: it is made again.
    d.DocAccessPath("/*");
    if (d.EoF()) throw Exception("No result element for the log");
    d.DocAccessNew("logs");
  }
  // Each entry becomes a log element with a type attribute, the time in whole milliseconds since
  // the run started, and the prefixed text.
  d.DocAccessNew("log");
  d.SetAttrs("", "type", std::string(1, type));
  d.SetValues("time", nyFormatNumber(ms, "0"));
  d.SetValues("text", text);
}

// ---- progress -----------------------------------------------------------------------

std::int32_t TNyCalc::GetProgress() const { return Progress_ == 100 && !Levels_.empty() ? 99 : Progress_; }

void TNyCalc::SetProgress(std::int32_t V) {
  // Clamped to 0..100. OnProgress fires only when the stored value changes.
  V = std::clamp(V, 0, 100);
  if (V == Progress_) return;
  Progress_ = V;
  FireEvent(OnProgress);
}

// Total is at least 1, so RecomputeProgress never divides by zero. Done and Delta start at 0.
void TNyCalc::ProgressStart(std::int32_t t) { Levels_.push_back({t < 1 ? 1 : t, 0, 0}); }

void TNyCalc::StepLevel(std::int32_t i, bool Animate) {
  // Without an open level there is nothing to step.
  if (Levels_.empty()) return;
  TLevel& top = Levels_.back();
  // The previous step's Delta is first added to Done, capped at Total, in 64 bits so the sum
  // cannot overflow. The new Delta is then either i, the size of the next step, or, when
  // animating, i − Done. With Total 10: Delta(3) gives Done 0 and Delta 3, Delta(3) again gives
  // Done 3 and Delta 3, and Animate(8) then gives Done 6 and Delta 2.
  top.Done = static_cast<std::int32_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(top.Done) + top.Delta, top.Total));
  if (i < 0) i = 0;
  top.Delta = Animate ? static_cast<std::int32_t>(static_cast<std::int64_t>(i) - top.Done) : i;
  RecomputeProgress();
}

void TNyCalc::ProgressDelta(std::int32_t i) { StepLevel(i, false); }
void TNyCalc::ProgressAnimate(std::int32_t i) { StepLevel(i, true); }

void TNyCalc::ProgressEnd() {
  if (Levels_.empty()) throw Exception("Unbalanced ProgressStart/ProgressEnd");
  // Stepping by Total completes the open step and caps Done, and the level is then dropped. The
  // parent is not recomputed until its next step.
  ProgressDelta(Levels_.back().Total);
  Levels_.pop_back();
}

void TNyCalc::RecomputeProgress() {
  double f = 0, w = 1;
  for (const TLevel& l : Levels_) {
    // Each level adds its Done fraction scaled by its weight. The next level's weight is this
    // level's current step, Delta/Total, times this weight. With an outer level of Total 4, Done
    // 1, Delta 1 and an inner level of Total 10, Done 5: f = 1/4 + (1/4)(5/10) = 0.375, and 37.5
    // rounds to 38.
    f += l.Done * w / l.Total;
    w = l.Delta * w / l.Total;
  }
  SetProgress(static_cast<std::int32_t>(std::nearbyint(std::clamp(f * 100, 0.0, 100.0))));
}

// ---- banks and the cache ------------------------------------------------------------

TNyCalc::TBank* TNyCalc::FindBank(const std::string& Name) {
  // Names match without regard to case, and the first match wins.
  for (TBank& b : Banks_)
    if (AnsiSameText(b.Name, Name)) return &b;
  return nullptr;
}

const TNyCalc::TBank* TNyCalc::FindBank(const std::string& Name) const {
  // The const overload shares the one search.
  return const_cast<TNyCalc*>(this)->FindBank(Name);
}

TNyDocument* TNyCalc::DocByName(const std::string& Name) const {
  // The three fixed names are checked first, so a bank named DocIn, DocOut or DocTmp cannot be
  // reached here.
  if (AnsiSameText(Name, "docin")) return DocIn_;
  if (AnsiSameText(Name, "docout")) return DocOut_;
  if (AnsiSameText(Name, "doctmp")) return DocTmp_;
  const TBank* b = FindBank(Name);
  return b ? b->Document : nullptr;
}

std::string TNyCalc::GetBanks(const std::string& Name) const {
  const TBank* b = FindBank(Name);
  return b && b->Document ? b->Document->XmlString() : std::string();
}

void TNyCalc::SetBanks(const std::string& Name, const std::string& Text) {
  TBank* b = FindBank(Name);
  if (!b) {
    Banks_.push_back({Name, nullptr});
    b = &Banks_.back();
  }
  if (b->Document) {
    TNyDocument* old = b->Document;
    // The pointer is cleared before the free, so the entry never points at a freed document.
    b->Document = nullptr;
    TObject::Free(old);
  }
  // Empty text leaves the bank listed but without a document, and GetBanks then returns an empty
  // string.
  if (Text.empty()) return;
  auto* d = new TNyDocument(this);
  try {
    d->SetXmlString(Text);
  } catch (...) {
    // A parse failure frees the new document and rethrows, leaving the bank empty.
    TObject::Free(d);
    throw;
  }
  b->Document = d;
}

TNyDocument* TNyCalc::BankDocument(const std::string& Name) const { return DocByName(Name); }

const std::string* TNyCalc::Cached(const std::string& Key) const {
  auto it = Cache_.find(Key);
  return it == Cache_.end() ? nullptr : &it->second;
}

void TNyCalc::CacheStore(const std::string& Key, const std::string& Value) {
  // Empty values are not stored, so a lookup that gave empty text is repeated on every call.
  if (!Value.empty()) Cache_[Key] = Value;
}

std::string TNyCalc::ValueS(const std::string& Bank, const std::string& Path, const std::string& Default) {
  // The key joins bank and path, such as "docin:/a/b". The bank's spelling is part of the key, so
  // "DocIn" and "docin" are cached apart even though both reach the same document.
  const std::string key = Bank + ":" + Path;
  if (const std::string* v = Cached(key)) return *v;
  TNyDocument* d = DocByName(Bank);
  // The path is resolved relative to the document's current node.
  xmlNodePtr n = d ? d->FindNode(Path, d->CurrentNode(), false, false) : nullptr;
  // Only what the bank holds is kept; a default belongs to one caller.
  if (!n) return Default;
  std::string text = xml::TextCp(n);
  CacheStore(key, text);
  return text;
}

std::int32_t TNyCalc::ValueI(const std::string& Bank, const std::string& Path, std::int32_t Default) {
  // Unlike the other Value readers, this one bypasses the cache and reads through the document's
  // own ValueI.
  TNyDocument* d = DocByName(Bank);
  return d ? d->ValueI(Path, Default) : Default;
}

double TNyCalc::ValueF(const std::string& Bank, const std::string& Path, double Default) {
  // Shares ValueS's cache. A missing node reaches the conversion as an empty string together with
  // the caller's Default.
  return nyToDouble(ValueS(Bank, Path, std::string()), Default);
}

std::int32_t TNyCalc::ValueD(const std::string& Bank, const std::string& Path, std::int32_t Default) {
  return nyToDate(ValueS(Bank, Path, std::string()), Default);
}

// ---- rules --------------------------------------------------------------------------

std::string TNyCalc::RuleS(const std::string& Rule, const std::string& Default) {
  // Rules come only from the bank named rules. Without it, Default is returned and nothing is
  // cached.
  TNyDocument* rules = FindBank("rules") ? FindBank("rules")->Document : nullptr;
  if (!rules) return Default;
  std::string name = Rule;
  std::vector<std::string> params;
  if (const std::size_t open = Rule.find('('); open != std::string::npos) {
    name = Rule.substr(0, open);
    std::string args = Rule.substr(open + 1);
    if (const std::size_t close = args.find(')'); close != std::string::npos) args.resize(close);
    // Arguments are numbered by position, and empty ones use up a number. "Dose(5;;kg)" gives name
    // Dose and parameters 1=5 and 3=kg.
    for (int number = 1; !args.empty(); ++number) {
      const std::string a = nyNextToken(args, ';');
      if (!a.empty()) params.push_back(std::to_string(number) + "=" + a);
    }
  }
  // Checked after parsing, under the whole rule text including its arguments, so "Dose(5)" and
  // "Dose(6)" are cached apart.
  if (const std::string* v = Cached(Rule)) return *v;
  // Parameter 0 holds the rule's bare name for macro expansion.
  SetParameter(params, "0", name);

  auto expand = [&](const std::string& Text) {
    const std::string s = nyExpandMacros(Text, params, true);
    // Macros are expanded from the parameters first, and DocTmp substitution is then applied to
    // the result.
    return DocTmp_ ? DocTmp_->XSubstitute(s) : s;
  };
  // Applies one child; true when it ends the rule.
  auto apply = [&](const std::string& Kind, const std::string& V, const std::string& S) {
    // A local child only sets a parameter for the later children. Item and global children write
    // their value into DocTmp at the set path. Only an item with a non-empty value ends the rule.
    if (Kind == "local") {
      if (!S.empty()) SetParameter(params, S, V);
      return false;
    }
    if (!S.empty() && DocTmp_) DocTmp_->SetValues(S, V);
    return Kind == "item" && !V.empty();
  };

  std::string result = Default;
  xmlNodePtr root = rules->DocumentElement();
  if (root && xml::NodeName(root) == "rules") {
    // Every rule carrying the name is tried in document order until an item ends the search.
    for (xmlNodePtr rule = xml::FirstChildNamed(root, "rule"); rule; rule = xml::NextNamed(rule, "rule")) {
      if (!RuleNamed(rule, name)) continue;
      for (xmlNodePtr c = xml::FirstChildElement(rule); c; c = xml::NextElement(c)) {
        const std::string kind = xml::NodeName(c);
        if (kind != "item" && kind != "local" && kind != "global") continue;
        // Once any item, local or global child is reached, Default no longer stands: the result is
        // whatever the last such child produced, or empty.
        result.clear();
        const std::string bank = xml::ChildTextCp(c, "bank"), path = xml::ChildTextCp(c, "path"),
                          set = xml::ChildTextCp(c, "set");
        // The value child is tried first. When it does not end the rule, the bank and path lookup
        // of the same child still may.
        if (xmlNodePtr v = xml::FirstChildNamed(c, "value")) {
          result = expand(xml::TextCp(v));
          if (apply(kind, result, set)) goto found;
        }
        if (TNyDocument* d = DocByName(bank)) {
          const std::string p = expand(path);
          // An empty expanded path skips the lookup.
          xmlNodePtr n = p.empty() ? nullptr : d->FindNode(p, d->CurrentNode(), false, false);
          if (n) {
            result = expand(xml::TextCp(n));
            if (apply(kind, result, set)) goto found;
          }
        }
      }
    }
  }
found:
  // Kept under the rule's text whatever it came from, the caller's default
  // too (when no rule of that name exists): later calls of the same text
  // answer it, whatever their default.
  CacheStore(Rule, result);
  return result;
}

std::int32_t TNyCalc::RuleI(const std::string& Rule, std::int32_t Default) {
  // An empty default is passed down, so a missing rule reaches the conversion as empty text
  // together with the caller's Default.
  return nyToInteger(RuleS(Rule, std::string()), Default);
}

double TNyCalc::RuleF(const std::string& Rule, double Default) { return nyToDouble(RuleS(Rule, std::string()), Default); }

std::int32_t TNyCalc::RuleD(const std::string& Rule, std::int32_t Default) {
  return nyToDate(RuleS(Rule, std::string()), Default);
}

// ---- benchmark ----------------------------------------------------------------------

void TNyCalc::DoBenchmark() {
  // A fixed native loop, timed and traced, as the yardstick for the
  // script's own loop.
  const double start = HiResNow();
  // volatile keeps the compiler from removing the loop, which runs 4 × 100000 times.
  volatile std::uint32_t sink = 0;
  for (std::uint32_t i = 0; i < 4u * 100000u; ++i) sink = sink * 31u + i;
  nyTrace("Native benchmark: " + nyFormatNumber(std::round((HiResNow() - start) * kMsPerDay), "0") + " ms");
  if (!Script_) return;
  Script_->Prepare();
  TNyVariant result = TNyVariant::Null();  // called as a procedure
  // Four arguments of 100000, matching the native loop's 4 × 100000.
  const TNyVariant args[] = {TNyVariant::OfInt(100000), TNyVariant::OfInt(100000), TNyVariant::OfInt(100000),
                             TNyVariant::OfInt(100000)};
  Script_->CallFunction("BenchmarkCode", result, args);
}

// ---- the live list ------------------------------------------------------------------

void IdleAllCalcs() {
  // A copy: a slice may make or free calculations.
  const std::vector<TNyCalc*> round = CalcList();
  std::exception_ptr first;
  for (TNyCalc* c : round) {
    const auto& now = CalcList();
    // Skips a calculation that an earlier Idle in the same round has freed.
    if (std::find(now.begin(), now.end(), c) == now.end()) continue;
    try {
      c->Idle();
    } catch (...) {
      // One failing calculation does not stop the others. The first exception is rethrown after
      // the round, and later ones are dropped.
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// Registers the calendar and calculation classes together for scripts.
void InitCalcs() { RegisterNyClasses({&TNyCalendar::StaticClassInfo(), &TNyCalc::StaticClassInfo()}); }

}  // namespace ny
