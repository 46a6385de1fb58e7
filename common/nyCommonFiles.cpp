#include "common/nyCommonFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "common/nyCommonSwitches.h"
#include "common/nyCommonText.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileSystem.h"
#include "platform/core/Streams.h"
#include "platform/sys/SysSettings.h"

namespace ny {

namespace {

// Path without a leading "FILE:" (any case).
std::string_view NoFilePrefix(std::string_view Path) { return nyStartsWith(Path, "FILE:") ? Path.substr(5) : Path; }

bool IsSeparator(char C) { return C == '/' || C == '\\'; }

// The folder part of a path up to and including its last separator.
std::string FolderOf(std::string_view Path) {
  std::size_t cut = Path.find_last_of("/\\");
  return cut == std::string_view::npos ? std::string() : std::string(Path.substr(0, cut + 1));
}

std::string WithSlash(std::string S) {
  if (!S.empty() && !IsSeparator(S.back())) S += '/';
  return S;
}

std::string Hex(std::uint32_t V, int Digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s(static_cast<std::size_t>(Digits), '0');
  for (int i = Digits - 1; i >= 0; --i, V >>= 4) s[static_cast<std::size_t>(i)] = kDigits[V & 15];
  return s;
}

// The running program file (argument 0).
std::string ProgramFile() { return nyParamCount() > 0 ? nyParamItem(0) : FsSelfExe(); }

// ---- temporary folders ---------------------------------------------------------

struct TempState {
  std::mutex Lock;
  std::string UserDir;  // nyTemporary, "" until first use
  // The running instance's list of the names it gave out (locked while it
  // runs), made with its first name; -1 before.
  std::string ListPath;
  int ListFd = -1;
  // The empty files the names were made with, and their time then: the
  // instance's end takes away those still untouched.
  struct Made {
    std::string Path;
    std::int64_t Sec;
    std::int32_t Nsec;
  };
  std::vector<Made> Placeholders;
};

TempState& Temp() {
  static TempState* s = new TempState;  // never destroyed: names are made until exit
  return *s;
}

// The list of a running instance: ".instance-" and 8 hexadecimal digits.
constexpr const char* kListPrefix = ".instance-";
// Folders of instances of earlier versions, which kept their files apart.
constexpr const char* kOldInstancePrefix = "run-";
constexpr const char* kOldLockName = ".lock";

std::string UserDirLocked(TempState& S) {
  if (!S.UserDir.empty()) return S.UserDir;
  // The runtime folder only when it is there: some sessions name one that
  // was never made.
  std::string runtime = FsGetEnv("XDG_RUNTIME_DIR");
  FsInfo info;
  std::string dir;
  if (!runtime.empty() && runtime[0] == '/' && FsStat(runtime, info) && info.IsDir) {
    dir = WithSlash(runtime) + "raZorure";
  } else {
    std::string tmp = FsGetEnv("TMPDIR");
    if (tmp.empty() || tmp[0] != '/') tmp = "/tmp";
    dir = WithSlash(tmp) + "raZorure-" + std::to_string(FsUserId());
  }
  std::string refused = FsPrivateDir(dir, FsUserId());
  if (!refused.empty()) throw Exception("Cannot use temporary folder " + dir + ": " + refused);
  S.UserDir = dir + "/";
  return S.UserDir;
}

// The instance's list, made and locked on first use: while it is locked,
// the clean-up of another instance leaves the files it names alone.
int ListLocked(TempState& S) {
  if (S.ListFd >= 0) return S.ListFd;
  const std::string base = UserDirLocked(S);
  std::random_device random;
  for (int attempt = 0; attempt < 16 && S.ListFd < 0; ++attempt) {
    const std::string path = base + kListPrefix + Hex(random(), 8);
    FsInfo info;
    if (FsLstat(path, info)) continue;
    S.ListFd = FsHoldLock(path);
    if (S.ListFd >= 0) S.ListPath = path;
  }
  if (S.ListFd < 0) throw Exception("Cannot use temporary folder " + base);
  return S.ListFd;
}

// The names that the lists of the other running instances hold; the lists
// of instances that are gone are removed once older than MaxAge (a list
// made just now may belong to an instance that has not taken its lock yet:
// its names are spared meanwhile).
std::set<std::string> NamesOfRunningInstances(const std::string& Base, const std::string& Own, double Now,
                                              double MaxAge) {
  std::set<std::string> names;
  for (const FsEntry& e : FsListDir(Base)) {
    if (!e.Info.IsRegular || e.Name.rfind(kListPrefix, 0) != 0 || Base + e.Name == Own) continue;
    const int fd = FsHoldLock(Base + e.Name);
    if (fd >= 0 && std::fabs(FsLocalDateTime(e.Info.MtimeSec, e.Info.MtimeNsec) - Now) > MaxAge) {
      // Nobody holds it: its instance is gone.
      FsRemoveFile(Base + e.Name);
      FsReleaseLock(fd);
      continue;
    }
    FsReleaseLock(fd);
    std::string list;
    try {
      list = ReadWholeFile(Base + e.Name);
    } catch (const std::exception&) {
      continue;
    }
    // Whole lines only: a name being written is of a file not made yet.
    for (std::size_t from = 0, lf; (lf = list.find('\n', from)) != std::string::npos; from = lf + 1)
      names.insert(list.substr(from, lf - from));
  }
  return names;
}

// True when Path lies inside the temporary folder (when that is known).
bool InTemporary(const std::string& Path) {
  TempState& s = Temp();
  std::lock_guard g(s.Lock);
  return !s.UserDir.empty() && nyExpandFileName(Path).rfind(s.UserDir, 0) == 0;
}

// Deletes the regular files of Dir matching Mask whose time differs from Now
// by more than MaxAge days; true when Dir holds nothing else afterwards
// (except Keep).
// An old folder of Mask's names (a mailed page's private folder, say) goes
// with the plain files in it; a folder holding anything else stays. Links
// are never followed.
bool RemoveOldFolder(const std::string& Dir, const FsEntry& E, const std::string& Mask, double Now, double MaxAge) {
  FsInfo own;
  if (!FsLstat(Dir + E.Name, own) || own.IsLink || !own.IsDir || !nyMatchesMask(E.Name, Mask) ||
      std::fabs(FsLocalDateTime(own.MtimeSec, own.MtimeNsec) - Now) <= MaxAge)
    return false;
  const std::string sub = Dir + E.Name + "/";
  for (const FsEntry& f : FsListDir(sub)) {
    FsInfo info;
    if (!FsLstat(sub + f.Name, info) || !info.IsRegular || !FsRemoveFile(sub + f.Name)) return false;
  }
  return FsRemoveDir(Dir + E.Name);
}

// Deletes the regular files of Dir matching Mask whose time differs from Now
// by more than MaxAge days, and the old folders of such names (RemoveOldFolder),
// except Keep and the names in Spared; true when Dir holds nothing else
// afterwards.
bool CleanFolder(const std::string& Dir, const std::string& Mask, double Now, double MaxAge, const char* Keep,
                 const std::set<std::string>& Spared = {}) {
  bool empty = true;
  for (const FsEntry& e : FsListDir(Dir)) {
    if (Keep && e.Name == Keep) continue;
    if (Spared.count(e.Name)) {
      empty = false;
      continue;
    }
    if (e.Info.IsDir && RemoveOldFolder(Dir, e, Mask, Now, MaxAge)) continue;
    if (e.Info.IsRegular && nyMatchesMask(e.Name, Mask) &&
        std::fabs(FsLocalDateTime(e.Info.MtimeSec, e.Info.MtimeNsec) - Now) > MaxAge && FsRemoveFile(Dir + e.Name))
      continue;
    empty = false;
  }
  return empty;
}

// ---- special folders ---------------------------------------------------------------

enum class SpecKind { UserDir, BaseDir };
struct SpecFolder {
  const char* Id;        // the shell-folder id scripts use
  SpecKind Kind;
  const char* Key;       // user-dirs.dirs key, or the base variable
  const char* Default;   // below $HOME when the key is not set
  const char* Sub;       // below the base folder
};

constexpr SpecFolder kSpecFolders[] = {
    {"Desktop", SpecKind::UserDir, "XDG_DESKTOP_DIR", "Desktop", ""},
    {"Personal", SpecKind::UserDir, "XDG_DOCUMENTS_DIR", "Documents", ""},
    {"My Music", SpecKind::UserDir, "XDG_MUSIC_DIR", "Music", ""},
    {"My Pictures", SpecKind::UserDir, "XDG_PICTURES_DIR", "Pictures", ""},
    {"My Video", SpecKind::UserDir, "XDG_VIDEOS_DIR", "Videos", ""},
    {"Templates", SpecKind::UserDir, "XDG_TEMPLATES_DIR", "Templates", ""},
    {"AppData", SpecKind::BaseDir, "XDG_CONFIG_HOME", ".config", ""},
    {"Local AppData", SpecKind::BaseDir, "XDG_DATA_HOME", ".local/share", ""},
    {"Cache", SpecKind::BaseDir, "XDG_CACHE_HOME", ".cache", ""},
    {"Fonts", SpecKind::BaseDir, "XDG_DATA_HOME", ".local/share", "fonts"},
    {"Programs", SpecKind::BaseDir, "XDG_DATA_HOME", ".local/share", "applications"},
    {"Start Menu", SpecKind::BaseDir, "XDG_DATA_HOME", ".local/share", "applications"},
    {"Startup", SpecKind::BaseDir, "XDG_CONFIG_HOME", ".config", "autostart"},
};

std::string Home() { return FsGetEnv("HOME"); }

// An XDG base folder: the variable when it holds an absolute path, else
// $HOME + Default.
std::string BaseFolder(const char* Var, const char* Default) {
  std::string v = FsGetEnv(Var);
  if (!v.empty() && v[0] == '/') return WithSlash(v);
  std::string home = Home();
  return home.empty() ? std::string() : WithSlash(home) + Default + "/";
}

// A folder of user-dirs.dirs: lines KEY="$HOME/path" or KEY="/path".
std::string UserFolder(const char* Key, const char* Default) {
  const std::string home = Home();
  std::string config = BaseFolder("XDG_CONFIG_HOME", ".config");
  std::string text;
  if (!config.empty()) {
    try {
      text = nyUtf8ToAnsi(ReadWholeFile(config + "user-dirs.dirs", kMaxSettingsBytes));
    } catch (const std::exception&) {
      // no file: the defaults
    }
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = nyTrim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    std::size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos || nyTrim(line.substr(0, eq)) != Key) continue;
    std::string value = nyTrim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      if (home.empty()) continue;
      value = home + value.substr(5);
    }
    if (!value.empty() && value[0] == '/') return WithSlash(value);
  }
  return home.empty() ? std::string() : WithSlash(home) + Default + "/";
}

// The folder of a shell-folder id, ending in "/"; empty when unknown.
std::string ShellFolder(const std::string& Id) {
  for (const SpecFolder& f : kSpecFolders) {
    if (!AnsiSameText(Id, f.Id)) continue;
    if (f.Kind == SpecKind::UserDir) return UserFolder(f.Key, f.Default);
    std::string base = BaseFolder(f.Key, f.Default);
    return base.empty() || !*f.Sub ? base : base + f.Sub + "/";
  }
  return std::string();
}

std::string ExeDir() { return FolderOf(nySelfPath()); }

std::mutex gBaseLock;
std::string gBasePath;

}  // namespace

// ---- whole files -------------------------------------------------------------------

std::string nyFileToString(const std::string& Path) { return ReadWholeFile(Path); }

namespace {

// Whether a file at Path may hold what only its owner should read: the
// program's own temporary files, settings files (*.ini) and everything in the
// user's configuration folder, where the settings and their keys live.
bool OwnerOnly(const std::string& Path) {
  if (InTemporary(Path)) return true;
  if (AnsiSameText(nyExtractFileExt(Path), "ini")) return true;
  const std::string config = ShellFolder("AppData");
  return !config.empty() && nyExpandFileName(Path).rfind(config, 0) == 0;
}

}  // namespace

void nyStringToFile(const std::string& Path, std::string_view Value) {
  const bool secret = OwnerOnly(Path);
  WriteFileAtomic(Path, Value, secret ? 0600 : 0666, secret);
}

void nyStringToFile2(const std::string& Path, std::string_view Value) {
  FsInfo info;
  // Linux would let a read-only file be replaced by a rename; the program's
  // rule is that it may not be.
  if (FsStat(Path, info) && info.IsRegular && ((info.Mode & 0222) == 0 || !FsCanOpenReadWrite(Path)))
    throw Exception("Cannot rename " + Path);
  nyStringToFile(Path, Value);
}

std::string nyLoadDocument(const std::string& URL, bool FromCache) {
  TNyDocLoadFromURL load = ReadHook(&NyHooks::DocLoadFromURL);
  if (!load) throw Exception("Method DocLoadFromURL not implemented/linked");
  nyWaitCursorOn();
  std::string text;
  try {
    text = load(URL, FromCache);
  } catch (...) {
    nyWaitCursorOff();
    throw;
  }
  nyWaitCursorOff();
  return text;
}

// ---- file facts ---------------------------------------------------------------------

bool nyFileExists(const std::string& Path) {
  FsInfo info;
  return FsStat(NoFilePrefix(Path), info) && !info.IsDir;
}

bool nyFileCanCreate(const std::string& Path) {
  FsInfo info;
  std::string_view p = NoFilePrefix(Path);
  return !FsLstat(p, info) && FsTryCreate(p);
}

bool nyFileCanWrite(const std::string& Path) {
  FsInfo info;
  std::string_view p = NoFilePrefix(Path);
  return FsStat(p, info) && !info.IsDir && FsCanOpenReadWrite(p);
}

std::int32_t nyFileSize(const std::string& Path) {
  FsInfo info;
  if (!FsStat(Path, info) || info.IsDir) return 0;
  return static_cast<std::int32_t>(std::min<std::int64_t>(info.Size, std::numeric_limits<std::int32_t>::max()));
}

double nyFileAge(const std::string& Path) {
  FsInfo info;
  if (!FsStat(Path, info) || info.IsDir) return 0;
  return FsLocalDateTime(info.MtimeSec, info.MtimeNsec);
}

void nyFileSetAge(const std::string& Path, double T) {
  std::int64_t sec;
  std::int32_t nsec;
  FsFromLocalDateTime(T, sec, nsec);
  if (int err = FsSetMtime(Path, sec, nsec)) throw Exception("Cannot change file age (" + std::to_string(err) + ")");
}

namespace {
// "*" any run of characters, "?" one character, without regard to case;
// iterative, with one backtrack point.
bool Wildcard(std::string_view Name, std::string_view Mask) {
  std::size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
  auto same = [](char a, char b) {
    return cp1250::upper(static_cast<unsigned char>(a)) == cp1250::upper(static_cast<unsigned char>(b));
  };
  while (n < Name.size()) {
    if (m < Mask.size() && (Mask[m] == '?' || (Mask[m] != '*' && same(Mask[m], Name[n])))) {
      ++n;
      ++m;
    } else if (m < Mask.size() && Mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < Mask.size() && Mask[m] == '*') ++m;
  return m == Mask.size();
}
}  // namespace

bool nyMatchesMask(std::string_view Name, std::string_view Mask) {
  if (Wildcard(Name, Mask)) return true;
  // A final ".*" also matches a name without an extension ("*.*" every name).
  return Mask.size() >= 2 && Mask.substr(Mask.size() - 2) == ".*" && Name.find('.') == std::string_view::npos &&
         Wildcard(Name, Mask.substr(0, Mask.size() - 2));
}

std::string nyGetDirList(const std::string& Path, const std::string& Mask) {
  std::string out;
  for (const FsEntry& e : FsListDir(Path)) {
    const FsInfo& info = e.Target ? e.TargetInfo : e.Info;
    if (info.IsDir || !nyMatchesMask(e.Name, Mask)) continue;
    if (!out.empty()) out += "\r\n";
    out += e.Name;
  }
  return out;
}

void nyCleanupDir(const std::string& Path, int Days, int Count) {
  const std::string dir = FolderOf(Path);
  const std::string mask = Path.substr(dir.size());
  const double now = Now();
  struct Item {
    std::int64_t Key;
    std::string Name;
  };
  std::vector<Item> items;
  for (const FsEntry& e : FsListDir(dir.empty() ? std::string("./") : dir)) {
    const FsInfo& info = e.Target ? e.TargetInfo : e.Info;
    if (e.Name[0] == '.' || info.IsDir || !nyMatchesMask(e.Name, mask)) continue;
    const auto age = static_cast<std::int64_t>(std::llround(now - FsLocalDateTime(info.MtimeSec, info.MtimeNsec)));
    items.push_back({age * 65536 + info.Size / 1024, e.Name});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.Key < b.Key; });
  while (!items.empty() &&
         (static_cast<int>(items.size()) > Count || items.back().Key > static_cast<std::int64_t>(Days) * 65536)) {
    FsRemoveFile(dir + items.back().Name);
    items.pop_back();
  }
}

void nyPreparePath(const std::string& Path) {
  std::string folder = FolderOf(nyExpandFileName(Path));
  if (!folder.empty()) FsMakeDirs(folder);
}

// ---- paths ----------------------------------------------------------------------------

namespace {
std::string Separators(std::string_view Path, char To) {
  const char from = To == '/' ? '\\' : '/';
  std::string out;
  out.reserve(Path.size());
  for (std::size_t i = 0; i < Path.size(); ++i) {
    const char c = Path[i] == from ? To : Path[i];
    // a doubled separator collapses, except the pair at the very start
    if (c == To && !out.empty() && out.back() == To && i != 1) continue;
    out += c;
  }
  return out;
}
}  // namespace

std::string nySlashPath(std::string_view Path) { return Separators(Path, '/'); }
std::string nyBackslashPath(std::string_view Path) { return Separators(Path, '\\'); }

std::string nyExtractFileName(std::string_view Path) {
  std::size_t cut = Path.find_last_of("\\:/");
  return std::string(cut == std::string_view::npos ? Path : Path.substr(cut + 1));
}

std::string nyExtractFilePath(std::string_view Path) {
  std::string p = nySlashPath(Path.substr(0, Path.find('#')));
  std::size_t cut = p.rfind('/');
  return cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
}

std::string nyExtractFileExt(std::string_view Path) {
  std::string p = nyBackslashPath(Path);
  std::size_t dot = p.rfind('.');
  return dot == std::string::npos ? std::string() : p.substr(dot + 1);
}

std::string nyChangeFileExt(std::string_view Path, std::string_view Ext) {
  std::size_t cut = Path.find_last_of(".\\/:");
  std::string out(Path);
  if (cut != std::string_view::npos && Path[cut] == '.') out.resize(cut);
  return out + std::string(Ext);
}

std::string nyExpandFileName(std::string_view Path, std::string_view Base) {
  std::string p = nySlashPath(Path);
  if (p.empty() || p[0] != '/') p = WithSlash(nySlashPath(Base.empty() ? FsCurrentDir() : std::string(Base))) + p;
  const bool trailing = p.back() == '/';
  std::vector<std::string> parts;
  std::size_t pos = 1;
  while (pos <= p.size()) {
    std::size_t end = p.find('/', pos);
    if (end == std::string::npos) end = p.size();
    std::string seg = p.substr(pos, end - pos);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    pos = end + 1;
  }
  std::string out;
  for (const std::string& s : parts) out += "/" + s;
  if (out.empty() || trailing) out += "/";
  return out;
}

std::string nySpecDir(const std::string& Id) {
  std::string dir = AnsiSameText(Id, "ExeDir") ? ExeDir() : ShellFolder(Id);
  dir = nyResolveSubstDrive(dir);
  if (dir.empty()) throw Exception("Special folder \"" + Id + "\" - not found");
  return dir;
}

std::string nySpecFile(const std::string& Id) {
  if (AnsiSameText(Id, "ExeDir")) return ExeDir();
  if (AnsiSameText(Id, "ExeFile")) return nySelfPath();
  return ShellFolder(Id);
}

std::string nyResolvePath(std::string_view Path) {
  // Nothing to put in and every separator already single and "/": the
  // path is its own answer.
  if (Path.find("$(") == std::string_view::npos && Path.find('\\') == std::string_view::npos &&
      Path.find("//") == std::string_view::npos)
    return std::string(Path);
  std::string p = nyBackslashPath(Path);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = p.find("$(", pos);
    if (open == std::string::npos) break;
    out += p.substr(pos, open - pos);
    std::size_t close = p.find(')', open + 2);
    std::string id = p.substr(open + 2, close == std::string::npos ? std::string::npos : close - open - 2);
    out += nySpecDir(id);
    pos = close == std::string::npos ? p.size() : close + 1;
  }
  out += p.substr(std::min(pos, p.size()));
  return nySlashPath(out);
}

std::string nyResolveSubstDrive(std::string_view Path) { return nyTrim(Path); }

std::string nyGetBasePath() {
  std::lock_guard g(gBaseLock);
  return gBasePath;
}

void nySetBasePath(const std::string& Path) {
  if (Path.empty()) return;
  std::lock_guard g(gBaseLock);
  gBasePath = Path;
}

std::string nyResolveUrl(const std::string& Reference, const std::string& Base) {
  TNyResolveUriProc resolve = ReadHook(&NyHooks::ResolveUriHook);
  if (!resolve) return Reference;
  return resolve(Reference, Base.empty() ? nyGetBasePath() : Base);
}

// ---- the program's own files -----------------------------------------------------------

std::string nyExeFile() { return nySelfPath(); }
double nyExeDateTime() { return nyFileAge(ProgramFile()); }
std::int32_t nyExeSize() { return nyFileSize(ProgramFile()); }
std::string nyExeWithExt(const std::string& Ext) { return nyChangeFileExt(ProgramFile(), Ext); }

// ---- temporary files --------------------------------------------------------------------

std::string nyTemporary() {
  TempState& s = Temp();
  std::lock_guard g(s.Lock);
  return UserDirLocked(s);
}

namespace {

// A new name in the temporary folder, made as an empty file (0600) or a
// folder (0700) exclusively: the name is the caller's alone, whatever other
// instances, threads and runs make at the same moment. A name already
// there gives way to the next one.
std::string NewTemporaryName(const std::string& AppPrefix, const std::string& Extension, bool Folder) {
  static std::atomic<std::uint32_t> counter{0};
  const std::string start = nyUnCzech(std::string(NyTemporaryPrefix) + AppPrefix);
  TempState& s = Temp();
  std::lock_guard g(s.Lock);
  const std::string base = UserDirLocked(s);
  const int list = ListLocked(s);
  for (int attempt = 0; attempt < 2048; ++attempt) {
    const std::uint32_t n = counter.fetch_add(1, std::memory_order_relaxed);
    const std::string name = start + Hex(TickCount32(), 8) + Hex(n % 2048, 4) + Extension;
    const std::string path = base + name;
    int error = 0;
    if (Folder) {
      FsInfo there;
      if (!FsMakeNewDir(path, 0700)) error = FsLstat(path, there) ? EEXIST : EACCES;
    } else {
      error = FsWriteNewFile(path, {}, 0600);
    }
    if (error == EEXIST) continue;
    if (error != 0) throw EFCreateError("Cannot create file " + path + ": " + FileErrorCause(error));
    // On the instance's list, which keeps it from the clean-up of others.
    FsWriteAll(list, name + "\n");
    FsInfo made;
    if (!Folder && FsLstat(path, made)) s.Placeholders.push_back({path, made.MtimeSec, made.MtimeNsec});
    return path;
  }
  throw EFCreateError("Cannot create file " + base + start + Extension + ": every name of this moment is taken");
}

}  // namespace

std::string nyTemporaryFileName(const std::string& AppPrefix, const std::string& Extension) {
  return NewTemporaryName(AppPrefix, Extension, false);
}

std::string nyTemporaryFolder(const std::string& AppPrefix, const std::string& Extension) {
  return NewTemporaryName(AppPrefix, Extension, true);
}

void nyCleanupTemporary(const std::string& Prefix, double MaxAge) {
  try {
    const std::string mask = nyUnCzech(std::string(NyTemporaryPrefix) + Prefix) + "*.*";
    const std::string base = nyTemporary();
    std::string own;
    {
      TempState& s = Temp();
      std::lock_guard g(s.Lock);
      own = s.ListPath;
    }
    const double now = Now();
    CleanFolder(base, mask, now, MaxAge, nullptr, NamesOfRunningInstances(base, own, now, MaxAge));
    // The folders of instances of earlier versions, each with its lock.
    for (const FsEntry& e : FsListDir(base)) {
      if (!e.Info.IsDir || e.Name.rfind(kOldInstancePrefix, 0) != 0) continue;
      const std::string dir = base + e.Name + "/";
      // Holding its lock shows the instance is gone and keeps a second
      // clean-up out while this one works.
      int fd = FsHoldLock(dir + kOldLockName);
      if (fd < 0) continue;
      if (CleanFolder(dir, mask, now, MaxAge, kOldLockName)) {
        FsRemoveFile(dir + kOldLockName);
        FsRemoveDir(dir);
      }
      FsReleaseLock(fd);
    }
  } catch (const std::exception&) {
    // no usable temporary folder: nothing to clean
  }
}

void nyTemporaryDone() {
  TempState& s = Temp();
  std::lock_guard g(s.Lock);
  // A name whose empty file nobody wrote leaves nothing behind.
  for (const TempState::Made& m : s.Placeholders) {
    FsInfo now;
    if (FsLstat(m.Path, now) && now.IsRegular && now.Size == 0 && now.MtimeSec == m.Sec && now.MtimeNsec == m.Nsec)
      FsRemoveFile(m.Path);
  }
  s.Placeholders.clear();
  if (s.ListFd >= 0) {
    FsRemoveFile(s.ListPath);
    FsReleaseLock(s.ListFd);
  }
  s.ListFd = -1;
  s.ListPath.clear();
}

void nyTemporaryReset() {
  nyTemporaryDone();
  TempState& s = Temp();
  std::lock_guard g(s.Lock);
  s.UserDir.clear();
}

}  // namespace ny
