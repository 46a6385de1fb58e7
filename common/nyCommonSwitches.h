// Switches and the command line, the start file, and the common unit's
// start-up and finalisation.
//
// SwitchList holds the switches as lines of a name, "=" and a value: a
// command-line argument longer than one character that begins with "-"
// gives its second character as the name and the rest, blank-trimmed, as the
// value; the package file "switches" adds its lines in front at the first
// idle pass. Names compare without regard to case. ArgumentList holds the
// other arguments, the program's own path first.
//
// Everything here belongs to the main thread.
#pragma once

#include <string>
#include <vector>

#include "platform/core/StringLists.h"

namespace ny {

// The lists; nullptr before nyCommonInit (or a parse) and after nyCommonDone.
TStringList* SwitchList();
TStringList* ArgumentList();

// Lookups by letter compare a line's whole name (the text before its first
// "=") with the letter; a lookup without lists finds nothing.
bool nySwitchDefined(char Letter);
// Value of the first line named Letter; empty when there is none.
std::string nySwitchValue(char Letter);
std::string nyFindSwitch(char Letter);
// Value of the last line named Letter; empty when there is none.
std::string LookupSwitch(char Letter);
int nySwitchCount();
// First character of line Index's name, a blank when the name is empty.
// Index outside the list: EStringListError "List index out of bounds (n)".
char nySwitchLetterAt(int Index);
// Line Index without everything up to and including its first "=".
std::string nySwitchValueAt(int Index);
int nyParamCount();
// Entry N of ArgumentList (0: the program's path).
std::string nyParamItem(int N);

// The start file: switch S, else argument 0, as a full "/"-form path. A
// relative S is expanded against the folder the process started in (not the
// current folder, which start-up moves to the start file's folder).
std::string nySelfPath();

// Builds both lists from Args (argument 0 the program's path); StartDir is
// the folder relative start files are expanded against.
void nyParseCommandLine(const std::vector<std::string>& Args, const std::string& StartDir);
// The same for the process's own argument vector and current folder.
void nyParseCommandLine();
// The argument vector the lists were built from, as it was given (argument
// 0 first); empty before a parse.
const std::vector<std::string>& nyProcessArguments();

// The package's switches file, read through nyLoadDocument.
inline constexpr const char* SwitchesFile = "file:self.exe!/switches";
// Inserts the package file's switches in front of SwitchList. Every failure
// (no file, no document reader, a bad text) leaves the list as it was.
void LoadSwitchesFile();
// Merges a switches text as LoadSwitchesFile does.
void nyMergeSwitches(const std::string& Text);

// Unit start-up: the wait unit's start-up (wait-cursor level, deferred free
// list), the command line, then the start file's folder becomes the current
// folder (a failure is ignored) unless nyKeepStartingFolder was called.
void nyCommonInit();
// For developer tools and tests that start the program's units: the
// start-up leaves the current folder as it is.
void nyKeepStartingFolder();
// Unit finalisation: the wait unit's finalisation, then the lists go; last,
// a new instance that nyRestartApp holds is let go (it runs once this
// process has ended).
void nyCommonDone();

}  // namespace ny
