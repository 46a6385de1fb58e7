// The run-time half of the Classes unit of the standard imports.
#pragma once

#include "engine/seclassrt.h"

namespace ny {

void ImportClassesUnitRunTime(TSeRuntimeClassImporter& Importer);

}  // namespace ny
