/*
 * Supplies the real launcher and the real sound player behind ILauncher and ISoundPlayer, each
 * replaceable through an atomic pointer that Launcher() and SoundPlayer() read on every call.
 * RealLauncher resolves the program with FindProgram, starts it with SpawnChild, optionally drains
 * its standard output through a pipe, then blocks in waitpid until the child ends. CanberraPlayer
 * loads libcanberra through LibraryFunctions on first use and creates one ca_context lazily under
 * a lock, shared by every later sound.
 */
#include "platform/sys/SysLauncher.h"

#include <canberra.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/core/SharedLibrary.h"
#include "platform/sys/SysProcesses.h"

extern char** environ;

namespace ny {

namespace {

constexpr std::size_t kMaxOutput = 1 << 20;

class RealLauncher final : public ILauncher {
 public:
  LaunchResult Run(const std::vector<std::string>& Argv, const std::string& WorkDir, bool CaptureOutput) override {
    LaunchResult result;
    if (Argv.empty()) return result;
    const std::string path = FindProgram(Argv[0], WorkDir);
    if (path.empty()) return result;
    // Copied because argv needs non-const char pointers into strings that stay alive through the
    // spawn.
    std::vector<std::string> args = Argv;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the child; only the copy placed on its standard
    // output survives the exec.
    if (CaptureOutput && ::pipe2(fds, O_CLOEXEC) != 0) return result;
    pid_t pid = 0;
    const int rc = SpawnChild(path, argv.data(), WorkDir, CaptureOutput ? fds[1] : -1, pid);
    // The parent's write end is closed at once, so read() sees end of file when the child and
    // whatever shares its standard output are gone.
    if (CaptureOutput) ::close(fds[1]);
    if (rc != 0) {
      if (CaptureOutput) ::close(fds[0]);
      return result;
    }
    if (CaptureOutput) {
      char buf[4096];
      for (;;) {
        ssize_t r = ::read(fds[0], buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        // Past the 1 MiB cap the loop keeps reading but drops the bytes, so the child never stalls
        // on a full pipe; with 1048000 bytes kept and 4096 read, only 576 are appended.
        if (result.Output.size() < kMaxOutput)
          result.Output.append(buf, std::min<std::size_t>(static_cast<std::size_t>(r), kMaxOutput - result.Output.size()));
      }
      ::close(fds[0]);
    }
    int status = 0;
    pid_t w;
    do w = ::waitpid(pid, &status, 0);
    while (w < 0 && errno == EINTR);
    // Found is true once the child has started, even if waitpid then failed, in which case
    // ExitCode stays -1.
    result.Found = true;
    // A child ended by signal 15 reports 143; a child that was stopped rather than ended keeps -1.
    if (w == pid && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
    else if (w == pid && WIFSIGNALED(status)) result.ExitCode = 128 + WTERMSIG(status);
    return result;
  }
};

// libcanberra, opened when the first sound is played.
#define NY_CANBERRA_FUNCTIONS(X) X(ca_context_create) X(ca_context_destroy) X(ca_context_play)
NY_LIBRARY_API(CanberraApi, NY_CANBERRA_FUNCTIONS);

const CanberraApi& Canberra() { return LibraryFunctions<CanberraApi>(NY_CANBERRA_SONAME); }

class CanberraPlayer final : public ISoundPlayer {
 public:
  ~CanberraPlayer() override {
    if (Context_) Canberra().ca_context_destroy(Context_);
  }
  void PlayEvent(const std::string& EventId) override {
    if (ca_context* c = Context()) Canberra().ca_context_play(c, 0, CA_PROP_EVENT_ID, EventId.c_str(), nullptr);
  }
  void PlayFile(const std::string& Path) override {
    if (ca_context* c = Context()) Canberra().ca_context_play(c, 0, CA_PROP_MEDIA_FILENAME, Path.c_str(), nullptr);
  }

 private:
  // Raises when libcanberra is missing; a sound system that cannot be
  // reached only keeps the program quiet.
  ca_context* Context() {
    const CanberraApi& api = Canberra();
    std::lock_guard g(Lock_);
    // Failed_ makes a failed create final: later sounds return at once instead of trying again.
    if (!Context_ && !Failed_) Failed_ = api.ca_context_create(&Context_) != CA_SUCCESS;
    return Context_;
  }
  std::mutex Lock_;
  ca_context* Context_ = nullptr;
  bool Failed_ = false;
};

// Read on every call, so a fake can be swapped in from any thread; the pointer is not owned, and
// its object must outlive its use.
std::atomic<ILauncher*> gLauncher{nullptr};
std::atomic<ISoundPlayer*> gPlayer{nullptr};

}  // namespace

ILauncher& Launcher() {
  static RealLauncher real;
  ILauncher* l = gLauncher.load();
  // A null gLauncher selects the static real launcher.
  return l ? *l : real;
}

void SetLauncher(ILauncher* L) { gLauncher.store(L); }

ISoundPlayer& SoundPlayer() {
  static CanberraPlayer* real = new CanberraPlayer;  // kept to the end: playing sounds outlive callers
  ISoundPlayer* p = gPlayer.load();
  return p ? *p : *real;
}

void SetSoundPlayer(ISoundPlayer* P) { gPlayer.store(P); }

}  // namespace ny
