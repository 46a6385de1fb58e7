#include "documents/nyZipFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "platform/text/Cp1250.h"
#include "platform/core/FileSystem.h"
#include "platform/core/Streams.h"

namespace ny {

namespace {

constexpr std::size_t kInflateChunk = 0x20000;

// The file system's name of a Windows-1250 file name ("" when it cannot name
// a file: empty or holding a zero byte).
std::string NativePath(const std::string& Path) {
  if (Path.empty() || Path.find('\0') != std::string::npos) return {};
  return Cp1250ToUtf8(Path);
}

void MaskBody(std::string& Body) {
  // Byte i (1-based) is XORed with i mod 256.
  for (std::size_t i = 0; i < Body.size(); ++i)
    Body[i] = static_cast<char>(static_cast<unsigned char>(Body[i]) ^ static_cast<unsigned char>(i + 1));
}

}  // namespace

std::string LoadFileAsString(const std::string& Path) { return ReadWholeFile(Path); }

TRegularRead ReadRegularFile(const std::string& Native, std::string& Out, std::int64_t MaxSize, bool NoFollow) {
  Out.clear();
  const int fd = ::open(Native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (NoFollow ? O_NOFOLLOW : 0));
  if (fd < 0) return TRegularRead::kNotRegular;
  struct Closer {
    int F;
    ~Closer() { ::close(F); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return TRegularRead::kNotRegular;
  if (st.st_size > MaxSize) return TRegularRead::kTooLarge;
  Out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < Out.size()) {
    const ssize_t n = ::read(fd, Out.data() + done, Out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  Out.resize(done);
  return TRegularRead::kRead;
}

std::string LoadRegularFileAsString(const std::string& Path) {
  std::string native, text;
  if (!NativePath(Path, native) || ReadRegularFile(native, text, INT64_MAX, false) != TRegularRead::kRead)
    throw EFOpenError("Cannot open file " + Path);
  return text;
}

void SaveStringToFile(const std::string& Path, std::string_view Text) {
  TFileStream f(Path, fmCreate);
  std::size_t done = 0;
  while (done < Text.size()) {
    const std::size_t n = std::min<std::size_t>(Text.size() - done, INT32_MAX);
    f.WriteBuffer(Text.data() + done, static_cast<std::int32_t>(n));
    done += n;
  }
}

namespace {

// Replaces the file Path names with Text as the platform's replacement does
// (through a link, hard links, owner and mode kept), with this unit's
// classes and texts; the old file stays as it was on every failure. A
// private file (the program's own) is never written through a link.
void ReplaceFile(const std::string& Path, std::string_view Text, bool Private) {
  const std::string name = NativePath(Path);
  if (name.empty()) throw EFCreateError("Cannot create file " + Path);
  // A backup left by an earlier replacement that did not finish (Path +
  // ".$$$") may hold the only good copy: the file is left alone until it is
  // dealt with.
  struct stat backup;
  if (!Private && ::lstat((name + ".$$$").c_str(), &backup) == 0) throw Exception("Cannot rename " + Path);
  const FileReplaceFault f = ReplaceFileContent(
      Path, [Text](const FilePieceWriter& Write) { Write(Text); }, Private ? 0600 : 0666, Private, ".$$$", !Private);
  switch (f.At) {
    case FileReplaceFault::None: return;
    case FileReplaceFault::Create:
      // A folder in its place is what the rename of the old file meets.
      if (f.Error == EISDIR) throw Exception("Cannot rename " + Path + ": " + f.Cause);
      throw EFCreateError("Cannot create file " + Path + ": " + f.Cause);
    case FileReplaceFault::Write: throw EWriteError("Stream write error: " + Path + ": " + f.Cause);
    case FileReplaceFault::Rename: throw Exception("Cannot rename " + Path);
  }
}

}  // namespace

void SafeSaveStringToFile(const std::string& Path, std::string_view Text) { ReplaceFile(Path, Text, false); }

void SavePrivateFile(const std::string& Path, std::string_view Text) { ReplaceFile(Path, Text, true); }

std::string ListDirectory(const std::string& Folder) {
  const std::string native = NativePath(Folder);
  if (native.empty()) return {};
  DIR* dir = ::opendir(native.c_str());
  if (!dir) return {};
  std::vector<std::string> names;
  const int dfd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(Utf8ToCp1250(e->d_name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int c = AnsiCompareText(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += "\r\n";
    out += n;
  }
  return out;
}

std::uint32_t Crc32Of(std::string_view Data) {
  return static_cast<std::uint32_t>(
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(Data.data()), Data.size()));
}

std::string CompressString(std::string_view Text) {
  uLongf size = compressBound(static_cast<uLong>(Text.size()));
  std::string out(size, '\0');
  const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                           reinterpret_cast<const Bytef*>(Text.data()), static_cast<uLong>(Text.size()),
                           Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) throw EZCompressionError(zError(rc));
  out.resize(size);
  return out;
}

std::string DecompressString(std::string_view Data, std::size_t MaxSize) {
  z_stream z{};
  int rc = inflateInit(&z);
  if (rc != Z_OK) throw EZDecompressionError(zError(rc));
  struct Guard {
    z_stream& z;
    ~Guard() { inflateEnd(&z); }
  } guard{z};

  std::string out;
  const auto* in = reinterpret_cast<const Bytef*>(Data.data());
  std::size_t inLeft = Data.size();
  for (;;) {
    if (z.avail_in == 0 && inLeft > 0) {
      z.next_in = const_cast<Bytef*>(in);
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(inLeft, UINT_MAX));
      in += z.avail_in;
      inLeft -= z.avail_in;
    }
    const std::size_t used = out.size();
    if (used >= MaxSize + 1) throw EZDecompressionError("Inflated data larger than " + std::to_string(MaxSize) + " bytes");
    // One byte beyond the limit tells a stream that ends exactly at it from
    // one that goes on.
    const std::size_t chunk = std::min(kInflateChunk, MaxSize + 1 - used);
    out.resize(used + chunk);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(chunk);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(used + chunk - z.avail_out);
    if (rc == Z_STREAM_END) break;
    // With room for output, no progress (Z_BUF_ERROR) or all input taken
    // without filling the room means the input ended inside the stream.
    if (rc == Z_OK && z.avail_in == 0 && inLeft == 0 && z.avail_out != 0) rc = Z_BUF_ERROR;
    if (rc != Z_OK) throw EZDecompressionError(zError(rc));
  }
  if (out.size() > MaxSize) throw EZDecompressionError("Inflated data larger than " + std::to_string(MaxSize) + " bytes");
  return out;
}

bool IsEncodedDocument(std::string_view Text) {
  return Text.size() >= 6 && Text.substr(0, 4) == "ny01" && Text.substr(Text.size() - 2) == "ny";
}

std::string DecodeDocument(std::string_view Text, const std::string& Name) {
  if (!IsEncodedDocument(Text)) throw Exception("Document not encoded");
  std::string body(Text.substr(4, Text.size() - 6));
  if (body.empty()) return {};
  MaskBody(body);
  try {
    return DecompressString(body);
  } catch (const EZDecompressionError& e) {
    throw EZDecompressionError("The encoded document " + (Name.empty() ? std::string() : Name + " ") +
                               "(\"ny01\" ... \"ny\") is damaged: its compressed body does not inflate (" +
                               e.Message + ")");
  }
}

std::string EncodeDocument(std::string_view Text) {
  std::string body = CompressString(Text);
  MaskBody(body);
  return "ny01" + body + "ny";
}

void EncodeFileInPlace(const std::string& Path) {
  const std::string text = LoadFileAsString(Path);
  if (IsEncodedDocument(text)) return;
  SafeSaveStringToFile(Path, EncodeDocument(text));
}

}  // namespace ny
