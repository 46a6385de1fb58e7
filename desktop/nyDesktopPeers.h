// The desktop's peer table: the one way the desktop reaches the
// communication and diagnostics units, which sit beside it rather than below
// it. The program binds the members at start-up (app/); an empty member
// means its user's documented default.
//
// Main thread only.
#pragma once

#include <functional>

namespace ny {

struct TNyDesktopPeers {};

TNyDesktopPeers& DesktopPeers();

}  // namespace ny
