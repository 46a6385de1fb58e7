/*
 * Declares, on the script compiler's compile pass, the event properties and the event type that
 * only a class's own declarations bring. Each call does nothing when no compiler is current or the
 * class is unknown to it, and a name that is already declared is left as it is.
 */
#include "common/nyScriptEvents.h"

#include <algorithm>
#include <string>

namespace ny {

// Get answers an empty value and Set drops what it is given, so a listing or the debugger never
// reaches the event through this entry.
PropInfo EventPropInfo(const char* Name, const char* Type) {
  PropInfo p;
  p.Name = Name;
  p.Kind = TypeKind::tkMethod;
  p.TypeName = Type;
  p.Get = [](const TObject&) -> PropValue { return {}; };
  p.Set = [](TObject&, const PropValue&) {};
  return p;
}

void DeclareLatePublishedProperty(const TNyClassInfo& Class, std::string_view Name, std::string_view Type,
                                  std::uint8_t Access) {
  TSePascalCompiler* c = nyCurrentCompiler();
  if (!c) return;
  TSeCompileTimeClass* ct = c->FindClass(SeUpperCase(Class.ClassName()));
  if (!ct) return;
  const std::string upper = SeUpperCase(Name);
  const bool declared = std::any_of(ct->Members.begin(), ct->Members.end(),
                                    [&](const auto& m) { return m->Kind == 1 && m->Name == upper; });
  if (!declared) ct->AddProperty(Name, Type, Access);
}

void DeclareNotifyEventType(const TNyClassInfo& Class) {
  TSePascalCompiler* c = nyCurrentCompiler();
  if (c && c->FindType("TNOTIFYEVENT") < 0) RegisterScriptType(Class, "TNotifyEvent", "procedure (Sender: TObject)");
}

}  // namespace ny
