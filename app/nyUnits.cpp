#include "app/nyUnits.h"

#include <iterator>

#include "common/nyCommonWait.h"
#include "diagnostics/nyTraceFrames.h"
#include "documents/nyLfs.h"

namespace ny {

namespace {
struct UnitEntry {
  void (*Init)();
  void (*Done)();
};

// Lowest unit first.
constexpr UnitEntry kUnits[] = {
    {InitCommonWait, DoneCommonWait},
    {InitTraceFrames, DoneTraceFrames},
    // The package is loaded on first use; at exit its archive text goes.
    {[] {}, ResetPackage},
};

int gStarted = 0;
}  // namespace

void InitUnits() {
  for (; gStarted < static_cast<int>(std::size(kUnits)); ++gStarted) kUnits[gStarted].Init();
}

void DoneUnits() {
  while (gStarted > 0) kUnits[--gStarted].Done();
}

}  // namespace ny
