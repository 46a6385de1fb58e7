#include "comms/nySimpleTcps.h"

#include "comms/nyNets.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonWait.h"
#include "platform/core/StringLists.h"
#include "scripting/nyScripts.h"

namespace ny {

TSimpleTcp::TSimpleTcp(TComponent* AOwner) : TNyKurimo(AOwner) {
  SetSimple(true);
  OnEvent = TNotifyEvent::Bind(this, &TSimpleTcp::HandleEvent);
}

void TSimpleTcp::HandleEvent(TObject*) {
  if (Done) return;
  switch (Status()) {
    case TNyKurimoStatus::nyeConnected:
      SendData(Value);
      Value.clear();
      return;
    case TNyKurimoStatus::nyeRead:
      if (Value.size() + StatusText().size() > MaxReply) {
        Error = "Reply too large";
        GotData = false;
        Done = true;
        return;
      }
      Value += StatusText();
      GotData = true;
      return;
    case TNyKurimoStatus::nyeDisconnected:
      Done = true;
      return;
    case TNyKurimoStatus::nyeError:
      Error = StatusText();
      Done = true;
      return;
    case TNyKurimoStatus::nyeTimeout:
      Done = true;
      Error = "Timeout on kurimo request";
      return;
    default:
      return;
  }
}

std::string nyTcpRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                            int Timeout, std::string& Value) {
  Handle h = kNilHandle;
  std::string result;
  try {
    auto* t = new TSimpleTcp(NyUnownedOwner);
    h = t->GetHandle();
    t->SetPort(Port);
    t->SetAddress(Server);
    t->SetTimeout(Timeout);
    t->Value = Value;
    t->SetActive(true);
    const bool got = nyModalWait(Caption, true, t->Timeout() + 2000, [h](bool Abort, bool& Done, bool& Restart,
                                                                        bool& Result) {
      auto* x = ObjectFromHandle<TSimpleTcp>(h);
      if (!x) {
        Done = true;
        return;
      }
      if (Abort && !x->Done) {
        x->SetActive(false);
        x->Error = "Aborted!";
        x->Done = true;
      }
      Done = x->Done;
      Restart = false;
      Result = x->GotData;
    });
    if (auto* x = ObjectFromHandle<TSimpleTcp>(h)) {
      if (!got) result = x->Error;
      Value = x->Value;
    }
  } catch (const std::exception& e) {
    result = ExceptionMessage(e);
  }
  if (auto* x = ObjectFromHandle<TSimpleTcp>(h)) TObject::Free(x);
  return result;
}

std::string nyKurimoOldRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                                  const std::string& Service, int Timeout, std::string& Value) {
  TNyWaitCursorScope wait;
  Value = KurimoTextRequest(Service, Value);
  return nyTcpRequestStr(Caption, Server, Port, Timeout, Value);
}

std::string nyKurimoOldRequestStrings(const std::string& Caption, const std::string& Server,
                                      const std::string& Port, const std::string& Service, int Timeout,
                                      TStrings*& Values) {
  if (!Values) throw Exception("Values not specified");
  TNyWaitCursorScope wait;
  Values->SetValue("encoding", "Cp1250");
  std::string text = Values->GetTextStr();
  Values->Clear();
  if (Server.empty()) throw Exception("Server not specified");
  if (Service.empty()) throw Exception("Service not specified");
  std::string result = nyKurimoOldRequestStr(Caption, Server, Port, Service, Timeout, text);
  if (!result.empty()) return result;
  for (const std::string& line : KurimoTextLines(KurimoTextFirstRecord(text))) Values->Add(line);
  return {};
}

void RegisterSimpleTcpFunctions(const TNyClassInfo& Class) {
  RegisterScriptFunction<&nyTcpRequestStr>(
      Class, "nyTcpRequestStr",
      "function nyTcpRequestStr(const Caption,Server,Port: String; Timeout: Integer; var Value: String): String;");
  RegisterScriptFunction<&nyKurimoOldRequestStr>(Class, "nyKurimoOldRequestStr",
                                                 "function nyKurimoOldRequestStr(const Caption,Server,Port,Service: "
                                                 "String; Timeout: Integer; var Value: String): String;");
  RegisterScriptFunction<&nyKurimoOldRequestStrings>(
      Class, "nyKurimoOldRequestStrings",
      "function nyKurimoOldRequestStrings(const Caption,Server,Port,Service: String; Timeout: Integer; var Values: "
      "TStrings): String;");
}

}  // namespace ny
