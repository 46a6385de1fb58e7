// The current field of an HTML form view without any widget: a page that
// keeps field texts and the focus stands in for the browser, and the form
// runs its real script, definitions, checks and typed values. Each case is a
// walk of a user (focus, typing, clicks, Tab out of the page, commands,
// a dialog's OK and Storno, closing the view, the type editor) with what the
// data, the script and the page show after it. The real page under a real
// window is walked by tests/app/FieldWaysOnX_xvfb_qt.cpp.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/forms/nyHtmlFormFields.h"
#include "desktop/forms/nyHtmlForms.h"
#include "desktop/types/nyTypes.h"
#include "desktop/views/nyInterfaces.h"
#include "documents/nyDocuments.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"
#include "scripting/nySeScripts.h"

namespace ny::test {
namespace {

std::vector<std::string>& Log() {
  static std::vector<std::string> l;
  return l;
}
void LogAdd(const std::string& S) { Log().push_back(S); }
// What the script's Event(Id) does: the page's focus moving while a handler
// runs (as a message box the handler shows moves it).
std::function<void(const std::string&)>& EventHook() {
  static std::function<void(const std::string&)> h;
  return h;
}
void EventFromScript(const std::string& Id) {
  if (EventHook()) EventHook()(Id);
}

// The script unit ProtoLog: "procedure Log(const S: String);".
class ProtoLog : public TNyObject {
  NY_OBJECT(ProtoLog)
 public:
  using TNyObject::TNyObject;
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&LogAdd>(Class, "Log", "procedure Log(const S: String);");
    RegisterScriptFunction<&EventFromScript>(Class, "Event", "procedure Event(const Id: String);");
  }
  static std::string RequiredUnits() { return ""; }
};
const TNyClassInfo& ProtoLog::StaticClassInfo() {
  static TNyClassInfo c("TProtoLog", TNyObject::StaticClassInfo(), &NyObjectFactory<ProtoLog>,
                        &ProtoLog::RegisterDeclarations, &ProtoLog::RequiredUnits);
  return c;
}

// The page: field texts in page order, the field holding the focus, and
// the selections asked for (carried out by Settle, as the browser does
// after the event); the user's answer to a close's question.
struct Page : INyFormPage {
  std::vector<std::string> Ids;
  std::map<std::string, std::string> Values;
  std::string Active;
  std::vector<std::string> Pending;
  bool DropAnswer = true;
  std::string FieldValue(const std::string& Id) override { return Id.empty() ? std::string() : Values[Id]; }
  void SetFieldValue(const std::string& Id, const std::string& Value) override {
    if (!Id.empty()) Values[Id] = Value;
  }
  std::int32_t FieldIndex(const std::string& Id) override {
    for (std::size_t i = 0; i < Ids.size(); ++i)
      if (Ids[i] == Id) return static_cast<std::int32_t>(i);
    return -1;
  }
  std::string FieldRef(const std::string& Id) override { return Id.empty() ? std::string() : "/data/" + Id; }
  bool IsSelectable(const std::string& Id) override { return FieldIndex(Id) >= 0; }
  void SelectLater(const std::string& Id) override { Pending.push_back(Id); }
  void SelectText(const std::string&) override {}
  std::string ActiveField() override { return Active; }
  void FieldEntered(const std::string&) override {}
  bool ConfirmDrop(const std::string& Question) override {
    LogAdd("ask " + Question.substr(0, Question.find('\r')));
    return DropAnswer;
  }
};

// A form without a frame: its selection, message and legend are the page's.
class Form : public TNyHtmlForm {
 public:
  Form() : TNyHtmlForm(NyUnownedOwner) {}
  TNyDocument* GetContent() const override { return Data; }
  std::string GetMessageText() const override { return Message; }
  void SetMessageText(std::string V) override { Message = std::move(V); }
  void SetLegend(std::string V) override { Legend = std::move(V); }
  std::string GetSelectedValue() const override { return P->FieldValue(Fields->CurrentFieldId); }
  void SetSelectedValue(std::string V) override { P->SetFieldValue(Fields->CurrentFieldId, V); }
  std::string GetSelectedId() const override { return Fields->CurrentFieldId; }
  std::string GetSelectedOldValue() const override { return Fields->SelectedOldValue; }
  std::string ElementTagAt(std::int32_t) override { return "input"; }
  TNyDocument* Data = nullptr;
  Page* P = nullptr;
  TNyFormFields* Fields = nullptr;
  std::string Message, Legend;
};

// The deactivation refuses the name "X" (as a check across fields would),
// lets every other field go (but f, where the checks' answer stands),
// raises for "raise" and moves the page's focus for "nudge"; the check
// function raises for "boom", the change handler for "crash".
constexpr const char* kScript =
    "program V;\nuses NyHtmlForm, NyDocument, ProtoLog;\nvar Self: TNyHtmlForm;\n"
    "function On_Form_FieldDeactivate: Boolean; export;\n"
    "begin Log('leave ' + Self.SelectedId);\n"
    "if Self.SelectedValue = 'raise' then RaiseException(erCustomError, 'no leave');\n"
    "if Self.SelectedValue = 'nudge' then begin Event('d'); Event(''); Event('l'); end;\n"
    "if Self.SelectedId <> 'f' then Result := (Self.SelectedId <> 'name') or (Self.SelectedValue <> 'X'); end;\n"
    "function CheckF(V: String; C, D: TNyDocument): String; export;\n"
    "begin Log('check on ' + D.XString['name(.)'] + ' ' + D.XString['string(caption)']);\n"
    "if V = 'boom' then RaiseException(erCustomError, 'check failed'); Result := V; end;\n"
    "procedure On_Form_FieldActivate; export; begin Log('enter ' + Self.SelectedId); end;\n"
    "procedure On_Form_FieldChanged(NewValue, OldValue: String); export;\n"
    "begin Log('changed ' + NewValue + ' ' + OldValue);\n"
    "if NewValue = 'crash' then RaiseException(erCustomError, 'change failed'); end;\n"
    "begin end.";

// Fields: m a memo, name, age digits only, d a date, l a value list, c a
// check box, r read only, f with a check function, u a list whose edit
// texts are not its stored texts, k such a list with a values check.
constexpr const char* kDefinitions =
    "<definitions>"
    "<item match='age'><check><regexp message='digits'>^[0-9]+$</regexp></check></item>"
    "<item match='d'><type>date</type></item>"
    "<item match='l'><values><value>ano<abbr>a</abbr></value><value>ne</value></values><check><values/></check></item>"
    "<item match='r'><readonly>true</readonly></item>"
    "<item match='f'><caption>Fcap</caption><check><function>CheckF</function></check></item>"
    "<item match='u'><type>list</type><values><value><text>ks</text><edit>kus</edit><display>kusy</display></value>"
    "<value><text>m</text><edit>metr</edit></value></values></item>"
    "<item match='k'><caption>Kind</caption><type>list</type><values><value><text>kusy</text><edit>kus</edit>"
    "</value><value><text>metry</text><edit>metr</edit></value></values><check><values/></check></item>"
    "</definitions>";

struct HtmlFormFieldProtocol : ::testing::Test {
  HtmlFormFieldProtocol() {
    Log().clear();
    RegisterNyClasses({&TNyDocument::StaticClassInfo(), &ProtoLog::StaticClassInfo()});
    InitProxys();
    InitSeScripts();
    InitModules();
    InitInterfaces();
    InitHtmlForms();
    InitTypes();
    Data = new TNyDocument(NyUnownedOwner);
    F = new Form();
    F->Data = Data;
    F->P = &P;
    F->Fields = &Fields;
    Fields.Bind(F, &P);
    P.Ids = {"m", "name", "age", "d", "l", "c", "r", "f", "u", "k"};
    EventHook() = [this](const std::string& Id) { MoveFocus(Id); };
    Reset();
    auto* def = new TNyDocument(NyUnownedOwner);
    def->SetXmlString(std::string("<form>") + kDefinitions + "<inlinescript><!--" + kScript +
                      "--></inlinescript></form>");
    F->SetParams(def);
    TObject::Free(def);
  }
  ~HtmlFormFieldProtocol() override {
    EventHook() = nullptr;
    TObject::Free(F);
    TObject::Free(Data);
    DoneTypes();
    DoneHtmlForms();
    DoneModules();
    DoneInterfaces();
  }
  // The data, the page and the protocol as a form opens: no field current,
  // each field showing its node (the date as a date, the list's texts as
  // they are shown).
  void Reset() {
    Data->SetXmlString("<data><m>old memo</m><name>Jan</name><age>30</age><d>20240115</d><l>ne</l><c>0</c>"
                       "<r>keep</r><f>old</f><u>ks</u><k>kusy</k></data>");
    Fields = TNyFormFields(F, &P);
    P.Active.clear();
    P.Pending.clear();
    for (const std::string& id : P.Ids) P.Values[id] = Node(id);
    P.Values["d"] = "15.1.2024";
    P.Values["u"] = "kusy";
    P.DropAnswer = true;
    F->Message.clear();
    Log().clear();
  }
  std::string Node(const std::string& Name) {
    TNyCursorScope level(Data);
    Data->DocAccessPath("/data/" + Name);
    return Data->CurrentNode() ? Data->XText() : "<none>";
  }

  // The browser's events: the element losing the focus is deactivated
  // (the frame passes that on for the current field), the one gaining it
  // activated. '' : the focus goes to no field (the page's tab strip,
  // another window).
  void MoveFocus(const std::string& To) {
    if (!P.Active.empty() && P.Active == Fields.CurrentFieldId) Fields.FocusLeft();
    P.Active = To;
    if (!To.empty()) Fields.FocusTo(To);
  }
  // The selections the protocol asked for, after the event.
  void Settle() {
    for (int round = 0; round < 5 && !P.Pending.empty(); ++round) {
      const std::vector<std::string> pending = std::move(P.Pending);
      P.Pending.clear();
      for (const std::string& id : pending)
        if (id != P.Active) MoveFocus(id);
    }
  }
  // One step of a walk: "focus X", "type X text" (the focus is in X),
  // "click X" (the focus goes there, then the click), "out" (the focus
  // leaves every field), "command" (a command runs: the field is written
  // back first), "ok" (a dialog's OK leaves the field), "cancel" (a
  // dialog's Storno), "close" (the view is asked to close; "no" first
  // makes the user keep it open), "closed" (it closed for good), "editor"
  // (the type editor's write-back), "update" (the script's UpdateSelected),
  // "settle"; one page event alone: "blur" (the current field lost the
  // focus), "event X" (X got it); "key" (the user pressed a key), "context
  // X" (a definition looked up for node X, as a context request does);
  // "render" (the page made anew from the data), "render-without X" (field
  // X is not on the new page), "write X text" (the program writes node X).
  void Step(const std::string& S, std::vector<std::string>& Commands) {
    std::istringstream in(S);
    std::string verb, id;
    in >> verb >> id;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    if (verb == "focus") MoveFocus(id);
    else if (verb == "type") P.Values[id] = rest;
    else if (verb == "click") {
      MoveFocus(id);
      Fields.Clicked();
    } else if (verb == "out") MoveFocus("");
    else if (verb == "command") Fields.Commit();
    else if (verb == "ok") Commands.push_back(Fields.LeaveField() ? "left" : "refused");
    else if (verb == "cancel") Fields.Cancel();
    else if (verb == "no") P.DropAnswer = false;
    else if (verb == "close") Commands.push_back(Fields.CloseQuery() ? "closes" : "stays");
    else if (verb == "closed") Fields.Closed();
    else if (verb == "editor") Fields.EditorWriteBack();
    else if (verb == "blur") {
      P.Active.clear();
      Fields.FocusLeft();
    } else if (verb == "event") {
      P.Active = id;
      Fields.FocusTo(id);
    } else if (verb == "key") Fields.UserActed();
    else if (verb == "context") {
      TNyCursorScope at(Data, "/data/" + id);
      F->LookupDefinition();
    }
    else if (verb == "update") Fields.UpdateSelected();
    else if (verb == "render" || verb == "render-without") Render(verb == "render" ? std::string() : id);
    else if (verb == "write") {
      TNyCursorScope at(Data, "/data/" + id);
      Data->SetXText(rest);
    }
    else if (verb == "settle") Settle();
    else FAIL() << "unknown step " << S;
  }

  // A render, as the frame runs one: what the current field shows unstored
  // is written back first, then the page is made anew from the data (each
  // field shows its node; Gone is on it no longer), and the current field
  // is the one whose node it was, or where the page's focus is.
  void Render(const std::string& Gone) {
    Fields.BeforeRender();
    if (!Gone.empty()) {
      std::erase(P.Ids, Gone);
      P.Values.erase(Gone);
      if (P.Active == Gone) P.Active.clear();
    }
    for (const std::string& id : P.Ids) P.Values[id] = Node(id);
    if (P.FieldIndex(Fields.CurrentFieldId) < 0) Fields.CurrentFieldId = P.Active;
    Fields.Rendered();
  }

  TNyDocument* Data;
  Form* F;
  Page P;
  TNyFormFields Fields{nullptr, nullptr};
};

struct Walk {
  const char* Name;
  std::vector<std::string> Steps;
  std::map<std::string, std::string> Data;   // data nodes after the walk
  std::vector<std::string> Log;               // the script's handlers
  std::string Current;                        // the current field after it
  std::string Active;                         // the field holding the page's focus
  std::string Message;
  std::vector<std::string> Commands;          // each command: ran or refused
  std::map<std::string, std::string> Shown;   // field texts after the walk
};

// Takes one walk from a fresh start and checks where it ends.
void TakeWalk(HtmlFormFieldProtocol& T, const Walk& w) {
  SCOPED_TRACE(w.Name);
  T.Reset();
  std::vector<std::string> commands;
  for (const std::string& s : w.Steps) T.Step(s, commands);
  for (const auto& [node, text] : w.Data) EXPECT_EQ(T.Node(node), text) << node;
  EXPECT_EQ(Log(), w.Log);
  EXPECT_EQ(T.Fields.CurrentFieldId, w.Current);
  EXPECT_EQ(T.P.Active, w.Active);
  EXPECT_EQ(T.F->Message, w.Message);
  EXPECT_EQ(commands, w.Commands);
  for (const auto& [id, text] : w.Shown) EXPECT_EQ(T.P.Values[id], text) << id;
}

// The document's refusal of a control character, as the message line shows
// it.
constexpr const char* kNoControl =
    "Cannot write character #1 to the text of element /data/m: a document holds no control character other than "
    "tab, line feed and carriage return";
constexpr const char* kNoControlName =
    "Cannot write character #1 to the text of element /data/name: a document holds no control character other "
    "than tab, line feed and carriage return";

TEST_F(HtmlFormFieldProtocol, Walks) {
  const Walk walks[] = {
      {"a memo left by Tab for the page's tab strip is stored",
       {"focus m", "type m old memo and more", "out"},
       {{"m", "old memo and more"}},
       {"enter m", "leave m", "changed old memo and more old memo"},
       "", "", "", {}, {}},
      {"a field left by Tab for the next one",
       {"focus name", "type name Novak", "focus age"},
       {{"name", "Novak"}},
       {"enter name", "leave name", "changed Novak Jan", "enter age"},
       "age", "age", "", {}, {}},
      {"a field left by a click on another",
       {"focus name", "type name Novak", "click d"},
       {{"name", "Novak"}},
       {"enter name", "leave name", "changed Novak Jan", "enter d"},
       "d", "d", "", {}, {{"d", "20240115"}}},
      {"a command sees the typed name, leaving later tells no second change",
       {"focus name", "type name Novak", "command", "focus age"},
       {{"name", "Novak"}},
       {"enter name", "leave name", "changed Novak Jan", "leave name", "enter age"},
       "age", "age", "", {}, {}},
      {"a command with nothing typed changes nothing",
       {"focus name", "command"},
       {{"name", "Jan"}},
       {"enter name"},
       "name", "name", "", {}, {}},
      {"a refused value then a click elsewhere: the focus comes back, the checks ran once",
       {"focus age", "type age abc", "click name", "settle"},
       {{"age", "30"}, {"name", "Jan"}},
       {"enter age", "leave age"},
       "age", "age", "digits", {}, {{"age", "abc"}}},
      {"corrected after the refusal, the value and a later name both reach the data",
       {"focus age", "type age abc", "click name", "settle", "type age 31", "click name", "type name Novak",
        "focus m"},
       {{"age", "31"}, {"name", "Novak"}},
       {"enter age", "leave age", "leave age", "changed 31 30", "enter name", "leave name", "changed Novak Jan",
        "enter m"},
       "m", "m", "", {}, {}},
      {"a refused value left for the tab strip takes the focus back",
       {"focus age", "type age x", "out", "settle"},
       {{"age", "30"}},
       {"enter age", "leave age"},
       "age", "age", "digits", {}, {}},
      {"a command with a refused value runs; the text stays unstored, checked once however many commands",
       {"focus age", "type age abc", "command", "settle", "key", "command", "command"},
       {{"age", "30"}},
       {"enter age", "leave age"},
       "age", "age", "digits", {}, {{"age", "abc"}}},
      {"a command after the correction writes it back",
       {"focus age", "type age abc", "command", "settle", "type age 7", "command"},
       {{"age", "7"}},
       {"enter age", "leave age", "leave age", "changed 7 30"},
       "age", "age", "", {}, {}},
      {"a dialog's OK leaves the field once: checks, the handler, the store, the change",
       {"focus name", "type name Novak", "ok"},
       {{"name", "Novak"}},
       {"enter name", "leave name", "changed Novak Jan", "enter "},
       "", "name", "", {"left"}, {}},
      {"a dialog's OK refused by the deactivation handler keeps the field and stores nothing",
       {"focus name", "type name X", "ok", "settle"},
       {{"name", "Jan"}},
       {"enter name", "leave name"},
       "name", "name", "", {"refused"}, {{"name", "X"}}},
      {"a dialog's OK with a refused value runs the checks once",
       {"focus age", "type age abc", "ok", "settle"},
       {{"age", "30"}},
       {"enter age", "leave age"},
       "age", "age", "digits", {"refused"}, {}},
      {"one Tab out of a refused field, its events apart: the checks and the handler run once",
       {"focus age", "type age abc", "blur", "settle", "event d", "settle"},
       {{"age", "30"}},
       {"enter age", "leave age"},
       "age", "age", "digits", {}, {}},
      {"a second Tab with the text unchanged is a second attempt (the message is no longer new and the handler "
       "lets it go)",
       {"focus age", "type age abc", "blur", "settle", "event d", "settle", "key", "blur", "settle"},
       {{"age", "abc"}},
       {"enter age", "leave age", "leave age", "changed abc 30"},
       "", "", "", {}, {}},
      {"a date is edited in its stored form, stored so and shown as a date",
       {"focus d", "type d 14.12.2026", "focus l"},
       {{"d", "20261214"}},
       {"enter d", "leave d", "changed 14.12.2026 20240115", "enter l"},
       "l", "l", "", {}, {{"d", "14.12.2026"}}},
      {"a date written back by a command, then left: one change",
       {"focus d", "type d 14.12.2026", "command", "focus l"},
       {{"d", "20261214"}},
       {"enter d", "leave d", "changed 14.12.2026 20240115", "leave d", "enter l"},
       "l", "l", "", {}, {{"d", "14.12.2026"}}},
      {"a current date shows its edit form",
       {"focus d"},
       {{"d", "20240115"}},
       {"enter d"},
       "d", "d", "", {}, {{"d", "20240115"}}},
      {"UpdateSelected after another element's lookup converts with the field's own definition: no change",
       {"focus u", "context name", "update", "focus d", "context name", "update", "out"},
       {{"u", "ks"}, {"d", "20240115"}},
       {"enter u", "leave u", "enter d", "leave d"},
       "", "", "", {}, {{"u", "kusy"}}},
      {"a check function gets the definition on the field's item",
       {"focus f", "type f new", "out"},
       {{"f", "new"}},
       {"enter f", "check on item Fcap", "leave f", "changed new old"},
       "", "", "", {}, {}},
      {"the script's UpdateSelected, then leaving: one change",
       {"focus l", "type l ano", "update", "focus m"},
       {{"l", "ano"}},
       {"enter l", "changed ano ne", "leave l", "enter m"},
       "m", "m", "", {}, {}},
      {"a list takes an abbreviation as its value",
       {"focus l", "type l a", "out"},
       {{"l", "ano"}},
       {"enter l", "leave l", "changed ano ne"},
       "", "", "", {}, {{"l", "ano"}}},
      {"a check box's state is stored when it is left",
       {"focus c", "type c 1", "focus m"},
       {{"c", "1"}},
       {"enter c", "leave c", "changed 1 0", "enter m"},
       "m", "m", "", {}, {}},
      {"a read-only field drops edits on a command and on leaving",
       {"focus r", "type r zz", "command", "type r yy", "focus m"},
       {{"r", "keep"}},
       {"enter r", "leave r", "leave r", "enter m"},
       "m", "m", "", {}, {{"r", "keep"}}},
      {"a check function that raises refuses once: its own text first, nothing stored, the focus kept",
       {"focus f", "type f boom", "blur", "settle", "event d", "settle", "command", "ok", "settle"},
       {{"f", "old"}},
       {"enter f", "check on item Fcap", "leave f"},
       "f", "f", "check failed\r\nCheckF: program V(11/84)", {"refused"}, {{"f", "boom"}}},
      {"a check function that raises, tried again after a key: it runs once more, the field stays",
       {"focus f", "type f boom", "blur", "settle", "key", "event d", "settle"},
       {{"f", "old"}},
       {"enter f", "check on item Fcap", "leave f", "check on item Fcap", "leave f"},
       "f", "f", "check failed\r\nCheckF: program V(11/84)", {}, {}},
      {"a deactivation that raises refuses the value even when its message is no longer new",
       {"focus name", "type name raise", "focus age", "settle", "key", "focus age", "settle"},
       {{"name", "Jan"}},
       {"enter name", "leave name", "leave name"},
       "name", "name", "no leave\r\nOn_Form_FieldDeactivate: program V(6/80)", {}, {{"name", "raise"}}},
      {"a change handler that raises: the value is stored, its message shows, the next field is entered",
       {"focus name", "type name crash", "focus age"},
       {{"name", "crash"}},
       {"enter name", "leave name", "changed crash Jan", "enter age"},
       "age", "age", "change failed\r\nOn_Form_FieldChanged: program V(15/80)", {}, {}},
      {"the page's focus moved by a window the deactivation opened starts no second leave; "
       "the field the focus ended in is entered",
       {"focus name", "type name nudge", "blur", "settle"},
       {{"name", "nudge"}},
       {"enter name", "leave name", "changed nudge Jan", "enter l"},
       "l", "l", "", {}, {}},
      {"an untouched list whose check rewrites its edit text tells no change",
       {"focus k", "out", "focus k", "focus m"},
       {{"k", "kusy"}},
       {"enter k", "leave k", "enter k", "leave k", "enter m"},
       "m", "m", "", {}, {{"k", "kusy"}}},
      {"a list's edit text typed anew is a change",
       {"focus k", "type k metr", "focus m"},
       {{"k", "metry"}},
       {"enter k", "leave k", "changed metry kus", "enter m"},
       "m", "m", "", {}, {}},
      {"a close, a dialog's Storno and the end let a field go without a handler when the data holds its text",
       {"focus name", "type name Novak", "command", "close", "focus age", "cancel", "focus m", "closed"},
       {{"name", "Novak"}},
       {"enter name", "leave name", "changed Novak Jan", "enter age", "enter m"},
       "", "m", "", {"closes"}, {}},
      {"a close leaves the passing field first",
       {"focus name", "type name Novak", "close"},
       {{"name", "Novak"}},
       {"enter name", "leave name", "changed Novak Jan"},
       "", "name", "", {"closes"}, {}},
      {"a close with a refused value asks once; yes drops the value, the field shows the data again",
       {"focus age", "type age abc", "focus name", "settle", "key", "close"},
       {{"age", "30"}},
       {"enter age", "leave age", "ask Pole \x84" "age\x93 m\xE1 hodnotu, kterou nelze ulo\x9Eit:"},
       "", "age", "", {"closes"}, {{"age", "30"}}},
      {"a close with a value the deactivation refuses without a message asks with no empty message",
       {"focus name", "type name X", "no", "close", "settle"},
       {{"name", "Jan"}},
       {"enter name", "leave name", "ask Pole \x84" "name\x93 m\xE1 hodnotu, kterou nelze ulo\x9Eit."},
       "name", "name", "", {"stays"}, {{"name", "X"}}},
      {"a close whose field was not left yet runs the checks once, then asks; no keeps the view open",
       {"focus age", "type age abc", "no", "close", "settle"},
       {{"age", "30"}},
       {"enter age", "leave age", "ask Pole \x84" "age\x93 m\xE1 hodnotu, kterou nelze ulo\x9Eit:"},
       "age", "age", "digits", {"stays"}, {{"age", "abc"}}},
      {"a dialog's Storno drops a refused value without running the checks again",
       {"focus f", "type f boom", "blur", "settle", "key", "cancel", "close"},
       {{"f", "old"}},
       {"enter f", "check on item Fcap", "leave f"},
       "", "f", "", {"closes"}, {{"f", "old"}}},
      {"a dialog's Storno leaves a passing field as any leave does",
       {"focus name", "type name Novak", "cancel"},
       {{"name", "Novak"}},
       {"enter name", "leave name", "changed Novak Jan"},
       "", "name", "", {}, {}},
      {"closed for good: the field is left without asking, then no report runs anything",
       {"focus age", "type age abc", "closed", "event name", "blur", "key", "command", "ok", "close", "update"},
       {{"age", "30"}, {"name", "Jan"}},
       {"enter age", "leave age"},
       "", "", "", {"left", "closes"}, {}},
      {"the type editor writes back a passing text",
       {"focus d", "type d 14.12.2026", "editor", "focus l"},
       {{"d", "20261214"}},
       {"enter d", "changed 20261214 20240115", "leave d", "enter l"},
       "l", "l", "", {}, {}},
      {"the type editor stores no text its checks refuse: the data keeps its date",
       {"focus d", "type d 31.2.2025", "editor", "settle"},
       {{"d", "20240115"}},
       {"enter d"},
       "d", "d", "Chybn\xE9 datum (RRRRMMDD)", {}, {{"d", "31.2.2025"}}},
      {"a text the document cannot hold is refused as a raising check is: nothing stored, its message once, "
       "the focus kept",
       {"focus m", "type m A\x01" "B", "blur", "settle", "event d", "settle", "command", "ok", "settle"},
       {{"m", "old memo"}},
       {"enter m", "leave m"},
       "m", "m", kNoControl, {"refused"}, {{"m", "A\x01" "B"}}},
      {"a close with a text the document cannot hold asks once; Storno drops it without asking",
       {"focus m", "type m A\x01" "B", "no", "close", "settle", "cancel"},
       {{"m", "old memo"}},
       {"enter m", "leave m", "ask Pole \x84" "m\x93 m\xE1 hodnotu, kterou nelze ulo\x9Eit:"},
       "", "m", "", {"stays"}, {{"m", "old memo"}}},
      {"the type editor stores no text the document cannot hold, nor claims it stored",
       {"focus name", "type name A\x01" "B", "editor", "settle", "focus age", "settle"},
       {{"name", "Jan"}},
       {"enter name"},
       "name", "name", kNoControlName, {}, {{"name", "A\x01" "B"}}},
  };
  for (const Walk& w : walks) TakeWalk(*this, w);
}

// A render while a field holds text the data does not: nothing typed is
// lost without a word.
TEST_F(HtmlFormFieldProtocol, RendersKeepWhatWasTyped) {
  const Walk walks[] = {
      {"a passing text is stored before the render, its handlers once, and the field stays current",
       {"focus name", "type name Novak", "render", "focus age"},
       {{"name", "Novak"}},
       {"enter name", "leave name", "changed Novak Jan", "leave name", "enter age"},
       "age", "age", "", {}, {{"name", "Novak"}}},
      {"a refused text and its message stay over the render",
       {"focus age", "type age abc", "blur", "settle", "render", "settle"},
       {{"age", "30"}},
       {"enter age", "leave age"},
       "age", "age", "digits", {}, {{"age", "abc"}}},
      {"the text corrected after the render is stored as one change from what the data held",
       {"focus age", "type age abc", "blur", "settle", "render", "type age 42", "key", "focus name"},
       {{"age", "42"}},
       {"enter age", "leave age", "leave age", "changed 42 30", "enter name"},
       "name", "name", "", {}, {{"age", "42"}}},
      {"a text typed unstored and refused at the render stays with its message",
       {"focus age", "type age 4x", "render"},
       {{"age", "30"}},
       {"enter age", "leave age"},
       "age", "age", "digits", {}, {{"age", "4x"}}},
      {"the program wrote the field's node meanwhile: the render keeps the typed text unstored, the leave stores "
       "it",
       {"focus name", "type name Novak", "write name Petr", "render", "settle", "focus age"},
       {{"name", "Novak"}},
       {"enter name", "leave name", "changed Novak Petr", "enter age"},
       "age", "age", "", {}, {{"name", "Novak"}}},
      {"a refused text whose field the render took away goes, and its message with it",
       {"focus age", "type age abc", "blur", "settle", "render-without age"},
       {{"age", "30"}},
       {"enter age", "leave age"},
       "", "", "", {}, {}},
  };
  for (const Walk& w : walks) {
    P.Ids = {"m", "name", "age", "d", "l", "c", "r", "f", "u", "k"};
    TakeWalk(*this, w);
  }
}

}  // namespace
}  // namespace ny::test
