/*
 * Binds the run-time members of the standard units on a run-time class importer, picking the
 * tables by the unit's upper-case name.
 */
#include "engine/seimport_std_rt.h"

#include "engine/seimport_classes_rt.h"
#include "engine/seimport_std.h"

namespace ny {

void ImportStdClassesRunTime(TSeRuntimeClassImporter& I) {
  for (const TSeImportClass* k : StdImportClasses()) SeImportRunTime(I, *k);
}

bool SeRegisterStandardImportsRunTime(TSeRuntimeClassImporter& I, std::string_view UnitName) {
  // Only these two names bind anything; any other answers false.
  if (UnitName == "SYSTEM") ImportStdClassesRunTime(I);
  else if (UnitName == "CLASSES") ImportClassesUnitRunTime(I);
  else return false;
  return true;
}

}  // namespace ny
