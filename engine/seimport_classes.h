// The Classes unit of the standard imports: constants (seek origins, token
// kinds, file modes, time constants), six types, string lists, the bit set,
// streams, the text parser and collections. Needs the System additions
// (seimport_std.h) declared first.
#pragma once

#include <vector>

#include "engine/seclassrt.h"
#include "engine/secompiler.h"
#include "engine/seimport_table.h"

namespace ny {

// The tables of the unit's classes in import order: TStream, TStrings,
// TStringList, TBits, THandleStream, TFileStream, TCustomMemoryStream,
// TMemoryStream, TResourceStream, TParser, TCollectionItem, TCollection,
// TOwnedCollection.
const std::vector<const TSeImportClass*>& ClassesUnitImportClasses();

void ImportClassesUnitCompileTime(TSePascalCompiler& Compiler);

}  // namespace ny
