/*
 * Byte streams in the class tree of TStream: the base builds ReadBuffer, WriteBuffer, CopyFrom,
 * GetSize and ReadRest on the virtual Read, Write and Seek. THandleStream works on a descriptor
 * that an optional guard object can invalidate, and TFileStream opens that descriptor from a file
 * name. The memory streams keep their content in FMemory with a position FPosition that may lie
 * outside it. Whole-file helpers read a regular file with an optional bound, and replace a file's
 * content either through a temporary file renamed over it or by writing in place, reporting
 * failures as FileReplaceFault.
 */
#include "platform/core/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/text/Cp1250.h"
#include "platform/core/FileSystem.h"

namespace ny {

namespace {

// The file system's name of a Windows-1250 file name; a name with a zero
// byte cannot name a file.
bool NativeName(const std::string& FileName, std::string& Out) { return NativePath(FileName, Out); }

}  // namespace

// ---- TStream ----------------------------------------------------------------

const ClassInfo& TStream::StaticClassInfo() {
  // Built once on the first call; the second argument links the class to its parent's info.
  static const ClassInfo info("TStream", &TObject::StaticClassInfo());
  return info;
}

void TStream::ReadBuffer(void* Buffer, std::int32_t Count) {
  // A short read counts as failure, and Count 0 never calls Read, so an empty request cannot
  // raise.
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, std::int32_t Count) {
  // As in ReadBuffer: any partial Write raises EWriteError.
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream* Source, std::int64_t Count) {
  if (!Source) throw EStreamError("Cannot copy from a nil stream");
  // Count 0 means the whole source: it is rewound and its full size is copied, so a source already
  // at its end still copies everything.
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->GetSize();
  }
  const std::int64_t result = Count;
  // The buffer holds at most 0xF000 bytes, or none for a negative Count; the loop then does not
  // run and the negative Count is returned as it was.
  std::vector<char> buf(static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(Count, 0), 0xF000)));
  while (Count > 0) {
    // Example: Count 100000 copies 0xF000 (61440) bytes, then 38560.
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(Count, 0xF000));
    Source->ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    Count -= n;
  }
  return result;
}

std::int64_t TStream::GetSize() {
  // The position is restored after measuring; the size is whatever Seek to the end returned, so a
  // failing Seek's result is passed on.
  const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

// Streams that can resize override this; THandleStream and TMemoryStream do.
void TStream::SetSize(std::int64_t) { throw EStreamError("Stream size cannot be changed"); }

std::string TStream::ReadRest() {
  std::string out;
  const std::int64_t size = GetSize(), pos = GetPosition();
  // Reserves only when the remaining length is known and positive; the loop still reads until Read
  // returns 0 or less, so more data than the reported size is still read in full.
  if (size > pos && pos >= 0) out.reserve(static_cast<std::size_t>(size - pos));
  char buf[4096];
  for (;;) {
    const std::int32_t n = Read(buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// ---- THandleStream ----------------------------------------------------------

const ClassInfo& THandleStream::StaticClassInfo() {
  static const ClassInfo info("THandleStream", &TStream::StaticClassInfo());
  return info;
}

// FGuard stores the guard's handle rather than a pointer, so Fd can tell through FromHandle when
// the guard no longer exists; kNilHandle means no guard.
THandleStream::THandleStream(int AHandle, const TObject* Guard)
    : FHandle(AHandle), FGuard(Guard ? Guard->GetHandle() : kNilHandle) {}

int THandleStream::Fd() const {
  // Every operation checks the guard first and raises rather than use a descriptor whose owner is
  // gone.
  if (FGuard != kNilHandle && !TObject::FromHandle(FGuard)) throw EStreamError("The stream's file is closed");
  return FHandle;
}

std::int32_t THandleStream::Read(void* Buffer, std::int32_t Count) {
  const int fd = Fd();
  // The guard check comes before the count check, so even an empty read raises once the owner is
  // gone.
  if (Count <= 0) return 0;
  std::int32_t done = 0;
  while (done < Count) {
    ssize_t r = ::read(fd, static_cast<char*>(Buffer) + done, static_cast<std::size_t>(Count - done));
    // An interrupted call is retried; end of file or another error stops with the bytes read so
    // far, so a short count can mean either.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::int32_t>(r);
  }
  return done;
}

std::int32_t THandleStream::Write(const void* Buffer, std::int32_t Count) {
  const int fd = Fd();
  if (Count <= 0) return 0;
  std::int32_t done = 0;
  while (done < Count) {
    ssize_t w = ::write(fd, static_cast<const char*>(Buffer) + done, static_cast<std::size_t>(Count - done));
    if (w < 0 && errno == EINTR) continue;
    // A failing or zero-byte write stops with the partial count, which WriteBuffer turns into
    // EWriteError.
    if (w <= 0) break;
    done += static_cast<std::int32_t>(w);
  }
  return done;
}

std::int64_t THandleStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  const int fd = Fd();
  const int whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET : Origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  // lseek's -1 on failure is returned as it is.
  return static_cast<std::int64_t>(::lseek(fd, static_cast<off_t>(Offset), whence));
}

void THandleStream::SetSize(std::int64_t NewSize) {
  const int fd = Fd();
  // A negative size is refused before ftruncate is called; both cases raise the same EWriteError.
  if (NewSize < 0 || ::ftruncate(fd, static_cast<off_t>(NewSize)) != 0)
    throw EWriteError("Stream write error");
  // Keeps the position inside a shortened file; growing the file leaves it where it was.
  if (GetPosition() > NewSize) Seek(NewSize, TSeekOrigin::soBeginning);
}

// ---- TFileStream ------------------------------------------------------------

const ClassInfo& TFileStream::StaticClassInfo() {
  static const ClassInfo info("TFileStream", &THandleStream::StaticClassInfo());
  return info;
}

TFileStream::TFileStream(const std::string& FileName, std::uint16_t Mode) {
  std::string name;
  const bool ok = NativeName(FileName, name);
  // A folder, or a disk with no room, is named as the cause.
  const auto cause = [](int Error) {
    return Error == EISDIR || Error == ENOSPC || Error == EDQUOT ? ": " + FileErrorCause(Error) : std::string();
  };
  if (Mode == fmCreate) {
    // Created or truncated with 0666, which the process's umask narrows; when NativeName refuses
    // the name, no open is tried and the message carries no cause.
    if (ok) FHandle = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // cause reads errno right after open, before another call can change it.
    if (FHandle < 0) throw EFCreateError("Cannot create file " + FileName + (ok ? cause(errno) : std::string()));
    return;
  }
  int flags = O_CLOEXEC;
  // The low two bits select the access; a value matching none of the three modes is refused before
  // anything is opened.
  switch (Mode & 3) {
    case fmOpenRead: flags |= O_RDONLY; break;
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default: throw EFOpenError("Cannot open file " + FileName);
  }
  if (ok) FHandle = ::open(name.c_str(), flags);
  if (FHandle < 0) throw EFOpenError("Cannot open file " + FileName + (ok ? cause(errno) : std::string()));
  // A folder opens for reading, and then reads as nothing.
  struct stat st {};
  // An fstat failure is not treated as an error; only a descriptor confirmed to be a folder is
  // closed and refused.
  if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(FHandle);
    // FHandle no longer names the closed descriptor.
    FHandle = -1;
    throw EFOpenError("Cannot open file " + FileName + cause(EISDIR));
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// ---- memory streams ---------------------------------------------------------

const ClassInfo& TCustomMemoryStream::StaticClassInfo() {
  static const ClassInfo info("TCustomMemoryStream", &TStream::StaticClassInfo());
  return info;
}

std::int32_t TCustomMemoryStream::Read(void* Buffer, std::int32_t Count) {
  const auto size = static_cast<std::int64_t>(FMemory.size());
  // A negative position, a position at or past the end, or a non-positive count reads nothing.
  if (FPosition < 0 || Count <= 0 || FPosition >= size) return 0;
  // Reads at most the bytes left: size 10, position 7, Count 5 reads 3 bytes and leaves the
  // position at 10.
  const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(Count, size - FPosition));
  std::memcpy(Buffer, FMemory.data() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TCustomMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  std::int64_t base = 0;
  switch (Origin) {
    case TSeekOrigin::soBeginning: base = 0; break;
    case TSeekOrigin::soCurrent: base = FPosition; break;
    case TSeekOrigin::soEnd: base = static_cast<std::int64_t>(FMemory.size()); break;
  }
  // Any sum that fits is accepted, even a negative one or one past the end; Read returns nothing
  // there, and TMemoryStream::Write refuses a negative position.
  std::int64_t pos;
  if (__builtin_add_overflow(base, Offset, &pos)) return -1;  // the position stays
  FPosition = pos;
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream* Stream) {
  if (!Stream) throw EStreamError("Cannot save to a nil stream");
  std::size_t done = 0;
  while (done < FMemory.size()) {
    // Chunks of at most 1u << 30 bytes keep each count within WriteBuffer's 32-bit parameter.
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(FMemory.size() - done, 1u << 30));
    Stream->WriteBuffer(FMemory.data() + done, n);
    done += static_cast<std::size_t>(n);
  }
}

// Any failure raises EFCreateError from WriteFileAtomic.
void TCustomMemoryStream::SaveToFile(const std::string& FileName) { WriteFileAtomic(FileName, FMemory); }

const ClassInfo& TMemoryStream::StaticClassInfo() {
  // Unlike its parents' infos, this one carries a function that makes a new TMemoryStream; it
  // ignores its TComponent argument.
  static const ClassInfo info("TMemoryStream", &TCustomMemoryStream::StaticClassInfo(),
                              [](TComponent*) -> TObject* { return new TMemoryStream; });
  return info;
}

namespace {
// Scripts address a memory stream with 32-bit positions and sizes; growing
// it beyond them could only exhaust the machine.
constexpr std::int64_t kMaxMemoryStreamSize = INT32_MAX;
[[noreturn]] void MemoryStreamFull() { throw EStreamError("Out of memory while expanding memory stream"); }
}  // namespace

std::int32_t TMemoryStream::Write(const void* Buffer, std::int32_t Count) {
  if (FPosition < 0 || Count <= 0) return 0;
  // Written as FPosition > max - Count so that the check itself cannot overflow: with position
  // INT32_MAX - 10 and Count 20, it raises.
  if (FPosition > kMaxMemoryStreamSize - Count) MemoryStreamFull();
  const std::int64_t end = FPosition + Count;
  // A position past the end leaves a zero-filled gap: writing 2 bytes at position 8 of a 5-byte
  // stream grows it to 10, with bytes 5 to 7 zero.
  if (end > static_cast<std::int64_t>(FMemory.size())) FMemory.resize(static_cast<std::size_t>(end), '\0');
  std::memcpy(FMemory.data() + FPosition, Buffer, static_cast<std::size_t>(Count));
  FPosition = end;
  return Count;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
  if (NewSize < 0) throw EStreamError("Stream size cannot be negative");
  // The same 32-bit bound as in Write; shrinking or growing keeps the bytes below the new size.
  if (NewSize > kMaxMemoryStreamSize) MemoryStreamFull();
  FMemory.resize(static_cast<std::size_t>(NewSize), '\0');
  // The position is clamped into a shortened stream and is never moved forward.
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
  FMemory.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream) {
  if (!Stream) throw EStreamError("Cannot load from a nil stream");
  // Rewinds the source and reads exactly its reported size; a negative reported size loads
  // nothing.
  Stream->SetPosition(0);
  const std::int64_t size = Stream->GetSize();
  std::string data(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
  std::size_t done = 0;
  while (done < data.size()) {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(data.size() - done, 1u << 30));
    Stream->ReadBuffer(data.data() + done, n);
    done += static_cast<std::size_t>(n);
  }
  // Only a complete read replaces the content.
  FMemory = std::move(data);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  // ReadWholeFile raises before FMemory is assigned, so on failure the old content and position
  // stay.
  FMemory = ReadWholeFile(FileName);
  FPosition = 0;
}

const ClassInfo& TResourceStream::StaticClassInfo() {
  static const ClassInfo info("TResourceStream", &TCustomMemoryStream::StaticClassInfo());
  return info;
}

TResourceStream::TResourceStream(std::uint32_t, const std::string& ResName, const char*) {
  // Always raises EResNotFound; the first and last arguments are not used.
  throw EResNotFound("Resource " + ResName + " not found");
}

// Resource streams are read-only: every write raises.
std::int32_t TResourceStream::Write(const void*, std::int32_t) { throw EStreamError("Can't write to a read-only resource stream"); }

// ---- files ------------------------------------------------------------------

std::string ReadWholeFile(const std::string& FileName, std::int64_t MaxBytes) {
  std::string name;
  int fd = -1;
  // Without waiting: a FIFO with no writer would hold the open for ever.
  if (NativeName(FileName, name)) fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  // A name that NativeName refuses raises the same open error as a failed open.
  if (fd < 0) throw EFOpenError("Cannot open file " + FileName);
  struct Closer {
    int F;
    // Closes the descriptor on every exit, including each throw below.
    ~Closer() { ::close(F); }
  } closer{fd};
  // What the descriptor is, not what the name was a moment ago.
  struct stat st {};
  // Refuses FIFOs, devices and folders, which the non-blocking open accepted.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw EFOpenError("Cannot read file " + FileName + ": it is not a regular file");
  const auto tooLarge = [&] {
    return EFOpenError("Cannot read file " + FileName + ": it is larger than " + std::to_string(MaxBytes) + " bytes");
  };
  // A negative MaxBytes means no bound; with a bound, a file already larger fails before any read.
  if (MaxBytes >= 0 && st.st_size > MaxBytes) throw tooLarge();
  std::string out;
  // The size is only a hint: the loop reads until read returns 0.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // EINTR is retried, and any other read error raises with the system's message.
    if (n < 0) throw EReadError("Cannot read file " + FileName + ": " + std::strerror(errno));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the bound all the same.
    if (MaxBytes >= 0 && static_cast<std::int64_t>(out.size()) > MaxBytes) throw tooLarge();
  }
  return out;
}

void WriteFileAtomic(const std::string& FileName, std::string_view Data, unsigned NewMode, bool OwnerOnly) {
  // The data is handed over as a single piece.
  WriteFileAtomic(FileName, [Data](const FilePieceWriter& Write) { Write(Data); }, NewMode, OwnerOnly);
}

void WriteFileAtomic(const std::string& FileName, const std::function<void(const FilePieceWriter&)>& Produce,
                     unsigned NewMode, bool OwnerOnly) {
  // ".tmp" ends the temporary file's name; any fault raises EFCreateError, with its cause only
  // when one was recorded.
  const FileReplaceFault f = ReplaceFileContent(FileName, Produce, NewMode, OwnerOnly, ".tmp");
  if (f.At != FileReplaceFault::None)
    throw EFCreateError("Cannot create file " + FileName + (f.Cause.empty() ? "" : ": " + f.Cause));
}

// Readable causes for the errors that creating or replacing a file usually meets; any other error
// uses strerror's text.
std::string FileErrorCause(int Error) {
  switch (Error) {
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    case EISDIR: return "it is a folder";
    case EACCES:
    case EPERM: return "access is denied";
    case EROFS: return "the file system is read-only";
    case ENOENT: return "its folder does not exist";
    case ENOTDIR: return "a part of its path is not a folder";
    case ELOOP: return "it leads through too many links";
    case ENAMETOOLONG: return "the name is too long";
    case ETXTBSY: return "it is a running program";
    default: return std::strerror(Error);
  }
}

namespace {

std::string FolderOfNative(const std::string& Native) {
  const std::size_t slash = Native.rfind('/');
  // Examples: "/a/b" gives "/a", "/b" gives "/", "b" gives ".".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : Native.substr(0, slash);
}

// Flushes the folder holding Native, so that a rename into it is on disk.
void SyncFolderOf(const std::string& Native) {
  // Errors from open and fsync are ignored, so a failed flush does not fail the replacement.
  const int fd = ::open(FolderOfNative(Native).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The name a chain of symbolic links at Native ends in (Native itself when
// it is no link); "" with Cause when it is not followed.
std::string LinkTarget(const std::string& Native, std::string& Cause) {
  std::string at = Native;
  for (int hops = 0;; ++hops) {
    struct stat link {};
    // An lstat failure, such as a name that does not exist yet, ends the chain there, so a
    // dangling link yields the name it points to.
    if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return at;
    // Up to 40 links are followed; when the 41st name is still a link, the chain is refused with
    // the ELOOP cause.
    if (hops == 40) {
      Cause = FileErrorCause(ELOOP);
      return {};
    }
    const std::string folder = FolderOfNative(at);
    // As the system's protection of shared folders: a link there is
    // followed only when it is the user's own or the folder owner's.
    struct stat shared {};
    // The folder is sticky and writable by all, and the link belongs neither to this effective
    // user nor to the folder's owner.
    if (::stat(folder.c_str(), &shared) == 0 && (shared.st_mode & S_ISVTX) && (shared.st_mode & S_IWOTH) &&
        link.st_uid != ::geteuid() && link.st_uid != shared.st_uid) {
      Cause = "it is a link of another user in a shared folder";
      return {};
    }
    // A link's st_size is its target's length; one byte more lets a truncated readlink be
    // detected, and a size of 0 falls back to 255 + 1.
    std::string target(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
      Cause = FileErrorCause(n < 0 ? errno : ENAMETOOLONG);
      return {};
    }
    target.resize(static_cast<std::size_t>(n));
    // A relative target is resolved against the folder of the link that holds it.
    at = !target.empty() && target[0] == '/' ? target : folder + "/" + target;
  }
}

// The cause text and errno are both kept, so callers can show the text or test the number.
FileReplaceFault Fault(FileReplaceFault::Step At, int Error) { return {At, FileErrorCause(Error), Error}; }

// Writes Data over the regular file Target (St what it was), keeping it:
// the space Data needs beyond the file is reserved before a byte changes.
FileReplaceFault WriteInPlace(const std::string& Target, const struct stat& St, std::string_view Data,
                              bool OwnerOnly) {
  // O_NOFOLLOW because Target is already the end of the link chain; O_NONBLOCK keeps the open from
  // waiting if a FIFO has taken the name.
  const int fd = ::open(Target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fault(FileReplaceFault::Create, errno);
  struct Closer {
    int F;
    ~Closer() {
      if (F >= 0) ::close(F);
    }
  } closer{fd};
  struct stat now {};
  // Device and inode are compared with the earlier lstat, refusing a file that replaced the name
  // since.
  if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != St.st_dev || now.st_ino != St.st_ino)
    return {FileReplaceFault::Create, "it changed while it was being written", 0};
  // Clears the group and other bits and keeps the owner's bits and the set-id and sticky bits
  // (07700).
  if (OwnerOnly && (now.st_mode & 077) != 0 && ::fchmod(fd, now.st_mode & 07700) != 0)
    return {FileReplaceFault::Create, "it cannot be made its owner's alone", 0};
  if (static_cast<std::uint64_t>(now.st_size) < Data.size()) {
    int rc;
    // FALLOC_FL_KEEP_SIZE reserves blocks without changing the visible size, so the file still
    // reads as before until the writes begin.
    do rc = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(Data.size()));
    while (rc != 0 && errno == EINTR);
    // Only a lack of space stops here; other errors, such as a file system without fallocate, go
    // on to the writes.
    if (rc != 0 && (errno == ENOSPC || errno == EDQUOT)) return Fault(FileReplaceFault::Write, errno);
  }
  std::size_t done = 0;
  while (done < Data.size()) {
    // Each pwrite writes at most 1u << 30 bytes at offset done from the file's start; a write of
    // zero bytes is reported as ENOSPC.
    const ssize_t w = ::pwrite(fd, Data.data() + done, std::min<std::size_t>(Data.size() - done, 1u << 30),
                               static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Fault(FileReplaceFault::Write, w < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(w);
  }
  // The truncate cuts an old tail longer than Data: an old 100-byte file with 60 bytes of Data
  // ends at 60.
  if (::ftruncate(fd, static_cast<off_t>(Data.size())) != 0 || ::fsync(fd) != 0)
    return Fault(FileReplaceFault::Write, errno);
  // Closer is disarmed so that close's own error can be reported.
  closer.F = -1;
  if (::close(fd) != 0) return Fault(FileReplaceFault::Write, errno);
  return {};
}

}  // namespace

FileReplaceFault ReplaceFileContent(const std::string& FileName,
                                    const std::function<void(const FilePieceWriter&)>& Produce, unsigned NewMode,
                                    bool OwnerOnly, const char* Suffix, bool FollowLinks) {
  std::string name;
  // A name with a zero byte is refused with an empty cause.
  if (!NativeName(FileName, name)) return {FileReplaceFault::Create, "", 0};
  FileReplaceFault refused{FileReplaceFault::Create, "", 0};
  // When links are followed, LinkTarget's refusal fills refused.Cause and leaves target empty.
  const std::string target = FollowLinks ? LinkTarget(name, refused.Cause) : name;
  if (target.empty()) return refused;

  struct stat st {};
  // A name that is still a link (only when FollowLinks is false) counts as not existing, so the
  // rename replaces the link itself.
  const bool exists = ::lstat(target.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
  if (exists && S_ISDIR(st.st_mode)) return Fault(FileReplaceFault::Create, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) return {FileReplaceFault::Create, "it is not a regular file", 0};
  const bool writable = exists && ::access(target.c_str(), W_OK) == 0;
  const uid_t me = ::geteuid();
  // A rename would part the names of a file with several, and would give
  // another user's file to this one.
  bool inPlace = writable && (st.st_nlink > 1 || (st.st_uid != me && me != 0));

  // Beside the target, so that the rename stays on one file system; created
  // exclusively, with the process's usual permissions (or the old file's).
  static std::atomic<unsigned> counter{0};
  std::string tmp;
  int fd = -1;
  if (!inPlace) {
    int error = 0;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      // Names take the form target.<pid>.<n><Suffix>; EEXIST moves on to the next number, up to
      // 100 attempts, and any other error stops.
      tmp = target + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + Suffix;
      // O_EXCL with O_NOFOLLOW refuses any name that already exists, a link included; the mode is
      // narrowed by the umask.
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, OwnerOnly ? 0600 : NewMode & 07777);
      error = fd < 0 ? errno : 0;
      if (fd < 0 && error != EEXIST) break;
    }
    // No right to create in the folder while the file itself is writable: the content is written
    // in place instead.
    if (fd < 0 && writable && (error == EACCES || error == EPERM)) inPlace = true;
    else if (fd < 0) return Fault(FileReplaceFault::Create, error);
  }
  if (fd >= 0 && exists) {
    // The new file is the old one's: its owner (where this user may give
    // it) and its permissions.
    struct stat made {};
    const bool sameOwner = ::fstat(fd, &made) == 0 && made.st_uid == st.st_uid && made.st_gid == st.st_gid;
    // When the owner cannot be given and the old file is writable, the temporary file is dropped
    // and the file is written in place so it keeps its owner; otherwise the rename goes ahead with
    // the new owner.
    if (!sameOwner && ::fchown(fd, st.st_uid, st.st_gid) != 0 && writable) {
      ::close(fd);
      ::unlink(tmp.c_str());
      fd = -1;
      inPlace = true;
    } else {
      ::fchmod(fd, OwnerOnly ? 0600 : st.st_mode & 07777);
    }
  } else if (fd >= 0 && OwnerOnly) {
    ::fchmod(fd, 0600);
  }

  if (inPlace) {
    std::string data;
    // All pieces are gathered in memory first, because WriteInPlace reserves the whole size before
    // it changes any byte.
    Produce([&](std::string_view Piece) { data.append(Piece); });
    return WriteInPlace(target, st, data, OwnerOnly);
  }
  try {
    Produce([&](std::string_view Piece) {
      // A write error leaves Produce as a thrown FileReplaceFault, which the handler below returns
      // after removing the temporary file.
      if (const int e = FsWriteAll(fd, Piece)) throw Fault(FileReplaceFault::Write, e);
    });
  } catch (const FileReplaceFault& f) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return f;
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    // Any other exception from Produce also removes the temporary file and is passed on.
    throw;
  }
  // The content is flushed before the rename, so the name never points at unflushed data; the
  // first error is reported.
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced != 0 || closed != 0) {
    ::unlink(tmp.c_str());
    return Fault(FileReplaceFault::Write, synced != 0 ? synced : closed);
  }
  // rename replaces the target in one step; on failure the temporary file is removed and the old
  // file is left as it was.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    return Fault(FileReplaceFault::Rename, error);
  }
  // Flushes the folder so the new name itself is on disk.
  SyncFolderOf(target);
  return {};
}

}  // namespace ny
