// Streams of the class library: the abstract TStream, THandleStream over a
// POSIX file descriptor, TFileStream that opens a file by name,
// TCustomMemoryStream and TMemoryStream over a growing buffer, and
// TResourceStream (there are no module resources here: creating one fails).
//
// Positions and sizes are 64-bit; Read and Write move at most Count bytes
// and answer how many they moved. ReadBuffer and WriteBuffer raise
// EReadError / EWriteError when fewer bytes moved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/Classes.h"

namespace ny {

enum class TSeekOrigin : std::uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// File modes of TFileStream (the share modes are accepted and not enforced).
enum : std::uint16_t {
  fmCreate = 0xFFFF,
  fmOpenRead = 0,
  fmOpenWrite = 1,
  fmOpenReadWrite = 2,
  fmShareCompat = 0,
  fmShareExclusive = 0x10,
  fmShareDenyWrite = 0x20,
  fmShareDenyRead = 0x30,
  fmShareDenyNone = 0x40,
};

class TStream : public TObject {
  NY_CLASS(TStream)
 public:
  virtual std::int32_t Read(void* Buffer, std::int32_t Count) = 0;
  virtual std::int32_t Write(const void* Buffer, std::int32_t Count) = 0;
  // The new position, -1 when the seek failed.
  virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;

  void ReadBuffer(void* Buffer, std::int32_t Count);
  void WriteBuffer(const void* Buffer, std::int32_t Count);
  // Copies Count bytes from Source's position; Count 0 copies the whole of
  // Source from its beginning. The number of bytes copied.
  std::int64_t CopyFrom(TStream* Source, std::int64_t Count);

  std::int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }
  virtual std::int64_t GetSize();
  // The base cannot change its size (EStreamError).
  virtual void SetSize(std::int64_t NewSize);

  // What is left from the position to the end, read whole.
  std::string ReadRest();
};

// A stream over a descriptor it does not own. With a guard the stream works
// only while the guard object lives (the object that owns the descriptor):
// after that every operation raises EStreamError, so a closed and reused
// descriptor is never touched.
class THandleStream : public TStream {
  NY_CLASS(THandleStream)
 public:
  explicit THandleStream(int AHandle, const TObject* Guard = nullptr);

  std::int32_t Read(void* Buffer, std::int32_t Count) override;
  std::int32_t Write(const void* Buffer, std::int32_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(std::int64_t NewSize) override;

  // The descriptor (TObject::GetHandle is the object's own handle).
  int FileHandle() const { return FHandle; }

 protected:
  THandleStream() = default;
  // The descriptor, checked against the guard.
  int Fd() const;
  int FHandle = -1;

 private:
  Handle FGuard = kNilHandle;
};

// A file opened by name (Windows-1250; the file system sees UTF-8) with
// fmCreate or fmOpenRead / fmOpenWrite / fmOpenReadWrite; closed when the
// stream is freed. EFCreateError "Cannot create file X", EFOpenError
// "Cannot open file X".
class TFileStream : public THandleStream {
  NY_CLASS(TFileStream)
 public:
  TFileStream(const std::string& FileName, std::uint16_t Mode);
  ~TFileStream() override;
};

class TCustomMemoryStream : public TStream {
  NY_CLASS(TCustomMemoryStream)
 public:
  std::int32_t Read(void* Buffer, std::int32_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t GetSize() override { return static_cast<std::int64_t>(FMemory.size()); }

  void SaveToStream(TStream* Stream);
  // Replaces the file atomically (written beside it, then renamed).
  void SaveToFile(const std::string& FileName);

  const std::string& Memory() const { return FMemory; }

 protected:
  std::string FMemory;
  std::int64_t FPosition = 0;
};

class TMemoryStream : public TCustomMemoryStream {
  NY_CLASS(TMemoryStream)
 public:
  std::int32_t Write(const void* Buffer, std::int32_t Count) override;
  void SetSize(std::int64_t NewSize) override;
  void Clear();
  void LoadFromStream(TStream* Stream);
  void LoadFromFile(const std::string& FileName);
};

// Module resources do not exist on this platform: the constructors raise
// EResNotFound.
class TResourceStream : public TCustomMemoryStream {
  NY_CLASS(TResourceStream)
 public:
  TResourceStream(std::uint32_t Instance, const std::string& ResName, const char* ResType);
  std::int32_t Write(const void* Buffer, std::int32_t Count) override;
};

NY_DECLARE_EXCEPTION(EResNotFound, Exception);

// Reads a whole file and replaces a file atomically with Data.
//
// ReadWholeFile reads only a regular file: it opens the name without
// waiting and looks at what it opened, so a FIFO, a device (a link to
// /dev/zero), a socket or a folder raises EFOpenError "Cannot read file X:
// it is not a regular file" at once instead of holding the reader for ever
// or reading without end. MaxBytes (not negative) bounds what a file may
// hold: a larger one raises "Cannot read file X: it is larger than N bytes"
// and is not read (nor is a file that grows past it while it is read).
// EFOpenError "Cannot open file X" when it cannot be opened, EReadError on a
// read error.
//
// WriteFileAtomic replaces the file as ReplaceFileContent (below) does and
// raises EFCreateError "Cannot create file X: " + the cause when it cannot
// (the old file then stays as it was). A new file gets NewMode (less the
// umask), a replaced one keeps its permissions, unless the file is
// OwnerOnly: then it is 0600 after the write whatever the old one was, and
// the new content is never readable by others on the way.
std::string ReadWholeFile(const std::string& FileName, std::int64_t MaxBytes = -1);
void WriteFileAtomic(const std::string& FileName, std::string_view Data, unsigned NewMode = 0666,
                     bool OwnerOnly = false);
// The same with the content made in pieces: Produce hands each piece to the
// writer it is given, in order; when Produce raises, the old file stays and
// the exception goes on.
using FilePieceWriter = std::function<void(std::string_view Piece)>;
void WriteFileAtomic(const std::string& FileName, const std::function<void(const FilePieceWriter&)>& Produce,
                     unsigned NewMode = 0666, bool OwnerOnly = false);

// Where and why a replacement of a file failed; At None when it did not.
struct FileReplaceFault {
  enum Step { None, Create, Write, Rename } At = None;
  std::string Cause;  // "the disk is full", "it is a folder" ... ("" for a name that names no file)
  int Error = 0;      // the system's error number, when one said it
};
// Replaces the content of the file FileName names with what Produce makes.
// - A symbolic link at FileName is followed to its target (FollowLinks), so
//   the link stays and its target gets the content (a link to nothing: its
//   target is made); a link another user put into a shared folder (one
//   everyone may write, with the sticky bit) is refused, as the system
//   refuses to open through it. Without FollowLinks the link is replaced.
// - The target is replaced whole: the content is written beside it, under a
//   name (the target's + a number + Suffix) made exclusively, and renamed
//   over it with the target's owner and permissions (OwnerOnly: 0600), so
//   the name never shows half of it.
// - Where a rename would change what the name is, the target is written in
//   place: when it has more names than one (hard links, which a rename would
//   part), when its owner cannot be given to a new file, or when nothing
//   can be made beside it (a folder the user may not write). The space the
//   new content needs is reserved first, so a full disk leaves it as it was.
// - A folder or anything else that is not a regular file is not replaced.
// Produce's exception goes on (the file untouched); the system's failures
// are answered.
FileReplaceFault ReplaceFileContent(const std::string& FileName,
                                    const std::function<void(const FilePieceWriter&)>& Produce, unsigned NewMode,
                                    bool OwnerOnly, const char* Suffix, bool FollowLinks = true);
// The cause of a failed file call in words, by its error number.
std::string FileErrorCause(int Error);

}  // namespace ny
