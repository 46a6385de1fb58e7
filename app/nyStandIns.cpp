/*
 * Registers a script class, TNyStd, whose two static routines forward to nyTrace and
 * nyAppTerminate; InitStdStandIn hands its class info to RegisterNyClass, and that info carries
 * the factory and the declaration callback.
 */
#include "app/nyStandIns.h"

#include "common/nyCommonFiles.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyObjects.h"
#include "platform/EventLoop.h"
#include "platform/Exceptions.h"

namespace ny {

namespace {
class TNyStd : public TNyObject {
  NY_OBJECT(TNyStd)
 public:
  explicit TNyStd(TComponent* AOwner) : TNyObject(AOwner) {}
  static void Trace(const std::string& S) { nyTrace(S); }
  static void Terminate() { nyAppTerminate(); }
  // The base class's declarations are registered first, then the two routines, under script names
  // given with their Pascal-style signatures.
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&Terminate>(Class, "nyAppTerminate", "procedure nyAppTerminate;");
    RegisterScriptFunction<&Trace>(Class, "nyTrace", "procedure nyTrace(const S: String);");
  }
};
}  // namespace

const TNyClassInfo& TNyStd::StaticClassInfo() {
  // Built once on the first call; every later call returns the same class info.
  static TNyClassInfo c("TNyStd", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyStd>, &TNyStd::RegisterDeclarations);
  return c;
}

void InitStdStandIn() { RegisterNyClass(TNyStd::StaticClassInfo()); }

}  // namespace ny
