// The standard script unit NyStd: the common unit's routines (switches,
// trace, waits, errors, text, numbers and dates, files, processes, digests)
// and those of the documents, desktop and diagnostics subsystems, callable
// from every package script that names NyStd in its uses clause.
//
// TNyStd only registers the unit's declarations, from one table of
// (registered name, declaration, routine). Routines of the desktop and the
// diagnostics are reached through hooks in common/nyHooks.h that their units
// fill at start-up; while a hook is empty its routine raises
// "Method <routine> not implemented/linked".
#pragma once

#include <cstddef>
#include <span>

#include "common/nyObjects.h"

namespace ny {

class TNyStd : public TNyObject {
  NY_OBJECT(TNyStd)
 public:
  explicit TNyStd(TComponent* AOwner) : TNyObject(AOwner) {}
  static void RegisterDeclarations(const TNyClassInfo& Class);
};

// One registration of the unit: the name the run time binds, the
// declaration the compiler reads, and the routine with its C++ signature.
struct TNyStdFunction {
  const char* Name;
  const char* Declaration;
  TSeNativeInvoker Routine;
  TNySignatureFn Signature;
};
// The unit's functions in registration order.
std::span<const TNyStdFunction> nyStdFunctions();

// Bit patterns of the unit's two constants.
inline constexpr std::uint64_t kNyEpsilonBits = 0x3DDB7CDFD9D7BDBBull;
inline constexpr std::uint64_t kNyNanBits = 0xFFF8000000000000ull;

// nyFilterChars: the characters of S that are in the set, in their order.
std::string nyFilterChars(const std::string& S, const TSeSet& Chars);

// Start-up of the unit: enters TNyStd in the class registry.
void nyStdsInit();

}  // namespace ny
