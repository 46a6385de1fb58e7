/*
 * Binds each Classes unit class at run time, walking the same table list the compile-time import
 * uses.
 */
#include "engine/seimport_classes_rt.h"

#include "engine/seimport_classes.h"

namespace ny {

void ImportClassesUnitRunTime(TSeRuntimeClassImporter& I) {
  for (const TSeImportClass* k : ClassesUnitImportClasses()) SeImportRunTime(I, *k);
}

}  // namespace ny
