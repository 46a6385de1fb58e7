#include "common/nyRefreshes.h"

#include <cstdlib>

#include "common/nyCommonFiles.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonText.h"
#include "common/nyHooks.h"
#include "platform/text/Cp1250.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileSystem.h"
#include "platform/sys/SysProcesses.h"

namespace ny {

namespace {

// A file the package downloaded may be run only when it is a regular file
// of this user that no one else may change.
bool TrustedFile(const std::string& Path) {
  FsInfo st;
  return FsStat(Path, st) && st.IsRegular && st.Uid == FsUserId() && (st.Mode & 022) == 0;
}

std::string Trimmed(const std::string& S) {
  std::size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= 32) --e;
  return S.substr(b, e - b);
}

}  // namespace

void nyHalt(int ExitCode) {
  if (auto halt = Hooks().HaltHook) {
    halt(ExitCode);
    return;
  }
  nyCommonDone();
  std::exit(ExitCode);
}

bool ShellOpenAndHalt(const std::string& Program, const std::string& Parameters) {
  const std::string program = Cp1250ToUtf8(Program);
  if (program.empty() || program[0] != '/') return false;
  std::vector<std::string> args{program};
  for (const std::string& a : SplitCommandLine(Parameters)) args.push_back(Cp1250ToUtf8(a));
  int error = 0;
  if (ProcessTable::Instance().Start(program, args, false, {}, error) == 0) return false;
  nyHalt(747);
  return true;
}

void StartRefreshAgent(const std::string& NewFileName, const std::string& ExeFileName,
                       const std::string& ArgumentsText, const std::string& AgentPath) {
  const std::string agent = nyExpandFileName(AgentPath);
  const std::string newFile = nyExpandFileName(NewFileName);
  const std::string line = Trimmed("\"" + newFile + "\" \"" + ExeFileName + "\" " + ArgumentsText);
  if (!TrustedFile(agent) || !TrustedFile(newFile) || !ShellOpenAndHalt(agent, line))
    throw Exception("Cannot start refreshing agent");
}

}  // namespace ny
