#include "common/nyRefreshes.h"

#include <cstdlib>

#include "common/nyCommonErrors.h"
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

// Why a file the package downloaded (the agent, the new program file) may
// not be used: empty when it is a regular file of this user that no one
// else may change.
std::string Distrust(const std::string& What, const std::string& Path, bool Run) {
  FsInfo st;
  if (!FsStat(Path, st)) return What + " " + Path + " does not exist";
  if (!st.IsRegular) return What + " " + Path + " is not a file";
  if (st.Uid != FsUserId()) return What + " " + Path + " belongs to another user";
  if ((st.Mode & 022) != 0) return What + " " + Path + " may be changed by other users";
  if (Run && (st.Mode & 0100) == 0) return What + " " + Path + " is not executable";
  return {};
}

std::string Trimmed(const std::string& S) {
  std::size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= 32) --e;
  return S.substr(b, e - b);
}

// Starts Program with the arguments of Parameters and ends the program;
// answers the system's error number when it cannot start (-1: Program is
// no absolute path).
int OpenAndHalt(const std::string& Program, const std::string& Parameters) {
  const std::string program = Cp1250ToUtf8(Program);
  if (program.empty() || program[0] != '/') return -1;
  std::vector<std::string> args{program};
  for (const std::string& a : SplitCommandLine(Parameters)) args.push_back(Cp1250ToUtf8(a));
  int error = 0;
  if (ProcessTable::Instance().Start(program, args, false, {}, error) == 0) return error;
  nyHalt(747);
  return 0;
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
  return OpenAndHalt(Program, Parameters) == 0;
}

void StartRefreshAgent(const std::string& NewFileName, const std::string& ExeFileName,
                       const std::string& ArgumentsText, const std::string& AgentPath) {
  const std::string agent = nyExpandFileName(AgentPath);
  const std::string newFile = nyExpandFileName(NewFileName);
  const std::string line = Trimmed("\"" + newFile + "\" \"" + ExeFileName + "\" " + ArgumentsText);
  // The first line says what failed, the rest why.
  std::string why = Distrust("The refreshing agent", agent, true);
  if (why.empty()) why = Distrust("The new program file", newFile, false);
  if (why.empty()) {
    const int error = OpenAndHalt(agent, line);
    if (error == 0) return;
    why = "The refreshing agent " + agent + " did not start" +
          (error > 0 ? ": " + nyTrim(nySysErrorText(static_cast<std::uint32_t>(error))) : std::string());
  }
  throw Exception("Cannot start refreshing agent:\r\n" + why);
}

}  // namespace ny
