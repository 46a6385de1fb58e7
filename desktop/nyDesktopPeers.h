// The desktop's peer table: the one way the desktop reaches the
// communication and diagnostics units, which sit beside it rather than below
// it. The program binds the members at start-up (app/); an empty member
// means its user's documented default.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>

namespace ny {

struct TNyDesktopPeers {
  // The value of a keyword of the named data-server login (affinity); ''
  // when the login or keyword is missing. Empty member: ''.
  std::function<std::string(const std::string& Affinity, const std::string& Keyword)> AffinityKeyword;
};

TNyDesktopPeers& DesktopPeers();

}  // namespace ny
