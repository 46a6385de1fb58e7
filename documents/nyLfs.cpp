#include "documents/nyLfs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/Crypto.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonErrors.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "documents/nyInternalWs.h"
#include "documents/nyZipFiles.h"
#include "platform/text/Cp1250.h"
#include "platform/core/Streams.h"

namespace ny {

namespace {

[[noreturn]] void Corrupted() { throw Exception("File corrupted"); }

std::uint32_t Le32(const char* P) {
  const auto* b = reinterpret_cast<const unsigned char*>(P);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// ---- archive entries ----------------------------------------------------------

struct Entry {
  bool Folder = false;
  std::string_view Name;
  std::size_t Content = 0;  // first byte after the second "|"
  std::size_t Size = 0;
  std::size_t Next = 0;     // first byte after the closing bracket
};

// The entry at Pos, which must lie wholly before End; false when malformed.
bool ParseEntry(std::string_view A, std::size_t Pos, std::size_t End, Entry& E) {
  if (Pos >= End) return false;
  const char open = A[Pos];
  if (open != '[' && open != '{') return false;
  const std::size_t bar = A.substr(0, End).find('|', Pos + 1);
  if (bar == std::string_view::npos) return false;
  std::size_t p = bar + 1;
  std::size_t size = 0;
  const std::size_t start = p;
  while (p < End && A[p] >= '0' && A[p] <= '9') {
    size = size * 10 + static_cast<std::size_t>(A[p] - '0');
    if (size > End) return false;
    ++p;
  }
  if (p == start || p >= End || A[p] != '|') return false;
  const std::size_t content = p + 1;
  // The content and the closing bracket stay inside the scope.
  if (size >= End - content) return false;
  if (A[content + size] != (open == '[' ? ']' : '}')) return false;
  E.Folder = open == '{';
  E.Name = A.substr(Pos + 1, bar - Pos - 1);
  E.Content = content;
  E.Size = size;
  E.Next = content + size + 1;
  return true;
}

std::string Listing(std::string_view A, std::size_t Pos, std::size_t End) {
  std::string out;
  Entry e;
  for (std::size_t p = Pos; p < End && ParseEntry(A, p, End, e); p = e.Next) {
    if (!out.empty()) out += "\r\n";
    if (e.Folder) {
      out += '<';
      out += e.Name;
      out += '>';
    } else {
      out += e.Name;
    }
  }
  return nyTrim(out);
}

// ---- process-wide package state -------------------------------------------------

struct PackageState {
  std::mutex Lock;      // the settings below
  std::mutex LoadLock;  // the first load: one thread makes it, others wait
  std::atomic<bool> Loaded{false};
  std::string Archive;
  std::unique_ptr<TNyDocument> Env;
  std::string StartFile;   // "" = the running program
  std::string TempFolder;  // "" = the default private folder
};

PackageState& State() {
  static PackageState s;
  return s;
}

// The private per-user temporary folder; "" when it cannot be made safe.
std::string DefaultTempFolder() {
  try {
    return nyTemporary();
  } catch (const std::exception&) {
    return {};
  }
}

void LoadPackage(PackageState& s) {
  s.Archive.clear();
  const std::string start = PackageStartFile();
  std::string digest;
  try {
    if (!ReadAppendedBlock(start, std::string(kPackageDigestBlock), digest)) digest.clear();
  } catch (...) {
    digest.clear();
  }
  const std::string cache = PackageCacheFile();
  if (!digest.empty() && !cache.empty()) {
    try {
      std::string text = ReadWholeFile(cache);
      if (nyMd5(text) == digest) {
        s.Archive = std::move(text);
        return;
      }
    } catch (...) {
      // A missing or unreadable cache is rebuilt.
    }
  }
  try {
    std::string block;
    if (!ReadAppendedBlock(start, std::string(kPackageArchiveBlock), block)) return;
    std::string text = DecompressString(block);
    if (cache.empty()) return;
    SavePrivateFile(cache, text);
    s.Archive = std::move(text);
  } catch (...) {
    s.Archive.clear();
  }
}

}  // namespace

// ---- block chain ------------------------------------------------------------

void WalkAppendedBlocks(std::uint64_t Size, const TBlockReader& Read,
                        const std::function<bool(const TAppendedBlock&)>& Visit) {
  std::uint64_t end = Size;
  while (end >= 9) {
    char trailer[9];
    Read(end - 9, trailer, 9);
    if (std::memcmp(trailer + 4, kBlockMagic.data(), 5) != 0) return;
    const std::uint64_t start = Le32(trailer);
    const std::uint64_t limit = end - 9;  // where this block's trailer begins
    if (start + 2 > limit) Corrupted();
    char len[2];
    Read(start, len, 2);
    const std::uint64_t n = static_cast<unsigned char>(len[0]) | (static_cast<unsigned char>(len[1]) << 8);
    if (n == 0 || start + 2 + n > limit) Corrupted();
    TAppendedBlock b;
    b.Name.resize(n);
    Read(start + 2, b.Name.data(), n);
    if (static_cast<unsigned char>(b.Name.back()) != kBlockNameEnd) Corrupted();
    b.Name.pop_back();
    b.Start = start;
    b.DataStart = start + 2 + n;
    b.DataLength = limit - b.DataStart;
    if (!Visit(b)) return;
    end = start;  // strictly below the last end: the walk always ends
  }
}

namespace {

bool FindBlock(std::uint64_t Size, const TBlockReader& Read, const std::string& BlockName, std::string& Data) {
  bool found = false;
  WalkAppendedBlocks(Size, Read, [&](const TAppendedBlock& b) {
    if (!AnsiSameText(b.Name, BlockName)) return true;
    Data.resize(b.DataLength);
    Read(b.DataStart, Data.data(), Data.size());
    found = true;
    return false;
  });
  return found;
}

}  // namespace

bool ReadAppendedBlock(const std::string& FileName, const std::string& BlockName, std::string& Data) {
  TFileStream f(FileName, fmOpenRead);
  const std::int64_t size = f.GetSize();
  if (size < 0) throw EReadError("Stream read error");
  auto read = [&f](std::uint64_t Offset, char* Buffer, std::size_t Count) {
    if (f.Seek(static_cast<std::int64_t>(Offset), TSeekOrigin::soBeginning) != static_cast<std::int64_t>(Offset))
      throw EReadError("Stream read error");
    while (Count > 0) {
      const auto n = static_cast<std::int32_t>(std::min<std::size_t>(Count, INT32_MAX));
      f.ReadBuffer(Buffer, n);
      Buffer += n;
      Count -= static_cast<std::size_t>(n);
    }
  };
  return FindBlock(static_cast<std::uint64_t>(size), read, BlockName, Data);
}

bool FindAppendedBlock(std::string_view File, const std::string& BlockName, std::string& Data) {
  auto read = [File](std::uint64_t Offset, char* Buffer, std::size_t Count) {
    if (Offset > File.size() || Count > File.size() - Offset) throw EReadError("Stream read error");
    std::memcpy(Buffer, File.data() + Offset, Count);
  };
  return FindBlock(File.size(), read, BlockName, Data);
}

std::string AppendedBlockBytes(std::uint64_t Start, std::string_view Name, std::string_view Data) {
  if (Name.size() + 1 > 0xFFFF) throw Exception("Block name too long: " + std::string(Name.substr(0, 40)));
  if (Start > UINT32_MAX) throw Exception("Block start beyond 4 GB");
  const std::size_t n = Name.size() + 1;
  std::string out;
  out.reserve(2 + n + Data.size() + 9);
  out += static_cast<char>(n & 0xFF);
  out += static_cast<char>(n >> 8);
  out += Name;
  out += static_cast<char>(kBlockNameEnd);
  out += Data;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((Start >> (8 * i)) & 0xFF);
  out += kBlockMagic;
  return out;
}

// ---- archive text -----------------------------------------------------------

bool ArchiveTextLookup(std::string_view Archive, std::string Path, bool List, std::string& Result) {
  if (!Path.empty() && Path[0] == '/') Path.erase(0, 1);
  std::size_t cursor = 0;
  std::size_t end = Archive.size();
  for (;;) {
    const std::string segment = nyNextToken(Path, '/');
    if (segment.empty()) {
      if (!List) return false;
      Result = Listing(Archive, cursor, end);
      return true;
    }
    Entry e;
    bool found = false;
    for (std::size_t p = cursor; p < end && ParseEntry(Archive, p, end, e); p = e.Next)
      if (AnsiSameText(e.Name, segment)) {
        found = true;
        break;
      }
    if (!found) return false;
    if (!Path.empty()) {
      // Only a folder has entries to search further.
      if (!e.Folder) return false;
      cursor = e.Content;
      end = e.Content + e.Size;
      continue;
    }
    if (!List) {
      Result = std::string(Archive.substr(e.Content, e.Size));
      return true;
    }
    if (!e.Folder) return false;
    Result = Listing(Archive, e.Content, e.Content + e.Size);
    return true;
  }
}

void ArchiveTextWalk(std::string_view Archive, const TArchiveWalkProc& Proc, const std::string& User) {
  // Iterative, so that deep nesting cannot exhaust the stack; one path string
  // shared by all levels.
  struct Level {
    std::size_t Pos, End, PathLength;
  };
  std::vector<Level> levels{{0, Archive.size(), 0}};
  std::string path;
  while (!levels.empty()) {
    Level& l = levels.back();
    if (l.Pos >= l.End) {
      path.resize(l.PathLength);
      levels.pop_back();
      continue;
    }
    Entry e;
    if (!ParseEntry(Archive, l.Pos, l.End, e)) return;
    l.Pos = e.Next;
    const std::string name(e.Name);
    if (!Proc(User, path, name, e.Folder, e.Size, Archive.substr(e.Content, e.Size))) return;
    if (e.Folder) {
      levels.push_back({e.Content, e.Content + e.Size, path.size()});
      path += '/';
      path += name;
    }
  }
}

// ---- the program's package ----------------------------------------------------

std::string PackageStartFile() {
  PackageState& s = State();
  {
    std::lock_guard<std::mutex> g(s.Lock);
    if (!s.StartFile.empty()) return s.StartFile;
  }
  return nySelfPath();
}

void SetPackageStartFile(const std::string& Path) {
  PackageState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  s.StartFile = Path;
}

std::string PackageTempFolder() {
  PackageState& s = State();
  {
    std::lock_guard<std::mutex> g(s.Lock);
    if (!s.TempFolder.empty()) return s.TempFolder;
  }
  return DefaultTempFolder();
}

void SetPackageTempFolder(const std::string& Path) {
  PackageState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  s.TempFolder = Path.empty() || Path.back() == '/' ? Path : Path + "/";
}

std::string PackageCacheFile() {
  const std::string folder = PackageTempFolder();
  const std::string start = PackageStartFile();
  if (folder.empty() || start.empty()) return {};
  const std::size_t slash = start.find_last_of("/\\");
  return folder + (slash == std::string::npos ? start : start.substr(slash + 1)) + ".$preload$";
}

void PreloadPackage() {
  PackageState& s = State();
  std::lock_guard<std::mutex> g(s.LoadLock);
  LoadPackage(s);
}

void EnsurePackage() {
  PackageState& s = State();
  if (s.Loaded.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> g(s.LoadLock);
  if (s.Loaded.load(std::memory_order_relaxed)) return;
  if (!s.Env) {
    s.Env = std::make_unique<TNyDocument>(NyUnownedOwner);
    s.Env->SetXmlString("<env/>");
  }
  LoadPackage(s);
  s.Loaded.store(true, std::memory_order_release);
}

const std::string& PackageArchiveText() { return State().Archive; }

void ResetPackage() {
  PackageState& s = State();
  std::lock_guard<std::mutex> g(s.LoadLock);
  s.Archive.clear();
  s.Archive.shrink_to_fit();
  s.Env.reset();
  s.Loaded.store(false, std::memory_order_release);
}

bool ArchiveFind(const std::string& Path, std::string& Text) {
  EnsurePackage();
  return ArchiveTextLookup(State().Archive, Path, false, Text);
}

bool ArchiveList(const std::string& Path, std::string& Text) {
  EnsurePackage();
  return ArchiveTextLookup(State().Archive, Path, true, Text);
}

void ArchiveWalk(const TArchiveWalkProc& Proc, const std::string& User) {
  EnsurePackage();
  ArchiveTextWalk(State().Archive, Proc, User);
}

TNyDocument* EnvDocument() {
  EnsurePackage();
  return State().Env.get();
}

TNyDocument* EnvDocumentIfMade() {
  PackageState& s = State();
  return s.Loaded.load(std::memory_order_acquire) ? s.Env.get() : nullptr;
}

bool nyDocEnvLoad(const std::string& Path) {
  TNyDocument* env = EnvDocument();
  const std::string path = Path.empty() ? nyExeWithExt(".env") : Path;
  TNyDocument loaded(NyUnownedOwner);
  bool ok = true;
  try {
    loaded.LoadFromFile(path);
  } catch (const std::exception&) {
    loaded.Clear();
    ok = false;
  }
  TNyCursorScope levels(env);
  env->DocAccessRoot();
  env->DocAccessPath("persist");
  if (env->XCount() == 0) {
    env->DocRelease();
    env->DocAccessNew("persist");
  }
  env->XCloneFrom(&loaded);
  return ok;
}

bool nyDocEnvSave(const std::string& Path) {
  TNyDocument* env = EnvDocument();
  const std::string path = Path.empty() ? nyExeWithExt(".env") : Path;
  TNyDocument out(NyUnownedOwner);
  out.SetXmlString("<persist/>");
  {
    TNyCursorScope persist(env, "/env/persist");
    if (env->XCount() > 0) out.XCloneFrom(env);
  }
  try {
    out.SaveToFile(path);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void nyLfsCheck() {
  // The archive as loaded so far: before the first package read there is
  // nothing to check.
  ArchiveTextWalk(
      PackageArchiveText(),
      [](const std::string& User, const std::string& FolderPath, const std::string& Name, bool IsFolder,
         std::uint64_t Size, std::string_view Content) {
        const std::string path = FolderPath + "/" + Name;
        if (IsFolder) {
          nyTrace(User + " directory " + path);
          return true;
        }
        nyTrace(User + " file " + path + " - " + std::to_string(Size) + " byte(s)");
        // What the server withholds (key material, dot-files) never leaves
        // the process: it is compared in process.
        const std::string served =
            IsWithheldFromHttp(path, Content) ? InternalGet(path) : ResolveUrlContent(nyInternalWs() + path);
        if (served != Content) nyError("Error retrieving " + path);
        return true;
      },
      "Checking");
}

}  // namespace ny
