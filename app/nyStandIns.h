// What the program uses before the subsystems that own it exist:
// nyAppTerminate, and a script unit NyStd with
// the two routines the package's scripts need now (nyTrace, nyAppTerminate).
// Each goes when its real owner lands.
#pragma once

#include <string>

namespace ny {

// Ends the main event loop normally (exit code 0); nothing without a loop.
void nyAppTerminate();

// Registers the stand-in NyStd unit.
void InitStdStandIn();

}  // namespace ny
