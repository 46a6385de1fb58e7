/*
 * Turns program paths (Windows-1250, either slash) into UTF-8 "/" paths through NativePath before
 * each system call, and turns names that come back from the system into Windows-1250.
 * FsBeneathFolder keeps an O_PATH descriptor of its root and checks it again at most about once a
 * second through Look. Open and Stat first pass through Inner, which checks the path and may call
 * Look, then read Fd_ and Held_ under the shared lock, while Look swaps them under the exclusive
 * lock. The free functions keep no state of their own: they stat, create, write and list files,
 * convert file times to day-based date-times, report process facts, make private folders and lock
 * files, parse the kernel release, read ELF sections and resolve links without failing on missing
 * entries.
 */
#include "platform/core/FileSystem.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"

namespace ny {

bool NativePath(std::string_view Path, std::string& Out) {
  // A zero byte would cut the C string short and name another file, so such a path is refused.
  if (Path.empty() || Path.find('\0') != std::string_view::npos) return false;
  Out = Cp1250ToUtf8(Path);
  // Slashes are replaced after the conversion, so "dir\file" reaches the system as "dir/file".
  for (char& c : Out)
    if (c == '\\') c = '/';
  return true;
}

namespace {
// Ids of held folders, never given twice.
std::uint64_t NewFolderId() {
  // Counts up from 0, so the first id is 1. The ids are shared by every FsBeneathFolder in the
  // process.
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}
}  // namespace

// Held_ gets an id even when the folder is missing. If NativePath fails, NativeRoot_ stays empty,
// so Inner refuses every path.
FsBeneathFolder::FsBeneathFolder(std::string_view Root) : Root_(Root), Held_(NewFolderId()) {
  if (!NativePath(Root_, NativeRoot_)) return;
  while (NativeRoot_.size() > 1 && NativeRoot_.back() == '/') NativeRoot_.pop_back();
  Fd_ = ::open(NativeRoot_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  LookedAt_ = NowMs();
}

FsBeneathFolder::~FsBeneathFolder() {
  if (Fd_ >= 0) ::close(Fd_);
}

// Stamps the time first, so Inner calls made after this store skip Look for the next second. The
// root is stat'ed before any lock is taken, so no lock is held during the path lookup.
void FsBeneathFolder::Look() {
  LookedAt_ = NowMs();
  struct stat named {}, held {};
  const bool there = ::stat(NativeRoot_.c_str(), &named) == 0 && S_ISDIR(named.st_mode);
  {
    std::shared_lock g(Lock_);
    // A removed folder's descriptor stays valid but the folder has no
    // links left (and its number may be given to the new one).
    const bool live = Fd_ >= 0 && ::fstat(Fd_, &held) == 0 && held.st_nlink > 0;
    // Nothing changed when both are absent, or when both are present with the same device and
    // inode.
    if (live == there && (!there || (held.st_dev == named.st_dev && held.st_ino == named.st_ino))) return;
  }
  // Opened outside the lock; -1 when the folder is gone.
  const int fd = there ? ::open(NativeRoot_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
  int old;
  {
    std::unique_lock g(Lock_);
    old = Fd_;
    Fd_ = fd;
    // A fresh id even when fd is -1, so a caller comparing ids sees that the folder changed.
    Held_ = NewFolderId();
  }
  // The unique lock waited for every shared holder, so no openat2 still uses the old descriptor
  // when it is closed.
  if (old >= 0) ::close(old);
}

int FsBeneathFolder::OpenIn(const char* Inner, std::uint64_t* Held) const {
  // The shared lock is held through the whole openat2, so Look cannot close Fd_ in the middle of a
  // lookup.
  std::shared_lock g(Lock_);
  if (Fd_ < 0) return -1;
  // Held is set before the open and stays set when the open fails.
  if (Held) *Held = Held_;
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  // RESOLVE_BENEATH refuses any ".." or link that leaves the folder, and any absolute path or
  // link; RESOLVE_NO_MAGICLINKS refuses /proc-style links.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd;
  // Retried on EINTR. A kernel without openat2 fails with ENOSYS, which ends up as -1.
  do fd = static_cast<int>(::syscall(SYS_openat2, Fd_, Inner, &how, sizeof how));
  while (fd < 0 && errno == EINTR);
  return fd < 0 ? -1 : fd;
}

// The returned pointer points into Native, so it is valid only while Native is unchanged.
const char* FsBeneathFolder::Inner(std::string_view Path, std::string& Native) {
  if (NativeRoot_.empty() || !NativePath(Path, Native)) return nullptr;
  const std::string& root = NativeRoot_;
  // Path must spell a name below Root.
  if (Native.size() <= root.size() + 1 || Native.compare(0, root.size(), root) != 0 ||
      (root != "/" && Native[root.size()] != '/'))
    return nullptr;
  // (A clock set back, in tests, counts as time gone by.)
  const std::int64_t since = NowMs() - LookedAt_.load(std::memory_order_relaxed);
  if (since >= 1000 || since < 0) Look();
  // Skips the root and its slash: "/srv/www/a.txt" gives "a.txt", and with root "/", "/etc" gives
  // "etc".
  return Native.c_str() + (root == "/" ? 1 : root.size() + 1);
}

int FsBeneathFolder::Open(std::string_view Path, std::uint64_t* Held) {
  std::string native;
  const char* inner = Inner(Path, native);
  return inner ? OpenIn(inner, Held) : -1;
}

bool FsBeneathFolder::Stat(std::string_view Path, struct stat& St, std::uint64_t& Held) {
  std::string native;
  const char* inner = Inner(Path, native);
  if (!inner) return false;
  // Held_ and fstatat are read under the same shared lock, so Held names the folder that was
  // actually examined.
  std::shared_lock g(Lock_);
  Held = Held_;
  return Fd_ >= 0 && ::fstatat(Fd_, inner, &St, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

void FillInfo(const struct stat& St, FsInfo& Out) {
  Out.IsDir = S_ISDIR(St.st_mode);
  Out.IsRegular = S_ISREG(St.st_mode);
  Out.IsLink = S_ISLNK(St.st_mode);
  Out.Size = St.st_size;
  Out.MtimeSec = St.st_mtim.tv_sec;
  Out.MtimeNsec = static_cast<std::int32_t>(St.st_mtim.tv_nsec);
  Out.Uid = St.st_uid;
  // Only the permission, setuid, setgid and sticky bits; the file type bits are dropped.
  Out.Mode = St.st_mode & 07777;
}

// Closes a descriptor when it goes.
struct Fd {
  // Copying is deleted, so the one owner closes the descriptor exactly once.
  int F = -1;
  explicit Fd(int f) : F(f) {}
  ~Fd() {
    if (F >= 0) ::close(F);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

bool ReadAt(int F, void* Buf, std::size_t N, std::uint64_t Off) {
  auto* p = static_cast<char*>(Buf);
  while (N > 0) {
    ssize_t r = ::pread(F, p, N, static_cast<off_t>(Off));
    if (r < 0 && errno == EINTR) continue;
    // A read of 0 (end of file before N bytes) counts as failure, so a file that is too short
    // fails.
    if (r <= 0) return false;
    p += r;
    N -= static_cast<std::size_t>(r);
    Off += static_cast<std::uint64_t>(r);
  }
  return true;
}

}  // namespace

namespace {
bool StatOf(std::string_view Path, FsInfo& Out, bool Follow) {
  std::string n;
  struct stat st;
  if (!NativePath(Path, n) || (Follow ? ::stat(n.c_str(), &st) : ::lstat(n.c_str(), &st)) != 0) return false;
  FillInfo(st, Out);
  return true;
}
}  // namespace

bool FsStat(std::string_view Path, FsInfo& Out) { return StatOf(Path, Out, true); }
bool FsLstat(std::string_view Path, FsInfo& Out) { return StatOf(Path, Out, false); }

bool FsTryCreate(std::string_view Path) {
  std::string n;
  if (!NativePath(Path, n)) return false;
  // O_EXCL with O_NOFOLLOW fails on any existing entry, including a dangling link; the file is
  // removed at once.
  int f = ::open(n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (f < 0) return false;
  ::close(f);
  ::unlink(n.c_str());
  return true;
}

bool FsCanOpenReadWrite(std::string_view Path) {
  std::string n;
  if (!NativePath(Path, n)) return false;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the descriptor closes when f
  // goes out of scope.
  Fd f(::open(n.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
  return f.F >= 0;
}

int FsSetMtime(std::string_view Path, std::int64_t Sec, std::int32_t Nsec) {
  std::string n;
  if (!NativePath(Path, n)) return ENOENT;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time unchanged; only the modification time is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(Sec);
  times[1].tv_nsec = Nsec;
  return ::utimensat(AT_FDCWD, n.c_str(), times, 0) == 0 ? 0 : errno;
}

bool FsRemoveFile(std::string_view Path) {
  std::string n;
  return NativePath(Path, n) && ::unlink(n.c_str()) == 0;
}

bool FsRemoveDir(std::string_view Path) {
  std::string n;
  return NativePath(Path, n) && ::rmdir(n.c_str()) == 0;
}

bool FsMakeNewDir(std::string_view Path, unsigned Mode) {
  std::string n;
  return NativePath(Path, n) && ::mkdir(n.c_str(), Mode & 07777) == 0;
}

int FsWriteAll(int Fd, std::string_view Bytes) {
  std::size_t done = 0;
  while (done < Bytes.size()) {
    const ssize_t w = ::write(Fd, Bytes.data() + done, Bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 for a non-empty buffer would loop forever, so it is reported as EIO.
    if (w <= 0) return w < 0 ? errno : EIO;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

int FsWriteNewFile(std::string_view Path, std::string_view Bytes, unsigned Mode, bool* Made) {
  // Cleared first, so it is false on every early return. After a failed write it stays true even
  // though the file is removed.
  if (Made) *Made = false;
  std::string n;
  if (!NativePath(Path, n)) return ENOENT;
  const int f = ::open(n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Mode & 07777);
  if (f < 0) return errno;
  if (Made) *Made = true;
  if (const int e = FsWriteAll(f, Bytes)) {
    ::close(f);
    ::unlink(n.c_str());
    return e;
  }
  ::close(f);
  return 0;
}

int FsAppendFile(std::string_view Path, std::string_view Bytes, bool Create) {
  std::string n;
  if (!NativePath(Path, n)) return ENOENT;
  // With Create, the file is made or truncated and written from its start. Without Create, the
  // file must already exist and the bytes go to its end.
  const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (Create ? O_CREAT | O_TRUNC : O_APPEND);
  const int f = ::open(n.c_str(), flags, 0600);
  if (f < 0) return errno;
  int e = FsWriteAll(f, Bytes);
  // A close error is reported only when the write itself succeeded.
  if (::close(f) != 0 && e == 0) e = errno;
  return e;
}

bool FsSetMode(std::string_view Path, unsigned Mode) {
  std::string n;
  return NativePath(Path, n) && ::chmod(n.c_str(), Mode & 07777) == 0;
}

bool FsMakeDirs(std::string_view Path) {
  std::string n;
  if (!NativePath(Path, n)) return false;
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  struct stat st;
  if (::stat(n.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Makes every prefix that ends before a slash, then the full path. For "/a/b/c" that is "/a",
  // "/a/b", "/a/b/c". Starting at 1 skips the empty prefix of an absolute path, and EEXIST is
  // tolerated at each step.
  for (std::size_t i = 1; i <= n.size(); ++i) {
    if (i < n.size() && n[i] != '/') continue;
    std::string part = n.substr(0, i);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  // The final stat confirms the folder, since an existing non-folder prefix also gives EEXIST.
  return ::stat(n.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<FsEntry> FsListDir(std::string_view Dir) {
  std::vector<FsEntry> out;
  std::string n;
  if (!NativePath(Dir, n)) return out;
  DIR* d = ::opendir(n.c_str());
  if (!d) return out;
  const int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    // Stat relative to the directory descriptor, so no full path is built; entries removed since
    // readdir are skipped.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FsEntry entry;
    entry.Name = Utf8ToCp1250(e->d_name);
    FillInfo(st, entry.Info);
    // A second stat follows the link. For a dangling link it fails and Target stays false.
    if (S_ISLNK(st.st_mode) && ::fstatat(dfd, e->d_name, &st, 0) == 0) {
      entry.Target = true;
      FillInfo(st, entry.TargetInfo);
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

double FsLocalDateTime(std::int64_t Sec, std::int32_t Nsec) {
  time_t t = static_cast<time_t>(Sec);
  std::tm tm{};
  // Returns 0 when the local time cannot be computed.
  if (!::localtime_r(&t, &tm)) return 0;
  // days since 1899-12-30 of the local calendar date, plus the time of day
  const std::int64_t days = DaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) + 25569;
  const double secs = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + Nsec / 1e9;
  return static_cast<double>(days) + secs / 86400.0;
}

void FsFromLocalDateTime(double DateTime, std::int64_t& Sec, std::int32_t& Nsec) {
  double whole = std::floor(DateTime);
  std::int64_t days = static_cast<std::int64_t>(whole) - 25569;  // from 1970-01-01
  // The fraction is rounded to milliseconds, so anything finer is lost. For 25570.5: days 1, dayMs
  // 43200000, giving 12:00:00.
  double dayMs = std::round((DateTime - whole) * 86400000.0);
  int y, m, d;
  CivilFromDays(days, y, m, d);
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  std::int64_t ms = static_cast<std::int64_t>(dayMs);
  // If the rounding reaches 86400000 the hour is 24, and mktime carries it into the next day.
  tm.tm_hour = static_cast<int>(ms / 3600000);
  tm.tm_min = static_cast<int>(ms / 60000 % 60);
  tm.tm_sec = static_cast<int>(ms / 1000 % 60);
  // -1 lets mktime decide whether daylight saving time applies.
  tm.tm_isdst = -1;
  Sec = static_cast<std::int64_t>(::mktime(&tm));
  Nsec = static_cast<std::int32_t>(ms % 1000) * 1000000;
}

// ---- the process -------------------------------------------------------------------

std::string FsCurrentDir() {
  // A null buffer with size 0 makes glibc allocate one, which is freed below.
  char* c = ::getcwd(nullptr, 0);
  if (!c) return std::string();
  std::string s = Utf8ToCp1250(c);
  std::free(c);
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

bool FsChangeDir(std::string_view Path) {
  std::string n;
  return NativePath(Path, n) && ::chdir(n.c_str()) == 0;
}

std::string FsSelfExe() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink adds no terminator, and a result that fills the buffer may be cut short, so it is
  // refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::string();
  buf.resize(static_cast<std::size_t>(n));
  return Utf8ToCp1250(buf);
}

std::vector<std::string> FsProcessArguments() {
  std::vector<std::string> args;
  Fd f(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  std::string raw;
  if (f.F >= 0) {
    char buf[4096];
    for (;;) {
      ssize_t r = ::read(f.F, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      raw.append(buf, static_cast<std::size_t>(r));
    }
  }
  std::size_t start = 0;
  // Each argument ends with a zero byte, so the last one ends the loop without an empty argument
  // after it.
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(Utf8ToCp1250(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  std::string self = FsSelfExe();
  // When cmdline cannot be read, the vector holds only the program file, which is empty if that
  // too is unknown.
  if (args.empty()) args.push_back(self);
  else if (!self.empty()) args[0] = self;
  return args;
}

std::string FsGetEnv(const char* Name) {
  const char* v = std::getenv(Name);
  return v ? Utf8ToCp1250(v) : std::string();
}

// The effective user id, while FsUserName looks up the real one.
std::uint32_t FsUserId() { return static_cast<std::uint32_t>(::geteuid()); }

std::string FsUserName() {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // A buffer too small for the entry makes getpwuid_r fail, which gives an empty name.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
    return Utf8ToCp1250(found->pw_name);
  return {};
}

std::string FsHostName() {
  char buf[256] = {};
  // One byte is left unused so a truncated name stays zero-terminated.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return Utf8ToCp1250(buf);
}

// ---- private folders and instance locks --------------------------------------------

std::string FsPrivateDir(std::string_view Path, std::uint32_t Uid) {
  std::string n;
  if (!NativePath(Path, n)) return "no folder name";
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  // EEXIST is tolerated; an entry that was already there is judged by the checks below.
  if (::mkdir(n.c_str(), 0700) != 0 && errno != EEXIST) return "cannot be made (" + std::to_string(errno) + ")";
  struct stat st;
  if (::lstat(n.c_str(), &st) != 0) return "cannot be read (" + std::to_string(errno) + ")";
  if (S_ISLNK(st.st_mode)) return "is a link";
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != Uid) return "belongs to another user";
  // Any permission bit for the group or for others is refused.
  if ((st.st_mode & 077) != 0) return "is open to other users";
  return std::string();
}

int FsHoldLock(std::string_view Path) {
  std::string n;
  if (!NativePath(Path, n)) return -1;
  // Without O_EXCL a left-over lock file is reused; O_NOFOLLOW refuses a link at Path.
  int f = ::open(n.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (f < 0) return -1;
  struct stat st;
  // LOCK_NB fails at once when another holder has the lock. The lock lasts until the descriptor is
  // closed, by FsReleaseLock or at exit.
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      ::flock(f, LOCK_EX | LOCK_NB) != 0) {
    ::close(f);
    return -1;
  }
  return f;
}

void FsReleaseLock(int F) {
  if (F >= 0) ::close(F);
}

std::string FsMakeUniqueDir(std::string_view Prefix) {
  std::string n;
  if (!NativePath(Prefix, n)) return std::string();
  n += "XXXXXX";
  // mkdtemp replaces the six X characters in place and makes the folder with mode 0700.
  if (!::mkdtemp(n.data())) return std::string();
  return Utf8ToCp1250(n);
}

// ---- the kernel and the version record ---------------------------------------------

OsVersion FsOsVersion() {
  OsVersion v;
  struct utsname u;
  if (::uname(&u) != 0) return v;
  v.Release = u.release;
  v.Version = u.version;
  int* parts[3] = {&v.Major, &v.Minor, &v.Build};
  const char* p = u.release;
  for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i) {
    long x = 0;
    while (*p >= '0' && *p <= '9' && x < 100000000) x = x * 10 + (*p++ - '0');
    *parts[i] = static_cast<int>(x);
    if (*p != '.') break;
    ++p;
  }
  return v;
}

int FsReadElfSection(std::string_view Path, std::string_view Name, std::string& Out) {
  std::string n;
  if (!NativePath(Path, n)) return ENOENT;
  Fd f(::open(n.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.F < 0) return errno;
  struct stat st;
  if (::fstat(f.F, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return ENODATA;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  Elf64_Ehdr eh;
  // Accepts only 64-bit little-endian ELF. The table bound is written as a subtraction from size
  // so it cannot overflow, and the product is at most 65535 entries times the entry size.
  if (!ReadAt(f.F, &eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr) ||
      eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum || eh.e_shoff > size ||
      static_cast<std::uint64_t>(eh.e_shnum) * sizeof(Elf64_Shdr) > size - eh.e_shoff)
    return ENODATA;
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  if (!ReadAt(f.F, sh.data(), sh.size() * sizeof(Elf64_Shdr), eh.e_shoff)) return ENODATA;
  const Elf64_Shdr& strs = sh[eh.e_shstrndx];
  // Section names and contents are bounded by the file; a record larger than
  // a megabyte is not a version record.
  constexpr std::uint64_t kMaxSection = 1 << 20;
  // The name table is capped at 16 MiB.
  if (strs.sh_offset > size || strs.sh_size > size - strs.sh_offset || strs.sh_size > 16 * kMaxSection) return ENODATA;
  std::string names(strs.sh_size, '\0');
  if (!ReadAt(f.F, names.data(), names.size(), strs.sh_offset)) return ENODATA;
  for (const Elf64_Shdr& s : sh) {
    if (s.sh_name >= names.size()) continue;
    const char* nm = names.c_str() + s.sh_name;
    // strnlen keeps the name inside the table even when it has no terminator; the first section
    // with a matching name decides.
    if (std::string_view(nm, ::strnlen(nm, names.size() - s.sh_name)) != Name) continue;
    // SHT_NOBITS sections have no bytes in the file.
    if (s.sh_type == SHT_NOBITS || s.sh_offset > size || s.sh_size > size - s.sh_offset || s.sh_size > kMaxSection)
      return ENODATA;
    Out.assign(s.sh_size, '\0');
    if (!ReadAt(f.F, Out.data(), Out.size(), s.sh_offset)) return ENODATA;
    return 0;
  }
  return ENODATA;
}

std::string FsLeadsTo(std::string_view Native) {
  // A stack: the names of a path are pushed in reverse so that the next one to walk is at the
  // back. A link's target is pushed on top, so its names are walked before the rest of the path.
  std::vector<std::string> todo;  // the names still to walk, the next last
  auto push = [&todo](std::string_view P) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= P.size();) {
      std::size_t slash = P.find('/', at);
      if (slash == std::string_view::npos) slash = P.size();
      if (slash > at) names.emplace_back(P.substr(at, slash - at));
      at = slash + 1;
    }
    todo.insert(todo.end(), names.rbegin(), names.rend());
  };
  push(Native);
  std::string out;  // "" stands for "/"
  bool exists = true;
  for (int links = 0; !todo.empty();) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      // "/a" becomes "", and "" (the root) stays the root.
      out.erase(out.empty() ? 0 : out.rfind('/'));
      continue;
    }
    const std::string next = out + "/" + name;
    struct stat st {};
    // Past 40 links, a link is kept as a plain name. Once an entry is missing, nothing further is
    // looked up.
    if (exists && ::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ++links <= 40) {
      char target[4096];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
      if (n > 0 && static_cast<std::size_t>(n) < sizeof target) {
        const std::string_view to(target, static_cast<std::size_t>(n));
        // A relative target is resolved from the link's folder, because out does not yet contain
        // the link's name. For "/a/l/x" with l pointing to "../b": out "/a", then "..", "b" give
        // "/b", then "/b/x".
        if (to.front() == '/') out.clear();
        push(to);
        continue;
      }
    }
    // A link whose target cannot be read, or is too long, is taken as an ordinary name.
    exists = exists && ::lstat(next.c_str(), &st) == 0;
    out = next;
  }
  return out.empty() ? "/" : out;
}

}  // namespace ny
