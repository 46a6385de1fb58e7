// The launch of the refresh agent: the separate program that replaces the
// program file by a new one while the program is not running.
#pragma once

#include <string>

namespace ny {

// Starts the agent at AgentPath with the parameter line
//   "NewFileName" "ExeFileName" ArgumentsText
// (ArgumentsText comes already quoted; the line is blank-trimmed) and ends
// the program with exit code 747. The line is split into the agent's
// argument vector as a command line is, so the agent gets the two file
// names and the argument text as three arguments. The agent and the new
// file are named by absolute paths and must be regular files of this user
// that nobody else may write. Raises "Cannot start refreshing agent:" CRLF
// and the cause (the file that is missing or refused, or why the agent did
// not start) when the agent is refused or cannot be started; the program
// goes on then.
void StartRefreshAgent(const std::string& NewFileName, const std::string& ExeFileName,
                       const std::string& ArgumentsText, const std::string& AgentPath);

// Starts Program (an absolute path) with the arguments of the command line
// Parameters; when it starts, the program ends at once with exit code 747
// after the units' finalisation (the halt hook). False when it cannot start.
bool ShellOpenAndHalt(const std::string& Program, const std::string& Parameters);

// The program's end with ExitCode: the halt hook when one is set, else the
// common unit's finalisation and the process's exit.
void nyHalt(int ExitCode);

}  // namespace ny
