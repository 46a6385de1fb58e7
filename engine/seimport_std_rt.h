// The run-time halves of the standard imports: the members of the System
// additions and of the Classes unit bound on the run-time class importer,
// from the same tables as the compile-time halves (seimport_std.h,
// seimport_classes.h). A repeated import finds its bindings present.
#pragma once

#include <string_view>

#include "engine/seclassrt.h"

namespace ny {

// TObject, TPersistent, TComponent.
void ImportStdClassesRunTime(TSeRuntimeClassImporter& Importer);

// "SYSTEM" or "CLASSES" (upper case, as the compiler passes unit names);
// false and nothing bound for any other unit.
bool SeRegisterStandardImportsRunTime(TSeRuntimeClassImporter& Importer, std::string_view UnitName);

}  // namespace ny
