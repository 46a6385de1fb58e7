#include "documents/nyLfs.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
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

// The size of an open file, and a reader of its bytes for the chain walk.
std::uint64_t FileSize(TFileStream& F) {
  const std::int64_t size = F.GetSize();
  if (size < 0) throw EReadError("Stream read error");
  return static_cast<std::uint64_t>(size);
}

TBlockReader FileReader(TFileStream& F) {
  return [&F](std::uint64_t Offset, char* Buffer, std::size_t Count) {
    if (F.Seek(static_cast<std::int64_t>(Offset), TSeekOrigin::soBeginning) != static_cast<std::int64_t>(Offset))
      throw EReadError("Stream read error");
    while (Count > 0) {
      const auto n = static_cast<std::int32_t>(std::min<std::size_t>(Count, INT32_MAX));
      F.ReadBuffer(Buffer, n);
      Buffer += n;
      Count -= static_cast<std::size_t>(n);
    }
  };
}

// A reader of the bytes of a file image held in memory.
TBlockReader MemoryReader(std::string_view File) {
  return [File](std::uint64_t Offset, char* Buffer, std::size_t Count) {
    if (Offset > File.size() || Count > File.size() - Offset) throw EReadError("Stream read error");
    std::memcpy(Buffer, File.data() + Offset, Count);
  };
}

// ---- archive entries ----------------------------------------------------------

struct Entry {
  bool Folder = false;
  std::string_view Name;
  std::size_t Content = 0;  // first byte after the second "|"
  std::size_t Size = 0;
  std::size_t Next = 0;     // first byte after the closing bracket
};

// A name for a message: at most 80 bytes of it.
std::string Shown(std::string_view Name) {
  return Name.size() <= 80 ? std::string(Name) : std::string(Name.substr(0, 80)) + "...";
}

// The entry at Pos, which must lie wholly before End; false when malformed,
// and then Why (when given) says what is wrong with it. The words are made
// only for a caller that asks for them: lookups skip entries by the thousand.
bool ParseEntry(std::string_view A, std::size_t Pos, std::size_t End, Entry& E, std::string* Why = nullptr) {
  auto bad = [Why](auto&& Words) {
    if (Why) *Why = Words();
    return false;
  };
  auto at = [Pos] { return " at offset " + std::to_string(Pos); };
  if (Pos >= End) return bad([&] { return "entry expected" + at(); });
  const char open = A[Pos];
  if (open != '[' && open != '{')
    return bad([&] {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(open));
      return "\"[\" or \"{\" expected" + at() + ", found byte " + hex;
    });
  const std::size_t bar = A.substr(0, End).find('|', Pos + 1);
  if (bar == std::string_view::npos) return bad([&] { return "entry" + at() + ": no \"|\" after its name"; });
  auto entry = [&] { return "entry \"" + Shown(A.substr(Pos + 1, bar - Pos - 1)) + "\"" + at(); };
  std::size_t p = bar + 1;
  const std::size_t start = p;
  while (p < End && A[p] >= '0' && A[p] <= '9') ++p;
  if (p == start || p >= End || A[p] != '|') return bad([&] { return entry() + ": no size between its two \"|\""; });
  const std::size_t content = p + 1;
  std::size_t size = 0;
  bool beyond = false;
  for (std::size_t d = start; d < p && !beyond; ++d) {
    size = size * 10 + static_cast<std::size_t>(A[d] - '0');
    beyond = size > End;
  }
  // The content and the closing bracket stay inside the scope.
  if (beyond || size >= End - content)
    return bad([&] {
      return entry() + ": its size " + Shown(A.substr(start, p - start)) + " runs past offset " +
             std::to_string(End) + ", the end of its folder";
    });
  const char close = open == '[' ? ']' : '}';
  if (A[content + size] != close)
    return bad([&] {
      return entry() + ": \"" + close + "\" expected after its " + std::to_string(size) + " bytes, at offset " +
             std::to_string(content + size);
    });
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
  std::string Error;  // why the last load left the package empty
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

// The start of a damage message about the package of File.
std::string Damaged(const std::string& File) { return "The package of " + File + " is damaged: "; }

// The package blocks of a chain: where the newest archive block lies and
// the newest digest.
struct PackageBlocks {
  bool HasArchive = false;
  bool HasDigest = false;
  TAppendedBlock Archive;
  std::uint64_t DigestStart = 0;
  std::string Digest;
};

bool IsDigest(std::string_view Text) {
  return Text.size() == 32 &&
         std::all_of(Text.begin(), Text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Finds the package blocks newest first and stops once it has both. Damage
// met before the archive block raises EPackageError; damage behind it only
// means that there is no digest (as when the digest is read by itself).
PackageBlocks FindPackageBlocks(std::uint64_t Size, const TBlockReader& Read, const std::string& File) {
  PackageBlocks p;
  std::string why;
  try {
    WalkAppendedBlocks(
        Size, Read,
        [&](const TAppendedBlock& b) {
          if (!p.HasDigest && AnsiSameText(b.Name, kPackageDigestBlock)) {
            p.HasDigest = true;
            p.DigestStart = b.Start;
            // Only a digest's length is read: a crafted block may be huge.
            if (b.DataLength == 32) {
              p.Digest.resize(32);
              Read(b.DataStart, p.Digest.data(), 32);
            }
            if (!IsDigest(p.Digest))
              throw EPackageError(Damaged(File) + "the digest block at offset " + std::to_string(b.Start) +
                                  " does not hold 32 lower-case hexadecimal digits");
          } else if (!p.HasArchive && AnsiSameText(b.Name, kPackageArchiveBlock)) {
            p.HasArchive = true;
            p.Archive = b;
          }
          return !(p.HasArchive && p.HasDigest);
        },
        &why);
  } catch (const EPackageError&) {
    throw;
  } catch (const std::exception& e) {
    if (!p.HasArchive) throw EPackageError(Damaged(File) + (why.empty() ? ExceptionMessage(e) : why));
  }
  return p;
}

// Where the image of an ELF file (64-bit, little-endian) ends: the end of
// its header tables and of the file bytes of its sections; 0 for any other
// file.
std::uint64_t ElfImageEnd(std::uint64_t Size, const TBlockReader& Read) {
  unsigned char h[64];
  if (Size < sizeof h) return 0;
  Read(0, reinterpret_cast<char*>(h), sizeof h);
  auto u16 = [](const unsigned char* P) { return static_cast<std::uint64_t>(P[0] | (P[1] << 8)); };
  auto u64 = [](const unsigned char* P) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | P[i];
    return v;
  };
  if (std::memcmp(h, "\x7f" "ELF", 4) != 0 || h[4] != 2 || h[5] != 1 || u16(h + 52) != 64) return 0;
  const std::uint64_t phoff = u64(h + 32), shoff = u64(h + 40);
  const std::uint64_t phentsize = u16(h + 54), phnum = u16(h + 56), shentsize = u16(h + 58), shnum = u16(h + 60);
  if (shentsize != 64 || phoff > Size || shoff > Size || phnum * phentsize > Size - phoff ||
      shnum * shentsize > Size - shoff)
    return 0;
  std::uint64_t end = std::max<std::uint64_t>({64, phoff + phnum * phentsize, shoff + shnum * shentsize});
  for (std::uint64_t i = 0; i < shnum; ++i) {
    unsigned char sh[64];
    Read(shoff + i * 64, reinterpret_cast<char*>(sh), sizeof sh);
    const std::uint32_t type = sh[4] | (sh[5] << 8) | (sh[6] << 16) | (static_cast<std::uint32_t>(sh[7]) << 24);
    const std::uint64_t offset = u64(sh + 24), size = u64(sh + 32);
    if (type == 8 /* no bits */ || offset > Size || size > Size - offset) continue;
    end = std::max(end, offset + size);
  }
  return end;
}

// The archive text of the package whose blocks P found in a file, checked;
// False when the file carries no package. Raises EPackageError for a damaged
// one.
bool ReadArchive(std::uint64_t Size, const TBlockReader& Read, const std::string& File, const PackageBlocks& P,
                 std::string& Archive) {
  if (!P.HasArchive) {
    // A program file cut short loses the trailer of its newest block: what
    // is left after its image is then no chain at all.
    char tail[5];
    bool trailer = false;
    if (Size >= 9) {
      Read(Size - 5, tail, 5);
      trailer = std::memcmp(tail, kBlockMagic.data(), 5) == 0;
    }
    const std::uint64_t image = trailer ? 0 : ElfImageEnd(Size, Read);
    if (image > 0 && image < Size)
      throw EPackageError(Damaged(File) + std::to_string(Size - image) + " bytes follow the program image at offset " +
                          std::to_string(image) + " but do not end in a block trailer (the file was cut short)");
    return false;
  }
  std::string block(P.Archive.DataLength, '\0');
  Read(P.Archive.DataStart, block.data(), block.size());
  const std::string where = "the archive block at offset " + std::to_string(P.Archive.Start);
  std::string text;
  try {
    text = DecompressString(block);
  } catch (const Exception& e) {
    throw EPackageError(Damaged(File) + where + " (" + std::to_string(block.size()) +
                        " bytes) does not inflate: " + e.Message);
  }
  if (P.HasDigest) {
    const std::string md5 = nyMd5(text);
    if (md5 != P.Digest)
      throw EPackageError(Damaged(File) + "the MD5 of " + where + " is " + md5 + ", its digest block at offset " +
                          std::to_string(P.DigestStart) + " says " + P.Digest);
  }
  if (std::string damage = ArchiveTextDamage(text); !damage.empty())
    throw EPackageError(Damaged(File) + where + " holds a malformed archive: " + damage);
  Archive = std::move(text);
  return true;
}

// The first line of a preload cache: where the archive block it was made
// from begins, its length, the CRC-32 of its bytes and the digest. The cache
// stands for that very archive only: an archive changed since (its digest
// block too or not) is inflated again, so a damaged one is told as it is
// without a cache. Empty without a digest block (no cache is then used).
std::string CacheStamp(const TBlockReader& Read, const PackageBlocks& P) {
  if (!P.HasArchive || !P.HasDigest) return {};
  std::string block(P.Archive.DataLength, '\0');
  Read(P.Archive.DataStart, block.data(), block.size());
  return "$preload$ " + std::to_string(P.Archive.Start) + " " + std::to_string(block.size()) + " " +
         std::to_string(Crc32Of(block)) + " " + P.Digest + "\n";
}

void LoadPackage(PackageState& s) {
  s.Archive.clear();
  s.Error.clear();
  const std::string start = PackageStartFile();
  try {
    TFileStream f(start, fmOpenRead);
    const std::uint64_t size = FileSize(f);
    const TBlockReader read = FileReader(f);
    PackageBlocks p = FindPackageBlocks(size, read, start);
    const std::string cache = PackageCacheFile();
    const std::string stamp = CacheStamp(read, p);
    if (!stamp.empty() && !cache.empty()) {
      try {
        std::string text = ReadWholeFile(cache);
        if (text.compare(0, stamp.size(), stamp) == 0) {
          text.erase(0, stamp.size());
          if (nyMd5(text) == p.Digest && ArchiveTextDamage(text).empty()) {
            s.Archive = std::move(text);
            return;
          }
        }
      } catch (...) {
        // A missing or unreadable cache is rebuilt.
      }
    }
    std::string text;
    if (!ReadArchive(size, read, start, p, text)) return;
    if (cache.empty()) throw Exception("no private temporary folder for its cache");
    SavePrivateFile(cache, stamp + text);
    s.Archive = std::move(text);
  } catch (const EPackageError& e) {
    s.Archive.clear();
    s.Error = e.Message;
  } catch (const std::exception& e) {
    s.Archive.clear();
    s.Error = "The package of " + start + " cannot be loaded: " + ExceptionMessage(e);
  }
}

}  // namespace

// ---- block chain ------------------------------------------------------------

void WalkAppendedBlocks(std::uint64_t Size, const TBlockReader& Read,
                        const std::function<bool(const TAppendedBlock&)>& Visit, std::string* Why) {
  auto corrupted = [Why](const std::string& What) {
    if (Why) *Why = What;
    Corrupted();
  };
  std::uint64_t end = Size;
  while (end >= 9) {
    char trailer[9];
    Read(end - 9, trailer, 9);
    if (std::memcmp(trailer + 4, kBlockMagic.data(), 5) != 0) return;
    const std::uint64_t start = Le32(trailer);
    const std::uint64_t limit = end - 9;  // where this block's trailer begins
    const std::string block = "the block whose trailer is at offset " + std::to_string(limit);
    if (start + 2 > limit)
      corrupted(block + " starts at offset " + std::to_string(start) +
                (start >= limit ? ", not before its trailer" : ", too near its trailer to hold a name"));
    char len[2];
    Read(start, len, 2);
    const std::uint64_t n = static_cast<unsigned char>(len[0]) | (static_cast<unsigned char>(len[1]) << 8);
    if (n == 0) corrupted(block + " has an empty name at offset " + std::to_string(start));
    if (start + 2 + n > limit)
      corrupted(block + " has a name of " + std::to_string(n) + " bytes at offset " + std::to_string(start) +
                " that runs into its trailer");
    TAppendedBlock b;
    b.Name.resize(n);
    Read(start + 2, b.Name.data(), n);
    if (static_cast<unsigned char>(b.Name.back()) != kBlockNameEnd)
      corrupted(block + " has a name at offset " + std::to_string(start) + " that does not end in byte 0x83");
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
  return FindBlock(FileSize(f), FileReader(f), BlockName, Data);
}

bool FindAppendedBlock(std::string_view File, const std::string& BlockName, std::string& Data) {
  const TBlockReader read = MemoryReader(File);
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

namespace {

// Visits every entry in stored order, folders before their contents, with
// the path of its folder ("" at the top, else "/a/b"); False from Visit stops
// the walk. A malformed entry ends it too: then False, and Why (when given)
// says what is wrong with it and in which folder.
bool WalkEntries(std::string_view Archive, const std::function<bool(const std::string& Folder, const Entry& E)>& Visit,
                 std::string* Why) {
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
    if (!ParseEntry(Archive, l.Pos, l.End, e, Why)) {
      if (Why) *Why += path.empty() ? " (at the top)" : " (in folder " + Shown(path) + ")";
      return false;
    }
    l.Pos = e.Next;
    if (!Visit(path, e)) return true;
    if (e.Folder) {
      levels.push_back({e.Content, e.Content + e.Size, path.size()});
      path += '/';
      path += e.Name;
    }
  }
  return true;
}

}  // namespace

std::string ArchiveTextDamage(std::string_view Archive) {
  std::string why;
  WalkEntries(Archive, [](const std::string&, const Entry&) { return true; }, &why);
  return why;
}

void ArchiveTextWalk(std::string_view Archive, const TArchiveWalkProc& Proc, const std::string& User) {
  WalkEntries(
      Archive,
      [&](const std::string& Folder, const Entry& E) {
        return Proc(User, Folder, std::string(E.Name), E.Folder, E.Size, Archive.substr(E.Content, E.Size));
      },
      nullptr);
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

std::string PackageLoadError() {
  PackageState& s = State();
  std::lock_guard<std::mutex> g(s.LoadLock);
  return s.Error;
}

void RaisePackageLoadError() {
  if (std::string why = PackageLoadError(); !why.empty()) throw EPackageError(why);
}

bool ReadPackageArchive(std::string_view File, const std::string& Name, std::string& Archive) {
  const TBlockReader read = MemoryReader(File);
  return ReadArchive(File.size(), read, Name, FindPackageBlocks(File.size(), read, Name), Archive);
}

void ResetPackage() {
  PackageState& s = State();
  std::lock_guard<std::mutex> g(s.LoadLock);
  s.Archive.clear();
  s.Archive.shrink_to_fit();
  s.Error.clear();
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
