// The desktop object and its script unit (see nyDesktops.h).
#include "desktop/nyDesktops.h"

#include "common/nyObjects.h"

namespace ny {

namespace {
// Held as a handle and resolved again on each Desktop() call; SetDesktop(nullptr) and DoneDesktops
// set it back to kNilHandle.
Handle gDesktop = kNilHandle;
// A plain function with no arguments, so it can be bound as the script function Desktop through
// the template argument.
TNyDesktop* DesktopFn() { return Desktop(); }
}  // namespace

TNyDesktop::TNyDesktop(TComponent* AOwner) : TNyInterface(AOwner) {}

void TNyDesktop::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyInterface::RegisterDeclarations(Class);
  RegisterScriptFunction<&DesktopFn>(Class, "Desktop", "function Desktop: TNyDesktop;");
}

const TNyClassInfo& TNyDesktop::StaticClassInfo() {
  static TNyClassInfo c("TNyDesktop", TNyInterface::StaticClassInfo(), &NyObjectFactory<TNyDesktop>,
                        &TNyDesktop::RegisterDeclarations, &TNyDesktop::RequiredUnits);
  return c;
}

TNyDesktop* Desktop() { return ObjectFromHandle<TNyDesktop>(gDesktop); }
void SetDesktop(TNyDesktop* D) { gDesktop = D ? D->GetHandle() : kNilHandle; }

void InitDesktops() { RegisterNyClasses({&TNyDesktop::StaticClassInfo()}); }
// Only forgets the handle; the desktop object itself is not freed here.
void DoneDesktops() { gDesktop = kNilHandle; }

}  // namespace ny
