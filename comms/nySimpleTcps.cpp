/*
 * Runs one request-and-reply TCP exchange for scripts. TSimpleTcp reacts to its connection's
 * status events: it sends the request once connected, appends each piece read, and ends on
 * disconnect, error or timeout. nyTcpRequestStr creates one, starts it and polls it by handle from
 * a modal wait, then copies the reply back and frees it. The older-protocol functions frame the
 * request first, and RegisterSimpleTcpFunctions exposes all three to scripts.
 */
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
  // Events that arrive after the exchange has finished are ignored.
  if (Finished) return;
  switch (Status()) {
    case TNyKurimoStatus::nyeConnected:
      SendData(TakeRequest());
      return;
    case TNyKurimoStatus::nyeRead:
      Add(StatusText());
      return;
    case TNyKurimoStatus::nyeDisconnected:
      Closed();
      return;
    case TNyKurimoStatus::nyeError:
      Fail(StatusText());
      return;
    case TNyKurimoStatus::nyeTimeout:
      Fail("Timeout on kurimo request");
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
    // From here the object is reached only through this handle, so the wait and the cleanup see
    // nullptr instead of a dangling pointer once it is gone.
    h = t->GetHandle();
    t->SetPort(Port);
    t->SetAddress(Server);
    t->SetTimeout(Timeout);
    t->Value = Value;
    t->SetActive(true);
    // The wait's limit is the connection timeout plus 2000 ms, so the connection's own timeout
    // normally ends it first; a Timeout of 5000 allows 7000 ms.
    const bool got = nyModalWait(Caption, true, t->Timeout() + 2000, [h](bool Abort, bool& Done, bool& Restart,
                                                                        bool& Result) {
      auto* x = ObjectFromHandle<TSimpleTcp>(h);
      if (!x) {
        Done = true;
        return;
      }
      // An abort fails only an exchange that is still unfinished.
      if (Abort && !x->Finished) {
        x->SetActive(false);
        x->Fail("Aborted!");
      }
      Done = x->Finished;
      Restart = false;
      Result = x->Received;
    });
    if (auto* x = ObjectFromHandle<TSimpleTcp>(h)) {
      // The result stays '' when the wait reports success; otherwise it is the recorded error
      // text.
      if (!got) result = x->Error;
      Value = x->Value;
    }
  } catch (const std::exception& e) {
    result = ExceptionMessage(e);
    // A connect that failed says where to and why.
    if (auto* x = ObjectFromHandle<TSimpleTcp>(h); x && !x->ConnectError().empty())
      result += "\r\n" + x->ConnectError();
  }
  // Freed on both paths, including after an exception.
  if (auto* x = ObjectFromHandle<TSimpleTcp>(h)) TObject::Free(x);
  return result;
}

std::string nyKurimoOldRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                                  const std::string& Service, int Timeout, std::string& Value) {
  TNyWaitCursorScope wait;
  // Value is replaced by the framed request before sending, and the reply comes back in it.
  Value = KurimoTextRequest(Service, Value);
  return nyTcpRequestStr(Caption, Server, Port, Timeout, Value);
}

std::string nyKurimoOldRequestStrings(const std::string& Caption, const std::string& Server,
                                      const std::string& Port, const std::string& Service, int Timeout,
                                      TStrings*& Values) {
  // A null list raises before the wait cursor starts or any connection is made.
  if (!Values) throw Exception("Values not specified");
  TNyWaitCursorScope wait;
  // Each framed text goes through nyKurimoOldRequestStr with the same connection settings.
  return KurimoTextRequestStrings(*Values, Server, Service, [&](std::string& Text) {
    return nyKurimoOldRequestStr(Caption, Server, Port, Service, Timeout, Text);
  });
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
