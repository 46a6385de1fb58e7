// What the program uses before the subsystems that own it exist: a script
// unit NyStd with the two routines the package's scripts need now (nyTrace,
// nyAppTerminate).
// Each goes when its real owner lands.
#pragma once

#include <string>

namespace ny {

// Registers the stand-in NyStd unit.
void InitStdStandIn();

}  // namespace ny
