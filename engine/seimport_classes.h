// The Classes unit of the standard imports: constants (seek origins, token
// kinds, file modes, time constants), six types, string lists, the bit set,
// streams, the text parser and collections. Needs the System additions
// (seimport_std.h) declared first.
#pragma once

#include "engine/seclassrt.h"
#include "engine/secompiler.h"

namespace ny {

void ImportClassesUnitCompileTime(TSePascalCompiler& Compiler);
void ImportClassesUnitRunTime(TSeRuntimeClassImporter& Importer);

}  // namespace ny
