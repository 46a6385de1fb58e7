// The standard imports: the System additions (TObject, TPersistent,
// TComponent, the component-state constants and TRect), imported for every
// script, and the Classes unit (seimport_classes.h), imported when a script
// names Classes in its uses clause. Each unit has a compile-time half that
// declares it on the compiler inside the uses handler, and a run-time half
// that binds its members on the process-wide run-time class importer; both
// come from one table per class (seimport_table.h).
//
// A host's uses handler calls, for every unit the compiler asks for,
//   if (SeRegisterStandardImports(Compiler, Unit))
//     SeRegisterStandardImportsRunTime(Importer, Unit);   // seimport_std_rt.h
// after declaring its own SYSTEM routines, and installs the importer on the
// executor with SeRegisterClassCalls(&Exec, &Importer) before loading.
#pragma once

#include <string_view>
#include <vector>

#include "engine/seclassrt.h"
#include "engine/secompiler.h"
#include "engine/seimport_table.h"

namespace ny {

// Component-state bits as scripts see them in TComponent.ComponentState.
enum : std::uint8_t {
  kScriptCsLoading = 1,
  kScriptCsReading = 2,
  kScriptCsWriting = 4,
  kScriptCsDestroying = 8,
  kScriptCsDesigning = 16,
  kScriptCsAncestor = 32,
  kScriptCsUpdating = 64,
  kScriptCsFixups = 128,
};

// The tables of TObject, TPersistent and TComponent, in that order.
const std::vector<const TSeImportClass*>& StdImportClasses();

// The constants, TRect, then TObject, TPersistent, TComponent.
void ImportStdClassesCompileTime(TSePascalCompiler& Compiler);

// "SYSTEM": the System additions; "CLASSES": the Classes unit. False (and
// nothing declared) for any other unit name. The unit name is upper case,
// as the compiler passes it.
bool SeRegisterStandardImports(TSePascalCompiler& Compiler, std::string_view UnitName);

}  // namespace ny
