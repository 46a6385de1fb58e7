#include "documents/nyInternalWs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <shared_mutex>
#include <unordered_map>

#include "common/nyCommonFiles.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyHooks.h"
#include "documents/nyDocCache.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "documents/nyImages.h"
#include "documents/nyLfs.h"
#include "documents/nyZipFiles.h"
#include "platform/text/Cp1250.h"
#include "platform/text/Markup.h"
#include "platform/core/FileSystem.h"
#include "platform/core/StringLists.h"

namespace ny {

namespace {

constexpr const char* kDefaultScript = "uses nyDlg;\r\nbegin\r\n  dlgOk('Hello world!');\r\nend.";
constexpr int kDefaultTunnelWaitMs = 20000;
constexpr double kExpiresSeconds = 0.125 * 86400;  // three hours

std::atomic<int> gTunnelWaitMs{kDefaultTunnelWaitMs};

// ---- texts ------------------------------------------------------------------------------------

// "%" and two hexadecimal digits become that byte; everything else stays
// ("+" too: it is a plus in a path).
std::string PathDecode(std::string_view S) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < S.size(); ++i) {
    if (S[i] == '%' && i + 2 < S.size() + 0 && hex(S[i + 1]) >= 0 && hex(S[i + 2]) >= 0) {
      out += static_cast<char>(hex(S[i + 1]) * 16 + hex(S[i + 2]));
      i += 2;
    } else {
      out += S[i];
    }
  }
  return out;
}

bool IsPathSeparator(char C) { return C == '/' || C == '\\' || C == '!'; }

// Whether Test holds for a name of Path: split at "/", "\" and "!", blanks
// trimmed.
template <class F>
bool AnySegment(std::string_view Path, F Test) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= Path.size(); ++i)
    if (i == Path.size() || IsPathSeparator(Path[i])) {
      if (Test(nyTrimView(Path.substr(start, i - start)))) return true;
      start = i + 1;
    }
  return false;
}

// The last name of Path, blanks trimmed.
std::string_view LastSegment(std::string_view Path) {
  std::size_t start = Path.size();
  while (start > 0 && !IsPathSeparator(Path[start - 1])) --start;
  return nyTrimView(Path.substr(start));
}

// A path that could leave its root: NUL, or a "." or ".." segment.
bool IllegalPath(std::string_view Path) {
  return Path.find('\0') != std::string_view::npos ||
         AnySegment(Path, [](std::string_view S) { return S == "." || S == ".."; });
}

// "Sun, 06 Nov 1994 08:49:37 GMT" for SecondsFromNow from Now.
std::string HttpDate(std::chrono::system_clock::time_point Now, double SecondsFromNow) {
  const auto now = Now +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(
                       std::chrono::duration<double>(SecondsFromNow));
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // The text changes once a second: each thread keeps the last two it made
  // (an answer asks for its date and its expiry).
  thread_local std::time_t keptTime[2] = {-1, -1};
  thread_local std::string keptText[2];
  thread_local int older = 0;
  for (int i = 0; i < 2; ++i)
    if (keptTime[i] == t) return keptText[i];
  std::tm tm{};
  gmtime_r(&t, &tm);
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  keptTime[older] = t;
  keptText[older] = buf;
  older ^= 1;
  return buf;
}

// The extension of the last name of Path with its dot ("" without one).
std::string_view ExtOf(std::string_view Path) {
  for (std::size_t i = Path.size(); i > 0; --i) {
    const char c = Path[i - 1];
    if (c == '.') return Path.substr(i - 1);
    if (c == '/' || c == '\\' || c == '!' || c == ':') break;
  }
  return {};
}

std::string ContentTypeFor(const std::string& Path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},
      {".xml", "text/xml"},          {".xsl", "text/xml"},
      {".xslt", "text/xml"},         {".css", "text/css"},
      {".js", "text/javascript"},    {".txt", "text/plain"},
      {".gif", "image/gif"},         {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},      {".bmp", "image/bmp"},
      {".svg", "image/svg+xml"},     {".json", "application/json"},
      {".pem", "application/x-pem-file"}, {".pdf", "application/pdf"},
      {".nys", "text/plain"},        {".dtd", "application/xml-dtd"},
  };
  const std::string_view ext = ExtOf(Path);
  for (const auto& [e, type] : kTypes)
    if (AnsiSameText(ext, e)) return type;
  return "application/octet-stream";
}

bool IsMarkupType(const std::string& Type) {
  return Type == "text/html" || Type == "text/xml" || Type == "image/svg+xml" || Type == "application/xml-dtd";
}

// Every "$(name)" of Body replaced once by the parameter of that name
// (escaped for markup when Markup), or dropped when there is none; a "$("
// without ")" takes the rest of the text as the name. Inserted values are
// never expanded again.
std::string InsertParams(std::string_view Body, const std::vector<std::string>& Params, bool Markup) {
  std::string out;
  out.reserve(Body.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = Body.find("$(", pos);
    if (open == std::string_view::npos) break;
    out.append(Body.substr(pos, open - pos));
    const std::size_t close = Body.find(')', open + 2);
    const std::string_view name =
        Body.substr(open + 2, close == std::string_view::npos ? std::string_view::npos : close - open - 2);
    for (const std::string& p : Params) {
      const std::size_t eq = p.find('=');
      if (eq != std::string::npos && AnsiSameText(std::string_view(p).substr(0, eq), name)) {
        const std::string_view value = std::string_view(p).substr(eq + 1);
        out += Markup ? MarkupEscape(value) : std::string(value);
        break;
      }
    }
    pos = close == std::string_view::npos ? Body.size() : close + 1;
  }
  out.append(Body.substr(std::min(pos, Body.size())));
  return out;
}

bool HasGifExtension(const std::string& Path) { return AnsiSameText(ExtOf(Path), ".gif"); }

std::string ParamValue(const std::vector<std::string>& Params, std::string_view Name) {
  for (const std::string& p : Params) {
    const std::size_t eq = p.find('=');
    if (eq != std::string::npos && AnsiSameText(std::string_view(p).substr(0, eq), Name)) return p.substr(eq + 1);
  }
  return {};
}

// ---- what the server may serve ---------------------------------------------------------------

// The most a file volume reads of one file (as the HTTP client's cap).
constexpr std::int64_t kMaxServedFile = std::int64_t{64} << 20;
// Files up to this size have their contents looked at when a folder is listed.
constexpr std::int64_t kMaxListedProbe = std::int64_t{1} << 20;

// A request the server refuses by what it asks for, with the answer's status.
class EWsRefused : public Exception {
 public:
  EWsRefused(int AStatus, std::string Reason) : Exception(std::move(Reason)), Status(AStatus) {}
  int Status;
};

[[noreturn]] void NotServed() { throw EWsRefused(404, "Not Found"); }
// A file that is not there fails to be read, as the reader says it (the
// answer is "Error reading …" with the whole path).
[[noreturn]] void Missing(const std::string& Path) { throw EFOpenError("Cannot open file " + Path); }
[[noreturn]] void KeyRefused() { throw EWsRefused(403, "Key material is not served"); }

// The request path as one spelling: "\" as "/", runs of "/" as one.
std::string NormalizePath(std::string_view Path) {
  std::string out;
  out.reserve(Path.size());
  for (char c : Path) {
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

// Whether S holds UTF-8 with at least one sequence beyond ASCII and no
// malformed byte.
bool IsUtf8BeyondAscii(std::string_view S) {
  bool beyond = false;
  for (std::size_t i = 0; i < S.size();) {
    const std::size_t at = i;
    const char32_t cp = utf8Next(S, i);
    if (cp == 0xFFFD && S.substr(at, 3) != "\xEF\xBF\xBD") return false;
    if (cp >= 0x80) beyond = true;
  }
  return beyond;
}

// The package's own blocks: the whole archive and its digest are for the
// program's preload, never for a request.
bool IsPackageBlockName(std::string_view Name) {
  // Only a name as long as a block's can be one.
  if (Name.size() != kPackageArchiveBlock.size() && Name.size() != kPackageDigestBlock.size()) return false;
  const std::string up = AnsiUpperCase(Name);
  return up == kPackageArchiveBlock || up == kPackageDigestBlock;
}

bool IsDotName(std::string_view Name) { return !Name.empty() && Name[0] == '.'; }

// A name no request reaches: a dot-name or one of the package's own blocks.
bool IsWithheldName(std::string_view Name) { return IsDotName(Name) || IsPackageBlockName(Name); }

// A name that says it holds key material: a key, key store or SSH/PuTTY key
// file, and their backups ("server.key~", "server.key.bak").
bool IsKeyName(std::string Name) {
  Name = AnsiLowerCase(nyTrim(Name));
  for (;;) {
    if (!Name.empty() && Name.back() == '~') {
      Name.pop_back();
      continue;
    }
    bool cut = false;
    for (const char* backup : {".bak", ".old", ".orig", ".save", ".swp", ".tmp", ".backup"}) {
      const std::string_view b = backup;
      if (Name.size() > b.size() && Name.compare(Name.size() - b.size(), b.size(), b) == 0) {
        Name.resize(Name.size() - b.size());
        cut = true;
        break;
      }
    }
    if (!cut) break;
  }
  const std::string_view ext = ExtOf(Name);
  for (const char* e : {".key", ".p12", ".pfx", ".der", ".ppk", ".p8", ".pk8", ".jks", ".keystore"})
    if (ext == e) return true;
  if (Name.find(".key.") != std::string::npos) return true;
  for (const char* ssh : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "id_ecdsa_sk", "id_ed25519_sk"})
    if (Name == ssh) return true;
  return false;
}

// ---- DER: private keys and key stores by their structure ----

struct TDer {
  unsigned char Tag = 0;
  std::string_view Content;
};

// Reads one DER element at the front of S; False when it is not one.
bool DerNext(std::string_view& S, TDer& Out) {
  if (S.size() < 2) return false;
  Out.Tag = static_cast<unsigned char>(S[0]);
  std::size_t len = static_cast<unsigned char>(S[1]);
  std::size_t head = 2;
  if (len & 0x80) {
    const std::size_t n = len & 0x7F;
    if (n == 0 || n > 4 || S.size() < 2 + n) return false;
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(S[2 + i]);
    head += n;
  }
  if (S.size() - head < len) return false;
  Out.Content = S.substr(head, len);
  S.remove_prefix(head + len);
  return true;
}

bool IsSmallInteger(const TDer& E, int Value) {
  return E.Tag == 0x02 && E.Content.size() == 1 && static_cast<unsigned char>(E.Content[0]) == Value;
}

// PKCS#8 (plain or encrypted), PKCS#1 RSA, DSA and EC private keys and
// PKCS#12 key stores: one SEQUENCE covering the text (BER's indefinite
// length of PKCS#12 too) whose first elements give the form away.
bool IsDerKey(std::string_view Content) {
  if (Content.size() < 8 || static_cast<unsigned char>(Content[0]) != 0x30) return false;
  std::string_view body;
  if (static_cast<unsigned char>(Content[1]) == 0x80) {
    body = Content.substr(2);  // indefinite length (PKCS#12 from some tools)
  } else {
    std::string_view s = Content;
    TDer outer;
    if (!DerNext(s, outer) || outer.Tag != 0x30) return false;
    body = outer.Content;
  }
  TDer first, second, third;
  if (!DerNext(body, first) || !DerNext(body, second)) return false;
  // EncryptedPrivateKeyInfo: { AlgorithmIdentifier, OCTET STRING }.
  if (first.Tag == 0x30 && second.Tag == 0x04 && body.empty()) {
    std::string_view alg = first.Content;
    TDer oid;
    return DerNext(alg, oid) && oid.Tag == 0x06;
  }
  if (first.Tag != 0x02) return false;
  if (IsSmallInteger(first, 0)) {
    // PrivateKeyInfo { 0, AlgorithmIdentifier, OCTET STRING }
    if (second.Tag == 0x30) return DerNext(body, third) && third.Tag == 0x04;
    // RSAPrivateKey / DSA { 0, INTEGER, INTEGER, ... }
    return second.Tag == 0x02 && DerNext(body, third) && third.Tag == 0x02;
  }
  // ECPrivateKey { 1, OCTET STRING, ... }; OneAsymmetricKey { 1, Alg, OCTET STRING, ... }
  if (IsSmallInteger(first, 1)) {
    if (second.Tag == 0x04) return true;
    return second.Tag == 0x30 && DerNext(body, third) && third.Tag == 0x04;
  }
  // PFX { 3, ContentInfo { OID, ... } }
  if (IsSmallInteger(first, 3) && second.Tag == 0x30) {
    std::string_view info = second.Content;
    TDer oid;
    return DerNext(info, oid) && oid.Tag == 0x06;
  }
  return false;
}

// A packed program: a file that carries a package archive after its image.
// The package may hold the certificate's key, so the program, whole or
// through any of its blocks, counts as key material.
bool IsPackedProgram(std::string_view Content) {
  std::string ignored;
  try {
    return FindAppendedBlock(Content, std::string(kPackageArchiveBlock), ignored);
  } catch (const std::exception&) {
    return false;  // no block chain at its end
  }
}

bool IsKeyContent(std::string_view Content) {
  // Formats that begin the file: binary OpenSSH, PuTTY and SSH2 key files.
  std::string_view head = Content.substr(0, 64);
  while (!head.empty() && (head[0] == ' ' || head[0] == '\r' || head[0] == '\n' || head[0] == '\t')) head.remove_prefix(1);
  if (head.substr(0, 15) == std::string_view("openssh-key-v1\0", 15) || head.substr(0, 20) == "PuTTY-User-Key-File-" ||
      head.substr(0, 24) == "---- BEGIN SSH2 ENCRYPTED")
    return true;
  if (IsDerKey(Content) || IsPackedProgram(Content)) return true;
  // PEM blocks anywhere (a certificate and its key may share a file): one
  // pass over the "-----BEGIN " labels.
  for (std::size_t at = Content.find("-----BEGIN "); at != std::string_view::npos;
       at = Content.find("-----BEGIN ", at + 11)) {
    const std::size_t end = Content.find("-----", at + 11);
    if (end == std::string_view::npos || end - at > 80) continue;
    const std::string_view label = Content.substr(at + 11, end - at - 11);
    if (label.size() >= 11 && label.substr(label.size() - 11) == "PRIVATE KEY") return true;
    if (label == "PGP PRIVATE KEY BLOCK") return true;
    if (label == "PKCS12") return true;
  }
  return false;
}

// Whether a text handed out by the document cache is key material. The
// cache hands out one unchanging text per entry until the entry is
// replaced, so what a text holds is looked at once: each thread keeps the
// verdicts on the last texts it sent (a kept reference pins the text's
// control block, so no other text can be taken for it).
bool IsKeyText(const std::shared_ptr<const std::string>& Text) {
  struct Seen {
    std::weak_ptr<const std::string> Owner;
    const std::string* Text = nullptr;
    bool Key = false;
  };
  thread_local std::array<Seen, 8> seen;
  thread_local std::size_t next = 0;
  for (const Seen& s : seen)
    if (s.Text == Text.get() && !s.Owner.owner_before(Text) && !Text.owner_before(s.Owner)) return s.Key;
  const bool key = IsKeyContent(*Text);
  seen[next] = Seen{Text, Text.get(), key};
  next = (next + 1) % seen.size();
  return key;
}

// ---- file volumes: reads confined to the volume's folder ----

// The real (native) path of a program path; False when there is none.
bool RealPath(const std::string& Path, std::string& Out) {
  std::string native;
  if (!NativePath(Path, native)) return false;
  char* real = ::realpath(native.c_str(), nullptr);
  if (!real) return false;
  Out = real;
  std::free(real);
  return true;
}

// Whether the real path Inner is Root or lies under it.
bool IsUnder(const std::string& Root, const std::string& Inner) {
  if (Inner == Root) return true;
  const std::string prefix = Root == "/" ? Root : Root + "/";
  return Inner.compare(0, prefix.size(), prefix) == 0;
}

// The real path of Path after checking that it stays under the real Root:
// a read error when it does not exist, 403 when it leads out of the root,
// be its target there or not (a caller learns nothing of what lies outside).
std::string ConfinedPath(const std::string& Root, const std::string& Path) {
  std::string realRoot, real, native;
  if (!RealPath(Root, realRoot)) Missing(Path);
  if (!RealPath(Path, real)) {
    if (NativePath(Path, native) && !native.empty() && native[0] == '/' &&
        !IsUnder(realRoot, FsLeadsTo(native)))
      throw EWsRefused(403, "Forbidden");
    Missing(Path);
  }
  if (!IsUnder(realRoot, real)) throw EWsRefused(403, "Forbidden");
  return real;
}

// The bytes of the regular file at the real path Real: opened without
// following a link and without waiting (a FIFO), refused unless it is a
// regular file, at most Cap bytes.
std::string ReadServedFile(const std::string& Real, std::int64_t Cap = kMaxServedFile) {
  std::string out;
  switch (ReadRegularFile(Real, out, Cap, true)) {
    case TRegularRead::kRead: return out;
    case TRegularRead::kTooLarge: throw EWsRefused(413, "File too large");
    case TRegularRead::kNotRegular: break;
  }
  NotServed();
}

// What a disk file's bytes were found to be, kept while the file stays the
// same (size and both change times of its device and inode): the bytes are
// looked at once, not on every request that sends them.
struct TFileVerdict {
  off_t Size = 0;
  timespec Mtime{}, Ctime{};
  bool Key = false;      // key material by its content
  bool Encoded = false;  // an encoded document, sent decoded
  bool Same(const struct stat& St) const {
    return Size == St.st_size && Mtime.tv_sec == St.st_mtim.tv_sec && Mtime.tv_nsec == St.st_mtim.tv_nsec &&
           Ctime.tv_sec == St.st_ctim.tv_sec && Ctime.tv_nsec == St.st_ctim.tv_nsec;
  }
};

struct TFileId {
  dev_t Dev;
  ino_t Ino;
  bool operator==(const TFileId&) const = default;
};
struct TFileIdHash {
  std::size_t operator()(const TFileId& F) const { return std::hash<std::uint64_t>()(F.Ino * 31 + F.Dev); }
};

// Each server thread keeps its own verdicts, so that threads sending the
// same files never wait for one another.
using TVerdicts = std::unordered_map<TFileId, TFileVerdict, TFileIdHash>;
constexpr std::size_t kMaxVerdicts = 4096;

// The descriptor of the file at Path confined to Folder: opened beneath it
// by the system where it can (Held then set to the folder's id), else
// checked by the real paths (a read error when missing, 403 when it leads
// out) and opened without following a link (Held 0).
int OpenConfined(FsBeneathFolder& Folder, const std::string& Path, std::uint64_t& Held) {
  const int fd = Folder.Open(Path, &Held);
  if (fd >= 0) return fd;
  Held = 0;
  const std::string real = ConfinedPath(Folder.Root(), Path);
  const int f = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (f < 0 && errno == ENOENT) Missing(Path);
  if (f < 0) NotServed();
  return f;
}

// A small file a server thread opened beneath a folder, kept open for the
// next request of the same path: while the path still names that file (its
// device and inode, looked up beneath the same folder, the last step not a
// link) and the file is unchanged (its change time: written, truncated,
// its rights or links changed), the open, the look at the open file and
// the close are saved. Anything else is opened anew (and confined) as
// every file not kept.
struct TKeptFile {
  const FsBeneathFolder* Folder = nullptr;
  std::uint64_t Held = 0;  // the folder's id when the file was opened
  std::string Path;
  TFileId Id{};
  timespec Ctime{};
  std::shared_ptr<const THttpFileBody> File;
  std::uint64_t Used = 0;  // the thread's request count at its last use
};
// Kept only up to this size and number: for a bigger file the open is a
// small part of sending it, and a file removed meanwhile holds little
// space until it is looked for again or other files take its place.
constexpr off_t kKeptFileSize = 64 << 10;
constexpr std::size_t kKeptFiles = 32;  // per server thread

// The open file at Path beneath Folder as the thread keeps it, with St
// filled; nullptr when it keeps none or Path names another file now.
std::shared_ptr<const THttpFileBody> KeptFile(std::vector<TKeptFile>& Kept, FsBeneathFolder& Folder,
                                              const std::string& Path, struct stat& St, std::uint64_t Now) {
  for (auto it = Kept.begin(); it != Kept.end(); ++it) {
    if (it->Folder != &Folder || it->Path != Path) continue;
    std::uint64_t held = 0;
    if (Folder.Stat(Path, St, held) && held == it->Held && S_ISREG(St.st_mode) &&
        TFileId{St.st_dev, St.st_ino} == it->Id && St.st_ctim.tv_sec == it->Ctime.tv_sec && St.st_ctim.tv_nsec == it->Ctime.tv_nsec) {
      it->Used = Now;
      return it->File;
    }
    Kept.erase(it);
    return nullptr;
  }
  return nullptr;
}

// Keeps File (opened beneath Folder, whose id was Held) for the next
// request of Path, in place of the least recently used when the thread
// keeps its most.
void KeepFile(std::vector<TKeptFile>& Kept, FsBeneathFolder& Folder, std::uint64_t Held, const std::string& Path,
              const struct stat& St, std::shared_ptr<const THttpFileBody> File, std::uint64_t Now) {
  if (Kept.size() >= kKeptFiles)
    Kept.erase(std::min_element(Kept.begin(), Kept.end(),
                                [](const TKeptFile& A, const TKeptFile& B) { return A.Used < B.Used; }));
  Kept.push_back({&Folder, Held, Path, {St.st_dev, St.st_ino}, St.st_ctim, std::move(File), Now});
}

// The regular file at Path in Folder opened for sending as it is, with the
// checks of ReadRegularFile; nullptr when it is to be sent decoded. Key
// material by its content is refused.
std::shared_ptr<THttpFileBody> OpenPlainFile(FsBeneathFolder& Folder, const std::string& Path) {
  thread_local std::vector<TKeptFile> kept;
  thread_local std::uint64_t requests = 0;
  const std::uint64_t now = ++requests;
  struct stat st {};
  std::shared_ptr<const THttpFileBody> file = KeptFile(kept, Folder, Path, st, now);
  if (!file) {
    std::uint64_t held = 0;
    file = std::make_shared<const THttpFileBody>(OpenConfined(Folder, Path, held), 0);
    if (::fstat(file->Fd(), &st) != 0 || !S_ISREG(st.st_mode)) NotServed();
    if (held && st.st_size <= kKeptFileSize) KeepFile(kept, Folder, held, Path, st, file, now);
  }
  const int fd = file->Fd();
  if (st.st_size > kMaxServedFile) throw EWsRefused(413, "File too large");
  const TFileId id{st.st_dev, st.st_ino};
  TFileVerdict verdict;
  bool known = false;
  thread_local TVerdicts verdicts;
  if (auto it = verdicts.find(id); it != verdicts.end() && it->second.Same(st)) {
    verdict = it->second;
    known = true;
  }
  if (!known) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    verdict.Size = st.st_size;
    verdict.Mtime = st.st_mtim;
    verdict.Ctime = st.st_ctim;
    verdict.Encoded = IsEncodedDocument(bytes);
    verdict.Key = !verdict.Encoded && IsKeyContent(bytes);
    // A file read short (changing meanwhile) is looked at again next time.
    if (done == static_cast<std::size_t>(st.st_size)) {
      if (verdicts.size() >= kMaxVerdicts) verdicts.clear();
      verdicts[id] = verdict;
    }
  }
  if (verdict.Key) KeyRefused();
  if (verdict.Encoded) return nullptr;
  return std::make_shared<THttpFileBody>(*file, static_cast<std::uint64_t>(st.st_size));
}

// The folder of a file volume ("file:" + a disk folder, no "!"), or ""
// for a package, tunnel or other volume.
std::string DiskRoot(const std::string& VolumePath) {
  if (VolumePath.size() < 5 || !AnsiSameText(VolumePath.substr(0, 5), "file:")) return {};
  const std::string root = nyResolvePath(VolumePath.substr(5));
  if (root.empty() || root.find('!') != std::string::npos) return {};
  return root;
}

// What a mapped package URL ("file:" module "!" path) asks: refuses the
// package's own blocks, dot-names and folders, and a module file outside
// DiskRoot (when the volume is a disk folder).
void CheckPackageUrl(const std::string& Mapped, const std::string& Root, bool Listing) {
  const std::string rest = nyResolvePath(Mapped.substr(5));
  const std::size_t bang = rest.find('!');
  const std::string module = rest.substr(0, bang);
  std::string path = rest.substr(bang + 1);
  while (!path.empty() && path[0] == '/') path.erase(0, 1);
  if (AnySegment(path, IsPackageBlockName)) NotServed();
  bool isSelf = false;
  std::string resolved;
  IsSelfModule(module, isSelf, resolved);
  if (!isSelf) {
    // Another file's appended blocks: that file must lie in the volume, and
    // no block of a packed program is served, whatever its name.
    const std::string file = Root.empty() ? module : ConfinedPath(Root, module);
    FsInfo info;
    const bool regular = FsStat(file, info) && info.IsRegular;
    if (!Root.empty() && !regular) NotServed();
    std::string ignored;
    bool packed = false;
    try {
      packed = regular && ReadAppendedBlock(file, std::string(kPackageArchiveBlock), ignored);
    } catch (const std::exception&) {
      // no block chain: the read below says what it finds
    }
    if (packed) KeyRefused();
    return;
  }
  if (Listing) return;
  // A package folder is never answered with its records.
  std::string ignored;
  if (path.empty() || ArchiveList(path, ignored)) NotServed();
}

// The listing of a folder without dot-names and key material.
std::string FilteredListing(const std::string& Folder, const std::string& Listing, bool Package,
                            const std::string& RealFolder) {
  std::string out;
  std::size_t start = 0;
  while (start <= Listing.size()) {
    std::size_t end = Listing.find('\n', start);
    if (end == std::string::npos) end = Listing.size();
    std::string line = Listing.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const bool folder = line.size() >= 2 && line.front() == '<' && line.back() == '>';
    const std::string name = folder ? line.substr(1, line.size() - 2) : line;
    if (IsWithheldName(name)) continue;
    if (!folder) {
      if (IsKeyName(name)) continue;
      std::string content;
      if (Package) {
        std::string inner = Folder;
        while (!inner.empty() && inner[0] == '/') inner.erase(0, 1);
        if (!inner.empty() && inner.back() != '/') inner += '/';
        if (ArchiveFind(inner + name, content) && IsKeyContent(content)) continue;
      } else if (!RealFolder.empty()) {
        std::string native;
        if (NativePath(name, native)) {
          struct stat st {};
          const std::string file = RealFolder + "/" + native;
          if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxListedProbe) {
            try {
              if (IsKeyContent(ReadServedFile(file, kMaxListedProbe))) continue;
            } catch (const EWsRefused&) {
            }
          }
        }
      }
    }
    if (!out.empty()) out += "\r\n";
    out += line;
  }
  return out;
}

void SetCaching(const TWsRequest& Request, THttpServerResponse& Response) {
  if (ReaderNoCache()) {
    Response.SetHeader("Pragma", "no-cache");
    Response.SetHeader("Expires", HttpDate(Request.Now, 0));
    Response.SetHeader("Last-Modified", HttpDate(Request.Now, 0));
  } else {
    Response.SetHeader("Expires", HttpDate(Request.Now, kExpiresSeconds));
  }
}

// ---- the tunnel producer -------------------------------------------------------------------

std::mutex gHookLock;
TTunnelProducer gTunnelProducer;

template <class F>
F CopyHook(const F& Hook) {
  std::lock_guard g(gHookLock);
  return Hook;
}

// ---- the process-wide server --------------------------------------------------------------

std::mutex gServerLock;
std::shared_ptr<TInternalWs> gServer;
std::atomic<int> gPort{0};

// ---- tunnels --------------------------------------------------------------------------------

std::atomic<int> gTunnelSerial{0};
std::atomic<int> gLiveTunnels{0};
std::timed_mutex gTunnelLock;

}  // namespace

// ---- volumes ---------------------------------------------------------------------------------

void TWsVolume::LoadFromDoc(TNyDocument* Doc) {
  Alias = Doc->Values("alias");
  if (Alias.empty()) throw Exception("Alias not specified");
  Path = Doc->Values("path");
  VolumeType = Doc->Values("type");
}

std::string TWsVolume::MapPath(const std::string& RequestPath) const {
  return Path + RequestPath.substr(std::min(Alias.size(), RequestPath.size()));
}

void TWsVolume::GetContent(TInternalWs&, const TWsRequest& Request, std::string& Text,
                           THttpServerResponse& Response) {
  const std::string mapped = MapPath(Request.Document);
  if (IllegalPath(mapped)) throw Exception("Illegal path");
  // What the request adds to the volume's path: no dot-names, none of the
  // package's own blocks, no macro of the reader.
  const std::string_view asked = std::string_view(Request.Document).substr(std::min(Alias.size(), Request.Document.size()));
  if (asked.find("$(") != std::string_view::npos) throw Exception("Illegal path");
  if (AnySegment(asked, IsWithheldName)) NotServed();

  const bool listing = mapped.size() >= kFileListSuffix.size() &&
                       std::string_view(mapped).substr(mapped.size() - kFileListSuffix.size()) == kFileListSuffix;
  const std::string listed = listing ? mapped.substr(0, mapped.size() - kFileListSuffix.size()) : std::string();
  const std::string& target = listing ? listed : mapped;
  const bool isFile = target.size() >= 5 && AnsiSameText(std::string_view(target).substr(0, 5), "file:");
  std::unique_ptr<FsBeneathFolder> ownFolder;
  FsBeneathFolder* folder = DiskFolder(ownFolder);
  static const std::string kNoFolder;
  const std::string& root = folder ? folder->Root() : kNoFolder;
  const std::string resolved = isFile ? nyResolvePath(std::string_view(target).substr(5)) : std::string();
  const bool package = isFile && resolved.find('!') != std::string::npos;
  // A name of key material is refused before anything is looked up, so
  // that the answer is the same whether or not such a file is there.
  if (!listing && IsKeyMaterial(target, {})) KeyRefused();
  if (package) CheckPackageUrl(target, root, listing);

  if (listing) {
    std::string realFolder;
    if (isFile && !package && !root.empty()) {
      // The system's own name of the folder (UTF-8), looked at as it is.
      realFolder = ConfinedPath(root, resolved);
      struct stat st {};
      if (::stat(realFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) NotServed();
    }
    const std::string inner = package ? resolved.substr(resolved.find('!') + 1) : std::string();
    Text = FilteredListing(inner, ListUrl(target), package, realFolder);
    Response.SetHeader("Content-Type", "text/plain");
    SetCaching(Request, Response);
    return;
  }
  std::shared_ptr<const std::string> text;
  if (isFile && !package && !root.empty()) {
    // A disk file: confined to the volume's folder and read only as a
    // regular file. Without parameters to put in, it goes out from the disk
    // as it is (the system sends it); an encoded one is sent decoded and
    // kept in the cache under its real path, the one spelling of it.
    if (!Request.HasParams) {
      std::shared_ptr<THttpFileBody> file = OpenPlainFile(*folder, resolved);
      if (file) {
        if (IsKeyMaterial(target, {})) KeyRefused();
        Response.File = std::move(file);
        Response.SetHeader("Content-Type", ContentTypeFor(mapped));
        SetCaching(Request, Response);
        return;
      }
    }
    const std::string real = ConfinedPath(root, resolved);
    text = DocCache().CacheGetShared("file:" + real, 300, [&real] {
      std::string t = ReadServedFile(real);
      if (IsEncodedDocument(t)) t = DecodeDocument(t);
      return t;
    });
  } else {
    text = DocCache().CacheGetShared(target, 300, [&target] { return ResolveUrlContent(target); });
  }
  if (IsKeyMaterial(target, {}) || IsKeyText(text)) KeyRefused();
  const std::string type = ContentTypeFor(mapped);
  // The cached text goes out as it is unless parameters are put in.
  if (Request.HasParams)
    Text = InsertParams(*text, Request.Params, IsMarkupType(type));
  else
    Response.SharedBody = std::move(text);
  Response.SetHeader("Content-Type", type);
  SetCaching(Request, Response);
}

bool TWsVolume::GetStream(TInternalWs&, const TWsRequest&, std::string&, THttpServerResponse&) { return false; }

FsBeneathFolder* TWsVolume::DiskFolder(std::unique_ptr<FsBeneathFolder>& Own) const {
  if (Kept_ && Path == KeptPath_) return KeptFolder_.get();
  // A volume outside a table, or one whose path changed since: the folder
  // is opened for this request alone.
  const std::string root = DiskRoot(Path);
  if (!root.empty()) Own = std::make_unique<FsBeneathFolder>(root);
  return Own.get();
}

void TWsTunnelVolume::LoadFromDoc(TNyDocument* Doc) {
  TWsVolume::LoadFromDoc(Doc);
  TNyCursorScope request(Doc, "request");
  RequestTemplate = Doc->XCount() > 0 ? Doc->XXmlString() : std::string();
}

bool TWsTunnelVolume::GetStream(TInternalWs&, const TWsRequest& Request, std::string& Body,
                                THttpServerResponse& Response) {
  const std::string mapped = MapPath(Request.Document);
  // Nothing to send the data server: said at once, not as the reply to an
  // empty job.
  if (RequestTemplate.empty())
    throw Exception("The tunnel volume " + Alias + " has no request template (no \"request\" element)");
  const int wait = TunnelWaitMs();
  nyTrace("+Tunneling stream: " + mapped);
  // The lock is held for the stream's whole life, as long as the wait allows.
  std::unique_lock lock(gTunnelLock, std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(wait))) {
    nyTrace("-Tunneling stream: " + mapped);
    throw Exception("Tunnel busy: " + mapped);
  }
  auto stream = std::make_shared<TTunnelStream>(mapped, RequestTemplate, Request.Peer);
  if (TTunnelProducer producer = CopyHook(gTunnelProducer)) producer(stream);
  Body = stream->WaitData(wait);
  Response.SetHeader("Content-Type", ContentTypeFor(mapped));
  return true;
}

void TWsPictureVolume::GetContent(TInternalWs&, const TWsRequest&, std::string& Text, THttpServerResponse&) {
  Text.clear();
}

bool TWsImageVolume::GetStream(TInternalWs&, const TWsRequest& Request, std::string& Body,
                               THttpServerResponse& Response) {
  const std::string mapped = MapPath(Request.Document);
  if (!HasGifExtension(mapped)) return false;
  Body = ImageVolumeGif(mapped);
  Response.SetHeader("Content-Type", "image/gif");
  Response.SetHeader("Expires", HttpDate(Request.Now, kExpiresSeconds));
  return true;
}

bool TWsBarcodeVolume::GetStream(TInternalWs&, const TWsRequest& Request, std::string& Body,
                                 THttpServerResponse& Response) {
  const std::string mapped = MapPath(Request.Document);
  if (!HasGifExtension(mapped)) return false;
  TStringList params;
  for (const std::string& p : Request.Params) params.Add(p);
  Body = BarcodeVolumeGif(mapped, params);
  Response.SetHeader("Content-Type", "image/gif");
  return true;
}

void TWsScriptVolume::GetContent(TInternalWs& Server, const TWsRequest& Request, std::string& Text,
                                 THttpServerResponse& Response) {
  std::string source = ParamValue(Request.Params, "source");
  if (source.empty()) source = kDefaultScript;
  Server.SetScriptSource(source);
  // The posted source is only shown, never run, and shown as text.
  Text = "<html><head><title>Builtin Script Engine</title></head><body><form method=\"POST\">"
         "<input type=\"submit\" value=\"Execute\"/><br/><textarea name=\"source\" rows=\"35\" cols=\"65\">" +
         MarkupEscape(source) + "</textarea><textarea rows=\"35\" cols=\"45\">" +
         MarkupEscape(Server.ScriptOutput()) + "</textarea></body></html>";
  Response.SetHeader("Content-Type", "text/html");
}

// ---- the server ------------------------------------------------------------------------------

struct TInternalWs::Table {
  mutable std::shared_mutex Lock;
  std::vector<std::shared_ptr<TWsVolume>> Volumes;
  mutable std::mutex ScriptLock;
  std::string ScriptSource;
  std::string ScriptOutput;
};

TInternalWs::TInternalWs() : T_(std::make_unique<Table>()) {}

TInternalWs::~TInternalWs() { Http_.Stop(); }

int TInternalWs::Start(int LowPort, int HighPort) {
  Port_ = Http_.Start("127.0.0.1", LowPort, HighPort,
                      [this](const THttpServerRequest& Request, THttpServerResponse& Response) {
                        CommandGet(Request, Response);
                      });
  return Port_;
}

void TInternalWs::Stop() { Http_.Stop(); }

std::shared_ptr<TWsVolume> TInternalWs::FindVolume(const std::string& RequestPath) const {
  const std::string& path = RequestPath;
  std::shared_lock g(T_->Lock);
  std::shared_ptr<TWsVolume> best;
  for (const auto& v : T_->Volumes) {
    const std::string& alias = v->Alias;
    if (alias.empty() || !nyStartsWith(path, alias)) continue;
    const bool fits = alias == "/" || path.size() == alias.size() || path[alias.size()] == '/' ||
                      path[alias.size()] == '!';
    if (fits && (!best || alias.size() > best->Alias.size())) best = v;
  }
  return best;
}

void TInternalWs::AddVolume(std::shared_ptr<TWsVolume> Volume) {
  if (!Volume->Kept_) {
    // A folder that cannot be resolved now is resolved by each request.
    try {
      const std::string root = DiskRoot(Volume->Path);
      if (!root.empty()) Volume->KeptFolder_ = std::make_shared<FsBeneathFolder>(root);
      Volume->KeptPath_ = Volume->Path;
      Volume->Kept_ = true;
    } catch (const std::exception&) {
    }
  }
  std::unique_lock g(T_->Lock);
  T_->Volumes.push_back(std::move(Volume));
}

void TInternalWs::AddBuiltinVolumes() {
  auto add = [&](std::shared_ptr<TWsVolume> v, const char* Alias, const char* Path, const char* Type) {
    v->Alias = Alias;
    v->Path = Path;
    v->VolumeType = Type;
    AddVolume(std::move(v));
  };
  add(std::make_shared<TWsCertificateVolume>(), "/certificates", "file:self.exe!/certificates", "");
  add(std::make_shared<TWsImageVolume>(), "/builtinimg", "", "");
  add(std::make_shared<TWsBarcodeVolume>(), "/barcode", "", "");
  add(std::make_shared<TWsScriptVolume>(), "/builtinscript.html", "", "");
  add(std::make_shared<TWsSelfVolume>(), "/self.exe", "file:/self.exe", "file");
}

std::vector<std::shared_ptr<TWsVolume>> TInternalWs::Volumes() const {
  std::shared_lock g(T_->Lock);
  return T_->Volumes;
}

void TInternalWs::LoadVolumes(TNyDocument* Doc) {
  TNyCursorScope volumes(Doc, "volumes/volume");
  for (; !Doc->EoF(); Doc->Next()) {
    if (Doc->Values("alias").empty()) throw Exception("Alias not specified");
    std::shared_ptr<TWsVolume> v;
    if (AnsiSameText(Doc->Values("type"), "tunnel"))
      v = std::make_shared<TWsTunnelVolume>();
    else
      v = std::make_shared<TWsFileVolume>();
    // A volume that fails to load never enters the table.
    v->LoadFromDoc(Doc);
    AddVolume(std::move(v));
  }
}

std::string TInternalWs::ScriptSource() const {
  std::lock_guard g(T_->ScriptLock);
  return T_->ScriptSource;
}

void TInternalWs::SetScriptSource(const std::string& S) {
  std::lock_guard g(T_->ScriptLock);
  T_->ScriptSource = S;
}

std::string TInternalWs::ScriptOutput() const {
  std::lock_guard g(T_->ScriptLock);
  return T_->ScriptOutput;
}

void TInternalWs::CommandGet(const THttpServerRequest& Request, THttpServerResponse& Response) {
  // Only this machine's own pages, asked by our own name: a page of another
  // origin that rebinds its name to 127.0.0.1 gets nothing.
  const std::string port = ":" + std::to_string(Port_);
  if (!AnsiSameText(Request.Host, "127.0.0.1" + port) && !AnsiSameText(Request.Host, "localhost" + port)) {
    Response.Status = 403;
    Response.Reason = "Forbidden";
    return;
  }
  TWsRequest r;
  Response.SetHeader("Date", HttpDate(r.Now, 0));
  r.Document = PathDecode(Request.Path);
  // Browsers send UTF-8; names here are Windows-1250. Bytes that are not
  // UTF-8 are taken as Windows-1250 already.
  if (IsUtf8BeyondAscii(r.Document)) r.Document = Utf8ToCp1250(r.Document);
  r.Document = NormalizePath(r.Document);
  r.Peer = Request.Peer;
  if (!Request.Query.empty()) {
    nyDecodeQuery(Request.Query, r.Params);
    r.HasParams = true;
  }
  if (Request.Method == "POST" && !Request.Body.empty() &&
      AnsiSameText(nyTrim(Request.ContentType.substr(0, Request.ContentType.find(';'))),
                 "application/x-www-form-urlencoded")) {
    std::vector<std::string> form;
    nyDecodeQuery(Request.Body, form);
    r.Params.insert(r.Params.end(), form.begin(), form.end());
    r.HasParams = true;
  }
  nyTrace("IWS get: " + r.Document);
  try {
    if (IllegalPath(r.Document)) throw Exception("Illegal path");
    std::shared_ptr<TWsVolume> volume = FindVolume(r.Document);
    if (!volume) {
      Response.Status = 400;
      Response.Reason = "Unknown alias for \"" + r.Document + "\"";
      return;
    }
    std::string body;
    if (!volume->GetStream(*this, r, body, Response)) volume->GetContent(*this, r, body, Response);
    Response.Body = std::move(body);
  } catch (const EWsRefused& e) {
    nyTrace("IWS: " + std::to_string(e.Status) + " " + r.Document);
    Response = THttpServerResponse();
    Response.Status = e.Status;
    Response.Reason = e.Message;
  } catch (const std::exception& e) {
    // The answer says what the trace says: the whole path of what failed.
    const std::string reason = "Error reading \"" + r.Document + "\": \"" + ExceptionMessage(e) + "\"";
    nyTrace("IWS: " + reason);
    Response = THttpServerResponse();
    Response.Status = 400;
    Response.Reason = reason;
  }
}

// ---- the process-wide server -----------------------------------------------------------------

int StartInternalWs(int LowPort, int HighPort) {
  StopInternalWs();
  {
    // Switch M bounds the tunnels' waits (the data-server time-out).
    int wait = 0;
    const std::string m = nyTrim(nySwitchValue('M'));
    if (!m.empty() && std::all_of(m.begin(), m.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        m.size() < 10)
      wait = std::stoi(m);
    SetTunnelWaitMs(wait > 0 ? wait : kDefaultTunnelWaitMs);
  }
  auto server = std::make_shared<TInternalWs>();
  const int port = server->Start(LowPort, HighPort);
  server->AddBuiltinVolumes();
  {
    std::lock_guard g(gServerLock);
    gServer = server;
    gPort = port;
  }
  SetHook(&NyHooks::InternalWsPortHook, std::function<int()>(nyInternalWsPort));
  nySetBasePath(nyInternalWs());
  return port;
}

void StopInternalWs() {
  std::shared_ptr<TInternalWs> old;
  {
    std::lock_guard g(gServerLock);
    old = std::move(gServer);
    gPort = 0;
  }
  // The listener stops here, waiting for its connections; a request that
  // still holds the server or a volume frees it when it ends.
  if (old) old->Stop();
}

std::shared_ptr<TInternalWs> InternalWs() {
  std::lock_guard g(gServerLock);
  return gServer;
}

void LoadVolumes(TNyDocument* Doc) {
  std::shared_ptr<TInternalWs> server = InternalWs();
  if (!server) throw Exception("Internal WS not running");
  server->LoadVolumes(Doc);
}

namespace {
// The built-in volumes alone, never listening: what resolves in the process
// while no server runs (a headless program, a tool), so that the package's
// own files ("/self.exe!…") are read the same road either way.
std::shared_ptr<TInternalWs> BuiltinTable() {
  static const std::shared_ptr<TInternalWs> table = [] {
    auto t = std::make_shared<TInternalWs>();
    t->AddBuiltinVolumes();
    return t;
  }();
  return table;
}
}  // namespace

std::string InternalGet(const std::string& Path) {
  std::shared_ptr<TInternalWs> server = InternalWs();
  if (!server) server = BuiltinTable();
  std::shared_ptr<TWsVolume> volume = server->FindVolume(Path);
  // Said as it is: an empty text would read as an empty document.
  if (!volume) throw Exception("No volume maps " + Path);
  nyTrace("IWS get2: " + Path);
  // The picture and script volumes answer only over HTTP.
  if (!volume->InProcess()) return {};
  return CacheGet(volume->MapPath(Path), 300);
}

std::string nyInternalWs() { return "http://127.0.0.1:" + std::to_string(nyInternalWsPort()); }
int nyInternalWsPort() { return gPort.load(); }

bool IsKeyMaterial(const std::string& Path, std::string_view Content) {
  return IsKeyName(std::string(LastSegment(Path))) || IsKeyContent(Content);
}

bool IsWithheldFromHttp(const std::string& Path, std::string_view Content) {
  return AnySegment(Path, IsWithheldName) || IsKeyMaterial(Path, Content);
}

std::string InternalWsAnswerRaw(std::string_view Bytes) {
  std::shared_ptr<TInternalWs> server = InternalWs();
  return HttpAnswerRaw(Bytes, [&](const THttpServerRequest& Request, THttpServerResponse& Response) {
    if (!server) {
      Response.Status = 503;
      return;
    }
    server->CommandGet(Request, Response);
  });
}

// ---- tunnels -------------------------------------------------------------------------------------

TTunnelStream::TTunnelStream(std::string APath, std::string ARequestTemplate, std::string AConnection)
    : Path(std::move(APath)),
      RequestTemplate(std::move(ARequestTemplate)),
      Connection(std::move(AConnection)),
      Serial(++gTunnelSerial) {
  ++gLiveTunnels;
}

TTunnelStream::~TTunnelStream() {
  --gLiveTunnels;
  nyTrace("-Tunneling stream: " + Path);
}

void TTunnelStream::Finish(std::string Data) {
  std::lock_guard g(Lock_);
  if (Ready_) return;
  Data_ = std::move(Data);
  Ready_ = true;
  Changed_.notify_all();
}

void TTunnelStream::Fail(const std::string& Message) {
  std::lock_guard g(Lock_);
  if (Ready_) return;
  Error_ = Message.empty() ? std::string("Tunnel failed") : Message;
  Ready_ = true;
  Changed_.notify_all();
}

bool TTunnelStream::Ready() const {
  std::lock_guard g(Lock_);
  return Ready_;
}

std::string TTunnelStream::WaitData(int TimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  std::unique_lock g(Lock_);
  while (!Ready_) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) throw Exception("Tunnel timed out: " + Path);
    Changed_.wait_for(g, std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100), deadline - now));
    if (!Ready_) {
      g.unlock();
      nyTrace("Tunnel waiting: " + Path);
      g.lock();
    }
  }
  if (!Error_.empty()) throw Exception(Error_);
  return Data_;
}

void SetTunnelProducerHook(TTunnelProducer Producer) {
  std::lock_guard g(gHookLock);
  gTunnelProducer = std::move(Producer);
}

int TunnelWaitMs() { return gTunnelWaitMs.load(); }
void SetTunnelWaitMs(int Ms) { gTunnelWaitMs = Ms > 0 ? Ms : kDefaultTunnelWaitMs; }
int LiveTunnelStreams() { return gLiveTunnels.load(); }

}  // namespace ny
