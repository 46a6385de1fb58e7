/*
 * Keeps the process's command line in two module-level string lists that the rest of the program
 * reads by letter or by index. nyParseCommandLine fills them: each argument after the first that
 * starts with "-" becomes a "letter=value" line in the switch list, and every other argument goes
 * to the argument list behind argument 0. nyMergeSwitches later puts switches-file lines in front
 * of the command-line ones, so a first-match lookup prefers the file and a last-match lookup
 * prefers the command line. nyCommonInit runs the wait unit's start-up, then the system unit's,
 * then the parse, and then moves into the start file's folder. nyCommonDone drops both lists.
 */
#include "common/nyCommonSwitches.h"

#include <memory>

#include "common/nyCommonFiles.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "common/nyCommonWait.h"
#include "platform/text/Cp1250.h"
#include "platform/core/FileSystem.h"

namespace ny {

namespace {

// Lines of the form "name=value". The list is null until a parse and is reset by nyCommonDone.
std::unique_ptr<TStringList> gSwitches;
std::unique_ptr<TStringList> gArguments;
// The folder the process started in, before start-up moved to the start
// file's folder.
std::string gStartDir;
// A copy of Args as it was given, kept so that restart and upgrade can pass the same arguments on.
std::vector<std::string> gProcessArguments;
// Set by nyKeepStartingFolder and read once by nyCommonInit; nothing here clears it.
bool gKeepFolder = false;

// For "D=1=2" this answers "D"; a line without "=" is all name.
std::string_view NameOf(const std::string& Line) {
  std::size_t eq = Line.find('=');
  return eq == std::string::npos ? std::string_view(Line) : std::string_view(Line).substr(0, eq);
}

// For "D=1=2" this answers "1=2"; a line without "=" gives an empty value.
std::string ValueOf(const std::string& Line) {
  std::size_t eq = Line.find('=');
  return eq == std::string::npos ? std::string() : Line.substr(eq + 1);
}

// The whole name must equal the single letter, so a merged line "DX=1" never matches 'D'.
bool NameIs(const std::string& Line, char Letter) { return AnsiSameText(NameOf(Line), std::string_view(&Letter, 1)); }

// Index of the first (or last) line named Letter; -1 when none.
int FindLine(char Letter, bool Last) {
  // Without a list there is nothing to search, which keeps lookups before a parse from
  // dereferencing null.
  if (!gSwitches) return -1;
  const int n = gSwitches->GetCount();
  for (int k = 0; k < n; ++k) {
    // With lines "A=1" and "A=2", a first-match search stops at index 0 and a last-match search
    // stops at index 1.
    const int i = Last ? n - 1 - k : k;
    if (NameIs(gSwitches->Get(i), Letter)) return i;
  }
  return -1;
}

// A missing switch and a switch with an empty value both come back as an empty string.
std::string ValueOfLine(int Index) { return Index < 0 ? std::string() : ValueOf(gSwitches->Get(Index)); }

// Creates an empty list on demand, so index accessors used before a parse index an empty list
// rather than null.
TStringList& Existing(std::unique_ptr<TStringList>& L) {
  if (!L) L = std::make_unique<TStringList>();
  return *L;
}

}  // namespace

TStringList* SwitchList() { return gSwitches.get(); }
TStringList* ArgumentList() { return gArguments.get(); }

bool nySwitchDefined(char Letter) { return FindLine(Letter, false) >= 0; }
std::string nySwitchValue(char Letter) { return ValueOfLine(FindLine(Letter, false)); }
// Same first-match lookup as nySwitchValue.
std::string nyFindSwitch(char Letter) { return nySwitchValue(Letter); }
// A last-match lookup: when switches-file lines sit in front, a command-line switch with the same
// letter wins.
std::string LookupSwitch(char Letter) { return ValueOfLine(FindLine(Letter, true)); }
int nySwitchCount() { return gSwitches ? gSwitches->GetCount() : 0; }

char nySwitchLetterAt(int Index) {
  // The line is copied into a local because the name is a view into it and must outlive that view.
  std::string line = Existing(gSwitches).Get(Index);
  std::string_view name = NameOf(line);
  // A line such as "=x" has an empty name and gives a blank.
  return name.empty() ? ' ' : name[0];
}

std::string nySwitchValueAt(int Index) { return ValueOf(Existing(gSwitches).Get(Index)); }
int nyParamCount() { return gArguments ? gArguments->GetCount() : 0; }
std::string nyParamItem(int N) { return Existing(gArguments).Get(N); }

std::string nySelfPath() {
  std::string value = nyFindSwitch('S');
  // The fallback order is switch S, then argument 0, then the running executable's path.
  if (value.empty()) value = gArguments && gArguments->GetCount() > 0 ? gArguments->Get(0) : FsSelfExe();
  return nyExpandFileName(value, gStartDir);
}

void nyParseCommandLine(const std::vector<std::string>& Args, const std::string& StartDir) {
  gProcessArguments = Args;
  // A new parse replaces both lists, discarding anything merged earlier.
  gSwitches = std::make_unique<TStringList>();
  gArguments = std::make_unique<TStringList>();
  gStartDir = StartDir;
  // Argument 0 is the program's path, whatever it looks like; a process
  // started without one gets the program file.
  gArguments->Add(Args.empty() ? FsSelfExe() : Args[0]);
  for (std::size_t i = 1; i < Args.size(); ++i) {
    const std::string& a = Args[i];
    // "-Dfoo " becomes "D=foo". A lone "-" is too short and goes to the argument list, and "--x"
    // becomes name "-" with value "x".
    if (a.size() > 1 && a[0] == '-')
      gSwitches->Add(std::string(1, a[1]) + "=" + nyTrim(std::string_view(a).substr(2)));
    else
      gArguments->Add(a);
  }
}

const std::vector<std::string>& nyProcessArguments() { return gProcessArguments; }

void nyParseCommandLine() { nyParseCommandLine(FsProcessArguments(), FsCurrentDir()); }

void nyMergeSwitches(const std::string& Text) {
  TStringList lines;
  lines.SetTextStr(Text);
  std::vector<std::string> add;
  for (int i = 0; i < lines.GetCount(); ++i) {
    const std::string line = lines.Get(i);
    // Only a "#" in the very first column marks a comment; an indented "#" line is treated as
    // data.
    if (!line.empty() && line[0] == '#') continue;
    std::size_t eq = line.find('=');
    if (nyTrim(line).empty() || eq == std::string::npos) continue;
    // Name and value are trimmed on their own, so "  a = b " is stored as "a=b".
    add.push_back(nyTrim(std::string_view(line).substr(0, eq)) + "=" + nyTrim(std::string_view(line).substr(eq + 1)));
  }
  TStringList& list = Existing(gSwitches);
  // Inserting at 0, 1, 2 and so on keeps the file's own order, all ahead of the existing lines.
  for (int i = 0; i < static_cast<int>(add.size()); ++i) list.Insert(i, add[i]);
}

void LoadSwitchesFile() {
  // Every exception from reading or merging is swallowed, and the list keeps whatever it held
  // before.
  try {
    nyMergeSwitches(nyLoadDocument(SwitchesFile, false));
  } catch (...) {
    // a package without switches, or no reader yet: start-up goes on as it is
  }
}

void nyKeepStartingFolder() { gKeepFolder = true; }

// The order matters: the system start-up clears the terminate request, and the parse must happen
// before nySelfPath can give the folder.
void nyCommonInit() {
  InitCommonWait();
  nySystemInit();
  nyParseCommandLine();
  if (gKeepFolder) return;
  const std::string self = nySelfPath();
  // The path is cut after its last "/", "\\" or ":", so "/opt/app/run" gives "/opt/app/". A path
  // with none of these leaves the folder unchanged.
  const std::size_t cut = self.find_last_of("/\\:");
  if (cut != std::string::npos) FsChangeDir(self.substr(0, cut + 1));
}

// nySystemDone runs last, so a restarted instance held suspended is resumed only after this
// process's lists are gone.
void nyCommonDone() {
  DoneCommonWait();
  nyTemporaryDone();
  gSwitches.reset();
  gArguments.reset();
  nySystemDone();
}

}  // namespace ny
