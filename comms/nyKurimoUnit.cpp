/*
 * Makes TNyKurimo usable from scripts. StaticClassInfo builds, once, the class record with its
 * published properties: some read-only, one write-only and two event slots. It passes
 * RegisterDeclarations as the callback that declares the script-side enum, event types and
 * methods. RegisterDeclarations takes those methods from the KurimoDeclarations table, then adds
 * the request, TCP and HTTP helper functions. InitKurimos registers the class and installs the
 * mail hook.
 */
#include "comms/nyKurimoUnit.h"

#include "comms/nyHttpRequests.h"
#include "comms/nyKurimoRequests.h"
#include "comms/nySimpleMails.h"
#include "comms/nySimpleTcps.h"
#include "common/nyScriptEvents.h"
#include "scripting/nyScripts.h"

namespace ny {

// ---- the script unit NyKurimo -------------------------------------------------

const TNyClassInfo& TNyKurimo::StaticClassInfo() {
  // The immediately invoked lambda runs only on the first call, and C++ guarantees that
  // initialization of a function-local static happens once. Every later call returns the same
  // inner static record.
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    using K = TNyKurimo;
    // The class record holds the parent record, the factory and the declaration and required-units
    // callbacks. The callbacks are only stored here, not run.
    static TNyClassInfo c("TNyKurimo", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyKurimo>,
                          &TNyKurimo::RegisterDeclarations, &TNyKurimo::RequiredUnits);
    c.AddEnumType(kKurimoStatusType);
    c.AddProperty(MakeProperty("Active", "Boolean", &K::Active, &K::SetActive));
    c.AddProperty(MakeProperty<K, const std::string&, const std::string&>("Address", "String", &K::Address,
                                                                         &K::SetAddress));
    c.AddProperty(MakeProperty<K, const std::string&, const std::string&>("Port", "String", &K::Port, &K::SetPort));
    c.AddProperty(MakeProperty("Timeout", "Integer", &K::Timeout, &K::SetTimeout));
    c.AddProperty(MakeProperty("Trace", "Integer", &K::Trace, &K::SetTrace));
    c.AddProperty(MakeProperty("Simple", "Boolean", &K::Simple, &K::SetSimple));
    c.AddProperty(MakeProperty<K, const std::string&, const std::string&>("CertPath", "String", &K::CertPath,
                                                                         &K::SetCertPath));
    // Only a setter is given, so the password can be assigned through the property list but never
    // read back.
    c.AddProperty(MakeSecretProperty("CertPassword", "String", &K::SetCertPassword));
    // With no setter, TimeDelta is read-only.
    c.AddProperty(MakeProperty("TimeDelta", "Integer", &K::TimeDelta));
    // The getter receives a const object but calls NewId through a const_cast, so NewId runs on
    // the live instance. Its result is widened to a 64-bit integer PropValue.
    PropInfo newId;
    newId.Name = "NewId";
    newId.Kind = TypeKind::tkInteger;
    newId.TypeName = "Integer";
    newId.Get = [](const TObject& o) -> PropValue {
      return static_cast<std::int64_t>(const_cast<K&>(static_cast<const K&>(o)).NewId());
    };
    c.AddProperty(std::move(newId));
    c.AddProperty(MakeProperty("Connected", "Boolean", &K::Connected, &K::SetConnected));
    c.AddProperty(MakeProperty("TxBytes", "Cardinal", &K::TxBytes, &K::SetTxBytes));
    c.AddProperty(MakeProperty("RxBytes", "Cardinal", &K::RxBytes, &K::SetRxBytes));
    c.AddProperty(MakeProperty("RxRealBytes", "Cardinal", &K::RxRealBytes, &K::SetRxRealBytes));
    // The events and Status name types that the unit's declarations bring:
    // listed here for the debugger, declared for scripts with those types.
    c.AddProperty(EventPropInfo("OnEvent", "TNotifyEvent"));
    c.AddProperty(EventPropInfo("OnPacket", "TNyOnPacket"));
    // A null setter makes Status read-only. The enum type record lets its value be shown by name.
    c.AddProperty(MakeProperty("Status", "TNyKurimoStatus", &K::Status, static_cast<void (K::*)(TNyKurimoStatus)>(nullptr), &kKurimoStatusType));
    c.AddProperty(MakeProperty<K, const std::string&>("StatusText", "String", &K::StatusText));
    return c;
  }();
  return info;
}

// The table is built once. Each entry's invoker and signature are generated from the member
// pointer, so they follow the C++ method's parameter list.
const std::vector<KurimoDeclaration>& KurimoDeclarations() {
  static const std::vector<KurimoDeclaration> table = {
      {"SendData", "procedure SendData(const S: String);", nydetail::InvokerOf<&TNyKurimo::SendData>(),
       nydetail::SignatureFnOf<&TNyKurimo::SendData>()},
      {"SendPacket", "procedure SendPacket(Id: Cardinal; Compression: Byte; const Data: String; Flags: Byte);",
       nydetail::InvokerOf<&TNyKurimo::SendPacket>(), nydetail::SignatureFnOf<&TNyKurimo::SendPacket>()},
      {"ResetTimeout", "procedure ResetTimeout;", nydetail::InvokerOf<&TNyKurimo::ResetTimeout>(),
       nydetail::SignatureFnOf<&TNyKurimo::ResetTimeout>()},
  };
  return table;
}

void TNyKurimo::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  using K = TNyKurimo;
  // The registered range runs from 0 up to nyeTimeout's value. An enumerator placed after
  // nyeTimeout would fall outside this range.
  RegisterScriptEnum(Class, "TNyKurimoStatus", kKurimoStatusType, 0, static_cast<int>(TNyKurimoStatus::nyeTimeout));
  DeclareLatePublishedProperty(Class, "Status", "TNyKurimoStatus", 1);
  DeclareNotifyEventType(Class);
  // TNyOnPacket is declared only when a compiler is current and lookup of the upper-cased name
  // returns a negative index. This keeps a second registration from declaring it again. It must
  // happen before OnPacket is registered with that type.
  if (TSePascalCompiler* compiler = nyCurrentCompiler(); compiler && compiler->FindType("TNYONPACKET") < 0)
    RegisterScriptType(Class, "TNyOnPacket",
                       "procedure (Sender: TObject; Id: Integer; Last: Boolean; Binary: Boolean; "
                       "const ResultValue: string; const ErrorValue: string) of object");
  RegisterScriptEventProperty<&K::GetOnEvent, &K::SetOnEvent>(Class, "OnEvent", "TNotifyEvent");
  RegisterScriptEventProperty<&K::GetOnPacket, &K::SetOnPacket>(Class, "OnPacket", "TNyOnPacket");
  // The methods are registered after the types their declarations may use.
  for (const KurimoDeclaration& d : KurimoDeclarations())
    RegisterScriptMethod(Class, d.Declaration, d.Routine, d.Signature);
  RegisterKurimoRequestFunctions(Class);
  RegisterSimpleTcpFunctions(Class);
  RegisterHttpRequestFunctions(Class);
}

void InitKurimos() {
  RegisterNyClasses({&TNyKurimo::StaticClassInfo()});
  InstallSimpleMailHook();
}

}  // namespace ny
