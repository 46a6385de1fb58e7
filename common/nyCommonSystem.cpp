/*
 * Gives the common units their system services: starting programs and documents, restarting and
 * upgrading, input and screen state, sounds, power, remembered settings values, the clipboard,
 * file associations, calls and mail. Strings arrive in CP-1250 and are converted to UTF-8 where
 * they meet the system, and results are converted back. Desktop work goes through freedesktop data
 * folders and xdg helper programs run by Launcher, and processes go through ProcessTable.
 * Clipboard, active owner and mail sending depend on hooks, and an empty hook raises an Exception
 * through NotLinked. Shared state is a restart handle that nyRestartApp sets and nySystemDone
 * consumes, and a terminate flag that nyAppTerminate sets and nySystemInit clears.
 */
#include "common/nyCommonSystem.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "common/nyCommonFiles.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyHooks.h"
#include "common/nyRefreshes.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "platform/loop/EventLoop.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileSystem.h"
#include "platform/core/ProcessMemory.h"
#include "platform/core/Streams.h"
#include "platform/sys/SysLauncher.h"
#include "platform/sys/SysProcesses.h"
#include "platform/sys/SysSettings.h"
#include "platform/ui/UiServices.h"

namespace ny {

namespace {

// Handle of a suspended restarted instance; 0 means there is none.
std::uint32_t gRestartHandle = 0;
// Stays set once requested until nySystemInit runs again.
bool gTerminateRequested = false;
// Far above any type table or application entry of a desktop.
constexpr std::int64_t kMaxDesktopFileBytes = std::int64_t{16} << 20;

// Turns a missing hook into an Exception that names the routine, so callers never call an empty
// function object.
[[noreturn]] void NotLinked(const char* Routine) {
  throw Exception(std::string("Method ") + Routine + " not implemented/linked");
}

std::vector<std::string> Utf8Args(const std::vector<std::string>& Args) {
  std::vector<std::string> out;
  out.reserve(Args.size());
  for (const std::string& a : Args) out.push_back(Cp1250ToUtf8(a));
  return out;
}

// A path handed to a helper as an operand: one that begins with "-" would
// be read as an option.
std::string Operand(const std::string& Utf8Path) {
  // "-x.pdf" is passed as "./-x.pdf"; an empty path is returned unchanged.
  return !Utf8Path.empty() && Utf8Path[0] == '-' ? "./" + Utf8Path : Utf8Path;
}

// Only a path that is absolute after conversion is used as a working folder; anything else gives
// an empty string.
std::string LocalFolder(const std::string& Path) {
  const std::string p = Cp1250ToUtf8(Path);
  return !p.empty() && p[0] == '/' ? p : std::string();
}

// Exit code 0 counts as success and exit code 2 as file not found. A missing helper or any other
// code counts as no association.
int OpenWithProgram(const std::string& Utf8Path, const std::string& WorkDir) {
  const LaunchResult r = Launcher().Run({"xdg-open", Operand(Utf8Path)}, WorkDir, false);
  if (!r.Found) return kShellNoAssociation;
  if (r.ExitCode == 0) return kShellOk;
  if (r.ExitCode == 2) return kShellFileNotFound;
  return kShellNoAssociation;
}

std::string FirstLine(const std::string& S) {
  // When there is no line end, substr with npos takes the whole string.
  const std::size_t end = S.find_first_of("\r\n");
  return nyTrim(S.substr(0, end));
}

std::string DataHome() {
  std::string d = FsGetEnv("XDG_DATA_HOME");
  // An empty or relative XDG_DATA_HOME falls back to HOME followed by "/.local/share".
  if (d.empty() || d[0] != '/') d = FsGetEnv("HOME") + "/.local/share";
  return d;
}

// The data folders, the user's first.
std::vector<std::string> DataDirs() {
  std::vector<std::string> out{DataHome()};
  std::string dirs = FsGetEnv("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::size_t start = 0;
  // The "<=" lets the segment after the last ":" be read. Empty or relative entries are skipped,
  // so "/a::b:/c" gives "/a" and "/c".
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string d = dirs.substr(start, end - start);
    if (!d.empty() && d[0] == '/') out.push_back(d);
    start = end + 1;
  }
  return out;
}

// A file of the desktop's own (a type table, an application entry): a
// regular file of a sane size, else nothing.
std::string ReadOrEmpty(const std::string& Path) {
  try {
    // Any failure, including a file over the size limit, gives an empty text, so a bad file is
    // treated like a missing one.
    return ReadWholeFile(Path, kMaxDesktopFileBytes);
  } catch (...) {
    return {};
  }
}

// Only A to Z are lowered; bytes above 127 pass through unchanged.
std::string LowerAscii(std::string S) {
  for (char& c : S)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return S;
}

// The desktop file id for a class name: letters, digits, ".", "_" and "-"
// only, with ".desktop" at the end.
std::string DesktopId(const std::string& ClassName) {
  std::string id;
  // Each UTF-8 byte of a non-ASCII character becomes its own "_", so "My App" gives
  // "My_App.desktop".
  for (char c : Cp1250ToUtf8(ClassName)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    id += ok ? c : '_';
  }
  // A name that already ends in ".desktop" keeps it, so the suffix is never doubled.
  if (id.size() < 8 || id.compare(id.size() - 8, 8, ".desktop") != 0) id += ".desktop";
  // A leading "." or "-" gets a "_" in front, so "-x" gives "_-x.desktop".
  if (id[0] == '.' || id[0] == '-') id = "_" + id;
  return id;
}

std::string DesktopEntryValue(const std::string& Text, const std::string& Key) {
  bool inEntry = false;
  std::size_t start = 0;
  while (start < Text.size()) {
    std::size_t end = Text.find('\n', start);
    if (end == std::string::npos) end = Text.size();
    std::string line = Text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Each group header switches the search on only for "[Desktop Entry]", so keys in other groups
    // are never returned.
    if (!line.empty() && line[0] == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    const std::size_t eq = line.find('=');
    // The first matching key wins; both the key and the value are trimmed.
    if (eq != std::string::npos && nyTrim(line.substr(0, eq)) == Key) return nyTrim(line.substr(eq + 1));
  }
  return {};
}

std::string LruValue(const char* Name) {
  try {
    // A read failure is traced and gives an empty value, so callers never see an exception.
    return Utf8ToCp1250(IniSettings(nyProgramSettingsFile()).Read("General", Name));
  } catch (const std::exception& e) {
    nyTrace(std::string("Cannot read ") + Name + ": " + e.what());
    return {};
  }
}

void WriteLru(const char* Name, const std::string& S) {
  try {
    IniSettings(nyProgramSettingsFile()).Write("General", Name, Cp1250ToUtf8(S));
  } catch (const std::exception& e) {
    nyTrace(std::string("Cannot save ") + Name + ": " + e.what());
  }
}

}  // namespace

// ---- programs and documents

std::uint32_t nyExec(const std::string& Application, const std::string& CommandLine, bool Suspended) {
  std::vector<std::string> args = Utf8Args(SplitCommandLine(CommandLine));
  // With no Application, argv[0] of the command line is the program; an empty result means nothing
  // is started and 0 is returned.
  std::string program = Application.empty() ? (args.empty() ? std::string() : args[0]) : Cp1250ToUtf8(Application);
  if (program.empty()) return 0;
  // An Application with an empty command line still gets itself as argument 0.
  if (args.empty()) args.push_back(program);
  int error = 0;
  return ProcessTable::Instance().Start(program, args, Suspended, {}, error);
}

// Handle 0 answers false without touching the process table.
bool nyExecResume(std::uint32_t H) { return H != 0 && ProcessTable::Instance().Resume(H); }

int nyExecCmd(const std::string& CommandLine, int& Pid) {
  Pid = 0;
  const std::vector<std::string> args = Utf8Args(SplitCommandLine(CommandLine));
  // Codes are errno values with 0 for success; an empty command line answers ENOENT.
  if (args.empty()) return ENOENT;
  int error = 0;
  ProcessTable& table = ProcessTable::Instance();
  const auto h = table.Start(args[0], args, false, {}, error);
  // A failed start that sets no error code is still reported as ENOENT.
  if (h == 0) return error ? error : ENOENT;
  Pid = static_cast<int>(table.PidOf(h));
  return 0;
}

bool nyWaitCmd(int Pid, int& ExitCode) {
  ExitCode = 0;
  // Answers true while the process runs, with ExitCode set to kStillActive; a finished process
  // answers false with its real code.
  if (Pid <= 0) return false;
  int code = 0;
  switch (ProcessTable::Instance().Poll(static_cast<pid_t>(Pid), code)) {
    case ProcessTable::State::Running:
      ExitCode = kStillActive;
      return true;
    case ProcessTable::State::Finished:
      ExitCode = code;
      return false;
    default:
      // A process this one did not start: running or not, no exit code.
      if (!ProcessIsRunning(static_cast<pid_t>(Pid))) return false;
      ExitCode = kStillActive;
      return true;
  }
}

int nyExecuteFile(const std::string& Path, const std::string& Verb, int /*ShowCommand*/) {
  nyTrace("Spawn " + Path + " " + Verb);
  const std::string verb = LowerAscii(nyTrim(Verb));
  // The verb is trimmed and lowered; only an empty verb or "open" proceeds, and everything else is
  // reported as no association.
  if (!verb.empty() && verb != "open") return kShellNoAssociation;
  return OpenWithProgram(Cp1250ToUtf8(Path), LocalFolder(nyGetBasePath()));
}

int nyExecuteFile2(const std::string& Path, const std::string& Params, const std::string& Wd, int /*ShowCommand*/) {
  nyTrace("Spawn " + Path + " " + Params);
  const std::string path = Cp1250ToUtf8(Path);
  const std::string wd = LocalFolder(Wd);
  if (path.empty()) return kShellFileNotFound;
  // A path that resolves to a program is started directly, with the path as argument 0 followed by
  // the split parameters.
  const std::string program = FindProgram(path, wd);
  if (!program.empty()) {
    std::vector<std::string> args{path};
    for (const std::string& a : SplitCommandLine(Params)) args.push_back(Cp1250ToUtf8(a));
    int error = 0;
    if (ProcessTable::Instance().Start(program, args, false, wd, error) != 0) return kShellOk;
    return error == ENOENT ? kShellFileNotFound : kShellNoAssociation;
  }
  // a local file that is not there; anything else (a document, a URL) goes
  // to its program
  if (path.find(':') == std::string::npos) {
    // A path with no ":" is checked for existence, after being resolved against Wd or else the
    // current folder. A path with ":" such as a URL skips the check.
    const std::string full = path[0] == '/' ? path : (wd.empty() ? FsCurrentDir() : wd) + "/" + path;
    FsInfo info;
    if (!FsStat(full, info)) return kShellFileNotFound;
  }
  return OpenWithProgram(path, wd);
}

bool nyRestartApp() {
  // Arguments fall back to the process's own vector and then to just the executable, so the new
  // instance always gets an argument 0.
  std::vector<std::string> args = nyProcessArguments();
  if (args.empty()) args = FsProcessArguments();
  if (args.empty()) args.push_back(FsSelfExe());
  int error = 0;
  // The new instance starts suspended and is only resumed by nySystemDone when this process
  // finishes its units.
  const auto h = ProcessTable::Instance().Start(FsSelfExe(), args, true, {}, error);
  // When the start fails, false is returned and no termination is requested.
  if (h == 0) return false;
  gRestartHandle = h;
  nyAppTerminate();
  return true;
}

// The backup must succeed before the refresh agent starts; a failed copy throws and nothing else
// happens.
void nyUpgrade(const std::string& NewFileName, const std::string& BackupFileName, const std::string& RefreshPath) {
  const std::string self = nySelfPath();
  {
    std::error_code ec;
    std::filesystem::copy_file(Cp1250ToUtf8(self), Cp1250ToUtf8(nyExpandFileName(BackupFileName)),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) throw Exception("Cannot backup exefile");
  }
  const std::vector<std::string>& args = nyProcessArguments();
  std::string joined;
  // Arguments from 1 onwards are joined with blanks and passed as one quoted string;
  // {"prog","-Dx","f"} gives "\"-Dx f\"".
  for (std::size_t i = 1; i < args.size(); ++i) joined += (i > 1 ? " " : "") + args[i];
  StartRefreshAgent(NewFileName, self, "\"" + nyTrim(joined) + "\"", RefreshPath);
}

void nyAppTerminate() {
  gTerminateRequested = true;
  // When there is no main loop, only the flag records the request.
  if (EventLoop* loop = MainEventLoop()) loop->quit(0);
}

bool nyAppTerminateRequested() { return gTerminateRequested; }

void nySystemDone() {
  if (gRestartHandle != 0) ProcessTable::Instance().ResumeAfterExit(gRestartHandle);
  gRestartHandle = 0;
}

void nySystemInit() {
  // Units started again (a test's next run) start without a request to end.
  gTerminateRequested = false;
}

// ---- system facts and input state

std::string nyComputerName() { return nyTrim(AnsiLowerCase(FsHostName())); }

std::string nyUserName() {
  const std::string name = FsUserName();
  // An empty account name falls back to the USER environment variable.
  return nyTrim(name.empty() ? FsGetEnv("USER") : name);
}

std::int64_t nyMemorySize() { return HeapBytesInUse(); }

void nyGetScreenSize(int& W, int& H) {
  const ScreenRect r = Ui().Screen->bounds();
  W = r.Width;
  H = r.Height;
}

bool nyKeyEscape() { return Ui().Input->isDown(InputKey::Escape); }
bool nyKeyShift() { return Ui().Input->isDown(InputKey::Shift); }
bool nyKeyAlt() { return Ui().Input->isDown(InputKey::Alt); }
bool nyKeyControl() { return Ui().Input->isDown(InputKey::Control); }
bool nyButtonLeft() { return Ui().Input->isDown(InputKey::LeftButton); }
bool nyButtonRight() { return Ui().Input->isDown(InputKey::RightButton); }

void nySleep(int Ms) {
  // Zero or negative durations return at once without touching the clock.
  if (Ms > 0) CurrentClock().sleepFor(Ms);
}

std::string nySoundEventFor(const std::string& Alias) {
  static const struct {
    const char* Alias;
    const char* Event;
  } kMap[] = {
      {"systemasterisk", "dialog-information"}, {"systemexclamation", "dialog-warning"},
      {"systemhand", "dialog-error"},           {"systemquestion", "dialog-question"},
      {"systemdefault", "bell"},                {".default", "bell"},
      {"systemstart", "desktop-login"},         {"systemexit", "desktop-logout"},
      {"mailbeep", "message-new-email"},        {"systemnotification", "message"},
  };
  // Matching ignores case and blanks, so " SystemHand " gives "dialog-error". A name with "-" is
  // taken as an event name, and anything else plays "bell".
  const std::string key = LowerAscii(nyTrim(Alias));
  for (const auto& m : kMap)
    if (key == m.Alias) return m.Event;
  if (key.find('-') != std::string::npos) return key;
  return "bell";
}

void nyPlaySound(const std::string& Name) {
  const std::string name = nyTrim(Name);
  if (name.empty()) return;
  const std::string lower = LowerAscii(name);
  auto endsWith = [&](const char* e) {
    const std::size_t n = std::char_traits<char>::length(e);
    // The name must be longer than the suffix, so a bare ".wav" is not taken as a file.
    return lower.size() > n && lower.compare(lower.size() - n, n, e) == 0;
  };
  // A "/" or a sound-file suffix means a file path, expanded before playing; everything else goes
  // through the event mapping.
  if (name.find('/') != std::string::npos || endsWith(".wav") || endsWith(".ogg") || endsWith(".oga"))
    SoundPlayer().PlayFile(Cp1250ToUtf8(nyExpandFileName(name)));
  else
    SoundPlayer().PlayEvent(nySoundEventFor(name));
}

bool nyPowerSave(bool RamAlive, bool Query) {
  // RamAlive chooses suspend over hibernate, and Query adds --ignore-inhibitors. Only a found
  // helper with exit code 0 counts as success.
  std::vector<std::string> argv{"systemctl", RamAlive ? "suspend" : "hibernate"};
  if (Query) argv.push_back("--ignore-inhibitors");
  const LaunchResult r = Launcher().Run(argv, {}, false);
  return r.Found && r.ExitCode == 0;
}

TComponent* nyActiveOwner() {
  auto hook = Hooks().ActiveOwnerHook;
  if (!hook) NotLinked("nyActiveOwner");
  return hook();
}

// ---- remembered names

std::string nyProgramSettingsFile() {
  // The settings file is named after the executable without its extension, so "/opt/x/tool.bin"
  // gives "tool".
  const std::string name = nyChangeFileExt(nyExtractFileName(Utf8ToCp1250(FsSelfExe())), "");
  return SettingsFileFor("Corvane", Cp1250ToUtf8(name));
}

void nyReadLruLN(std::string& S) { S = LruValue("LRULN"); }
void nyReadLruCN(std::string& S) { S = LruValue("LRUCN"); }
void nyWriteLruLN(const std::string& S) { WriteLru("LRULN", S); }
void nyWriteLruCN(const std::string& S) { WriteLru("LRUCN", S); }

// ---- clipboard

std::string nyClipboardGetText() {
  auto hook = Hooks().ClipboardGetTextHook;
  if (!hook) NotLinked("nyClipboardGetText");
  return hook();
}

void nyClipboardSetText(const std::string& S) {
  auto hook = Hooks().ClipboardSetTextHook;
  if (!hook) NotLinked("nyClipboardSetText");
  hook(S);
}

void nyClipboardClear() {
  auto hook = Hooks().ClipboardClearHook;
  if (!hook) NotLinked("nyClipboardClear");
  hook();
}

// There is no wide read hook: the narrow text is read and converted from CP-1250 to UTF-16.
std::u16string nyClipboardGetTextW() {
  auto hook = Hooks().ClipboardGetTextHook;
  if (!hook) NotLinked("nyClipboardGetTextW");
  return Cp1250ToUtf16(hook());
}

void nyClipboardSetTextW(const std::u16string& S) {
  auto hook = Hooks().ClipboardSetTextWHook;
  if (!hook) NotLinked("nyClipboardSetTextW");
  // An empty text never reaches the hook, so the clipboard keeps its contents.
  if (!S.empty()) hook(S);
}

// ---- file associations

std::string nyMimeTypeOfExtension(const std::string& Ext) {
  // ".TXT" and "txt" both give the glob "*.txt".
  std::string ext = LowerAscii(Cp1250ToUtf8(nyTrim(Ext)));
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return {};
  const std::string glob = "*." + ext;
  // Data folders are searched in order and the first folder with any match answers; later folders
  // are not read.
  for (const std::string& dir : DataDirs()) {
    std::string best;
    int bestWeight = -1;
    const std::string text = ReadOrEmpty(dir + "/mime/globs2");
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      if (line.empty() || line[0] == '#') continue;
      // weight:type:glob[:flags]
      const std::size_t a = line.find(':');
      // A line needs at least two ":" for weight, type and glob, and lines without them are
      // skipped.
      const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
      if (b == std::string::npos) continue;
      std::size_t c = line.find(':', b + 1);
      const std::string pattern = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
      // A "cs" flag keeps the pattern's case, so "*.TXT" marked cs never matches the lowered glob.
      const bool caseSensitive = c != std::string::npos && line.find("cs", c) != std::string::npos;
      if ((caseSensitive ? pattern : LowerAscii(pattern)) != glob) continue;
      int weight = 0;
      // "50:text/plain:*.txt" gives weight 50 and type "text/plain"; only a strictly higher weight
      // replaces a match, so on a tie the earlier line stays.
      for (std::size_t i = 0; i < a; ++i)
        if (line[i] >= '0' && line[i] <= '9') weight = weight * 10 + (line[i] - '0');
      if (weight > bestWeight) {
        bestWeight = weight;
        best = line.substr(a + 1, b - a - 1);
      }
    }
    if (!best.empty()) return Utf8ToCp1250(best);
  }
  return {};
}

void nyGetAssociate(const std::string& Ext, std::string& ClassName, std::string& Command) {
  ClassName.clear();
  Command.clear();
  const std::string mime = nyMimeTypeOfExtension(Ext);
  if (mime.empty()) return;
  const LaunchResult r = Launcher().Run({"xdg-mime", "query", "default", Cp1250ToUtf8(mime)}, {}, true);
  if (!r.Found || r.ExitCode != 0) return;
  const std::string id = FirstLine(r.Output);
  // A desktop id containing "/" is rejected, so it can never name a path outside the applications
  // folders.
  if (id.empty() || id.find('/') != std::string::npos) return;
  ClassName = Utf8ToCp1250(id);
  // The command is the Exec value from the first data folder that holds that entry. ClassName is
  // set even when no entry file is found.
  for (const std::string& dir : DataDirs()) {
    const std::string text = ReadOrEmpty(dir + "/applications/" + id);
    if (text.empty()) continue;
    Command = Utf8ToCp1250(DesktopEntryValue(text, "Exec"));
    return;
  }
}

std::string nyDesktopExecLine(const std::string& CommandLine) {
  std::string line;
  for (const std::string& arg : SplitCommandLine(CommandLine)) {
    std::string a = Cp1250ToUtf8(arg);
    std::string out;
    if (a == "%1" || a == "%L" || a == "%l") {
      out = "%f";
    } else {
      bool quote = a.empty();
      for (char c : a)
        if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) quote = true;
      std::string body;
      for (char c : a) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) body += '\\';
        if (c == '%') body += '%';  // a field code marker
        body += c;
      }
      out = quote ? "\"" + body + "\"" : body;
    }
    if (!line.empty()) line += ' ';
    line += out;
  }
  // the string escapes of a desktop entry's values come on top
  std::string value;
  // Trace for the argument C:\a b: quoting gives "C:\\a b", and this pass doubles each backslash
  // again, giving "C:\\\\a b".
  for (char c : line) {
    if (c == '\\') value += "\\\\";
    else if (c == '\n') value += "\\n";
    else if (c == '\t') value += "\\t";
    else if (c == '\r') value += "\\r";
    else value += c;
  }
  return value;
}

void nySetAssociate(const std::string& Ext, const std::string& ClassName, const std::string& Command) {
  const std::string mime = nyMimeTypeOfExtension(Ext);
  // An extension without a MIME type, or a blank class name, leaves the associations unchanged.
  if (mime.empty() || nyTrim(ClassName).empty()) return;
  const std::string id = DesktopId(ClassName);
  std::string name;
  // Line breaks in the name become blanks so they cannot start new keys in the entry.
  for (char c : Cp1250ToUtf8(ClassName)) name += (c == '\n' || c == '\r') ? ' ' : c;
  const std::string dir = DataHome() + "/applications";
  FsMakeDirs(dir);
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + nyDesktopExecLine(Command) +
                           "\nMimeType=" + Cp1250ToUtf8(mime) + ";\nNoDisplay=true\n";
  WriteFileAtomic(dir + "/" + id, text, 0644);
  // The helper's result is not checked; the entry file has been written either way.
  Launcher().Run({"xdg-mime", "default", id, Cp1250ToUtf8(mime)}, {}, false);
}

// ---- telephone and mail

bool nyMakeCall(const std::string& Address) {
  const std::string a = nyTrim(Address);
  if (a.empty()) return false;
  // Only digits and " +*#()-" are accepted; any other character answers false without starting
  // anything.
  for (char c : a)
    if (!(c >= '0' && c <= '9') && std::string_view(" +*#()-").find(c) == std::string_view::npos) return false;
  const LaunchResult r = Launcher().Run({"xdg-open", "tel:" + a}, {}, false);
  return r.Found && r.ExitCode == 0;
}

namespace {

// The mail client names an attachment after its file: a display name other
// than the file's own gets a copy of that name in a fresh private folder.
// Answers the file to attach (the original when no copy is needed or the
// copy cannot be made; the mail client then reports a missing file).
std::string AttachmentUnderName(const std::string& Path, const std::string& Name) {
  const std::string name = nyExtractFileName(Name);
  // No copy is needed when the display name is empty, "." or "..", or already equals the file's
  // own name.
  if (name.empty() || name == "." || name == ".." || name == nyExtractFileName(Path)) return Path;
  std::error_code ec;
  const std::filesystem::path source(Cp1250ToUtf8(Path));
  if (!std::filesystem::is_regular_file(source, ec)) return Path;
  std::string tmpl = Cp1250ToUtf8(nyTemporary()) + "/mail-XXXXXX";
  // mkdtemp fills in the XXXXXX in place; if it fails the original path is attached.
  if (!mkdtemp(tmpl.data())) return Path;
  const std::filesystem::path copy = std::filesystem::path(tmpl) / Cp1250ToUtf8(name);
  if (!std::filesystem::copy_file(source, copy, ec)) return Path;
  return Utf8ToCp1250(copy.string());
}

}  // namespace

bool nyMail(const std::string& Subject, const std::string& Text, const std::string& /*ContentType*/,
            const std::string& /*FromAddr*/, const std::string& ToAddr, const std::string& AttachmentPath,
            const std::string& AttachmentName) {
  // xdg-email writes every line feed as CR LF into the mailto address: a CR
  // of ours before it would reach the client doubled.
  std::string body;
  body.reserve(Text.size());
  // A CR is dropped only directly before an LF, so "a\r\nb" becomes "a\nb" while a lone CR stays.
  for (std::size_t i = 0; i < Text.size(); ++i)
    if (!(Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')) body += Text[i];
  // The helper refuses an empty subject or body: an empty one is left out.
  std::vector<std::string> argv{"xdg-email", "--utf8"};
  if (!Subject.empty()) argv.insert(argv.end(), {"--subject", Cp1250ToUtf8(Subject)});
  if (!body.empty()) argv.insert(argv.end(), {"--body", Cp1250ToUtf8(body)});
  if (!AttachmentPath.empty()) {
    argv.push_back("--attach");
    argv.push_back(Cp1250ToUtf8(AttachmentUnderName(nyExpandFileName(AttachmentPath), AttachmentName)));
  }
  const std::string to = Cp1250ToUtf8(nyTrim(ToAddr));
  // an address that begins with "-" goes as a mailto: address, never as
  // an option
  if (!to.empty()) argv.push_back(to[0] == '-' ? "mailto:" + to : to);
  const LaunchResult r = Launcher().Run(argv, {}, false);
  // A missing helper and exit code 3 answer false; codes other than 0 throw.
  if (!r.Found || r.ExitCode == 3) return false;
  if (r.ExitCode == 0) return true;
  // Exit code 2 is reported as ATTACHMENT_NOT_FOUND and 5 as ACCESS_DENIED.
  const char* name = r.ExitCode == 2 ? "ATTACHMENT_NOT_FOUND" : r.ExitCode == 5 ? "ACCESS_DENIED" : "FAILURE";
  throw Exception(std::string("Error sending mail (") + name + ")");
}

bool nySendMail(const std::string& Host, const std::string& Subject, const std::string& Body,
                const std::string& FromAddr, const std::string& Recipients, const std::string& ContentType) {
  auto hook = Hooks().SendSimpleMailHook;
  if (!hook) NotLinked("SendSimpleMail");
  // The hook takes Recipients before FromAddr. Once the hook returns the answer is true, and a
  // missing hook throws.
  hook(Host, Subject, Recipients, FromAddr, ContentType, Body);
  return true;
}

}  // namespace ny
