// What the program uses before the subsystems that own it exist: the disk
// reader behind DocLoadFromURL, nyAppTerminate, and a script unit NyStd with
// the two routines the package's scripts need now (nyTrace, nyAppTerminate).
// Each goes when its real owner lands.
#pragma once

#include <string>

namespace ny {

// "file:" URLs and plain paths of the disk; anything else (a package path,
// "http:", ...) raises "Method DocLoadFromURL not implemented/linked".
std::string nyDiskDocLoadFromURL(const std::string& URL, bool FromCache);

// Ends the main event loop normally (exit code 0); nothing without a loop.
void nyAppTerminate();

// Registers the stand-in NyStd unit.
void InitStdStandIn();

}  // namespace ny
