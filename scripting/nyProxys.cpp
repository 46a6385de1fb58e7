/*
 * Registers TNyProxy under TNyModule. Destroying a proxy resets its owner's Tag, where the owner
 * keeps it, to 0.
 */
#include "scripting/nyProxys.h"

namespace ny {

const TNyClassInfo& TNyProxy::StaticClassInfo() {
  static TNyClassInfo c("TNyProxy", TNyModule::StaticClassInfo(), &NyObjectFactory<TNyProxy>, nullptr,
                        &TNyProxy::RequiredUnits);
  return c;
}

TNyProxy::~TNyProxy() {
  if (TComponent* o = Owner()) o->Tag = 0;
}

void InitProxys() { RegisterNyClasses({&TNyProxy::StaticClassInfo()}); }

}  // namespace ny
