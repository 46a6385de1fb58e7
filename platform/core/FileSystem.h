// The file-system layer: what the common unit's file, path and temporary
// routines ask of the system, and the process facts they build on (the
// program file, the argument vector, the environment, the user, the kernel).
//
// Every name here is Windows-1250 text as the program keeps it; scripts write
// paths with "\" or "/", and NativePath turns them into the system's UTF-8
// form with "/" at the call, so no caller converts by hand.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ny {

// The system's form of a program path: UTF-8, every "\" a "/". False for an
// empty name or one holding a zero byte (it cannot name a file).
bool NativePath(std::string_view Path, std::string& Out);

struct FsInfo {
  bool IsDir = false;
  bool IsRegular = false;
  bool IsLink = false;  // only from FsLstat
  std::int64_t Size = 0;
  std::int64_t MtimeSec = 0;  // seconds since 1970-01-01 UTC
  std::int32_t MtimeNsec = 0;
  std::uint32_t Uid = 0;
  std::uint32_t Mode = 0;  // permission bits
};

// Facts of the entry at Path, following links (FsStat) or not (FsLstat);
// false when there is none or it cannot be reached.
bool FsStat(std::string_view Path, FsInfo& Out);
bool FsLstat(std::string_view Path, FsInfo& Out);
// Where the native absolute path Native leads, as the real path does: its
// links followed as far as its entries exist; but from the first entry
// that is missing on, the rest is taken as written ("." and ".." by name)
// instead of failing. A path that leads out of a folder through a link is
// thus seen to lead out whether or not the link's target is there.
std::string FsLeadsTo(std::string_view Native);
// A folder whose files are opened beneath it. Its descriptor is kept open
// (never inherited by a child process), so that a file costs no opening of
// the folder. The descriptor follows the folder that Root names: it is
// looked at again once a second (when files are opened), so a folder made
// later or removed and made anew, or a link turned to another folder, is
// taken up within a second; meanwhile a file not found beneath the held
// folder is left to the caller's check by the real paths. Thread-safe.
class FsBeneathFolder {
 public:
  // Root: a program path; the folder is opened now when it is there.
  explicit FsBeneathFolder(std::string_view Root);
  ~FsBeneathFolder();
  FsBeneathFolder(const FsBeneathFolder&) = delete;
  FsBeneathFolder& operator=(const FsBeneathFolder&) = delete;

  const std::string& Root() const { return Root_; }
  // Opens the file at Path (a program path inside Root) for reading
  // without waiting (a FIFO), resolved by the system beneath the folder in
  // one step: no ".." and no link may lead out of it, and an absolute link
  // is refused even when it points inside. The descriptor, or -1 when the
  // file cannot be opened so (missing, outside, refused) or the system has
  // no such call: the caller then decides by the real paths.
  // Held, when given, is set to the id of the folder the file was opened
  // beneath: no other folder held by any FsBeneathFolder has it.
  int Open(std::string_view Path, std::uint64_t* Held = nullptr);
  // The entry at Path beneath the folder held now (a final link is not
  // followed; links on the way are, wherever they lead). Only to tell
  // whether Path still names a file opened before by Open: it confines
  // nothing. False when there is no such entry or no folder; Held as for
  // Open.
  bool Stat(std::string_view Path, struct stat& St, std::uint64_t& Held);

 private:
  // Takes up the folder Root names now when it is not the one held.
  void Look();
  // The name beneath the folder that Path spells (nullptr when it spells
  // none); looks at the folder's path when it is time.
  const char* Inner(std::string_view Path, std::string& Native);
  int OpenIn(const char* Inner, std::uint64_t* Held) const;

  const std::string Root_;
  std::string NativeRoot_;  // without a trailing "/" ("/" stays)
  mutable std::shared_mutex Lock_;  // shared while a file is opened beneath Fd_
  int Fd_ = -1;
  std::uint64_t Held_ = 0;  // the id of the folder Fd_ holds (under Lock_)
  std::atomic<std::int64_t> LookedAt_{0};  // NowMs() of the last look
};
// Whether a new file can be made at Path: made exclusively (never through a
// link), closed and removed again. False when something is there already.
bool FsTryCreate(std::string_view Path);
// Whether the file at Path opens for reading and writing.
bool FsCanOpenReadWrite(std::string_view Path);
// Sets the last-write time; 0 or the system's error number.
int FsSetMtime(std::string_view Path, std::int64_t Sec, std::int32_t Nsec);
// Removes a file (not a folder); false when it could not.
bool FsRemoveFile(std::string_view Path);
// Removes an empty folder; false when it could not.
bool FsRemoveDir(std::string_view Path);
// Makes the folder and every missing folder above it; true when it exists
// afterwards.
bool FsMakeDirs(std::string_view Path);
// Makes a new folder with Mode (less the umask); false when something is
// there already or it cannot be made.
bool FsMakeNewDir(std::string_view Path, unsigned Mode);
// Makes a new file with Mode (less the umask), created exclusively and never
// through a link, and writes Bytes into it; 0, or the system's error number.
// A file that could not be written whole is removed again; Made, when given,
// tells whether the file could be made at all.
int FsWriteNewFile(std::string_view Path, std::string_view Bytes, unsigned Mode, bool* Made = nullptr);
// Writes Bytes at the end of the file at Path, never through a link; with
// Create the file is made (mode 0600) or emptied first. 0, or the system's
// error number.
int FsAppendFile(std::string_view Path, std::string_view Bytes, bool Create);
// Sets the permission bits; false when it could not.
bool FsSetMode(std::string_view Path, unsigned Mode);
// Writes the whole of Bytes to the open descriptor Fd (again after a partial
// or interrupted write); 0, or the system's error number.
int FsWriteAll(int Fd, std::string_view Bytes);

struct FsEntry {
  std::string Name;  // Windows-1250
  FsInfo Info;       // of the entry itself (a link is not followed)
  bool Target = false;  // Info of the link's target is in TargetInfo
  FsInfo TargetInfo;
};
// The entries of a folder except "." and "..", in the order the system lists
// them; empty when the folder cannot be read.
std::vector<FsEntry> FsListDir(std::string_view Dir);

// Date-times (days since 1899-12-30, local time) of a file time and back.
double FsLocalDateTime(std::int64_t Sec, std::int32_t Nsec);
void FsFromLocalDateTime(double DateTime, std::int64_t& Sec, std::int32_t& Nsec);

// ---- the process ---------------------------------------------------------------

// The current folder ("/"-form, Windows-1250, ending in "/"), and a change of
// it (false when refused).
std::string FsCurrentDir();
bool FsChangeDir(std::string_view Path);
// The running program file as the kernel knows it (not argv[0] as typed).
std::string FsSelfExe();
// The argument vector the process was started with, Windows-1250, argument 0
// replaced by FsSelfExe().
std::vector<std::string> FsProcessArguments();
// An environment variable as Windows-1250; empty when unset.
std::string FsGetEnv(const char* Name);
std::uint32_t FsUserId();
// The login name of the user who runs the process (the real user id's entry
// in the user database), Windows-1250; empty when it has none.
std::string FsUserName();
// The machine's host name, Windows-1250; empty when it cannot be told.
std::string FsHostName();

// ---- private folders and instance locks ----------------------------------------

// Makes the folder Path (mode 0700) when it is missing and checks that it is
// private: a real folder (not a link) owned by Uid that no one else may enter.
// Empty when it is, else the reason it was refused.
std::string FsPrivateDir(std::string_view Path, std::uint32_t Uid);
// Makes the lock file at Path (exclusively or reusing a left-over one, never
// through a link, 0600) and holds an exclusive lock on it; the descriptor, or
// -1 when the file cannot be made or someone else holds the lock.
int FsHoldLock(std::string_view Path);
void FsReleaseLock(int Fd);
// Makes a new folder (0700) named Prefix followed by six random characters;
// its name, or empty when none could be made.
std::string FsMakeUniqueDir(std::string_view Prefix);

// ---- the kernel and the program file's version record --------------------------

struct OsVersion {
  int Major = 0;
  int Minor = 0;
  int Build = 0;        // the third number of the release
  std::string Release;  // the kernel's release text
  std::string Version;  // the kernel's version text
};
OsVersion FsOsVersion();

// Reads the contents of the ELF section Name of the file at Path into Out;
// 0, or an error number (ENODATA when the file has no such section).
int FsReadElfSection(std::string_view Path, std::string_view Name, std::string& Out);

}  // namespace ny
