// A program that serves a command socket, for the command server's tests:
//   dde_test_server <service> <out file> [arguments ...]
// Writes "ARGS:" and its further arguments joined by "|", then each command
// it receives on a line of its own. Ends on the command "QUIT" or after 30
// seconds; exit code 3 when it could not take the service.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "desktop/shell/nyDdeServers.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/QtLoop.h"

int main(int argc, char** argv) {
  using namespace ny;
  if (argc < 3) return 2;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string out = argv[2];
  {
    std::ofstream f(out, std::ios::trunc);
    f << "ARGS:";
    for (int i = 3; i < argc; ++i) f << (i > 3 ? "|" : "") << argv[i];
    f << "\n";
  }
  QtApplication app(argv[0]);
  QtLoop loop;
  DdeServerInit(argv[1], [&](const std::string& Command) {
    std::ofstream(out, std::ios::app) << Command << "\n";
    if (Command == "QUIT") loop.quit(0);
  });
  if (DdeServerService().empty()) return 3;
  loop.addTimer(30000, [&] { loop.quit(1); });
  const int code = loop.run();
  DdeServerDone();
  return code;
}
