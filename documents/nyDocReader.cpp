/*
 * Turns a URL into the text behind it. ResolveUrlContent lower-cases the scheme and hands the URL
 * to the file, HTTP, database, data-server or local-volume reader, then decodes an encoded
 * document. A file URL of the form MODULE!PATH goes through ResolveModule and CheckPackagePath.
 * Its override folder, walked by WalkLinks with its ".LINK" files, is tried before the package
 * archive or an appended block. Atomic flags and mutex-guarded HTTP options steer reads from any
 * thread. A thread_local counter bounds nesting, and OnMainThread posts database and data-server
 * reads to the main loop with a bounded wait.
 */
#include "documents/nyDocReader.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "common/nyCommonFiles.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonText.h"
#include "common/nyHooks.h"
#include "documents/nyInternalWs.h"
#include "documents/nyLfs.h"
#include "documents/nyZipFiles.h"
#include "platform/text/Cp1250.h"
#include "platform/text/Markup.h"
#include "platform/loop/EventLoop.h"
#include "platform/core/FileSystem.h"

namespace ny {

// ---- flags ------------------------------------------------------------------------------

namespace {
// Each flag is atomic on its own, so any thread may read it. SetReaderFlags stores the three one
// after another, not as one unit.
std::atomic<bool> gOverride{false};
std::atomic<bool> gStrict{false};
std::atomic<bool> gNoCache{false};

// THttpGetOptions is a whole struct, not an atomic, so every read and write of gHttpOptions takes
// this lock.
std::mutex gHttpLock;
THttpGetOptions gHttpOptions;

// Whether SwitchList has a line whose name is exactly Letter (with its case).
bool HasSwitchExact(char Letter) {
  // The name is the text before the first "=", or the whole line if there is none, and it is
  // compared exactly. So "O=1" matches 'O', while "o" and "Ox" do not.
  const TStringList* list = SwitchList();
  if (!list) return false;
  for (std::int32_t i = 0; i < list->GetCount(); ++i) {
    const std::string line = list->Get(i);
    const std::size_t eq = line.find('=');
    if ((eq == std::string::npos ? line : line.substr(0, eq)) == std::string(1, Letter)) return true;
  }
  return false;
}
}  // namespace

bool ReaderOverride() { return gOverride.load(); }
bool ReaderStrictOverride() { return gStrict.load(); }
bool ReaderNoCache() { return gNoCache.load(); }

void SetReaderFlags(bool Override, bool StrictOverride, bool NoCache) {
  gOverride = Override;
  gStrict = StrictOverride;
  gNoCache = NoCache;
}

void ApplyReaderSwitches() {
  // 'o' turns on both override and strict, while 'O' alone gives override without strict. Example:
  // switches "O" and "H" give (true, false, true).
  const bool strict = HasSwitchExact('o');
  SetReaderFlags(strict || HasSwitchExact('O'), strict, HasSwitchExact('H'));
}

// Saves the current flags, then forces override on and strict off. The no-cache flag is left
// alone. Nested scopes restore in reverse order.
TReaderSwitchesMergeScope::TReaderSwitchesMergeScope() : Override_(gOverride.load()), Strict_(gStrict.load()) {
  gOverride = true;
  gStrict = false;
}

TReaderSwitchesMergeScope::~TReaderSwitchesMergeScope() {
  gOverride = Override_;
  gStrict = Strict_;
}

THttpGetOptions ReaderHttpOptions() {
  // Returned by value, so the caller's copy stays valid while another thread calls
  // SetReaderHttpOptions.
  std::lock_guard g(gHttpLock);
  return gHttpOptions;
}

void SetReaderHttpOptions(const THttpGetOptions& Options) {
  std::lock_guard g(gHttpLock);
  gHttpOptions = Options;
}

// ---- helpers ------------------------------------------------------------------------------

namespace {

bool IsModuleDelimiter(char C) { return C == '"' || C == '\'' || C == '.' || C == '/' || C == ':' || C == '\\'; }

// The start file's path without its extension, in "/" form.
std::string StartFileStem() {
  // Example: "C:\pkg\app.exe" becomes "C:/pkg/app".
  std::string start = PackageStartFile();
  for (char& c : start)
    if (c == '\\') c = '/';
  const std::size_t slash = start.rfind('/');
  const std::size_t dot = start.rfind('.');
  // A dot counts only when it lies after the last slash, so "C:/a.b/app" keeps its full text.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) start.resize(dot);
  return start;
}

// Where a package URL's module leads: the name for messages, the file whose
// blocks are read, and the override folder.
struct TModule {
  bool IsSelf = false;
  std::string Resolved;  // for messages
  std::string File;      // opened as written
  std::string OverrideFolder;
};

TModule ResolveModule(const std::string& Module) {
  TModule m;
  IsSelfModule(Module, m.IsSelf, m.Resolved);
  if (m.IsSelf) {
    m.File = PackageStartFile();
    // Resolved already holds the stem plus any text after "SELF". So "self" with start file
    // "C:/pkg/app.exe" gives the folder "C:/pkg/app.ovr".
    m.OverrideFolder = m.Resolved + ".ovr";
  } else {
    m.File = Module;
    // Other modules keep their written case for both the file and the folder. Only the message
    // name is upper-cased.
    m.OverrideFolder = Module + ".ovr";
  }
  return m;
}

// Refuses a package path that could leave its folder: "..", "." or empty
// segments (a trailing "/" is allowed) and NUL.
void CheckPackagePath(const std::string& Path) {
  // A NUL anywhere is refused before any segment is looked at.
  if (Path.find('\0') != std::string::npos) throw Exception("Illegal package path \"" + Path + "\"");
  // An empty path names the package root and is accepted.
  if (Path.empty()) return;
  std::size_t start = 0;
  // The "<=" lets an empty segment after a final delimiter be seen. For "a/" that segment is last
  // with start > 0, so it is accepted. "/a" fails at its empty first segment and "a//b" at its
  // empty middle one.
  while (start <= Path.size()) {
    std::size_t end = Path.find_first_of("/\\", start);
    if (end == std::string::npos) end = Path.size();
    // Segments are trimmed before the test, so " .. " is refused like "..". Both "/" and "\" split
    // segments.
    const std::string segment = nyTrim(std::string_view(Path).substr(start, end - start));
    const bool last = end == Path.size();
    if (segment == ".." || segment == "." || (segment.empty() && !(last && start > 0)))
      throw Exception("Illegal package path \"" + Path + "\"");
    start = end + 1;
  }
}

// Splits MODULE "!" PATH: False without a "!"; the path loses one leading
// "/" and is checked.
bool SplitPackageUrl(const std::string& Url, std::string& Module, std::string& Path) {
  // Splits at the first "!", so any later "!" stays in the path.
  const std::size_t bang = Url.find('!');
  if (bang == std::string::npos) return false;
  Module = Url.substr(0, bang);
  Path = Url.substr(bang + 1);
  // Only one leading slash is dropped. So "m!//a" keeps "/a", which then fails the check on its
  // empty first segment.
  if (!Path.empty() && Path[0] == '/') Path.erase(0, 1);
  CheckPackagePath(Path);
  return true;
}

// The scheme of URL in small letters (the whole URL without a ":") and the
// text after the first ":".
void SplitScheme(const std::string& URL, std::string& Scheme, std::string& Rest) {
  // Without a colon the whole URL becomes the scheme and Rest is empty. "FILE:x" gives "file" and
  // "x".
  const std::size_t colon = URL.find(':');
  Scheme = AnsiLowerCase(colon == std::string::npos ? URL : URL.substr(0, colon));
  Rest = colon == std::string::npos ? std::string() : URL.substr(colon + 1);
}

std::string NotFound(const std::string& Module, const std::string& Path) {
  return "Module " + Module + "!" + Path + " not found";
}

bool FindInPackage(const TModule& M, const std::string& Path, std::string& Text) {
  if (M.IsSelf) {
    // The archive is loaded on demand before the lookup.
    EnsurePackage();
    if (ArchiveFind(Path, Text)) return true;
    // On a miss, RaisePackageLoadError is called before false is answered, so a load failure can
    // surface ahead of the caller's not-found message.
    RaisePackageLoadError();
    return false;
  }
  // Other modules read a named block appended to the module file, opened as written.
  return ReadAppendedBlock(M.File, Path, Text);
}

bool IsFolder(const std::string& Path) {
  FsInfo info;
  return FsStat(Path, info) && info.IsDir;
}

// The walk of ResolveLinks; answers the path it reached.
std::string WalkLinks(const std::string& Root, std::string RelativePath) {
  std::string result = Root;
  // Drops one leading slash, as SplitPackageUrl does, then applies the same segment check before
  // walking.
  if (!RelativePath.empty() && RelativePath[0] == '/') RelativePath.erase(0, 1);
  CheckPackagePath(RelativePath);
  while (!RelativePath.empty()) {
    // nyNextToken takes the text up to the next "/" off RelativePath. An empty token ends the
    // walk.
    const std::string segment = nyNextToken(RelativePath, '/');
    if (segment.empty()) break;
    const std::string link = result + "/" + segment + ".LINK";
    FsInfo info;
    // Only a regular file counts as a link, so a folder named "x.LINK" is ignored and the walk
    // descends normally.
    if (FsStat(link, info) && info.IsRegular) {
      std::string target = nyTrim(LoadRegularFileAsString(link));
      for (char& c : target)
        if (c == '\\') c = '/';
      // The target is expanded relative to the folder reached so far. With Root "R" and
      // RelativePath "a/b", a file "R/a.LINK" holding "x" moves the walk to "R/x" and answers
      // "R/x/b". Link targets are not passed through CheckPackagePath.
      result = nyExpandFileName(target, result);
    } else {
      result += "/" + segment;
    }
  }
  return result;
}

// Guards the nesting of URL reads on this thread.
thread_local int tNesting = 0;
// The limit is tested before the increment. A refused constructor therefore throws without
// counting, and since no destructor runs for it, the counter stays balanced. The URL in the
// message has its password masked.
struct NestingGuard {
  explicit NestingGuard(const std::string& URL) {
    if (tNesting >= kMaxUrlNesting) throw Exception("URL nested too deeply: " + nyMaskUrlPassword(URL));
    ++tNesting;
  }
  ~NestingGuard() { --tNesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

// Runs Fn on the main thread: at once there (or when there is no main loop),
// else posted to the main loop with a bounded wait. The exception of Fn
// reaches the caller.
std::string OnMainThread(const std::function<std::string()>& Fn) {
  // Fn runs directly when there is no main loop or the caller already is the loop thread, so the
  // main thread never waits on itself.
  EventLoop* loop = MainEventLoop();
  if (!loop || loop->isLoopThread()) return Fn();
  struct State {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    bool Abandoned = false;
    std::string Result;
    std::exception_ptr Error;
  };
  // The state is shared, and Fn is captured by copy, so the posted task can still use both after
  // the caller has timed out and returned.
  auto state = std::make_shared<State>();
  loop->post([state, Fn] {
    {
      std::lock_guard g(state->Lock);
      // A task that starts after the caller gave up does not run Fn at all.
      if (state->Abandoned) return;
    }
    std::string result;
    std::exception_ptr error;
    // Errors are caught and carried back as an exception_ptr, so they are rethrown on the calling
    // thread, not inside the loop.
    try {
      result = Fn();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard g(state->Lock);
    state->Result = std::move(result);
    state->Error = error;
    state->Finished = true;
    state->Done.notify_all();
  });
  std::unique_lock g(state->Lock);
  // The predicate rules out spurious wakeups. Abandoned is set while the lock is held, so the task
  // either sees it before running Fn or finishes into a state nobody reads.
  if (!state->Done.wait_for(g, std::chrono::milliseconds(kMainThreadWaitMs), [&] { return state->Finished; })) {
    state->Abandoned = true;
    throw Exception("The main thread did not answer in time");
  }
  if (state->Error) std::rethrow_exception(state->Error);
  return std::move(state->Result);
}

bool IsWordChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
}

std::string QueryValue(const std::vector<std::string>& Pairs, const std::string& Name) {
  for (const std::string& p : Pairs) {
    const std::size_t eq = p.find('=');
    // Names compare without case, and the first match wins. A missing name gives an empty string,
    // so {"user=a","User=b"} gives "a" for "user".
    if (eq != std::string::npos && AnsiSameText(p.substr(0, eq), Name)) return p.substr(eq + 1);
  }
  return {};
}

}  // namespace

// ---- the dispatcher ----------------------------------------------------------------------

std::string ResolveUrlContent(const std::string& URL) {
  // The guard is held for the whole read, decoding included, so a URL that reads another URL
  // counts one level deeper.
  NestingGuard nesting(URL);
  std::string scheme, rest;
  SplitScheme(URL, scheme, rest);
  std::string text;
  if (scheme == "file") {
    text = ReadFileUrl(rest);
  } else if (scheme == "http" || scheme == "https") {
    // https: the server's certificate is checked against the system's roots.
    text = ReadHttpUrl(URL);
  } else if (scheme == "db") {
    text = ReadDbUrl(URL);
  } else if (scheme == "affinity" || scheme == "server" || scheme == "smartfile") {
    text = ReadDataServerUrl(URL);
  } else {
    // Anything else, including a URL with no colon, is read from the local volumes as an absolute
    // slash path.
    std::string path = nySlashPath(URL);
    if (path.empty() || path[0] != '/') path.insert(0, "/");
    text = InternalGet(path);
  }
  // The decoder gets the masked URL, so a password never reaches its messages.
  if (IsEncodedDocument(text)) text = DecodeDocument(text, nyMaskUrlPassword(URL));
  return text;
}

bool nyIsTrustedOrigin(const std::string& URL) {
  const std::size_t colon = URL.find(':');
  const std::string scheme = colon == std::string::npos ? std::string() : nyLowerCase(URL.substr(0, colon));
  // No scheme: the local server's volumes resolved in the process; a drive
  // letter: a local file.
  if (scheme.empty() || scheme.size() == 1) return true;
  if (scheme == "file" || scheme == "affinity" || scheme == "server" || scheme == "smartfile" || scheme == "https")
    return true;
  if (scheme != "http") return false;
  // Only the program's own local server.
  std::string rest = URL.substr(colon + 1);
  // Skips the "//" before the authority.
  if (rest.rfind("//", 0) == 0) rest.erase(0, 2);
  // The authority is everything up to the first "/", "?" or "#", compared exactly.
  // "localhost:8080" passes when the hook answers 8080, but "LOCALHOST:8080", a user part or a
  // missing port do not.
  const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  const auto portOf = ReadHook(&NyHooks::InternalWsPortHook);
  // With no port hook, or a port of 0, every http URL is refused.
  const int port = portOf ? portOf() : 0;
  return port > 0 && (authority == "127.0.0.1:" + std::to_string(port) || authority == "localhost:" + std::to_string(port));
}

void IsSelfModule(const std::string& Module, bool& IsSelf, std::string& Resolved) {
  Resolved = AnsiUpperCase(Module);
  IsSelf = false;
  // Only the first "SELF" is tested. In "MYSELF/SELF" it follows "Y", so that module is not self.
  const std::size_t p = Resolved.find("SELF");
  if (p == std::string::npos) return;
  if (p > 0 && !IsModuleDelimiter(Resolved[p - 1])) return;
  if (p + 4 < Resolved.size() && !IsModuleDelimiter(Resolved[p + 4])) return;
  IsSelf = true;
  // The text after "SELF" comes from the original Module, with its case. So "self.Sub" with start
  // file "C:/pkg/app.exe" gives "C:/pkg/app.Sub".
  Resolved = StartFileStem() + Module.substr(p + 4);
  for (char& c : Resolved)
    if (c == '\\') c = '/';
}

bool ResolveLinks(const std::string& Root, const std::string& RelativePath, std::string& ResultPath) {
  // The walk throws for a bad path. Otherwise ResultPath is always set, but the answer is true
  // only for a regular file.
  ResultPath = WalkLinks(Root, RelativePath);
  FsInfo info;
  return FsStat(ResultPath, info) && info.IsRegular;
}

std::string ReadFileUrl(const std::string& Path) {
  const std::string expanded = nyResolvePath(Path);
  std::string module, path;
  if (!SplitPackageUrl(expanded, module, path)) return LoadFileAsString(expanded);
  TModule m = ResolveModule(module);
  std::string text;
  if (m.IsSelf && (path == kPackageArchiveBlock || path == kPackageDigestBlock)) {
    // The package's own blocks come from the start file, never the archive.
    if (!ReadAppendedBlock(m.File, path, text)) throw EDocNotFound(NotFound(m.Resolved, path));
    return text;
  }
  if (ReaderOverride()) {
    std::string found;
    if (ResolveLinks(m.OverrideFolder, path, found)) {
      // Under strict override the package must also hold the path. Its text is read only to prove
      // that it exists.
      if (ReaderStrictOverride()) {
        std::string twin;
        if (!FindInPackage(m, path, twin)) throw EDocNotFound(NotFound(m.Resolved, path));
      }
      // Read without waiting: what was a regular file a moment ago may be a
      // FIFO now.
      return LoadRegularFileAsString(found);
    }
  }
  // Reached with override off, or when the override folder has no regular file at the path.
  if (!FindInPackage(m, path, text)) throw EDocNotFound(NotFound(m.Resolved, path));
  return text;
}

// The options are copied under the lock at the start of each request.
std::string ReadHttpUrl(const std::string& URL) { return HttpGet(URL, ReaderHttpOptions()); }

std::string ReadDbUrl(const std::string& URL) {
  // db://CONNECTION/METHOD?QUERY, the scheme in small letters; CONNECTION
  // may be empty, both names are word characters.
  constexpr std::string_view kPrefix = "db://";
  if (URL.compare(0, kPrefix.size(), kPrefix) != 0) throw Exception("Illegal db URL");
  std::size_t i = kPrefix.size();
  const std::size_t connStart = i;
  while (i < URL.size() && IsWordChar(URL[i])) ++i;
  if (i >= URL.size() || URL[i] != '/') throw Exception("Illegal db URL");
  TNyDbUrlQuery q;
  q.Connection = URL.substr(connStart, i - connStart);
  const std::size_t methodStart = ++i;
  while (i < URL.size() && IsWordChar(URL[i])) ++i;
  // The method must be non-empty and followed directly by "?".
  if (i == methodStart || i >= URL.size() || URL[i] != '?') throw Exception("Illegal db URL");
  const std::string method = URL.substr(methodStart, i - methodStart);
  std::vector<std::string> pairs;
  nyDecodeQuery(std::string_view(URL).substr(i + 1), pairs);
  q.UserName = QueryValue(pairs, "user");
  q.Password = QueryValue(pairs, "password");
  q.Role = QueryValue(pairs, "role");
  q.Path = QueryValue(pairs, "path");
  q.Mode = QueryValue(pairs, "mode");
  q.Sql = QueryValue(pairs, "sql");
  if (AnsiSameText(method, "xml")) {
    q.Method = "xml";
    q.RecordName = QueryValue(pairs, "record");
    if (q.RecordName.empty()) q.RecordName = "record";
  } else if (AnsiSameText(method, "value")) {
    q.Method = "value";
  } else {
    throw Exception("Unknown db url method");
  }
  // q is captured by copy so the posted task owns it. The hook is looked up on the main thread
  // when the task runs.
  return OnMainThread([q] {
    TNyDbUrlProc hook = ReadHook(&NyHooks::DbUrlHook);
    if (!hook) throw Exception("No database engine linked");
    return hook(q);
  });
}

std::string ReadDataServerUrl(const std::string& URL) {
  std::string path = URL;
  // nyNextToken is used only for the scheme. The path is then taken again from the original URL.
  const std::string scheme = AnsiLowerCase(nyNextToken(path, ':'));
  // With no colon, npos + 1 wraps to 0 and the path becomes the whole URL.
  path = URL.substr(std::min(URL.size(), URL.find(':') + 1));
  std::string affinity = "default";
  if (scheme == "affinity") {
    // Example: "affinity:/pool/dir/f.txt" gives affinity "pool" and path "/dir/f.txt". "server:"
    // and "smartfile:" keep "default".
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    affinity = nyNextToken(path, '/');
    path = "/" + path;
  }
  // Only smartfile asks for a non-binary reply.
  const bool binary = scheme != "smartfile";
  // The path is escaped for markup so that characters such as "<" or "&" cannot change the job's
  // structure.
  const std::string job = binary ? "<job _binary=\"1\" _select=\"file\"><path>" + MarkupEscape(nySlashPath(path)) +
                                       "</path></job>"
                                 : "<job _select=\"smartfile\"><file>" + MarkupEscape(nySlashPath(path)) + "</file></job>";
  return OnMainThread([affinity, path, job, binary] {
    TNyDataServerJobProc hook = ReadHook(&NyHooks::DataServerJobHook);
    if (!hook) throw Exception("Error reading file " + path + "\r\nNo data-server client linked");
    std::string reply;
    // A non-empty answer from the hook is an error text, which is added to the thrown message.
    const std::string error = hook(affinity, "Reading file " + path, job, binary, 5000, reply);
    if (!error.empty()) throw Exception("Error reading file " + path + "\r\n" + error);
    return reply;
  });
}

// ---- listings ----------------------------------------------------------------------------

std::string ListUrl(const std::string& URL) {
  std::string scheme, rest;
  SplitScheme(URL, scheme, rest);
  return scheme == "file" ? ListFileUrl(rest) : "?";
}

std::string ListFileUrl(const std::string& Path) {
  std::string module, path;
  // Without a "!", a plain folder is listed.
  if (!SplitPackageUrl(Path, module, path)) return ListDirectory(Path);
  TModule m = ResolveModule(module);
  // The archive block of the self module is not listed from the archive. Treated as non-self, it
  // gives an empty listing unless its override folder holds a folder at that path.
  if (m.IsSelf && path == kPackageArchiveBlock) m.IsSelf = false;
  if (ReaderOverride()) {
    const std::string found = WalkLinks(m.OverrideFolder, path);
    // The listing comes from the override folder only when the walk ends at a folder; otherwise
    // the archive is used.
    if (IsFolder(found)) return ListDirectory(found);
  }
  // Other modules have nothing to list beyond their override folder, so they give an empty text.
  if (!m.IsSelf) return {};
  EnsurePackage();
  RaisePackageLoadError();
  std::string text;
  if (!ArchiveList(path, text)) throw EDocNotFound(NotFound(m.Resolved, path));
  return text;
}

// ---- masking -------------------------------------------------------------------------------

std::string nyMaskUrlPassword(const std::string& URL) {
  // Only the text after the first "?" is scanned; the part before it is copied unchanged.
  const std::size_t q = URL.find('?');
  if (q == std::string::npos) return URL;
  std::string out = URL.substr(0, q + 1);
  std::size_t start = q + 1;
  // The "<=" visits a final empty part, so a trailing "&" is kept.
  while (start <= URL.size()) {
    std::size_t end = URL.find('&', start);
    if (end == std::string::npos) end = URL.size();
    const std::string part = URL.substr(start, end - start);
    const std::size_t eq = part.find('=');
    // The name is URL-decoded before the comparison, so an encoded or upper-case "password" is
    // masked too, while the name keeps its original text. Example: "x?user=a&password=b" becomes
    // "x?user=a&password=***".
    if (eq != std::string::npos && AnsiSameText(nyUrlDecode(part.substr(0, eq)), "password"))
      out += part.substr(0, eq + 1) + "***";
    else
      out += part;
    if (end < URL.size()) out += '&';
    start = end + 1;
  }
  return out;
}

}  // namespace ny
